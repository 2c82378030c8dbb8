// Where the window's archives go and come from: the GTK file chooser, asked on the main thread while the
// command that needs it waits on its worker. The chosen file is written or read by the core directly.
#pragma once

#include <gtk/gtk.h>

#include <atomic>
#include <functional>
#include <memory>

#include "host/bridge/archive_commands.h"

namespace heye::host {

class ArchiveDialogs : public bridge::ArchivePlaces {
 public:
  // Dialogs are modal to `parent`; after detach() (the window is going) every question is declined.
  explicit ArchiveDialogs(GtkWindow* parent) : parent_(parent) {}
  void detach();  // main thread

  std::optional<std::filesystem::path> saveTarget(const std::string& fileName) override;
  Json placed(const std::filesystem::path&, const std::string&) override { return Json::object(); }
  std::optional<std::filesystem::path> chooseArchive() override;
  std::optional<std::filesystem::path> chooseFile(const std::string& kind) override;

 private:
  std::optional<std::filesystem::path> onMainThread(
      std::function<std::optional<std::filesystem::path>()> ask);

  GtkWindow* parent_;  // read and cleared on the main thread only
  std::atomic<bool> detached_{false};
};

}  // namespace heye::host

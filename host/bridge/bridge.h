// What the interface can call: every core command plus the services only a windowed process offers
// (system notifications). Both transports — the desktop message handler and `heye-cli serve` — answer
// through one Bridge, so a command behaves the same whichever way the page reaches it.
#pragma once

#include <memory>
#include <string>

#include "core/api/command_table.h"
#include "host/bridge/event_hub.h"

namespace heye::bridge {

// System notifications of the platform. Called from worker threads.
class Notifier {
 public:
  virtual ~Notifier() = default;
  // Whether a notification shown now would reach the user.
  virtual bool permissionGranted() = 0;
  // Shows one notification; throws with a readable message when it could not be shown.
  virtual void notify(const std::string& title, const std::string& body) = 0;
};

// A notifier for processes without a desktop (serve): never granted, so the interface falls back to its
// in-page message.
class NoNotifier : public Notifier {
 public:
  bool permissionGranted() override { return false; }
  void notify(const std::string&, const std::string&) override;
};

class Bridge {
 public:
  explicit Bridge(std::shared_ptr<Notifier> notifier);

  // Runs one command (arguments as JSON text) and answers {"ok":true,"result"} or {"ok":false,"error"}.
  // Thread-safe; a call may carry "requestId" (see core/api/requests.h). Never throws.
  Json call(const std::string& name, const std::string& argsText);

  EventHub& events() { return events_; }
  const api::CommandTable& table() const { return table_; }

 private:
  std::shared_ptr<Notifier> notifier_;
  api::CommandTable table_;
  EventHub events_;
};

}  // namespace heye::bridge

/*
 * Shows GTK file dialogs on behalf of commands that run on worker threads. Each public question is
 * packed into a function, handed to the main loop, and its answer comes back through a promise
 * while the worker waits. The function builds a native chooser on the window held in parent_, and
 * one helper runs it and reads the path. After detach(), questions are answered as declined.
 */
#include "host/linux/archive_dialogs.h"

#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <vector>

namespace heye::host {
namespace {

using Answer = std::optional<std::filesystem::path>;

// Shared by the waiting worker and the queued callback. Either side may finish first, so the
// promise lives until both have let go.
struct Call {
  std::function<Answer()> ask;
  std::promise<Answer> answer;
};

}  // namespace

// Runs `ask` on the main thread and waits for its answer; commands run on workers, so the main loop is
// free to show the dialog meanwhile. Once the window is gone its loop no longer runs: a question still
// waiting then counts as declined, so no worker waits for ever.
Answer ArchiveDialogs::onMainThread(std::function<Answer()> ask) {
  auto call = std::make_shared<Call>(Call{std::move(ask), {}});
  auto future = call->answer.get_future();
  // The null context is the default main one. The heap-allocated shared_ptr is freed by the
  // destroy function, not by the callback.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto& c = **static_cast<std::shared_ptr<Call>*>(data);
        try {
          c.answer.set_value(c.ask());
        } catch (...) {
          // An exception must not pass through GLib's C code, so it travels in the promise and
          // future.get() throws it on the worker.
          c.answer.set_exception(std::current_exception());
        }
        return G_SOURCE_REMOVE;
      },
      new std::shared_ptr<Call>(call),
      [](gpointer data) { delete static_cast<std::shared_ptr<Call>*>(data); });
  // The wait wakes every 200 ms to look at detached_, so after a detach a worker leaves within
  // about that time.
  while (future.wait_for(std::chrono::milliseconds(200)) != std::future_status::ready)
    if (detached_) return std::nullopt;
  return future.get();
}

namespace {

std::optional<std::filesystem::path> runChooser(GtkFileChooserNative* chooser) {
  std::optional<std::filesystem::path> chosen;
  // Runs a nested main loop until the user answers, so other events are still handled meanwhile.
  if (gtk_native_dialog_run(GTK_NATIVE_DIALOG(chooser)) == GTK_RESPONSE_ACCEPT) {
    // The file name can be null even after an accept, for instance when the choice has no local
    // path; that counts as declined.
    if (char* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser))) {
      chosen = std::filesystem::path(file);
      g_free(file);
    }
  }
  g_object_unref(chooser);
  return chosen;
}

}  // namespace

void ArchiveDialogs::detach() {
  // A question already queued finds no parent_ and declines by itself, while detached_ releases
  // the workers that are waiting.
  parent_ = nullptr;
  detached_ = true;
}

std::optional<std::filesystem::path> ArchiveDialogs::saveTarget(const std::string& fileName) {
  // fileName is captured by copy because the worker may give up, and its argument vanish, before
  // the main loop gets to the question.
  return onMainThread([this, fileName]() -> std::optional<std::filesystem::path> {
    if (!parent_) return std::nullopt;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("导出全部数据", parent_, GTK_FILE_CHOOSER_ACTION_SAVE, "保存", "取消");
    GtkFileChooser* fc = GTK_FILE_CHOOSER(chooser);
    gtk_file_chooser_set_do_overwrite_confirmation(fc, TRUE);
    gtk_file_chooser_set_current_name(fc, fileName.c_str());
    // The lookup gives null when no download folder is configured; the dialog then opens wherever
    // GTK chooses.
    if (const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD))
      gtk_file_chooser_set_current_folder(fc, dir);
    return runChooser(chooser);
  });
}

std::optional<std::filesystem::path> ArchiveDialogs::chooseArchive() {
  return onMainThread([this]() -> std::optional<std::filesystem::path> {
    if (!parent_) return std::nullopt;
    GtkFileChooserNative* chooser =
        gtk_file_chooser_native_new("导入数据", parent_, GTK_FILE_CHOOSER_ACTION_OPEN, "打开", "取消");
    GtkFileFilter* zips = gtk_file_filter_new();
    gtk_file_filter_set_name(zips, "zip");
    // Patterns are case-sensitive, hence one for each spelling.
    gtk_file_filter_add_pattern(zips, "*.zip");
    gtk_file_filter_add_pattern(zips, "*.ZIP");
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), zips);  // takes the filter
    return runChooser(chooser);
  });
}

std::optional<std::filesystem::path> ArchiveDialogs::chooseFile(const std::string& kind) {
  if (kind == "zip") return chooseArchive();
  struct Kind {
    const char* name;
    const char* title;
    std::vector<const char*> patterns;  // none: a folder
  };
  // Static, so the reference to k captured below stays valid even if the worker has returned
  // before the dialog is built.
  static const std::map<std::string, Kind> kinds = {
      {"dayone", {"dayone", "导入 Day One 的导出", {"*.zip", "*.ZIP"}}},
      {"flomo", {"flomo", "导入 flomo 的导出", {"*.zip", "*.ZIP", "*.html", "*.htm"}}},
      {"markdown", {"markdown", "导入 Markdown / Obsidian 库", {"*.zip", "*.ZIP"}}},
      {"markdown-folder", {"markdown-folder", "选择 Markdown / Obsidian 库的文件夹", {}}},
      {"ics", {"ics", "导入日历", {"*.ics", "*.ICS"}}},
  };
  const auto it = kinds.find(kind);
  // An unknown kind gives the same answer as a declined dialog, without showing one.
  if (it == kinds.end()) return std::nullopt;
  const Kind& k = it->second;
  return onMainThread([this, &k]() -> std::optional<std::filesystem::path> {
    if (!parent_) return std::nullopt;
    // An empty pattern list selects the folder dialog, which gets no filter; a new file kind
    // therefore needs at least one pattern.
    const bool folder = k.patterns.empty();
    GtkFileChooserNative* chooser = gtk_file_chooser_native_new(
        k.title, parent_, folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN,
        "打开", "取消");
    if (!folder) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, k.name);
      for (const char* pattern : k.patterns) gtk_file_filter_add_pattern(filter, pattern);
      gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(chooser), filter);  // takes the filter
    }
    return runChooser(chooser);
  });
}

}  // namespace heye::host

/*
 * Builds the command table of one process on top of the core commands and owns the services behind
 * it: the notifier, the reminder poll and the automatic sync. Both kinds of call are dispatched
 * against the same table and pass events_ along, so commands and background services emit through
 * one hub. Each service is created at its first start and guarded by its own mutex.
 */
#include "host/bridge/bridge.h"

#include "core/records/image_store.h"

#include "core/api/requests.h"
#include "core/common/error.h"

namespace heye::bridge {

void NoNotifier::notify(const std::string&, const std::string&) {
  throw Error("system notifications are not available here");
}

Bridge::Bridge(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)), table_(api::commands()) {
  media_ = [](const std::string& id) -> std::optional<Media> {
    auto bytes = records::getImage(id);
    if (!bytes) return std::nullopt;
    return Media{std::move(*bytes), "image/jpeg"};
  };
  // The handlers keep a raw pointer, valid because notifier_ is held by the Bridge that also owns
  // the table.
  Notifier* n = notifier_.get();
  table_.add("plugin:notification|is_permission_granted",
             [n](const api::Args&, const api::CallContext&) -> Json { return n->permissionGranted(); });
  table_.add("plugin:notification|notify", [n](const api::Args& a, const api::CallContext&) -> Json {
    const Json& options = a.object("options");
    const api::Args fields(options);
    n->notify(fields.optStr("title").value_or(""), fields.optStr("body").value_or(""));
    return nullptr;
  });
  table_.add("startReminderPoller", [this](const api::Args&, const api::CallContext&) -> Json {
    startReminders();
    return nullptr;
  });
  table_.add("startAutoSync", [this](const api::Args&, const api::CallContext&) -> Json {
    startAutoSync();
    return nullptr;
  });
}

// Both services are stopped while all members still exist, since they emit through events_.
Bridge::~Bridge() {
  stopAutoSync();
  stopReminders();
}

void Bridge::startAutoSync() {
  std::lock_guard lock(autoSyncMutex_);
  // The object is kept after a stop, so a later start reuses it instead of building a second one.
  if (!autoSync_) autoSync_ = std::make_unique<sync::AutoSync>(&events_);
  autoSync_->start();
}

void Bridge::stopAutoSync() {
  std::lock_guard lock(autoSyncMutex_);
  if (autoSync_) autoSync_->stop();
}

void Bridge::startReminders() {
  std::lock_guard lock(remindersMutex_);
  if (!reminders_) reminders_ = std::make_unique<schedule::ReminderPoller>(&events_, notifier_);
  reminders_->start();
}

void Bridge::stopReminders() {
  std::lock_guard lock(remindersMutex_);
  if (reminders_) reminders_->stop();
}

Json Bridge::call(const std::string& name, const std::string& argsText) {
  return api::dispatchRequest(table_, name, argsText, &events_);
}

Json Bridge::callParsed(const std::string& name, const Json& args) {
  return api::dispatchParsedRequest(table_, name, args, &events_);
}

void Bridge::addCommand(const std::string& name, api::Handler handler) {
  table_.add(name, std::move(handler));
}

void Bridge::setMediaSource(MediaSource source) {
  std::lock_guard lock(mediaMutex_);
  media_ = std::move(source);
}

std::optional<Media> Bridge::media(const std::string& id) const {
  // The source is copied under the lock and called outside it, so a slow image read does not hold
  // up setMediaSource or other readers.
  MediaSource source;
  {
    std::lock_guard lock(mediaMutex_);
    source = media_;
  }
  if (!source) return std::nullopt;
  return source(id);
}

}  // namespace heye::bridge

// What the interface can call: every core command plus the services only a windowed process offers
// (system notifications). Both transports — the desktop message handler and `heye-cli serve` — answer
// through one Bridge, so a command behaves the same whichever way the page reaches it.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/api/command_table.h"
#include "core/schedule/reminder_poll.h"
#include "core/sync/auto_sync.h"
#include "host/bridge/event_hub.h"

namespace heye::bridge {

// System notifications of the platform (permission check and show), called from worker threads and from
// the reminder poll. One interface serves both, so the poll shows exactly what the service would.
using Notifier = schedule::Notifier;

// A notifier for processes without a desktop (serve): never granted, so the interface falls back to its
// in-page message.
class NoNotifier : public Notifier {
 public:
  bool permissionGranted() override { return false; }
  void notify(const std::string&, const std::string&) override;
};

// Bytes the page shows by address rather than through a command, e.g. one attachment image.
struct Media {
  std::string bytes;
  std::string contentType;
};
using MediaSource = std::function<std::optional<Media>(const std::string& id)>;

class Bridge {
 public:
  explicit Bridge(std::shared_ptr<Notifier> notifier);
  ~Bridge();

  // The reminder poll of this process, delivering through events() and the notifier. The interface
  // starts it with the command "startReminderPoller" once its database is ready and it listens for
  // "reminder" events, so nothing fires before a page can show it; starting twice does nothing.
  void startReminders();
  // Ends the poll (a poll under way finishes first). Called on exit; the destructor does it too.
  void stopReminders();

  // The automatic sync of this process (core/sync/auto_sync.h), announcing through events(). The interface
  // starts it with "startAutoSync" once it listens for "sync" and "refresh"; starting twice does nothing.
  void startAutoSync();
  // Ends it (a round under way stops at its next step). Called on exit; the destructor does it too.
  void stopAutoSync();

  // Runs one command (arguments as JSON text) and answers {"ok":true,"result"} or {"ok":false,"error"}.
  // Thread-safe; a call may carry "requestId" (see core/api/requests.h). Never throws.
  Json call(const std::string& name, const std::string& argsText);
  // The same with arguments already parsed within the limits of api::parseArguments.
  Json callParsed(const std::string& name, const Json& args);

  EventHub& events() { return events_; }

  // Attachment bytes by id, served at "media/<id>" below the interface's origin by both transports
  // (heye://app/media/<id> on the desktop, /media/<id> from serve). Until a source is set — the image
  // store provides it — every id is unknown.
  void setMediaSource(MediaSource source);
  std::optional<Media> media(const std::string& id) const;
  const api::CommandTable& table() const { return table_; }
  // A command of this process (a platform service); replaces one of the same name. Call before the first
  // page connects: the table is not locked against calls under way.
  void addCommand(const std::string& name, api::Handler handler);

 private:
  std::shared_ptr<Notifier> notifier_;
  api::CommandTable table_;
  EventHub events_;
  std::mutex remindersMutex_;
  std::unique_ptr<schedule::ReminderPoller> reminders_;  // after events_: it emits there until it stops
  std::mutex autoSyncMutex_;
  std::unique_ptr<sync::AutoSync> autoSync_;  // after events_, as the poller
  mutable std::mutex mediaMutex_;
  MediaSource media_;
};

}  // namespace heye::bridge

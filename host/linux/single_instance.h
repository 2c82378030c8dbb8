// One window per user and profile: a second launch brings the first window to the front instead of
// opening the same life.db twice.
//
// The first launch binds a name in Linux's abstract socket namespace, made of the application id, the
// user id and the profile folder. The kernel lets one socket hold a name and frees it when the holder
// ends, however it ends, so there is no lock file to go stale. A later launch finds the name taken,
// connects, sends "raise <activation token>\n" and ends once the holder answers "ok\n"; a holder still
// starting answers as soon as its event loop runs (the connection waits in the listen queue until then).
// Both sides check that the other runs as the same user. claimInstance (platform.h) makes the claim.
#pragma once

#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "host/platform.h"

namespace heye::host {

class InstanceClaim {
 public:
  // `fd` is the listening socket; -1 for a launch that could not claim the name and runs unguarded.
  explicit InstanceClaim(int fd);
  ~InstanceClaim();
  InstanceClaim(const InstanceClaim&) = delete;
  InstanceClaim& operator=(const InstanceClaim&) = delete;

  // From the GLib main loop on, calls `raise` for every later launch with that launch's activation token
  // (empty when it had none), then tells the later launch it may end. A second call replaces `raise`.
  void answer(std::function<void(const std::string& token)> raise);
  // From then on, a later `heye --quit` calls `quit` (which ends this launch) and hears "ok".
  void answerQuit(std::function<void()> quit);

 private:
  static gboolean onConnection(int fd, GIOCondition, gpointer self);

  int fd_;
  guint source_ = 0;
  std::function<void(const std::string&)> raise_;
  std::function<void()> quit_;
};

// Brings `window` to the front for a later launch, passing on its activation token (which also ends that
// launch's startup notification) so the desktop lets the window take the focus.
void bringForward(GtkWindow* window, const std::string& token);

}  // namespace heye::host

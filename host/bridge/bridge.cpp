#include "host/bridge/bridge.h"

#include "core/api/requests.h"
#include "core/common/error.h"

namespace heye::bridge {

void NoNotifier::notify(const std::string&, const std::string&) {
  throw Error("system notifications are not available here");
}

Bridge::Bridge(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)), table_(api::commands()) {
  Notifier* n = notifier_.get();
  table_.add("plugin:notification|is_permission_granted",
             [n](const api::Args&, const api::CallContext&) -> Json { return n->permissionGranted(); });
  table_.add("plugin:notification|notify", [n](const api::Args& a, const api::CallContext&) -> Json {
    const Json& options = a.object("options");
    const api::Args fields(options);
    n->notify(fields.optStr("title").value_or(""), fields.optStr("body").value_or(""));
    return nullptr;
  });
}

Json Bridge::call(const std::string& name, const std::string& argsText) {
  return api::dispatchRequest(table_, name, argsText, &events_);
}

}  // namespace heye::bridge

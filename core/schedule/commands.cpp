#include "core/schedule/commands.h"

#include <stdexcept>

#include "core/schedule/capture_parser.h"
#include "core/store/clock.h"

namespace heye::schedule {

void registerCommands(api::CommandTable& t) {
  // parseSchedulePhrase {"phrase", "now"}: `now` in ms, default the current time.
  t.add("parseSchedulePhrase", [](const api::Args& a, const api::CallContext&) -> Json {
    const std::string phrase = a.str("phrase");
    const int64_t now = a.optInteger("now").value_or(store::nowMs());
    // Beyond this no calendar date exists for the reference time.
    if (now < -kMaxInstantMs || now > kMaxInstantMs)
      throw std::invalid_argument("argument \"now\" must lie within ±8.64e15 ms");
    return toJson(parseSchedulePhrase(phrase, now));
  });
}

}  // namespace heye::schedule

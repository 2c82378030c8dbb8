/*
 * Gathers today's schedule, the latest entries, active goals and a few counts into one JSON object
 * and returns it as text. The read scope from the settings decides whether an entry without a
 * title may show body text instead. Private entries are skipped while the lists are filled, and
 * texts are masked and cut as they are added. Only then is the whole measured, and the least
 * needed parts are dropped in steps, so the size limit must come last.
 */
#include "core/ai/context.h"

#include "core/ai/pii.h"
#include "core/ai/settings.h"
#include "core/goals/goals.h"
#include "core/records/entries.h"
#include "core/records/lookback.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

constexpr size_t kContextUnits = 1500;
// Cut lengths for single titles, handed to maskedCut; kContextUnits above limits the whole text.
constexpr size_t kScheduleTitleUnits = 30, kRecentTitleUnits = 28, kGoalTitleUnits = 24;
constexpr size_t kActiveGoals = 3;
constexpr int64_t kRecent = 3;
constexpr size_t kOnThisDay = 3;

// A column that is missing, null or not text reads as empty, so callers need no check of their
// own.
std::string textColumn(const Json& row, const char* name) {
  auto it = row.find(name);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// An entry without the field counts as not private.
bool isPrivate(const Json& entry) {
  return entry.value("is_private", 0) != 0;
}

// The title, or (outside the summary scope) the body when there is no title at all; masked, then cut.
std::string label(const Json& entry, size_t units, bool withBody) {
  const auto title = entry.find("title");
  // Only a missing or null title lets the body step in. A title stored as empty text stays empty,
  // even when bodies are allowed.
  const bool noTitle = title == entry.end() || title->is_null();
  return maskedCut(noTitle && withBody ? textColumn(entry, "content") : textColumn(entry, "title"), units);
}

// The result is text when there is a target and a number otherwise. A current value of 3 with a
// target of 10 gives both values joined by a slash; a target of 0 counts as none.
Json goalProgressText(const Json& goal) {
  const double current = goal["current_value"].is_number() ? goal["current_value"].get<double>() : 0;
  const auto& target = goal["target_value"];
  if (target.is_number() && target.get<double>() != 0)
    return goals::valueText(current) + "/" + goals::valueText(target.get<double>());
  // Without a target a whole value is written as an integer: 5.0 becomes 5, while 2.5 stays as it
  // is.
  if (current == static_cast<double>(static_cast<int64_t>(current))) return static_cast<int64_t>(current);
  return current;
}

}  // namespace

std::string buildContext() {
  const std::string today = store::todayKey();
  const std::string mode = loadAiSettings().scope.mode;
  // Any mode other than "summary" lets body text stand in for a missing title.
  const bool withBody = mode != "summary";

  Json schedules = Json::array();
  for (const Json& s : records::listScheduleByDay(today)) {
    if (isPrivate(s)) continue;
    Json item = Json::object();
    item["时间"] = store::clockText(s["occurred_at"].get<int64_t>());
    item["标题"] = label(s, kScheduleTitleUnits, withBody);
    item["状态"] = s["status"];
    schedules.push_back(std::move(item));
  }

  const Json diary = records::getDiary(today);
  const bool diaryWritten = !diary.is_null() && !text::trim(textColumn(diary, "content")).empty();

  Json recent = Json::array();
  // The limit applies before the private check, so when one of the three latest entries is
  // private, two are listed and no older one moves up.
  for (const Json& e : records::listRecent(kRecent, today)) {
    if (isPrivate(e)) continue;
    Json item = Json::object();
    item["类型"] = e["kind"];
    item["日期"] = e["day_key"];
    item["标题"] = label(e, kRecentTitleUnits, withBody);
    recent.push_back(std::move(item));
  }

  Json active = Json::array();
  for (const Json& g : goals::listGoals(std::string("active"))) {
    // The order of listGoals decides which three goals are kept.
    if (active.size() >= kActiveGoals) break;
    Json item = Json::object();
    item["title"] = maskedCut(textColumn(g, "title"), kGoalTitleUnits);
    item["progress"] = goalProgressText(g);
    const auto last = goals::lastCheckinDate(g["id"].get<std::string>());
    item["lastCheckin"] = last ? Json(*last) : Json("从未");
    active.push_back(std::move(item));
  }

  Json context = Json::object();
  context["今天"] = today;
  context["今日日程"] = std::move(schedules);
  context["今天写了日记"] = diaryWritten;
  context["连续记录天数"] = records::getStreak();
  context["最近三条"] = std::move(recent);
  context["活跃目标"] = std::move(active);
  context["记录总数"] = records::countEntries();
  context["读取范围"] = mode;

  // This day in earlier years, so an answer may recall it; only when some earlier year has records.
  Json earlier = Json::array();
  const Json found = records::onThisDay(today);
  for (const Json& group : found["groups"]) {
    // The loop ends at the first group for a month or a week ago, so it relies on the groups of
    // earlier years coming before those.
    if (group["label"] == "一个月前" || group["label"] == "一周前") break;
    for (const Json& e : group["entries"]) {
      // Leaves only the inner loop, but the limit counts across groups, so later groups add
      // nothing either.
      if (earlier.size() >= kOnThisDay) break;
      if (e["is_private"] != 0) continue;
      const std::string title = textColumn(e, "title");
      // Here a title of blanks alone also counts as missing, unlike in label, and the replacement
      // is the snippet, not the full body.
      earlier.push_back(
          Json{{"日期", e["day_key"]},
               {"类型", e["kind"]},
               {"标题", maskedCut(text::trim(title).empty() && withBody ? textColumn(e, "snippet") : title,
                                  kRecentTitleUnits)}});
    }
  }
  if (!earlier.empty()) context["那年今日"] = std::move(earlier);

  // The replace handler turns invalid UTF-8 into replacement characters; the default handler would
  // throw and lose the whole context.
  auto dump = [&] { return context.dump(-1, ' ', false, Json::error_handler_t::replace); };
  std::string out = dump();
  // The text is measured again after each step, so no more is dropped than needed: if 1620 units
  // fall to 1480 without this member, the three latest entries all stay.
  if (text::utf16Length(out) > kContextUnits && context.contains("那年今日")) {
    context.erase("那年今日");
    out = dump();
  }
  if (text::utf16Length(out) > kContextUnits && context["最近三条"].size() > 1) {
    Json first = context["最近三条"][0];
    context["最近三条"] = Json::array({std::move(first)});
    out = dump();
  }
  return out;
}

}  // namespace heye::ai

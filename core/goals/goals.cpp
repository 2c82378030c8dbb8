/*
 * Keeps goals and their daily check-ins in SQL tables and derives the figures shown for them.
 * Writers check their input, run the statement and read the goal back through getGoal, so callers
 * see what the table holds. A check-in flows through checkinGoal, which writes the day's row, sums
 * the live ones and passes the total to updateGoal inside one transaction. For display,
 * listGoalCards joins listGoals, lastCheckinDate, goalProgress and the text helpers.
 */
#include "core/goals/goals.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <initializer_list>
#include <stdexcept>
#include <string_view>

#include "core/common/error.h"
#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/ids.h"
#include "core/store/meta.h"
#include "core/text/text.h"

// One list serves the selects and the insert, so its order also fixes the places of the values in
// createGoal.
#define HEYE_GOAL_COLUMNS                                                                                 \
  "id, title, why, category, start_at, target_at, metric, target_value, current_value, cadence, status, " \
  "created_at, updated_at, deleted_at, device_id"

namespace heye::goals {
namespace {

constexpr const char* kSelectById =
    "SELECT " HEYE_GOAL_COLUMNS " FROM goals WHERE id = ? AND deleted_at IS NULL";

// Active first, then paused, then done, then the rest; newest within a status. A null status binds as "no
// filter", so one statement serves both listings.
constexpr const char* kList =
    "SELECT " HEYE_GOAL_COLUMNS
    " FROM goals WHERE deleted_at IS NULL AND (? IS NULL OR status = ?)"
    " ORDER BY CASE status WHEN 'active' THEN 0 WHEN 'paused' THEN 1 WHEN 'done' THEN 2 ELSE 3 END,"
    " created_at DESC, rowid DESC";

// Each column takes a flag and a value: a false flag keeps what is stored, a true one writes the
// value even when it is NULL. So {"why": null} clears the text, while a patch without why leaves
// it alone. The twelve parameters must stay in the order updateGoal binds them.
constexpr const char* kUpdate =
    "UPDATE goals SET "
    "title = CASE WHEN ? THEN ? ELSE title END, "
    "why = CASE WHEN ? THEN ? ELSE why END, "
    "status = CASE WHEN ? THEN ? ELSE status END, "
    "target_value = CASE WHEN ? THEN ? ELSE target_value END, "
    "current_value = CASE WHEN ? THEN ? ELSE current_value END, "
    "updated_at = ? "
    "WHERE id = ? AND deleted_at IS NULL";

constexpr std::string_view kMetrics[] = {"count", "duration", "boolean"};
constexpr std::string_view kCadences[] = {"total", "weekly", "daily"};
constexpr std::string_view kStatuses[] = {"active", "paused", "done", "dropped"};

// N is deduced from the array, so one function covers all three lists. A refusal names the whole
// set, as in: field "cadence" must be one of total, weekly, daily.
template <size_t N>
void requireOneOf(const std::string& value, const std::string_view (&allowed)[N], const char* field) {
  for (std::string_view a : allowed)
    if (value == a) return;
  std::string list;
  for (std::string_view a : allowed) list += (list.empty() ? "" : ", ") + std::string(a);
  throw std::invalid_argument("field \"" + std::string(field) + "\" must be one of " + list);
}

std::string requireTitle(const std::string& title) {
  std::string trimmed = text::trim(title);
  if (trimmed.empty()) throw Error("先写个目标");
  return trimmed;
}

void requireTarget(double target) {
  // Tested first because NaN compares false with 0 and would slip past the negative check.
  if (!std::isfinite(target)) throw std::invalid_argument("field \"target_value\" must be a finite number");
  if (target < 0) throw Error("目标次数不能是负数");
}

Json optText(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

Json firstOrNull(Json rows) {
  return rows.empty() ? Json(nullptr) : std::move(rows[0]);
}

// The value of a patch member, checked for its type; null stays null.
Json patchText(const Json& patch, const char* field) {
  // The const operator[] needs the member to exist, so updateGoal asks has() before calling this.
  const Json& v = patch[field];
  if (!v.is_null() && !v.is_string())
    throw std::invalid_argument("field \"" + std::string(field) + "\" must be a text");
  return v;
}

Json patchNumber(const Json& patch, const char* field) {
  const Json& v = patch[field];
  if (v.is_null()) return v;
  if (!v.is_number() || !std::isfinite(v.get<double>()))
    throw std::invalid_argument("field \"" + std::string(field) + "\" must be a finite number");
  return v.get<double>();
}

void requireDayKey(const std::string& day) {
  if (!records::isDayKey(day)) throw std::invalid_argument("a check-in date must be a day key YYYY-MM-DD");
}

}  // namespace

Json listGoals(const std::optional<std::string>& status) {
  const Json filter = optText(status);
  return store::openDatabase()->select(kList, Json::array({filter, filter}));
}

Json getGoal(const std::string& id) {
  return firstOrNull(store::openDatabase()->select(kSelectById, Json::array({id})));
}

Json createGoal(const NewGoal& input) {
  const std::string title = requireTitle(input.title);
  const std::string metric = input.metric.value_or("count");
  const std::string cadence = input.cadence.value_or("total");
  requireOneOf(metric, kMetrics, "metric");
  requireOneOf(cadence, kCadences, "cadence");
  if (input.targetValue) requireTarget(*input.targetValue);

  const int64_t now = store::nowMs();
  const std::string device = store::getDeviceId();
  const std::string id = store::newId();
  auto db = store::openDatabase();
  // The literals 0, 'active' and NULL stand among the placeholders, so twelve values fill fifteen
  // columns; now serves start_at, created_at and updated_at alike.
  db->run(
      "INSERT INTO goals (" HEYE_GOAL_COLUMNS
      ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, 0, ?, 'active', ?, ?, NULL, ?)",
      Json::array({id, title, optText(input.why), optText(input.category), now,
                   input.targetAt ? Json(*input.targetAt) : Json(nullptr), metric,
                   input.targetValue ? Json(*input.targetValue) : Json(nullptr), cadence, now, now, device}));
  Json row = getGoal(id);
  if (row.is_null()) throw Error("写入后读取失败");
  return row;
}

Json updateGoal(const std::string& id, const Json& patch) {
  if (!patch.is_null() && !patch.is_object()) throw std::invalid_argument("a patch must be an object");
  // A null patch is let through above and counts here as having no members.
  const auto has = [&](const char* f) { return patch.is_object() && patch.contains(f); };

  Json title = nullptr, why = nullptr, status = nullptr, target = nullptr, current = nullptr;
  if (has("title")) {
    title = patchText(patch, "title");
    if (title.is_null()) throw Error("先写个目标");
    title = requireTitle(title.get<std::string>());
  }
  if (has("why")) why = patchText(patch, "why");
  if (has("status")) {
    status = patchText(patch, "status");
    if (status.is_null()) throw std::invalid_argument("field \"status\" cannot be empty");
    requireOneOf(status.get<std::string>(), kStatuses, "status");
  }
  if (has("target_value")) {
    target = patchNumber(patch, "target_value");
    if (!target.is_null()) requireTarget(target.get<double>());
  }
  if (has("current_value")) {
    current = patchNumber(patch, "current_value");
    if (current.is_null()) throw std::invalid_argument("field \"current_value\" cannot be empty");
  }

  const bool any = has("title") || has("why") || has("status") || has("target_value") || has("current_value");
  // A patch with none of these members leaves the row and its updated_at untouched. An id without
  // a live goal matches no row, and the read below then answers null.
  if (any) {
    store::openDatabase()->run(kUpdate, Json::array({has("title"), title, has("why"), why, has("status"),
                                                     status, has("target_value"), target,
                                                     has("current_value"), current, store::nowMs(), id}));
  }
  return getGoal(id);
}

Json checkinGoal(const std::string& goalId, double value, const std::optional<std::string>& date) {
  if (!std::isfinite(value)) throw std::invalid_argument("a check-in value must be a finite number");
  const std::string day = date.value_or(store::todayKey());
  requireDayKey(day);
  const std::string device = store::getDeviceId();
  const std::string newId = store::newId();

  auto db = store::openDatabase();
  // getGoal and updateGoal open the database themselves and fall inside this transaction because
  // openDatabase hands out the shared port. The lookup comes first so that an unknown id throws
  // before a check-in is written.
  db->transaction([&] {
    if (getGoal(goalId).is_null()) throw Error("找不到这个目标");
    const int64_t now = store::nowMs();
    const Json same = db->select(
        "SELECT id FROM goal_checkins WHERE goal_id = ? AND date = ? AND deleted_at IS NULL"
        " ORDER BY created_at ASC LIMIT 1",
        Json::array({goalId, day}));
    // A second check-in on the same day replaces the first: 1 followed by 3 leaves 3 for that day,
    // not 4. If several live rows share the day, the oldest takes the value.
    if (!same.empty()) {
      db->run("UPDATE goal_checkins SET value = ?, note = NULL, updated_at = ? WHERE id = ?",
              Json::array({value, now, same[0]["id"]}));
    } else {
      db->run(
          "INSERT INTO goal_checkins (id, goal_id, date, value, note, created_at, updated_at, deleted_at, "
          "device_id)"
          " VALUES (?, ?, ?, ?, NULL, ?, ?, NULL, ?)",
          Json::array({newId, goalId, day, value, now, now, device}));
    }
    // TOTAL yields a float in SQLite, so get<double> has a number to read. Summing all live rows
    // anew also covers the case where a value was replaced, with no difference to work out.
    const Json sum =
        db->select("SELECT TOTAL(value) AS total FROM goal_checkins WHERE goal_id = ? AND deleted_at IS NULL",
                   Json::array({goalId}));
    updateGoal(goalId, Json{{"current_value", sum[0]["total"].get<double>()}});
  });
  return getGoal(goalId);
}

Json listCheckins(const std::string& goalId, int64_t limit) {
  // SQLite reads a negative LIMIT as no limit at all, so it is refused here; 0 gives an empty
  // list.
  if (limit < 0) throw std::invalid_argument("a limit must not be negative");
  return store::openDatabase()->select(
      "SELECT id, goal_id, date, value, note, created_at FROM goal_checkins"
      " WHERE goal_id = ? AND deleted_at IS NULL ORDER BY date DESC, created_at DESC LIMIT ?",
      Json::array({goalId, limit}));
}

std::optional<std::string> lastCheckinDate(const std::string& goalId) {
  // Day keys are zero-padded with the year first, so the greatest text is also the latest date.
  const Json rows = store::openDatabase()->select(
      "SELECT MAX(date) AS last FROM goal_checkins WHERE goal_id = ? AND deleted_at IS NULL",
      Json::array({goalId}));
  // MAX over no rows still gives one row, holding NULL, so the type check is what detects a goal
  // without check-ins.
  if (rows.empty() || !rows[0]["last"].is_string()) return std::nullopt;
  return rows[0]["last"].get<std::string>();
}

double goalProgress(std::optional<double> targetValue, double currentValue) {
  // A target of 0 counts as none, which avoids dividing by it. With target 4, a current value of 3
  // gives 75 and 5 gives 125.
  if (targetValue && *targetValue != 0) return currentValue / *targetValue * 100;
  return currentValue > 0 ? 100 : 0;
}

double goalProgress(const Json& goal) {
  const Json& target = goal.value("target_value", Json());
  const Json& current = goal.value("current_value", Json());
  return goalProgress(target.is_number() ? std::optional<double>(target.get<double>()) : std::nullopt,
                      current.is_number() ? current.get<double>() : 0);
}

double shownProgress(double progress) {
  // Clamping alone would let NaN through, since its comparisons with both bounds are false.
  if (std::isnan(progress)) return 0;
  return std::clamp(progress, 0.0, 100.0);
}

int64_t daysSince(const std::string& dayKey, const std::string& today) {
  const std::string until = today.empty() ? store::todayKey() : today;
  // Dividing as doubles keeps the fraction for llround: a day of 23 hours is about 0.96 of a full
  // one and rounds to 1, where integer division would drop it to 0. A dayKey later than today
  // gives a negative count.
  return static_cast<int64_t>(std::llround(
      static_cast<double>(store::parseDayKey(until) - store::parseDayKey(dayKey)) / store::DAY_MS));
}

std::string progressText(const Json& goal) {
  const Json& current = goal.value("current_value", Json());
  const Json& target = goal.value("target_value", Json());
  std::string text = valueText(current.is_number() ? current.get<double>() : 0);
  if (target.is_number() && target.get<double>() != 0) text += " / " + valueText(target.get<double>());
  return text;
}

Json listGoalCards() {
  Json cards = Json::array();
  // Read once, so that the cards all count idle days from the same date even if midnight passes
  // during the loop.
  const std::string today = store::todayKey();
  for (Json& goal : listGoals()) {
    const auto last = lastCheckinDate(goal["id"].get<std::string>());
    const Json idle = last ? Json(daysSince(*last, today)) : Json(nullptr);
    const double progress = shownProgress(goalProgress(goal));
    // Must be built before the goal is moved into the card, as its members are gone afterwards.
    std::string figures = progressText(goal) + " · " + cadenceLabel(goal.value("cadence", ""));
    cards.push_back(Json{{"goal", std::move(goal)},
                         {"progress", progress},
                         {"figures", std::move(figures)},
                         {"lastCheckin", optText(last)},
                         {"idleDays", idle},
                         {"stalled", idle.is_number() && idle.get<int64_t>() >= kStalledDays}});
  }
  return cards;
}

std::string valueText(double value) {
  if (!std::isfinite(value)) return "0";
  char buffer[64];
  // Two decimals are printed, then trimmed: 2.50 becomes 2.5. The point stops the zero loop, so
  // 100.00 ends as 100 and not as 1.
  std::snprintf(buffer, sizeof buffer, "%.2f", value);
  std::string out = buffer;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  // -0.001 prints as -0.00 and trims to -0, which is shown as plain 0.
  return out == "-0" ? "0" : out;
}

std::string cadenceLabel(const std::string& cadence) {
  if (cadence == "daily") return "每天";
  if (cadence == "weekly") return "每周";
  if (cadence == "total") return "累计";
  return cadence;
}

}  // namespace heye::goals

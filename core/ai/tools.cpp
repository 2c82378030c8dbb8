/*
 * Answers the tool calls of a chat model with JSON text drawn from the user's entries and goals.
 * toolTable describes the tools in the form sent to the model; runTool parses the arguments, finds
 * the handler by name in tools() and turns its result, or whatever it throws, into one compact
 * JSON string. Handlers read arguments through the small readers (textArg, countArg, toolRange),
 * fetch rows, drop private entries where they list or total them, and shape rows with entryItem,
 * which masks and shortens text. The two lists of tools are kept by hand, so a tool's name must be
 * the same in buildToolTable and tools(), and its parameter names the same as those its handler
 * reads.
 */
#include "core/ai/tools.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "core/ai/pii.h"
#include "core/ai/settings.h"
#include "core/goals/goals.h"
#include "core/records/entries.h"
#include "core/records/search.h"
#include "core/records/tags.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

constexpr size_t kItemBodyUnits = 180;
constexpr size_t kSampleUnits = 200;
// For each pair, the first value stands in for a missing or unusable count and the second is the
// ceiling countArg applies.
constexpr int64_t kSearchDefault = 20, kSearchCap = 50;
constexpr int64_t kPeriodDefault = 14, kPeriodCap = 180;
// recall_about takes up to 20 linked and 30 searched rows as candidates, but the merged list stops
// at 20.
constexpr int64_t kRecallLinked = 20, kRecallSearched = 30, kRecallItems = 20;
constexpr size_t kTaggedDiaries = 60, kTopTags = 8, kSamples = 6, kTopWords = 8;
// The first is an idle time for goals without any check-in, large enough to pass the stalled test;
// it is not itself shown to the model.
constexpr int kNeverCheckedIn = 999, kStalledDays = 7;

// ---- the table ----

struct Property {
  const char* name;
  const char* type;
  const char* description;
};

// Builds one function description: an outer object of type "function" around the name, the
// description and a JSON Schema of the parameters.
Json tool(const char* name, const char* description, const char* about,
          std::initializer_list<Property> properties, std::initializer_list<const char*> required) {
  Json props = Json::object();
  for (const auto& p : properties) props[p.name] = Json{{"type", p.type}, {"description", p.description}};
  Json parameters = Json::object();
  parameters["type"] = "object";
  parameters["description"] = about;
  parameters["properties"] = std::move(props);
  // Set to an array before the loop so that a tool with no required parameters still gets []
  // rather than null.
  parameters["required"] = Json::array();
  for (const char* r : required) parameters["required"].push_back(r);
  Json function = Json::object();
  function["name"] = name;
  function["description"] = description;
  function["parameters"] = std::move(parameters);
  return Json{{"type", "function"}, {"function", std::move(function)}};
}

// The texts are what the model reads when it picks a tool, so a default or promise stated here has
// to agree with the handler and the constants above.
Json buildToolTable() {
  Json t = Json::array();
  t.push_back(tool("search_entries",
                   "按关键词/时间/类型搜索用户的记录（日记、日程、笔记、瞬间）。返回精简列表。", "搜索条件",
                   {{"query", "string", "关键词，可为空表示不按关键词过滤"},
                    {"from", "string", "起始日期 YYYY-MM-DD"},
                    {"to", "string", "结束日期 YYYY-MM-DD"},
                    {"kind", "string", "diary|schedule|note|moment，留空表示全部"},
                    {"limit", "number", "最多返回几条，默认 20"}},
                   {}));
  t.push_back(tool("get_day", "取某一天的全部记录（日记正文 + 日程 + 笔记 + 瞬间）。", "某天",
                   {{"date", "string", "YYYY-MM-DD"}}, {"date"}));
  t.push_back(
      tool("get_entry", "按 id 取一条记录的完整内容。", "一条记录", {{"id", "string", "记录 id"}}, {"id"}));
  t.push_back(tool("create_entry", "帮用户新建一条记录（用户明确要求时才调用）。", "新记录",
                   {{"kind", "string", "diary|schedule|note|moment"},
                    {"title", "string", "标题"},
                    {"content", "string", "正文"},
                    {"occurred_at", "string", "事件时间 ISO 或 YYYY-MM-DD HH:mm，留空=现在"},
                    {"tags", "string", "逗号分隔的标签"}},
                   {"kind", "content"}));
  t.push_back(tool("update_schedule", "修改日程的状态或时间（用户明确要求时才调用）。", "修改日程",
                   {{"id", "string", "日程 id"},
                    {"status", "string", "todo|done|canceled"},
                    {"occurred_at", "string", "新的开始时间 ISO"}},
                   {"id"}));
  t.push_back(tool("query_goals", "查询目标与进度（默认查进行中的目标）。", "目标查询",
                   {{"status", "string", "active|paused|done|dropped，留空=全部"}}, {}));
  t.push_back(tool(
      "summarize_period", "统计一段时间：写了几天、多少字、日程完成率、心情均值。数字准确，不含私密记录。",
      "统计区间", {{"from", "string", "起始日期 YYYY-MM-DD"}, {"to", "string", "结束日期 YYYY-MM-DD"}},
      {"from", "to"}));
  // `period` is declared as a string; countArg reads it all the same, since numberArg accepts text
  // such as "30".
  t.push_back(tool("find_patterns", "找规律：情绪与星期几的关系、高频词、记录频率、目标停滞。", "找规律",
                   {{"metric", "string", "mood|keywords|frequency|goals"},
                    {"period", "string", "统计最近多少天，默认 14"}},
                   {}));
  t.push_back(tool("recall_about", "关于某个人/项目/地点，用户都记过什么。", "回忆对象",
                   {{"entity", "string", "人名、项目名或地点"}}, {"entity"}));
  t.push_back(tool("draft_review", "生成某段时间的回顾素材（统计数据 + 抽样原文），供撰写周报/月报/年报。",
                   "回顾区间",
                   {{"type", "string", "week|month|year"},
                    {"from", "string", "起始日期 YYYY-MM-DD"},
                    {"to", "string", "结束日期 YYYY-MM-DD"}},
                   {"from", "to"}));
  return t;
}

// ---- arguments ----

// A tool problem the model is told about: {"error": message}.
struct ToolProblem {
  std::string message;
};

// Keeps "absent" apart from "given but empty": a missing name, a null or a number gives nullopt,
// while "" comes back as an empty text.
std::optional<std::string> textArg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// A non-empty text argument.
std::optional<std::string> givenText(const Json& args, const char* name) {
  // Only the empty text is treated as absent; a text of blanks still counts as given.
  auto v = textArg(args, name);
  if (!v || v->empty()) return std::nullopt;
  return v;
}

// A number given as a JSON number or as a text that reads as one.
std::optional<double> numberArg(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end()) return std::nullopt;
  if (it->is_number()) return it->get<double>();
  if (!it->is_string()) return std::nullopt;
  const std::string s = text::trim(it->get<std::string>());
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // strtod stops at the first character it can't use, so the whole text must have been consumed:
  // "20" is read, "20x" is not a number.
  if (end != s.c_str() + s.size()) return std::nullopt;
  return v;
}

// A count: the given whole number, `fallback` when absent, not a number or below 1 (a negative limit
// would mean "no limit" to SQLite), at most `cap`.
int64_t countArg(const Json& args, const char* name, int64_t fallback, int64_t cap) {
  const auto v = numberArg(args, name);
  // The finite test is needed because strtod also reads texts such as "inf" and "nan".
  if (!v || !std::isfinite(*v) || *v < 1) return fallback;
  // Clamped as a double first, so the cast to int64_t can't overflow. With a cap of 50, "20.7"
  // gives 20 and 500 gives 50, while 0.5 has already become the fallback.
  return std::min<int64_t>(static_cast<int64_t>(std::floor(std::min(*v, 1e15))), cap);
}

// Checks the shape alone, ten bytes with digits and dashes in place; "2024-13-45" passes, so
// callers still have to deal with impossible dates.
bool dayPattern(std::string_view s) {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// The keys are what gets reported back to the model, the instants are what the queries use; both
// describe the same days.
struct ToolRange {
  std::string fromKey, toKey;
  int64_t from, to;  // both included
};

// `from` and `to` when they are "YYYY-MM-DD", else 30 days ago and today; local midnight of `from` to the
// last millisecond of `to`.
ToolRange toolRange(const Json& args) {
  const std::string today = store::todayKey();
  auto pick = [&](const char* name, const std::string& fallback) {
    const auto given = textArg(args, name);
    // A pattern-matching impossible date ("2024-02-30") rolls over as the calendar does.
    return given && dayPattern(*given) ? store::dayKeyOf(store::parseDayKey(*given)) : fallback;
  };
  ToolRange r;
  r.fromKey = pick("from", store::shiftDayKey(today, -30));
  r.toKey = pick("to", today);
  // Taken from the normalised key, not from the argument, so key and instant agree: "2024-02-30"
  // gives the key "2024-03-01" and that day's midnight.
  r.from = store::parseDayKey(r.fromKey);
  // Goes through the next day's key instead of adding 24 hours, so a day that is 23 or 25 hours
  // long because of a clock change still ends in the right place.
  r.to = store::parseDayKey(store::shiftDayKey(r.toKey, 1)) - 1;
  return r;
}

// ---- entries ----

bool isPrivate(const Json& entry) {
  // A row without the column reads as not private, so any query whose rows are filtered here must
  // select is_private.
  return entry.value("is_private", 0) != 0;
}

// A null column, such as an unset title, reads as "" just like a missing one.
std::string textColumn(const Json& entry, const char* name) {
  auto it = entry.find(name);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : std::string();
}

int64_t occurredAt(const Json& entry) {
  // Requires a numeric column; on another type the JSON library throws, which runTool reports as a
  // failed tool.
  return entry["occurred_at"].get<int64_t>();
}

bool hasText(const Json& entry) {
  return !text::trim(textColumn(entry, "content")).empty();
}

bool bodyAllowed() {
  // In "summary" mode body text is withheld from the model while titles still go out. Handlers
  // that return or count body text ask this once per run and pass the answer on.
  return loadAiSettings().scope.mode != "summary";
}

Json publicItems(const Json& rows, bool withBody) {
  Json items = Json::array();
  for (const Json& e : rows)
    if (!isPrivate(e)) items.push_back(entryItem(e, withBody));
  return items;
}

// Live non-private entries of a time range, oldest first.
std::vector<Json> publicEntries(int64_t from, int64_t to) {
  std::vector<Json> out;
  // The list returned by listInRange lives until the loop ends, so its elements can be moved out
  // instead of copied.
  for (Json& e : records::listInRange(from, to))
    if (!isPrivate(e)) out.push_back(std::move(e));
  return out;
}

// Shortest number form: a whole value is written without a fraction.
Json number(double v) {
  // The 9e15 bound lies below 2^53, where doubles still hold whole numbers exactly, and keeps the
  // cast in range. 3.0 is written as 3, 3.5 stays 3.5.
  if (std::isfinite(v) && v == std::floor(v) && std::fabs(v) < 9e15) return static_cast<int64_t>(v);
  return v;
}

double round2(double v) {
  return std::round(v * 100) / 100;
}

// Counts in order of first appearance, then the `keep` most frequent (ties keep that order).
std::vector<std::pair<std::string, int64_t>> topCounts(const std::vector<std::string>& seen, size_t keep,
                                                       int64_t atLeast = 1) {
  std::vector<std::pair<std::string, int64_t>> counts;
  // Maps a text to its position in `counts`, which keeps the order of first appearance that the
  // map alone would lose.
  std::map<std::string, size_t> slot;
  for (const auto& s : seen) {
    auto [it, fresh] = slot.try_emplace(s, counts.size());
    if (fresh) counts.emplace_back(s, 0);
    ++counts[it->second].second;
  }
  // Removing elements shifts positions and makes `slot` stale, so this has to wait until counting
  // is done.
  std::erase_if(counts, [&](const auto& c) { return c.second < atLeast; });
  // Stability is what keeps ties in order of first appearance: a, b, b, a, c gives a 2, b 2, c 1,
  // and keeping two leaves a and b.
  std::stable_sort(counts.begin(), counts.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  if (counts.size() > keep) counts.resize(keep);
  return counts;
}

// ---- the tools ----

Json searchEntriesTool(const Json& args) {
  const std::string query = textArg(args, "query").value_or("");
  std::vector<std::string> kinds;
  if (auto kind = givenText(args, "kind")) kinds.push_back(*kind);
  const ToolRange range = toolRange(args);
  const int64_t limit = countArg(args, "limit", kSearchDefault, kSearchCap);
  Json rows;
  // A query of blanks counts as no keyword, so it lists the range instead of searching for
  // nothing.
  if (text::trim(query).empty()) {
    // No keyword: the range's entries by time and kind alone, newest first, as the tool promises the model.
    rows = records::listInRange(range.from, range.to, {kinds, limit, /*newestFirst=*/true});
  } else {
    records::SearchOptions options;
    options.kinds = kinds;
    options.from = range.from;
    options.to = range.to;
    options.limit = limit;
    rows = records::searchEntries(query, options);
  }
  Json out = Json::object();
  out["count"] = rows.size();
  out["items"] = publicItems(rows, bodyAllowed());
  return out;
}

Json getDayTool(const Json& args) {
  const auto given = textArg(args, "date");
  // Cutting to ten units lets a full timestamp through: "2024-05-01T08:00" becomes "2024-05-01". A
  // date that is given but invalid is reported to the model rather than replaced by today.
  const std::string date = given ? text::utf16Cut(*given, 10) : store::todayKey();
  if (!records::isDayKey(date)) throw ToolProblem{"日期不合法，请用 YYYY-MM-DD"};
  const Json entries = records::listByDay(date);
  bool diaryWritten = false;
  for (const Json& e : entries)
    if (e["kind"] == "diary" && hasText(e)) diaryWritten = true;
  int64_t done = 0, total = 0;
  for (const Json& s : records::listScheduleByDay(date)) {
    // Skipped before either counter moves, so private schedules show up neither in the total nor
    // in the done count.
    if (isPrivate(s)) continue;
    ++total;
    if (s["status"] == "done") ++done;
  }
  Json out = Json::object();
  out["date"] = date;
  out["weekday"] = store::weekdayName(store::parseDayKey(date));
  out["diaryWritten"] = diaryWritten;
  out["entries"] = publicItems(entries, bodyAllowed());
  out["scheduleDone"] = done;
  out["scheduleTotal"] = total;
  return out;
}

Json getEntryTool(const Json& args) {
  // A missing id is looked up as "" and ends in the same "no such entry" answer as an unknown one.
  const Json entry = records::getEntry(textArg(args, "id").value_or(""));
  if (entry.is_null()) throw ToolProblem{"没有这条记录"};
  // Must come before anything is built from the entry, because entryItem does no privacy check of
  // its own.
  if (isPrivate(entry)) throw ToolProblem{"这条记录被标记为私密，不能读取"};
  const bool withBody = bodyAllowed();
  Json out = entryItem(entry, withBody);
  // Replaces the shortened body entryItem has just put there with the full masked one, so it has
  // to run after that call.
  if (withBody) out["content"] = maskPii(textColumn(entry, "content"));
  Json tags = Json::array();
  for (const Json& tag : records::listEntryTags(entry["id"].get<std::string>())) tags.push_back(tag["name"]);
  out["tags"] = std::move(tags);
  return out;
}

// The pieces of a tag list written with ",", "，" or "、" between names.
std::vector<std::string> splitTags(const std::string& list) {
  std::vector<std::string> out;
  std::string piece;
  // Blank pieces are dropped here, so "a,,b， c" gives a, b and c.
  auto flush = [&] {
    std::string name = text::trim(piece);
    if (!name.empty()) out.push_back(std::move(name));
    piece.clear();
  };
  // decodeUtf8 moves `i` past one character; the bytes from `start` to `i` are copied as they are,
  // so multi-byte characters in names stay whole.
  for (size_t i = 0; i < list.size();) {
    const size_t start = i;
    const char32_t c = text::decodeUtf8(list, i);
    if (c == U',' || c == U'，' || c == U'、')
      flush();
    else
      piece.append(list, start, i - start);
  }
  // The last name has no separator after it and would be lost without this call.
  flush();
  return out;
}

bool knownKind(const std::string& kind) {
  return kind == "diary" || kind == "schedule" || kind == "note" || kind == "moment";
}

Json createEntryTool(const Json& args) {
  // A missing or empty kind becomes a note, but a kind that is given and unknown is an error.
  const std::string kind = givenText(args, "kind").value_or("note");
  if (!knownKind(kind)) throw ToolProblem{"kind 不合法"};
  // The current time stays in force when occurred_at is absent, empty or not readable by
  // readToolTime.
  int64_t time = store::nowMs();
  if (auto given = givenText(args, "occurred_at"))
    if (auto read = readToolTime(*given)) time = *read;
  // A diary belongs to a day rather than a moment, so its time is moved to the start of that day.
  if (kind == "diary") time = store::startOfDay(time);
  Json input = Json::object();
  input["kind"] = kind;
  if (auto title = givenText(args, "title")) input["title"] = *title;
  input["content"] = textArg(args, "content").value_or("");
  input["occurred_at"] = time;
  input["source"] = "ai";
  // Only schedules begin with a real status; "none" is the value entryItem leaves out of its
  // output.
  input["status"] = kind == "schedule" ? "todo" : "none";
  const Json entry = records::createEntry(input);
  const std::string id = entry["id"].get<std::string>();
  // Needs the id, so it follows createEntry. Without a `tags` argument the tags are not touched at
  // all, while an empty text sets an empty list.
  if (auto tags = textArg(args, "tags")) records::setEntryTags(id, splitTags(*tags));
  Json out = Json::object();
  out["ok"] = true;
  out["id"] = id;
  out["kind"] = kind;
  out["day"] = entry["day_key"];
  return out;
}

Json updateScheduleTool(const Json& args) {
  const std::string id = textArg(args, "id").value_or("");
  if (records::getEntry(id).is_null()) throw ToolProblem{"没有这条日程"};
  // Holds only the fields that were given and could be read, so the others are not part of the
  // update.
  Json patch = Json::object();
  if (auto status = givenText(args, "status")) patch["status"] = *status;
  if (auto given = givenText(args, "occurred_at"))
    if (auto start = readToolTime(*given)) patch["occurred_at"] = *start;
  records::updateEntry(id, patch);
  return Json{{"ok", true}};
}

Json queryGoalsTool(const Json& args) {
  // An absent or empty status is passed on as nullopt, which stands for goals of all statuses.
  const Json list = goals::listGoals(givenText(args, "status"));
  Json items = Json::array();
  for (const Json& goal : list) {
    const auto last = goals::lastCheckinDate(goal["id"].get<std::string>());
    Json item = Json::object();
    item["id"] = goal["id"];
    item["title"] = maskPii(textColumn(goal, "title"));
    item["status"] = goal["status"];
    // Without a number, `current` falls back to 0 but `target` to null, so the model can tell a
    // goal with no target from one whose target is 0.
    item["current"] =
        goal["current_value"].is_number() ? number(goal["current_value"].get<double>()) : Json(0);
    item["target"] =
        goal["target_value"].is_number() ? number(goal["target_value"].get<double>()) : Json(nullptr);
    item["cadence"] = goal["cadence"];
    item["lastCheckin"] = last ? Json(*last) : Json(nullptr);
    items.push_back(std::move(item));
  }
  Json out = Json::object();
  out["count"] = items.size();
  out["goals"] = std::move(items);
  return out;
}

struct PeriodFigures {
  int64_t total = 0;
  std::set<std::string> days;
  // Points into the vector handed to figuresOf, so that vector must outlive these figures and must
  // not be changed meanwhile. The order is that of the entries.
  std::vector<const Json*> diariesWithText;
  int64_t words = 0;
  int64_t schedules = 0, schedulesDone = 0;
  double moodSum = 0;
  int64_t moods = 0;
  int64_t diaries = 0, notes = 0, moments = 0;
};

// Gathers everything in one pass for both summarize_period and draft_review. Never pass a
// temporary vector: diariesWithText would be left pointing at destroyed entries.
PeriodFigures figuresOf(const std::vector<Json>& entries) {
  PeriodFigures f;
  for (const Json& e : entries) {
    ++f.total;
    f.days.insert(e["day_key"].get<std::string>());
    const std::string kind = e["kind"].get<std::string>();
    if (kind == "diary") {
      ++f.diaries;
      // Diaries without text count as diaries but add no words and can't become samples.
      if (hasText(e)) {
        f.diariesWithText.push_back(&e);
        f.words += static_cast<int64_t>(text::countNonSpace(textColumn(e, "content")));
      }
    } else if (kind == "schedule") {
      ++f.schedules;
      if (e["status"] == "done") ++f.schedulesDone;
    } else if (kind == "note") {
      ++f.notes;
    } else if (kind == "moment") {
      ++f.moments;
    }
    // Any kind of entry may carry a mood. Only entries with a number enter the sum and the
    // divisor, so moods 4 and 5 beside three entries without one average 4.5, not 1.8.
    if (e["mood"].is_number()) {
      f.moodSum += e["mood"].get<double>();
      ++f.moods;
    }
  }
  return f;
}

Json summarizePeriodTool(const Json& args) {
  const ToolRange range = toolRange(args);
  const std::vector<Json> entries = publicEntries(range.from, range.to);
  const PeriodFigures f = figuresOf(entries);
  Json out = Json::object();
  out["from"] = range.fromKey;
  out["to"] = range.toKey;
  out["记录总数"] = f.total;
  out["写过日记的天数"] = f.days.size();
  out["日记篇数"] = f.diariesWithText.size();
  out["总字数"] = f.words;
  out["日程总数"] = f.schedules;
  out["已完成"] = f.schedulesDone;
  // The test avoids a division by zero; a period without moods reports null, not 0. A sum of 13
  // over 3 moods gives 4.33.
  out["心情均值"] = f.moods ? number(round2(f.moodSum / static_cast<double>(f.moods))) : Json(nullptr);
  out["按类型"] = Json{{"日记", f.diaries}, {"日程", f.schedules}, {"笔记", f.notes}, {"瞬间", f.moments}};
  return out;
}

bool isIdeograph(char32_t c) {
  // Digits, Latin letters, punctuation and kana fall outside this range and so end a run in
  // cutWords.
  return c >= 0x4E00 && c <= 0x9FA5;
}

// Runs of ideographs cut left to right into words of four, the last of two or three (one is dropped).
void cutWords(const std::string& s, std::vector<std::string>& out) {
  // All of these have two characters, so they only match a two-character piece: a run of exactly
  // two, or the tail of a longer run. Inside a four-character word they are not noticed.
  static const std::set<std::string> kStopWords = {"今天", "一个", "什么", "没有", "我们",
                                                   "自己", "就是", "还是", "这个", "一下",
                                                   "但是", "因为", "所以", "可以", "然后"};
  std::vector<std::string> run;
  auto flush = [&] {
    // Steps by four and needs at least two characters left: a run of 7 gives 4 and 3, a run of 9
    // gives 4 and 4 and drops the last character.
    for (size_t i = 0; i + 2 <= run.size(); i += 4) {
      std::string word;
      for (size_t j = i; j < std::min(i + 4, run.size()); ++j) word += run[j];
      if (!kStopWords.count(word)) out.push_back(std::move(word));
    }
    run.clear();
  };
  for (size_t i = 0; i < s.size();) {
    const size_t start = i;
    const char32_t c = text::decodeUtf8(s, i);
    if (isIdeograph(c))
      run.emplace_back(s, start, i - start);
    else
      flush();
  }
  // A text that ends in an ideograph still has an open run here.
  flush();
}

Json findPatternsTool(const Json& args) {
  const int64_t period = countArg(args, "period", kPeriodDefault, kPeriodCap);
  const std::string metric = givenText(args, "metric").value_or("frequency");
  const int64_t now = store::nowMs();
  // Today is one of the days, hence period - 1: the default 14 starts at midnight 13 days ago. The
  // cap of 180 keeps the cast to int harmless.
  const int64_t from = store::startOfDay(store::addDays(now, -static_cast<int>(period - 1)));
  Json out = Json::object();
  out["metric"] = metric;

  // Handled first and returned early, since this metric needs no entries and does not depend on
  // the period.
  if (metric == "goals") {
    Json stalled = Json::array();
    for (const Json& goal : goals::listGoals(std::string("active"))) {
      const auto last = goals::lastCheckinDate(goal["id"].get<std::string>());
      const int64_t idle = last ? goals::daysSince(*last) : kNeverCheckedIn;
      // Seven idle days already count as stalled, six do not; a goal with no check-in gets here
      // with 999 and is reported with a text in place of the number.
      if (idle < kStalledDays) continue;
      stalled.push_back(Json{{"title", maskPii(textColumn(goal, "title"))},
                             {"停滞天数", last ? Json(idle) : Json("从未打卡")}});
    }
    out["停滞目标"] = std::move(stalled);
    return out;
  }

  // The end reaches one day past now, so entries dated a little ahead, such as a schedule for
  // tonight, are included.
  const std::vector<Json> entries = publicEntries(from, now + store::DAY_MS);
  if (metric == "mood") {
    // One per weekday that has a mood, created on first sight, so `count` is at least 1 when the
    // average is taken.
    struct Day {
      int weekday;
      int64_t count = 0;
      double sum = 0;
    };
    std::vector<Day> days;
    for (const Json& e : entries) {
      if (!e["mood"].is_number()) continue;
      const int weekday = store::toLocal(occurredAt(e)).weekday;
      auto it = std::find_if(days.begin(), days.end(), [&](const Day& d) { return d.weekday == weekday; });
      if (it == days.end()) it = days.insert(days.end(), Day{weekday});
      ++it->count;
      it->sum += e["mood"].get<double>();
    }
    // The average is kept beside its row as the sort key. Rows end up with the lowest mood first,
    // and equal averages keep the order in which the weekdays appeared.
    std::vector<std::pair<double, Json>> rows;
    for (const Day& d : days) {
      const double average = round2(d.sum / static_cast<double>(d.count));
      rows.emplace_back(
          average,
          Json{{"星期", store::weekdayNameOf(d.weekday)}, {"次数", d.count}, {"平均心情", number(average)}});
    }
    std::stable_sort(rows.begin(), rows.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Json list = Json::array();
    for (auto& [average, row] : rows) list.push_back(std::move(row));
    out["按星期"] = std::move(list);
  } else if (metric == "keywords") {
    const bool withBody = bodyAllowed();
    std::vector<std::string> words;
    // The blank between title and body ends the run of ideographs, so no word is built across the
    // two.
    for (const Json& e : entries)
      cutWords(withBody ? textColumn(e, "title") + " " + textColumn(e, "content") : textColumn(e, "title"),
               words);
    Json list = Json::array();
    // Words seen fewer than three times are left out before the top eight are taken, so the list
    // may well be empty.
    for (const auto& [word, count] : topCounts(words, kTopWords, 3))
      list.push_back(Json{{"词", word}, {"次数", count}});
    out["高频词"] = std::move(list);
  } else {
    // Also the path for a metric that has no branch of its own, not just for "frequency".
    std::set<std::string> days;
    int64_t weekday = 0, weekend = 0;
    for (const Json& e : entries) {
      const std::string day = e["day_key"].get<std::string>();
      days.insert(day);
      // Counts entries, not days: three entries on one Saturday add 3 to the weekend. Weekday
      // numbers 0 and 6 are the weekend.
      const int w = store::toLocal(store::parseDayKey(day)).weekday;
      (w == 0 || w == 6 ? weekend : weekday) += 1;
    }
    out["区间天数"] = period;
    out["有记录的天数"] = days.size();
    out["记录总数"] = entries.size();
    out["工作日记录"] = weekday;
    out["周末记录"] = weekend;
  }
  return out;
}

Json recallAboutTool(const Json& args) {
  const std::string entity = text::trim(textArg(args, "entity").value_or(""));
  // An empty name has to be refused, since SQLite's instr finds an empty text in every name and
  // all linked entries would match.
  if (entity.empty()) throw ToolProblem{"没说对象是谁"};
  // SQLite's lower() folds ASCII letters only, which is the comparison wanted here.
  const Json linked = store::openDatabase()->select(
      "SELECT id, kind, title, content, occurred_at, day_key, status, is_private FROM entries"
      " WHERE deleted_at IS NULL AND is_private = 0 AND id IN ("
      "   SELECT ee.entry_id FROM entry_entities ee JOIN entities en ON en.id = ee.entity_id"
      "   WHERE ee.deleted_at IS NULL AND en.deleted_at IS NULL AND instr(lower(en.name), lower(?)) > 0)"
      " ORDER BY occurred_at DESC LIMIT ?",
      Json::array({entity, kRecallLinked}));
  records::SearchOptions options;
  options.limit = kRecallSearched;
  const Json searched = records::searchEntries(entity, options);

  // Ids already listed, since an entry can be both linked and found by the search. Linked A, B and
  // searched B, C give A, B, C.
  std::set<std::string> seen;
  Json items = Json::array();
  const bool withBody = bodyAllowed();
  // Linked rows go first and so have priority; 20 of them fill the list and leave no room for
  // search results.
  for (const Json* rows : {&linked, &searched}) {
    for (const Json& e : *rows) {
      if (isPrivate(e) || items.size() >= static_cast<size_t>(kRecallItems)) continue;
      if (seen.insert(e["id"].get<std::string>()).second) items.push_back(entryItem(e, withBody));
    }
  }
  Json out = Json::object();
  out["entity"] = entity;
  out["count"] = items.size();
  out["items"] = std::move(items);
  return out;
}

Json draftReviewTool(const Json& args) {
  // Only echoed back to the model. The range comes from `from` and `to` alone, even when the type
  // names a longer period.
  const std::string type = givenText(args, "type").value_or("week");
  const ToolRange range = toolRange(args);
  const std::vector<Json> entries = publicEntries(range.from, range.to);
  const PeriodFigures f = figuresOf(entries);

  std::vector<std::string> tagNames;
  // Tags are fetched with one call per diary, so the number of diaries looked at is bounded; in a
  // long range these are the oldest 60.
  for (size_t i = 0; i < f.diariesWithText.size() && i < kTaggedDiaries; ++i)
    for (const Json& tag : records::listEntryTags((*f.diariesWithText[i])["id"].get<std::string>()))
      tagNames.push_back(tag["name"].get<std::string>());
  Json tags = Json::array();
  for (const auto& [name, count] : topCounts(tagNames, kTopTags))
    tags.push_back(Json{{"标签", name}, {"次数", count}});

  const bool withBody = bodyAllowed();
  Json samples = Json::array();
  // Picks the latest six, relying on the oldest-first order: with 10 diaries it starts at index 4.
  // The comparison keeps the unsigned subtraction from wrapping when there are fewer.
  const size_t first = f.diariesWithText.size() > kSamples ? f.diariesWithText.size() - kSamples : 0;
  for (size_t i = first; i < f.diariesWithText.size(); ++i) {
    const Json& d = *f.diariesWithText[i];
    Json sample = Json{{"date", d["day_key"]}, {"mood", d["mood"]}};
    // In "summary" mode a sample carries just its date and mood.
    if (withBody) sample["text"] = maskedCut(textColumn(d, "content"), kSampleUnits);
    samples.push_back(std::move(sample));
  }

  Json out = Json::object();
  out["type"] = type;
  out["from"] = range.fromKey;
  out["to"] = range.toKey;
  out["写了几天"] = f.days.size();
  out["日记篇数"] = f.diariesWithText.size();
  out["字数"] = f.words;
  out["标签"] = std::move(tags);
  out["日程完成"] = Json{{"完成", f.schedulesDone}, {"总数", f.schedules}};
  out["抽样原文"] = std::move(samples);
  return out;
}

using Tool = std::function<Json(const Json& args)>;

// The transparent comparator std::less<> lets runTool look up a string_view without building a
// string first.
const std::map<std::string, Tool, std::less<>>& tools() {
  static const std::map<std::string, Tool, std::less<>> table = {
      {"search_entries", searchEntriesTool},
      {"get_day", getDayTool},
      {"get_entry", getEntryTool},
      {"create_entry", createEntryTool},
      {"update_schedule", updateScheduleTool},
      {"query_goals", queryGoalsTool},
      {"summarize_period", summarizePeriodTool},
      {"find_patterns", findPatternsTool},
      {"recall_about", recallAboutTool},
      {"draft_review", draftReviewTool},
  };
  return table;
}

std::string compact(const Json& value) {
  // Invalid UTF-8 is replaced instead of making dump throw. That matters for errorResult, which
  // runs inside runTool's catch blocks, where nothing would catch a second exception.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string errorResult(const std::string& message) {
  return compact(Json{{"error", message}});
}

// ---- time texts ----

// Reads exactly `n` digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& value) {
  // `pos` moves only on success, but `value` may hold a partial number after a failure and must
  // not be used then. Callers ask for at most nine digits, which fits an int.
  if (pos + n > s.size()) return false;
  value = 0;
  for (size_t i = 0; i < n; ++i) {
    const char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

// One to `most` digits at `pos`.
bool someDigits(std::string_view s, size_t& pos, size_t most, int& value) {
  // Counts first and lets digits() convert. Digits beyond `most` stay unread, so the caller's next
  // check fails on them: with `most` 2, "123" yields 12 and leaves "3".
  size_t n = 0;
  while (pos + n < s.size() && n < most && s[pos + n] >= '0' && s[pos + n] <= '9') ++n;
  return n > 0 && digits(s, pos, n, value);
}

// Writes the parts as a day key and lets records::isDayKey decide, the same test get_day applies
// to its date.
bool validDate(int y, int m, int d) {
  char key[16];
  std::snprintf(key, sizeof key, "%04d-%02d-%02d", y, m, d);
  return y >= 0 && y <= 9999 && records::isDayKey(key);
}

// The instant of a date and time of day given in UTC.
int64_t utcInstant(int y, int m, int d, int h = 0, int mi = 0, int sec = 0) {
  // tm counts years from 1900 and months from 0, so May 2024 is 124 and 4. timegm reads the fields
  // as UTC, where mktime would apply the local zone.
  std::tm t{};
  t.tm_year = y - 1900;
  t.tm_mon = m - 1;
  t.tm_mday = d;
  t.tm_hour = h;
  t.tm_min = mi;
  t.tm_sec = sec;
  return static_cast<int64_t>(timegm(&t)) * 1000;
}

// Strict reader: fixed digit counts and nothing left over at the end. A time without a zone is
// local; with "Z" or an offset it is that exact instant.
std::optional<int64_t> readIso(std::string_view s) {
  size_t p = 0;
  int y, mo, d;
  if (!digits(s, p, 4, y) || !expect(s, p, '-') || !digits(s, p, 2, mo) || !expect(s, p, '-') ||
      !digits(s, p, 2, d) || !validDate(y, mo, d))
    return std::nullopt;
  if (p == s.size()) return utcInstant(y, mo, d);  // a date alone is midnight UTC
  int h, mi, sec = 0, ms = 0;
  if (!expect(s, p, 'T') || !digits(s, p, 2, h) || !expect(s, p, ':') || !digits(s, p, 2, mi))
    return std::nullopt;
  if (p < s.size() && s[p] == ':') {
    ++p;
    if (!digits(s, p, 2, sec)) return std::nullopt;
    if (p < s.size() && s[p] == '.') {
      ++p;
      const size_t start = p;
      int fraction = 0;
      // Nine digits at most, so the fraction fits an int; a tenth would stay unread and be refused
      // as a bad zone below.
      if (!someDigits(s, p, 9, fraction)) return std::nullopt;
      const size_t n = p - start;
      // Scales to milliseconds by the number of digits: ".5" gives 500, ".25" gives 250, and
      // ".1239" is cut to 123, not rounded.
      ms = n >= 3 ? std::stoi(std::string(s.substr(start, 3))) : fraction * (n == 1 ? 100 : 10);
    }
  }
  // Two digits can go up to 99, so the ranges are checked here; 24:00 and a leap second of 60 are
  // refused.
  if (h > 23 || mi > 59 || sec > 59) return std::nullopt;
  if (p == s.size()) return store::fromLocal(y, mo, d, h, mi, sec, ms);
  int64_t offsetMinutes = 0;
  if (s[p] == 'Z' && p + 1 == s.size()) {
    offsetMinutes = 0;
  } else if (s[p] == '+' || s[p] == '-') {
    const int sign = s[p++] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(s, p, 2, oh)) return std::nullopt;
    // The colon is optional, so "+08:00" and "+0800" mean the same.
    if (p < s.size() && s[p] == ':') ++p;
    if (!digits(s, p, 2, om) || p != s.size() || oh > 23 || om > 59) return std::nullopt;
    offsetMinutes = sign * (oh * 60 + om);
  } else {
    return std::nullopt;
  }
  // The offset is how far local time runs ahead of UTC, so it is subtracted: 08:00+08:00 is 00:00
  // UTC.
  return utcInstant(y, mo, d, h, mi, sec) + ms - offsetMinutes * 60000;
}

// Reader for dates people write by hand: one or two digits for month, day and hour, with "/", "-"
// or "." between the date parts. "2024/5/1 9:30" is read as local time, and a date alone as local
// midnight.
std::optional<int64_t> readLoose(std::string_view raw) {
  const std::string s = text::trim(raw);
  size_t p = 0;
  int y, mo, d, h = 0, mi = 0, sec = 0;
  // Steps over the separator only when there is one. The two separators needn't be the same.
  auto separator = [&] { return p < s.size() && (s[p] == '/' || s[p] == '-' || s[p] == '.') && ++p; };
  if (!digits(s, p, 4, y) || !separator() || !someDigits(s, p, 2, mo) || !separator() ||
      !someDigits(s, p, 2, d) || !validDate(y, mo, d))
    return std::nullopt;
  if (p < s.size()) {
    if (s[p] != ' ' && s[p] != 'T') return std::nullopt;
    while (p < s.size() && (s[p] == ' ' || s[p] == 'T')) ++p;
    if (!someDigits(s, p, 2, h) || !expect(s, p, ':') || !digits(s, p, 2, mi)) return std::nullopt;
    // The comma operator first steps over the colon and then reads the seconds, so a colon with no
    // two digits after it makes the whole text unreadable.
    if (p < s.size() && s[p] == ':' && (++p, !digits(s, p, 2, sec))) return std::nullopt;
    if (p != s.size() || h > 23 || mi > 59 || sec > 59) return std::nullopt;
  }
  return store::fromLocal(y, mo, d, h, mi, sec);
}

}  // namespace

const Json& toolTable() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const Json table = buildToolTable();
  return table;
}

// Gives the short form of an entry used in the tools' lists. It does not look at is_private, so
// callers filter first. recallAboutTool selects its columns by hand; a column newly read here must
// be added to that SELECT too.
Json entryItem(const Json& entry, bool withBody) {
  Json item = Json::object();
  item["id"] = entry["id"];
  item["kind"] = entry["kind"];
  item["date"] = entry["day_key"];
  if (entry["kind"] == "schedule") item["time"] = store::clockText(occurredAt(entry));
  item["title"] = maskPii(textColumn(entry, "title"));
  if (withBody) item["content"] = maskedCut(textColumn(entry, "content"), kItemBodyUnits);
  const std::string status = textColumn(entry, "status");
  // Leaves out "none", the status of entries that aren't schedules, to keep the items small.
  if (!status.empty() && status != "none") item["status"] = status;
  return item;
}

std::optional<int64_t> readToolTime(std::string_view text) {
  // The first ten characters choose the reader, and there is no second try: "2024-05-01 09:30"
  // becomes an ISO text and is read, while "2024-05-01 9:30" fails because that reader wants two
  // digits for the hour.
  if (dayPattern(text.substr(0, std::min<size_t>(10, text.size())))) {
    std::string iso(text);
    if (auto blank = iso.find(' '); blank != std::string::npos) iso[blank] = 'T';
    return readIso(iso);
  }
  return readLoose(text);
}

// Reports bad JSON, unknown names and failing handlers as {"error": ...} text instead of throwing,
// so the model gets an answer it can react to.
std::string runTool(std::string_view name, std::string_view argumentsText) {
  Json args = Json::object();
  // Blank arguments are normal for a tool without required parameters and count as an empty object
  // rather than as bad JSON.
  if (!text::trim(argumentsText).empty()) {
    args = Json::parse(argumentsText, nullptr, /*allow_exceptions=*/false);
    if (args.is_discarded()) return errorResult("参数不是合法 JSON");
    // A list or a bare value names no parameter.
    if (!args.is_object()) args = Json::object();
  }
  auto it = tools().find(name);
  if (it == tools().end()) return errorResult("未知工具 " + std::string(name));
  // ToolProblem does not derive from std::exception, so it needs a handler of its own; its message
  // goes out as written, while other failures get a prefix.
  try {
    return compact(it->second(args));
  } catch (const ToolProblem& p) {
    return errorResult(p.message);
  } catch (const std::exception& e) {
    return errorResult(std::string("工具执行失败：") + e.what());
  } catch (...) {
    return errorResult("工具执行失败：unknown failure");
  }
}

}  // namespace heye::ai

/*
 * Writes review texts from a statistics object, either by a fixed Markdown template or by asking
 * the AI. The local writers read members through tolerant helpers, so missing figures become a
 * dash, a zero or an empty section instead of an error. The AI path checks the type and first day,
 * may recompute the statistics for a narrower read scope, sends them as JSON, and turns exceptions
 * into an empty result so that the caller can fall back.
 */
#include "core/reviews/drafts.h"

#include <charconv>
#include <cmath>
#include <iostream>
#include <vector>

#include "core/ai/agent.h"
#include "core/ai/settings.h"
#include "core/reviews/period.h"
#include "core/reviews/stats.h"
#include "core/store/dates.h"
#include "core/text/text.h"

namespace heye::reviews {
namespace {

// A JSON value as the interface's String() writes it: numbers in their shortest form, texts as they
// stand, null as "—".
std::string shown(const Json& v) {
  // Booleans, arrays and objects fall through to the dash as well.
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number_integer()) return std::to_string(v.get<int64_t>());
  if (v.is_number()) {
    const double d = v.get<double>();
    if (!std::isfinite(d)) return "—";
    // Whole doubles lose their fraction, so 4.0 gives "4" while 3.5 goes on to to_chars. The 1e15
    // bound keeps the cast well inside int64_t.
    if (d == std::floor(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<int64_t>(d));
    char buf[32];
    // Gives the shortest text that reads back as the same double, at most 24 characters, so the
    // buffer suffices. It writes no terminating zero, hence the length from r.ptr.
    const auto r = std::to_chars(buf, buf + sizeof buf, d);
    return std::string(buf, r.ptr);
  }
  return "—";
}

// The reference points into `stats` or to the static null, so `stats` must outlive it; do not pass
// a temporary and keep the result.
const Json& member(const Json& stats, const char* name) {
  static const Json kNull;
  if (!stats.is_object()) return kNull;
  auto it = stats.find(name);
  return it == stats.end() ? kNull : *it;
}

// A missing member or one of another type reads as an empty list, so callers can loop without a
// test. The lifetime rule of member applies here too.
const Json& list(const Json& stats, const char* name) {
  static const Json kEmpty = Json::array();
  const Json& v = member(stats, name);
  return v.is_array() ? v : kEmpty;
}

// Glue goes only between parts: "a" and "b" with " · " give "a · b", and no parts give an empty
// text.
std::string join(const std::vector<std::string>& parts, const std::string& glue) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? glue : "") + parts[i];
  return out;
}

// The check comes before typeLabel because that throws on an unknown type; here such a type just
// leaves the label empty.
std::string labelOf(const Json& stats) {
  const Json& type = member(stats, "type");
  return type.is_string() && isReviewType(type.get<std::string>()) ? typeLabel(type.get<std::string>()) : "";
}

}  // namespace

// Collects one string per output line and joins them at the end, with empty strings as the blank
// lines between sections. The list items must be JSON objects, because Json::value throws on
// anything else.
std::string localReviewDraft(const Json& stats) {
  std::vector<std::string> lines;
  lines.push_back("# " + shown(member(stats, "from")) + " ~ " + shown(member(stats, "to")) + " · " +
                  labelOf(stats));
  lines.push_back("");
  lines.push_back("这段时间你在 " + shown(member(stats, "recordDays")) + " 天里留下了 " +
                  shown(member(stats, "total")) + " 条记录。");
  lines.push_back("");
  lines.push_back("## 三个关键词");
  std::vector<std::string> words;
  for (const Json& w : list(stats, "topWords")) {
    // Takes the first three in the order given; nothing is ranked here.
    if (words.size() == 3) break;
    words.push_back("`" + shown(w.value("word", Json())) + "`");
  }
  lines.push_back(words.empty() ? "（写得还不多，先空着）" : join(words, " · "));
  lines.push_back("");
  lines.push_back("## 重要的事");
  size_t shownHighlights = 0;
  for (const Json& h : list(stats, "highlights")) {
    if (shownHighlights == 5) break;
    lines.push_back("- " + shown(h.value("day", Json())) + " · " + shown(h.value("title", Json())));
    ++shownHighlights;
  }
  // Leaves one bare bullet so the section is not empty.
  if (shownHighlights == 0) lines.push_back("- ");
  lines.push_back("");
  lines.push_back("## 数据");
  const Json& byKind = member(stats, "byKind");
  // byKind is tested first because value() throws on a non-object. A missing diary count shows as
  // 0, not as a dash.
  lines.push_back("- 日记 " + shown(byKind.is_object() ? byKind.value("diary", Json(0)) : Json(0)) +
                  " 篇 / 共 " + shown(member(stats, "words")) + " 字");
  lines.push_back("- 日程完成 " + shown(member(stats, "scheduleDone")) + "/" +
                  shown(member(stats, "scheduleTotal")));
  lines.push_back("- 心情均值 " + shown(member(stats, "moodAvg")));
  std::vector<std::string> tags;
  for (const Json& t : list(stats, "topTags")) tags.push_back("#" + shown(t.value("tag", Json())));
  if (!tags.empty()) lines.push_back("- 常出现的标签：" + join(tags, " "));
  lines.push_back("");
  lines.push_back("## 目标进展");
  const Json& goals = list(stats, "goals");
  for (const Json& g : goals) {
    std::string line = "- " + shown(g.value("title", Json())) + "：" + shown(g.value("current", Json(0)));
    const Json target = g.value("target", Json());
    // No target, or a target of 0, shows the current figure alone: 3 of 10 gives "3 / 10",
    // otherwise just "3".
    if (target.is_number() && target.get<double>() != 0) line += " / " + shown(target);
    const Json last = g.value("last", Json());
    line += "（上次打卡 " + (last.is_string() ? last.get<std::string>() : std::string("未打卡")) + "）";
    lines.push_back(line);
  }
  if (goals.empty()) lines.push_back("- 还没有设定目标");
  lines.push_back("");
  lines.push_back("## 一段话");
  lines.push_back("（写一句这段时间最想留下的感受，一两行就好）");
  return join(lines, "\n");
}

std::string reviewSummaryLine(const Json& stats) {
  std::vector<std::string> parts = {shown(member(stats, "recordDays")) + " 天",
                                    shown(member(stats, "total")) + " 条",
                                    shown(member(stats, "words")) + " 字"};
  const Json& total = member(stats, "scheduleTotal");
  // A missing total is null, not a number, so the schedule part is dropped for it just as for 0.
  if (total.is_number() && total.get<double>() != 0)
    parts.push_back("日程 " + shown(member(stats, "scheduleDone")) + "/" + shown(total));
  return join(parts, " · ");
}

// Throws through typeLabel on an unknown type; aiReviewDraft has checked the type before it calls
// this.
std::string aiDraftInstructions(const std::string& type) {
  return join({"你在写" + std::string(typeLabel(type)) + "。只依据下面 JSON 里的数据写，不要编造事件与数字。",
               "输出 Markdown，结构固定：", "## 三个关键词", "（三个词，用 · 分隔，并各用一句解释为什么）",
               "## 重要的事", "（3-5 条，来自 highlights，保留日期）", "## 情绪曲线",
               "（用 moodSeries 说话，指出高低点与大致原因，不要下判断）", "## 目标进展",
               "（依据 goals，指出停滞的）", "## 一段寄语", "（不超过 80 字，平实，不要说教）"},
              "\n");
}

std::optional<std::string> aiReviewDraft(const Json& stats, const AiDraftOptions& options) {
  // The try block also covers loading the settings and recomputing the statistics, so a failure
  // there gives no draft instead of an exception.
  try {
    // Both references point into `stats`, not into the copy `sent`, so they stay valid when `sent`
    // is replaced below.
    const Json& type = member(stats, "type");
    const Json& from = member(stats, "from");
    if (!type.is_string() || !from.is_string() || !isReviewType(type.get<std::string>()))
      throw std::invalid_argument("statistics without a review type and first day");
    Json sent = stats;
    if (ai::loadAiSettings().scope.mode == "summary") {
      StatsOptions narrow;
      narrow.titlesOnly = true;
      // The first day serves as the reference date and falls in the same period: a week from
      // "2024-06-03", a Monday, yields that week again. The figures are read anew, so they reflect
      // the records as they are now.
      sent = reviewStats(type.get<std::string>(), store::parseDayKey(from.get<std::string>()), narrow);
    }
    ai::AskOptions ask;
    ask.systemExtra = aiDraftInstructions(type.get<std::string>());
    // Compact output; invalid UTF-8 is replaced, where the default handler would throw and lose
    // the draft.
    ask.data = sent.dump(-1, ' ', false, Json::error_handler_t::replace);
    ask.onDelta = options.onDelta;
    ask.signal = options.signal;
    std::string answer = text::trim(ai::askOnce(ask));
    // An answer of blanks alone counts as nothing written, so the caller sees the same result as
    // after a failure.
    if (answer.empty()) return std::nullopt;
    return answer;
  } catch (const std::exception& e) {
    std::cerr << "[review] AI 撰写失败，回退本地模板 " << e.what() << "\n";
    return std::nullopt;
  }
}

}  // namespace heye::reviews

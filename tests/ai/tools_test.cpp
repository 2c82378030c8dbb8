// The assistant's tools, called as the model calls them: runTool with a name and an arguments text.
#include <gtest/gtest.h>

#include "ai/fixture.h"
#include "core/ai/tools.h"
#include "core/goals/goals.h"
#include "core/records/tags.h"
#include "core/store/database.h"

namespace heye::ai::test {
namespace {

// Both helpers go through runTool's text interface, so each test also covers reading the arguments
// and writing the result. A result that is not valid JSON makes Json::parse throw, which fails the
// test.
class ToolsTest : public AiTest {
 protected:
  static Json call(const std::string& name, const Json& args) {
    return Json::parse(runTool(name, args.dump()));
  }
  // Sends the text as it stands. call() dumps a Json value, so it cannot produce malformed or
  // empty arguments.
  static Json callText(const std::string& name, const std::string& args) {
    return Json::parse(runTool(name, args));
  }
  static std::vector<std::string> itemTitles(const Json& items) {
    std::vector<std::string> out;
    for (const Json& i : items) out.push_back(i["title"].get<std::string>());
    return out;
  }
};

TEST_F(ToolsTest, TheTableOffersTenToolsWordForWord) {
  const Json& table = toolTable();
  std::vector<std::string> names;
  for (const Json& t : table) names.push_back(t["function"]["name"]);
  // The order counts as well as the names, and the checks below pick tools by index: 1 is get_day,
  // 3 is create_entry and 7 is find_patterns.
  EXPECT_EQ(names, (std::vector<std::string>{"search_entries", "get_day", "get_entry", "create_entry",
                                             "update_schedule", "query_goals", "summarize_period",
                                             "find_patterns", "recall_about", "draft_review"}));
  // Compared as text, so moving a member or changing one character of a description fails here,
  // even where the JSON would mean the same.
  EXPECT_EQ(
      table[1].dump(),
      R"({"type":"function","function":{"name":"get_day","description":"取某一天的全部记录（日记正文 + 日程 + 笔记 + 瞬间）。",)"
      R"("parameters":{"type":"object","description":"某天","properties":{"date":{"type":"string",)"
      R"("description":"YYYY-MM-DD"}},"required":["date"]}}})");
  // A tool with no mandatory arguments still carries the list, empty.
  EXPECT_EQ(table[0]["function"]["parameters"]["required"], Json::array());
  EXPECT_EQ(table[0]["function"]["parameters"]["properties"]["limit"],
            (Json{{"type", "number"}, {"description", "最多返回几条，默认 20"}}));
  EXPECT_EQ(table[3]["function"]["parameters"]["required"], (Json{"kind", "content"}));
  EXPECT_EQ(table[7]["function"]["parameters"]["properties"]["period"]["type"], "string");
}

TEST_F(ToolsTest, ArgumentsTheModelGetsWrong) {
  struct Case {
    const char* name;
    const char* args;
    Json expected;  // the whole result, or null to check only that it ran
  };
  // Text that cannot be parsed is refused, while blank text counts as no arguments, and JSON that
  // is not an object (a list, a number) lets the tool run on its defaults. An id given as a number
  // is answered like an unknown one.
  const Case cases[] = {
      {"get_day", "{oops", Json{{"error", "参数不是合法 JSON"}}},
      {"get_day", "{\"date\":", Json{{"error", "参数不是合法 JSON"}}},
      {"no_such_tool", "{}", Json{{"error", "未知工具 no_such_tool"}}},
      {"get_entry", "", Json{{"error", "没有这条记录"}}},
      {"get_entry", R"({"id":42})", Json{{"error", "没有这条记录"}}},
      {"update_schedule", R"({"id":"nope"})", Json{{"error", "没有这条日程"}}},
      {"recall_about", R"({"entity":"  "})", Json{{"error", "没说对象是谁"}}},
      {"create_entry", R"({"kind":"todo","content":"x"})", Json{{"error", "kind 不合法"}}},
      {"get_day", R"({"date":"yesterday"})", Json{{"error", "日期不合法，请用 YYYY-MM-DD"}}},
      {"summarize_period", "", nullptr},
      {"summarize_period", "   ", nullptr},
      {"get_day", "[1,2,3]", nullptr},
      {"find_patterns", "7", nullptr},
  };
  for (const auto& c : cases) {
    const Json result = callText(c.name, c.args);
    if (c.expected.is_null())
      EXPECT_FALSE(result.contains("error")) << c.name << " " << c.args << " " << result;
    else
      EXPECT_EQ(result, c.expected) << c.name << " " << c.args;
  }
  // No parameters at all still gets the default range.
  const Json summary = callText("summarize_period", "");
  // The start is 30 days before today, 2024-03-05: five days back is February 29, and 25 more is
  // February 4.
  EXPECT_EQ(summary["from"], "2024-02-04");
  EXPECT_EQ(summary["to"], "2024-03-05");
}

TEST_F(ToolsTest, AFailureInsideATool) {
  // Takes the diary place of March 5. The next call asks for 20:00 on the same day, so it collides
  // with this one.
  make({{"kind", "diary"}, {"content", "早"}, {"occurred_at", at(3, 5, 0)}});
  const Json second =
      call("create_entry", {{"kind", "diary"}, {"content", "又一篇"}, {"occurred_at", "2024-03-05 20:00"}});
  ASSERT_TRUE(second.contains("error"));
  // rfind limited to position 0 can match only at the start, which makes this a prefix check. The
  // rest of the message is left open.
  EXPECT_EQ(second["error"].get<std::string>().rfind("工具执行失败：", 0), 0u) << second;
  const Json schedule = make({{"kind", "schedule"}, {"title", "开会"}, {"occurred_at", at(3, 5, 15)}});
  // An unknown status is an error, unlike an unreadable time, which UpdateSchedule shows being
  // skipped.
  const Json status = call("update_schedule", {{"id", idOf(schedule)}, {"status", "later"}});
  EXPECT_EQ(status["error"].get<std::string>().rfind("工具执行失败：", 0), 0u) << status;
}

TEST_F(ToolsTest, SearchEntries) {
  // Sixty is more than the cap of 50, so the cap and not the supply decides the first case.
  for (int i = 0; i < 60; ++i)
    make({{"kind", "moment"}, {"title", "跑步 " + std::to_string(i)}, {"occurred_at", at(3, 1) + i * 60000}});
  make({{"kind", "note"}, {"title", "跑步 老的"}, {"occurred_at", at(1, 20)}});
  // Lies inside the default range, which starts on 2024-02-04, and matches both 跑步 and 私密.
  make({{"kind", "note"}, {"title", "跑步 私密"}, {"is_private", 1}, {"occurred_at", at(2, 10)}});
  // Has the word only in its body, so the search has to look beyond titles.
  make({{"kind", "diary"}, {"content", "今天没跑步"}, {"occurred_at", at(3, 4, 0)}});

  struct Case {
    const char* name;
    Json args;
    // Entries found once the limit is applied, private ones included.
    size_t count;
    // Entries described to the model. Private ones are dropped, so this can be smaller than count.
    size_t items;
  };
  // More than sixty entries match, yet the first case counts 50: count is not the total number of
  // matches. Zero, negative and non-numeric limits fall back to 20, but a number written as text
  // is read.
  const Case cases[] = {
      {"a limit of several hundred stops at 50", {{"query", "跑步"}, {"limit", 500}}, 50, 50},
      {"the default limit is 20", {{"query", "跑步"}}, 20, 20},
      {"limit 0 is the default", {{"query", "跑步"}, {"limit", 0}}, 20, 20},
      {"a negative limit is the default", {{"query", "跑步"}, {"limit", -3}}, 20, 20},
      {"a limit written as text", {{"query", "跑步"}, {"limit", "5"}}, 5, 5},
      {"a limit that is not a number", {{"query", "跑步"}, {"limit", "many"}}, 20, 20},
      {"one kind", {{"query", "跑步"}, {"kind", "diary"}}, 1, 1},
      // The private note counts but is not described.
      {"private ones count", {{"query", "私密"}}, 1, 0},
      // 2024/01/20 is not a day key: the default start (30 days ago) leaves January out.
      {"a from date with slashes is ignored", {{"query", "老的"}, {"from", "2024/01/01"}}, 0, 0},
      {"a from date as a day key", {{"query", "老的"}, {"from", "2024-01-01"}}, 1, 1},
      {"a to date before everything",
       {{"query", "跑步"}, {"from", "2024-01-01"}, {"to", "2024-01-31"}},
       1,
       1},
  };
  for (const auto& c : cases) {
    const Json r = call("search_entries", c.args);
    EXPECT_EQ(r["count"], c.count) << c.name;
    EXPECT_EQ(r["items"].size(), c.items) << c.name;
  }
}

TEST_F(ToolsTest, SearchWithoutKeywordListsTheRangeNewestFirst) {
  make({{"kind", "moment"}, {"title", "一"}, {"occurred_at", at(3, 1)}});
  make({{"kind", "note"}, {"title", "二"}, {"occurred_at", at(3, 2)}});
  make({{"kind", "moment"}, {"title", "三"}, {"occurred_at", at(3, 3)}});
  make({{"kind", "moment"}, {"title", "私"}, {"is_private", 1}, {"occurred_at", at(3, 4)}});
  make({{"kind", "moment"}, {"title", "太早"}, {"occurred_at", at(1, 4)}});

  Json r = call("search_entries", Json::object());
  // Five entries exist. The January one is before the default start, and the private one is
  // counted but not listed, which gives 4 here and three titles below.
  EXPECT_EQ(r["count"], 4);
  EXPECT_EQ(itemTitles(r["items"]), (std::vector<std::string>{"三", "二", "一"}));
  // A blank query is the same as none. The limit is used up before private entries are dropped:
  // the two newest moments are 私 and 三, so count is 2 but only one title is left.
  r = call("search_entries", {{"query", "  "}, {"kind", "moment"}, {"limit", 2}});
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(itemTitles(r["items"]), (std::vector<std::string>{"三"}));
}

TEST_F(ToolsTest, EntryItems) {
  // The phone number lies across character 180, where the body of an item is cut. Masking comes
  // first: 170 x, the five characters of [手机号] and 5 y make 180. Cutting first would leave ten
  // digits, no longer a whole number to mask. Lengths are in characters, not bytes, as the mask
  // alone takes 11 bytes.
  const std::string body = std::string(170, 'x') + "13812345678" + std::string(50, 'y');
  const Json schedule = make({{"kind", "schedule"},
                              {"title", "见 13912345678"},
                              {"content", body},
                              {"occurred_at", at(3, 5, 15, 30)}});
  const Json moment = make({{"kind", "moment"}, {"content", "随手"}, {"occurred_at", at(3, 5, 8)}});
  const Json day = call("get_day", {{"date", "2024-03-05"}});
  ASSERT_EQ(day["entries"].size(), 2u);
  // The entries of a day run from early to late, so the 08:00 moment comes before the 15:30
  // schedule that was created first.
  const Json& m = day["entries"][0];
  const Json& s = day["entries"][1];
  // Compares the whole object: a moment has no time and no status, and a title that was never
  // given is empty text, not null.
  EXPECT_EQ(m, (Json{{"id", idOf(moment)},
                     {"kind", "moment"},
                     {"date", "2024-03-05"},
                     {"title", ""},
                     {"content", "随手"}}));
  EXPECT_EQ(s["id"], idOf(schedule));
  EXPECT_EQ(s["time"], "15:30");
  EXPECT_EQ(s["title"], "见 [手机号]");
  EXPECT_EQ(s["content"], std::string(170, 'x') + "[手机号]" + std::string(5, 'y'));
  EXPECT_EQ(s["status"], "todo");
  // Pins where the two extra members of a schedule go: time right after date, status at the end.
  std::vector<std::string> members;
  for (const auto& [k, v] : s.items()) members.push_back(k);
  EXPECT_EQ(members, (std::vector<std::string>{"id", "kind", "date", "time", "title", "content", "status"}));
}

TEST_F(ToolsTest, GetDay) {
  make({{"kind", "diary"}, {"content", "私密日记"}, {"is_private", 1}, {"occurred_at", at(3, 4, 0)}});
  make({{"kind", "schedule"}, {"title", "甲"}, {"status", "done"}, {"occurred_at", at(3, 4, 10)}});
  make({{"kind", "schedule"}, {"title", "乙"}, {"occurred_at", at(3, 4, 11)}});
  // Private and done. If it were counted, the totals below would be 2 of 3 instead of 1 of 2.
  make({{"kind", "schedule"},
        {"title", "私"},
        {"status", "done"},
        {"is_private", 1},
        {"occurred_at", at(3, 4, 12)}});
  // The diary exists but holds only whitespace, so its day must not pass as written.
  make({{"kind", "diary"}, {"content", "  \n "}, {"occurred_at", at(3, 3, 0)}});

  Json r = call("get_day", {{"date", "2024-03-04T21:00:00+08:00"}});  // the first ten characters
  EXPECT_EQ(r["date"], "2024-03-04");
  EXPECT_EQ(r["weekday"], "周一");
  EXPECT_EQ(r["diaryWritten"], true);  // the private diary has text: only this flag tells
  EXPECT_EQ(itemTitles(r["entries"]), (std::vector<std::string>{"甲", "乙"}));
  EXPECT_EQ(r["scheduleDone"], 1);
  EXPECT_EQ(r["scheduleTotal"], 2);

  r = call("get_day", {{"date", "2024-03-03"}});
  EXPECT_EQ(r["diaryWritten"], false);  // blank body
  // Without a date the tool takes today.
  r = call("get_day", Json::object());
  EXPECT_EQ(r["date"], "2024-03-05");
  EXPECT_EQ(r["weekday"], "周二");
}

TEST_F(ToolsTest, GetEntry) {
  // Longer than the 180 characters an item keeps in a list, with the identity number at the very
  // end, so a shortened or unmasked body would show.
  const std::string body = std::string(300, 'b') + " 身份证 110105194912310021";
  const Json note = make({{"kind", "note"}, {"title", "长文"}, {"content", body}, {"occurred_at", at(3, 1)}});
  records::setEntryTags(idOf(note), {"读书", "工作"});
  const Json secret = make({{"kind", "note"}, {"title", "秘密"}, {"content", "x"}, {"is_private", 1}});
  const Json gone = make({{"kind", "note"}, {"title", "删了"}});
  // Marks the row as deleted while leaving it in the table. The tool has to answer as it does for
  // an id that was never there.
  store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({idOf(gone)}));

  Json r = call("get_entry", {{"id", idOf(note)}});
  EXPECT_EQ(r["content"], std::string(300, 'b') + " 身份证 [身份证]");  // the whole body, masked
  EXPECT_EQ(r["tags"], (Json{"读书", "工作"}));
  // A private entry gets a message of its own: the model learns that it exists, but gets neither
  // title nor body.
  EXPECT_EQ(call("get_entry", {{"id", idOf(secret)}}), (Json{{"error", "这条记录被标记为私密，不能读取"}}));
  EXPECT_EQ(call("get_entry", {{"id", idOf(gone)}}), (Json{{"error", "没有这条记录"}}));
}

TEST_F(ToolsTest, CreateEntry) {
  heye::testing::ZoneGuard zone{"Asia/Shanghai"};  // the expected local texts are Shanghai's
  struct Case {
    Json args;
    const char* kind;
    int64_t occurred;
    const char* day;
  };
  // Compared for exact equality with stored times below, so the test clock has to stand still
  // between this line and the calls.
  const int64_t now = store::nowMs();
  // A missing kind becomes note. Times without a zone are local, whether written with a space, a T
  // or slashes. Those with Z or an offset are converted: 23:30Z plus 8 hours is 07:30 on March 7,
  // so the day moves too, and 10:00+09:00 is 01:00Z, which is 09:00 in Shanghai. Text that is no
  // valid time, such as month 13 or a trailing word, gives the current time instead of an error.
  const Case cases[] = {
      {{{"content", "默认是笔记"}}, "note", now, "2024-03-05"},
      {{{"kind", "schedule"}, {"content", "会"}, {"occurred_at", "2024-03-06 15:30"}},
       "schedule",
       at(3, 6, 15, 30),
       "2024-03-06"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024-03-06T15:30:20.5"}},
       "moment",
       at(3, 6, 15, 30) + 20500,
       "2024-03-06"},
      // A date alone is midnight UTC: 08:00 in Shanghai.
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024-03-06"}},
       "moment",
       at(3, 6, 8),
       "2024-03-06"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024-03-06T23:30:00Z"}},
       "moment",
       at(3, 7, 7, 30),
       "2024-03-07"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024-03-06T10:00+09:00"}},
       "moment",
       at(3, 6, 9),
       "2024-03-06"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024/3/7 8:05"}},
       "moment",
       at(3, 7, 8, 5),
       "2024-03-07"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "下周三"}}, "moment", now, "2024-03-05"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024-13-01 10:00"}},
       "moment",
       now,
       "2024-03-05"},
      {{{"kind", "moment"}, {"content", "m"}, {"occurred_at", "2024-03-06 下午"}},
       "moment",
       now,
       "2024-03-05"},
      // A diary sits at the start of its day.
      {{{"kind", "diary"}, {"content", "d"}, {"occurred_at", "2024-03-02 22:00"}},
       "diary",
       at(3, 2, 0),
       "2024-03-02"},
  };
  for (const auto& c : cases) {
    const Json r = call("create_entry", c.args);
    ASSERT_EQ(r["ok"], true) << c.args << r;
    EXPECT_EQ(r["kind"], c.kind) << c.args;
    EXPECT_EQ(r["day"], c.day) << c.args;
    // Read back from the store, because the time, source and status have to be right in the saved
    // row and not just in the reply.
    const Json e = records::getEntry(r["id"]);
    EXPECT_EQ(e["occurred_at"], c.occurred) << c.args;
    EXPECT_EQ(e["source"], "ai");
    EXPECT_EQ(e["is_private"], 0);
    EXPECT_EQ(e["status"], std::string(c.kind) == "schedule" ? "todo" : "none");
  }

  // The tags arrive as one text. It is split at both ， and 、, the pieces are trimmed, and the
  // blank one at the end is dropped, which leaves two. An empty title is stored as null.
  const Json r = call("create_entry",
                      {{"kind", "note"}, {"title", ""}, {"content", "带标签"}, {"tags", "跑步，读书、 "}});
  const Json e = records::getEntry(r["id"]);
  EXPECT_TRUE(e["title"].is_null());
  std::vector<std::string> tags;
  for (const Json& t : records::listEntryTags(r["id"])) tags.push_back(t["name"]);
  EXPECT_EQ(tags, (std::vector<std::string>{"跑步", "读书"}));
}

TEST_F(ToolsTest, UpdateSchedule) {
  const Json s = make(
      {{"kind", "schedule"}, {"title", "开会"}, {"occurred_at", at(3, 5, 15)}, {"end_at", at(3, 5, 16)}});
  const std::string id = idOf(s);
  // An id alone changes nothing and still counts as success.
  EXPECT_EQ(call("update_schedule", {{"id", id}}), (Json{{"ok", true}}));
  // The fields are handled separately: the unreadable time does not stop the status next to it
  // from being saved.
  EXPECT_EQ(call("update_schedule", {{"id", id}, {"status", "done"}, {"occurred_at", "明天"}}),
            (Json{{"ok", true}}));
  Json e = records::getEntry(id);
  EXPECT_EQ(e["status"], "done");
  EXPECT_EQ(e["occurred_at"], at(3, 5, 15));  // an unreadable time is ignored
  call("update_schedule", {{"id", id}, {"occurred_at", "2024-03-08T10:00"}});
  e = records::getEntry(id);
  EXPECT_EQ(e["occurred_at"], at(3, 8, 10));
  // The day is derived from the time and has to move with it, or the entry would keep March 5 as
  // its day.
  EXPECT_EQ(e["day_key"], "2024-03-08");
  EXPECT_EQ(e["end_at"], at(3, 5, 16));  // the end stays
}

TEST_F(ToolsTest, QueryGoals) {
  const Json run = newGoal("每周跑三次 13812345678", 12, "weekly");
  goals::checkinGoal(idOf(run), 1, "2024-03-01");
  goals::checkinGoal(idOf(run), 1, "2024-03-04");
  const Json read = newGoal("读书");
  goals::updateGoal(idOf(read), {{"status", "paused"}});

  // No status means no filter, so the paused goal is listed as well. For the first goal, two
  // check-ins of 1 make current 2, and lastCheckin is the later of the two days.
  Json r = call("query_goals", Json::object());
  EXPECT_EQ(r["count"], 2);
  EXPECT_EQ(r["goals"][0], (Json{{"id", run["id"]},
                                 {"title", "每周跑三次 [手机号]"},
                                 {"status", "active"},
                                 {"current", 2},
                                 {"target", 12},
                                 {"cadence", "weekly"},
                                 {"lastCheckin", "2024-03-04"}}));
  // With no check-in and no target set, both read as null, not as 0 or empty text.
  EXPECT_EQ(r["goals"][1]["lastCheckin"], nullptr);
  EXPECT_EQ(r["goals"][1]["target"], nullptr);
  r = call("query_goals", {{"status", "paused"}});
  EXPECT_EQ(r["count"], 1);
  EXPECT_EQ(r["goals"][0]["title"], "读书");
}

TEST_F(ToolsTest, SummarizePeriod) {
  make({{"kind", "diary"}, {"content", "今天 跑了\n五公里"}, {"mood", 4}, {"occurred_at", at(3, 1, 0)}});
  // Blank, so it adds no piece and no characters, but its mood and its day still count.
  make({{"kind", "diary"}, {"content", "  "}, {"mood", 3}, {"occurred_at", at(3, 2, 0)}});
  // Private: only the number of diary days includes it. Its mood would pull the mean down to 12 /
  // 4 = 3.
  make({{"kind", "diary"},
        {"content", "私密的字"},
        {"mood", 1},
        {"is_private", 1},
        {"occurred_at", at(3, 3, 0)}});
  make({{"kind", "schedule"}, {"title", "a"}, {"status", "done"}, {"occurred_at", at(3, 1, 9)}});
  make({{"kind", "schedule"}, {"title", "b"}, {"occurred_at", at(3, 1, 10)}});
  make({{"kind", "note"}, {"title", "n"}, {"mood", 4}, {"occurred_at", at(3, 2, 9)}});
  // The end date covers its whole day, up to the last minute.
  make({{"kind", "moment"}, {"content", "m"}, {"occurred_at", at(3, 31, 23, 59)}});
  make({{"kind", "moment"}, {"content", "m"}, {"occurred_at", at(4, 1, 0)}});  // the next day: outside

  const Json r = call("summarize_period", {{"from", "2024-03-01"}, {"to", "2024-03-31"}});
  // The total of 6 is two diaries, two schedules, a note and a moment. Diary days are 3 because
  // the blank and the private one count there, while only one diary has text that may be used. Its
  // 7 characters leave out the space and the line break. The mean is (4 + 3 + 4) / 3, rounded to
  // 3.67.
  EXPECT_EQ(r.dump(),
            R"({"from":"2024-03-01","to":"2024-03-31","记录总数":6,"写过日记的天数":3,"日记篇数":1,)"
            R"("总字数":7,"日程总数":2,"已完成":1,"心情均值":3.67,)"
            R"("按类型":{"日记":2,"日程":2,"笔记":1,"瞬间":1}})");
  // Nothing in February has a mood, so there is no mean: null, not 0.
  EXPECT_EQ(call("summarize_period", {{"from", "2024-02-01"}, {"to", "2024-02-29"}})["心情均值"], nullptr);
}

TEST_F(ToolsTest, FindPatterns) {
  // Tuesday 2024-03-05 is today. Moods: Monday 2 and 3, Sunday 5, Saturday 2.
  make({{"kind", "moment"}, {"content", "m"}, {"mood", 2}, {"occurred_at", at(3, 4, 9)}});
  make({{"kind", "moment"}, {"content", "m"}, {"mood", 3}, {"occurred_at", at(3, 4, 20)}});
  make({{"kind", "moment"}, {"content", "m"}, {"mood", 5}, {"occurred_at", at(3, 3, 9)}});
  make({{"kind", "moment"}, {"content", "m"}, {"mood", 2}, {"occurred_at", at(3, 2, 9)}});
  // Private: with this mood Saturday would show two entries and an average of 1.5.
  make({{"kind", "moment"}, {"content", "m"}, {"mood", 1}, {"is_private", 1}, {"occurred_at", at(3, 2, 9)}});
  // With today as day one, this is the first day of a 180-day window. The entry below is two days
  // older and falls outside.
  make({{"kind", "moment"},
        {"content", "老"},
        {"occurred_at", store::fromLocal(2023, 9, 8, 9)}});  // 179 days ago
  make({{"kind", "moment"}, {"content", "更老"}, {"occurred_at", store::fromLocal(2023, 9, 6, 9)}});

  Json r = call("find_patterns", {{"metric", "mood"}});
  // The weekdays are sorted by average mood, lowest first (2, 2.5, 5), not by calendar order.
  EXPECT_EQ(r.dump(), R"({"metric":"mood","按星期":[{"星期":"周六","次数":1,"平均心情":2},)"
                      R"({"星期":"周一","次数":2,"平均心情":2.5},{"星期":"周日","次数":1,"平均心情":5}]})");

  struct Case {
    Json args;
    std::string result;
  };
  // The default is 14 days, which hold four visible entries: two on Monday, one on Saturday and
  // one on Sunday. A period of 1000 is cut to 180 and so adds the Friday in September. A period of
  // 2 means yesterday and today. An unknown metric keeps its name in the result but gets the
  // frequency figures.
  const Case cases[] = {
      {Json::object(),
       R"({"metric":"frequency","区间天数":14,"有记录的天数":3,"记录总数":4,"工作日记录":2,"周末记录":2})"},
      {{{"metric", "weather"}, {"period", "1000"}},
       R"({"metric":"weather","区间天数":180,"有记录的天数":4,"记录总数":5,"工作日记录":3,"周末记录":2})"},
      {{{"period", 2}},
       R"({"metric":"frequency","区间天数":2,"有记录的天数":1,"记录总数":2,"工作日记录":2,"周末记录":0})"},
      {{{"period", "abc"}},
       R"({"metric":"frequency","区间天数":14,"有记录的天数":3,"记录总数":4,"工作日记录":2,"周末记录":2})"},
  };
  for (const auto& c : cases) EXPECT_EQ(call("find_patterns", c.args).dump(), c.result) << c.args;
}

TEST_F(ToolsTest, FindPatternsKeywords) {
  // Runs cut into fours, then a last piece of two or three; a single leftover is dropped.
  for (int i = 0; i < 3; ++i) {
    // The comma ends a run: 晨跑公园湖边 gives 晨跑公园 and 湖边, and the title gives 晨跑 as a word of its own.
    make({{"kind", "note"},
          {"title", "晨跑"},
          {"content", "晨跑公园湖边，今天"},
          {"occurred_at", at(3, 1 + i)}});
  }
  make({{"kind", "note"}, {"content", "晨跑公园湖边"}, {"occurred_at", at(3, 4)}});
  // Private: if it were read, the two body words would reach 5.
  make({{"kind", "note"}, {"content", "晨跑公园湖边"}, {"is_private", 1}, {"occurred_at", at(3, 4)}});
  make({{"kind", "note"}, {"content", "好"}, {"occurred_at", at(3, 4)}});
  const Json r = call("find_patterns", {{"metric", "keywords"}});
  // Three notes plus the one without a title make 4 for each body word. 今天 occurs three times as
  // well but is not listed.
  EXPECT_EQ(
      r.dump(),
      R"({"metric":"keywords","高频词":[{"词":"晨跑公园","次数":4},{"词":"湖边","次数":4},{"词":"晨跑","次数":3}]})");

  // In this scope only titles are read, so the words that occur in bodies alone disappear and 晨跑
  // keeps its 3.
  useScope("summary");
  EXPECT_EQ(call("find_patterns", {{"metric", "keywords"}}).dump(),
            R"({"metric":"keywords","高频词":[{"词":"晨跑","次数":3}]})");
}

TEST_F(ToolsTest, FindPatternsGoals) {
  // Created a minute apart, so the newest-first order is fixed.
  const int64_t now = store::nowMs();
  const Json idle = newGoal("练琴 13812345678");
  goals::checkinGoal(idOf(idle), 1, "2024-02-27");  // 7 days ago
  testing::setNow(now + 60000);
  const Json fresh = newGoal("跑步");
  goals::checkinGoal(idOf(fresh), 1, "2024-02-28");  // 6 days ago
  testing::setNow(now + 120000);
  newGoal("从没开始");
  // It has no check-in either, so its status alone keeps it out of the list.
  const Json paused = newGoal("暂停的");
  goals::updateGoal(idOf(paused), {{"status", "paused"}});

  const Json r = call("find_patterns", {{"metric", "goals"}});
  EXPECT_EQ(r["metric"], "goals");
  // Seven days without a check-in is stalled, six is not, so 跑步 is missing. A goal never checked
  // in has a text in place of the number of days. The newest goal comes first.
  EXPECT_EQ(r["停滞目标"], (Json::array({Json{{"title", "从没开始"}, {"停滞天数", "从未打卡"}},
                                         Json{{"title", "练琴 [手机号]"}, {"停滞天数", 7}}})));
}

TEST_F(ToolsTest, RecallAbout) {
  auto db = store::openDatabase();
  auto entity = [&](const std::string& id, const std::string& name) {
    db->run(
        "INSERT INTO entities (id, type, name, created_at, updated_at, device_id) VALUES (?, 'person', ?, 0, "
        "0, 'd')",
        Json::array({id, name}));
  };
  // Ties an entry to an entity by id. The titles of the linked entries do not contain the name, so
  // a text search alone would miss them.
  auto link = [&](const Json& entry, const std::string& entityId) {
    db->run(
        "INSERT INTO entry_entities (entry_id, entity_id, created_at, updated_at, device_id) VALUES (?, ?, "
        "0, 0, 'd')",
        Json::array({idOf(entry), entityId}));
  };
  entity("p1", "Zhang Wei");
  entity("p2", "Old zhang");
  const Json a = make({{"kind", "note"}, {"title", "和他吃饭"}, {"occurred_at", at(3, 1)}});
  const Json b = make({{"kind", "note"}, {"title", "他来电话"}, {"occurred_at", at(3, 3)}});
  const Json hidden =
      make({{"kind", "note"}, {"title", "私事"}, {"is_private", 1}, {"occurred_at", at(3, 4)}});
  link(a, "p1");
  link(b, "p1");
  // Linked to both matching entities, so it would appear twice if the results were not merged.
  link(b, "p2");
  link(hidden, "p1");
  make({{"kind", "moment"}, {"title", "提到 ZHANG 的瞬间"}, {"occurred_at", at(3, 2)}});
  make({{"kind", "moment"}, {"title", "ZHANG 的私密"}, {"is_private", 1}, {"occurred_at", at(3, 2)}});

  // The name is trimmed, then matched in either case and anywhere in an entity's name, so it finds
  // both Zhang Wei and Old zhang.
  const Json r = call("recall_about", {{"entity", " zhang "}});
  EXPECT_EQ(r["entity"], "zhang");
  // Private entries are left out of this count, whether linked or found by text, unlike in
  // search_entries.
  EXPECT_EQ(r["count"], 3);
  // Linked entries first (newest first, each once), then search hits not seen yet.
  EXPECT_EQ(itemTitles(r["items"]), (std::vector<std::string>{"他来电话", "和他吃饭", "提到 ZHANG 的瞬间"}));
}

TEST_F(ToolsTest, DraftReview) {
  for (int day = 1; day <= 8; ++day) {
    const Json d = make({{"kind", "diary"},
                         {"content", "第" + std::to_string(day) + "天 " + std::string(250, 'w')},
                         {"mood", day % 5 + 1},
                         {"occurred_at", at(3, day, 0)}});
    // Odd days get both tags and even days one, hence 8 and 4 below.
    records::setEntryTags(
        idOf(d), day % 2 ? std::vector<std::string>{"跑步", "工作"} : std::vector<std::string>{"工作"});
  }
  make({{"kind", "diary"}, {"content", "私"}, {"is_private", 1}, {"occurred_at", at(3, 9, 0)}});
  make({{"kind", "schedule"}, {"title", "s"}, {"status", "done"}, {"occurred_at", at(3, 2, 9)}});

  // No type is given, so week is used even though the range is ten days long.
  Json r = call("draft_review", {{"from", "2024-03-01"}, {"to", "2024-03-10"}});
  EXPECT_EQ(r["type"], "week");
  // The private diary of March 9 does not count here, though summarize_period counts such days.
  EXPECT_EQ(r["写了几天"], 8);
  EXPECT_EQ(r["日记篇数"], 8);
  EXPECT_EQ(r["标签"],
            (Json::array({Json{{"标签", "工作"}, {"次数", 8}}, Json{{"标签", "跑步"}, {"次数", 4}}})));
  EXPECT_EQ(r["日程完成"], (Json{{"完成", 1}, {"总数", 1}}));
  // At most six samples are taken, from the latest days but listed oldest first: March 3 to 8.
  ASSERT_EQ(r["抽样原文"].size(), 6u);
  EXPECT_EQ(r["抽样原文"][0]["date"], "2024-03-03");
  EXPECT_EQ(r["抽样原文"][5]["date"], "2024-03-08");
  EXPECT_EQ(r["抽样原文"][5]["mood"], 4);
  // Cut at 200 characters: four for the opening words and their space, then 196 of the 250 w.
  EXPECT_EQ(r["抽样原文"][5]["text"], "第8天 " + std::string(196, 'w'));

  r = call("draft_review", {{"type", "month"}, {"from", "2024-03-01"}, {"to", "2024-03-10"}});
  EXPECT_EQ(r["type"], "month");
}

TEST_F(ToolsTest, SummaryScopeSendsNoBodyText) {
  const Json note =
      make({{"kind", "note"}, {"title", "标题在"}, {"content", "正文不该出去"}, {"occurred_at", at(3, 4)}});
  make({{"kind", "diary"}, {"content", "日记正文不该出去"}, {"occurred_at", at(3, 4, 0)}});
  useScope("summary");
  struct Case {
    const char* tool;
    Json args;
  };
  const Case cases[] = {
      {"search_entries", {{"query", "正文"}}},
      {"search_entries", Json::object()},
      {"get_day", {{"date", "2024-03-04"}}},
      {"get_entry", {{"id", idOf(note)}}},
      {"recall_about", {{"entity", "标题"}}},
      {"draft_review", {{"from", "2024-03-01"}, {"to", "2024-03-05"}}},
      {"find_patterns", {{"metric", "keywords"}}},
  };
  // Checks the raw text, so a leak is caught in whatever member it sits. The first search asks for
  // 正文 itself, so echoing the query would fail too.
  for (const auto& c : cases) {
    const std::string result = runTool(c.tool, c.args.dump());
    EXPECT_EQ(result.find("正文"), std::string::npos) << c.tool << " " << result;
    EXPECT_EQ(result.find("\"content\""), std::string::npos) << c.tool << " " << result;
    EXPECT_EQ(result.find("\"text\""), std::string::npos) << c.tool << " " << result;
  }
  const Json entry = call("get_entry", {{"id", idOf(note)}});
  EXPECT_EQ(entry["title"], "标题在");
  // A sample keeps only its date and mood here, and the mood is null because the diary has none.
  EXPECT_EQ(call("draft_review", {{"from", "2024-03-01"}, {"to", "2024-03-05"}})["抽样原文"][0],
            (Json{{"date", "2024-03-04"}, {"mood", nullptr}}));
}

}  // namespace
}  // namespace heye::ai::test

/*
 * Runs record operations the way a caller outside C++ does, by command name and JSON arguments
 * through api::commands().dispatch, and checks the answers. An answer carries ok plus either a
 * result or an error message, and the fixture's two helpers unwrap one case each. The first test
 * is one long chain on a single database, so its counts depend on the calls before them. The last
 * test fills a store with seedLife and checks it with plain SQL as well as the record functions.
 */
#include "core/api/command_table.h"
#include "core/records/seed.h"
#include "fixture.h"

namespace heye::records::test {
namespace {

// The 3000 here is the total that the seeding test expects, so change both together.
SeedOptions seedOptions() {
  SeedOptions o;
  o.entries = 3000;
  o.years = 2;
  return o;
}

class CommandsTest : public RecordsTest {
 protected:
  // A refused command fails the test but does not stop it. An answer without a result key comes
  // back as null.
  static Json call(const std::string& name, const Json& args) {
    const Json answer = api::commands().dispatch(name, args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << " " << answer.dump();
    return answer.value("result", Json());
  }
  // The check sits in here, so a caller that drops the returned message still asserts that the
  // command was refused.
  static std::string failure(const std::string& name, const Json& args) {
    const Json answer = api::commands().dispatch(name, args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << name;
    return answer["error"]["message"];
  }
};

TEST_F(CommandsTest, NamedArgumentsReachTheOperations) {
  const Json schedule =
      call("createEntry", {{"kind", "schedule"}, {"title", "开会"}, {"occurred_at", at(5, 15)}});
  EXPECT_EQ(schedule["status"], "todo");
  const std::string id = schedule["id"];
  EXPECT_EQ(call("getEntry", {{"id", id}})["title"], "开会");
  // The new title is what the search for 改期 further down finds.
  EXPECT_EQ(call("updateEntry", {{"id", id}, {"patch", {{"title", "改期"}}}})["title"], "改期");
  EXPECT_EQ(call("setEntryStatus", {{"id", id}, {"status", "done"}})["status"], "done");
  // The diary for this day does not exist yet, so the schedule is the only entry; after saveDiary
  // the same day holds two.
  EXPECT_EQ(call("listByDay", {{"dayKey", "2024-03-05"}}).size(), 1u);
  EXPECT_EQ(call("listScheduleByDay", {{"dayKey", "2024-03-05"}}).size(), 1u);
  EXPECT_EQ(call("saveDiary", {{"dayKey", "2024-03-05"}, {"patch", {{"content", "日记"}}}})["kind"], "diary");
  EXPECT_EQ(call("getDiary", {{"dayKey", "2024-03-05"}})["content"], "日记");
  EXPECT_EQ(call("listTimeline", {{"kinds", {"diary"}}, {"limit", 5}}).size(), 1u);
  // Of the two entries now stored, the day's diary is left out and the schedule remains.
  EXPECT_EQ(call("listRecent", {{"limit", 4}, {"excludeDiaryDay", "2024-03-05"}}).size(), 1u);
  EXPECT_EQ(call("searchEntries", {{"text", "改期"}, {"kinds", {"schedule"}}}).size(), 1u);
  EXPECT_EQ(call("countEntries", Json::object()), 2);
  EXPECT_EQ(call("countByDay", {{"first", "2024-03-01"}, {"last", "2024-03-31"}}), Json({{"2024-03-05", 2}}));
  EXPECT_EQ(call("listRecordDays", Json::object()), Json({"2024-03-05"}));
  // Both entries fall on the same day, and the streak counts days, not entries.
  EXPECT_EQ(call("getStreak", Json::object()), 1);
  // #读书 occurs twice but is listed once, at its first place, and the full-width comma ends #跑步.
  EXPECT_EQ(call("extractTags", {{"text", "今天 #读书 和 #跑步，#读书"}}), Json({"读书", "跑步"}));
  EXPECT_EQ(call("extractLinkTitles", {{"text", "[[开会]]"}}), Json({"开会"}));
  call("setEntryTags", {{"entryId", id}, {"names", {"工作"}}});
  EXPECT_EQ(call("listEntryTags", {{"entryId", id}})[0]["name"], "工作");
  const Json books = call("ensureDefaultBooks", Json::object());
  EXPECT_EQ(call("getDiaryBookId", Json::object()), books["diary"]["id"]);
  EXPECT_EQ(call("listByBook", {{"bookId", books["note"]["id"]}}).size(), 0u);
  EXPECT_EQ(call("greeting", {{"hour", 13}}), "中午好");
  // The 2 in the text comes from the streak argument; the stored streak is 1 at this point.
  EXPECT_EQ(call("summaryLine", {{"streak", 2}, {"hasDiaryToday", true}, {"hour", 8}})["text"],
            "今天没有安排，今天是连续第 2 天");
  EXPECT_EQ(call("todayFigures", Json::object())["total"], 2);
}

TEST_F(CommandsTest, BadArgumentsAndRefusedValuesAreErrors) {
  // The kind is stopped by a CHECK constraint in the database, whose wording reaches the caller.
  EXPECT_NE(failure("createEntry", {{"kind", "memo"}}).find("CHECK"), std::string::npos);
  EXPECT_NE(failure("createEntry", {{"content", "没有种类"}}).find("kind"), std::string::npos);
  const std::string id = call("createEntry", {{"kind", "note"}})["id"];
  EXPECT_NE(failure("setEntryStatus", {{"id", id}, {"status", "later"}}).find("CHECK"), std::string::npos);
  failure("updateEntry", {{"id", id}, {"patch", "title"}});
  failure("listByDay", {{"dayKey", "2024-3-5"}});
  failure("saveDiary", {{"dayKey", "昨天"}, {"patch", {{"content", "x"}}}});
  failure("listTimeline", {{"limit", -1}});
  failure("greeting", {{"hour", 24}});
  failure("ensureTag", {{"name", "#"}});
  // Only the note made above is stored, so none of the refused calls left a row behind.
  EXPECT_EQ(call("countEntries", Json::object()), 1);
}

TEST_F(CommandsTest, SeededLifeIsConsistentAndRepeatable) {
  const Json counts = seedLife(seedOptions());
  EXPECT_EQ(counts["entries"], 3000);
  EXPECT_EQ(counts["diaries"].get<int64_t>() + counts["schedules"].get<int64_t>() +
                counts["notes"].get<int64_t>() + counts["moments"].get<int64_t>(),
            3000);
  auto db = store::openDatabase();
  auto one = [&](const std::string& sql) { return db->select(sql)[0]["n"].get<int64_t>(); };
  EXPECT_EQ(countEntries(), 3000);
  // Equal counts of diaries and of distinct diary days mean that no day was given two diaries.
  EXPECT_EQ(one("SELECT COUNT(*) AS n FROM entries WHERE kind = 'diary'"),
            one("SELECT COUNT(DISTINCT day_key) AS n FROM entries WHERE kind = 'diary'"));
  // Every link points at a live entry whose title is the alias, and the text says so.
  EXPECT_GT(counts["links"].get<int64_t>(), 0);
  // A link with a missing end, another title or no [[alias]] in its source text drops out of this
  // count, which then falls short of the reported links.
  EXPECT_EQ(one("SELECT COUNT(*) AS n FROM entry_links l JOIN entries f ON f.id = l.from_id"
                " JOIN entries t ON t.id = l.to_id WHERE t.title = l.alias"
                " AND instr(f.content, '[[' || l.alias || ']]') > 0"),
            counts["links"].get<int64_t>());
  EXPECT_EQ(one("SELECT COUNT(*) AS n FROM entries WHERE created_at > " + std::to_string(now()) + ""), 0);
  EXPECT_GE(getStreak(), 30);  // the last 30 days all have a diary
  EXPECT_FALSE(listOverdueSchedules().empty());

  // A store that already holds entries refuses a second seeding and keeps its 3000.
  EXPECT_THROW(seedLife(seedOptions()), std::invalid_argument);
  EXPECT_EQ(countEntries(), 3000);

  const Json firstIds = db->select("SELECT id FROM entries ORDER BY id LIMIT 5");
  heye::testing::TempProfile other;
  pin(now());
  seedLife(seedOptions());
  // The same options in a second profile must give the same ids. They are read through a fresh
  // openDatabase() because db was opened before that profile was made.
  EXPECT_EQ(store::openDatabase()->select("SELECT id FROM entries ORDER BY id LIMIT 5"), firstIds);
}

}  // namespace
}  // namespace heye::records::test

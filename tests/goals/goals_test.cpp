/*
 * Checks the goal rules as plain functions first, then goals and check-ins against the database of
 * a temporary profile, and last the same operations through the command table. The fixture pins
 * the clock to 2024-03-05 09:00 local time, so "today" and the timestamps are known and move only
 * on request. A test creates goals, changes them by an update or a check-in, and compares both the
 * row the call answers and what a later read gives. Direct SQL counts rows or marks them deleted
 * from outside the goal functions.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/goals/goals.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::goals {
namespace {

using store::fromLocal;

// Asks openDatabase() for the database at each call instead of keeping it, so it still works after
// a test has closed it. It also runs UPDATE statements, whose result the callers drop.
Json select(const char* sql, Json params = Json::array()) {
  return store::openDatabase()->select(sql, params);
}

// The statement must name its aggregate n. COUNT(*) without GROUP BY gives one row even for an
// empty table, so index 0 exists.
int64_t count(const char* sql, Json params = Json::array()) {
  return select(sql, std::move(params))[0]["n"].get<int64_t>();
}

// Keeps the order of the rows, so a comparison with the expected list checks the sorting as well
// as the content.
std::vector<std::string> titles(const Json& rows) {
  std::vector<std::string> out;
  for (const Json& r : rows) out.push_back(r["title"]);
  return out;
}

class GoalsTest : public ::testing::Test {
 protected:
  void SetUp() override { pin(fromLocal(2024, 3, 5, 9, 0)); }
  // The installed clock reads now_ again at each call, so advance() takes effect without setting
  // the clock anew.
  void pin(int64_t instant) {
    now_ = instant;
    store::setClock([this] { return now_; });
  }
  void advance(int64_t ms) { now_ += ms; }

  // Sets nothing but the title and the target, so the other fields take the defaults: cadence
  // "total" and status "active".
  static Json goal(const std::string& title, std::optional<double> target = std::nullopt) {
    NewGoal in;
    in.title = title;
    in.targetValue = target;
    return createGoal(in);
  }
  static std::string idOf(const Json& row) { return row["id"]; }

  testing::TempProfile profile_;
  int64_t now_ = 0;
};

TEST(GoalRules, ProgressFollowsTheTargetOrTheFirstCheckin) {
  struct Case {
    std::optional<double> target;
    double current;
    // The plain percentage, without bounds: 4 of 3 gives 133.3, and 2 of -4 gives -50.
    double progress;
    // The same figure held within 0 to 100, as a screen draws it.
    double shown;
  };
  const Case cases[] = {
      {3, 2, 200.0 / 3, 200.0 / 3},  // shown as 67
      {3, 4, 400.0 / 3, 100},        // over the target: the ring stops at 100
      {3, 0, 0, 0},
      {std::nullopt, 0, 0, 0},  // no target: nothing until the first check-in …
      {std::nullopt, 1, 100, 100},
      {0, 0, 0, 0},  // … and a target of 0 counts as none
      {0, 5, 100, 100},
      {std::nullopt, -1, 0, 0},
      {-4, 2, -50, 0},  // stored by some other means: never below 0 on screen
      {2.5, 1, 40, 40},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.target) + " " + std::to_string(c.current));
    // EXPECT_DOUBLE_EQ allows a few units in the last place, so 200.0 / 3 need not be computed in
    // the same order of operations.
    EXPECT_DOUBLE_EQ(goalProgress(c.target, c.current), c.progress);
    EXPECT_DOUBLE_EQ(shownProgress(goalProgress(c.target, c.current)), c.shown);
    // The overload for a stored row must agree with the one for two numbers; there a missing
    // target is a JSON null.
    EXPECT_DOUBLE_EQ(goalProgress(Json{{"target_value", c.target ? Json(*c.target) : Json(nullptr)},
                                       {"current_value", c.current}}),
                     c.progress);
  }
}

TEST(GoalRules, ValuesAndCadencesReadAsPeopleWriteThem) {
  // At most two decimals, with trailing zeros dropped. 0.1 + 0.2 is slightly above 0.3 in binary
  // and must still read "0.3", and -0.001 rounds to zero and must not keep its sign as "-0".
  const std::pair<double, const char*> values[] = {{2, "2"},         {2.5, "2.5"},     {0.1 + 0.2, "0.3"},
                                                   {-1, "-1"},       {0, "0"},         {-0.001, "0"},
                                                   {1e6, "1000000"}, {3.14159, "3.14"}};
  for (const auto& [value, text] : values) EXPECT_EQ(valueText(value), text) << value;
  EXPECT_EQ(cadenceLabel("daily"), "每天");
  EXPECT_EQ(cadenceLabel("weekly"), "每周");
  EXPECT_EQ(cadenceLabel("total"), "累计");
  // A target of null or 0 leaves out the slash part, by the same rule that makes goalProgress
  // treat 0 as no target.
  const struct {
    Json target;
    double current;
    const char* text;
  } figures[] = {{3, 2, "2 / 3"}, {nullptr, 2, "2"}, {0, 1, "1"}, {2.5, 1.5, "1.5 / 2.5"}};
  for (const auto& f : figures)
    EXPECT_EQ(progressText({{"target_value", f.target}, {"current_value", f.current}}), f.text) << f.text;
}

TEST(GoalRules, DaysSinceCountsCalendarDaysAcrossTheClockChange) {
  // The zone is fixed because the result must not depend on the length of a day. From midnight on
  // 2024-03-03 to midnight on 2024-03-11 only 191 hours pass here; dividing by 24 and dropping the
  // rest would give 7 instead of 8.
  testing::ZoneGuard zone{"America/New_York"};
  const struct {
    const char* from;
    const char* today;
    int64_t days;
  } cases[] = {
      {"2024-03-05", "2024-03-05", 0}, {"2024-03-09", "2024-03-10", 1},   // the 23-hour day
      {"2024-03-03", "2024-03-11", 8}, {"2024-11-02", "2024-11-04", 2},   // the 25-hour day
      {"2023-12-31", "2024-01-01", 1}, {"2024-03-06", "2024-03-05", -1},  // a date in the future
  };
  for (const auto& c : cases) EXPECT_EQ(daysSince(c.from, c.today), c.days) << c.from << " → " << c.today;
}

TEST_F(GoalsTest, CreateStoresDefaultsAndReadsTheRowBack) {
  NewGoal in;
  // The blanks around the title are dropped before it is stored.
  in.title = "  每周跑三次 ";
  in.why = "体检指标";
  in.targetValue = 3;
  in.cadence = "weekly";
  const Json g = createGoal(in);
  EXPECT_EQ(g["title"], "每周跑三次");
  EXPECT_EQ(g["why"], "体检指标");
  EXPECT_EQ(g["metric"], "count");
  EXPECT_EQ(g["cadence"], "weekly");
  EXPECT_EQ(g["status"], "active");
  EXPECT_EQ(g["target_value"], 3.0);
  EXPECT_EQ(g["current_value"], 0.0);
  EXPECT_EQ(g["start_at"], now_);
  EXPECT_EQ(g["created_at"], now_);
  EXPECT_TRUE(g["category"].is_null());
  EXPECT_TRUE(g["target_at"].is_null());
  EXPECT_TRUE(g["deleted_at"].is_null());
  EXPECT_EQ(g["device_id"].get<std::string>().size(), 36u);
  // Compares the whole row, so the answer of createGoal cannot differ from what was stored in any
  // column.
  EXPECT_EQ(getGoal(idOf(g)), g);

  const Json plain = goal("读书");
  EXPECT_EQ(plain["cadence"], "total");
  EXPECT_TRUE(plain["target_value"].is_null());
  EXPECT_TRUE(plain["why"].is_null());

  // A long title is the user's to keep; screens cut it when they draw it.
  const std::string longTitle(500, 'a');
  EXPECT_EQ(goal(longTitle)["title"], longTitle);
}

TEST_F(GoalsTest, RefusedGoalsWriteNothing) {
  // Starts from a valid goal and changes one field, so each case has a single reason to be
  // refused.
  const auto with = [](auto change) {
    NewGoal in;
    in.title = "跑步";
    change(in);
    return in;
  };
  const struct {
    const char* what;
    NewGoal input;
    const char* message;  // the user's text, or null for an argument error
  } cases[] = {
      {"empty", with([](NewGoal& g) { g.title = ""; }), "先写个目标"},
      {"blanks", with([](NewGoal& g) { g.title = " \t\n"; }), "先写个目标"},
      {"ideographic blanks", with([](NewGoal& g) { g.title = "\u3000\u3000"; }), "先写个目标"},
      {"negative target", with([](NewGoal& g) { g.targetValue = -3; }), "目标次数不能是负数"},
      {"endless target", with([](NewGoal& g) { g.targetValue = INFINITY; }), nullptr},
      {"no number", with([](NewGoal& g) { g.targetValue = NAN; }), nullptr},
      {"cadence", with([](NewGoal& g) { g.cadence = "monthly"; }), nullptr},
      {"metric", with([](NewGoal& g) { g.metric = "pages"; }), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Refusals come in two kinds: an Error whose text is meant for the user, and
    // std::invalid_argument for a value the caller should not have sent.
    if (c.message) {
      try {
        createGoal(c.input);
        ADD_FAILURE() << "accepted";
      } catch (const Error& e) {
        EXPECT_STREQ(e.what(), c.message);
      }
    } else {
      EXPECT_THROW(createGoal(c.input), std::invalid_argument);
    }
  }
  // The profile starts without goals, so one count after the loop covers all the cases.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM goals"), 0);
  // A target of 0 is allowed: it means "no count to reach".
  EXPECT_EQ(goal("冥想", 0)["target_value"], 0.0);
}

TEST_F(GoalsTest, ListingOrdersByStatusThenNewestAndFilters) {
  // The statuses are mixed on purpose: neither the order of insertion nor its reverse gives the
  // expected list.
  const std::vector<std::pair<const char*, const char*>> made = {
      {"旧的进行中", "active"}, {"暂停的", "paused"},     {"完成的", "done"},
      {"放弃的", "dropped"},    {"新的进行中", "active"}, {"又一个暂停", "paused"},
  };
  for (const auto& [title, status] : made) {
    // Gives each goal its own second, so "newest" is decided without ties within a status.
    advance(1000);
    updateGoal(idOf(goal(title)), {{"status", status}});
  }
  const std::string gone = idOf(goal("删掉的"));
  // Marks the row deleted without removing it; the listings and getGoal must then act as if it
  // were gone.
  select("UPDATE goals SET deleted_at = 1 WHERE id = ?", Json::array({gone}));

  EXPECT_EQ(titles(listGoals()), (std::vector<std::string>{"新的进行中", "旧的进行中", "又一个暂停", "暂停的",
                                                           "完成的", "放弃的"}));
  EXPECT_EQ(titles(listGoals("paused")), (std::vector<std::string>{"又一个暂停", "暂停的"}));
  // An unknown status as a filter simply matches nothing, whereas updateGoal refuses the same word
  // as a value.
  EXPECT_TRUE(listGoals("later").empty());
  EXPECT_TRUE(getGoal(gone).is_null());
}

TEST_F(GoalsTest, UpdateWritesOnlyWhatThePatchHolds) {
  NewGoal in;
  in.title = "跑步";
  in.why = "健康";
  in.targetValue = 10;
  const std::string id = idOf(createGoal(in));
  const int64_t created = now_;

  // The clock has to move first, or an empty patch that wrote the row would leave the same
  // updated_at and go unnoticed.
  advance(5000);
  const Json same = updateGoal(id, Json::object());
  EXPECT_EQ(same["updated_at"], created);

  const Json paused = updateGoal(id, {{"status", "paused"}});
  EXPECT_EQ(paused["status"], "paused");
  EXPECT_EQ(paused["why"], "健康");
  EXPECT_EQ(paused["target_value"], 10.0);
  EXPECT_EQ(paused["updated_at"], now_);

  // A null in the patch clears an optional column, while a key that is absent leaves its column
  // alone. The title is trimmed here as it is on creation.
  const Json cleared = updateGoal(id, {{"why", nullptr}, {"target_value", nullptr}, {"title", " 慢跑 "}});
  EXPECT_TRUE(cleared["why"].is_null());
  EXPECT_TRUE(cleared["target_value"].is_null());
  EXPECT_EQ(cleared["title"], "慢跑");

  // Title, status and current_value cannot be cleared, so null is refused for them. The rest break
  // a rule of creation or have the wrong type, such as the text "3" for a number.
  const Json bad[] = {
      {{"title", "  "}},      {{"title", nullptr}},    {{"status", "later"}},        {{"status", nullptr}},
      {{"target_value", -1}}, {{"target_value", "3"}}, {{"current_value", nullptr}}, {{"why", 3}},
  };
  for (const Json& patch : bad) EXPECT_ANY_THROW(updateGoal(id, patch)) << patch.dump();
  EXPECT_EQ(getGoal(id), cleared);
  // An unknown id is answered with null here, not with an error as in checkinGoal.
  EXPECT_TRUE(updateGoal("no-such-goal", {{"status", "done"}}).is_null());
}

TEST_F(GoalsTest, OneLiveCheckinADayAndTheSumFollowsIt) {
  const std::string id = idOf(goal("跑步", 3));
  EXPECT_FALSE(lastCheckinDate(id));

  // Without a value and a date, a check-in counts 1 for today, which is 2024-03-05.
  EXPECT_EQ(checkinGoal(id)["current_value"], 1.0);
  advance(60'000);
  // The same day again replaces the value instead of adding a row.
  EXPECT_EQ(checkinGoal(id, 2)["current_value"], 2.0);
  EXPECT_EQ(checkinGoal(id, 1)["current_value"], 1.0);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM goal_checkins WHERE goal_id = ?", Json::array({id})), 1);

  checkinGoal(id, 1, "2024-03-01");
  // The sum is now 1 for the 5th, 1 for the 1st and 1.5 for the 3rd, which makes 3.5.
  const Json g = checkinGoal(id, 1.5, "2024-03-03");
  EXPECT_DOUBLE_EQ(g["current_value"].get<double>(), 3.5);
  EXPECT_EQ(g["updated_at"], now_);
  // The last check-in is the one with the latest date, not the one written last, which was for the
  // 3rd.
  EXPECT_EQ(lastCheckinDate(id), "2024-03-05");

  const Json list = listCheckins(id);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["date"], "2024-03-05");
  EXPECT_EQ(list[2]["date"], "2024-03-01");
  EXPECT_EQ(list[0].size(), 6u);  // id, goal_id, date, value, note, created_at
  EXPECT_TRUE(list[0]["note"].is_null());
  EXPECT_EQ(listCheckins(id, 1).size(), 1u);

  // A check-in removed elsewhere (a sync, a restore) leaves the sum at the next check-in.
  select("UPDATE goal_checkins SET deleted_at = 1 WHERE date = '2024-03-05'");
  EXPECT_EQ(lastCheckinDate(id), "2024-03-03");
  // The sum is taken afresh from the live rows: 1 for the 1st, 1.5 for the 3rd and 1 for the 4th.
  // Adding the new value to the stored 3.5 would give 4.5.
  EXPECT_DOUBLE_EQ(checkinGoal(id, 1, "2024-03-04")["current_value"].get<double>(), 3.5);
  EXPECT_EQ(listCheckins(id).size(), 3u);

  // Another goal's check-ins are its own.
  const std::string other = idOf(goal("读书"));
  EXPECT_EQ(checkinGoal(other)["current_value"], 1.0);
  EXPECT_DOUBLE_EQ(getGoal(id)["current_value"].get<double>(), 3.5);
}

TEST_F(GoalsTest, RefusedCheckinsWriteNothing) {
  const std::string id = idOf(goal("跑步"));
  const std::string gone = idOf(goal("删掉的"));
  select("UPDATE goals SET deleted_at = 1 WHERE id = ?", Json::array({gone}));
  // A deleted goal is refused with the same message as one that never existed.
  for (const std::string& missing : {std::string("no-such-goal"), gone}) {
    try {
      checkinGoal(missing);
      ADD_FAILURE() << "accepted " << missing;
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "找不到这个目标");
    }
  }
  // The date must have the padded form and exist in the calendar: "2024-02-30" has the right shape
  // but is no day. An empty string is refused too and does not stand for today.
  for (const char* date : {"2024-3-5", "昨天", "2024-02-30", ""})
    EXPECT_THROW(checkinGoal(id, 1, date), std::invalid_argument) << date;
  EXPECT_THROW(checkinGoal(id, NAN), std::invalid_argument);
  EXPECT_THROW(listCheckins(id, -1), std::invalid_argument);
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM goal_checkins"), 0);
  EXPECT_EQ(getGoal(id)["current_value"], 0.0);
}

TEST_F(GoalsTest, ParallelCheckinsAtAFreshLaunchKeepOneRowADayAndATrueSum) {
  const std::string id = idOf(goal("跑步"));
  store::closeDatabase();  // the next calls race to open it, as at a launch
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // The counter is captured by value because the loop changes it while the threads run; id is
    // captured by reference and outlives them, as they are joined below.
    threads.emplace_back([&id, i] {
      checkinGoal(id, 1);                                                // all on today
      checkinGoal(id, 1, store::shiftDayKey("2024-03-05", -1 - i % 4));  // two threads per earlier day
    });
  }
  for (auto& t : threads) t.join();
  // Today plus the four days before it make 5 rows of value 1. A check for an existing row that is
  // not atomic with the insert would let two threads add the same day, and a sum taken from an old
  // view of the rows would differ from 5.
  EXPECT_EQ(count("SELECT COUNT(*) AS n FROM goal_checkins WHERE deleted_at IS NULL"), 5);
  EXPECT_EQ(getGoal(id)["current_value"], 5.0);
}

TEST_F(GoalsTest, CardsCarryProgressAndTheLastCheckin) {
  const std::string running = idOf(goal("跑步", 3));
  // The later date is entered first, so the last check-in has to be found by date and not by order
  // of writing.
  checkinGoal(running, 1, "2024-02-26");
  checkinGoal(running, 1, "2024-02-23");
  const std::string reading = idOf(goal("读书"));
  // Makes the paused goal the newest of the three, yet it must come last, since status ranks
  // before age. The first two share one instant, and there the goal created later leads.
  advance(1);
  const std::string paused = idOf(goal("冥想"));
  updateGoal(paused, {{"status", "paused"}});

  const Json cards = listGoalCards();
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0]["goal"]["id"], reading);
  EXPECT_EQ(cards[0]["progress"], 0.0);
  EXPECT_TRUE(cards[0]["lastCheckin"].is_null());
  // A goal without check-ins has no idle time to measure, so it is null and the goal does not
  // count as stalled.
  EXPECT_TRUE(cards[0]["idleDays"].is_null());
  EXPECT_EQ(cards[1]["goal"]["id"], running);
  EXPECT_NEAR(cards[1]["progress"].get<double>(), 66.67, 0.01);
  EXPECT_EQ(cards[1]["figures"], "2 / 3 · 累计");
  EXPECT_EQ(cards[0]["figures"], "0 · 累计");
  EXPECT_EQ(cards[1]["lastCheckin"], "2024-02-26");
  EXPECT_EQ(cards[1]["idleDays"], 8);  // across the end of February in a leap year
  EXPECT_EQ(cards[1]["stalled"], true);
  EXPECT_EQ(cards[0]["stalled"], false);
  EXPECT_EQ(cards[2]["goal"]["status"], "paused");

  checkinGoal(running);
  checkinGoal(running, 1, "2024-03-01");
  // Four check-ins against a target of 3: the card's progress stops at 100, while its figures keep
  // the true "4 / 3".
  EXPECT_EQ(listGoalCards()[1]["progress"], 100.0);
  EXPECT_EQ(listGoalCards()[1]["figures"], "4 / 3 · 累计");
  EXPECT_EQ(listGoalCards()[1]["idleDays"], 0);
  EXPECT_EQ(listGoalCards()[1]["stalled"], false);
  // Stalled from the seventh day on.
  const struct {
    const char* last;
    int64_t idle;
    bool stalled;
  } edges[] = {{"2024-02-27", 7, true}, {"2024-02-28", 6, false}};
  for (const auto& e : edges) {
    // Each new goal is active and the latest created, so its card is the first. From 2024-02-27 to
    // 2024-03-05 is 2 days to the 29th and 5 more, which makes 7.
    checkinGoal(idOf(goal(e.last)), 1, e.last);
    const Json newest = listGoalCards()[0];
    EXPECT_EQ(newest["goal"]["title"], e.last);
    EXPECT_EQ(newest["idleDays"], e.idle);
    EXPECT_EQ(newest["stalled"], e.stalled);
  }
}

TEST_F(GoalsTest, CommandsTakeNamedArgumentsAndRefuseBadOnes) {
  const auto call = [](const std::string& name, const Json& args) {
    const Json answer = api::commands().dispatch(name, args);
    EXPECT_TRUE(answer["ok"].get<bool>()) << name << " " << answer.dump();
    // A command that answers no result counts as null.
    return answer.value("result", Json());
  };
  // Answers the error text; callers that ignore it check only that the command was refused.
  const auto failure = [](const std::string& name, const Json& args) -> std::string {
    const Json answer = api::commands().dispatch(name, args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << name << " " << args.dump();
    return answer.value("error", Json::object()).value("message", "");
  };

  const Json g =
      call("createGoal", {{"title", "跑步"}, {"why", "健康"}, {"targetValue", 4}, {"cadence", "daily"}});
  const std::string id = g["id"];
  EXPECT_EQ(call("getGoal", {{"id", id}})["cadence"], "daily");
  EXPECT_EQ(call("checkinGoal", {{"goalId", id}})["current_value"], 1.0);
  EXPECT_EQ(call("checkinGoal", {{"goalId", id}, {"date", "2024-03-04"}, {"value", 1}})["current_value"],
            2.0);
  EXPECT_EQ(call("listCheckins", {{"goalId", id}, {"limit", 1}})[0]["date"], "2024-03-05");
  EXPECT_EQ(call("lastCheckinDate", {{"goalId", id}}), "2024-03-05");
  // The command takes either the id of a stored goal, here 2 of 4, or the two values themselves.
  // The second form follows the same rule for a target of 0.
  EXPECT_EQ(call("goalProgress", {{"id", id}}), 50.0);
  EXPECT_EQ(call("goalProgress", {{"targetValue", 0}, {"currentValue", 2}}), 100.0);
  EXPECT_EQ(call("updateGoal", {{"id", id}, {"patch", {{"status", "done"}}}})["status"], "done");
  EXPECT_EQ(call("listGoals", {{"status", "done"}}).size(), 1u);
  EXPECT_EQ(call("listGoals", Json::object()).size(), 1u);
  // The goal is done by now, and it still gets a card.
  EXPECT_EQ(call("listGoalCards", Json::object())[0]["lastCheckin"], "2024-03-05");
  EXPECT_TRUE(call("lastCheckinDate", {{"goalId", "no-such-goal"}}).is_null());

  EXPECT_EQ(failure("createGoal", {{"title", "   "}}), "先写个目标");
  EXPECT_EQ(failure("createGoal", {{"title", "x"}, {"targetValue", -2}}), "目标次数不能是负数");
  EXPECT_EQ(failure("checkinGoal", {{"goalId", "no-such-goal"}}), "找不到这个目标");
  // The title is required, and values of the wrong type are not converted: the text "1" is no
  // number.
  failure("createGoal", Json::object());
  failure("createGoal", {{"title", "x"}, {"targetValue", "三"}});
  failure("checkinGoal", {{"goalId", id}, {"value", "1"}});
  failure("updateGoal", {{"id", id}, {"patch", "done"}});
  // Still the one goal from above, so the refused calls to createGoal left no row.
  EXPECT_EQ(call("listGoals", Json::object()).size(), 1u);
}

}  // namespace
}  // namespace heye::goals

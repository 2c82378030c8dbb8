/*
 * Sends commands through the text dispatcher, as a name and a JSON text, and checks the answers:
 * ok with a result, or an error with a message. Each test opens its own temporary profile before
 * the first call, and its SQL commands share that profile's life.db. The steps of the SQL test
 * build on each other: the script makes the tables and the trigger that the later insert and
 * selects rely on.
 */
#include <gtest/gtest.h>

#include "core/api/command_table.h"
#include "support/profile.h"

namespace heye::api {
namespace {

Json call(const std::string& name, const std::string& args) {
  return commands().dispatchText(name, args);
}

TEST(Dispatch, BadCallsGetClearErrorsAndTouchNothing) {
  testing::TempProfile profile;
  const std::string countSql =
      R"({"db":"sqlite:life.db","query":"SELECT value FROM change_counter WHERE id = 1","values":[]})";
  // Taken before the bad calls and compared at the end, so a call that fails but still raises the
  // change counter is noticed.
  const Json before = call("plugin:sql|select", countSql);
  struct Case {
    const char* name;
    const char* args;
    const char* message;
  };
  // A null message means the wording is not pinned, only that there is one.
  const Case cases[] = {
      {"noSuchCommand", "{}", "unknown command: noSuchCommand"},
      {"getMeta", "{bad json", "the arguments are not valid JSON"},
      {"getMeta", "[1,2]", "the arguments must be a JSON object"},
      {"getMeta", R"({"key":3})", "argument \"key\" must be a text, not a number"},
      {"setMeta", R"({"value":"x"})", "missing argument \"key\""},
      {"plugin:sql|select", R"({"db":"sqlite:other.db","query":"SELECT 1"})", nullptr},
      {"plugin:sql|execute",
       R"J({"db":"sqlite:life.db","query":"INSERT INTO nowhere VALUES (1)","values":[1]})J", nullptr},
  };
  for (const auto& c : cases) {
    const Json answer = call(c.name, c.args);
    EXPECT_FALSE(answer["ok"].get<bool>()) << c.name << " " << c.args;
    ASSERT_TRUE(answer["error"]["message"].is_string());
    if (c.message) {
      EXPECT_EQ(answer["error"]["message"], c.message);
    }
  }
  EXPECT_EQ(call("plugin:sql|select", countSql), before);
}

TEST(Dispatch, DatabaseFileIsTheProfilesLifeDb) {
  testing::TempProfile profile;
  EXPECT_EQ(call("getDatabaseFile", "{}")["result"], (profile.dir() / "life.db").string());
}

TEST(Dispatch, SqlServiceShapes) {
  testing::TempProfile profile;
  EXPECT_EQ(call("plugin:sql|load", R"({"db":"sqlite:life.db"})")["result"], "sqlite:life.db");

  // A script with a trigger body (inner semicolons) runs whole when values is empty.
  const Json script = call("plugin:sql|execute", R"J({"db":"sqlite:life.db","values":[],"query":
    "CREATE TABLE t (x); CREATE TABLE log (y); CREATE TRIGGER tr AFTER INSERT ON t BEGIN INSERT INTO log VALUES (new.x); INSERT INTO log VALUES (new.x * 2); END; INSERT INTO t VALUES (5);"})J");
  ASSERT_TRUE(script["ok"].get<bool>()) << script.dump();

  const Json exec = call("plugin:sql|execute",
                         R"J({"db":"sqlite:life.db","query":"INSERT INTO t VALUES (?)","values":[7]})J");
  ASSERT_TRUE(exec["ok"].get<bool>());
  // One row changed, and its rowid in t is 2. The two rows the trigger adds to log affect neither
  // number.
  EXPECT_EQ(exec["result"], Json::parse("[1, 2]"));

  const Json rows =
      call("plugin:sql|select",
           R"({"db":"sqlite:life.db","query":"SELECT y AS v FROM log ORDER BY y","values":[]})");
  // The trigger writes each value and its double: 5 and 10 from the script, 7 and 14 from the
  // insert.
  EXPECT_EQ(rows["result"], Json::parse(R"([{"v":5},{"v":7},{"v":10},{"v":14}])"));
  EXPECT_EQ(call("plugin:sql|select",
                 R"({"db":"sqlite:life.db","query":"SELECT 1 WHERE 0","values":[]})")["result"],
            Json::array());

  const Json triggers = call(
      "plugin:sql|select",
      R"({"db":"sqlite:life.db","query":"SELECT count(*) AS n FROM sqlite_master WHERE type = ? AND name = ?","values":["trigger","tr"]})");
  EXPECT_EQ(triggers["result"], Json::parse(R"([{"n":1}])"));
}

}  // namespace
}  // namespace heye::api

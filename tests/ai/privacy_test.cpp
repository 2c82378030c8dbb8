// What leaves the machine. A profile holds private records of every kind, each carrying a marker in its
// title and body, and identity-card, bank-card and mobile numbers in non-private records. The agent is
// driven through every tool, in every read scope, together with the context, askOnce and the connection
// test, against the recording fake provider: no request may carry a marker, a private record's id or any
// stretch of one of the numbers, and under the summary scope no body text at all.
#include <gtest/gtest.h>

#include "ai/fixture.h"
#include "core/ai/agent.h"
#include "core/ai/tools.h"
#include "core/goals/goals.h"
#include "core/records/tags.h"
#include "core/store/database.h"

namespace heye::ai::test {
namespace {

constexpr const char* kMarker = "PRIVMARK";  // in every private record
constexpr const char* kBody = "BODYTEXT";    // in the body of every non-private record

const std::vector<std::string> kNumbers = {"110105194912310021", "11010519491231002X", "6222021234567890123",
                                           "4111111111111111",   "13812345678",        "15900001111"};

class PrivacyProof : public AiTest {
 protected:
  void SetUp() override {
    AiTest::SetUp();
    auto add = [&](Json input) {
      testing::setNow(store::nowMs() + 1000);  // a distinct creation time for every record
      return make(std::move(input));
    };
    auto hidden = [&](const std::string& kind, int64_t when, Json extra = Json::object()) {
      Json input = {{"kind", kind},
                    {"title", std::string(kMarker) + " " + kind + " title"},
                    {"content", std::string(kMarker) + " " + kind + " body 晨跑公园湖边 13812345678"},
                    {"occurred_at", when},
                    {"is_private", 1},
                    {"mood", 1}};
      input.update(extra);
      privateIds_.push_back(idOf(add(input)));
      return privateIds_.back();
    };
    const int64_t today = store::startOfDay(store::nowMs());
    // Private records of every kind, today and earlier, some the newest created.
    hidden("diary", today);
    hidden("diary", at(3, 1, 0));
    hidden("schedule", at(3, 5, 10), {{"status", "done"}});
    hidden("note", at(3, 2, 9));
    hidden("moment", at(3, 4, 9));
    records::setEntryTags(hidden("note", at(3, 3, 9)), {std::string(kMarker) + "tag"});

    // Non-private records with numbers, some of them where a cut falls.
    publicSchedule_ = idOf(add({{"kind", "schedule"},
                                {"title", "给 13812345678 回电话，卡号 6222021234567890123"},
                                {"content", std::string(kBody) + " 电话 15900001111"},
                                {"occurred_at", at(3, 5, 15)}}));
    publicNote_ =
        idOf(add({{"kind", "note"},
                  {"title", "证件 11010519491231002X"},
                  {"content", std::string(kBody) + std::string(160, 'n') + "110105194912310021 之后"},
                  {"occurred_at", at(3, 3, 20)}}));
    const Json diary =
        add({{"kind", "diary"},
             {"content", std::string(kBody) + std::string(184, 'd') + "4111111111111111 晨跑公园湖边"},
             {"mood", 4},
             {"occurred_at", at(3, 4, 0)}});
    records::setEntryTags(idOf(diary), {"跑步"});
    for (int day = 1; day <= 3; ++day)
      add({{"kind", "moment"},
           {"title", "晨跑公园湖边 " + kNumbers[static_cast<size_t>(day) % kNumbers.size()]},
           {"content", std::string(kBody) + " 晨跑公园湖边"},
           {"mood", 3},
           {"occurred_at", at(3, day, 7)}});
    const Json goal = newGoal("每天给 13812345678 打电话");
    goals::checkinGoal(idOf(goal), 1, "2024-02-20");

    auto db = store::openDatabase();
    db->run(
        "INSERT INTO entities (id, type, name, created_at, updated_at, device_id) VALUES ('z', 'person', "
        "'Zhang', 0, 0, 'd')");
    for (const std::string& id : {publicNote_, privateIds_[3]})
      db->run(
          "INSERT INTO entry_entities (entry_id, entity_id, created_at, updated_at, device_id) VALUES (?, "
          "'z', 0, 0, 'd')",
          Json::array({id}));
    const Json deleted = add({{"kind", "note"}, {"title", "删掉的 13812345678"}});
    deletedId_ = idOf(deleted);
    db->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({deletedId_}));
  }

  static FakeToolCall call(const std::string& name, const Json& args) {
    static int n = 0;
    return FakeToolCall{"call_" + std::to_string(++n), name, args.dump(), 3};
  }

  // Every tool, over three rounds, then the forced answer.
  AgentAnswer driveEveryTool() {
    const Json range = {{"from", "2024-02-01"}, {"to", "2024-03-31"}};
    provider_.push(FakeReply::toolCalls({
        call("search_entries", Json::object()),
        call("search_entries", {{"query", kMarker}}),
        call("search_entries", {{"query", kBody}, {"limit", 500}}),
        call("search_entries", {{"query", "13812345678"}}),
        call("get_day", Json::object()),
        call("get_day", {{"date", "2024-03-01"}}),
        call("get_day", {{"date", "2024-03-04"}}),
        call("get_entry", {{"id", publicNote_}}),
        call("get_entry", {{"id", publicSchedule_}}),
        call("get_entry", {{"id", privateIds_[0]}}),
        call("get_entry", {{"id", deletedId_}}),
        call("query_goals", Json::object()),
    }));
    provider_.push(FakeReply::toolCalls({
        call("summarize_period", range),
        call("find_patterns", {{"metric", "mood"}, {"period", 180}}),
        call("find_patterns", {{"metric", "keywords"}, {"period", 180}}),
        call("find_patterns", {{"metric", "frequency"}}),
        call("find_patterns", {{"metric", "goals"}}),
        call("recall_about", {{"entity", "zhang"}}),
        call("recall_about", {{"entity", "晨跑"}}),  // private records say it too
        call("recall_about", {{"entity", "回电话"}}),
    }));
    provider_.push(FakeReply::toolCalls({
        call("draft_review", range),
        call("create_entry", {{"kind", "moment"}, {"content", "帮我记一下"}}),
        call("update_schedule", {{"id", publicSchedule_}, {"status", "done"}}),
        call("update_schedule", {{"id", privateIds_[2]}, {"status", "todo"}}),
    }));
    provider_.push(FakeReply::text({"这是基于记录的回答。"}));
    AgentOptions options;
    options.userText = "这个月我都做了什么？";
    return runAgent(options);
  }

  // Every request body as the core wrote it, less the model's own tool calls that go back to it (a model
  // that asks for a private id or a number has that text from the user, not from the records).
  std::string sentByTheCore() const {
    std::string out;
    for (Json body : provider_.bodies()) {
      for (Json& m : body["messages"]) m.erase("tool_calls");
      out += body.dump() + "\n";
    }
    return out;
  }

  void expectNothingLeaked(const std::string& scope) {
    const std::string sent = sentByTheCore();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.find(kMarker), std::string::npos) << scope;
    for (const auto& id : privateIds_) EXPECT_EQ(sent.find(id), std::string::npos) << scope << " " << id;
    // Not a number, and not any eight digits of one (a cut must not leave the start of a number behind).
    for (const auto& number : kNumbers)
      for (size_t i = 0; i + 8 <= number.size(); ++i)
        EXPECT_EQ(sent.find(number.substr(i, 8)), std::string::npos) << scope << " " << number.substr(i, 8);
  }

  std::vector<std::string> privateIds_;
  std::string publicSchedule_, publicNote_, deletedId_;
};

TEST_F(PrivacyProof, NothingPrivateAndNoNumberEverLeaves) {
  for (const std::string scope : {"nonprivate", "all", "summary"}) {
    provider_.clear();
    useScope(scope);
    const AgentAnswer answer = driveEveryTool();
    ASSERT_EQ(provider_.requests().size(), 4u) << scope;
    ASSERT_EQ(answer.traces.size(), 24u) << scope;
    // The tools did find the public records (masked), so the absence above means something.
    const std::string results = provider_.bodies().back()["messages"].dump();
    EXPECT_NE(results.find("[身份证]"), std::string::npos) << scope;
    EXPECT_NE(results.find("[银行卡]"), std::string::npos) << scope;
    EXPECT_NE(results.find("[手机号]"), std::string::npos) << scope;
    EXPECT_NE(results.find("这条记录被标记为私密，不能读取"), std::string::npos) << scope;

    // A review written from a tool's material, and the connection test.
    AskOptions review;
    review.systemExtra = "请根据素材写一份月报";
    review.data = runTool("draft_review", R"({"type":"month","from":"2024-03-01","to":"2024-03-31"})");
    askOnce(review);
    testConnection();

    expectNothingLeaked(scope);
    const bool bodies = sentByTheCore().find(kBody) != std::string::npos;
    EXPECT_EQ(bodies, scope != "summary") << scope;
  }
}

}  // namespace
}  // namespace heye::ai::test

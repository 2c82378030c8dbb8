// The assistant as a page sees it: runAgent streams "ai.delta" and "ai.tool" events to the page (the
// window's listener and serve's event stream alike), and cancelRequest stops an answer mid-stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <condition_variable>
#include <future>
#include <thread>

#include "cli/serve_server.h"
#include "core/ai/settings.h"
#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/dates.h"
#include "support/fake_provider.h"
#include "support/profile.h"

namespace heye {
namespace {

using testing::FakeProvider;
using testing::FakeReply;
using testing::FakeToolCall;

// Each test gets its own temporary profile, a scripted provider and a bridge. Members are
// destroyed in reverse order, so the fixture lets go of the bridge before the provider and the
// profile.
class AiEvents : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::setNow(store::fromLocal(2024, 3, 5, 9, 0));
    ai::AiSettingsUpdate update;
    update.apiKey = std::optional<std::string>("sk-test-key");
    // Points the assistant at the fake provider, so the replies a test pushes are what the model
    // appears to say.
    update.baseUrl = std::optional<std::string>(provider_.baseUrl());
    ai::saveAiSettings(update);
    records::createEntry(
        Json{{"kind", "diary"}, {"content", "写了"}, {"occurred_at", store::fromLocal(2024, 3, 1)}});
  }

  testing::TempProfile profile_;
  FakeProvider provider_;
  std::shared_ptr<bridge::Bridge> bridge_ =
      std::make_shared<bridge::Bridge>(std::make_shared<bridge::NoNotifier>());
};

TEST_F(AiEvents, AnAnswerStreamsToServesEventStream) {
  const std::string range = R"({"from":"2024-03-01","to":"2024-03-31"})";
  // One question takes two replies: the first asks for the tool, the second is the answer in two
  // pieces, each expected as its own delta.
  provider_.push(FakeReply::toolCalls({FakeToolCall{"c1", "summarize_period", range}}));
  provider_.push(FakeReply::text({"三月", "你写了 1 篇。"}));

  serve::Server server(bridge_);
  // Port 0 lets the system pick a free port; the clients below need the number that bind returns.
  const int port = server.bind(0);
  std::thread running([&] { server.run(); });

  std::string received;
  std::thread listening([&] {
    httplib::Client events("127.0.0.1", port);
    events.set_read_timeout(60, 0);
    // As a page does: the event stream with the token in its header.
    const httplib::Headers withToken = {{"X-Heye-Token", server.token()}};
    // Returning false ends the request, so this thread finishes once the last piece has arrived.
    // The search covers everything received so far, because a read may end in the middle of a
    // frame.
    events.Get("/bridge/events", withToken, [&](const char* data, size_t length) {
      received.append(data, length);
      return received.find("你写了 1 篇。") == std::string::npos;
    });
  });
  while (bridge_->events().listenerCount() == 0) std::this_thread::yield();

  // The question is posted only after the stream has its listener; events sent earlier would be
  // missed.
  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(60, 0);
  auto answer =
      client.Post("/bridge/runAgent", {{"X-Heye-Token", server.token()}},
                  R"({"userText":"三月写了几篇？","history":[],"requestId":"q1"})", "application/json");
  ASSERT_TRUE(answer);
  const Json body = Json::parse(answer->body);
  ASSERT_EQ(body["ok"], true) << answer->body;
  EXPECT_EQ(body["result"]["content"], "三月你写了 1 篇。");
  ASSERT_EQ(body["result"]["traces"].size(), 1u);
  const Json trace = body["result"]["traces"][0];
  EXPECT_EQ(trace["name"], "summarize_period");
  EXPECT_EQ(trace["args"], range);

  // The listening thread appends to the string without a lock, so it must be joined before the
  // string is read.
  listening.join();
  const auto at = [&](const std::string& frame) { return received.find(frame); };
  const size_t tool =
      at("event: ai.tool\ndata: " + Json{{"trace", trace}, {"requestId", "q1"}}.dump() + "\n\n");
  const size_t first =
      at("event: ai.delta\ndata: " + Json{{"text", "三月"}, {"requestId", "q1"}}.dump() + "\n\n");
  const size_t second =
      at("event: ai.delta\ndata: " + Json{{"text", "你写了 1 篇。"}, {"requestId", "q1"}}.dump() + "\n\n");
  // npos is the largest size_t, so a missing frame could pass the order checks below unless it is
  // ruled out first.
  ASSERT_NE(tool, std::string::npos) << received;
  ASSERT_NE(first, std::string::npos) << received;
  ASSERT_NE(second, std::string::npos) << received;
  EXPECT_LT(tool, first);
  EXPECT_LT(first, second);

  // run() holds its thread until the server is stopped, so stop comes before join.
  server.stop();
  running.join();
}

TEST_F(AiEvents, CancelRequestStopsAnAnswerInTheWindow) {
  // A thousand slow pieces keep the answer running long enough for the cancel to land mid-stream.
  provider_.push(FakeReply::text(std::vector<std::string>(1000, "字")).slow(20));
  std::mutex mutex;
  std::condition_variable streaming;
  bool started = false;
  const auto id = bridge_->events().addListener([&](const std::string& name, const Json& payload) {
    if (name != "ai.delta" || payload["requestId"] != "q2") return;
    std::lock_guard lock(mutex);
    started = true;
    streaming.notify_all();
  });

  // The call blocks until the answer ends. Without launch::async it might be deferred to get(),
  // and the wait below would never finish.
  auto answer = std::async(std::launch::async, [&] {
    return bridge_->call("runAgent", R"({"userText":"慢慢说","requestId":"q2"})");
  });
  {
    std::unique_lock lock(mutex);
    // The flag covers a delta that arrives before the wait begins, as well as spurious wakeups.
    streaming.wait(lock, [&] { return started; });
  }
  EXPECT_EQ(bridge_->call("cancelRequest", R"({"requestId":"q2"})"), (Json{{"ok", true}, {"result", true}}));
  const Json result = answer.get();
  EXPECT_EQ(result["ok"], false);
  EXPECT_EQ(result["error"]["kind"], "aborted");
  EXPECT_EQ(result["error"]["friendly"], "已停止生成。");
  // The listener captures this test's locals by reference, so it is removed before they go out of
  // scope.
  bridge_->events().removeListener(id);
}

TEST_F(AiEvents, FailuresCarryTheirKindAndFriendlyText) {
  provider_.push(FakeReply::raw(402, "insufficient balance"));
  const Json result = bridge_->call("runAgent", R"({"userText":"你好"})");
  EXPECT_EQ(result, (Json{{"ok", false},
                          {"error",
                           {{"message", "insufficient balance"},
                            {"kind", "quota"},
                            {"friendly", "账户余额不足，请先充值再试。"},
                            {"status", 402}}}}));
  // The 402 was queued for one call only; this next call succeeds on the same bridge.
  EXPECT_EQ(bridge_->call("testConnection", "{}")["result"],
            (Json{{"ok", true}, {"message", "连通正常，模型回复：好的。"}}));
}

}  // namespace
}  // namespace heye

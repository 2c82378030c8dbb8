#include <gtest/gtest.h>

#include <thread>

#include "core/api/requests.h"

namespace heye::api {
namespace {

TEST(Requests, CancelRaisesTheFlagOfTheRunningRequest) {
  auto flag = beginRequest("r1");
  EXPECT_FALSE(flag->load());
  EXPECT_TRUE(cancelRequest("r1"));
  EXPECT_TRUE(flag->load());
  endRequest("r1", flag);
  // Finished requests are forgotten: a late cancel finds nothing running.
  EXPECT_FALSE(cancelRequest("r1"));
}

TEST(Requests, CancelBeforeStartStopsTheRequestWhenItStarts) {
  EXPECT_FALSE(cancelRequest("early"));
  auto first = beginRequest("early");
  EXPECT_TRUE(first->load());
  endRequest("early", first);
  // Remembered once only.
  auto second = beginRequest("early");
  EXPECT_FALSE(second->load());
  endRequest("early", second);
}

TEST(Requests, DispatchGivesTheCommandItsIdAndCancelFlag) {
  CommandTable table;
  registerRequestCommands(table);
  std::atomic<bool> started = false;
  table.add("wait", [&](const Args&, const CallContext& ctx) -> Json {
    started = true;
    while (!ctx.isCancelled()) std::this_thread::yield();
    return *ctx.requestId;
  });
  Json answer;
  std::thread worker([&] { answer = dispatchRequest(table, "wait", R"({"requestId":"w1"})", nullptr); });
  while (!started) std::this_thread::yield();
  EXPECT_EQ(dispatchRequest(table, "cancelRequest", R"({"requestId":"w1"})", nullptr),
            Json({{"ok", true}, {"result", true}}));
  worker.join();
  EXPECT_EQ(answer, Json({{"ok", true}, {"result", "w1"}}));

  // Without a request id, or with arguments that are not JSON, the call goes through as usual.
  EXPECT_EQ(dispatchRequest(table, "cancelRequest", "{oops", nullptr)["error"]["kind"], "bad-arguments");
  EXPECT_EQ(dispatchRequest(table, "cancelRequest", "{}", nullptr)["error"]["kind"], "bad-arguments");
}

}  // namespace
}  // namespace heye::api

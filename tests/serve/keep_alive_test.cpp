// A page makes its calls over kept connections: the server must not close one after a handful of calls.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "cli/serve_server.h"
#include "core/common/json.h"
#include "support/profile.h"

namespace heye {
namespace {

TEST(ServeConnections, ManyCallsShareOneKeptConnection) {
  testing::TempProfile profile;
  auto bridge = std::make_shared<bridge::Bridge>(std::make_shared<bridge::NoNotifier>());
  serve::Server server(bridge);
  const int port = server.bind(0);
  std::thread thread([&] { server.run(); });

  httplib::Client client("127.0.0.1", port);
  client.set_keep_alive(true);
  client.set_read_timeout(30, 0);
  const httplib::Headers headers = {{"X-Heye-Token", server.token()}};
  for (int i = 0; i < 50; ++i) {
    auto res = client.Post("/bridge/getMeta", headers, R"({"key":"theme"})", "application/json");
    ASSERT_TRUE(res) << "call " << i;
    EXPECT_EQ(Json::parse(res->body)["ok"], true) << "call " << i;
    EXPECT_NE(res->get_header_value("Connection"), "close") << "call " << i;
  }

  server.stop();
  thread.join();
}

}  // namespace
}  // namespace heye

// The reminder poll as a page sees it: started by the page, delivered over the event stream.
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "cli/serve_server.h"
#include "core/common/json.h"
#include "core/records/entries.h"
#include "core/schedule/reminders.h"
#include "core/store/clock.h"
#include "support/profile.h"

namespace heye {
namespace {

// Until a listener registers, the hub keeps reminder and refresh events but drops progress. The
// first listener gets the held ones in order of emission; the second starts with the event emitted
// after it joined, hence three names against one.
TEST(ReminderEvents, HeldWhileNoPageListensThenHandedToTheFirst) {
  bridge::EventHub hub;
  hub.emit("reminder", Json{{"title", "早"}});
  hub.emit("progress", Json{{"done", 1}});
  hub.emit("refresh", Json{{"created", 3}});
  std::vector<std::string> first, second;
  hub.addListener([&](const std::string& name, const Json&) { first.push_back(name); });
  hub.addListener([&](const std::string& name, const Json&) { second.push_back(name); });
  hub.emit("reminder", Json{{"title", "晚"}});
  EXPECT_EQ(first, (std::vector<std::string>{"reminder", "refresh", "reminder"}));
  EXPECT_EQ(second, (std::vector<std::string>{"reminder"}));
}

TEST(ReminderEvents, PageStartsThePollAndReadsTheDueReminder) {
  testing::TempProfile profile;
  const Json entry = records::createEntry(Json{{"kind", "schedule"},
                                               {"title", "和张总开会"},
                                               {"content", "带上合同"},
                                               {"occurred_at", store::nowMs()}});
  // Due one second ago, so the poll finds it without the test waiting for the clock.
  schedule::createReminder(entry["id"].get<std::string>(), store::nowMs() - 1000);

  auto bridge = std::make_shared<bridge::Bridge>(std::make_shared<bridge::NoNotifier>());
  serve::Server server(bridge);
  const int port = server.bind(0);
  std::thread running([&] { server.run(); });

  httplib::Client client("127.0.0.1", port);
  client.set_read_timeout(30, 0);
  const httplib::Headers withToken = {{"X-Heye-Token", server.token()}};
  auto started = client.Post("/bridge/startReminderPoller", withToken, "{}", "application/json");
  ASSERT_TRUE(started);
  EXPECT_EQ(Json::parse(started->body)["ok"], true);

  std::string received;
  httplib::Client events("127.0.0.1", port);
  events.set_read_timeout(30, 0);
  // The stream has no end of its own: returning false is what ends this Get. Data may arrive split
  // anywhere, so reading goes on until both the event's start and a closing brace with a blank
  // line are in.
  events.Get("/bridge/events", withToken, [&](const char* data, size_t length) {
    received.append(data, length);
    return received.find("event: reminder\ndata: ") == std::string::npos ||
           received.find("}\n\n") == std::string::npos;
  });
  // The comparison is on serialized text, so the order of the members counts. The body is the
  // entry's content plus a note that the reminder shows only inside the app.
  const Json expected{
      {"entryId", entry["id"]}, {"title", "和张总开会"}, {"body", "带上合同（仅应用内提示）"}};
  EXPECT_NE(received.find("event: reminder\ndata: " + expected.dump() + "\n\n"), std::string::npos)
      << received;

  server.stop();
  running.join();
  // The poll is stopped separately, after the server's thread has ended. The delivered reminder
  // must no longer be listed as due.
  bridge->stopReminders();
  EXPECT_TRUE(schedule::listDueReminders().empty());
}

}  // namespace
}  // namespace heye

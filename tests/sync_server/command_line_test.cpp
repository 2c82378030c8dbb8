// The command line: what starts, and what is refused before anything is touched.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "support/sync_server.h"

namespace heye::testing {
namespace {

// Runs the server binary as a child process through the shell and judges it by its exit status and
// printed text. One table-driven test feeds it command lines that must end by themselves, with
// status 0, 1 or 2. The other starts a real server through SyncServerProcess and talks to it over
// HTTP.
struct Outcome {
  int status;
  std::string output;
};

Outcome runServer(const std::string& args) {
  // The shell splits args at spaces, as if typed. A server that wrongly accepts a line would run
  // on, so timeout ends it after 60 seconds with status 124, which no case expects. Error output
  // joins the same pipe.
  const std::string command = "timeout 60 " + syncServerBinary() + " " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string output;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) output.append(buf, n);
  const int status = ::pclose(pipe);
  // A shell ended by a signal has no exit status; -1 matches no case.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

TEST(CommandLineTest, BadCommandLinesAreRefusedWithAReason) {
  const std::string dir = (std::filesystem::temp_directory_path() / "heye-sync-never-created").string();
  struct Case {
    std::string args;
    int status;
    std::string says;
  };
  const std::vector<Case> cases = {
      {"--help", 0, "--listen ADDR:PORT"},
      {"--version", 0, "heye-sync-server "},
      {"", 2, "--data DIR is required"},
      {"--data " + dir + " --listen 127.0.0.1", 2, "ADDR:PORT"},
      {"--data " + dir + " --listen 127.0.0.1:70000", 2, "port out of range"},
      {"--data " + dir + " --listen :8787", 2, "address before the port"},
      {"--data " + dir + " --max-snapshot 12Q", 2, "not a number"},
      {"--data " + dir + " --max-change 0", 2, "above zero"},
      {"--data " + dir + " --quota", 2, "--quota wants a value"},
      {"--data " + dir + " --token-ttl 0s", 2, "duration out of range"},
      {"--data " + dir + " --token-ttl 90", 2, "s, m, h or d"},
      {"--data " + dir + " --threads 0", 2, "at least 1"},
      {"--data " + dir + " --port 80", 2, "unknown option --port"},
      {"--data " + dir + " revoke", 2, "unexpected argument revoke"},
      {"--data " + dir + " revoke ann@example.com", 1, "no server data"},
  };
  for (const auto& c : cases) {
    const Outcome outcome = runServer(c.args);
    EXPECT_EQ(outcome.status, c.status) << c.args << "\n" << outcome.output;
    EXPECT_NE(outcome.output.find(c.says), std::string::npos) << c.args << "\n" << outcome.output;
  }
  // Holds for the whole table: even the lines refused for a later option, such as --threads 0,
  // must not create the directory named before it.
  EXPECT_FALSE(std::filesystem::exists(dir));
}

TEST(CommandLineTest, StartsOnAFreePortAndTellsWhere) {
  SyncServerProcess server;
  server.start({"--max-snapshot", "1G", "--quota", "2G", "--token-ttl", "12h", "--no-register"});
  EXPECT_EQ(server.url(), "http://127.0.0.1:" + std::to_string(server.port()));
  auto health = server.client().Get("/api/health");
  ASSERT_TRUE(health);
  EXPECT_EQ(health->status, 200);
  auto refused = server.client().Post(
      "/api/auth/register", R"({"email":"ann@example.com","password":"secret-pass"})", "application/json");
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403) << "registration is closed";
  EXPECT_EQ(server.stop(), 0);
}

}  // namespace
}  // namespace heye::testing

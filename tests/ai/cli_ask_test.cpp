// `heye-cli ask` from a terminal, against the fake provider: the answer streams to stdout, the tool calls
// are listed on stderr, Ctrl-C stops it with exit code 130.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

#include "ai/fixture.h"

// Spawns the command-line program named by HEYE_CLI as a child process and checks its output and
// exit code. A test queues replies on the fake provider, calls start with a question, waits with
// finish, then reads the two captured files. The child is given the test's own profile directory,
// so the settings and entries saved by the test reach it through disk. The captured output is
// complete only once finish has returned.
extern char** environ;

namespace heye::ai::test {
namespace {

class CliAsk : public AiTest {
 protected:
  void SetUp() override {
    AiTest::SetUp();
    const char* cli = std::getenv("HEYE_CLI");
    // A skip raised in SetUp keeps the test body from running, so start is not reached with an
    // empty cli_.
    if (!cli) GTEST_SKIP() << "HEYE_CLI is not set";
    cli_ = cli;
  }
  pid_t start(const std::string& question) {
    out_ = profile_.dir() / "stdout.txt";
    err_ = profile_.dir() / "stderr.txt";
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    // Descriptors 1 and 2 are stdout and stderr. The opens take place in the child, so the test's
    // own output stays where it was.
    posix_spawn_file_actions_addopen(&files, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&files, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string dir = profile_.dir().string();
    std::vector<std::string> words = {cli_, "--profile", dir, "ask", question};
    // posix_spawn wants writable char pointers ended by a null. They point into words, which must
    // not grow or go away before the spawn.
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(posix_spawn(&pid, cli_.c_str(), &files, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&files);
    return pid;
  }
  // Blocks until the child ends. A child killed by a signal gives -1, so the 130 expected after
  // Ctrl-C means that the program handled SIGINT and exited by itself.
  static int finish(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  static std::string read(const std::filesystem::path& file) {
    std::ifstream in(file);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  std::string cli_;
  std::filesystem::path out_, err_;
};

TEST_F(CliAsk, StreamsAnAnswerThatUsedSummarizePeriod) {
  make({{"kind", "diary"}, {"content", "写了"}, {"occurred_at", at(3, 1, 0)}});
  const std::string range = R"({"from":"2024-03-01","to":"2024-03-31"})";
  // One question takes two replies: the first asks for the tool, the second is the answer given
  // after the tool's result.
  provider_.push(FakeReply::toolCalls({FakeToolCall{"c1", "summarize_period", range, 2}}));
  provider_.push(FakeReply::text({"三月", "你写了 1 篇日记。"}));

  EXPECT_EQ(finish(start("三月我写了几篇日记？")), 0) << read(err_);
  EXPECT_EQ(read(out_), "三月你写了 1 篇日记。\n");
  const std::string err = read(err_);
  EXPECT_NE(err.find("[tool] summarize_period " + range), std::string::npos) << err;
  EXPECT_NE(err.find("\"日记篇数\":1"), std::string::npos) << err;
  // The question went out as it was typed.
  EXPECT_EQ(provider_.bodies().at(0)["messages"].back()["content"], "三月我写了几篇日记？");
}

TEST_F(CliAsk, CtrlCStopsTheAnswer) {
  // With 2000 slow pieces the answer is still running when the signal arrives.
  provider_.push(FakeReply::text(std::vector<std::string>(2000, "字")).slow(20));
  const pid_t pid = start("慢慢说");
  // Interrupt once text is on the terminal.
  while (read(out_).empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  kill(pid, SIGINT);
  EXPECT_EQ(finish(pid), 130);
  EXPECT_NE(read(err_).find("已停止生成。"), std::string::npos) << read(err_);
}

TEST_F(CliAsk, AFailureShowsItsFriendlyText) {
  provider_.push(FakeReply::raw(401, "bad key"));
  EXPECT_EQ(finish(start("你好")), 1);
  EXPECT_EQ(read(err_), "Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。\n");
}

}  // namespace
}  // namespace heye::ai::test

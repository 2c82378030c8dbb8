// Running the real heye-cli from a test: the program named by HEYE_CLI, on a profile, with stdout and
// stderr captured through files of a scratch folder.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern char** environ;

namespace heye::testing {

// The status stays -1 unless the program exits by itself, so a run killed by a signal differs from
// every real exit code.
struct CliOutcome {
  int status = -1;
  std::string out, err;
};

// A file that cannot be opened reads as an empty string.
inline std::string slurp(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline CliOutcome runCli(const std::string& cli, const std::filesystem::path& scratch,
                         const std::filesystem::path& profile, std::vector<std::string> words) {
  const auto out = scratch / "stdout.txt", err = scratch / "stderr.txt";
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  // Both files are emptied at each run, so runs at the same time need separate scratch folders.
  posix_spawn_file_actions_addopen(&files, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&files, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // Must come before argv is filled: argv points into these strings, and inserting later could
  // move them.
  words.insert(words.begin(), {cli, "--profile", profile.string()});
  std::vector<char*> argv;
  for (auto& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  EXPECT_EQ(posix_spawn(&pid, cli.c_str(), &files, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&files);
  int status = 0;
  // Waits for the program to end before its files are read, so the output is complete.
  waitpid(pid, &status, 0);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(out), slurp(err)};
}

}  // namespace heye::testing

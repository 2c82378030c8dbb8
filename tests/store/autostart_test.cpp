/*
 * Checks that starting at login is governed by one desktop entry file, with no second record of
 * the setting. Commands go through the command table and the store functions are also called
 * directly, while the tests inspect or plant the file itself. Each test first creates a
 * ConfigHome, since the file's path follows XDG_CONFIG_HOME; without it the tests would touch the
 * user's real entry.
 */
#include "core/store/autostart.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/api/command_table.h"
#include "support/profile.h"

namespace heye::store {
namespace {

// Points XDG_CONFIG_HOME at a fresh folder for one test and puts the old value back after it.
class ConfigHome {
 public:
  ConfigHome() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_ = old;
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-autostart-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a writable string.
    dir_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  ~ConfigHome() {
    // An unset variable must end up unset again, not empty, hence the optional.
    if (old_)
      ::setenv("XDG_CONFIG_HOME", old_->c_str(), 1);
    else
      ::unsetenv("XDG_CONFIG_HOME");
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
  std::optional<std::string> old_;
};

std::string read(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

Json call(const std::string& name, const std::string& args) {
  return api::commands().dispatchText(name, args);
}

TEST(Autostart, TheEntryIsTheSetting) {
  ConfigHome home;
  const auto file = home.dir() / "autostart" / "app.heye.life.desktop";
  EXPECT_EQ(autostartFile(), file);
  EXPECT_EQ(call("getAutostart", "{}")["result"], false);

  EXPECT_EQ(call("setAutostart", R"({"enabled":true})")["result"], true);
  const std::string entry = read(file);
  EXPECT_NE(entry.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=heye --background\n"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  // No temporary file may be left beside the entry.
  EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
  // Switching on twice leaves one entry, as it was.
  EXPECT_EQ(call("setAutostart", R"({"enabled":true})")["result"], true);
  EXPECT_EQ(read(file), entry);

  EXPECT_EQ(call("setAutostart", R"({"enabled":false})")["result"], false);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Off when already off is no failure.
  EXPECT_EQ(call("setAutostart", R"({"enabled":false})")["result"], false);
}

TEST(Autostart, AnEntrySwitchedOffElsewhereCountsAsOff) {
  ConfigHome home;
  for (const char* line : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
    std::filesystem::create_directories(home.dir() / "autostart");
    // Opening truncates, so the second round replaces the entry that setAutostart wrote in the
    // first.
    std::ofstream(autostartFile()) << "[Desktop Entry]\nType=Application\nExec=heye --background\n"
                                   << line << "\n";
    EXPECT_FALSE(autostartEnabled()) << line;
    // Switching on again writes the whole entry afresh.
    setAutostart(true);
    EXPECT_TRUE(autostartEnabled()) << line;
  }
}

TEST(Autostart, AFolderThatCannotBeWrittenIsAClearError) {
  ConfigHome home;
  // A plain file in the folder's place blocks its creation even for root, whom permission bits
  // would not stop.
  std::ofstream(home.dir() / "autostart") << "a file where the folder should be";
  const Json answer = call("setAutostart", R"({"enabled":true})");
  ASSERT_FALSE(answer["ok"].get<bool>());
  // A result of 0 from rfind means that the message starts with this text.
  EXPECT_EQ(answer["error"]["message"].get<std::string>().rfind("没能打开开机启动", 0), 0u) << answer.dump();
  EXPECT_FALSE(autostartEnabled());
}

}  // namespace
}  // namespace heye::store

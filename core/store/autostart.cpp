/*
 * Turns start at login on and off by creating or deleting one desktop entry, and answers whether
 * it is on by reading that file again. Reading, writing and removing all take the path from
 * autostartFile, which looks at the environment on each call. Failing to write or remove throws,
 * while an entry that cannot be opened simply reads as off.
 */
#include "core/store/autostart.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>

#include "core/common/error.h"
#include "core/store/paths.h"

namespace heye::store {
namespace {

constexpr const char* kEntry =
    "[Desktop Entry]\n"
    "Type=Application\n"
    "Name=禾页\n"
    "Comment=登录后在后台运行，日程到点提醒\n"
    "Exec=heye --background\n"
    "Icon=app.heye.life\n"
    "Terminal=false\n"
    "NoDisplay=true\n"
    "X-GNOME-Autostart-enabled=true\n";

}  // namespace

std::filesystem::path autostartFile() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  const char* home = std::getenv("HOME");
  // An empty variable counts as unset: with XDG_CONFIG_HOME empty and HOME=/home/u the base is
  // /home/u/.config.
  const std::filesystem::path base = config && *config
                                         ? std::filesystem::path(config)
                                         : std::filesystem::path(home && *home ? home : ".") / ".config";
  return base / "autostart" / (std::string(kAppId) + ".desktop");
}

bool autostartEnabled() {
  std::ifstream in(autostartFile());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false") return false;
  }
  return true;
}

void setAutostart(bool enabled) {
  const std::filesystem::path file = autostartFile();
  std::error_code ec;
  if (!enabled) {
    // Removing a file that is not there sets no error, so switching off twice succeeds.
    std::filesystem::remove(file, ec);
    if (ec) throw Error("没能关闭开机启动：" + ec.message());
    return;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  if (ec) throw Error("没能打开开机启动：" + ec.message());
  const std::filesystem::path temp = file.string() + ".tmp";
  {
    std::ofstream out(temp, std::ios::trunc);
    out << kEntry;
    // Closing flushes the buffer, so a full disk shows in the stream state tested next.
    out.close();
    if (!out) {
      std::filesystem::remove(temp, ec);
      throw Error("没能打开开机启动：写不进 " + file.parent_path().string());
    }
  }
  std::filesystem::permissions(temp, std::filesystem::perms(0644), ec);
  std::filesystem::rename(temp, file, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw Error("没能打开开机启动：写不进 " + file.parent_path().string());
  }
}

}  // namespace heye::store

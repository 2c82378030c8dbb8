/*
 * Finds the running program's folder through /proc and tries to exec each candidate server path in
 * turn, keeping the latest failure for the message.
 */
#include "cli/serve_elsewhere.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <string>
#include <system_error>

namespace heye::cli {

int serveElsewhere(char** argv) {
  std::error_code ec;
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    std::cerr << "heye-cli serve: cannot find its own folder: " << ec.message() << "\n";
    return 1;
  }
  const auto folder = program.parent_path();
  std::string why = "heye-serve not found";
  // For /usr/bin/heye-cli this tries /usr/bin/heye-serve, then /usr/lib/heye/heye-serve.
  for (const auto& helper : {folder / "heye-serve", folder.parent_path() / "lib" / "heye" / "heye-serve"}) {
    if (!std::filesystem::exists(helper, ec)) continue;
    ::execv(helper.c_str(), argv);
    // Reached only when execv failed, since success replaces the process; the next candidate is
    // still tried.
    why = helper.string() + ": " + std::strerror(errno);
  }
  std::cerr << "heye-cli serve: cannot start the server: " << why << "\n";
  return 1;
}

}  // namespace heye::cli

/*
 * Builds each log entry as a JSON object and writes it to stderr as a single line. The three
 * public functions differ only in the level they hand to write(), which stamps the time, merges
 * the caller's fields and holds one mutex while printing.
 */
#include "server/log.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace heye::server::log {
namespace {

std::string utcNow() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buf[40];
  // strftime returns the length without the terminator, so the milliseconds overwrite that
  // terminator. %03d keeps the width fixed: 7 ms becomes .007Z.
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &utc);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms % 1000));
  return buf;
}

void write(std::string_view level, std::string_view event, const Json& fields) {
  Json line = Json::object();
  line["ts"] = utcNow();
  line["level"] = level;
  line["event"] = event;
  // Fields are merged last, so one named ts, level or event replaces the standard value. Anything
  // but an object is ignored.
  if (fields.is_object())
    for (const auto& [key, value] : fields.items()) line[key] = value;
  // Paths come from clients and may hold any bytes: never let one break the line.
  std::string text = line.dump(-1, ' ', false, Json::error_handler_t::replace);
  text += '\n';
  // One mutex for all levels; the text is built before it is taken, so threads wait only for the
  // output itself.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

void info(std::string_view event, const Json& fields) {
  write("info", event, fields);
}
void warn(std::string_view event, const Json& fields) {
  write("warn", event, fields);
}
void error(std::string_view event, const Json& fields) {
  write("error", event, fields);
}

}  // namespace heye::server::log

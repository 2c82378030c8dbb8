// Failures of core operations.
//
// Every operation that fails for the user throws heye::Error; what() is the short Chinese text that the
// screen shows as it stands. Network failures also carry a `kind` and a user-facing `friendly` text, and an
// HTTP `status` where there was one. Anything else that escapes an operation (a SQLite error, a bad
// argument) is reported by the dispatcher with its own message.
#pragma once

#include <stdexcept>
#include <string>

namespace heye {

class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message, std::string kind = {}, std::string friendly = {}, int status = 0)
      : std::runtime_error(message), kind_(std::move(kind)), friendly_(std::move(friendly)), status_(status) {}

  const std::string& kind() const { return kind_; }
  const std::string& friendly() const { return friendly_; }
  int status() const { return status_; }

 private:
  std::string kind_;
  std::string friendly_;
  int status_;
};

}  // namespace heye

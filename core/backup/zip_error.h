// libzip's message for an error code (what the ZIP reader or writer says when it fails).
#pragma once

#include <zip.h>

#include <string>

namespace heye::backup {

inline std::string zipErrorText(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

}  // namespace heye::backup

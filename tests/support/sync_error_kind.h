// The kind of the SyncError a step throws, so a table of failures can be written as kinds.
#pragma once

#include <exception>
#include <functional>
#include <string>

#include "core/sync/channels.h"

namespace heye::testing {

// "" when `body` throws nothing, the SyncError's kind when it throws one, "other: <message>" for any other
// exception (so a test that expected a kind shows what came instead).
inline std::string syncErrorKind(const std::function<void()>& body) {
  try {
    body();
  } catch (const sync::SyncError& e) {
    return e.kind();
  } catch (const std::exception& e) {
    return std::string("other: ") + e.what();
  } catch (...) {
    return "other";
  }
  return "";
}

}  // namespace heye::testing

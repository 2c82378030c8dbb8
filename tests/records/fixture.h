// A fresh profile with the clock pinned to 2024-03-05 09:00 local (Asia/Shanghai), and small helpers.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::records::test {

// Gives record tests a private profile, a clock that moves only when told to, and shorthand for
// building and reading rows. SetUp pins the clock before each test body; the installed lambda
// reads now_ on every call, so advance needs no new setClock. The lambda holds this, so it must
// not be called after the fixture is gone.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override { pin(store::fromLocal(2024, 3, 5, 9, 0)); }

  void pin(int64_t instant) {
    now_ = instant;
    store::setClock([this] { return now_; });
  }
  void advance(int64_t ms) { now_ += ms; }
  int64_t now() const { return now_; }
  static int64_t at(int day, int hour, int minute = 0) {
    return store::fromLocal(2024, 3, day, hour, minute);
  }

  static Json make(Json input) { return createEntry(input); }
  static std::string idOf(const Json& row) { return row["id"].get<std::string>(); }
  // Marks the row directly in SQL, so the row itself stays and a plain COUNT(*) still includes it.
  static void softDelete(const std::string& id) {
    store::openDatabase()->run("UPDATE entries SET deleted_at = 1 WHERE id = ?", Json::array({id}));
  }
  static std::vector<std::string> ids(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["id"].get<std::string>());
    return out;
  }
  // A title that is not a string becomes "", keeping positions in step with the rows.
  static std::vector<std::string> titles(const Json& rows) {
    std::vector<std::string> out;
    for (const Json& r : rows) out.push_back(r["title"].is_string() ? r["title"].get<std::string>() : "");
    return out;
  }

  heye::testing::TempProfile profile_;
  int64_t now_ = 0;
};

}  // namespace heye::records::test

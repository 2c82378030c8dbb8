// A fresh profile with the clock pinned to 2024-03-12 09:00 local time (Asia/Shanghai), and small helpers
// for filling a period with records.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/goals/goals.h"
#include "core/records/entries.h"
#include "core/records/tags.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "support/profile.h"

namespace heye::reviews::test {

class ReviewsTest : public ::testing::Test {
 protected:
  void SetUp() override { pin(store::fromLocal(2024, 3, 12, 9, 0)); }

  void pin(int64_t instant) {
    now_ = instant;
    store::setClock([this] { return now_; });
  }
  void advance(int64_t ms) { now_ += ms; }

  static int64_t at(int month, int day, int hour = 12, int minute = 0, int year = 2024) {
    return store::fromLocal(year, month, day, hour, minute);
  }
  // An entry of `kind` at `when`; `fields` adds or overrides columns; `tags` are assigned in order.
  static std::string add(const std::string& kind, int64_t when, Json fields = Json::object(),
                         const std::vector<std::string>& tags = {}) {
    fields["kind"] = kind;
    fields["occurred_at"] = when;
    const std::string id = records::createEntry(fields)["id"].get<std::string>();
    if (!tags.empty()) records::setEntryTags(id, tags);
    return id;
  }
  static std::string goal(const std::string& title, std::optional<double> target = {}) {
    goals::NewGoal g;
    g.title = title;
    g.targetValue = target;
    return goals::createGoal(g)["id"].get<std::string>();
  }

  heye::testing::TempProfile profile_;
  int64_t now_ = 0;
};

}  // namespace heye::reviews::test

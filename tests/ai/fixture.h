// A fresh profile whose AI settings point at a fake provider, with the clock pinned to 2024-03-05 09:00
// local time (Asia/Shanghai).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/ai/settings.h"
#include "core/goals/goals.h"
#include "core/records/entries.h"
#include "core/store/clock.h"
#include "core/store/dates.h"
#include "support/fake_provider.h"
#include "support/profile.h"

namespace heye::ai::test {

using testing::FakeProvider;
using testing::FakeReply;
using testing::FakeToolCall;

// Gives each test its own profile, its own fake provider and a fixed clock. The members are built
// before SetUp runs, so the provider's address is known when SetUp saves it with a test key, and
// the client later picks both up from the saved settings. A derived class that overrides SetUp has
// to call this one first.
class AiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::setNow(store::fromLocal(2024, 3, 5, 9, 0));
    AiSettingsUpdate update;
    update.apiKey = std::optional<std::string>("sk-test-key");
    update.baseUrl = std::optional<std::string>(provider_.baseUrl());
    saveAiSettings(update);
  }

  static void useScope(const std::string& mode) {
    AiSettingsUpdate update;
    update.scope = std::optional<ReadScope>(ReadScope{mode});
    saveAiSettings(update);
  }

  // Returns local time in milliseconds: at(3, 1) is noon on 1 March, at(3, 5, 0) the midnight that
  // starts 5 March.
  static int64_t at(int month, int day, int hour = 12, int minute = 0) {
    return store::fromLocal(2024, month, day, hour, minute);
  }
  static Json newGoal(const std::string& title, std::optional<double> target = {},
                      std::optional<std::string> cadence = {}) {
    goals::NewGoal goal;
    goal.title = title;
    goal.targetValue = target;
    goal.cadence = std::move(cadence);
    return goals::createGoal(goal);
  }
  static Json make(Json input) { return records::createEntry(input); }
  static std::string idOf(const Json& row) { return row["id"].get<std::string>(); }

  // Declared before the provider and therefore destroyed after it.
  testing::TempProfile profile_;
  FakeProvider provider_;
};

}  // namespace heye::ai::test

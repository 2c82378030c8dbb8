/*
 * Binds the goal calls of the bridge to the goals repository: the lambdas pull typed arguments
 * from Args, call the repository and hand its result back as Json. No state is kept here, and
 * refusals thrown by the repository pass straight through to the caller of the table's handler.
 * Arguments left out stay unset or take the fallbacks written in the lambdas.
 */
#include "core/goals/commands.h"

#include <stdexcept>

#include "core/goals/goals.h"

namespace heye::goals {
namespace {

using api::Args;
using api::CallContext;

// The goal a call is about; "id" is taken as well, as getGoal names it.
std::string goalIdOf(const Args& a) {
  // When both names are present, goalId wins.
  return a.has("goalId") ? a.str("goalId") : a.str("id");
}

Json optText(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

}  // namespace

void registerCommands(api::CommandTable& t) {
  t.add("listGoals", [](const Args& a, const CallContext&) { return listGoals(a.optStr("status")); });
  t.add("getGoal", [](const Args& a, const CallContext&) { return getGoal(goalIdOf(a)); });
  t.add("createGoal", [](const Args& a, const CallContext&) {
    NewGoal in;
    in.title = a.str("title");
    in.why = a.optStr("why");
    in.category = a.optStr("category");
    in.targetAt = a.optInteger("targetAt");
    in.metric = a.optStr("metric");
    in.targetValue = a.optNumber("targetValue");
    in.cadence = a.optStr("cadence");
    return createGoal(in);
  });
  t.add("updateGoal", [](const Args& a, const CallContext&) {
    // Without a patch an empty object goes down, which writes nothing and just answers the goal.
    return updateGoal(goalIdOf(a), a.has("patch") ? a.object("patch") : Json::object());
  });
  t.add("checkinGoal", [](const Args& a, const CallContext&) {
    // The fallbacks 1 here and 60 below repeat the defaults in goals.h, so change them together.
    return checkinGoal(goalIdOf(a), a.optNumber("value").value_or(1), a.optStr("date"));
  });
  t.add("listCheckins", [](const Args& a, const CallContext&) {
    return listCheckins(goalIdOf(a), a.optInteger("limit").value_or(60));
  });
  t.add("lastCheckinDate",
        [](const Args& a, const CallContext&) { return optText(lastCheckinDate(goalIdOf(a))); });
  // Either a stored goal by id, or the two figures themselves.
  t.add("goalProgress", [](const Args& a, const CallContext&) -> Json {
    // An id that finds no live goal answers null rather than 0, so a missing goal can be told from
    // one without progress.
    if (a.has("id") || a.has("goalId")) {
      const Json goal = getGoal(goalIdOf(a));
      if (goal.is_null()) return nullptr;
      return goalProgress(goal);
    }
    return goalProgress(a.optNumber("targetValue"), a.optNumber("currentValue").value_or(0));
  });
  t.add("listGoalCards", [](const Args&, const CallContext&) { return listGoalCards(); });
}

}  // namespace heye::goals

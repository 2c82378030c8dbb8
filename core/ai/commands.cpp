#include "core/ai/commands.h"

#include <stdexcept>

#include "core/ai/settings.h"

namespace heye::ai {
namespace {

// A settings field of an update: absent keeps the stored value, null clears it, text sets it.
std::optional<std::optional<std::string>> textChange(const api::Args& a, const char* name) {
  auto it = a.raw().find(name);
  if (it == a.raw().end()) return std::nullopt;
  if (it->is_null()) return std::optional<std::string>();
  if (!it->is_string()) throw std::invalid_argument(std::string("argument \"") + name + "\" must be text");
  return std::optional<std::string>(it->get<std::string>());
}

std::optional<std::optional<ReadScope>> scopeChange(const api::Args& a) {
  auto it = a.raw().find("scope");
  if (it == a.raw().end()) return std::nullopt;
  if (it->is_null()) return std::optional<ReadScope>();
  if (!it->is_object()) throw std::invalid_argument("argument \"scope\" must be an object {\"mode\"}");
  auto mode = it->find("mode");
  return std::optional<ReadScope>(
      ReadScope{mode != it->end() && mode->is_string() ? mode->get<std::string>() : ""});
}

}  // namespace

void registerCommands(api::CommandTable& t) {
  // The plain key leaves the core only on explicit request; screens get `hasKey`.
  t.add("loadAiSettings", [](const api::Args& a, const api::CallContext&) -> Json {
    return settingsToJson(loadAiSettings(), a.flag("includeKey"));
  });
  t.add("saveAiSettings", [](const api::Args& a, const api::CallContext&) -> Json {
    AiSettingsUpdate update;
    update.apiKey = textChange(a, "apiKey");
    update.baseUrl = textChange(a, "baseUrl");
    update.model = textChange(a, "model");
    update.reasonerModel = textChange(a, "reasonerModel");
    update.scope = scopeChange(a);
    return settingsToJson(saveAiSettings(update), a.flag("includeKey"));
  });
  t.add("hasApiKey", [](const api::Args&, const api::CallContext&) -> Json { return hasApiKey(); });
  t.add("normalizeModelId", [](const api::Args& a, const api::CallContext&) -> Json {
    return normalizeModelId(a.str("id"), a.optStr("fallback").value_or(kDefaultModel));
  });
  t.add("isKnownModel",
        [](const api::Args& a, const api::CallContext&) -> Json { return isKnownModel(a.str("id")); });
  t.add("listAiModels", [](const api::Args&, const api::CallContext&) -> Json {
    Json out = Json::array();
    for (const auto& m : modelTable())
      out.push_back({{"id", m.id}, {"label", m.label}, {"description", m.description}});
    return out;
  });
  t.add("listReadScopes", [](const api::Args&, const api::CallContext&) -> Json {
    Json out = Json::array();
    for (const auto& s : scopeTable())
      out.push_back({{"mode", s.mode}, {"label", s.label}, {"description", s.description}});
    return out;
  });
  t.add("sealSecret",
        [](const api::Args& a, const api::CallContext&) -> Json { return sealSecret(a.str("text")); });
  t.add("unsealSecret",
        [](const api::Args& a, const api::CallContext&) -> Json { return unsealSecret(a.str("text")); });
}

}  // namespace heye::ai

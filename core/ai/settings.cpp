/*
 * Loads and stores the assistant's settings as one JSON record and seals its provider key under a
 * device key. A load passes the stored fields through unsealSecret and effective(). A save starts
 * from such a load, overlays the changes, checks the address, seals the key, writes the record and
 * answers through effective() as well. Sealing and opening share getDeviceKey, which caches the
 * key under a mutex and reads it anew when the store's profile generation changes.
 */
#include "core/ai/settings.h"

#include <algorithm>
#include <iostream>
#include <mutex>

#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/store/kv.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

constexpr const char* kKeyFailure = "设备密钥生成失败";
// Tells sealed text from plain: unsealSecret hands back text without this tag as it is, so values
// sealed under another tag would be taken for the secret itself.
constexpr std::string_view kSealTag = "v1.";

struct LegacyModel {
  const char* from;
  const char* to;
};
// The left side must be lower case, since it is compared with a lowered id. The lookup is a single
// pass, so the right side must be a current id and not another retired one.
constexpr LegacyModel kLegacyModels[] = {
    {"deepseek-chat", "deepseek-flash"},     {"deepseek-reasoner", "deepseek-v4-pro"},
    {"deepseek-v4-flash", "deepseek-flash"}, {"deepseek-v4-flash-vision-exp", "deepseek-flash"},
    {"deepseek-coder", "deepseek-flash"},    {"deepseek-v3", "deepseek-flash"},
    {"deepseek-v3.1", "deepseek-flash"},
};

// Only A-Z change, whatever the locale, so the bytes of multi-byte UTF-8 characters stay intact.
std::string asciiLower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

// A stored text field, or nullopt when it is absent or not text.
std::optional<std::string> textField(const Json& object, const char* name) {
  auto it = object.find(name);
  if (it == object.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

template <typename T>
void overlay(std::optional<T>& target, const std::optional<std::optional<T>>& change) {
  // The outer optional says whether to change, the inner one holds the new value: unset keeps
  // `target`, a set nullopt empties it, a set "x" replaces it.
  if (change) target = *change;
}

// Fills the defaults the same way a load does, so a save answers exactly what the next load will give.
AiSettings effective(const std::optional<std::string>& apiKey, const std::optional<std::string>& baseUrl,
                     const std::optional<std::string>& model, const std::optional<std::string>& reasonerModel,
                     const std::optional<ReadScope>& scope, bool localOnly) {
  AiSettings s;
  s.localOnly = localOnly;
  s.apiKey = apiKey.value_or("");
  const std::string url = text::trim(baseUrl.value_or(""));
  s.baseUrl = url.empty() ? kDefaultBaseUrl : url;
  s.model = normalizeModelId(model.value_or(""), kDefaultModel);
  s.reasonerModel = normalizeModelId(reasonerModel.value_or(""), kDefaultReasonerModel);
  if (scope) s.scope.mode = normalizeScopeMode(scope->mode);
  return s;
}

}  // namespace

const std::vector<ModelChoice>& modelTable() {
  // A function-local static is built once, even with concurrent first callers, so the returned
  // reference stays valid.
  static const std::vector<ModelChoice> table = {
      {"deepseek-flash", "DeepSeek Flash", "日常对话与工具调用，快且便宜（现由 V4.1-Flash-1017 提供服务）"},
      {"deepseek-v4-pro", "DeepSeek V4 Pro", "长文回顾、复杂推理更稳，单价更高"},
  };
  return table;
}

const std::vector<ScopeChoice>& scopeTable() {
  static const std::vector<ScopeChoice> table = {
      {"summary", "仅摘要", "只给统计数字与标题，不给正文"},
      {"nonprivate", "全部非私密（默认）", "正文可读，标了私密的永远不读"},
      {"all", "全部", "同默认（私密仍不读，这条红线不放宽）"},
  };
  return table;
}

std::string normalizeModelId(std::string_view id, std::string_view fallback) {
  // " DeepSeek-Chat " gives "deepseek-flash", while "My-Model" matches no retired id and comes
  // back as "My-Model". The fallback is returned without a lookup.
  std::string trimmed = text::trim(id);
  if (trimmed.empty()) return std::string(fallback);
  const std::string lower = asciiLower(trimmed);
  for (const auto& legacy : kLegacyModels)
    if (lower == legacy.from) return legacy.to;
  return trimmed;
}

bool isKnownModel(std::string_view id) {
  return std::any_of(modelTable().begin(), modelTable().end(),
                     [&](const ModelChoice& m) { return id == m.id; });
}

std::string normalizeScopeMode(std::string_view mode) {
  // The comparison is exact, with no trimming or case folding: "ALL" reads as the default mode.
  for (const auto& s : scopeTable())
    if (mode == s.mode) return s.mode;
  return kDefaultScopeMode;
}

AiSettings loadAiSettings() {
  const Json stored = store::getJson(kAiConfigKey, nullptr);
  if (!stored.is_object()) return AiSettings{};
  std::optional<ReadScope> scope;
  if (auto it = stored.find("scope"); it != stored.end() && it->is_object()) {
    auto mode = textField(*it, "mode");
    // A scope object without a text mode becomes "", which effective() turns into the default
    // mode.
    scope = ReadScope{mode.value_or("")};
  }
  return effective(unsealSecret(textField(stored, "apiKeyCipher").value_or("")), textField(stored, "baseUrl"),
                   textField(stored, "model"), textField(stored, "reasonerModel"), scope,
                   stored.value("localOnly", false) == true);
}

AiSettings saveAiSettings(const AiSettingsUpdate& update) {
  // These are the values in effect, defaults included, so a save that changes only the key also
  // writes the current base URL and model ids into the record.
  const AiSettings current = loadAiSettings();
  std::optional<std::string> apiKey = current.apiKey, baseUrl = current.baseUrl, model = current.model,
                             reasonerModel = current.reasonerModel;
  std::optional<ReadScope> scope = current.scope;
  overlay(apiKey, update.apiKey);
  overlay(baseUrl, update.baseUrl);
  overlay(model, update.model);
  overlay(reasonerModel, update.reasonerModel);
  overlay(scope, update.scope);
  const bool localOnly = update.localOnly.value_or(current.localOnly);
  {
    // Checks the address that will take effect: a cleared or blank one counts as the default,
    // which is remote, so local-only mode needs an explicit local address. This runs before
    // sealing and storing, so a refusal leaves the old record in place.
    const std::string url = text::trim(baseUrl.value_or(""));
    if (localOnly && !isLocalAddress(url.empty() ? std::string(kDefaultBaseUrl) : url))
      throw Error("只用本机模型时，地址要是本机的（127.0.0.1 或 localhost）");
  }

  // Member order is part of the stored form; an absent or blank value is left out so that it falls back to
  // its default on the next load.
  Json stored = Json::object();
  if (baseUrl && !text::trim(*baseUrl).empty()) stored["baseUrl"] = text::trim(*baseUrl);
  // Stored trimmed but not mapped: a retired id stays in the record and is replaced by its
  // successor on each load.
  if (model && !text::trim(*model).empty()) stored["model"] = text::trim(*model);
  if (reasonerModel && !text::trim(*reasonerModel).empty())
    stored["reasonerModel"] = text::trim(*reasonerModel);
  if (scope) stored["scope"] = Json{{"mode", normalizeScopeMode(scope->mode)}};
  // Written even for a cleared key, as empty text. sealSecret may throw, so it has to run before
  // setJson.
  stored["apiKeyCipher"] = sealSecret(apiKey.value_or(""));
  if (localOnly) stored["localOnly"] = true;
  store::setJson(kAiConfigKey, stored);
  return effective(apiKey, baseUrl, model, reasonerModel, scope, localOnly);
}

bool hasApiKey() {
  const AiSettings s = loadAiSettings();
  // A key of blanks counts as none.
  return !text::trim(s.apiKey).empty() || isLocalAddress(s.baseUrl);
}

bool isLocalAddress(std::string_view url) {
  // `rest` and `host` below are views into this string, so it must outlive them. Lower case makes
  // the scheme and host match in any case.
  const std::string lower = asciiLower(text::trim(url));
  std::string_view rest = lower;
  if (rest.starts_with("http://"))
    rest.remove_prefix(7);
  else if (rest.starts_with("https://"))
    rest.remove_prefix(8);
  else
    return false;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (rest.find('@') != std::string_view::npos) return false;  // user info hides where it really goes
  std::string_view host = rest;
  // An IPv6 host contains colons itself, so it ends at "]" and not at the first ":"; "[::1]:8080"
  // gives "[::1]".
  if (host.starts_with("[")) {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    host = host.substr(0, close + 1);
  } else {
    host = host.substr(0, host.find(':'));
  }
  if (host == "localhost" || host == "[::1]") return true;
  // 127.0.0.0/8 written as four decimal parts.
  int parts = 0;
  size_t pos = 0;
  if (!host.starts_with("127.")) return false;
  while (pos <= host.size()) {
    const size_t dot = std::min(host.find('.', pos), host.size());
    const std::string_view part = host.substr(pos, dot - pos);
    // At most three digits also keeps std::stoi from throwing.
    if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string_view::npos)
      return false;
    if (std::stoi(std::string(part)) > 255) return false;
    ++parts;
    pos = dot + 1;
  }
  return parts == 4;
}

std::string getDeviceKey() {
  static std::mutex mutex;
  static std::string cached;
  static uint64_t generation = 0;
  // Held across creation: concurrent first callers of this process wait for the one key. Other processes
  // are kept in line by the store's read-then-put transaction.
  std::lock_guard lock(mutex);
  // Read before the store is opened: if the profile changes meanwhile, the key is cached under the
  // older number and the next call reads again.
  const uint64_t current = store::profileGeneration();
  if (!cached.empty() && generation == current) return cached;
  crypto::wipe(cached);
  try {
    auto kv = store::openKv("heye-life-secret", 1);
    auto key = kv->update("kv", "deviceKey", [](const std::optional<std::string>& existing) {
      std::optional<std::string> next;
      // Returning nullopt leaves the existing key in place, so secrets already sealed with it
      // still open.
      if (existing && existing->size() == crypto::kAesKeySize) return next;
      // A value of the wrong size can open nothing; a fresh key at least lets new secrets be sealed.
      if (existing) std::cerr << "[ai] 设备密钥已损坏，已重新生成\n";
      next = crypto::randomBytes(crypto::kAesKeySize);
      return next;
    });
    // Thrown into the handler below, so callers see the same error as for a store failure.
    if (!key || key->size() != crypto::kAesKeySize) throw std::runtime_error("no key after update");
    cached = std::move(*key);
  } catch (const std::exception& e) {
    // The message comes from the store or the random source and holds no key material.
    std::cerr << "[ai] " << kKeyFailure << ": " << e.what() << "\n";
    throw Error(kKeyFailure);
  }
  // Set only on success, after the key is cached, so the pair always matches.
  generation = current;
  return cached;
}

std::string sealSecret(std::string_view secret) {
  // Needs no device key, so a key can be cleared even when none can be made.
  if (secret.empty()) return {};
  std::string key = getDeviceKey();
  // AES-GCM must not use an IV twice with the same key, so each sealing draws its own.
  const std::string iv = crypto::randomBytes(crypto::kGcmIvSize);
  const std::string sealed = crypto::aesGcmSeal(key, iv, secret);
  // Wipes this function's copy; the cached key stays usable.
  crypto::wipe(key);
  return std::string(kSealTag) + crypto::base64Encode(iv) + "." + crypto::base64Encode(sealed);
}

std::string unsealSecret(std::string_view text) {
  if (text.empty()) return {};
  if (!text.starts_with(kSealTag)) return std::string(text);
  try {
    const std::string_view rest = text.substr(kSealTag.size());
    const size_t dot = rest.find('.');
    // Exactly one dot may follow the tag: "v1.a.b" has both parts, "v1.a" and "v1.a.b.c" give "".
    // Base64 has no dot, so the split is unambiguous.
    if (dot == std::string_view::npos || rest.find('.', dot + 1) != std::string_view::npos) return {};
    const auto iv = crypto::base64Decode(rest.substr(0, dot));
    const auto sealed = crypto::base64Decode(rest.substr(dot + 1));
    if (!iv || iv->size() != crypto::kGcmIvSize || !sealed) return {};
    // Fetched after the format checks, so malformed text never causes a device key to be created.
    std::string key = getDeviceKey();
    auto plain = crypto::aesGcmOpen(key, *iv, *sealed);
    crypto::wipe(key);
    return plain ? std::move(*plain) : std::string();
  } catch (...) {
    // Also covers getDeviceKey throwing, so loading the settings then yields no key instead of
    // failing.
    return {};
  }
}

Json settingsToJson(const AiSettings& settings, bool includeKey) {
  // `hasKey` looks at the key alone, so it can be false while hasApiKey() is true for a local
  // address.
  Json out = {{"baseUrl", settings.baseUrl},
              {"model", settings.model},
              {"reasonerModel", settings.reasonerModel},
              {"scope", {{"mode", settings.scope.mode}}},
              {"hasKey", !text::trim(settings.apiKey).empty()},
              {"defaultBaseUrl", kDefaultBaseUrl},
              {"localOnly", settings.localOnly}};
  if (includeKey) out["apiKey"] = settings.apiKey;
  return out;
}

}  // namespace heye::ai

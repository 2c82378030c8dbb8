// AI settings and sealed secrets.
//
// The AI settings (provider key, base URL, the two model ids, the read scope) live in meta "ai_config_v1"
// as {"baseUrl","model","reasonerModel","scope","apiKeyCipher"}; the key is stored only as a Sealed secret.
//
// Sealing: one Device key per installation (32 random bytes) kept in the local key-value store
// "heye-life-secret"/"kv" under "deviceKey", never in life.db, a backup or a snapshot. A Sealed secret is
// "v1." + Base64(12-byte IV) + "." + Base64(AES-256-GCM ciphertext + tag) of the secret's UTF-8 bytes, with a
// fresh IV per sealing and no associated data. The empty secret and the empty text map to each other.
//
// Every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/json.h"

namespace heye::ai {

inline constexpr const char* kDefaultBaseUrl = "https://api.deepseek.com";
inline constexpr const char* kDefaultModel = "deepseek-flash";
inline constexpr const char* kDefaultReasonerModel = "deepseek-v4-pro";
inline constexpr const char* kDefaultScopeMode = "nonprivate";
inline constexpr const char* kAiConfigKey = "ai_config_v1";

struct ReadScope {
  std::string mode = kDefaultScopeMode;  // always one of "summary", "nonprivate", "all" once loaded
};

struct AiSettings {
  std::string apiKey;  // plain text, in memory only
  std::string baseUrl = kDefaultBaseUrl;
  std::string model = kDefaultModel;
  std::string reasonerModel = kDefaultReasonerModel;
  ReadScope scope;
  // Refuse every provider address outside this machine ("只用本机模型").
  bool localOnly = false;
};

// A change to the settings. A field left unset keeps its current value; a field set to nullopt is cleared
// (the stored value is removed, so the next load falls back to its default; a cleared key is no key).
struct AiSettingsUpdate {
  std::optional<std::optional<std::string>> apiKey{};
  std::optional<std::optional<std::string>> baseUrl{};
  std::optional<std::optional<std::string>> model{};
  std::optional<std::optional<std::string>> reasonerModel{};
  std::optional<std::optional<ReadScope>> scope{};
  std::optional<bool> localOnly{};
};

struct ModelChoice {
  const char* id;
  const char* label;
  const char* description;
};
struct ScopeChoice {
  const char* mode;
  const char* label;
  const char* description;
};
// The choices the settings sheet offers, in display order. The first model is the default chat model, the
// second the default long-text model.
const std::vector<ModelChoice>& modelTable();
const std::vector<ScopeChoice>& scopeTable();

// Trimmed id; empty gives `fallback`; a retired provider id (matched in lower case) gives its successor;
// anything else is kept with its case.
std::string normalizeModelId(std::string_view id, std::string_view fallback);
// True only for an id of the model table, exactly.
bool isKnownModel(std::string_view id);
// One of the three modes; anything else reads as "nonprivate".
std::string normalizeScopeMode(std::string_view mode);

// The stored settings over the defaults; unreadable stored JSON and unopenable keys read as defaults / no
// key.
AiSettings loadAiSettings();
// Loads, overlays `update`, seals the key and stores the result; answers the settings now in effect (plain
// key included). Throws heye::Error("设备密钥生成失败") when a non-empty key cannot be sealed, and
// heye::Error("只用本机模型时，地址要是本机的（127.0.0.1 或 localhost）") when localOnly would hold with an
// address elsewhere (nothing is stored then).
AiSettings saveAiSettings(const AiSettingsUpdate& update);
// True when the assistant can be asked: a key is stored, or the address is a server on this machine
// (llama.cpp's server, Ollama…), which needs none.
bool hasApiKey();

// True for an http(s) address whose host is this machine: localhost, 127.0.0.0/8 or [::1].
bool isLocalAddress(std::string_view baseUrl);

// The Device key (32 bytes): created at most once per installation (concurrent first callers, in this
// process or another, all get the one key), durably stored before it is answered, then cached for the
// launch. Throws heye::Error("设备密钥生成失败") when it can be neither read nor made.
std::string getDeviceKey();

// Sealed secret of `secret` ("" for ""). Throws heye::Error("设备密钥生成失败") without a Device key.
std::string sealSecret(std::string_view secret);
// The secret back. Never throws: "" for "", text without the "v1." tag unchanged, and "" for every text
// that cannot be opened (bad Base64, missing part, sealed elsewhere, changed bytes, no Device key).
std::string unsealSecret(std::string_view sealed);

// The record as the bridge shows it: {"baseUrl","model","reasonerModel","scope":{"mode"},"hasKey",
// "defaultBaseUrl","localOnly"} and, only when `includeKey`, "apiKey".
Json settingsToJson(const AiSettings& settings, bool includeKey);

}  // namespace heye::ai

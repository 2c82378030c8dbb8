// AI settings in meta and the sealing of secrets under the Device key.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <thread>

#include "core/ai/settings.h"
#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "core/store/kv.h"
#include "core/store/meta.h"
#include "core/store/paths.h"
#include "support/profile.h"

namespace heye::ai {
namespace {

using testing::TempProfile;

// Reads the persisted JSON text directly instead of through loadAiSettings, so a test can see the
// exact stored form, including fields that loading would fill in or decrypt.
std::string storedText() {
  return store::getMeta(kAiConfigKey).value_or("");
}

TEST(ModelIds, NormalizeAndKnown) {
  struct Case {
    const char* stored;
    const char* fallback;
    const char* loaded;
  };
  // Matching ignores case and surrounding blanks, and the old ids map to one of the two current
  // models. "  deepseek-reasoner " therefore loads as "deepseek-v4-pro". The rows with fallback
  // "x" prove that a deepseek id outside the current pair is mapped without consulting the
  // fallback. Other names are only trimmed and keep their case, and the fallback is used just for
  // blank ids.
  const Case cases[] = {
      {"deepseek-chat", "deepseek-flash", "deepseek-flash"},
      {"DeepSeek-Chat", "deepseek-flash", "deepseek-flash"},
      {"  deepseek-reasoner ", "deepseek-flash", "deepseek-v4-pro"},
      {"deepseek-v4-flash", "x", "deepseek-flash"},
      {"deepseek-v4-flash-vision-exp", "x", "deepseek-flash"},
      {"deepseek-coder", "x", "deepseek-flash"},
      {"DEEPSEEK-V3", "x", "deepseek-flash"},
      {"deepseek-v3.1", "x", "deepseek-flash"},
      {"My-Own-Model", "deepseek-flash", "My-Own-Model"},
      {" Qwen-Max\t", "deepseek-flash", "Qwen-Max"},
      {"", "deepseek-v4-pro", "deepseek-v4-pro"},
      {"   ", "deepseek-flash", "deepseek-flash"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalizeModelId(c.stored, c.fallback), c.loaded) << c.stored;

  EXPECT_TRUE(isKnownModel("deepseek-flash"));
  EXPECT_TRUE(isKnownModel("deepseek-v4-pro"));
  // The check is exact, with no trimming or case folding. "deepseek-chat" is not known even though
  // normalizeModelId turns it into a known id, so callers must normalize before asking.
  for (const char* id : {"DeepSeek-Flash", "deepseek-chat", " deepseek-flash", "My-Own-Model", ""})
    EXPECT_FALSE(isKnownModel(id)) << id;
}

TEST(SealedSecret, RoundTripsAndLooksAsStored) {
  TempProfile profile;
  for (const std::string secret :
       {"sk-1", "sk-abcdefghijklmnopqrstuvwxyz0123456789", "同步密码 with blanks ", "x"}) {
    const std::string a = sealSecret(secret), b = sealSecret(secret);
    // Equal secrets must not give equal texts, or stored values would reveal that two secrets are
    // the same.
    EXPECT_NE(a, b) << "fresh IV each time";
    EXPECT_EQ(unsealSecret(a), secret);
    EXPECT_EQ(unsealSecret(b), secret);
    ASSERT_TRUE(a.starts_with("v1."));
    // The layout is "v1.", the Base64 IV, a dot, then the Base64 ciphertext. Searching from index
    // 3 skips the dot that belongs to the prefix.
    const size_t dot = a.find('.', 3);
    ASSERT_NE(dot, std::string::npos);
    EXPECT_EQ(a.find('.', dot + 1), std::string::npos) << "three parts";
    EXPECT_EQ(crypto::base64Decode(a.substr(3, dot - 3)).value_or("").size(), 12u);
    // The ciphertext is as long as the secret in bytes, plus a 16-byte authentication tag: "sk-1"
    // gives 4 + 16 = 20 bytes. There is no padding, and Chinese characters count as their UTF-8
    // bytes.
    EXPECT_EQ(crypto::base64Decode(a.substr(dot + 1)).value_or("").size(), secret.size() + 16);
  }
  EXPECT_EQ(sealSecret(""), "");
  EXPECT_EQ(unsealSecret(""), "");
}

TEST(SealedSecret, EveryUnopenableTextReadsAsEmpty) {
  TempProfile profile;
  const std::string good = sealSecret("sk-secret");
  const size_t dot = good.find('.', 3);
  const std::string iv = good.substr(3, dot - 3), body = good.substr(dot + 1);
  const std::string sealed = *crypto::base64Decode(body);
  std::string flipped = sealed;
  // One changed bit is enough. Decryption has to fail the tag check rather than return a slightly
  // altered secret.
  flipped[0] ^= 1;

  // Each text departs from a good one in a single respect, so a failure names the check that was
  // lost. The secret has 9 bytes and seals to 25: "no tag" keeps the first 9 and "cut tag" the
  // first 24. The last two rows keep the good ciphertext and swap the IV, once for a wrong length
  // and once for a wrong value of the right length.
  const std::pair<const char*, std::string> cases[] = {
      {"tag only", "v1."},
      {"one part", "v1." + iv},
      {"empty parts", "v1.."},
      {"IV not Base64", "v1.!!!!." + body},
      {"ciphertext not Base64", "v1." + iv + ".%%%%"},
      {"extra part", good + ".AAAA"},
      {"no tag", "v1." + iv + "." + crypto::base64Encode(sealed.substr(0, sealed.size() - 16))},
      {"cut tag", "v1." + iv + "." + crypto::base64Encode(sealed.substr(0, sealed.size() - 1))},
      {"changed byte", "v1." + iv + "." + crypto::base64Encode(flipped)},
      {"IV of 16 bytes", "v1." + crypto::base64Encode(std::string(16, 'i')) + "." + body},
      {"other IV", "v1." + crypto::base64Encode(std::string(12, 'i')) + "." + body},
  };
  for (const auto& [name, text] : cases) EXPECT_EQ(unsealSecret(text), "") << name;

  // Values stored before sealing existed pass through.
  EXPECT_EQ(unsealSecret("sk-plain-old"), "sk-plain-old");
  // The prefix is matched with its case, so "V1." counts as an old plain value and comes back
  // unchanged.
  EXPECT_EQ(unsealSecret("V1.abc"), "V1.abc");
}

TEST(SealedSecret, ATextFromAnotherInstallationReadsAsEmpty) {
  std::string sealed;
  {
    TempProfile first;
    sealed = sealSecret("sk-from-elsewhere");
    // Shows that the text opens in its own profile, so the empty result further down comes from
    // the second profile's different key and not from a bad text.
    ASSERT_EQ(unsealSecret(sealed), "sk-from-elsewhere");
  }
  TempProfile second;
  EXPECT_EQ(unsealSecret(sealed), "");
  EXPECT_EQ(unsealSecret(sealSecret("mine")), "mine");
}

TEST(DeviceKey, MadeOnceUnderConcurrentFirstRequestsAndKeptAcrossReopen) {
  TempProfile profile;
  constexpr int kThreads = 8;
  // Both vectors get their full size before the threads start. Each thread then writes only its
  // own slot, with no reallocation and no lock.
  std::vector<std::string> sealed(kThreads), keys(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      // Sealing comes first, so the racing threads reach key creation through sealSecret as well
      // as through getDeviceKey.
      sealed[i] = sealSecret("secret " + std::to_string(i));
      keys[i] = getDeviceKey();
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
  EXPECT_EQ(keys[0].size(), 32u);
  // The cached key must be the one on disk. If they differed, everything sealed in this run would
  // become unreadable at the next launch.
  EXPECT_EQ(store::openKv("heye-life-secret", 1)->get("kv", "deviceKey"), keys[0]);

  // A new launch on the same profile forgets the cache and finds the stored key.
  store::usePaths(store::profilePaths(profile.dir()));
  // Catches a thread that sealed under a key that lost the race, which comparing the returned keys
  // alone would miss.
  for (int i = 0; i < kThreads; ++i) EXPECT_EQ(unsealSecret(sealed[i]), "secret " + std::to_string(i));
  EXPECT_EQ(getDeviceKey(), keys[0]);
}

// Separate processes have separate caches and locks; only the store's transaction keeps them to one key.
TEST(DeviceKey, MadeOnceWhenSeveralProcessesStartTogether) {
  const char* cli = std::getenv("HEYE_CLI");
  if (!cli) GTEST_SKIP() << "HEYE_CLI is not set";
  TempProfile profile;
  constexpr int kProcesses = 6;
  std::vector<std::string> outputs(kProcesses);
  std::vector<std::thread> threads;
  for (int i = 0; i < kProcesses; ++i)
    threads.emplace_back([&, i] {
      const std::string command = std::string(cli) + " --profile '" + profile.dir().string() +
                                  "' call sealSecret '{\"text\":\"p" + std::to_string(i) + "\"}' 2>&1";
      FILE* pipe = ::popen(command.c_str(), "r");
      // A process that could not start leaves its output empty. That is not valid JSON, so the
      // check on the main thread reports it.
      if (!pipe) return;
      char buf[512];
      while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) outputs[i].append(buf, n);
      ::pclose(pipe);
    });
  for (auto& t : threads) t.join();
  // Drops whatever this process has cached, so the unsealing below depends on the key the child
  // processes stored.
  store::usePaths(store::profilePaths(profile.dir()));
  for (int i = 0; i < kProcesses; ++i) {
    // With exceptions turned off, bad JSON gives a discarded value that is not a string. The
    // assertion then prints what the process wrote, error output included because of 2>&1.
    const Json sealed = Json::parse(outputs[i], nullptr, false);
    ASSERT_TRUE(sealed.is_string()) << outputs[i];
    EXPECT_EQ(unsealSecret(sealed.get<std::string>()), "p" + std::to_string(i));
  }
}

TEST(DeviceKey, NeverReachesTheDatabaseFile) {
  TempProfile profile;
  // Saving an API key makes the Device key come into being and writes the sealed form to the
  // database, so there is something to search for.
  saveAiSettings({.apiKey = std::optional<std::string>("sk-never-plain")});
  const std::string key = getDeviceKey();
  store::closeDatabase();
  // Recent commits may still sit in the write-ahead log, so it is searched along with the main
  // file.
  for (const char* name : {"life.db", "life.db-wal"}) {
    std::ifstream in(profile.dir() / name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(bytes.find(key), std::string::npos) << name;
    EXPECT_EQ(bytes.find("sk-never-plain"), std::string::npos) << name;
  }
}

TEST(DeviceKey, UnobtainableKeyFailsSealingAndEmptiesUnsealing) {
  std::string sealed;
  {
    // The sealed text has to be made in a working profile, since the broken one below cannot seal.
    TempProfile elsewhere;
    sealed = sealSecret("sk-x");
  }
  TempProfile profile;
  // A directory where the key store's file belongs: the store cannot open.
  std::filesystem::create_directories(profile.dir() / "kv.sqlite");
  // A plain try block is used so that the message can be checked too. FAIL returns from the test
  // and does not throw, so the catch never sees it.
  try {
    sealSecret("sk-x");
    FAIL() << "sealing without a Device key succeeded";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "设备密钥生成失败");
  }
  // Unsealing reports a missing key as an empty secret where sealing throws. Reading can go on
  // without the key, but a save must not pretend that a secret was kept.
  EXPECT_EQ(unsealSecret(sealed), "");
  EXPECT_THROW(saveAiSettings({.apiKey = std::optional<std::string>("sk-x")}), Error);
  EXPECT_EQ(saveAiSettings({.baseUrl = std::optional<std::string>("https://x")}).baseUrl, "https://x")
      << "nothing to seal, nothing needs the key";
}

TEST(AiSettings, DefaultsWithoutStoredSettings) {
  TempProfile profile;
  // The first pass stores nothing at all. The others store broken JSON, an array and a number, and
  // whatever is not an object must give the full defaults without throwing.
  for (const char* stored : {"", "{oops", "[1,2]", "42"}) {
    if (*stored) store::setMeta(kAiConfigKey, stored);
    const AiSettings s = loadAiSettings();
    EXPECT_EQ(s.apiKey, "") << stored;
    EXPECT_EQ(s.baseUrl, kDefaultBaseUrl);
    EXPECT_EQ(s.model, "deepseek-flash");
    EXPECT_EQ(s.reasonerModel, "deepseek-v4-pro");
    EXPECT_EQ(s.scope.mode, "nonprivate");
    EXPECT_FALSE(hasApiKey());
  }
}

TEST(AiSettings, LoadsStoredFieldsOverTheDefaults) {
  TempProfile profile;
  struct Case {
    const char* stored;
    const char* baseUrl;
    const char* model;
    const char* reasonerModel;
    const char* mode;
  };
  // Each field is judged alone, so a bad one falls back without disturbing its neighbours. An
  // unknown mode such as "everything" becomes "nonprivate" and never something wider.
  // "scope":"all" is ignored because the mode must sit inside an object, and a cipher that cannot
  // be opened yields an empty key while its "all" scope still loads.
  const Case cases[] = {
      {R"({"baseUrl":"  https://proxy.example/v1 ","model":"DEEPSEEK-CHAT","reasonerModel":"deepseek-reasoner"})",
       "https://proxy.example/v1", "deepseek-flash", "deepseek-v4-pro", "nonprivate"},
      {R"({"baseUrl":"   ","model":"  ","scope":{"mode":"summary"}})", kDefaultBaseUrl, "deepseek-flash",
       "deepseek-v4-pro", "summary"},
      {R"({"model":"My-Model","scope":{"mode":"everything"}})", kDefaultBaseUrl, "My-Model",
       "deepseek-v4-pro", "nonprivate"},
      {R"({"model":7,"baseUrl":null,"scope":"all"})", kDefaultBaseUrl, "deepseek-flash", "deepseek-v4-pro",
       "nonprivate"},
      {R"({"scope":{"mode":"all"},"apiKeyCipher":"v1.AAAA.AAAA"})", kDefaultBaseUrl, "deepseek-flash",
       "deepseek-v4-pro", "all"},
  };
  for (const auto& c : cases) {
    store::setMeta(kAiConfigKey, c.stored);
    const AiSettings s = loadAiSettings();
    EXPECT_EQ(s.baseUrl, c.baseUrl) << c.stored;
    EXPECT_EQ(s.model, c.model) << c.stored;
    EXPECT_EQ(s.reasonerModel, c.reasonerModel) << c.stored;
    EXPECT_EQ(s.scope.mode, c.mode) << c.stored;
    EXPECT_EQ(s.apiKey, "") << c.stored;
  }
}

TEST(AiSettings, SaveStoresTheSealedFormInOrder) {
  TempProfile profile;
  // Each field of the argument is an optional around another optional: leaving it out keeps the
  // stored value, while naming it with an empty inner value clears it.
  AiSettings saved = saveAiSettings({.apiKey = std::optional<std::string>("sk-abc"),
                                     .baseUrl = std::optional<std::string>(" https://proxy.example "),
                                     .model = std::optional<std::string>("Custom-1"),
                                     .scope = std::optional<ReadScope>(ReadScope{"summary"})});
  EXPECT_EQ(saved.apiKey, "sk-abc");
  EXPECT_EQ(saved.baseUrl, "https://proxy.example");
  EXPECT_EQ(saved.model, "Custom-1");

  const Json stored = Json::parse(storedText());
  std::vector<std::string> keys;
  // Collects the keys in iteration order. The expected order is not alphabetical, so this also
  // requires Json to keep insertion order; a sorted object would put apiKeyCipher first.
  // reasonerModel is written although the call did not name it.
  for (auto it = stored.begin(); it != stored.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"baseUrl", "model", "reasonerModel", "scope", "apiKeyCipher"}));
  EXPECT_EQ(stored["baseUrl"], "https://proxy.example");
  EXPECT_EQ(stored["scope"], Json({{"mode", "summary"}}));
  EXPECT_TRUE(stored["apiKeyCipher"].get<std::string>().starts_with("v1."));
  EXPECT_EQ(storedText().find("sk-abc"), std::string::npos);

  const AiSettings loaded = loadAiSettings();
  EXPECT_EQ(loaded.apiKey, "sk-abc");
  EXPECT_EQ(loaded.model, "Custom-1");
  EXPECT_FALSE(isKnownModel(loaded.model));
  EXPECT_TRUE(hasApiKey());

  // Unnamed fields stay; cleared fields fall back; a cleared key leaves an empty cipher.
  saved = saveAiSettings({.apiKey = std::optional<std::string>(), .baseUrl = std::optional<std::string>()});
  // The returned settings carry the default address while the stored object below has no baseUrl
  // at all, so the default is applied at load time and not frozen into the profile.
  EXPECT_EQ(saved.baseUrl, kDefaultBaseUrl);
  EXPECT_EQ(saved.model, "Custom-1");
  EXPECT_EQ(saved.scope.mode, "summary");
  const Json after = Json::parse(storedText());
  EXPECT_FALSE(after.contains("baseUrl"));
  EXPECT_EQ(after["apiKeyCipher"], "");
  EXPECT_FALSE(hasApiKey());
  EXPECT_EQ(loadAiSettings().baseUrl, kDefaultBaseUrl);

  saveAiSettings({.apiKey = std::optional<std::string>("   ")});
  EXPECT_FALSE(hasApiKey()) << "a key of blanks is no key";
}

TEST(AiSettings, APlainLegacyKeyWorksAndIsSealedOnTheNextSave) {
  TempProfile profile;
  // The value lacks the "v1." prefix, so unsealSecret hands it back as it is and the key keeps
  // working.
  store::setMeta(kAiConfigKey, R"({"model":"deepseek-chat","apiKeyCipher":"sk-legacy"})");
  EXPECT_EQ(loadAiSettings().apiKey, "sk-legacy");
  // Even a save that names no field loads the settings and writes them all back, and that is what
  // seals the old key.
  saveAiSettings({});
  const Json stored = Json::parse(storedText());
  EXPECT_TRUE(stored["apiKeyCipher"].get<std::string>().starts_with("v1."));
  EXPECT_EQ(loadAiSettings().apiKey, "sk-legacy");
}

TEST(AiCommands, TheKeyLeavesOnlyWhenAskedFor) {
  TempProfile profile;
  const auto& commands = api::commands();
  Json r = commands.dispatch("saveAiSettings", {{"apiKey", "sk-bridge"}, {"model", "deepseek-chat"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  EXPECT_FALSE(r["result"].contains("apiKey"));
  EXPECT_EQ(r["result"]["hasKey"], true);
  EXPECT_EQ(r["result"]["model"], "deepseek-flash");

  r = commands.dispatch("loadAiSettings", Json::object());
  // Searches the whole reply, not just the apiKey field, so the key cannot slip out under another
  // name.
  EXPECT_EQ(r.dump().find("sk-bridge"), std::string::npos);
  EXPECT_EQ(r["result"]["hasKey"], true);
  r = commands.dispatch("loadAiSettings", {{"includeKey", true}});
  EXPECT_EQ(r["result"]["apiKey"], "sk-bridge");

  // null clears, an absent field keeps.
  r = commands.dispatch("saveAiSettings", {{"baseUrl", "https://b"}});
  EXPECT_EQ(r["result"]["hasKey"], true);
  r = commands.dispatch("saveAiSettings", {{"apiKey", nullptr}, {"scope", {{"mode", "all"}}}});
  EXPECT_EQ(r["result"]["hasKey"], false);
  EXPECT_EQ(r["result"]["baseUrl"], "https://b");
  EXPECT_EQ(r["result"]["defaultBaseUrl"], kDefaultBaseUrl);
  EXPECT_EQ(r["result"]["scope"]["mode"], "all");
  EXPECT_EQ(commands.dispatch("hasApiKey", Json::object())["result"], false);

  // A number is neither text nor null, so the command refuses it instead of converting it or
  // treating it as a cleared key.
  r = commands.dispatch("saveAiSettings", {{"apiKey", 12345}});
  EXPECT_FALSE(r["ok"]);

  EXPECT_EQ(commands.dispatch("normalizeModelId", {{"id", "Deepseek-Reasoner"}})["result"],
            "deepseek-v4-pro");
  EXPECT_EQ(commands.dispatch("isKnownModel", {{"id", "deepseek-flash"}})["result"], true);
  EXPECT_EQ(commands.dispatch("listAiModels", Json::object())["result"].size(), 2u);
  EXPECT_EQ(commands.dispatch("listReadScopes", Json::object())["result"][1]["label"], "全部非私密（默认）");
  const Json sealed = commands.dispatch("sealSecret", {{"text", "pw"}})["result"];
  EXPECT_EQ(unsealSecret(sealed.get<std::string>()), "pw");
  // A sealed text in the page's hands never turns back into the secret through the bridge.
  const Json unsealed = commands.dispatch("unsealSecret", {{"text", sealed}});
  EXPECT_EQ(unsealed["ok"], false);
  // The quotes are part of the search, because the bare letters could turn up by chance in Base64
  // or in a message.
  EXPECT_EQ(unsealed.dump().find("\"pw\""), std::string::npos);
}

TEST(AiCommands, AFailedSealDoesNotEchoTheKey) {
  TempProfile profile;
  // A directory in place of the key store's file makes sealing fail while the command is already
  // holding the key.
  std::filesystem::create_directories(profile.dir() / "kv.sqlite");
  const Json r = api::commands().dispatch("saveAiSettings", {{"apiKey", "sk-do-not-show"}});
  EXPECT_FALSE(r["ok"]);
  EXPECT_EQ(r["error"]["message"], "设备密钥生成失败");
  EXPECT_EQ(r.dump().find("sk-do-not-show"), std::string::npos);
}

}  // namespace
}  // namespace heye::ai

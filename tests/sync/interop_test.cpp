// Snapshot files cross between the core and a second implementation of the format (tests/sync/interop,
// Node.js with hash-wasm's Argon2id and node:crypto's AES-256-GCM), in both directions.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"

namespace heye::sync {
namespace {

namespace fs = std::filesystem;

// The directory comes from the build, so the script is found whatever the working directory is.
const fs::path kScriptDir = fs::path(HEYE_TEST_SOURCE_DIR) / "sync" / "interop";
// Blanks at both ends and Chinese characters: the two implementations have to derive the key from
// exactly these bytes, without trimming.
constexpr const char* kPassword = " 同步 Pass-1 ";

class Interop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(std::system("node --version > /dev/null 2>&1"), 0) << "node is missing: run scripts/setup";
    ASSERT_TRUE(fs::exists(kScriptDir / "node_modules" / "hash-wasm"))
        << "npm packages of " << kScriptDir << " are missing: run scripts/setup";
    std::string pattern = (fs::temp_directory_path() / "heye-interop-XXXXXX").string();
    // mkdtemp writes the chosen name over the X characters, so it needs the string's own writable
    // buffer.
    dir_ = ::mkdtemp(pattern.data());
    // The script inherits the password through the environment, so it needs no shell quoting and
    // does not appear among the arguments.
    setenv("HEYE_SNAPSHOT_PASSWORD", kPassword, 1);
  }
  void TearDown() override {
    unsetenv("HEYE_SNAPSHOT_PASSWORD");
    std::error_code ec;
    // The error code form does not throw, so a failed clean-up cannot hide the result of the test.
    fs::remove_all(dir_, ec);
  }

  // Runs the script; answers its exit status and what it printed.
  int node(const std::string& args, std::string* out = nullptr) {
    // Error output is merged into the answer so that a failing test can show it. A successful
    // decrypt therefore has to print nothing besides its JSON.
    const std::string command = "node '" + (kScriptDir / "snapshot.mjs").string() + "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return -1;
    std::string text;
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) text.append(buf, n);
    // This is the wait status of the shell, so an exit code of 1 arrives as 256. Compare it with 0
    // only.
    const int status = ::pclose(pipe);
    if (out) *out = text;
    return status;
  }

  fs::path path(const char* name) const { return dir_ / name; }

  static void write(const fs::path& p, const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // script opens it.
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  fs::path dir_;
};

TEST_F(Interop, TheOtherArgon2idMatchesAReferenceVector) {
  std::string out;
  EXPECT_EQ(node("selftest", &out), 0) << out;
}

TEST_F(Interop, CoreFileOpensElsewhere) {
  const std::string plain = crypto::randomBytes(100000);
  write(path("core.hye"), encryptSnapshot(plain, kPassword, "快照 2026-12-15 09:30"));
  std::string out;
  ASSERT_EQ(node("decrypt '" + path("core.hye").string() + "' '" + path("plain").string() + "'", &out), 0)
      << out;
  EXPECT_EQ(read(path("plain")), plain);
  const Json result = Json::parse(out);
  EXPECT_EQ(result["verified"], true);
  EXPECT_EQ(result["header"]["name"], "快照 2026-12-15 09:30");
  // The header gives the length of the plain data, here 100000, not that of the sealed file.
  EXPECT_EQ(result["header"]["size"], plain.size());
}

TEST_F(Interop, CoreFileSealedForItsVersionOpensElsewhere) {
  const std::string plain = crypto::randomBytes(1000);
  // The fourth argument is the version id the file is sealed for; it appears in the header as
  // bind.
  write(path("bound.hye"), encryptSnapshot(plain, kPassword, "快照", "20261215-093000"));
  std::string out;
  ASSERT_EQ(node("decrypt '" + path("bound.hye").string() + "' '" + path("plain").string() + "'", &out), 0)
      << out;
  EXPECT_EQ(read(path("plain")), plain);
  EXPECT_EQ(Json::parse(out)["header"]["bind"], "20261215-093000");
}

TEST_F(Interop, OtherFileOpensInTheCore) {
  // The two Chinese characters add 6 bytes, so the size in the header has to be 100006, counted in
  // bytes.
  const std::string plain = crypto::randomBytes(100000) + "结尾";
  write(path("plain"), plain);
  std::string out;
  ASSERT_EQ(
      node("encrypt '" + path("plain").string() + "' '" + path("other.hye").string() + "' 'attachment:42'",
           &out),
      0)
      << out;
  const std::string file = read(path("other.hye"));
  const DecryptedSnapshot opened = decryptSnapshot(file, kPassword);
  EXPECT_EQ(opened.data, plain);
  EXPECT_TRUE(opened.verified);
  EXPECT_EQ(opened.header.name, "attachment:42");
  EXPECT_EQ(opened.header.size, static_cast<int64_t>(plain.size()));
  // Both writers produce the same header text for the same fields.
  EXPECT_EQ(
      readSnapshotHeader(file)->toJson().dump(),
      file.substr(6, size_t{static_cast<unsigned char>(file[4])} << 8 | static_cast<unsigned char>(file[5])));
}

}  // namespace
}  // namespace heye::sync

// The HYE1 Snapshot file: layout, round trips, and how damaged or foreign files fail.
#include "core/sync/snapshot.h"

#include <gtest/gtest.h>

#include "core/api/command_table.h"
#include "core/common/error.h"
#include "core/crypto/crypto.h"
#include "support/cheap_keys.h"

namespace heye::sync {
namespace {

// One text covers a wrong password, a damaged body and an unusable salt or IV, so the tests
// compare against the whole message.
constexpr const char* kCannotOpen = "同步密码不对，或快照已损坏";
constexpr const char* kNotSnapshot = "不是 HYE1 快照文件";

using testing::CheapKeys;

// Only Error is caught; another exception type escapes and fails the test. A call that returns
// normally gives "(no error)", which matches none of the expected messages, so a missing failure
// shows up in the comparison.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const Error& e) {
    return e.what();
  }
  return "(no error)";
}

// Reads bytes 4 and 5, high byte first: 0x01 0x23 gives 1 * 256 + 35 = 291. Without the casts to
// unsigned char, a byte of 0x80 or more could turn negative where char is signed. The file must
// hold at least 6 bytes.
size_t headerLength(const std::string& file) {
  return size_t{static_cast<unsigned char>(file[4])} << 8 | static_cast<unsigned char>(file[5]);
}

// The same file with its header object changed by `edit`, the length field following the new header.
std::string withHeader(const std::string& file, const std::function<void(Json&)>& edit) {
  const size_t length = headerLength(file);
  Json header = Json::parse(file.substr(6, length));
  edit(header);
  // dump() without arguments writes the same compact form the snapshot writer uses, so an edit
  // that changed nothing would give back the same bytes. A failure after an edit therefore comes
  // from the edit, not from the rewriting.
  const std::string text = header.dump();
  std::string out = "HYE1";
  out += static_cast<char>(text.size() >> 8);
  out += static_cast<char>(text.size() & 0xff);
  // The sealed body and its tag are copied untouched; only the header and its length differ from
  // the input.
  return out + text + file.substr(6 + length);
}

// One file sealed with the real key derivation, shared by the tests that need it.
class RealSnapshot : public ::testing::Test {
 protected:
  // Runs once before the first test of the suite, so the costly derivation happens once for
  // sealing. The blanks around the password are deliberate input for the test that opens the file
  // with and without them.
  static void SetUpTestSuite() {
    file_ = new std::string(encryptSnapshot(plain(), "  pass word ", "本地覆盖上传"));
  }
  static void TearDownTestSuite() { delete file_; }
  // Rebuilt on each call but always the same 15 + 3000 = 3015 bytes, so tests can compare against
  // a fresh copy. The cast keeps the low 8 bits of i * 7; as 7 is odd, the loop runs through all
  // 256 byte values, zero included.
  static std::string plain() {
    std::string data = "SQLite format 3";
    for (int i = 0; i < 3000; ++i) data += static_cast<char>(i * 7);
    return data;
  }
  static const std::string& file() { return *file_; }

 private:
  static inline std::string* file_ = nullptr;
};

TEST_F(RealSnapshot, HasTheDocumentedLayout) {
  const std::string& f = file();
  ASSERT_GT(f.size(), 6u);
  EXPECT_EQ(f.substr(0, 4), "HYE1");
  const size_t length = headerLength(f);
  // GCM output is as long as its input, so beyond the 6 fixed bytes and the header only the
  // 16-byte tag is added.
  EXPECT_EQ(f.size(), 6 + length + plain().size() + 16);

  const std::string text = f.substr(6, length);
  const Json header = Json::parse(text);
  EXPECT_EQ(header.dump(), text) << "compact, no blanks";
  std::vector<std::string> keys;
  // Collects the keys in stored order, so the comparison fixes their order as well as their names.
  // There is no "bind" key, because this file was sealed without a place.
  for (auto it = header.begin(); it != header.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"v", "kdf", "alg", "salt", "t", "m", "p", "iv", "name", "size",
                                            "sha256"}));
  EXPECT_EQ(header["v"], 1);
  EXPECT_EQ(header["kdf"], "argon2id");
  EXPECT_EQ(header["alg"], "AES-256-GCM");
  EXPECT_EQ(header["t"], 3);
  EXPECT_EQ(header["m"], 65536);
  EXPECT_EQ(header["p"], 1);
  // Base64 turns each started group of 3 bytes into 4 characters: 16 salt bytes give 24, and the
  // 12 IV bytes checked below give 16.
  EXPECT_EQ(header["salt"].get<std::string>().size(), 24u);
  EXPECT_EQ(crypto::base64Decode(header["salt"].get<std::string>()).value_or("").size(), 16u);
  EXPECT_EQ(header["iv"].get<std::string>().size(), 16u);
  EXPECT_EQ(header["name"], "本地覆盖上传");
  EXPECT_EQ(header["size"], plain().size());
  EXPECT_EQ(header["sha256"], crypto::sha256Hex(plain()));
  // The first 15 bytes are the readable prefix of plain(); the search covers the whole file,
  // header included.
  EXPECT_EQ(f.find(plain().substr(0, 15)), std::string::npos) << "the body is not the plain data";

  auto read = readSnapshotHeader(f);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->toJson(), header);
}

TEST_F(RealSnapshot, OpensWithThePasswordAsTyped) {
  const DecryptedSnapshot opened = decryptSnapshot(file(), "  pass word ");
  EXPECT_EQ(opened.data, plain());
  EXPECT_TRUE(opened.verified);
  EXPECT_EQ(opened.header.name, "本地覆盖上传");
  EXPECT_EQ(errorOf([&] { decryptSnapshot(file(), "pass word"); }), kCannotOpen) << "blanks are part of it";
}

TEST_F(RealSnapshot, IgnoresTheHeaderKdfParameters) {
  // The cost values written in the header are not used to derive the key. If m = 8 or t = 1 were
  // followed, the key would differ from the sealing key and the tag check would fail.
  const std::string changed = withHeader(file(), [](Json& h) {
    h["t"] = 1;
    h["m"] = 8;
    h["p"] = 4;
    h["v"] = 9;
    h["kdf"] = "scrypt";
  });
  EXPECT_EQ(decryptSnapshot(changed, "  pass word ").data, plain());
}

TEST(Snapshot, RefusesAnEmptyOrBlankPassword) {
  // Passwords made only of blanks are refused, while blanks around other text are kept as part of
  // the password. The last entry is the UTF-8 form of the ideographic space U+3000, so the check
  // must reach beyond ASCII.
  for (const char* password : {"", " ", "   ", "\t\n", "\xe3\x80\x80"})
    EXPECT_EQ(errorOf([&] { encryptSnapshot("data", password, "n"); }), "需要同步密码") << password;
  CheapKeys keys;
  const std::string file = encryptSnapshot("data", "pw", "n");
  EXPECT_EQ(errorOf([&] { decryptSnapshot(file, ""); }), "需要同步密码");
  EXPECT_THROW(deriveSnapshotKey("", std::string(16, 's')), Error);
}

TEST(Snapshot, SameDataTwiceGivesTwoFilesThatBothOpen) {
  CheapKeys keys;
  const std::string a = encryptSnapshot("same bytes", "pw", "n"),
                    b = encryptSnapshot("same bytes", "pw", "n");
  // Salt and IV are drawn anew for each file, so equal data under an equal password does not show
  // as equal files.
  EXPECT_NE(a, b);
  EXPECT_NE(readSnapshotHeader(a)->salt, readSnapshotHeader(b)->salt);
  EXPECT_NE(readSnapshotHeader(a)->iv, readSnapshotHeader(b)->iv);
  EXPECT_EQ(decryptSnapshot(a, "pw").data, "same bytes");
  EXPECT_EQ(decryptSnapshot(b, "pw").data, "same bytes");
}

TEST(Snapshot, EmptyAndLargeDataRoundTrip) {
  CheapKeys keys;
  const std::string big = crypto::randomBytes(3 << 20);
  // The single zero byte would be lost if the data were ever handled as a C string; the large case
  // is 3 MiB.
  for (const std::string& data : {std::string(), std::string(1, '\0'), big}) {
    const std::string file = encryptSnapshot(data, "pw", "attachment:0b7a");
    EXPECT_EQ(readSnapshotHeader(file)->size, static_cast<int64_t>(data.size()));
    const auto opened = decryptSnapshot(file, "pw");
    EXPECT_EQ(opened.data, data);
    EXPECT_TRUE(opened.verified);
  }
}

TEST(Snapshot, EveryChangedBodyByteFailsAuthentication) {
  CheapKeys keys;
  const std::string file = encryptSnapshot("twenty-one bytes long", "pw", "n");
  // The loop below starts right after the header and runs over 21 bytes of ciphertext and 16 of
  // tag. With the lowest and the highest bit flipped in turn, that makes 37 * 2 = 74 damaged
  // files, each with one wrong bit.
  const size_t body = 6 + headerLength(file);
  ASSERT_EQ(file.size() - body, 21u + 16u);
  for (size_t i = body; i < file.size(); ++i)
    for (unsigned char bit : {0x01, 0x80}) {
      std::string changed = file;
      changed[i] ^= static_cast<char>(bit);
      EXPECT_EQ(errorOf([&] { decryptSnapshot(changed, "pw"); }), kCannotOpen) << "byte " << i;
    }
  EXPECT_EQ(errorOf([&] { decryptSnapshot(file.substr(0, file.size() - 1), "pw"); }), kCannotOpen)
      << "cut tag";
  EXPECT_EQ(errorOf([&] { decryptSnapshot(file + "x", "pw"); }), kCannotOpen) << "trailing byte";
  // 15 bytes after the header are one too few for a tag, so the length must be checked before 16
  // is taken from it.
  EXPECT_EQ(errorOf([&] { decryptSnapshot(file.substr(0, body + 15), "pw"); }), kCannotOpen)
      << "no room for a tag";
  EXPECT_EQ(errorOf([&] { decryptSnapshot(file, "pW"); }), kCannotOpen);
}

TEST(Snapshot, HeaderChangesThatDoNotFailOrDo) {
  CheapKeys keys;
  const std::string file = encryptSnapshot("payload", "pw", "n");

  // In a file sealed without a place the tag does not cover the header, so a changed digest still
  // lets the data open. Only `verified` tells, and callers have to look at it.
  const std::string digest = withHeader(file, [](Json& h) { h["sha256"] = std::string(64, '0'); });
  const auto opened = decryptSnapshot(digest, "pw");
  EXPECT_EQ(opened.data, "payload");
  EXPECT_FALSE(opened.verified);
  const auto upper =
      decryptSnapshot(withHeader(file,
                                 [](Json& h) {
                                   std::string s = h["sha256"];
                                   for (char& c : s)
                                     c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
                                   h["sha256"] = s;
                                 }),
                      "pw");
  EXPECT_FALSE(upper.verified) << "the digest is compared as written";
  EXPECT_TRUE(decryptSnapshot(withHeader(file, [](Json& h) { h["size"] = 1; }), "pw").verified)
      << "size is a label, not a check";

  // Salt and IV feed the decryption itself. A different value breaks the tag check; a wrong
  // length, a wrong type or a missing field has to end in the same message rather than a type
  // error of its own. The array and the text are valid JSON, but hold no fields.
  const std::pair<const char*, std::function<void(Json&)>> fatal[] = {
      {"other salt", [](Json& h) { h["salt"] = crypto::base64Encode(std::string(16, 's')); }},
      {"other iv", [](Json& h) { h["iv"] = crypto::base64Encode(std::string(12, 'i')); }},
      {"salt not Base64", [](Json& h) { h["salt"] = "not base64!!"; }},
      {"salt of 8 bytes", [](Json& h) { h["salt"] = crypto::base64Encode("8 bytes!"); }},
      {"iv of 16 bytes", [](Json& h) { h["iv"] = crypto::base64Encode(std::string(16, 'i')); }},
      {"salt missing", [](Json& h) { h.erase("salt"); }},
      {"iv a number", [](Json& h) { h["iv"] = 12; }},
      {"header an array",
       [](Json& h) {
         h = Json::array({1, 2});
       }},
      {"header a text", [](Json& h) { h = "HYE1"; }},
  };
  for (const auto& [name, edit] : fatal)
    EXPECT_EQ(errorOf([&] { decryptSnapshot(withHeader(file, edit), "pw"); }), kCannotOpen) << name;
}

TEST(Snapshot, ForeignAndCutFiles) {
  CheapKeys keys;
  const std::string file = encryptSnapshot("payload", "pw", "n");
  const size_t length = headerLength(file);
  // Keeps the header without its body and claims 65535 bytes, far more than follow. The list below
  // also cuts the last header byte, so what is left is not complete JSON.
  std::string lengthBeyond = file.substr(0, 6 + length);
  lengthBeyond[4] = '\xff';
  lengthBeyond[5] = '\xff';

  // Without the exact four magic bytes a file counts as foreign, and so does one too short to hold
  // them.
  const std::pair<const char*, std::string> notSnapshot[] = {
      {"empty", ""},
      {"three bytes", "HYE"},
      {"other magic", "HYE2" + file.substr(4)},
      {"lower case", "hye1" + file.substr(4)},
      {"zip", std::string("PK\x03\x04", 4) + file.substr(4)},
  };
  for (const auto& [name, bytes] : notSnapshot) {
    EXPECT_EQ(errorOf([&] { decryptSnapshot(bytes, "pw"); }), kNotSnapshot) << name;
    EXPECT_FALSE(readSnapshotHeader(bytes)) << name;
  }

  // The magic is right here, so the failure comes from parsing the header text. The entries with a
  // zero byte give their length explicitly, because a plain literal would end at that byte.
  const std::pair<const char*, std::string> unparsable[] = {
      {"magic only", "HYE1"},
      {"half a length", "HYE1\x01"},
      {"zero length", std::string("HYE1\0\0", 6) + file.substr(6)},
      {"header cut short", file.substr(0, 6 + length / 2)},
      {"length beyond the file", lengthBeyond.substr(0, 6 + length - 1)},
      {"length one short",
       [&] {
         std::string f = file;
         // One less leaves the closing brace out of the header text, which then no longer parses.
         f[5] = static_cast<char>(f[5] - 1);
         return f;
       }()},
      {"not UTF-8", std::string("HYE1\0\x03", 6) + "\"\xff\""},
      {"not JSON", std::string("HYE1\0\x05", 6) + "hello"},
  };
  for (const auto& [name, bytes] : unparsable) {
    const std::string error = errorOf([&] { decryptSnapshot(bytes, "pw"); });
    EXPECT_NE(error.find("parse error"), std::string::npos) << name << ": " << error;
    // The same bytes that make decryptSnapshot throw give an empty result here, not an exception.
    EXPECT_FALSE(readSnapshotHeader(bytes)) << name;
  }
}

TEST(Snapshot, DeeplyNestedHeadersFailCleanly) {
  auto file = [](const std::string& header) {
    return "HYE1" + std::string(1, static_cast<char>(header.size() >> 8)) +
           static_cast<char>(header.size() & 0xff) + header;
  };
  // 64000 brackets fit the two-byte length field and form valid JSON nested 32000 deep. Parsing
  // succeeds, and the file is refused because an array has no salt or IV.
  const std::string closed = file(std::string(32000, '[') + std::string(32000, ']'));
  EXPECT_EQ(errorOf([&] { decryptSnapshot(closed, "pw"); }), kCannotOpen);
  EXPECT_FALSE(readSnapshotHeader(closed));
  // 65535 is the largest length the field can state. The text is already wrong at its second
  // character, since an object must go on with a key or a closing brace.
  const std::string open = file(std::string(65535, '{'));
  EXPECT_NE(errorOf([&] { decryptSnapshot(open, "pw"); }).find("parse error"), std::string::npos);
  EXPECT_FALSE(readSnapshotHeader(open));
}

TEST(Snapshot, HeaderLengthIsBigEndian) {
  CheapKeys keys;
  // Header length with an empty name. Each 'n' adds one byte, so a name of 0x0123 - base letters
  // gives a header of exactly 291 bytes, whose two length bytes differ and would show a swapped
  // order. The assertion keeps the unsigned subtraction from wrapping.
  const size_t base = headerLength(encryptSnapshot("abc", "pw", ""));
  ASSERT_LT(base, 0x0123u);
  const std::string file = encryptSnapshot("abc", "pw", std::string(0x0123 - base, 'n'));
  EXPECT_EQ(static_cast<unsigned char>(file[4]), 0x01);
  EXPECT_EQ(static_cast<unsigned char>(file[5]), 0x23);
  EXPECT_EQ(decryptSnapshot(file, "pw").data, "abc");

  // The largest header that fits, and one byte more.
  const std::string largest = encryptSnapshot("abc", "pw", std::string(0xffff - base, 'n'));
  EXPECT_EQ(headerLength(largest), 0xffffu);
  EXPECT_EQ(decryptSnapshot(largest, "pw").data, "abc");
  // A header of 65536 bytes does not fit in 16 bits; it must be refused, as the stored length
  // would otherwise read 0.
  EXPECT_THROW(encryptSnapshot("abc", "pw", std::string(0x10000 - base, 'n')), Error);
}

TEST(Snapshot, HeaderFieldsOfTheWrongTypeReadAsDefaults) {
  const std::string text = R"({"v":"1","name":5,"size":-3,"sha256":null,"t":1e3,"m":18446744073709551615})";
  // The header text is shorter than 256 bytes, so the high length byte is zero and the low one
  // holds the whole length. No body follows: reading the header does not need one.
  const std::string file = "HYE1" + std::string(1, '\0') + static_cast<char>(text.size()) + text;
  const auto header = readSnapshotHeader(file);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->v, 1);
  EXPECT_EQ(header->name, "");
  // An integer is taken as it stands, even a negative one, so code using `size` cannot rely on its
  // range. By contrast, the fraction form 1e3 and a number beyond the signed 64-bit range fall
  // back to the defaults 3 and 65536.
  EXPECT_EQ(header->size, -3);
  EXPECT_EQ(header->sha256, "");
  EXPECT_EQ(header->t, 3);
  EXPECT_EQ(header->m, 65536);
}

TEST(SnapshotCommands, CarryBytesAsBase64) {
  CheapKeys keys;
  const auto& commands = api::commands();
  // Holds a zero byte and bytes that are not valid UTF-8, which JSON text cannot carry directly;
  // hence Base64 in both directions.
  const std::string plain = std::string("\0\x01\xfe\xff", 4) + "数据";
  Json r = commands.dispatch(
      "encryptSnapshot", {{"base64", crypto::base64Encode(plain)}, {"password", "pw"}, {"name", "快照 1"}});
  ASSERT_TRUE(r["ok"]) << r.dump();
  const std::string file = r["result"]["base64"];

  r = commands.dispatch("readSnapshotHeader", {{"base64", file}});
  EXPECT_EQ(r["result"]["name"], "快照 1");
  r = commands.dispatch("decryptSnapshot", {{"base64", file}, {"password", "pw"}});
  EXPECT_EQ(r["result"]["base64"], crypto::base64Encode(plain));
  EXPECT_EQ(r["result"]["verified"], true);
  EXPECT_EQ(r["result"]["header"]["size"], plain.size());

  r = commands.dispatch("decryptSnapshot", {{"base64", file}, {"password", "secret-guess"}});
  EXPECT_EQ(r["error"]["message"], kCannotOpen);
  // Searches the whole reply, not just the message, so the password tried may not come back in any
  // field.
  EXPECT_EQ(r.dump().find("secret-guess"), std::string::npos);
  EXPECT_FALSE(commands.dispatch("decryptSnapshot", {{"base64", "***"}, {"password", "pw"}})["ok"]);
  // Valid Base64 of something that is not a snapshot gives a null result, whereas broken Base64
  // above is a failed command.
  EXPECT_TRUE(commands.dispatch("readSnapshotHeader", {{"base64", crypto::base64Encode("nope")}})["result"]
                  .is_null());
}

}  // namespace
}  // namespace heye::sync

namespace heye::sync {
namespace {

// A file sealed for its version id: no byte of its header may change, and the file served under another
// id (an older version passed off as a newer one) is refused; a file of the original form opens but is
// never verified where a place was expected.
TEST(Snapshot, AFileSealedForItsPlaceOpensOnlyThere) {
  CheapKeys keys;
  // The fourth argument is the place the file belongs to. It is written to the header as "bind"
  // and raises the form to v 2.
  const std::string older = encryptSnapshot("older journal", "pw", "快照", "20250101-090000");
  const std::string newer = encryptSnapshot("newer journal", "pw", "快照", "20250102-090000");
  const auto opened = decryptSnapshot(newer, "pw", "20250102-090000");
  EXPECT_EQ(opened.data, "newer journal");
  EXPECT_TRUE(opened.verified);
  EXPECT_EQ(opened.header.v, 2);
  EXPECT_EQ(opened.header.bind, "20250102-090000");
  // Password and tag are right here, so the answer names the wrong place instead of damage. The
  // place is compared as a whole: the next line asks for the same id behind "attachment:" and is
  // refused too.
  EXPECT_EQ(errorOf([&] { decryptSnapshot(older, "pw", "20250102-090000"); }), kWrongPlace);
  EXPECT_EQ(errorOf([&] { decryptSnapshot(older, "pw", "attachment:20250101-090000"); }), kWrongPlace);

  // The seal of this form covers the header, so even size and digest edits, which a file without a
  // place survives, stop it from opening. Lowering v to 1 does not help, because the tag was made
  // for the other form.
  const std::pair<const char*, std::function<void(Json&)>> edits[] = {
      {"another place", [](Json& h) { h["bind"] = "20250102-090000"; }},
      {"the place removed", [](Json& h) { h.erase("bind"); }},
      {"the place removed and the form lowered",
       [](Json& h) {
         h.erase("bind");
         h["v"] = 1;
       }},
      {"another name", [](Json& h) { h["name"] = "别的"; }},
      {"another size", [](Json& h) { h["size"] = 1; }},
      {"another digest", [](Json& h) { h["sha256"] = std::string(64, '0'); }},
  };
  for (const auto& [label, edit] : edits) {
    const std::string changed = withHeader(older, edit);
    // Most of these edits leave the older id in "bind" while the newer one is asked for, yet the
    // answer is kCannotOpen: the tag is checked before the place. The call without a place shows
    // that the edits fail on their own.
    EXPECT_EQ(errorOf([&] { decryptSnapshot(changed, "pw", "20250102-090000"); }), kCannotOpen) << label;
    EXPECT_EQ(errorOf([&] { decryptSnapshot(changed, "pw"); }), kCannotOpen) << label;
  }

  const std::string original = encryptSnapshot("old form", "pw", "快照");
  EXPECT_EQ(readSnapshotHeader(original)->v, 1);
  EXPECT_TRUE(decryptSnapshot(original, "pw").verified);
  // The digest still matches, but nothing in this form says where the file belongs, so the data is
  // returned with `verified` false.
  const auto placed = decryptSnapshot(original, "pw", "20250102-090000");
  EXPECT_EQ(placed.data, "old form");
  EXPECT_FALSE(placed.verified);
}

}  // namespace
}  // namespace heye::sync

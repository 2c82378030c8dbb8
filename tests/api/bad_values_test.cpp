// Values a page or a script may send that the core must refuse with a clear error, storing nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/api/command_table.h"
#include "core/crypto/crypto.h"
#include "photos/images.h"
#include "support/profile.h"

namespace heye::api {
namespace {

// Takes the arguments as text, so oversized, deeply nested and out-of-range values reach the
// dispatcher's own parsing first.
Json call(const std::string& name, const std::string& args) {
  return commands().dispatchText(name, args);
}

// The result is valid JSON at any depth, so a refusal must come from the nesting and not from the
// syntax.
std::string nested(size_t depth) {
  return std::string(depth, '[') + std::string(depth, ']');
}

// A real JPEG whose frame header claims `width` × `height` and whose scan stops right after its header.
std::string jpegWithoutScan(uint16_t width, uint16_t height) {
  std::string jpeg = testing::makeImage({.width = 64, .height = 48, .format = ".jpg"});
  // Starts after the two bytes that open a JPEG. The bound keeps the furthest byte touched, i + 8,
  // inside the file.
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
    if (jpeg[i] != '\xff') continue;
    // These markers open a baseline or a progressive frame. After the marker come two length bytes
    // and one for the precision, so the height is at i + 5 and the width at i + 7.
    if (marker == 0xC0 || marker == 0xC2) {
      testing::putBigEndian(jpeg, i + 5, height, 2);
      testing::putBigEndian(jpeg, i + 7, width, 2);
    } else if (marker == 0xDA) {
      const size_t length =
          static_cast<unsigned char>(jpeg[i + 2]) << 8 | static_cast<unsigned char>(jpeg[i + 3]);
      // The stored length includes its own two bytes but not the marker, so the header ends at i +
      // 2 + length. The end marker is added to make the file look closed although no picture data
      // follows.
      return jpeg.substr(0, i + 2 + length) + "\xff\xd9";
    }
  }
  ADD_FAILURE() << "no scan in the test JPEG";
  return jpeg;
}

TEST(BadValues, AreRefusedAndStoreNothing) {
  testing::TempProfile profile;
  // The one valid record. The checks at the end compare the store with it, so any trace of a
  // refused call shows up.
  const Json kept = call("createEntry", R"({"kind":"moment","title":"留着","occurred_at":1700000000000})");
  ASSERT_TRUE(kept["ok"].get<bool>()) << kept.dump();
  const std::string id = kept["result"]["id"].get<std::string>();
  const std::string photo = testing::makeImage({.width = 64, .height = 48, .format = ".jpg"});

  const std::string bigText(5u << 20, 'x');
  // A valid photo followed by bytes a decoder never reads: only its size is wrong.
  const std::string bigPhoto = photo + std::string((41u << 20) - photo.size(), '\0');
  struct Case {
    const char* label;
    const char* command;
    std::string args;
    const char* kind;     // expected error kind, or null
    const char* message;  // expected error message, or null
  };
  // Joins the fields in as raw JSON text, so they must already be quoted and escaped.
  const auto patch = [&](const std::string& fields) {
    return R"({"id":")" + id + R"(","patch":{)" + fields + "}}";
  };
  // The unsigned maximum would turn into -1 if forced into a signed number. The instant used for
  // the year 10000 lies a full day past the end of 9999 in UTC, so no time zone brings it back.
  // The 41 MB photo grows by a third in base64 to about 55 MB, which stays under the 64 MB limit
  // for arguments, so the photo limit is the one that answers. A decoder that reserved memory for
  // 60000 x 60000 pixels would need over 10 GB.
  const std::vector<Case> cases = {
      {"instant at the top of 64 bits", "createEntry",
       R"({"kind":"moment","occurred_at":9223372036854775807})", "bad-arguments", nullptr},
      {"instant at the bottom of 64 bits", "createEntry",
       R"({"kind":"moment","occurred_at":-9223372036854775808})", "bad-arguments", nullptr},
      {"instant beyond 64 signed bits", "createEntry",
       R"({"kind":"moment","occurred_at":18446744073709551615})", "bad-arguments", nullptr},
      {"end beyond the year 9999", "createEntry", R"({"kind":"schedule","end_at":253402387200000})",
       "bad-arguments", nullptr},
      {"day key that is no day", "createEntry", R"({"kind":"moment","day_key":"garbage"})", "bad-arguments",
       nullptr},
      {"patched day key that is no day", "updateEntry", patch(R"("day_key":"garbage")"), "bad-arguments",
       nullptr},
      {"patched day key 29 February of a common year", "updateEntry", patch(R"("day_key":"2023-02-29")"),
       "bad-arguments", nullptr},
      {"patched day key of the year 0", "updateEntry", patch(R"("day_key":"0000-01-01")"), "bad-arguments",
       nullptr},
      {"patched instant in the year 10000", "updateEntry", patch(R"("occurred_at":253402387200000)"),
       "bad-arguments", nullptr},
      {"content of 5 MB", "createEntry", R"({"kind":"note","content":")" + bigText + R"("})", "bad-arguments",
       nullptr},
      {"patched document of 5 MB", "updateEntry", patch(R"("content_json":")" + bigText + R"(")"),
       "bad-arguments", nullptr},
      {"value nested 100 000 deep", "setJson", R"({"key":"deep","value":)" + nested(100'000) + "}",
       "bad-arguments", nullptr},
      {"arguments over 64 MB", "setMeta", R"({"key":"big","value":")" + std::string(65u << 20, 'x') + R"("})",
       "too-large", nullptr},
      {"photo whose header claims 60000 x 60000 and has no picture", "addImage",
       R"({"entryId":")" + id + R"(","fileName":"a.jpg","base64":")" +
           crypto::base64Encode(jpegWithoutScan(60000, 60000)) + R"("})",
       nullptr, "图片解码失败"},
      {"photo cut short and closed", "addImage",
       R"({"entryId":")" + id + R"(","fileName":"b.jpg","base64":")" +
           crypto::base64Encode(jpegWithoutScan(64, 48)) + R"("})",
       nullptr, "图片解码失败"},
      {"photo file over 40 MB", "addImage",
       R"({"entryId":")" + id + R"(","fileName":"c.jpg","base64":")" + crypto::base64Encode(bigPhoto) +
           R"("})",
       nullptr, "图片过大：超过了 40 MB 的上限"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const Json answer = call(c.command, c.args);
    // Cuts the printed answer, because a wrongly accepted call could return several megabytes of
    // content.
    ASSERT_FALSE(answer["ok"].get<bool>()) << answer.dump().substr(0, 300);
    ASSERT_TRUE(answer["error"]["message"].is_string());
    if (c.kind) {
      EXPECT_EQ(answer["error"].value("kind", ""), c.kind);
    }
    if (c.message) {
      EXPECT_EQ(answer["error"]["message"], c.message);
    }
  }

  // Compares the whole entry, so a refused patch must not have changed even one of its fields.
  EXPECT_EQ(call("getEntry", R"({"id":")" + id + R"("})")["result"], kept["result"]);
  EXPECT_EQ(call("countEntries", "{}")["result"], 1);
  EXPECT_EQ(call("listRecordDays", "{}")["result"], Json::array({kept["result"]["day_key"]}));
  // The entry exists, so an empty list shows that none of the three refused photos left an
  // attachment behind.
  EXPECT_EQ(call("listAttachments", R"({"entryId":")" + id + R"("})")["result"], Json::array());
  // getMeta reads both keys, the one sent through setJson and the one sent through setMeta, and
  // null means nothing was stored.
  for (const char* key : {"deep", "big"})
    EXPECT_EQ(call("getMeta", R"({"key":")" + std::string(key) + R"("})")["result"], nullptr);
}

}  // namespace
}  // namespace heye::api

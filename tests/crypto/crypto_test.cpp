// Known answers for the primitives, and the strictness of the Base64 decoder.
#include <argon2.h>
#include <gtest/gtest.h>

#include <string>

#include "core/crypto/crypto.h"

namespace heye::crypto {
namespace {

// Turns each pair of hex digits into one byte: "fe" becomes 254. A single digit left at the end is
// ignored, and a pair that doesn't start with a hex digit makes stoi throw.
std::string unhex(std::string_view hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return out;
}

TEST(Base64, EncodesAndDecodesTheRfc4648Vectors) {
  const std::pair<const char*, const char*> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
  };
  for (auto [plain, encoded] : cases) {
    EXPECT_EQ(base64Encode(plain), encoded);
    // Comparing with an optional tells an empty result from a refusal: the empty text has to
    // decode to an empty string, not to nullopt.
    EXPECT_EQ(base64Decode(encoded), std::optional<std::string>(plain)) << encoded;
  }
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Lengths run 0, 37, 74 and so on up to 222. As 37 leaves 1 when divided by 3, successive
  // lengths go through all three padding forms.
  for (size_t n = 0; n <= all.size(); n += 37)
    EXPECT_EQ(base64Decode(base64Encode(all.substr(0, n))), all.substr(0, n));
  // FB FF splits into the six-bit groups 62, 63 and 60, which are +, / and 8, so the two symbols
  // that differ in the URL-safe alphabet are both used.
  EXPECT_EQ(base64Encode("\xfb\xff"), "+/8=");
}

TEST(Base64, RefusesEverythingButTheCanonicalForm) {
  // Two different texts must never decode to the same bytes. In Zh== the h is 33, binary 100001,
  // while one byte uses only its top two bits, so the last 1 is stray; g, 100000, is the accepted
  // spelling. The final entry is four bytes long, so its length passes and only the alphabet check
  // can refuse it.
  const char* bad[] = {
      "Zg",         // no padding
      "Zg=",        // short group
      "Z===",       // three pads
      "=Zm9",       // pad first
      "Zm=v",       // pad in the middle
      "Zg==Zg==",   // pad before the end
      "Zm9v\n",     // line break
      "Zm9v Zm9v",  // blank
      "Zm-_",       // URL-safe alphabet
      "Zh==",       // stray bits after the last byte
      "Zm9=",       // same, one pad
      "Zm\xc3\xa9",
  };
  for (const char* text : bad) EXPECT_EQ(base64Decode(text), std::nullopt) << text;
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // sha256 returns the raw 32 bytes, whereas sha256Hex gives 64 lowercase digits.
  EXPECT_EQ(sha256("abc").size(), 32u);
}

TEST(Random, GivesTheSizeAskedAndDiffers) {
  EXPECT_EQ(randomBytes(0), "");
  const std::string a = randomBytes(32), b = randomBytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two honest draws of 32 bytes match with a chance of 1 in 2^256, so this doesn't fail at
  // random.
  EXPECT_NE(a, b);
}

// AES-256 cases 13 to 16 of the GCM submission by McGrew and Viega (also NIST's published examples).
struct GcmCase {
  const char* name;
  // Inputs and expected outputs are hex text, passed through unhex or compared with toHex. Long
  // values are split over adjacent literals, which the language joins.
  const char* key;
  const char* iv;
  const char* aad;
  const char* plain;
  const char* cipher;
  const char* tag;
};
// The order matters: the tampering test below picks its entry by index 3.
const GcmCase kGcmCases[] = {
    {"13 empty", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14 one block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15 four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657"
     "ba637b391aafd255",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a0a"
     "bcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16 with associated data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf"
     "5aa0de657"
     "ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6"
     "393ba7a0a"
     "bcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, KnownAnswers) {
  for (const auto& c : kGcmCases) {
    SCOPED_TRACE(c.name);
    const std::string key = unhex(c.key), iv = unhex(c.iv), aad = unhex(c.aad), plain = unhex(c.plain);
    const std::string sealed = aesGcmSeal(key, iv, plain, aad);
    // The sealed form is the ciphertext followed directly by the 16-byte tag, with the IV left
    // out. For an empty plaintext it is the tag alone.
    EXPECT_EQ(toHex(sealed), std::string(c.cipher) + c.tag);
    EXPECT_EQ(aesGcmOpen(key, iv, sealed, aad), plain);
  }
}

TEST(AesGcm, AnyChangeFailsTheTag) {
  // This case has associated data and a plaintext of 60 bytes, not a whole number of blocks, so
  // every input to the tag is in play.
  const auto& c = kGcmCases[3];
  const std::string key = unhex(c.key), iv = unhex(c.iv), aad = unhex(c.aad);
  const std::string sealed = aesGcmSeal(key, iv, unhex(c.plain), aad);
  // Flips the lowest bit of each byte in turn, first through the 60 bytes of ciphertext and then
  // through the 16 of the tag. None of them may yield any plaintext.
  for (size_t i = 0; i < sealed.size(); ++i) {
    std::string changed = sealed;
    changed[i] ^= 0x01;
    EXPECT_EQ(aesGcmOpen(key, iv, changed, aad), std::nullopt) << "byte " << i;
  }
  // Key and IV keep their correct lengths and differ in one bit each, so the call must fail at the
  // tag and return nullopt, not throw as it does for a wrong length.
  std::string otherKey = key, otherIv = iv;
  otherKey[0] ^= 0x80;
  otherIv[11] ^= 0x80;
  EXPECT_EQ(aesGcmOpen(otherKey, iv, sealed, aad), std::nullopt);
  EXPECT_EQ(aesGcmOpen(key, otherIv, sealed, aad), std::nullopt);
  // Leaving out the associated data must fail too, although it isn't part of the sealed bytes.
  EXPECT_EQ(aesGcmOpen(key, iv, sealed, ""), std::nullopt);
  EXPECT_EQ(aesGcmOpen(key, iv, sealed.substr(0, sealed.size() - 1), aad), std::nullopt);
  EXPECT_EQ(aesGcmOpen(key, iv, sealed.substr(0, 15), aad), std::nullopt);  // shorter than a tag
  EXPECT_EQ(aesGcmOpen(key, iv, "", aad), std::nullopt);
}

TEST(AesGcm, RefusesKeysAndIvsOfTheWrongShape) {
  // Sixteen bytes would be a valid AES-128 key, but only 32-byte keys are taken. Each call here
  // has a single wrong argument, so the exception can come from nothing else.
  EXPECT_THROW(aesGcmSeal(std::string(16, 'k'), std::string(12, 'i'), "x"), std::invalid_argument);
  EXPECT_THROW(aesGcmSeal(std::string(32, 'k'), "", "x"), std::invalid_argument);
  // The input is as long as a tag, so it isn't turned away for being short and the 31-byte key is
  // what gets refused.
  EXPECT_THROW(aesGcmOpen(std::string(31, 'k'), std::string(12, 'i'), std::string(16, 't')),
               std::invalid_argument);
}

// RFC 9106 section 5.3 needs a secret value and associated data, which only the context interface takes.
TEST(Argon2id, Rfc9106Vector) {
  std::string password(32, '\x01'), salt(16, '\x02'), secret(8, '\x03'), ad(12, '\x04'), out(32, '\0');
  // Zeroing matters: the allocator callbacks and flags are never set below, and null callbacks
  // make the library use its own allocation. The context only points into the strings above, which
  // must stay alive until argon2_ctx returns.
  argon2_context ctx{};
  ctx.out = reinterpret_cast<uint8_t*>(out.data());
  ctx.outlen = 32;
  ctx.pwd = reinterpret_cast<uint8_t*>(password.data());
  ctx.pwdlen = 32;
  ctx.salt = reinterpret_cast<uint8_t*>(salt.data());
  ctx.saltlen = 16;
  ctx.secret = reinterpret_cast<uint8_t*>(secret.data());
  ctx.secretlen = 8;
  ctx.ad = reinterpret_cast<uint8_t*>(ad.data());
  ctx.adlen = 12;
  ctx.t_cost = 3;
  // Memory is counted in KiB, and Argon2 needs at least 8 per lane, so 32 is the smallest value
  // that 4 lanes allow.
  ctx.m_cost = 32;
  ctx.lanes = 4;
  ctx.threads = 4;
  ctx.version = ARGON2_VERSION_13;
  // An ASSERT, because after an error the output buffer holds no digest worth comparing.
  ASSERT_EQ(argon2_ctx(&ctx, Argon2_id), ARGON2_OK);
  EXPECT_EQ(toHex(out), "0d640df58d78766c08c037a34a8b53c9d01ef0452d75b65eb52520e96b01e659");
}

// The path the snapshot key takes (no secret, no associated data), checked against the reference
// implementation's own vectors, one of them at the snapshot's 64 MiB.
TEST(Argon2id, ReferenceVectorsWithoutSecret) {
  struct Case {
    uint32_t t, m, p;
    const char* hex;
  };
  // The first two rows differ only in their third number and yet have different digests, so that
  // parameter has to reach the library. In the last row 65536 KiB is 64 MiB.
  const Case cases[] = {
      {2, 256, 1, "9dfeb910e80bad0311fee20f9c0e2b12c17987b4cac90c2ef54d5b3021c68bfe"},
      {2, 256, 2, "6d093c501fd5999645e0ea3bf620d7b8be7fd2db59c20d9fff9539da2bf57037"},
      {2, 65536, 1, "09316115d5cf24ed5a15a31a3ba326e5cf32edc24702987c02b6566f61913cf7"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(toHex(argon2id("password", "somesalt", c.t, c.m, c.p, 32)), c.hex) << c.m << " " << c.p;
}

// Each call has one unusable value among otherwise good ones. A refusal has to surface as an
// exception, so that a caller can't go on with a key that was never derived.
TEST(Argon2id, RefusesParametersTheLibraryRejects) {
  EXPECT_THROW(argon2id("password", "short", 3, 256, 1, 32), std::invalid_argument);  // salt under 8 bytes
  EXPECT_THROW(argon2id("password", "somesalt", 0, 256, 1, 32), std::invalid_argument);
}

}  // namespace
}  // namespace heye::crypto

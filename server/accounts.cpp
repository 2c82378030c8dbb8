/*
 * Registers accounts, checks logins and resolves the bearer token of later requests to an account
 * id. Registration and login both check the input's form, then the per-address limit, then spend
 * an Argon2id hash, and end in issue(), which makes a fresh token. The metadata store gets tokens,
 * addresses and failed-login keys as SHA-256 digests. Refusals leave as AuthError with an HTTP
 * status, while a failing hash library surfaces as std::runtime_error.
 */
#include "server/accounts.h"

#include <argon2.h>

#include <algorithm>
#include <thread>

#include "core/crypto/crypto.h"
#include "core/text/text.h"

namespace heye::server {
namespace {

// OWASP's recommended Argon2id setting for password storage: 19 MiB, 2 passes, one lane.
constexpr uint32_t kHashPasses = 2;
constexpr uint32_t kHashMemoryKiB = 19456;
constexpr uint32_t kHashLanes = 1;
constexpr size_t kSaltBytes = 16;
constexpr size_t kHashBytes = 32;
// Travels as 64 lower-case hex digits. isTokenText() derives its length check from this, so a new
// value makes it refuse tokens already handed out.
constexpr size_t kTokenBytes = 32;
constexpr const char* kAddressScope = "address";
constexpr const char* kFailedLoginScope = "failed-login";

// hardware_concurrency() may return 0 when the count is unknown, hence the floor of 2. Each slot
// stands for one running hash: 8 slots can take 8 × 19 MiB = 152 MiB at once.
std::ptrdiff_t hashSlotCount() {
  return std::max<std::ptrdiff_t>(2, std::thread::hardware_concurrency());
}

// Changes ASCII letters only; the bytes of multi-byte UTF-8 characters pass through, so É and é
// stay different.
std::string asciiLower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

bool isTokenText(std::string_view token) {
  if (token.size() != kTokenBytes * 2) return false;
  return std::all_of(token.begin(), token.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The token of "Bearer <token>" (scheme without regard to case), or empty.
std::string bearerToken(std::string_view authorization) {
  constexpr std::string_view scheme = "bearer ";
  // `<=` also refuses a bare scheme with nothing after it.
  if (authorization.size() <= scheme.size() || asciiLower(authorization.substr(0, scheme.size())) != scheme)
    return {};
  std::string token = text::trim(authorization.substr(scheme.size()));
  return isTokenText(token) ? token : std::string();
}

// Holds one hash slot for a scope, waiting while all are taken; the destructor gives it back even
// when the scope is left by an exception.
class SlotHold {
 public:
  explicit SlotHold(std::counting_semaphore<>& slots) : slots_(slots) { slots_.acquire(); }
  ~SlotHold() { slots_.release(); }

 private:
  std::counting_semaphore<>& slots_;
};

// The upper bound counts bytes, while the minimum in registerAccount() counts UTF-16 units. Login
// applies no minimum.
void checkPassword(std::string_view password) {
  if (password.empty()) throw AuthError(400, "email and password are required");
  if (password.size() > kMaxPasswordBytes) throw AuthError(400, "password too long");
}

}  // namespace

// Returns the trimmed address with its letter case kept.
std::optional<std::string> normalEmail(std::string_view email) {
  std::string trimmed = text::trim(email);
  if (trimmed.empty() || trimmed.size() > kMaxEmailBytes) return std::nullopt;
  const size_t at = trimmed.rfind('@');
  // Both sides of the last @ must be non-empty: "a@b" passes, "a@" fails because at + 1 equals the
  // size, 2.
  if (at == std::string::npos || at == 0 || at + 1 == trimmed.size()) return std::nullopt;
  size_t pos = 0;
  while (pos < trimmed.size()) {
    const char32_t c = text::decodeUtf8(trimmed, pos);
    if (c < 0x20 || c == 0x7f || c == 0xfffd || text::isSpace(c)) return std::nullopt;
  }
  return trimmed;
}

Accounts::Accounts(MetadataStore& metadata, const Limits& limits, bool allowRegister)
    : metadata_(metadata), limits_(limits), allowRegister_(allowRegister), hashSlots_(hashSlotCount()) {}

// Checks before recording, so a refused call adds no event. Callers run it after the form checks,
// so malformed input uses up none of the address's allowance.
void Accounts::countCall(const std::string& address, int64_t now) {
  const std::string key = crypto::sha256Hex(address);
  if (int64_t wait = metadata_.blockedFor(kAddressScope, key, limits_.maxAuthPerAddress, kAuthWindowMs, now))
    throw AuthError(429, "too many attempts", wait);
  if (limits_.maxAuthPerAddress > 0) metadata_.recordEvent(kAddressScope, key, kAuthWindowMs, now);
}

Session Accounts::registerAccount(std::string_view email, std::string_view password,
                                  const std::string& address, int64_t now) {
  if (!allowRegister_) throw AuthError(403, "registration is closed");
  const auto normal = normalEmail(email);
  if (!normal) throw AuthError(400, "invalid email");
  checkPassword(password);
  // A character outside the Basic Multilingual Plane, such as most emoji, counts as two units.
  if (text::utf16Length(password) < kMinPasswordUnits)
    throw AuthError(400, "password shorter than 6 characters");
  countCall(address, now);
  // Hashed before the look-up, so that a taken e-mail answers no sooner than a new one.
  const std::string hash = hashPassword(password);
  if (metadata_.findAccount(*normal)) throw AuthError(409, "email already registered");
  // Another registration can take the e-mail after the look-up above, so an empty result here gets
  // the same 409.
  const auto account = metadata_.createAccount(*normal, hash, now);
  if (!account) throw AuthError(409, "email already registered");
  return issue(*account, *normal, now);
}

Session Accounts::login(std::string_view email, std::string_view password, const std::string& address,
                        int64_t now) {
  const auto normal = normalEmail(email);
  if (!normal) throw AuthError(400, "invalid email");
  checkPassword(password);
  countCall(address, now);
  // Lower-cased so that spelling one address in different cases shares a single failure count.
  const std::string key = crypto::sha256Hex(asciiLower(*normal));
  // Stands before the hash: a blocked login costs no Argon2 work, and even the right password gets
  // 429.
  if (int64_t wait =
          metadata_.blockedFor(kFailedLoginScope, key, limits_.maxFailedLogins, kAuthWindowMs, now))
    throw AuthError(429, "too many failed logins", wait);
  const auto account = metadata_.findAccount(*normal);
  // An unknown e-mail costs the same hash as a known one: the answer's time says nothing of who has an
  // account.
  const bool matches = verifyPassword(password, account ? account->passwordHash : dummyHash());
  // The test of `account` keeps a match against the dummy hash from counting as a login. Failures
  // for unknown e-mails are recorded too.
  if (!account || !matches) {
    if (limits_.maxFailedLogins > 0) metadata_.recordEvent(kFailedLoginScope, key, kAuthWindowMs, now);
    throw AuthError(401, "wrong email or password");
  }
  metadata_.forgetEvents(kFailedLoginScope, key);
  return issue(account->id, account->email, now);
}

// The plain token exists only in the returned Session. Its expiry is fixed here, at `now` plus the
// lifetime.
Session Accounts::issue(int64_t account, const std::string& email, int64_t now) {
  Session session{account, email, crypto::toHex(crypto::randomBytes(kTokenBytes))};
  metadata_.addToken(crypto::sha256Hex(session.token), account, now, now + limits_.tokenTtlMs);
  return session;
}

std::optional<int64_t> Accounts::authenticate(std::string_view authorization, int64_t now) {
  const std::string token = bearerToken(authorization);
  if (token.empty()) return std::nullopt;
  return metadata_.accountOfToken(crypto::sha256Hex(token), now);
}

bool Accounts::logout(std::string_view authorization, int64_t now) {
  const std::string token = bearerToken(authorization);
  return !token.empty() && metadata_.revokeToken(crypto::sha256Hex(token), now);
}

std::optional<int64_t> Accounts::revokeAll(std::string_view email, int64_t now) {
  const auto normal = normalEmail(email);
  const auto account = normal ? metadata_.findAccount(*normal) : std::nullopt;
  if (!account) return std::nullopt;
  return metadata_.revokeTokensOf(account->id, now);
}

// Concurrent first callers wait for one hash; if making it throws, the next call tries again. It
// takes a slot through hashPassword(), so don't call it while holding one.
const std::string& Accounts::dummyHash() {
  std::call_once(dummyOnce_, [this] { dummyHash_ = hashPassword(crypto::toHex(crypto::randomBytes(16))); });
  return dummyHash_;
}

std::string Accounts::hashPassword(std::string_view password) {
  const std::string salt = crypto::randomBytes(kSaltBytes);
  std::string encoded(
      argon2_encodedlen(kHashPasses, kHashMemoryKiB, kHashLanes, kSaltBytes, kHashBytes, Argon2_id), '\0');
  int rc;
  {
    SlotHold hold(hashSlots_);
    rc = argon2id_hash_encoded(kHashPasses, kHashMemoryKiB, kHashLanes, password.data(), password.size(),
                               salt.data(), salt.size(), kHashBytes, encoded.data(), encoded.size());
  }
  if (rc != ARGON2_OK) throw std::runtime_error(std::string("argon2id: ") + argon2_error_message(rc));
  // The buffer has room for the terminating NUL, which must not become part of the stored string.
  // That string carries the salt and cost settings, so verifyPassword() needs nothing else.
  encoded.resize(encoded.find('\0'));
  return encoded;
}

bool Accounts::verifyPassword(std::string_view password, const std::string& hash) {
  int rc;
  {
    SlotHold hold(hashSlots_);
    rc = argon2id_verify(hash.c_str(), password.data(), password.size());
  }
  if (rc == ARGON2_OK) return true;
  // Only a true mismatch reads as a wrong password. Other errors, such as an undecodable stored
  // hash, throw and so don't count as failed logins.
  if (rc == ARGON2_VERIFY_MISMATCH) return false;
  throw std::runtime_error(std::string("argon2id: ") + argon2_error_message(rc));
}

}  // namespace heye::server

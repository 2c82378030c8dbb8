// Accounts, passwords and login tokens.
//
// Passwords are kept only as Argon2id hashes in the PHC string form ($argon2id$v=19$m=…,t=…,p=…$salt$hash,
// 16 random salt bytes, 32-byte hash), so their parameters can rise later without breaking old hashes. At
// most as many hashes run at once as the machine has cores (at least two), which bounds their memory.
//
// A token is 32 random bytes written as 64 lower-case hex digits; the server keeps its SHA-256 only, with
// an expiry, and can revoke it. Rate limits: every login and register call counts against the client's
// address, and failed logins against the account's e-mail; past either limit the call is refused with 429
// before any password is hashed. The counts live in the metadata store, so every server behind one address
// sees the same ones; their keys are stored as SHA-256 digests, never as addresses or e-mails. A login for an
// unknown e-mail is checked against a hash of a random password made once, and a registration hashes before
// it looks the e-mail up, so neither answers sooner for an e-mail that has, or has not, an account.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <semaphore>
#include <stdexcept>
#include <string>
#include <string_view>

#include "server/metadata_store.h"
#include "server/options.h"

namespace heye::server {

// A refused account call: the HTTP status and an English reason (400, 401, 403, 409, 429).
class AuthError : public std::runtime_error {
 public:
  AuthError(int status, const std::string& reason, int64_t retryAfterMs = 0)
      : std::runtime_error(reason), status_(status), retryAfterMs_(retryAfterMs) {}
  int status() const { return status_; }
  int64_t retryAfterMs() const { return retryAfterMs_; }

 private:
  int status_;
  int64_t retryAfterMs_;
};

struct Session {
  int64_t account = 0;
  std::string email;  // as registered
  std::string token;
};

inline constexpr size_t kMaxEmailBytes = 254;
inline constexpr size_t kMaxPasswordBytes = 1024;
inline constexpr size_t kMinPasswordUnits = 6;

class Accounts {
 public:
  Accounts(MetadataStore& metadata, const Limits& limits, bool allowRegister);

  // 409 when the e-mail is taken (without regard to ASCII case), 400 for an e-mail or password that cannot
  // be one, 403 when registration is closed.
  Session registerAccount(std::string_view email, std::string_view password, const std::string& address,
                          int64_t now);
  // 401 for an unknown e-mail or a wrong password.
  Session login(std::string_view email, std::string_view password, const std::string& address, int64_t now);

  // The account of an "Authorization: Bearer …" header value whose token is live.
  std::optional<int64_t> authenticate(std::string_view authorization, int64_t now);
  bool logout(std::string_view authorization, int64_t now);
  // Revokes every token of the account; nullopt when there is no such account.
  std::optional<int64_t> revokeAll(std::string_view email, int64_t now);

 private:
  Session issue(int64_t account, const std::string& email, int64_t now);
  std::string hashPassword(std::string_view password);
  bool verifyPassword(std::string_view password, const std::string& hash);
  const std::string& dummyHash();
  void countCall(const std::string& address, int64_t now);

  MetadataStore& metadata_;
  Limits limits_;
  bool allowRegister_;
  std::counting_semaphore<> hashSlots_;
  std::once_flag dummyOnce_;
  std::string dummyHash_;
};

// The e-mail as it is stored: trimmed of white space; nullopt when it cannot be an address (over 254
// bytes, no local part or domain around the last "@", white space or control characters inside).
std::optional<std::string> normalEmail(std::string_view email);

}  // namespace heye::server

// The command line of heye-sync-server.
//
//   heye-sync-server --data DIR [--listen ADDR:PORT] [limits…]      serve until SIGTERM or SIGINT
//   heye-sync-server --data DIR revoke EMAIL                        end every session of one account
//   heye-sync-server --db postgresql://… --blobs s3://BUCKET …      the same on shared stores
//   heye-sync-server migrate --from DIR --to postgresql://… --blobs s3://BUCKET
//   heye-sync-server --help | --version
//
// Sizes take a binary suffix (64K, 512M, 2G; no suffix = bytes); durations take s, m, h or d. A bad command
// line throws UsageError with a one-line English reason; main prints it with the usage text and exits 2.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace heye::server {

class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Limits {
  uint64_t maxSnapshotBytes = 512ull << 20;
  uint64_t maxAttachmentBytes = 64ull << 20;
  uint64_t maxChangeBytes = 16ull << 20;
  uint64_t quotaBytes = 10ull << 30;  // per account, snapshots, attachments and changes together
  int64_t tokenTtlMs = 90ll * 24 * 3600 * 1000;
  uint32_t maxFailedLogins = 5;     // per account within kAuthWindowMs; then 429 until the window passes
  uint32_t maxAuthPerAddress = 60;  // login and register calls per client address within kAuthWindowMs
};

inline constexpr int64_t kAuthWindowMs = 15 * 60 * 1000;

struct Options {
  enum class Command { Serve, Revoke, Migrate, Help, Version };
  Command command = Command::Serve;
  std::filesystem::path data;
  std::string host = "127.0.0.1";
  int port = 8787;
  Limits limits;
  bool allowRegister = true;
  bool trustForwardedFor = false;  // take the client address from the last X-Forwarded-For entry
  unsigned threads = 16;
  std::string revokeEmail;
  // Shared stores, for several servers behind one address: the metadata on PostgreSQL (a libpq URI, which
  // may hold a password and is never logged) and the blobs in an S3-compatible bucket.
  std::string db;
  std::string blobs;  // s3://BUCKET[/PREFIX]
  std::string s3Endpoint;
  std::string s3Region = "us-east-1";
  std::string s3AccessKey;
  std::string s3SecretKey;
  std::filesystem::path migrateFrom;
};

Options parseOptions(const std::vector<std::string>& args);
std::string usageText();

// "64K" → 65536; throws UsageError on anything else than digits with an optional K, M, G or T.
uint64_t parseSize(const std::string& text);
// "90d" → milliseconds; throws UsageError unless digits followed by s, m, h or d, above zero.
int64_t parseDuration(const std::string& text);

}  // namespace heye::server

#include "server/options.h"

#include <charconv>
#include <limits>

namespace heye::server {
namespace {

uint64_t parseNumber(const std::string& digits, const std::string& whole) {
  uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end) throw UsageError("not a number: " + whole);
  return value;
}

uint64_t scaled(uint64_t value, uint64_t unit, const std::string& whole) {
  if (value > std::numeric_limits<uint64_t>::max() / unit) throw UsageError("too large: " + whole);
  return value * unit;
}

void parseListen(const std::string& text, Options& options) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size())
    throw UsageError("--listen wants ADDR:PORT, got " + text);
  std::string host = text.substr(0, colon);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  if (host.empty()) throw UsageError("--listen wants an address before the port, got " + text);
  const uint64_t port = parseNumber(text.substr(colon + 1), text);
  if (port > 65535) throw UsageError("port out of range: " + text);
  options.host = host;
  options.port = static_cast<int>(port);
}

}  // namespace

uint64_t parseSize(const std::string& text) {
  if (text.empty()) throw UsageError("empty size");
  uint64_t unit = 1;
  std::string digits = text;
  switch (text.back()) {
    case 'K':
    case 'k':
      unit = 1ull << 10;
      break;
    case 'M':
    case 'm':
      unit = 1ull << 20;
      break;
    case 'G':
    case 'g':
      unit = 1ull << 30;
      break;
    case 'T':
    case 't':
      unit = 1ull << 40;
      break;
    default:
      break;
  }
  if (unit != 1) digits.pop_back();
  return scaled(parseNumber(digits, text), unit, text);
}

int64_t parseDuration(const std::string& text) {
  if (text.size() < 2) throw UsageError("a duration wants a number and s, m, h or d: " + text);
  uint64_t unit;
  switch (text.back()) {
    case 's':
      unit = 1000;
      break;
    case 'm':
      unit = 60'000;
      break;
    case 'h':
      unit = 3'600'000;
      break;
    case 'd':
      unit = 86'400'000;
      break;
    default:
      throw UsageError("a duration wants a number and s, m, h or d: " + text);
  }
  const uint64_t ms = scaled(parseNumber(text.substr(0, text.size() - 1), text), unit, text);
  if (ms == 0 || ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2))
    throw UsageError("duration out of range: " + text);
  return static_cast<int64_t>(ms);
}

Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw UsageError(arg + " wants a value");
      return args[++i];
    };
    auto count = [&](uint64_t max) {
      const std::string& text = value();
      const uint64_t n = parseNumber(text, text);
      if (n > max) throw UsageError(arg + " out of range: " + text);
      return n;
    };
    if (arg == "--help" || arg == "-h") {
      options.command = Options::Command::Help;
      return options;
    } else if (arg == "--version") {
      options.command = Options::Command::Version;
      return options;
    } else if (arg == "--data") {
      options.data = value();
    } else if (arg == "--listen") {
      parseListen(value(), options);
    } else if (arg == "--max-snapshot") {
      options.limits.maxSnapshotBytes = parseSize(value());
    } else if (arg == "--max-attachment") {
      options.limits.maxAttachmentBytes = parseSize(value());
    } else if (arg == "--max-change") {
      options.limits.maxChangeBytes = parseSize(value());
    } else if (arg == "--quota") {
      options.limits.quotaBytes = parseSize(value());
    } else if (arg == "--token-ttl") {
      options.limits.tokenTtlMs = parseDuration(value());
    } else if (arg == "--max-failed-logins") {
      options.limits.maxFailedLogins = static_cast<uint32_t>(count(1'000'000));
    } else if (arg == "--max-auth-per-address") {
      options.limits.maxAuthPerAddress = static_cast<uint32_t>(count(1'000'000));
    } else if (arg == "--threads") {
      options.threads = static_cast<unsigned>(count(1024));
      if (options.threads == 0) throw UsageError("--threads wants at least 1");
    } else if (arg == "--no-register") {
      options.allowRegister = false;
    } else if (arg == "--trust-forwarded-for") {
      options.trustForwardedFor = true;
    } else if (arg.rfind("-", 0) == 0) {
      throw UsageError("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  if (options.data.empty()) throw UsageError("--data DIR is required");
  if (options.limits.maxSnapshotBytes == 0 || options.limits.maxAttachmentBytes == 0 ||
      options.limits.maxChangeBytes == 0)
    throw UsageError("size limits must be above zero");
  if (words.empty()) return options;
  if (words[0] == "revoke" && words.size() == 2) {
    options.command = Options::Command::Revoke;
    options.revokeEmail = words[1];
    return options;
  }
  throw UsageError("unexpected argument " + words[0]);
}

std::string usageText() {
  return R"(usage: heye-sync-server --data DIR [--listen ADDR:PORT] [options]
       heye-sync-server --data DIR revoke EMAIL
       heye-sync-server --help | --version

Stores the encrypted snapshots, change batches and attachment files of 禾页's official-cloud sync. It
only ever holds ciphertext: files are sealed with the user's sync password before they leave the device.

  --data DIR                 where accounts (server.db) and files (accounts/) live; created when missing
  --listen ADDR:PORT         address to bind (default 127.0.0.1:8787; port 0 picks a free one). Once bound,
                             the base URL is printed on stdout as one line, e.g. http://127.0.0.1:8787
  --max-snapshot SIZE        largest snapshot upload (default 512M)
  --max-attachment SIZE      largest attachment upload (default 64M)
  --max-change SIZE          largest change batch upload (default 16M)
  --quota SIZE               bytes stored per account, all files together (default 10G)
  --token-ttl DURATION       how long a login stays valid (default 90d; units s, m, h, d)
  --max-failed-logins N      failed logins per account in 15 minutes before 429 (default 5)
  --max-auth-per-address N   login and register calls per client address in 15 minutes (default 60)
  --no-register              refuse new accounts (403); existing ones keep working
  --trust-forwarded-for      behind a reverse proxy: the client address is the last X-Forwarded-For entry
  --threads N                request worker threads (default 16)

  revoke EMAIL               ends every login of that account (works while the server runs)

No TLS: put a reverse proxy (Caddy, nginx) in front when the server is reachable beyond this machine.
Log lines go to stderr as JSON, one per line; they never hold passwords, tokens or e-mail addresses.
)";
}

}  // namespace heye::server

/*
 * Turns the command line and some environment variables into an Options, or throws UsageError with
 * the text at fault. parseOptions() makes one pass over the arguments, converting values with the
 * small parsers as it meets them and setting aside words that are not options. Then it consults
 * the environment for the object store's settings, and only after that checks which settings
 * belong together and which command the words name. That order matters, since the checks have to
 * see values from both sources.
 */
#include "server/options.h"

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace heye::server {
namespace {

// The whole text has to be digits: from_chars takes no blanks or sign here, `ptr != end` refuses
// "12x", and a value beyond 64 bits comes back as an error. `whole` serves only the message, so
// that it shows what the user typed, suffix included.
uint64_t parseNumber(const std::string& digits, const std::string& whole) {
  uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  auto [ptr, ec] = std::from_chars(digits.data(), end, value);
  if (digits.empty() || ec != std::errc() || ptr != end) throw UsageError("not a number: " + whole);
  return value;
}

uint64_t scaled(uint64_t value, uint64_t unit, const std::string& whole) {
  // Divides before multiplying, as the product itself would wrap around unnoticed. With the unit
  // of T, 2^40, the largest value let through is 16777215.
  if (value > std::numeric_limits<uint64_t>::max() / unit) throw UsageError("too large: " + whole);
  return value * unit;
}

// The last colon splits address and port, so "[::1]:8787" gives host "::1" and port 8787.
// `options` is written only after every check has passed.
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

// The first name that is set and not empty wins, so an empty variable counts as unset and a HEYE_
// name goes before its AWS_ counterpart.
std::string environment(std::initializer_list<const char*> names) {
  for (const char* name : names)
    if (const char* value = std::getenv(name); value && *value) return value;
  return {};
}

// A file without any line is refused. Carriage returns and spaces at the line's end are dropped,
// since one left on a secret would spoil every signature made with it.
std::string firstLine(const std::string& file) {
  std::ifstream in(file);
  std::string line;
  if (!in || !std::getline(in, line)) throw UsageError("cannot read " + file);
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

}  // namespace

// Units are powers of 1024: "512M" is 512 * 2^20 = 536870912, and a bare "100" is 100 bytes. Zero
// is accepted here; parseOptions() refuses it where it makes no sense.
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
      // Needs the 64-bit constant, as an int cannot be shifted this far.
      unit = 1ull << 40;
      break;
    default:
      break;
  }
  // The last character goes only when it was a unit. A lone "M" leaves no digits and an unknown
  // unit as in "10X" stays in the text, so parseNumber() refuses both.
  if (unit != 1) digits.pop_back();
  return scaled(parseNumber(digits, text), unit, text);
}

// Unlike a size, a duration must name its unit. "90d" becomes 90 * 86400000 = 7776000000 ms, which
// is already more than 32 bits hold.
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
  // With at most half of int64_t's range, adding a present-day time in milliseconds cannot
  // overflow.
  if (ms == 0 || ms > static_cast<uint64_t>(std::numeric_limits<int64_t>::max() / 2))
    throw UsageError("duration out of range: " + text);
  return static_cast<int64_t>(ms);
}

// Options and words may be mixed in any order, and an option given twice keeps its last value.
Options parseOptions(const std::vector<std::string>& args) {
  Options options;
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // Moves `i` on, so the loop does not see the value as an argument of its own. `arg` still
    // refers to the option's name, which the messages need. The next argument is taken even if it
    // starts with '-'.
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
      // Returns at once, so nothing after it is looked at and no required option is missed.
      options.command = Options::Command::Help;
      return options;
    } else if (arg == "--version") {
      options.command = Options::Command::Version;
      return options;
    } else if (arg == "--data") {
      options.data = value();
    } else if (arg == "--db" || arg == "--to") {
      // Both spellings fill the same field; migrate's --to is the database a server later gets as
      // --db.
      options.db = value();
      if (options.db.rfind("postgresql://", 0) != 0 && options.db.rfind("postgres://", 0) != 0)
        throw UsageError(arg + " wants a postgresql:// address");
    } else if (arg == "--blobs") {
      options.blobs = value();
      if (options.blobs.rfind("s3://", 0) != 0) throw UsageError("--blobs wants s3://BUCKET[/PREFIX]");
    } else if (arg == "--from") {
      options.migrateFrom = value();
    } else if (arg == "--s3-endpoint") {
      options.s3Endpoint = value();
    } else if (arg == "--s3-region") {
      options.s3Region = value();
    } else if (arg == "--s3-access-key") {
      options.s3AccessKey = value();
    } else if (arg == "--s3-secret-key-file") {
      options.s3SecretKey = firstLine(value());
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
      // count() checks only the upper bound, so zero is refused here.
      if (options.threads == 0) throw UsageError("--threads wants at least 1");
    } else if (arg == "--no-register") {
      options.allowRegister = false;
    } else if (arg == "--trust-forwarded-for") {
      options.trustForwardedFor = true;
    } else if (arg.rfind("-", 0) == 0) {
      // Values are separate arguments: "--data=DIR" matches no name above and ends here, as does a
      // lone "-".
      throw UsageError("unknown option " + arg);
    } else {
      words.push_back(arg);
    }
  }
  // Keys from the environment, so they stay out of the process list.
  if (options.s3Endpoint.empty()) options.s3Endpoint = environment({"HEYE_S3_ENDPOINT", "AWS_ENDPOINT_URL"});
  if (const auto region = environment({"HEYE_S3_REGION", "AWS_REGION"}); !region.empty())
    options.s3Region = region;
  if (options.s3AccessKey.empty())
    options.s3AccessKey = environment({"HEYE_S3_ACCESS_KEY", "AWS_ACCESS_KEY_ID"});
  // An empty first line in the key file leaves this empty too, and the environment is then asked.
  if (options.s3SecretKey.empty())
    options.s3SecretKey = environment({"HEYE_S3_SECRET_KEY", "AWS_SECRET_ACCESS_KEY"});
  // Checked before the command is known, so it holds for migrate and revoke as well as for
  // serving.
  if (!options.blobs.empty() &&
      (options.s3Endpoint.empty() || options.s3AccessKey.empty() || options.s3SecretKey.empty()))
    throw UsageError(
        "--blobs needs an endpoint and keys (--s3-endpoint or HEYE_S3_ENDPOINT, HEYE_S3_ACCESS_KEY, "
        "HEYE_S3_SECRET_KEY)");
  // Decided before the checks below because migrate takes its source from --from and needs no
  // --data.
  if (!words.empty() && words[0] == "migrate" && words.size() == 1) {
    if (options.migrateFrom.empty() || options.db.empty() || options.blobs.empty())
      throw UsageError("migrate wants --from DIR --to postgresql://… --blobs s3://BUCKET");
    options.command = Options::Command::Migrate;
    return options;
  }
  // Without a data directory both shared stores are needed; either one alone leaves the other kind
  // of data without a place.
  if (options.data.empty() && (options.db.empty() || options.blobs.empty()))
    throw UsageError("--data DIR is required (or both --db and --blobs)");
  if (options.limits.maxSnapshotBytes == 0 || options.limits.maxAttachmentBytes == 0 ||
      options.limits.maxChangeBytes == 0)
    throw UsageError("size limits must be above zero");
  if (words.empty()) return options;
  // Takes exactly one e-mail address. It comes after the storage checks, so revoke needs to be
  // told where the accounts are just as a server does.
  if (words[0] == "revoke" && words.size() == 2) {
    options.command = Options::Command::Revoke;
    options.revokeEmail = words[1];
    return options;
  }
  // Reached by unknown words and by a known command with the wrong number of them; only the first
  // word is named.
  throw UsageError("unexpected argument " + words[0]);
}

// A raw string, printed as it stands. The defaults in it are plain text, so a default changed in
// Options has to be changed here by hand.
std::string usageText() {
  return R"(usage: heye-sync-server --data DIR [--listen ADDR:PORT] [options]
       heye-sync-server --data DIR revoke EMAIL
       heye-sync-server migrate --from DIR --to postgresql://… --blobs s3://BUCKET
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

Several servers behind one address share their stores instead of a data directory:
  --db postgresql://…        accounts, logins and file rows in PostgreSQL (migrated on first start)
  --blobs s3://BUCKET[/P]    file bytes in an S3-compatible bucket (created when missing)
  --s3-endpoint URL          the store's address (or HEYE_S3_ENDPOINT), path-style
  --s3-region NAME           signing region (default us-east-1; or HEYE_S3_REGION)
  --s3-access-key KEY        (or HEYE_S3_ACCESS_KEY); the secret from HEYE_S3_SECRET_KEY or
  --s3-secret-key-file FILE  its first line

  migrate --from DIR --to postgresql://… --blobs s3://BUCKET
                             moves a single server's data directory to shared stores (logins stay
                             valid); runs again where a cut run stopped, and checks every file's digest

  revoke EMAIL               ends every login of that account (works while the server runs)

No TLS: put a reverse proxy (Caddy, nginx) in front when the server is reachable beyond this machine.
Log lines go to stderr as JSON, one per line; they never hold passwords, tokens or e-mail addresses.
)";
}

}  // namespace heye::server

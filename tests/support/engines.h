// The real storage engines of the shared sync server, for tests: a throwaway PostgreSQL cluster and a
// one-node Ceph cluster with its RADOS Gateway (S3), each started once per test program on 127.0.0.1 with
// free ports, under a temporary folder, by the scripts in support/engines/. They stop when the program
// exits (or, should it crash, a watcher the scripts leave behind stops them).
//
// Test programs run on them when HEYE_TEST_ENGINES=1 (CTest's engines.* tests set it); otherwise they use
// the single-server stores (SQLite and the disk) and the engines are never started.
//
//   if (onEngines()) { auto db = engines().newDatabase(); … }
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <pqxx/pqxx>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/crypto/crypto.h"

namespace heye::testing {

inline bool onEngines() {
  const char* wanted = std::getenv("HEYE_TEST_ENGINES");
  return wanted && std::string(wanted) == "1";
}

// A port nothing listens on right now (the kernel's pick for port 0).
inline int freePort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    throw std::runtime_error("no free port");
  ::close(fd);
  return ntohs(address.sin_port);
}

class Engines {
 public:
  Engines() {
    std::string pattern = (std::filesystem::temp_directory_path() / "heye-engines-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    // The engines' own users (postgres, ceph) walk into it.
    std::filesystem::permissions(root_, std::filesystem::perms(0755));
    std::filesystem::create_directory(root_ / "pg");
    std::filesystem::create_directory(root_ / "ceph");
    auto pg = script("postgres.sh", "start '" + (root_ / "pg").string() + "' " + std::to_string(freePort()));
    pgUrl_ = pg.at("url");
    auto ceph = script("ceph.sh", "start '" + (root_ / "ceph").string() + "' " + std::to_string(freePort()) +
                                      " " + std::to_string(freePort()));
    endpoint_ = ceph.at("endpoint");
    // Handed to every server the tests start, through the environment as an operator would.
    ::setenv("HEYE_S3_ENDPOINT", endpoint_.c_str(), 1);
    ::setenv("HEYE_S3_ACCESS_KEY", ceph.at("access").c_str(), 1);
    ::setenv("HEYE_S3_SECRET_KEY", ceph.at("secret").c_str(), 1);
    access_ = ceph.at("access");
    secret_ = ceph.at("secret");
  }
  ~Engines() {
    run("ceph.sh", "stop '" + (root_ / "ceph").string() + "'");
    run("postgres.sh", "stop '" + (root_ / "pg").string() + "'");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  Engines(const Engines&) = delete;
  Engines& operator=(const Engines&) = delete;

  // A database of its own for one test's servers.
  std::string newDatabase() {
    const std::string name = "t" + crypto::toHex(crypto::randomBytes(6));
    pqxx::connection admin(pgUrl_);
    pqxx::nontransaction tx(admin);
    tx.exec0("CREATE DATABASE " + name);
    return pgUrl_.substr(0, pgUrl_.rfind('/') + 1) + name;
  }
  // A bucket name nobody used yet (the server creates it).
  static std::string newBucket() { return "t-" + crypto::toHex(crypto::randomBytes(6)); }

  // Keys of a new S3 user whose objects may hold `maxBytes` in all.
  std::pair<std::string, std::string> userWithQuota(const std::string& uid, uint64_t maxBytes) {
    auto keys =
        script("ceph.sh", "user '" + (root_ / "ceph").string() + "' " + uid + " " + std::to_string(maxBytes));
    return {keys.at("access"), keys.at("secret")};
  }

  void restartDatabase() {
    check(run("postgres.sh", "restart '" + (root_ / "pg").string() + "'"), "restart");
  }
  void stopDatabase() { check(run("postgres.sh", "stop '" + (root_ / "pg").string() + "'"), "stop"); }
  void startDatabase() { check(run("postgres.sh", "resume '" + (root_ / "pg").string() + "'"), "resume"); }
  void stopObjectStore() {
    check(run("ceph.sh", "stop-rgw '" + (root_ / "ceph").string() + "'"), "stop-rgw");
  }
  void startObjectStore() {
    check(run("ceph.sh", "start-rgw '" + (root_ / "ceph").string() + "'"), "start-rgw");
  }

  const std::string& endpoint() const { return endpoint_; }
  const std::string& accessKey() const { return access_; }
  const std::string& secretKey() const { return secret_; }

 private:
  static std::string scriptPath(const std::string& name) {
    return std::string(HEYE_TEST_SOURCE_DIR) + "/support/engines/" + name;
  }
  // Runs a script and answers its key=value lines; throws with its output when it fails.
  std::map<std::string, std::string> script(const std::string& name, const std::string& args) {
    const std::string command = "HEYE_ENGINE_OWNER=" + std::to_string(::getpid()) + " bash '" +
                                scriptPath(name) + "' " + args + " 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) throw std::runtime_error("cannot run " + name);
    std::string output;
    char buf[512];
    while (size_t n = std::fread(buf, 1, sizeof buf, pipe)) output.append(buf, n);
    if (::pclose(pipe) != 0) throw std::runtime_error(name + " failed:\n" + output);
    std::map<std::string, std::string> values;
    size_t at = 0;
    while (at < output.size()) {
      size_t end = output.find('\n', at);
      if (end == std::string::npos) end = output.size();
      const std::string line = output.substr(at, end - at);
      if (const size_t eq = line.find('='); eq != std::string::npos)
        values[line.substr(0, eq)] = line.substr(eq + 1);
      at = end + 1;
    }
    return values;
  }
  static bool run(const std::string& name, const std::string& args) {
    const std::string command = "bash '" + scriptPath(name) + "' " + args + " >/dev/null 2>&1";
    return std::system(command.c_str()) == 0;
  }
  static void check(bool ok, const std::string& what) {
    if (!ok) throw std::runtime_error("the engines' " + what + " failed");
  }

  std::filesystem::path root_;
  std::string pgUrl_, endpoint_, access_, secret_;
};

// The program's engines, started on first use and stopped at exit.
inline Engines& engines() {
  static Engines started;
  return started;
}

}  // namespace heye::testing

// Shared pieces of the sync server tests: a started server with an account, and the protocol's calls.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/common/json.h"
#include "core/crypto/crypto.h"
#include "server/object_blob_store.h"
#include "support/sync_server.h"

namespace heye::testing {

// libfaketime's library for threaded programs, which reads the server's clock offset from `file` at every
// reading, so a test moves the running server's clock instead of waiting for it.
inline std::vector<std::string> clockFrom(const std::filesystem::path& file) {
  for (const char* dir : {"/usr/lib/x86_64-linux-gnu", "/usr/lib/aarch64-linux-gnu", "/usr/lib"}) {
    const auto library = std::filesystem::path(dir) / "faketime/libfaketimeMT.so.1";
    if (std::filesystem::exists(library))
      // A FAKETIME of the whole run would win over the file.
      return {"/usr/bin/env",
              "-u",
              "FAKETIME",
              "LD_PRELOAD=" + library.string(),
              "FAKETIME_TIMESTAMP_FILE=" + file.string(),
              "FAKETIME_NO_CACHE=1"};
  }
  throw std::runtime_error("libfaketime is missing (run scripts/setup)");
}

inline const std::string kSnapshotKind = "snapshot";
inline const std::string kAttachmentKind = "attachment";

class SyncServerTest : public ::testing::Test {
 protected:
  // Starts the server with `args`; tests that need other limits restart it.
  void startServer(const std::vector<std::string>& args = {}) { server_.start(args); }
  void SetUp() override { startServer(); }

  httplib::Result put(const std::string& token, const std::string& kind, const std::string& id,
                      const std::string& body, const std::string& app = "life") {
    return server_.client().Put(path(kind, id, app), SyncServerProcess::bearer(token), body,
                                "application/octet-stream");
  }
  httplib::Result get(const std::string& token, const std::string& kind, const std::string& id,
                      const std::string& app = "life") {
    return server_.client().Get(path(kind, id, app), SyncServerProcess::bearer(token));
  }
  httplib::Result remove(const std::string& token, const std::string& kind, const std::string& id) {
    return server_.client().Delete(path(kind, id, "life"), SyncServerProcess::bearer(token));
  }
  // The version list as the server answers it; fails the test on anything but 200.
  Json versions(const std::string& token, const std::string& app = "life") {
    auto res = server_.client().Get("/api/sync/versions?app=" + app, SyncServerProcess::bearer(token));
    EXPECT_TRUE(res);
    if (!res) return Json::array();
    EXPECT_EQ(res->status, 200) << res->body;
    return Json::parse(res->body).at("versions");
  }
  static std::vector<std::string> ids(const Json& list) {
    std::vector<std::string> out;
    for (const Json& v : list) out.push_back(v.at("id").get<std::string>());
    return out;
  }
  httplib::Result auth(const std::string& action, const std::string& body) {
    return server_.client().Post("/api/auth/" + action, body, "application/json");
  }

  // Every regular file below the data directory's accounts/ and tmp/ folders; on the engines, every object
  // in the server's bucket (by key) but those only waiting out their grace period before removal.
  std::vector<std::filesystem::path> storedFiles() const {
    std::vector<std::filesystem::path> found;
    if (server_.onEngines()) {
      pqxx::connection db(server_.database());
      pqxx::work tx(db);
      std::set<std::string> going;
      for (const auto& row : tx.exec("SELECT blob FROM removals")) going.insert(row[0].c_str());
      for (const auto& object : bucket().list())
        if (!going.count(object.key)) found.emplace_back(object.key);
      return found;
    }
    for (const char* folder : {"accounts", "tmp"}) {
      const auto dir = server_.data() / folder;
      if (!std::filesystem::exists(dir)) continue;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(dir))
        if (entry.is_regular_file()) found.push_back(entry.path());
    }
    return found;
  }

  // The server's bucket, as the server sees it.
  server::ObjectBlobStore bucket() const { return bucket(server_); }
  static server::ObjectBlobStore bucket(const SyncServerProcess& server) {
    server::ObjectStoreConfig config;
    config.endpoint = engines().endpoint();
    config.bucket = server.bucket();
    config.accessKey = engines().accessKey();
    config.secretKey = engines().secretKey();
    return server::ObjectBlobStore(config);
  }

  static std::string path(const std::string& kind, const std::string& id, const std::string& app) {
    return "/api/sync/" + kind + "/" + id + "?app=" + app;
  }

  SyncServerProcess server_;
};

}  // namespace heye::testing

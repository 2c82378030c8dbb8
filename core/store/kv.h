// The local key-value store beside the database: `kv.sqlite` in the data directory (mode 0600).
//
// It holds named databases, each with a version and named stores mapping text keys to byte values:
// "heye-life-blobs"/"blobs" (attachment images by id), "heye-life-secret"/"kv" (the Device key). Nothing
// here is part of life.db; values survive restarts and are per user and per installation.
//
// A store springs into existence, empty, the first time it is used. Every call may come from any thread.
// Failures throw heye::store::SqlError with the platform's message.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace heye::store {

class KvDatabase {
 public:
  virtual ~KvDatabase() = default;
  const std::string& name() const { return name_; }

  // The value, or nullopt when the key is absent.
  virtual std::optional<std::string> get(const std::string& store, const std::string& key) = 0;
  // Whether a value is stored under the key, without reading it.
  virtual bool has(const std::string& store, const std::string& key) { return get(store, key).has_value(); }
  // Stores or replaces the value; durable when this returns.
  virtual void put(const std::string& store, const std::string& key, const std::string& value) = 0;
  virtual void remove(const std::string& store, const std::string& key) = 0;
  // Reads the key and, when `decide` answers a value, puts it, all in one read-write transaction; answers
  // the value now stored (or nullopt when absent and nothing was put).
  virtual std::optional<std::string> update(
      const std::string& store, const std::string& key,
      const std::function<std::optional<std::string>(const std::optional<std::string>&)>& decide) = 0;

 protected:
  explicit KvDatabase(std::string name) : name_(std::move(name)) {}

 private:
  std::string name_;
};

// Opens the named database of the current profile (created on first open, recording its version).
std::shared_ptr<KvDatabase> openKv(const std::string& name, int version);

}  // namespace heye::store

/*
 * Passes each image operation straight to a key-value store, over one lazily opened connection
 * that all calls share. The connection, or the exception that opening it raised, is cached in
 * function statics under a mutex and replaced once the profile generation changes.
 */
#include "core/records/image_store.h"

#include <exception>
#include <memory>
#include <mutex>

#include "core/store/kv.h"
#include "core/store/paths.h"

namespace heye::records {
namespace {

// The connection of this launch, or the failure that opening it met.
std::shared_ptr<store::KvDatabase> imageDatabase() {
  static std::mutex mutex;
  static uint64_t generation = 0;
  static bool tried = false;
  static std::shared_ptr<store::KvDatabase> database;
  static std::exception_ptr failure;

  std::lock_guard lock(mutex);
  if (!tried || generation != store::profileGeneration()) {
    generation = store::profileGeneration();
    tried = true;
    // Callers hold their own shared_ptr, so an operation still running on another thread keeps the
    // old connection alive past this reset.
    database.reset();
    failure = nullptr;
    try {
      database = store::openKv(kImageDatabase, kImageDatabaseVersion);
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  return database;
}

}  // namespace

void putImage(const std::string& id, const std::string& bytes) {
  imageDatabase()->put(kImageStore, id, bytes);
}

std::optional<std::string> getImage(const std::string& id) {
  return imageDatabase()->get(kImageStore, id);
}

bool hasImage(const std::string& id) {
  return imageDatabase()->has(kImageStore, id);
}

void deleteImage(const std::string& id) {
  imageDatabase()->remove(kImageStore, id);
}

}  // namespace heye::records

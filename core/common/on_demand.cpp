/*
 * Turns a library name and a function name into an address, keeping one handle per library for the
 * whole process; a failed load or lookup aborts, so callers never receive null.
 */
#include "core/common/on_demand.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

namespace heye {

void* onDemandSymbol(const char* library, const char* name) {
  static std::mutex mutex;
  static std::map<std::string, void*> loaded;
  void* handle = nullptr;
  {
    std::lock_guard lock(mutex);
    void*& slot = loaded[library];
    // Never unloaded: the library's own state lives as long as the process.
    if (!slot) slot = ::dlopen(library, RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    handle = slot;
  }
  if (!handle) {
    std::fprintf(stderr, "[lib] %s did not load: %s\n", library, ::dlerror());
    std::abort();
  }
  // Needs no lock, since the handle is never closed.
  void* symbol = ::dlsym(handle, name);
  if (!symbol) {
    std::fprintf(stderr, "[lib] %s lacks %s\n", library, name);
    std::abort();
  }
  return symbol;
}

}  // namespace heye

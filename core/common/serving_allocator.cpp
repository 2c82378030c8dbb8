// Linked into the programs that allocate with tcmalloc (see the top CMakeLists.txt), never into the core.
//
// tcmalloc keeps the pages of freed large blocks for their next use; a decoded photo frees tens of
// megabytes at once, which would then stay with the process until it ends. Handed back at once instead,
// the peak stays where glibc's allocator leaves it, and the small blocks of an answer are served from the
// thread caches all the same.
#include <gperftools/malloc_extension_c.h>

namespace {

const bool kDecommitted = [] {
  return MallocExtension_SetNumericProperty("tcmalloc.aggressive_memory_decommit", 1) != 0;
}();

}  // namespace

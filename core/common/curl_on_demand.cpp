/*
 * Defines libcurl's own function names inside the program and forwards each call to the shared
 * library, which is loaded when the first of them is called. Each wrapper goes through curl(),
 * which on first use opens the library and fills a table of function pointers. When that fails,
 * the wrappers do nothing or return a failure value of the kind libcurl itself uses, so a missing
 * library looks like an ordinary libcurl failure.
 */
#include "core/common/curl_on_demand.h"

#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <iostream>
#include <mutex>

namespace {

// One pointer per forwarded function, typed to match libcurl's declarations. A function added here
// also needs its find() line in curl() and its wrapper below.
struct Curl {
  decltype(&curl_global_init) global_init = nullptr;
  decltype(&curl_easy_init) easy_init = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  decltype(&curl_easy_perform) easy_perform = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  decltype(&curl_easy_cleanup) easy_cleanup = nullptr;
  decltype(&curl_easy_strerror) easy_strerror = nullptr;
  decltype(&curl_slist_append) slist_append = nullptr;
  decltype(&curl_slist_free_all) slist_free_all = nullptr;
  decltype(&curl_multi_init) multi_init = nullptr;
  decltype(&curl_multi_add_handle) multi_add_handle = nullptr;
  decltype(&curl_multi_remove_handle) multi_remove_handle = nullptr;
  decltype(&curl_multi_perform) multi_perform = nullptr;
  decltype(&curl_multi_poll) multi_poll = nullptr;
  decltype(&curl_multi_info_read) multi_info_read = nullptr;
  decltype(&curl_multi_cleanup) multi_cleanup = nullptr;
  // True only when every pointer was found. Test this and not a single pointer: after a partial
  // failure some pointers are set while this stays false.
  bool loaded = false;
};

// Looks the name up through the library's handle, which searches libcurl and its dependencies and
// not the program. So it gets the real function and not the wrapper of the same name below, which
// would call itself without end.
template <typename F>
bool find(void* library, const char* name, F& out) {
  out = reinterpret_cast<F>(::dlsym(library, name));
  return out != nullptr;
}

// The first call does the loading while other threads wait; afterwards the table is only read, so
// it needs no lock. A failure is kept as well: the library is not tried again in this process.
const Curl& curl() {
  static Curl c;
  static std::once_flag once;
  std::call_once(once, [] {
    // Never unloaded: transfers and libcurl's own global state live as long as the process.
    void* library = ::dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE);
    if (!library) {
      std::cerr << "[net] libcurl did not load: " << ::dlerror() << "\n";
      return;
    }
    // The chain stops at the first missing name and leaves the later pointers null.
    c.loaded = find(library, "curl_global_init", c.global_init) &&
               find(library, "curl_easy_init", c.easy_init) &&
               find(library, "curl_easy_setopt", c.easy_setopt) &&
               find(library, "curl_easy_perform", c.easy_perform) &&
               find(library, "curl_easy_getinfo", c.easy_getinfo) &&
               find(library, "curl_easy_cleanup", c.easy_cleanup) &&
               find(library, "curl_easy_strerror", c.easy_strerror) &&
               find(library, "curl_slist_append", c.slist_append) &&
               find(library, "curl_slist_free_all", c.slist_free_all) &&
               find(library, "curl_multi_init", c.multi_init) &&
               find(library, "curl_multi_add_handle", c.multi_add_handle) &&
               find(library, "curl_multi_remove_handle", c.multi_remove_handle) &&
               find(library, "curl_multi_perform", c.multi_perform) &&
               find(library, "curl_multi_poll", c.multi_poll) &&
               find(library, "curl_multi_info_read", c.multi_info_read) &&
               find(library, "curl_multi_cleanup", c.multi_cleanup);
    if (!c.loaded) std::cerr << "[net] libcurl lacks a function the core calls\n";
  });
  return c;
}

// The one value that follows the option: a long, a curl_off_t, an object or a function pointer. On the
// LP64 systems the programs are built for, each of them is passed as one 64-bit integer-class value, so it
// is handed on unchanged.
void* valueAfter(va_list& args) {
  return va_arg(args, void*);
}

}  // namespace

// The two variadic calls take their last named argument as an enum, as libcurl declares (and itself
// defines) them; clang warns that va_start on a promotable type is undefined, but these enums are int-sized
// and promote to nothing else.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init(void) {
  return curl().loaded ? curl().easy_init() : nullptr;
}

// The parentheses around the name keep a function-like macro of the same name in curl's headers
// from expanding here.
CURLcode(curl_easy_setopt)(CURL* handle, CURLoption option, ...) {
  va_list args;
  va_start(args, option);
  void* value = valueAfter(args);
  va_end(args);
  return curl().loaded ? curl().easy_setopt(handle, option, value) : CURLE_FAILED_INIT;
}

CURLcode curl_easy_perform(CURL* handle) {
  return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

CURLcode(curl_easy_getinfo)(CURL* handle, CURLINFO info, ...) {
  va_list args;
  va_start(args, info);
  // This is the caller's output pointer; without the library nothing is written through it.
  void* out = valueAfter(args);
  va_end(args);
  return curl().loaded ? curl().easy_getinfo(handle, info, out) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl is not available";
}

// Null means failure, as in libcurl, and the list passed in still belongs to the caller.
curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}

CURLM* curl_multi_init(void) {
  return curl().loaded ? curl().multi_init() : nullptr;
}

CURLMcode curl_multi_add_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_add_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM* multi, CURL* handle) {
  return curl().loaded ? curl().multi_remove_handle(multi, handle) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM* multi, int* running) {
  return curl().loaded ? curl().multi_perform(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM* multi, struct curl_waitfd extra[], unsigned int count, int timeoutMs,
                          int* ready) {
  return curl().loaded ? curl().multi_poll(multi, extra, count, timeoutMs, ready) : CURLM_INTERNAL_ERROR;
}

// Null is also libcurl's answer when no message is waiting, so a loop that drains messages simply
// ends.
CURLMsg* curl_multi_info_read(CURLM* multi, int* left) {
  return curl().loaded ? curl().multi_info_read(multi, left) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM* multi) {
  return curl().loaded ? curl().multi_cleanup(multi) : CURLM_INTERNAL_ERROR;
}

}  // extern "C"

// Shared libraries loaded at the first call of one of their functions rather than at every start.
//
// Each library a program links is loaded, and every one of its symbols bound, before main runs, whether
// or not the run needs it; for a call from a terminal that reads one value, that is most of its time.
// So the core does not link the libraries that only some operations use (libcrypto for secrets and
// ids, libzip for archives, libical for calendars): a file of its own (libcrypto_on_demand.cpp and its like)
// defines each function of the library that the core calls, and the first call of it loads the library and
// hands every call on to the real function. Code keeps calling the library through its own headers as usual.
//
// These libraries are dependencies of the package: one that cannot be loaded is a broken installation,
// as it was when the dynamic loader refused to start the program without it. The reason goes to stderr
// and the process aborts.
#pragma once

namespace heye {

// The address of `name` in `library` (a soname such as "libzip.so.4"), loading it once per process.
void* onDemandSymbol(const char* library, const char* name);

}  // namespace heye

// Defines the function `name` of `library` with the return type and parameter list its header gives;
// `args` names the parameters in order.
#define HEYE_ON_DEMAND(library, ret, name, params, args)                                              \
  extern "C" ret name params {                                                                        \
    static const auto real = reinterpret_cast<ret(*) params>(::heye::onDemandSymbol(library, #name)); \
    return real args;                                                                                 \
  }

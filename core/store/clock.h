// The one source of "now" for the core, so tests can pin time instead of sleeping.
#pragma once

#include <cstdint>
#include <functional>

namespace heye::store {

// Milliseconds since 1970-01-01 UTC.
int64_t nowMs();

// Replaces the clock (null restores the system clock). Not meant for production code paths.
void setClock(std::function<int64_t()> clock);

}  // namespace heye::store

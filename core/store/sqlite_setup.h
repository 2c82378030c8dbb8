// SQLite's process-wide settings, made once before the first connection of the process opens.
//
// Many threads read at once (serve answers a call per core), so nothing may serialise them inside SQLite:
// memory statistics are off (with them on, every allocation of every connection takes one global mutex),
// and each connection gets a lookaside large enough that stepping the core's statements rarely reaches
// the allocator at all. Every place that opens a connection calls configureSqlite() first; a call after
// SQLite has started changes nothing.
#pragma once

namespace heye::store {

void configureSqlite();

}  // namespace heye::store

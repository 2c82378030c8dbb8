// The two indexes over entries' title and content that search reads, kept in step with `entries` by
// triggers and built from SQLite's own parts (FTS5 with its unicode61 and trigram tokenizers, fts5vocab), so
// that a plain SQLite build reads and writes the database as well as this program does.
//
//   entries_fts       the full-text index of words (unicode61), external content on `entries`. A run of
//                     Chinese is one word to it, so it answers only matches at the start of a run.
//   entries_title_trigram, entries_content_trigram
//                     every run of three characters of the title, and of the content (trigram,
//                     contentless, no positions), each text followed by two U+0001 so that every
//                     character starts a run. They only narrow the candidates of a substring search: a
//                     query of three or more characters asks for all of its runs, one or two characters
//                     look the runs that start with them up in the instances tables beside them
//                     (`…_trigram_terms`, fts5vocab); search then checks the text itself. A column of its
//                     own each, so that a title search reads titles only and saving a text rewrites only
//                     its own index.
//
// Neither is rebuilt at an opening unless it is new, a database image was loaded, or the cheap check (row
// count and highest rowid against `entries`) shows it out of step.
#pragma once

#include "core/store/database.h"

namespace heye::store {

struct SearchIndexes {
  bool fullText = false;    // entries_fts may be queried
  bool substrings = false;  // the two trigram indexes may be queried
};

// Creates what is missing and rebuilds what needs it (every index when `rebuild`). A failure of one index
// is logged ("[db] FTS5 不可用，搜索降级为 LIKE：" for the full-text one) and leaves that index unused for
// the launch; it never fails the opening. Runs inside the schema runner's transaction.
SearchIndexes prepareSearchIndexes(DatabasePort& db, bool rebuild);

// Rebuilds both indexes from `entries` (after rows arrived without their triggers, e.g. an import).
void rebuildSearchIndexes(DatabasePort& db);

}  // namespace heye::store

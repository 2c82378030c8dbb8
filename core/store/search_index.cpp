#include "core/store/search_index.h"

#include <iostream>

namespace heye::store {
namespace {

constexpr const char* kFullTextScript =
    "CREATE VIRTUAL TABLE IF NOT EXISTS entries_fts USING fts5(\n"
    "  title, content, content='entries', content_rowid='rowid', tokenize='unicode61'\n"
    ");\n"
    "CREATE TRIGGER IF NOT EXISTS entries_fts_ai AFTER INSERT ON entries BEGIN\n"
    "  INSERT INTO entries_fts(rowid, title, content) VALUES (new.rowid, new.title, new.content);\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS entries_fts_ad AFTER DELETE ON entries BEGIN\n"
    "  INSERT INTO entries_fts(entries_fts, rowid, title, content)"
    " VALUES ('delete', old.rowid, old.title, old.content);\n"
    "END;\n"
    // Only a change of the indexed text touches the index: a status or a mood saved alone writes no
    // index pages.
    "CREATE TRIGGER IF NOT EXISTS entries_fts_au AFTER UPDATE OF title, content ON entries BEGIN\n"
    "  INSERT INTO entries_fts(entries_fts, rowid, title, content)"
    " VALUES ('delete', old.rowid, old.title, old.content);\n"
    "  INSERT INTO entries_fts(rowid, title, content) VALUES (new.rowid, new.title, new.content);\n"
    "END;\n";

#define PADDED(row) row ".title || char(1, 1), " row ".content || char(1, 1)"

constexpr const char* kTrigramScript =
    "CREATE VIRTUAL TABLE IF NOT EXISTS entries_trigram USING fts5(\n"
    "  title, content, content='', tokenize='trigram', detail='none'\n"
    ");\n"
    "CREATE VIRTUAL TABLE IF NOT EXISTS entries_trigram_terms USING fts5vocab(entries_trigram, 'instance');\n"
    "CREATE TRIGGER IF NOT EXISTS entries_trigram_ai AFTER INSERT ON entries BEGIN\n"
    "  INSERT INTO entries_trigram(rowid, title, content) VALUES (new.rowid, " PADDED("new") ");\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS entries_trigram_ad AFTER DELETE ON entries BEGIN\n"
    "  INSERT INTO entries_trigram(entries_trigram, rowid, title, content)"
    " VALUES ('delete', old.rowid, " PADDED("old") ");\n"
    "END;\n"
    "CREATE TRIGGER IF NOT EXISTS entries_trigram_au AFTER UPDATE OF title, content ON entries BEGIN\n"
    "  INSERT INTO entries_trigram(entries_trigram, rowid, title, content)"
    " VALUES ('delete', old.rowid, " PADDED("old") ");\n"
    "  INSERT INTO entries_trigram(rowid, title, content) VALUES (new.rowid, " PADDED("new") ");\n"
    "END;\n";

constexpr const char* kTrigramRebuild =
    "INSERT INTO entries_trigram(entries_trigram) VALUES ('delete-all');\n"
    "INSERT INTO entries_trigram(rowid, title, content) SELECT rowid, " PADDED("entries") " FROM entries;\n";

#undef PADDED

bool exists(DatabasePort& db, const char* name) {
  return !db.select("SELECT 1 FROM sqlite_master WHERE name = ?", Json::array({name})).empty();
}

// Every row of `entries` has its entry in the index, and no other: the index's own row count and highest
// rowid match the table's. Writes that bypassed the triggers (a tool that dropped them, rows copied in
// without them) show up here.
bool inStep(DatabasePort& db, const std::string& index) {
  const Json rows = db.select("SELECT (SELECT count(*) FROM entries) = (SELECT count(*) FROM " + index +
                              "_docsize) AND coalesce((SELECT max(rowid) FROM entries), 0) ="
                              " coalesce((SELECT max(id) FROM " +
                              index + "_docsize), 0) AS ok");
  return !rows.empty() && rows[0]["ok"] == 1;
}

// An index made by an earlier layout whose update trigger fired on any column is given the narrower one.
void narrowUpdateTrigger(DatabasePort& db) {
  const Json rows =
      db.select("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'entries_fts_au'");
  if (rows.empty() || !rows[0]["sql"].is_string()) return;
  if (rows[0]["sql"].get<std::string>().find("UPDATE OF") == std::string::npos)
    db.exec("DROP TRIGGER entries_fts_au");
}

bool prepareFullText(DatabasePort& db, bool rebuild) {
  try {
    // A savepoint of its own: a failure half-way leaves no trigger behind that would break every write.
    db.transaction([&] {
      const bool created = !exists(db, "entries_fts");
      narrowUpdateTrigger(db);
      db.exec(kFullTextScript);
      if (created || rebuild || !inStep(db, "entries_fts"))
        db.exec("INSERT INTO entries_fts(entries_fts) VALUES ('rebuild');");
    });
    return true;
  } catch (const std::exception& e) {
    std::cerr << "[db] FTS5 不可用，搜索降级为 LIKE：" << e.what() << "\n";
    return false;
  }
}

bool prepareTrigram(DatabasePort& db, bool rebuild) {
  try {
    db.transaction([&] {
      const bool created = !exists(db, "entries_trigram");
      db.exec(kTrigramScript);
      if (created || rebuild || !inStep(db, "entries_trigram")) db.exec(kTrigramRebuild);
    });
    return true;
  } catch (const std::exception& e) {
    std::cerr << "[db] 子串索引不可用，搜索逐条比对：" << e.what() << "\n";
    return false;
  }
}

}  // namespace

SearchIndexes prepareSearchIndexes(DatabasePort& db, bool rebuild) {
  SearchIndexes indexes;
  indexes.fullText = prepareFullText(db, rebuild);
  indexes.substrings = prepareTrigram(db, rebuild);
  return indexes;
}

void rebuildSearchIndexes(DatabasePort& db) {
  const SearchIndexes indexes = prepareSearchIndexes(db, true);
  db.setHasFts(indexes.fullText);
  db.setHasSubstringIndex(indexes.substrings);
}

}  // namespace heye::store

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

// The trigram index of one column: `entries_<column>_trigram`, its instances table, and its triggers. A
// change of the other column leaves it alone.
std::string trigramScript(const std::string& column) {
  const std::string t = "entries_" + column + "_trigram";
  const auto padded = [&](const char* row) { return std::string(row) + "." + column + " || char(1, 1)"; };
  return "CREATE VIRTUAL TABLE IF NOT EXISTS " + t +
         " USING fts5(text, content='', tokenize='trigram', detail='none');\n"
         "CREATE VIRTUAL TABLE IF NOT EXISTS " +
         t + "_terms USING fts5vocab(" + t +
         ", 'instance');\n"
         "CREATE TRIGGER IF NOT EXISTS " +
         t +
         "_ai AFTER INSERT ON entries BEGIN\n"
         "  INSERT INTO " +
         t + "(rowid, text) VALUES (new.rowid, " + padded("new") +
         ");\n"
         "END;\n"
         "CREATE TRIGGER IF NOT EXISTS " +
         t +
         "_ad AFTER DELETE ON entries BEGIN\n"
         "  INSERT INTO " +
         t + "(" + t + ", rowid, text) VALUES ('delete', old.rowid, " + padded("old") +
         ");\n"
         "END;\n"
         "CREATE TRIGGER IF NOT EXISTS " +
         t + "_au AFTER UPDATE OF " + column +
         " ON entries BEGIN\n"
         "  INSERT INTO " +
         t + "(" + t + ", rowid, text) VALUES ('delete', old.rowid, " + padded("old") +
         ");\n"
         "  INSERT INTO " +
         t + "(rowid, text) VALUES (new.rowid, " + padded("new") +
         ");\n"
         "END;\n";
}

std::string trigramRebuild(const std::string& column) {
  const std::string t = "entries_" + column + "_trigram";
  return "INSERT INTO " + t + "(" + t +
         ") VALUES ('delete-all');\n"
         "INSERT INTO " +
         t + "(rowid, text) SELECT rowid, " + column + " || char(1, 1) FROM entries;\n";
}

bool exists(DatabasePort& db, const char* name) {
  return !db.select("SELECT 1 FROM sqlite_master WHERE name = ?", Json::array({name})).empty();
}

// How many rows `entries` holds and its highest rowid: an index in step holds as many rows, the same last.
struct Shape {
  int64_t rows = 0;
  int64_t lastRowid = 0;
  bool operator==(const Shape&) const = default;
};

Shape shapeOf(DatabasePort& db, const std::string& table, const char* rowid) {
  // Two subqueries, so each takes SQLite's short way (a count of the smallest b-tree, a seek to the end).
  const Json r = db.select("SELECT (SELECT count(*) FROM " + table + ") AS n, coalesce((SELECT max(" + rowid +
                           ") FROM " + table + "), 0) AS last");
  return {r[0]["n"].get<int64_t>(), r[0]["last"].get<int64_t>()};
}

// Every row of `entries` has its entry in the index, and no other. Writes that bypassed the triggers (a
// tool that dropped them, rows copied in without them) show up here.
bool inStep(DatabasePort& db, const std::string& index, const Shape& entries) {
  return shapeOf(db, index + "_docsize", "id") == entries;
}

// An index made by an earlier layout whose update trigger fired on any column is given the narrower one.
void narrowUpdateTrigger(DatabasePort& db) {
  const Json rows =
      db.select("SELECT sql FROM sqlite_master WHERE type = 'trigger' AND name = 'entries_fts_au'");
  if (rows.empty() || !rows[0]["sql"].is_string()) return;
  if (rows[0]["sql"].get<std::string>().find("UPDATE OF") == std::string::npos)
    db.exec("DROP TRIGGER entries_fts_au");
}

bool prepareFullText(DatabasePort& db, bool rebuild, const Shape& entries) {
  try {
    // A savepoint of its own: a failure half-way leaves no trigger behind that would break every write.
    db.transaction([&] {
      const bool created = !exists(db, "entries_fts");
      narrowUpdateTrigger(db);
      db.exec(kFullTextScript);
      if (created || rebuild || !inStep(db, "entries_fts", entries))
        db.exec("INSERT INTO entries_fts(entries_fts) VALUES ('rebuild');");
    });
    return true;
  } catch (const std::exception& e) {
    std::cerr << "[db] FTS5 不可用，搜索降级为 LIKE：" << e.what() << "\n";
    return false;
  }
}

bool prepareTrigrams(DatabasePort& db, bool rebuild, const Shape& entries) {
  try {
    db.transaction([&] {
      for (const std::string column : {"title", "content"}) {
        const std::string t = "entries_" + column + "_trigram";
        const bool created = !exists(db, t.c_str());
        db.exec(trigramScript(column));
        if (created || rebuild || !inStep(db, t, entries)) db.exec(trigramRebuild(column));
      }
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
  const Shape entries = rebuild ? Shape{} : shapeOf(db, "entries", "rowid");
  indexes.fullText = prepareFullText(db, rebuild, entries);
  indexes.substrings = prepareTrigrams(db, rebuild, entries);
  return indexes;
}

void rebuildSearchIndexes(DatabasePort& db) {
  const SearchIndexes indexes = prepareSearchIndexes(db, true);
  db.setHasFts(indexes.fullText);
  db.setHasSubstringIndex(indexes.substrings);
}

}  // namespace heye::store

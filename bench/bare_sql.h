// What the benchmarks measure the core against: a bare SQLite connection to the same file with its own
// cache of prepared statements, which steps every row and reads every column (as the core must) and
// nothing more.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>

#include "core/records/entries.h"
#include "core/store/dates.h"
#include "core/store/schema.h"

namespace heye::bench {

inline std::filesystem::path makeTempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "heye-bench-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  return pattern;
}

class Raw {
 public:
  explicit Raw(const std::filesystem::path& file) {
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK)
      throw std::runtime_error("cannot open");
    sqlite3_busy_timeout(db_, 5000);
    sqlite3_exec(db_, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
  }
  ~Raw() {
    for (auto& [sql, stmt] : cache_) sqlite3_finalize(stmt);
    sqlite3_close_v2(db_);
  }
  Raw(const Raw&) = delete;
  Raw& operator=(const Raw&) = delete;

  sqlite3_stmt* prepare(const std::string& sql) {
    auto it = cache_.find(sql);
    if (it != cache_.end()) return it->second;
    sqlite3_stmt* stmt = nullptr;
    if (sqlite3_prepare_v3(db_, sql.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK)
      throw std::runtime_error(sqlite3_errmsg(db_));
    return cache_[sql] = stmt;
  }
  // Steps every row and reads every column (as the layer must), then resets.
  int64_t drain(sqlite3_stmt* stmt) {
    int64_t sum = 0;
    while (sqlite3_step(stmt) == SQLITE_ROW) {
      for (int i = 0, n = sqlite3_column_count(stmt); i < n; ++i) {
        switch (sqlite3_column_type(stmt, i)) {
          case SQLITE_INTEGER:
            sum += sqlite3_column_int64(stmt, i);
            break;
          case SQLITE_TEXT:
            sqlite3_column_text(stmt, i);
            sum += sqlite3_column_bytes(stmt, i);
            break;
          default:
            break;
        }
      }
    }
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    return sum;
  }
  sqlite3* db() { return db_; }

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, sqlite3_stmt*> cache_;
};

inline void bindText(sqlite3_stmt* s, int i, const std::string& v) {
  sqlite3_bind_text(s, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
}

}  // namespace heye::bench

#define HEYE_BENCH_COLUMNS                                                                                 \
  "id, kind, title, content, content_json, occurred_at, end_at, all_day, day_key, status, mood, energy, "  \
  "weather, location, is_private, book_id, source, rrule, series_id, created_at, updated_at, deleted_at, " \
  "device_id"

namespace heye::bench {

// The statements behind the Today figures, as the core runs them, stepped bare: the day's schedules, the
// overdue ones, the day's diary, the record days, the kept count of live entries and the recent entries.
inline int64_t todayFiguresBare(Raw& r, const std::string& today, int64_t now) {
  const auto range = store::dayRange(today);
  sqlite3_stmt* s = r.prepare("SELECT " HEYE_BENCH_COLUMNS
                              " FROM entries WHERE occurred_at >= ? AND occurred_at < ? AND kind = 'schedule'"
                              " AND deleted_at IS NULL ORDER BY occurred_at DESC");
  sqlite3_bind_int64(s, 1, range.from);
  sqlite3_bind_int64(s, 2, range.to);
  int64_t sum = r.drain(s);
  s = r.prepare(
      "SELECT " HEYE_BENCH_COLUMNS
      " FROM entries WHERE kind = 'schedule' AND status = 'todo' AND occurred_at >= ? AND occurred_at < ?"
      " AND deleted_at IS NULL ORDER BY occurred_at DESC LIMIT 20");
  sqlite3_bind_int64(s, 1, store::startOfDay(now - 60 * store::DAY_MS));
  sqlite3_bind_int64(s, 2, store::startOfDay(now));
  sum += r.drain(s);
  s = r.prepare("SELECT " HEYE_BENCH_COLUMNS
                " FROM entries WHERE kind = 'diary' AND day_key = ? AND deleted_at IS NULL LIMIT 1");
  bindText(s, 1, today);
  sum += r.drain(s);
  s = r.prepare(records::kRecordDaysSql);
  sqlite3_bind_int64(s, 1, 400);
  sum += r.drain(s);
  s = r.prepare("SELECT CAST(value AS INTEGER) AS n FROM meta WHERE key = ?");
  bindText(s, 1, store::kLiveEntriesKey);
  sum += r.drain(s);
  s = r.prepare(
      "SELECT " HEYE_BENCH_COLUMNS
      " FROM entries WHERE deleted_at IS NULL AND (? IS NULL OR NOT (kind = 'diary' AND day_key = ?))"
      " ORDER BY created_at DESC LIMIT ?");
  bindText(s, 1, today);
  bindText(s, 2, today);
  sqlite3_bind_int64(s, 3, 4);
  return sum + r.drain(s);
}

}  // namespace heye::bench

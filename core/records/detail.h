// Pieces shared by the records modules, not part of their contract.
//
// SQL texts are built from literals (column names included), so the port's prepared-statement cache serves
// every statement; optional filters bind a sentinel instead of changing the text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/common/json.h"

#define HEYE_ENTRY_COLUMNS                                                                                 \
  "id, kind, title, content, content_json, occurred_at, end_at, all_day, day_key, status, mood, energy, "  \
  "weather, location, is_private, book_id, source, rrule, series_id, created_at, updated_at, deleted_at, " \
  "device_id"

// What reads hand on: the columns and, as conflictOf, the id of the record a conflict copy lost to (null for
// every other record).
#define HEYE_ENTRY_READ HEYE_ENTRY_COLUMNS ", conflict_of AS conflictOf"

#define HEYE_ENTRY_COLUMNS_E                                                                          \
  "e.id, e.kind, e.title, e.content, e.content_json, e.occurred_at, e.end_at, e.all_day, e.day_key, " \
  "e.status, e.mood, e.energy, e.weather, e.location, e.is_private, e.book_id, e.source, e.rrule, "   \
  "e.series_id, e.created_at, e.updated_at, e.deleted_at, e.device_id"
#define HEYE_ENTRY_READ_E HEYE_ENTRY_COLUMNS_E ", e.conflict_of AS conflictOf"

namespace heye::records::detail {

inline constexpr int64_t kNoUpperBound = INT64_MAX;
inline constexpr int64_t kNoLowerBound = INT64_MIN;

// The value of `field` in `record` checked for its type; absent or null gives JSON null. Throws
// std::invalid_argument naming the field when the type is wrong, when a text is longer than
// kMaxRecordTextBytes, or when a whole number does not fit 64 bits.
Json textField(const Json& record, const char* field);
Json wholeField(const Json& record, const char* field);
// A whole number that is a supported instant (store::isSupportedInstant), or null.
Json instantField(const Json& record, const char* field);
// A text that is a real day "YYYY-MM-DD" (isDayKey), or null.
Json dayKeyField(const Json& record, const char* field);
// A flag stored as 1 or 0: true, non-zero numbers and non-empty texts count as set; absent or null as 0.
int64_t flagField(const Json& record, const char* field);

// A kinds filter as JSON text for `json_each`, or null when the list is empty (no filter).
Json kindsFilter(const std::vector<std::string>& kinds);

// A LIKE pattern that matches `text` literally anywhere, for use with ESCAPE '\'.
std::string containsPattern(const std::string& text);

}  // namespace heye::records::detail

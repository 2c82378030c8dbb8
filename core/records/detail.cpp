/*
 * Checks JSON fields before they are bound to SQL and builds two kinds of filter value. The field
 * readers all look a value up through member, so an absent field and an explicit null are treated
 * alike. The instant and day key readers add a range or calendar check on top of the whole number
 * and text readers.
 */
#include "core/records/detail.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "core/common/limits.h"
#include "core/records/entries.h"
#include "core/store/dates.h"

namespace heye::records::detail {
namespace {

// Returns a reference, so the null for a missing field is static and outlives the call. A record
// that is not an object reads as having no fields.
const Json& member(const Json& record, const char* field) {
  static const Json none = nullptr;
  if (!record.is_object()) return none;
  auto it = record.find(field);
  return it == record.end() ? none : *it;
}

}  // namespace

// The limit counts bytes, not characters, and a text of exactly that size passes. The shift by 20
// turns bytes into MB for the message.
Json textField(const Json& record, const char* field) {
  const Json& v = member(record, field);
  if (v.is_null()) return v;
  if (!v.is_string())
    throw std::invalid_argument(std::string("field \"") + field + "\" must be a text or null");
  if (v.get_ref<const std::string&>().size() > kMaxRecordTextBytes)
    throw std::invalid_argument(std::string("文字过长：") + field + " 超过了 " +
                                std::to_string(kMaxRecordTextBytes >> 20) + " MB 的上限");
  return v;
}

// Accepts floats without a fraction: 3.0 becomes 3, while 2.5 throws.
Json wholeField(const Json& record, const char* field) {
  const Json& v = member(record, field);
  if (v.is_null()) return v;
  // Checked before is_number_integer, which also holds for unsigned values that do not fit 64 signed bits.
  if (v.is_number_unsigned()) {
    const uint64_t u = v.get<uint64_t>();
    // A larger value skips the return and reaches the throw at the end.
    if (u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return static_cast<int64_t>(u);
  } else if (v.is_number_integer()) {
    return v;
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // The bound lies just under 2^53, up to which a double holds whole numbers exactly, so the
    // cast neither rounds nor overflows.
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
  }
  throw std::invalid_argument(std::string("field \"") + field + "\" must be a whole number or null");
}

Json instantField(const Json& record, const char* field) {
  Json v = wholeField(record, field);
  if (!v.is_null() && !store::isSupportedInstant(v.get<int64_t>()))
    throw std::invalid_argument(std::string("field \"") + field +
                                "\" must be a time between the years 1 and 9999");
  return v;
}

Json dayKeyField(const Json& record, const char* field) {
  Json v = textField(record, field);
  if (!v.is_null() && !isDayKey(v.get<std::string>()))
    throw std::invalid_argument(std::string("field \"") + field + "\" must be a day key YYYY-MM-DD");
  return v;
}

// Texts count by being non-empty, so "0" and "false" both give 1.
int64_t flagField(const Json& record, const char* field) {
  const Json& v = member(record, field);
  if (v.is_null()) return 0;
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  if (v.is_number()) return v.get<double>() != 0 ? 1 : 0;
  if (v.is_string()) return v.get_ref<const std::string&>().empty() ? 0 : 1;
  throw std::invalid_argument(std::string("field \"") + field + "\" must be a flag");
}

Json kindsFilter(const std::vector<std::string>& kinds) {
  if (kinds.empty()) return nullptr;
  return Json(kinds).dump();
}

// The backslash is escaped too, as it is the escape character itself. `5%_a` becomes `%5\%\_a%`;
// an empty text gives `%%`, which matches any text.
std::string containsPattern(const std::string& text) {
  std::string out = "%";
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') out += '\\';
    out += c;
  }
  out += '%';
  return out;
}

}  // namespace heye::records::detail

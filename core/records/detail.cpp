#include "core/records/detail.h"

#include <cmath>
#include <stdexcept>

namespace heye::records::detail {
namespace {

const Json& member(const Json& record, const char* field) {
  static const Json none = nullptr;
  if (!record.is_object()) return none;
  auto it = record.find(field);
  return it == record.end() ? none : *it;
}

}  // namespace

Json textField(const Json& record, const char* field) {
  const Json& v = member(record, field);
  if (v.is_null() || v.is_string()) return v;
  throw std::invalid_argument(std::string("field \"") + field + "\" must be a text or null");
}

Json wholeField(const Json& record, const char* field) {
  const Json& v = member(record, field);
  if (v.is_null() || v.is_number_integer()) return v;
  if (v.is_number_unsigned()) return static_cast<int64_t>(v.get<uint64_t>());
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15) return static_cast<int64_t>(d);
  }
  throw std::invalid_argument(std::string("field \"") + field + "\" must be a whole number or null");
}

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

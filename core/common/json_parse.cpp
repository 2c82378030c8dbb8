#include "core/common/json_parse.h"

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

namespace heye {
namespace {

using Members = Json::object_t::Container;

// The ordered object's storage, to append to without the per-insert search of its operator[].
Members& membersOf(Json& object) {
  return static_cast<Members&>(object.get_ref<Json::object_t&>());
}

// A key given twice keeps its first place and takes the last value, as the library's own parser does.
void mergeRepeatedKeys(Json& object) {
  Members& items = membersOf(object);
  const size_t n = items.size();
  if (n < 2) return;
  if (n <= 16) {
    // Few members, the usual case: compare them pairwise rather than allocate for sorting.
    bool repeated = false;
    for (size_t i = 1; i < n && !repeated; ++i)
      for (size_t j = 0; j < i && !repeated; ++j) repeated = items[i].first == items[j].first;
    if (!repeated) return;
  }
  std::vector<size_t> byKey(n);
  std::iota(byKey.begin(), byKey.end(), size_t{0});
  std::stable_sort(byKey.begin(), byKey.end(),
                   [&](size_t a, size_t b) { return items[a].first < items[b].first; });
  std::vector<size_t> source(n);
  std::iota(source.begin(), source.end(), size_t{0});
  std::vector<bool> dropped(n, false);
  bool repeated = false;
  // Within a run of equal keys the indices ascend: the run's first index keeps its place, the last
  // index's value wins.
  size_t runStart = 0;
  for (size_t i = 1; i < n; ++i) {
    if (items[byKey[i]].first != items[byKey[i - 1]].first) {
      runStart = i;
      continue;
    }
    repeated = true;
    source[byKey[runStart]] = byKey[i];
    dropped[byKey[i]] = true;
  }
  if (!repeated) return;
  Members kept;
  kept.reserve(n);
  for (size_t i = 0; i < n; ++i)
    if (!dropped[i]) kept.emplace_back(items[i].first, std::move(items[source[i]].second));
  items.swap(kept);
}

// Builds the value from the parser's events, refusing to open a container beyond the depth limit.
class Builder {
 public:
  explicit Builder(size_t maxDepth) : maxDepth_(maxDepth) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(Json::number_integer_t value) { return put(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return put(value); }
  bool number_float(Json::number_float_t value, const Json::string_t&) { return put(value); }
  bool string(Json::string_t& value) { return put(std::move(value)); }
  bool binary(Json::binary_t& value) { return put(Json::binary(std::move(value))); }

  bool start_object(std::size_t) { return open(Json::object()); }
  bool key(Json::string_t& name) {
    Members& items = membersOf(*open_.back());
    items.emplace_back(std::move(name), nullptr);
    member_ = &items.back().second;
    return true;
  }
  bool end_object() {
    mergeRepeatedKeys(*open_.back());
    open_.pop_back();
    return true;
  }
  bool start_array(std::size_t) { return open(Json::array()); }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

  Json& result() { return root_; }
  bool tooDeep() const { return tooDeep_; }

 private:
  // Where the next value goes: the root, the next element of the open array, or the member just named.
  Json* slot() {
    if (open_.empty()) return &root_;
    Json& container = *open_.back();
    if (container.is_array()) {
      auto& elements = container.get_ref<Json::array_t&>();
      elements.emplace_back();
      return &elements.back();
    }
    return member_;
  }
  template <class Value>
  bool put(Value&& value) {
    *slot() = Json(std::forward<Value>(value));
    return true;
  }
  bool open(Json container) {
    if (open_.size() >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    Json* place = slot();
    *place = std::move(container);
    open_.push_back(place);
    return true;
  }

  size_t maxDepth_;
  Json root_;
  std::vector<Json*> open_;  // the containers being filled, outermost first
  Json* member_ = nullptr;
  bool tooDeep_ = false;
};

}  // namespace

Json parseJsonText(std::string_view text, size_t maxDepth) {
  Builder builder(maxDepth);
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder);
  if (builder.tooDeep()) throw JsonTextError("nested deeper than " + std::to_string(maxDepth) + " levels");
  if (!ok) throw JsonTextError("not valid JSON");
  return std::move(builder.result());
}

}  // namespace heye

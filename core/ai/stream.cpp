#include "core/ai/stream.h"

#include "core/common/json.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

constexpr std::string_view kDataPrefix = "data:";

// A text member, or "" when it is absent or not text.
std::string textOf(const Json& object, const char* name) {
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void StreamDecoder::feed(std::string_view chunk) {
  // "\n" never occurs inside a multi-byte UTF-8 sequence, so splitting bytes at it never splits a character;
  // a character cut by the chunk boundary simply waits in pending_ with the rest of its line.
  pending_.append(chunk);
  size_t start = 0;
  for (size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', start)) {
    line(std::string_view(pending_).substr(start, nl - start));
    start = nl + 1;
  }
  pending_.erase(0, start);
}

void StreamDecoder::line(std::string_view raw) {
  const std::string trimmed = text::trim(raw);
  if (!trimmed.starts_with(kDataPrefix)) return;
  const std::string payload = text::trim(std::string_view(trimmed).substr(kDataPrefix.size()));
  if (payload == "[DONE]") return;
  const Json event = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded() || !event.is_object()) return;
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return;

  const std::string piece = textOf(*delta, "content");
  if (!piece.empty()) {
    content_ += piece;
    if (onDelta_) onDelta_(piece);
  }
  auto calls = delta->find("tool_calls");
  if (calls == delta->end() || !calls->is_array()) return;
  for (const Json& fragment : *calls) {
    if (!fragment.is_object()) continue;
    int64_t index = 0;
    if (auto i = fragment.find("index"); i != fragment.end() && i->is_number_integer())
      index = i->get<int64_t>();
    ToolCall& slot = slots_[index];  // a new slot starts empty
    if (std::string id = textOf(fragment, "id"); !id.empty()) slot.id = std::move(id);
    if (auto fn = fragment.find("function"); fn != fragment.end()) {
      slot.name += textOf(*fn, "name");
      slot.arguments += textOf(*fn, "arguments");
    }
  }
}

std::vector<ToolCall> StreamDecoder::toolCalls() const {
  std::vector<ToolCall> out;
  for (const auto& [index, slot] : slots_)
    if (!slot.name.empty()) out.push_back(slot);
  return out;
}

}  // namespace heye::ai

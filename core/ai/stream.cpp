/*
 * Turns the bytes of a chat answer into text and tool calls, whether they come as a stream of
 * events or as one JSON object. feed() cuts the bytes into lines and passes them to line(), which
 * adds to content_ and slots_. Until a data line appears, feed() also collects the raw body, which
 * finish() parses if none came. Call finish() after the last feed(), and read toolCalls() after
 * that, since earlier its arguments may be incomplete.
 */
#include "core/ai/stream.h"

#include "core/common/json.h"
#include "core/text/text.h"

namespace heye::ai {
namespace {

constexpr std::string_view kDataPrefix = "data:";
constexpr size_t kWholeLimit = 4u << 20;

// A text member, or "" when it is absent or not text.
std::string textOf(const Json& object, const char* name) {
  // Lets callers pass a member of unknown type, such as a "function" that is null.
  if (!object.is_object()) return {};
  auto it = object.find(name);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

void StreamDecoder::feed(std::string_view chunk) {
  // "\n" never occurs inside a multi-byte UTF-8 sequence, so splitting bytes at it never splits a character;
  // a character cut by the chunk boundary simply waits in pending_ with the rest of its line.
  if (!streamed_ && whole_.size() + chunk.size() <= kWholeLimit) whole_.append(chunk);
  pending_.append(chunk);
  size_t start = 0;
  for (size_t nl = pending_.find('\n'); nl != std::string::npos; nl = pending_.find('\n', start)) {
    // The view points into pending_, so neither line() nor the handler it calls may feed this
    // decoder.
    line(std::string_view(pending_).substr(start, nl - start));
    start = nl + 1;
  }
  // Removes the handled lines in one go; with no newline `start` is 0 and everything waits.
  pending_.erase(0, start);
}

void StreamDecoder::line(std::string_view raw) {
  const std::string trimmed = text::trim(raw);
  if (!trimmed.starts_with(kDataPrefix)) return;
  // The first data line, even "[DONE]", settles that this is a stream: the raw copy is dropped and
  // finish() will do nothing.
  if (!streamed_) {
    streamed_ = true;
    whole_.clear();
    whole_.shrink_to_fit();
  }
  const std::string payload = text::trim(std::string_view(trimmed).substr(kDataPrefix.size()));
  if (payload == "[DONE]") return;
  const Json event = Json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (event.is_discarded() || !event.is_object()) return;
  auto choices = event.find("choices");
  // The emptiness check must come before [0], which is undefined on an empty constant array.
  if (choices == event.end() || !choices->is_array() || choices->empty()) return;
  const Json& first = (*choices)[0];
  if (!first.is_object()) return;
  auto delta = first.find("delta");
  if (delta == first.end() || !delta->is_object()) return;

  const std::string piece = textOf(*delta, "content");
  if (!piece.empty()) {
    // Appended before the handler runs, so content() already includes the piece there.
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
    // Keyed by index, so fragments of several calls may interleave. For one index, arguments
    // "{\"a\":" and then "1}" join to "{\"a\":1}".
    ToolCall& slot = slots_[index];  // a new slot starts empty
    // Set rather than appended, so an id repeated in later fragments is not doubled.
    if (std::string id = textOf(fragment, "id"); !id.empty()) slot.id = std::move(id);
    if (auto fn = fragment.find("function"); fn != fragment.end()) {
      slot.name += textOf(*fn, "name");
      slot.arguments += textOf(*fn, "arguments");
    }
  }
}

void StreamDecoder::finish() {
  if (streamed_ || whole_.empty()) return;
  const Json answer = Json::parse(whole_, nullptr, /*allow_exceptions=*/false);
  // Makes a second finish() do nothing.
  whole_.clear();
  if (answer.is_discarded() || !answer.is_object()) return;
  auto choices = answer.find("choices");
  if (choices == answer.end() || !choices->is_array() || choices->empty() || !(*choices)[0].is_object())
    return;
  auto message = (*choices)[0].find("message");
  if (message == (*choices)[0].end() || !message->is_object()) return;
  const std::string text = textOf(*message, "content");
  if (!text.empty()) {
    content_ += text;
    if (onDelta_) onDelta_(text);
  }
  auto calls = message->find("tool_calls");
  if (calls == message->end() || !calls->is_array()) return;
  int64_t index = 0;
  for (const Json& call : *calls) {
    if (!call.is_object()) continue;
    // Slots are numbered by position among the object entries; any `index` member is ignored. No
    // stream event was seen, so the slots start empty and can be assigned.
    ToolCall& slot = slots_[index++];
    slot.id = textOf(call, "id");
    if (auto fn = call.find("function"); fn != call.end()) {
      slot.name = textOf(*fn, "name");
      // Some servers send the arguments as an object rather than its text.
      auto args = fn->find("arguments");
      // Either form reaches the caller as JSON text; a null becomes "null".
      if (args != fn->end()) slot.arguments = args->is_string() ? args->get<std::string>() : args->dump();
    }
  }
}

std::vector<ToolCall> StreamDecoder::toolCalls() const {
  std::vector<ToolCall> out;
  // The map iterates in index order. Leaving out nameless slots means a position in the result
  // need not equal the index.
  for (const auto& [index, slot] : slots_)
    if (!slot.name.empty()) out.push_back(slot);
  return out;
}

}  // namespace heye::ai

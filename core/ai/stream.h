// Reads the provider's streamed chat answer: Server-Sent Events whose "data:" lines carry JSON deltas.
//
// Bytes arrive in arbitrary chunks (a line, or a UTF-8 character, may be split between two). The decoder
// keeps the unfinished last line for the next chunk and handles each complete line: trimmed, only lines
// starting with "data:" count, "[DONE]" and payloads that are not JSON are skipped (reading goes on to the
// end of the stream). From the first choice's `delta` it takes `content` (each non-empty piece is appended
// to the answer and handed to `onDelta` at once) and `tool_calls` fragments, which are joined per `index`
// (0 when missing): a non-empty `id` sets the slot's id, `function.name` and `function.arguments` are
// appended. Anything else in a delta is ignored. An unfinished last line when the stream ends is dropped.
//
// Some local servers answer the same request with one whole JSON object instead of a stream. finish(),
// called once the bytes are all in, reads such an answer when no stream event was seen: the first
// choice's message `content` (handed to `onDelta` as one piece) and its `tool_calls`, whole. Only the
// first 4 MB are kept for this; a longer or unreadable body gives nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace heye::ai {

struct ToolCall {
  std::string id;
  std::string name;
  std::string arguments;  // raw JSON text as the model sent it, possibly empty
};

class StreamDecoder {
 public:
  using DeltaHandler = std::function<void(const std::string& text)>;
  explicit StreamDecoder(DeltaHandler onDelta = {}) : onDelta_(std::move(onDelta)) {}

  void feed(std::string_view chunk);
  void finish();

  const std::string& content() const { return content_; }
  // The filled slots in index order, leaving out those without a name.
  std::vector<ToolCall> toolCalls() const;

 private:
  void line(std::string_view text);

  DeltaHandler onDelta_;
  std::string pending_;
  std::string whole_;  // the body as it came, for an answer that is not a stream
  bool streamed_ = false;
  std::string content_;
  std::map<int64_t, ToolCall> slots_;
};

}  // namespace heye::ai

// The chat client against the fake provider: the request it sends, the stream it reads, every error kind,
// the timer and the stop signal.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "ai/fixture.h"
#include "core/ai/client.h"
#include "core/ai/stream.h"

namespace heye::ai::test {
namespace {

using testing::sseDelta;

// Callers join these lines with plain string concatenation and add no newline of their own, so
// they rely on sseDelta ending what it returns.
std::string contentLine(const std::string& text) {
  return sseDelta(Json{{"content", text}});
}

// One element of a delta's tool_calls list. The id is left out when empty, so a continuation piece
// looks like a real one: only the first piece of a call has to name it.
Json fragment(int index, const Json& function, const std::string& id = "") {
  Json f = {{"index", index}, {"function", function}};
  if (!id.empty()) f["id"] = id;
  return f;
}

// Takes the whole list, so a single fragment still has to be wrapped in Json::array; several
// fragments in one list would travel in the same delta.
std::string toolLine(const Json& fragments) {
  return sseDelta(Json{{"tool_calls", fragments}});
}

// What a decoder holds after its input, copied out so a test can compare it once the decoder is
// gone. content is the joined text, while deltas keeps the pieces as the callback received them,
// which shows how the text was divided.
struct Decoded {
  std::string content;
  std::vector<std::string> deltas;
  std::vector<ToolCall> calls;
};

// Feeds the chunks in order and deliberately reads the result without calling finish(), so a last
// line that has no newline yet stays unread. Tests that need the end of input signalled drive
// StreamDecoder themselves.
Decoded decode(const std::vector<std::string>& chunks) {
  Decoded d;
  StreamDecoder decoder([&](const std::string& t) { d.deltas.push_back(t); });
  for (const auto& c : chunks) decoder.feed(c);
  d.content = decoder.content();
  d.calls = decoder.toolCalls();
  return d;
}

// Three content lines are mixed with a comment, an event line, blank lines and a [DONE] marker.
// The expected result depends on the bytes alone and not on how the network divided them.
TEST(StreamDecoder, ReadsTheSameAnswerHoweverTheBytesAreCut) {
  const std::string stream = ": keep-alive\n" + contentLine("今天") + "event: message\n\n" +
                             contentLine("写了 3 篇🌱") + "data: [DONE]\n\n" + contentLine("日记");
  // Every split point, including those inside a multi-byte character and inside "data:".
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    // The loop includes cut 0 and cut == size, so an empty first or last chunk is covered too and
    // must change nothing.
    const Decoded d = decode({stream.substr(0, cut), stream.substr(cut)});
    EXPECT_EQ(d.content, "今天写了 3 篇🌱日记") << "cut at " << cut;
    // Exactly one callback per content line: a piece is held back until its line is complete, so
    // the page never receives half a character, even when the cut falls inside the four bytes of
    // the emoji.
    EXPECT_EQ(d.deltas, (std::vector<std::string>{"今天", "写了 3 篇🌱", "日记"})) << "cut at " << cut;
  }
  // One byte at a time.
  std::vector<std::string> bytes;
  // Builds one-character strings, so each multi-byte character arrives over several feed() calls.
  for (char c : stream) bytes.emplace_back(1, c);
  EXPECT_EQ(decode(bytes).content, "今天写了 3 篇🌱日记");
}

TEST(StreamDecoder, LinesItSkips) {
  // Most rows put the odd line before a good one. Getting "好" then proves two things at once: the
  // odd line added nothing, and reading went on after it.
  struct Case {
    const char* name;
    std::string stream;
    std::string content;
  };
  const Case cases[] = {
      {"payload that is not JSON", "data: {oops\n" + contentLine("好"), "好"},
      {"no data prefix", "content: 坏\n" + contentLine("好"), "好"},
      {"blank and comment lines", "\n\n: ping\n" + contentLine("好"), "好"},
      {"DONE does not end reading", "data: [DONE]\n" + contentLine("好"), "好"},
      {"padded line", "   data:   {\"choices\":[{\"delta\":{\"content\":\"好\"}}]}   \r\n", "好"},
      {"no choices", "data: {\"choices\":[]}\n" + contentLine("好"), "好"},
      {"choice without delta", "data: {\"choices\":[{\"finish_reason\":\"stop\"}]}\n" + contentLine("好"),
       "好"},
      {"reasoning text is ignored", sseDelta(Json{{"reasoning_content", "想想"}, {"content", "好"}}), "好"},
      {"empty content", contentLine("") + contentLine("好"), "好"},
      {"unfinished last line", contentLine("好") + "data: {\"choices\":[{\"delta\":{\"content\":\"坏\"}}]}",
       "好"},
  };
  // Each row is fed as one chunk, so a difference here comes from how a line is treated and not
  // from where it was cut.
  for (const auto& c : cases) {
    const Decoded d = decode({c.stream});
    EXPECT_EQ(d.content, c.content) << c.name;
    // None of the skipped lines may leave an empty tool call behind, because a caller would take
    // it as a request to run something.
    EXPECT_TRUE(d.calls.empty()) << c.name;
  }
}

// A local server may answer with one JSON object instead of a stream: its message is read whole, tool
// calls included (arguments as text or as an object); a body that is neither gives nothing.
TEST(StreamDecoder, AWholeJsonAnswerInsteadOfAStream) {
  // calls is the number of tool calls expected. In the second row the arguments are a JSON object,
  // yet they must come out as the compact text a streamed call would give, so code behind the
  // decoder handles one form only. In the last row a data line has already been read, so the whole
  // object after it is not counted.
  struct Row {
    std::string body;
    std::string content;
    size_t calls;
  } const rows[] = {
      {R"({"choices":[{"message":{"role":"assistant","content":"整段的回答"}}]})", "整段的回答", 0},
      {R"({"choices":[{"message":{"content":null,"tool_calls":[{"id":"a","function":{"name":"get_day","arguments":{"date":"2024-03-05"}}}]}}]})",
       "", 1},
      {R"({"error":"nope"})", "", 0},
      {"not json at all", "", 0},
      {"data: "
       "{\"choices\":[{\"delta\":{\"content\":\"流\"}}]}\n\n{\"choices\":[{\"message\":{\"content\":\"不算\"}"
       "}]}",
       "流", 0},
  };
  for (const Row& r : rows) {
    std::vector<std::string> seen;
    StreamDecoder d([&](const std::string& t) { seen.push_back(t); });
    // Cutting the body in half means neither chunk is valid JSON alone; the decoder has to keep
    // the bytes until it can parse them together.
    d.feed(r.body.substr(0, r.body.size() / 2));
    d.feed(r.body.substr(r.body.size() / 2));
    // None of these bodies ends with a newline, so only finish() tells the decoder that nothing
    // more will come and that the kept text can be tried as one object.
    d.finish();
    EXPECT_EQ(d.content(), r.content) << r.body;
    EXPECT_EQ(d.toolCalls().size(), r.calls) << r.body;
    if (r.calls) {
      EXPECT_EQ(d.toolCalls()[0].arguments, R"({"date":"2024-03-05"})");
    }
    // A whole message reaches the callback as a single delta, and null or missing content causes
    // no callback at all, not one with empty text.
    EXPECT_EQ(seen.size(), r.content.empty() ? 0u : 1u) << r.body;
  }
}

// Fragments that share an index belong to one call. Name and arguments are appended in order of
// arrival, while the id is replaced, and the joined arguments are only valid JSON once the last
// piece is in.
TEST(StreamDecoder, JoinsToolCallFragmentsBySlot) {
  // A name in one piece and the arguments in five.
  Decoded d =
      decode({toolLine(Json::array({fragment(0, {{"name", "summarize_period"}, {"arguments", ""}}, "c1")})),
              toolLine(Json::array({fragment(0, {{"arguments", "{\"fr"}})})),
              toolLine(Json::array({fragment(0, {{"arguments", "om\":\"2024-"}})})),
              toolLine(Json::array({fragment(0, {{"arguments", "03-01\",\"to\""}})})),
              toolLine(Json::array({fragment(0, {{"arguments", ":\"2024-03-31"}})})),
              toolLine(Json::array({fragment(0, {{"arguments", "\"}"}})}))});
  ASSERT_EQ(d.calls.size(), 1u);
  // Only the first of the six fragments carried an id; the later ones without one must not clear
  // it.
  EXPECT_EQ(d.calls[0].id, "c1");
  EXPECT_EQ(d.calls[0].name, "summarize_period");
  EXPECT_EQ(d.calls[0].arguments, R"({"from":"2024-03-01","to":"2024-03-31"})");
  EXPECT_EQ(d.content, "");

  // Slots 2 and 0 (no 1) come back in index order; a fragment without index is slot 0; a slot that never
  // got a name is left out; a later non-empty id replaces the slot's id.
  d = decode(
      {toolLine(Json::array({fragment(2, {{"name", "get_day"}, {"arguments", "{}"}}, "c3")})),
       toolLine(Json::array({Json{{"id", "c1"}, {"function", {{"name", "get_"}}}}})),
       toolLine(Json::array({fragment(0, {{"name", "entry"}, {"arguments", "{\"id\":\"x\"}"}}, "c1b")})),
       toolLine(Json::array({fragment(5, {{"arguments", "{}"}}, "c6")}))});
  // Three slots were opened, 0, 2 and 5, but slot 5 got only arguments and an id. Without a name
  // there is nothing to run, so two calls remain.
  ASSERT_EQ(d.calls.size(), 2u);
  // Slot 0 received "get_" and then "entry", so the name is appended like the arguments, whereas
  // its id went from "c1" to "c1b".
  EXPECT_EQ(d.calls[0].name, "get_entry");
  EXPECT_EQ(d.calls[0].id, "c1b");
  EXPECT_EQ(d.calls[0].arguments, R"({"id":"x"})");
  EXPECT_EQ(d.calls[1].name, "get_day");
  EXPECT_EQ(d.calls[1].id, "c3");
}

class ClientTest : public AiTest {
 protected:
  // The smallest valid request: one user message, everything else left at its default. Tests then
  // change just the option they are about.
  static ChatOptions ask(const std::string& question) {
    ChatOptions o;
    o.messages = Json::array({Json{{"role", "user"}, {"content", question}}});
    return o;
  }
  // Runs a call that must fail and hands back its error for inspection. Only AiError is caught, so
  // an exception of another type leaves the helper and fails the test by itself.
  static AiError failure(const ChatOptions& options) {
    try {
      chatComplete(options);
    } catch (const AiError& e) {
      return e;
    }
    // ADD_FAILURE marks the test as failed without leaving the function, so a value is still
    // needed. The "network" error below is a filler, and a test that expects "network" fails all
    // the same.
    ADD_FAILURE() << "chatComplete did not fail";
    return AiError("network", "");
  }
  // Only the address is set in the update; fields left unset keep their stored values, so the key
  // survives. While local-only mode is on, saving an address elsewhere throws and this helper
  // passes that on.
  void setBaseUrl(const std::string& url) {
    AiSettingsUpdate update;
    update.baseUrl = std::optional<std::string>(url);
    saveAiSettings(update);
  }
};

// The answer comes back twice, piece by piece through onDelta and joined in the result, and both
// must agree. The callback is optional, as other tests here leave it unset.
TEST_F(ClientTest, SendsOneStreamedRequestAndGathersTheAnswer) {
  provider_.push(FakeReply::text({"你", "好，", "世界"}));
  std::vector<std::string> deltas;
  ChatOptions options = ask("你好");
  options.onDelta = [&](const std::string& t) { deltas.push_back(t); };
  const ChatResult result = chatComplete(options);
  EXPECT_EQ(result.content, "你好，世界");
  EXPECT_TRUE(result.toolCalls.empty());
  EXPECT_EQ(deltas, (std::vector<std::string>{"你", "好，", "世界"}));

  const auto requests = provider_.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/chat/completions");
  EXPECT_EQ(requests[0].authorization, "Bearer sk-test-key");
  // Compared as text and not as parsed JSON, so the order of members counts, and so does the
  // absence of "tools" when the caller gave none.
  EXPECT_EQ(
      requests[0].body,
      R"({"model":"deepseek-flash","messages":[{"role":"user","content":"你好"}],"stream":true,"temperature":0.4})");
}

// useReasoner switches the model from "deepseek-flash" to "deepseek-v4-pro" and nothing else in
// the body. The reply holds text and a tool call together, and neither may displace the other.
TEST_F(ClientTest, ToolsAndTheLongTextModel) {
  const Json tools = Json::array({Json{{"type", "function"}, {"function", {{"name", "get_day"}}}}});
  provider_.push(
      FakeReply::toolCalls({FakeToolCall{"c1", "get_day", R"({"date":"2024-03-05"})", 3}}, {"我查一下"}));
  ChatOptions options = ask("今天");
  options.tools = tools;
  options.useReasoner = true;
  const ChatResult result = chatComplete(options);
  EXPECT_EQ(result.content, "我查一下");
  ASSERT_EQ(result.toolCalls.size(), 1u);
  EXPECT_EQ(result.toolCalls[0].arguments, R"({"date":"2024-03-05"})");

  const Json body = provider_.bodies().at(0);
  std::vector<std::string> members;
  // items() walks the members in the order they were sent, so this pins where "tools" sits as well
  // as that it is there.
  for (const auto& [key, value] : body.items()) members.push_back(key);
  EXPECT_EQ(members, (std::vector<std::string>{"model", "messages", "tools", "stream", "temperature"}));
  EXPECT_EQ(body["model"], "deepseek-v4-pro");
  EXPECT_EQ(body["tools"], tools);
}

// At most one trailing slash is dropped before "/chat/completions" is appended: "/v1/" gives
// "/v1/chat/completions", but "//" keeps one of its two and gives "//chat/completions". No version
// segment is added for the user.
TEST_F(ClientTest, TheEndpointOfABaseUrl) {
  struct Case {
    std::string suffix;
    const char* path;
  };
  const Case cases[] = {{"", "/chat/completions"},
                        {"/", "/chat/completions"},
                        {"//", "//chat/completions"},
                        {"/v1", "/v1/chat/completions"},
                        {"/v1/", "/v1/chat/completions"}};
  for (const auto& c : cases) {
    // Forgets the previous round's request so that the count below is 1 in each round. No reply is
    // scripted, so this also relies on the provider answering an unscripted request without an
    // error.
    provider_.clear();
    setBaseUrl(provider_.baseUrl() + c.suffix);
    chatComplete(ask("hi"));
    ASSERT_EQ(provider_.requests().size(), 1u) << c.suffix;
    EXPECT_EQ(provider_.requests()[0].path, c.path) << c.suffix;
  }
}

// The status decides the kind: 401 and 403 are "auth", 402 "quota", 429 "rate-limit", the 5xx rows
// "server" and the remaining 4xx rows "bad-request". The error's message is the response body, cut
// for length.
TEST_F(ClientTest, EveryFailureHasItsKind) {
  // Longer than an error message may get: of these 400 characters the "400" row expects the first
  // 300.
  const std::string longBody(400, 'e');
  struct Case {
    const char* name;
    FakeReply reply;
    const char* kind;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {"401", FakeReply::raw(401, R"({"error":"bad key"})"), "auth", 401, R"({"error":"bad key"})"},
      {"403", FakeReply::raw(403, "forbidden", "text/plain"), "auth", 403, "forbidden"},
      {"402", FakeReply::raw(402, "no money"), "quota", 402, "no money"},
      {"429", FakeReply::raw(429, "slow down"), "rate-limit", 429, "slow down"},
      {"500", FakeReply::raw(500, "oops"), "server", 500, "oops"},
      {"503", FakeReply::raw(503, ""), "server", 503, ""},
      {"400", FakeReply::raw(400, longBody), "bad-request", 400, std::string(300, 'e')},
      {"404 from a wrong base URL", FakeReply::raw(404, "not found"), "bad-request", 404, "not found"},
      {"422", FakeReply::raw(422, "bad"), "bad-request", 422, "bad"},
      {"success without a body", FakeReply::raw(200, ""), "server", 200, "empty body"},
      {"stream cut off", FakeReply::text({"一半"}).cutAfter(), "network", 0, ""},
  };
  for (const auto& c : cases) {
    provider_.push(c.reply);
    const AiError e = failure(ask("hi"));
    EXPECT_EQ(e.kind(), c.kind) << c.name;
    EXPECT_EQ(e.status(), c.status) << c.name;
    EXPECT_EQ(e.friendly(), friendlyText(c.kind)) << c.name;
    // Status 0 means the exchange broke off without a usable HTTP result. The message then comes
    // from the transport and has no fixed wording, so it is not compared.
    if (c.status) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.name;
    }
    // The message may end up in front of the user or in a log, so the key must not appear in it
    // for any of the kinds.
    EXPECT_EQ(std::string(e.what()).find("sk-test-key"), std::string::npos) << c.name;
  }
  // The loop only compares an error with friendlyText itself; these lines pin the actual wording
  // for three of the kinds.
  EXPECT_EQ(friendlyText("auth"), "Key 无效或已被撤销，请到「我的 → AI 设置」重新填写。");
  EXPECT_EQ(friendlyText("server"), "DeepSeek 服务暂时异常，稍后再试。");
  EXPECT_EQ(friendlyText("bad-request"), "请求被拒绝（可能是上下文太长或参数不支持）。");
}

TEST_F(ClientTest, AnAnswerThatIsNotAStreamIsReadAsNothing) {
  // Nothing in it is a "data:" line, so there is no text and no call, and no failure either.
  provider_.push(FakeReply::raw(200, "<html>gateway says hello</html>", "text/html"));
  // Contrast with the empty 200 reply, which is a "server" error: here a body did arrive, so the
  // call succeeds with an empty result and the caller has to cope with that.
  const ChatResult result = chatComplete(ask("hi"));
  EXPECT_EQ(result.content, "");
  EXPECT_TRUE(result.toolCalls.empty());
}

// An address elsewhere needs a key; nothing is sent without one.
TEST_F(ClientTest, NoKeyNoRequest) {
  // The .invalid domain is reserved and never resolves. Getting "no-key" instead of "network"
  // therefore shows that the key is checked before any connection is tried.
  setBaseUrl("https://api.example.invalid/v1");
  // A key made only of spaces counts as no key, just like an empty one.
  for (const char* key : {"", "   "}) {
    AiSettingsUpdate update;
    update.apiKey = std::optional<std::string>(key);
    saveAiSettings(update);
    EXPECT_FALSE(hasApiKey());
    const AiError e = failure(ask("hi"));
    EXPECT_EQ(e.kind(), "no-key");
    EXPECT_EQ(std::string(e.what()), "missing key");
    EXPECT_EQ(e.friendly(), "还没配置 DeepSeek Key。配好后这里才会有 AI。");
  }
  EXPECT_TRUE(provider_.requests().empty());
}

// A server on this machine (llama.cpp's, Ollama) needs no key and gets no Authorization header.
TEST_F(ClientTest, ALocalServerWorksWithoutAKey) {
  AiSettingsUpdate update;
  // An optional holding "" clears the stored key; leaving the optional unset would keep it.
  update.apiKey = std::optional<std::string>("");
  saveAiSettings(update);
  // hasApiKey() answers whether a call can be made, not whether a key is stored: with a local
  // address it is true even though the key was just cleared.
  EXPECT_TRUE(hasApiKey());
  provider_.push(FakeReply::text({"本机"}));
  EXPECT_EQ(chatComplete(ask("hi")).content, "本机");
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_EQ(provider_.requests()[0].authorization, "");
}

// "只用本机模型" refuses every other address before anything is sent, and cannot be saved with one.
TEST_F(ClientTest, LocalOnlyRefusesOtherAddresses) {
  AiSettingsUpdate on;
  on.localOnly = true;
  saveAiSettings(on);
  EXPECT_TRUE(loadAiSettings().localOnly);
  EXPECT_THROW(setBaseUrl("https://api.deepseek.com"), Error);
  EXPECT_EQ(loadAiSettings().baseUrl, provider_.baseUrl());  // nothing was stored

  ChatOptions elsewhere = ask("hi");
  AiSettings shown = loadAiSettings();
  // Settings passed with the call never went through saveAiSettings, so its refusal cannot help
  // here; chatComplete has to check the address again itself.
  shown.baseUrl = "https://api.deepseek.com";
  elsewhere.settings = shown;
  const AiError e = failure(elsewhere);
  EXPECT_EQ(e.kind(), "local-only");
  EXPECT_EQ(e.friendly(), "已开启只用本机模型，这个地址不在本机，没有发出请求。");
  // testConnection reports the refusal through ok instead of throwing.
  EXPECT_FALSE(testConnection(nullptr, shown).ok);

  // The mode must still let the provider's own loopback address through.
  provider_.push(FakeReply::text({"可用"}));
  EXPECT_EQ(chatComplete(ask("hi")).content, "可用");
}

// The host is compared as a whole and without regard to case, and a scheme of http or https is
// required. All of 127.x.x.x counts, not just 127.0.0.1.
TEST(LocalAddress, OnlyThisMachine) {
  for (const char* yes : {"http://127.0.0.1:8080/v1", "http://localhost:11434", "HTTPS://LOCALHOST/v1",
                          "http://[::1]:8080", "http://127.1.2.3"})
    EXPECT_TRUE(isLocalAddress(yes)) << yes;
  // These only resemble a local address: the name continues after the local part, or the local
  // part stands before "@", where a URL keeps the user name and not the host. A private network
  // address is another machine, and 256 is no valid octet.
  for (const char* no : {"https://api.deepseek.com", "http://127.0.0.1.evil.com", "http://localhost.evil.com",
                         "http://127.0.0.1@evil.com", "ftp://127.0.0.1", "http://10.0.0.1", "127.0.0.1:8080",
                         "http://127.0.0.256", ""})
    EXPECT_FALSE(isLocalAddress(no)) << no;
}

// The connection test tries the values on screen, not the stored ones.
TEST_F(ClientTest, TheConnectionTestTriesWhatIsShown) {
  // The stored address cannot be reached, so a successful check below can only have used the
  // values passed in.
  setBaseUrl("https://api.example.invalid/v1");
  AiSettings shown = loadAiSettings();
  shown.baseUrl = provider_.baseUrl();
  shown.model = "deepseek-v4-pro";
  provider_.push(FakeReply::text({"可用"}));
  const ConnectionCheck check = testConnection(nullptr, shown);
  EXPECT_TRUE(check.ok) << check.message;
  ASSERT_EQ(provider_.requests().size(), 1u);
  EXPECT_NE(provider_.requests()[0].body.find("deepseek-v4-pro"), std::string::npos);
  EXPECT_EQ(loadAiSettings().baseUrl, "https://api.example.invalid/v1");  // nothing was saved
}

TEST_F(ClientTest, NobodyListening) {
  std::string url;
  {
    // Takes an address that was really in use and closes it at the end of the scope, which leaves
    // a port where connections are refused. The URL is kept outside because it must outlive the
    // provider.
    FakeProvider gone;
    url = gone.baseUrl();
  }
  setBaseUrl(url);
  const AiError e = failure(ask("hi"));
  EXPECT_EQ(e.kind(), "network");
  EXPECT_EQ(e.friendly(), "连不上 DeepSeek，检查一下网络或代理。");
}

TEST_F(ClientTest, OnlyWebAddressesAreReached) {
  setBaseUrl("file:///etc");
  // An unsupported scheme is reported like an unreachable server, so callers need no extra kind
  // for it.
  EXPECT_EQ(failure(ask("hi")).kind(), "network");
}

TEST_F(ClientTest, AStalledStreamEndsWithTheTimer) {
  // The connection stays open but silent after the first piece. If it were closed, the error would
  // be "network", as in the cut-off stream above.
  provider_.push(FakeReply::text({"开头"}).stallAfter());
  ChatOptions options = ask("hi");
  options.timeoutMs = 300;
  std::string seen;
  options.onDelta = [&](const std::string& t) { seen += t; };
  const AiError e = failure(options);
  EXPECT_EQ(e.kind(), "timeout");
  EXPECT_EQ(e.friendly(), "等了 60 秒没有响应，网络可能不稳。");
  // Text shown before the timer ran out stays shown. The call itself ends in an error, so a caller
  // that wants to keep the partial text must collect it from onDelta.
  EXPECT_EQ(seen, "开头");
}

TEST_F(ClientTest, StopWhileStreamingIsAbortedNotTimeout) {
  // A slow stream that would run far past the test; the stop comes after the first piece is shown.
  std::vector<std::string> pieces(500, "字");
  provider_.push(FakeReply::text(pieces).slow(20));
  // Shared ownership lets the test and the running call hold the same flag, and being atomic it
  // may be set from another thread.
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ChatOptions options = ask("hi");
  options.signal = stop;
  // Sets the flag from inside the callback, that is, on the path that is reading the stream; the
  // call has to notice it after the handler returns.
  options.onDelta = [&](const std::string&) { stop->store(true); };
  const AiError e = failure(options);
  EXPECT_EQ(e.kind(), "aborted");
  EXPECT_EQ(e.friendly(), "已停止生成。");
}

TEST_F(ClientTest, StopWhileNothingArrives) {
  // With no piece sent, onDelta never runs, so the client must look at the flag while it waits for
  // bytes and not only when some arrive.
  provider_.push(FakeReply::text({}).stallAfter());
  auto stop = std::make_shared<std::atomic<bool>>(false);
  ChatOptions options = ask("hi");
  options.signal = stop;
  // The lambda uses options by reference from another thread. That holds because result is
  // declared later and so is destroyed first, and a future from std::async waits for its thread.
  auto result = std::async(std::launch::async, [&] { return failure(options); });
  // Stop once the request has reached the provider and the client waits for bytes.
  while (provider_.requests().empty()) std::this_thread::yield();
  stop->store(true);
  EXPECT_EQ(result.get().kind(), "aborted");
}

TEST_F(ClientTest, StopBeforeTheCallSendsNothing) {
  auto stop = std::make_shared<std::atomic<bool>>(true);
  ChatOptions options = ask("hi");
  options.signal = stop;
  // A flag that is already set wins before a connection is opened, which the empty request list
  // confirms.
  EXPECT_EQ(failure(options).kind(), "aborted");
  EXPECT_TRUE(provider_.requests().empty());
}

TEST_F(ClientTest, AFailingDeltaHandlerEndsTheCall) {
  provider_.push(FakeReply::text({"a", "b"}));
  ChatOptions options = ask("hi");
  // The handler is the caller's code, so its exception must end the reading and reach the caller
  // of chatComplete.
  options.onDelta = [](const std::string&) { throw std::runtime_error("page gone"); };
  EXPECT_THROW(chatComplete(options), std::runtime_error);
}

TEST_F(ClientTest, ConnectionTest) {
  provider_.push(FakeReply::text({"可用，这是一段超过二十个字的回复，用来检查截断是否正确"}));
  ConnectionCheck check = testConnection();
  EXPECT_TRUE(check.ok);
  // The reply is quoted up to 20 characters, counted as characters and not bytes: the cut falls
  // after "检", the twentieth, and leaves no broken UTF-8.
  EXPECT_EQ(check.message, "连通正常，模型回复：可用，这是一段超过二十个字的回复，用来检");
  const Json body = provider_.bodies().at(0);
  EXPECT_EQ(body["messages"], Json::array({Json{{"role", "user"}, {"content", "回复两个字：可用"}}}));
  EXPECT_EQ(body["model"], "deepseek-flash");

  // A stream without any text still proves that address, key and model work, so the check passes
  // with an empty quotation.
  provider_.push(FakeReply::text({}));
  check = testConnection();
  EXPECT_TRUE(check.ok);
  EXPECT_EQ(check.message, "连通正常，模型回复：");

  provider_.push(FakeReply::raw(401, "no"));
  check = testConnection();
  EXPECT_FALSE(check.ok);
  EXPECT_EQ(check.message, friendlyText("auth"));
}

TEST(FriendlyError, AnythingElseGetsTheGeneralText) {
  EXPECT_EQ(friendlyError(AiError("quota", "x")), "账户余额不足，请先充值再试。");
  EXPECT_EQ(friendlyError(std::runtime_error("disk")), "出了点问题，稍后再试。");
  EXPECT_EQ(friendlyError(std::make_exception_ptr(AiError("rate-limit", "x"))), "请求太频繁，等几十秒再试。");
  // An exception_ptr can hold something that is no std::exception, here an int, and even that must
  // end in the general text instead of escaping.
  EXPECT_EQ(friendlyError(std::make_exception_ptr(42)), "出了点问题，稍后再试。");
}

}  // namespace
}  // namespace heye::ai::test

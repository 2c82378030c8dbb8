/*
 * Carries sync over the official server's HTTP endpoints and turns failures into SyncErrors whose
 * kind and friendly text callers can act on. A channel method checks the id or name, then goes
 * through call, which adds the address and token and maps statuses, while detail::exchange beneath
 * it maps transport exceptions. Methods that expect a confirmation or a list then check the body
 * too, because a 2xx alone does not prove the protocol answered. cloudAuth works without a
 * channel, since it fetches the token that a channel must be given.
 */
#include "core/sync/channels.h"

#include "core/sync/channel_support.h"

#include <algorithm>

#include "core/text/text.h"

namespace heye::sync {
namespace {

struct KindText {
  const char* kind;
  const char* friendly;
};
// The "server" row must stay: syncFriendly falls back to it by calling itself, and without it an
// unknown kind would recurse without end. "newer" has no row, so its throw passes its own text.
constexpr KindText kKinds[] = {
    {"auth", "账号或密码不对，或登录已过期"},
    {"cors", "云端拒绝了跨域请求。浏览器里连 WebDAV 需要服务端允许 CORS，建议改用官方云或桌面端"},
    {"network", "连不上云端，检查网络与地址"},
    {"server", "云端出错，稍后再试"},
    {"notfound", "这个版本已经不存在了"},
    {"config", "同步还没配置完整"},
    {"aborted", "已取消"},
    {"exists", "云端这一秒已有别的版本，请再传一次"},
};

// A 3xx that reaches this test counts as a failure.
bool success(long status) {
  return status >= 200 && status < 300;
}

constexpr const char* kBadServerAddress = "服务器地址要以 http:// 或 https:// 开头，中间不能有空格";

// Runs before the id is joined into a URL path, where nothing escapes it. The rule is wider than
// isVersionId because attachment ids pass through here as well.
void checkId(const std::string& id) {
  if (!detail::isChannelId(id)) throw SyncError("config", "bad id", "版本号不对");
}

std::string statusText(long status) {
  return "status " + std::to_string(status);
}

class OfficialChannel final : public SyncChannel {
 public:
  OfficialChannel(std::string base, std::string token) : base_(std::move(base)), token_(std::move(token)) {}
  std::string channel() const override { return "official"; }
  std::string label() const override { return "官方云"; }

  // Uses the version list as the probe, so one request tries the address, the token and the shape
  // of the answer. Failures become the returned text instead of leaving as exceptions.
  ChannelTest test() override {
    try {
      const size_t n = listVersions().size();
      return {true, "连通正常，云端有 " + std::to_string(n) + " 个版本"};
    } catch (...) {
      return detail::failedTest(std::current_exception());
    }
  }

  void putSnapshot(const std::string& id, const std::string& file) override {
    checkId(id);
    HttpResponse r;
    try {
      r = call("PUT", "/api/sync/snapshot/" + id, &file);
    } catch (const SyncError& e) {
      // call has already made a 409 into kind "server" but kept the status, so the clash is
      // recognised by status and given its own kind.
      if (e.status() == 409) throw SyncError("exists", "version exists", 409);
      throw;
    }
    confirm(r, id, file);
  }
  std::string getSnapshot(const std::string& id) override {
    checkId(id);
    return call("GET", "/api/sync/snapshot/" + id, nullptr, detail::kMaxSnapshotAnswerBytes).body;
  }
  std::vector<VersionInfo> listVersions() override {
    const HttpResponse r = call("GET", "/api/sync/versions");
    // With exceptions turned off, unparsable text gives a discarded value, which is not an object
    // and so fails the next check.
    const Json answer = Json::parse(r.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("versions") || !answer["versions"].is_array())
      throw SyncError("server", "answer is not a version list");
    std::vector<VersionInfo> list;
    for (const Json& v : answer["versions"]) {
      // One malformed entry is passed over rather than failing the whole list; missing optional
      // fields keep VersionInfo's defaults.
      if (!v.is_object() || !v.contains("id") || !v["id"].is_string()) continue;
      VersionInfo info;
      info.id = v["id"].get<std::string>();
      if (!isVersionId(info.id)) continue;
      if (v.contains("name") && v["name"].is_string()) info.name = v["name"].get<std::string>();
      if (v.contains("size") && v["size"].is_number()) info.size = v["size"].get<int64_t>();
      if (v.contains("createdAt") && v["createdAt"].is_number())
        info.createdAt = v["createdAt"].get<int64_t>();
      list.push_back(std::move(info));
    }
    return list;
  }
  void removeSnapshot(const std::string& id) override {
    checkId(id);
    call("DELETE", "/api/sync/snapshot/" + id);
  }
  void putAttachment(const std::string& id, const std::string& file) override {
    checkId(id);
    confirm(call("PUT", "/api/sync/attachment/" + id, &file), id, file);
  }
  // Only a 404 means the attachment is absent. Other failures are thrown, so an outage is not
  // mistaken for a missing file.
  std::optional<std::string> getAttachment(const std::string& id) override {
    checkId(id);
    try {
      return call("GET", "/api/sync/attachment/" + id, nullptr, detail::kMaxAttachmentAnswerBytes).body;
    } catch (const SyncError& e) {
      if (e.kind() == "notfound") return std::nullopt;
      throw;
    }
  }
  // Answers by downloading the file, up to the 256 MiB limit; listAttachments gets the ids without
  // the contents.
  bool hasAttachment(const std::string& id) override { return getAttachment(id).has_value(); }
  // nullopt says the server cannot list, while an empty set says it holds no attachments; callers
  // must keep the two apart.
  std::optional<std::set<std::string>> listAttachments() override {
    HttpResponse r;
    try {
      r = call("GET", "/api/sync/attachments");
    } catch (const SyncError& e) {
      if (e.kind() == "notfound") return std::nullopt;  // a server from before the listing
      throw;
    }
    const Json answer = Json::parse(r.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("attachments") || !answer["attachments"].is_array())
      throw SyncError("server", "answer is not an attachment list");
    std::set<std::string> ids;
    for (const Json& a : answer["attachments"])
      if (a.is_object() && a.contains("id") && a["id"].is_string()) ids.insert(a["id"].get<std::string>());
    return ids;
  }

  // The cursor is a decimal sequence number, and an empty one starts from 0. Pass the returned
  // cursor to the next call to continue.
  ChangeListing listChanges(const std::string& cursor) override {
    int64_t after = 0;
    if (!cursor.empty()) {
      try {
        after = std::stoll(cursor);
      } catch (const std::exception&) {
        after = 0;  // a cursor of another channel: start over, what is known already is skipped by name
      }
    }
    const HttpResponse r = call("GET", "/api/sync/changes", nullptr, kMaxAnswerBytes,
                                "&after=" + std::to_string(after) + "&limit=1000");
    const Json answer = Json::parse(r.body, nullptr, false);
    if (!answer.is_object() || !answer.contains("changes") || !answer["changes"].is_array())
      throw SyncError("server", "answer is not a change list");
    // Checked before the entries, so a later protocol with other entry shapes asks for an update
    // instead of reporting a server error. An answer without "v" is accepted.
    if (answer.contains("v") && answer["v"].is_number() && answer["v"].get<double>() > 1)
      throw SyncError("newer", "change protocol " + answer["v"].dump(), "请更新禾页");
    if (!answer.contains("next") || !answer["next"].is_number_integer())
      throw SyncError("server", "change list without next");
    ChangeListing listing;
    for (const Json& c : answer["changes"]) {
      // Unlike listVersions, a malformed entry fails the whole listing: the returned cursor would
      // move past a skipped entry and it would not be listed again.
      if (!c.is_object() || !c.contains("name") || !c["name"].is_string() || !c.contains("seq") ||
          !c["seq"].is_number_integer())
        throw SyncError("server", "change list entry of the wrong shape");
      ChangeInfo info;
      info.name = c["name"].get<std::string>();
      info.seq = c["seq"].get<int64_t>();
      if (c.contains("size") && c["size"].is_number_integer()) info.size = c["size"].get<int64_t>();
      // A name that getChange would refuse is left out, though the cursor still moves past it.
      if (isChangeName(info.name)) listing.changes.push_back(std::move(info));
    }
    // Never lets the cursor go backwards: with after 120 and next 0 it stays "120".
    listing.cursor = std::to_string(std::max(after, answer["next"].get<int64_t>()));
    listing.more = answer.value("more", false) == true;
    return listing;
  }
  void putChange(const std::string& name, const std::string& file) override {
    checkChange(name);
    HttpResponse r;
    try {
      r = call("PUT", "/api/sync/changes/" + name, &file);
    } catch (const SyncError& e) {
      if (e.status() == 409) throw SyncError("exists", "change exists", 409);
      // The kind and status stay as call set them; only the message becomes more exact.
      if (e.status() == 413) throw SyncError("server", "change too large", 413);
      throw;
    }
    const Json answer = Json::parse(r.body, nullptr, false);
    // Narrower than call's 2xx test: a 204, or a page without an integer "seq", does not count as
    // stored.
    if ((r.status != 200 && r.status != 201) || !answer.is_object() || !answer.contains("seq") ||
        !answer["seq"].is_number_integer())
      throw SyncError("server", "the server did not confirm the change " + name, static_cast<int>(r.status));
  }
  std::string getChange(const std::string& name) override {
    checkChange(name);
    return call("GET", "/api/sync/changes/" + name, nullptr, detail::kMaxSnapshotAnswerBytes).body;
  }
  void removeChange(const std::string& name) override {
    checkChange(name);
    try {
      call("DELETE", "/api/sync/changes/" + name);
    } catch (const SyncError& e) {
      // A change that is already gone counts as removed, so repeating a removal is harmless.
      if (e.kind() != "notfound") throw;
    }
  }

 private:
  static void checkChange(const std::string& name) {
    if (!isChangeName(name)) throw SyncError("config", "bad change name", "同步批次的名字不对");
  }

  // A 2xx that is not the protocol's answer (a proxy's page, an empty body) stored nothing we know of.
  static void confirm(const HttpResponse& r, const std::string& id, const std::string& file) {
    if (!detail::confirmsUpload(r, id, file.size()))
      throw SyncError("server", "the server did not confirm the upload of " + id, static_cast<int>(r.status));
  }

  // Every request of the channel passes here. A null body sends none, while a pointer to an empty
  // string still sends a body, of zero bytes. Statuses other than 401, 403 and 404 keep their
  // number in the "server" error, which putSnapshot and putChange rely on for 409 and 413.
  HttpResponse call(const std::string& method, const std::string& path, const std::string* body = nullptr,
                    uint64_t maxAnswer = kMaxAnswerBytes, const std::string& query = {}) {
    HttpRequest request;
    request.maxAnswerBytes = maxAnswer;
    request.method = method;
    // The query already opens with "?app=life", so extra parameters must begin with "&", as in
    // "&after=120&limit=1000".
    request.url = base_ + path + "?app=life" + query;
    request.headers = {{"Authorization", "Bearer " + token_}};
    if (body) {
      request.headers.push_back({"Content-Type", "application/octet-stream"});
      request.body = *body;
      request.hasBody = true;
    }
    request.stop = stop_;
    HttpResponse r = detail::exchange(request);
    if (r.status == 401 || r.status == 403)
      throw SyncError("auth", "unauthorized", static_cast<int>(r.status));
    if (r.status == 404) throw SyncError("notfound", "not found", 404);
    if (!success(r.status)) throw SyncError("server", statusText(r.status), static_cast<int>(r.status));
    return r;
  }

  // Has been through checkedBase, so it has no "/" at its end and paths starting with "/" join
  // cleanly.
  std::string base_;
  std::string token_;
};

}  // namespace

SyncError::SyncError(const std::string& kind, const std::string& message, int status)
    : Error(message, kind, syncFriendly(kind), status) {}

SyncError::SyncError(const std::string& kind, const std::string& message, const std::string& friendly)
    : Error(message, kind, friendly) {}

std::string syncFriendly(std::string_view kind) {
  for (const auto& k : kKinds)
    if (kind == k.kind) return k.friendly;
  return syncFriendly("server");
}

Json VersionInfo::toJson() const {
  return Json{{"id", id}, {"name", name}, {"size", size}, {"createdAt", createdAt}};
}

bool isChangeName(std::string_view name) {
  return detail::isChannelId(name);
}

// Checks shape only: eight digits, "-", six digits. "20240131-093005" passes, and so does
// "99999999-999999". The length test comes first so that id[8] exists.
bool isVersionId(std::string_view id) {
  if (id.size() != 15 || id[8] != '-') return false;
  for (size_t i = 0; i < id.size(); ++i)
    if (i != 8 && (id[i] < '0' || id[i] > '9')) return false;
  return true;
}

// A blank address or empty token is refused here, before any request is made.
std::unique_ptr<SyncChannel> makeOfficialChannel(const std::string& serverUrl, const std::string& token) {
  if (text::trim(serverUrl).empty() || token.empty()) throw SyncError("config", "还没登录官方云");
  return std::make_unique<OfficialChannel>(detail::checkedBase(serverUrl, kBadServerAddress), token);
}

Json cloudAuth(const std::string& serverUrl, const std::string& action, const std::string& email,
               const std::string& password) {
  // A wrong action is a caller's mistake, not a sync failure, hence invalid_argument instead of
  // SyncError.
  if (action != "login" && action != "register")
    throw std::invalid_argument("action must be login or register");
  HttpRequest request;
  request.method = "POST";
  request.url = detail::checkedBase(serverUrl, kBadServerAddress) + "/api/auth/" + action;
  request.headers = {{"Content-Type", "application/json"}};
  // The replace handler puts U+FFFD in place of invalid UTF-8, where the default dump would throw.
  request.body =
      Json{{"email", email}, {"password", password}}.dump(-1, ' ', false, Json::error_handler_t::replace);
  request.hasBody = true;
  const HttpResponse r = detail::exchange(request);
  if (r.status == 401) throw SyncError("auth", "密码不对", 401);
  if (r.status == 409) throw SyncError("auth", "这个邮箱已经注册过了，直接登录", 409);
  if (!success(r.status)) throw SyncError("server", statusText(r.status), static_cast<int>(r.status));
  Json answer = Json::parse(r.body, nullptr, false);
  // An empty token is refused too, since makeOfficialChannel would not accept it. The whole answer
  // is returned, not just the checked fields.
  if (!answer.is_object() || !answer.contains("token") || !answer["token"].is_string() ||
      answer["token"].get<std::string>().empty() || !answer.contains("email") || !answer["email"].is_string())
    throw SyncError("server", "answer is not a login");
  return answer;
}

namespace detail {

// Exceptions other than these three pass through unchanged.
HttpResponse exchange(const HttpRequest& request) {
  try {
    return sendRequest(request);
  } catch (const Stopped&) {
    throw SyncError("aborted", "stopped");
  } catch (const ResponseTooLarge& failure) {
    throw SyncError("server", failure.what());
  } catch (const TransportFailure& failure) {
    throw SyncError("network", failure.what());
  }
}

// For 2048 bytes under "a1" the body must hold "id":"a1" and "size":2048. A size of 2048.0 or
// "2048" fails, and a missing id reads as null, which equals no string.
bool confirmsUpload(const HttpResponse& answer, const std::string& id, size_t size) {
  if (answer.status != 200 && answer.status != 201) return false;
  const Json body = Json::parse(answer.body, nullptr, false);
  return body.is_object() && body.value("id", Json()) == Json(id) && body.contains("size") &&
         body["size"].is_number_integer() && body["size"].get<int64_t>() == static_cast<int64_t>(size);
}

std::string checkedBase(const std::string& address, const char* friendly) {
  std::string base = text::trim(address);
  while (base.ends_with('/')) base.pop_back();
  const bool scheme = base.starts_with("http://") || base.starts_with("https://");
  // The unsigned parameter matters: as signed char, the bytes of non-ASCII text would be negative
  // and count as control characters.
  const bool plain =
      std::none_of(base.begin(), base.end(), [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
  if (!scheme || !plain || base.find("://") + 3 >= base.size())
    throw SyncError("config", "bad address", friendly);
  return base;
}

// Leaving out "/", ".", "%" and "?" keeps an id within one path segment.
bool isChannelId(std::string_view id) {
  return !id.empty() && id.size() <= 128 && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Rethrows to sort the failure by type, so the pointer must not be null. SyncError comes first so
// that its friendly text is shown rather than what().
ChannelTest failedTest(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const SyncError& e) {
    return {false, e.friendly()};
  } catch (const std::exception& e) {
    return {false, e.what()};
  } catch (...) {
    return {false, syncFriendly("server")};
  }
}

}  // namespace detail
}  // namespace heye::sync

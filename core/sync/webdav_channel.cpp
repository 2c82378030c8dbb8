// The WebDAV channel (see channels.h).
#include <algorithm>
#include <cctype>
#include <map>
#include <set>

#include "core/crypto/crypto.h"
#include "core/sync/channel_support.h"
#include "core/sync/channels.h"
#include "core/text/text.h"

namespace heye::sync {
namespace {

constexpr const char* kBadAddress = "WebDAV 地址要以 http:// 或 https:// 开头，中间不能有空格";
constexpr const char* kBadAccount = "WebDAV 账号和密码只能用拉丁字母、数字和常见符号";

bool success(long status) {
  return status >= 200 && status < 300;
}

// Works byte for byte and keeps the length, so an offset found in the lowered copy is valid in the
// original text. listedFiles depends on that.
std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

bool unreserved(unsigned char c) {
  return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Encodes each UTF-8 byte on its own, so "é" (C3 A9) becomes %C3%A9. Slashes stay, which lets a
// path of several segments be passed in one call.
std::string percentEncodePath(std::string_view path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if (unreserved(c) || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percentDecode(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    // An incomplete or malformed escape is copied as it stands: "%41" becomes "A", while "%4" at
    // the end of the text stays "%4".
    if (s[i] == '%' && i + 2 < s.size() && hexValue(s[i + 1]) >= 0 && hexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// One pass over the input, so replaced text is not read again: "&amp;lt;" becomes "&lt;" and not
// "<".
std::string xmlUnescape(std::string_view s) {
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    bool matched = false;
    if (s[i] == '&') {
      for (auto [name, c] : entities) {
        if (s.substr(i).starts_with(name)) {
          out += c;
          i += std::string_view(name).size() - 1;
          matched = true;
          break;
        }
      }
    }
    if (!matched) out += s[i];
  }
  return out;
}

std::string collapseSlashes(const std::string& url) {
  std::string out;
  for (char c : url)
    if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
  const size_t scheme = out.find(":/");
  if (scheme != std::string::npos) out.insert(scheme + 1, "/");
  return out;
}

// The path of an address or of an href: what follows scheme and host, if they are there.
std::string pathOf(const std::string& address) {
  const size_t scheme = address.find("://");
  if (scheme == std::string::npos) return address;
  const size_t slash = address.find('/', scheme + 3);
  // An address with nothing after the host names the root.
  return slash == std::string::npos ? "/" : address.substr(slash);
}

std::string trimSlashes(std::string s) {
  while (s.starts_with('/')) s.erase(0, 1);
  while (s.ends_with('/')) s.pop_back();
  return s;
}

// UTF-8 text as ISO-8859-1 bytes; nullopt when a character lies beyond U+00FF or the text is not UTF-8.
std::optional<std::string> latin1(std::string_view utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const unsigned char c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
      i += 1;
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Joins five bits of the lead byte with six of the next: C3 A9 gives (3 << 6) | 0x29 = 0xE9,
      // which is "é" in Latin-1.
      const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[i + 1]) & 0x3Fu);
      // Values below 0x80 are overlong forms, for example C1 81 for "A", and are refused along
      // with those that need more than one byte.
      if (cp > 0xFF || cp < 0x80) return std::nullopt;
      out += static_cast<char>(cp);
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

bool isMultistatus(const std::string& body) {
  // A whole document ends with the closing tag of its root, with or without a namespace prefix.
  const std::string text = lower(body);
  // Searches from the end, so in a body that was cut short the last match is the opening tag,
  // which then fails the check for '/'. The 11 is the length of the word.
  const size_t at = text.rfind("multistatus");
  if (at == std::string::npos || at + 11 >= text.size() || text[at + 11] != '>') return false;
  const size_t open = text.rfind('<', at);
  if (open == std::string::npos || open + 1 >= text.size() || text[open + 1] != '/') return false;
  // What stands between "</" and the word: empty without a prefix, "d:" for a prefix d. Anything
  // else means the word belongs to a different tag name.
  const std::string between = text.substr(open + 2, at - open - 2);
  return between.empty() ||
         (between.back() == ':' && std::all_of(between.begin(), between.end() - 1, [](unsigned char c) {
            return std::isalnum(c) || c == '-' || c == '_';
          }));
}

// The getcontentlength of a Depth 0 PROPFIND answer (any namespace prefix); -1 when it has none.
int64_t listedLength(const std::string& xml) {
  const std::string text = lower(xml);
  size_t at = 0;
  while ((at = text.find("getcontentlength", at)) != std::string::npos) {
    const size_t open = text.rfind('<', at);
    const size_t close = text.find('>', at);
    // Steps past the word before the checks, so that `continue` cannot find the same match again.
    at += 16;
    if (open == std::string::npos || close == std::string::npos || text[open + 1] == '/' ||
        text[close - 1] == '/')
      continue;
    size_t p = close + 1;
    while (p < text.size() && std::isspace(static_cast<unsigned char>(text[p]))) ++p;
    int64_t value = 0;
    size_t digits = 0;
    // Stopping at 18 digits keeps the value below 10^18, well inside int64_t.
    while (p < text.size() && std::isdigit(static_cast<unsigned char>(text[p])) && digits < 18) {
      value = value * 10 + (text[p] - '0');
      ++p;
      ++digits;
    }
    // An element without digits does not end the search; a later one may still hold the length.
    if (digits > 0) return value;
  }
  return -1;
}

std::string statusText(long status) {
  return "status " + std::to_string(status);
}

// The files with `extension` listed directly inside `folderPath` (any namespace prefix), by name without
// the extension, each with its getcontentlength (0 when the answer gives none). Throws SyncError server
// when the text is not a whole multistatus document.
std::map<std::string, int64_t> listedFiles(const std::string& xml, const std::string& folderPath,
                                           const std::string& extension) {
  if (!isMultistatus(xml)) throw SyncError("server", "answer is not a WebDAV listing");
  // The folder and each href are both decoded and collapsed before they are compared, so servers
  // may escape differently (%c3 or %C3) or double a slash and still match.
  std::string folder = collapseSlashes(percentDecode(folderPath));
  if (!folder.ends_with('/')) folder += '/';
  const std::string text = lower(xml);
  std::map<std::string, int64_t> found;
  // One <response> element per resource: its href names it, its getcontentlength (when given) sizes it.
  size_t at = 0;
  while (true) {
    const size_t open = text.find("response", at);
    if (open == std::string::npos) break;
    at = open + 8;
    // Goes back to the '<' that opens this tag. A closing tag, a longer word or a match outside a
    // proper tag is passed over; `at` has already moved on by the 8 letters of "response".
    const size_t lt = text.rfind('<', open);
    if (lt == std::string::npos || text[lt + 1] == '/' || text.find('>', open) == std::string::npos ||
        !(text[open + 8] == '>' || std::isspace(static_cast<unsigned char>(text[open + 8]))))
      continue;
    const std::string between = text.substr(lt + 1, open - lt - 1);
    if (!between.empty() && between.back() != ':') continue;  // "responsedescription" and the like
    // Looks for the closing tag. "response>" also matches opening tags, so the loop below goes on
    // until the '<' before the match is followed by '/'.
    size_t end = text.find("response>", at);
    while (end != std::string::npos && text[text.rfind('<', end) + 1] != '/')
      end = text.find("response>", end + 9);
    // Cut from the original text and not the lowered one, because file names must keep their case.
    // Without a closing tag the element runs to the end of the text.
    const std::string element = xml.substr(open, (end == std::string::npos ? xml.size() : end) - open);
    at = end == std::string::npos ? xml.size() : end + 9;
    const std::string lowered = lower(element);
    const size_t hrefTag = lowered.find("href");
    if (hrefTag == std::string::npos) continue;
    const size_t hrefStart = element.find('>', hrefTag);
    const size_t hrefEnd = hrefStart == std::string::npos ? std::string::npos : element.find('<', hrefStart);
    if (hrefEnd == std::string::npos) continue;
    // XML escapes are the outer layer and percent escapes the inner one, so they are undone in
    // that order.
    const std::string href = text::trim(xmlUnescape(element.substr(hrefStart + 1, hrefEnd - hrefStart - 1)));
    if (!href.ends_with(extension)) continue;
    const std::string path = collapseSlashes(percentDecode(pathOf(href)));
    const size_t slash = path.rfind('/');
    // Accepts direct children only: for the folder /dav/changes/ an href /dav/changes/old/a.hye1
    // has the parent /dav/changes/old/ and is skipped.
    if (slash == std::string::npos || path.substr(0, slash + 1) != folder) continue;
    const std::string name = path.substr(slash + 1, path.size() - slash - 1 - extension.size());
    // Turns the -1 for "no length given" into 0. If a name is listed twice, the later element
    // wins.
    found[name] = std::max<int64_t>(0, listedLength(element));
  }
  return found;
}

// Requests leave through send, which adds the login and returns whatever status came back; judge
// turns a bad status into a SyncError. Methods that treat a status such as 404 as a normal answer
// must therefore look at it before they call judge. Uploads run through ensureFolder, a PUT, a
// MOVE and a check of the listed size.
class WebDavChannel final : public SyncChannel {
 public:
  WebDavChannel(std::string davUrl, std::string remoteDir, std::string authorization)
      : davUrl_(std::move(davUrl)),
        remoteDir_(std::move(remoteDir)),
        authorization_(std::move(authorization)) {}
  std::string channel() const override { return "webdav"; }
  std::string label() const override { return "私有云（WebDAV）"; }

  ChannelTest test() override {
    try {
      const HttpResponse r = send("PROPFIND", url(""), {{"Depth", "0"}});
      if (r.status == 401 || r.status == 403) return {false, syncFriendly("auth")};
      if (r.status == 404) {
        // The folder is made with the first upload; what matters now is that the address is a WebDAV folder.
        const HttpResponse base = send("PROPFIND", checkedDav() + "/", {{"Depth", "0"}});
        if (success(base.status) && isMultistatus(base.body))
          return {true, "WebDAV 连接正常，第一次上传时会建好目录"};
      }
      // A 404 whose second probe did not find a WebDAV folder also ends up here, so the message
      // reports the 404 of the target folder.
      if (!success(r.status)) return {false, "服务端返回 " + std::to_string(r.status) + "，检查目录是否存在"};
      if (!isMultistatus(r.body))
        return {false, "服务端返回 " + std::to_string(r.status) + "，但这个地址不是 WebDAV 目录"};
      return {true, "WebDAV 连接正常"};
    } catch (...) {
      // Exceptions become part of the answer, so a failed connection is reported as a failed test
      // and not thrown.
      return detail::failedTest(std::current_exception());
    }
  }

  void putSnapshot(const std::string& id, const std::string& file) override {
    checkVersion(id);
    // With Replace::never a taken id fails with SyncError "exists" and the stored snapshot is not
    // overwritten.
    upload("snapshots/", id + ".hye1", file, Replace::never);
  }
  std::string getSnapshot(const std::string& id) override {
    checkVersion(id);
    const HttpResponse r =
        send("GET", url("snapshots/" + id + ".hye1"), {}, nullptr, detail::kMaxSnapshotAnswerBytes);
    judge(r);
    return r.body;
  }
  std::vector<VersionInfo> listVersions() override {
    const std::string folder = url("snapshots/");
    HttpResponse r = send("PROPFIND", folder, {{"Depth", "1"}});
    if (r.status == 404) return {};  // nothing uploaded yet: the folder is made with the first upload
    judge(r);
    return parseWebDavListing(r.body, pathOf(folder));
  }
  // Goes through call, so removing a snapshot that is already gone throws "notfound", unlike
  // removeChange.
  void removeSnapshot(const std::string& id) override {
    checkVersion(id);
    call("DELETE", url("snapshots/" + id + ".hye1"));
  }
  void putAttachment(const std::string& id, const std::string& file) override {
    checkId(id);
    upload("attachments/", id + ".bin", file, Replace::yes);
  }
  // A 404 is an answer here and not a failure: readVersionIndex takes the nullopt to mean that no
  // index exists yet.
  std::optional<std::string> getAttachment(const std::string& id) override {
    checkId(id);
    const HttpResponse r =
        send("GET", url("attachments/" + id + ".bin"), {}, nullptr, detail::kMaxAttachmentAnswerBytes);
    if (r.status == 404) return std::nullopt;
    judge(r);
    return r.body;
  }
  // The argument is ignored: the whole folder is listed on each call, and the caller has to sort
  // out the batches it already knows.
  ChangeListing listChanges(const std::string&) override {
    const std::string folder = url("changes/");
    const HttpResponse r = send("PROPFIND", folder, {{"Depth", "1"}});
    if (r.status == 404) return {};  // nothing sent yet: the folder is made with the first batch
    judge(r);
    // judge lets any 2xx pass, but a WebDAV listing comes with 207; a plain 200 is more likely an
    // ordinary web page.
    if (r.status != 207)
      throw SyncError("server", "PROPFIND answered " + statusText(r.status), static_cast<int>(r.status));
    ChangeListing listing;
    listing.changes = parseWebDavChanges(r.body, pathOf(folder));
    ensured_.insert("changes/");  // listed, so there: the first batch goes without probing
    return listing;
  }
  void putChange(const std::string& name, const std::string& file) override {
    checkChange(name);
    try {
      upload("changes/", name + ".hye1", file, Replace::never);
    } catch (const SyncError& e) {
      // A retried upload whose first MOVE went through but whose answer was lost: the same bytes are there.
      if (e.kind() != "exists") throw;
      const HttpResponse r =
          send("GET", url("changes/" + name + ".hye1"), {}, nullptr, detail::kMaxSnapshotAnswerBytes);
      // Other bytes under the same name are a real clash, so the original "exists" error is thrown
      // on. Only an identical file counts as a finished upload.
      if (!success(r.status) || r.body != file) throw;
    }
  }
  std::string getChange(const std::string& name) override {
    checkChange(name);
    const HttpResponse r =
        send("GET", url("changes/" + name + ".hye1"), {}, nullptr, detail::kMaxSnapshotAnswerBytes);
    judge(r);
    return r.body;
  }
  // A batch that is already gone counts as removed, so the call can be repeated after a lost
  // answer.
  void removeChange(const std::string& name) override {
    checkChange(name);
    const HttpResponse r = send("DELETE", url("changes/" + name + ".hye1"));
    if (r.status != 404) judge(r);
  }

  // An empty set means the folder is missing or holds no matching files; failures are thrown, so a
  // caller cannot mistake them for an empty folder.
  std::optional<std::set<std::string>> listAttachments() override {
    const std::string folder = url("attachments/");
    const HttpResponse r = send("PROPFIND", folder, {{"Depth", "1"}});
    if (r.status == 404) return std::set<std::string>{};  // no photo sent yet
    judge(r);
    if (r.status != 207)
      throw SyncError("server", "PROPFIND answered " + statusText(r.status), static_cast<int>(r.status));
    ensured_.insert("attachments/");  // listed, so there: the next photo goes without probing
    std::set<std::string> ids;
    // Uploads go to hidden temporary names first and only MOVE onto {id}.bin once whole.
    for (const auto& [name, size] : listedFiles(r.body, pathOf(folder), ".bin"))
      if (detail::isChannelId(name)) ids.insert(name);
    return ids;
  }

  // A false result does not prove absence: a refused login or a lost connection gives false as
  // well. A malformed id still throws, since checkId runs outside the try.
  bool hasAttachment(const std::string& id) override {
    checkId(id);
    try {
      return success(send("HEAD", url("attachments/" + id + ".bin")).status);
    } catch (const std::exception&) {
      return false;
    }
  }

 private:
  // This check and the two below run before the name is put into an address, so a malformed one
  // fails without a request.
  static void checkVersion(const std::string& id) {
    if (!isVersionId(id)) throw SyncError("config", "bad version id", "版本号不对");
  }
  static void checkChange(const std::string& name) {
    if (!isChangeName(name)) throw SyncError("config", "bad change name", "同步批次的名字不对");
  }
  static void checkId(const std::string& id) {
    if (!detail::isChannelId(id)) throw SyncError("config", "bad id", "附件编号不对");
  }

  std::string url(const std::string& sub) const { return webDavFolderUrl(davUrl_, remoteDir_, sub); }

  // Does not judge the status. `body` is copied into the request, so it only has to live until the
  // call is made.
  HttpResponse send(const std::string& method, const std::string& address,
                    std::vector<std::pair<std::string, std::string>> headers = {},
                    const std::string* body = nullptr, uint64_t maxAnswer = kMaxAnswerBytes) {
    HttpRequest request;
    request.maxAnswerBytes = maxAnswer;
    request.method = method;
    request.url = address;
    request.headers = std::move(headers);
    request.headers.push_back({"Authorization", authorization_});
    if (body) {
      request.headers.push_back({"Content-Type", "application/octet-stream"});
      request.body = *body;
      // Kept apart from the body text, so an empty file is still marked as a request with a body.
      request.hasBody = true;
    }
    request.stop = stop_;
    return detail::exchange(request);
  }

  // Every status outside 2xx is a failure.
  static void judge(const HttpResponse& r) {
    // Login and missing-file answers get kinds of their own, which other code tells apart; any
    // other status outside 2xx, such as 500 or a redirect, becomes "server".
    if (r.status == 401) throw SyncError("auth", "unauthorized", 401);
    if (r.status == 403) throw SyncError("auth", "forbidden", 403);
    if (r.status == 404) throw SyncError("notfound", "not found", 404);
    if (!success(r.status)) throw SyncError("server", statusText(r.status), static_cast<int>(r.status));
  }

  HttpResponse call(const std::string& method, const std::string& address) {
    HttpResponse r = send(method, address);
    judge(r);
    return r;
  }

  // The folder and its sub-folder exist once this returns; made with MKCOL, outermost first, when missing.
  void ensureFolder(const std::string& sub) {
    // A folder is probed at most once per channel object as long as the probe or its creation
    // succeeds.
    if (ensured_.count(sub)) return;
    const HttpResponse probe = send("PROPFIND", url(sub), {{"Depth", "0"}});
    if (!success(probe.status)) {
      // 404 and 409 are taken as "not there yet". Any other failure status makes judge throw, so
      // nothing is created after a refused login.
      if (probe.status != 404 && probe.status != 409) judge(probe);
      std::string path;
      std::vector<std::string> steps;
      // Uses the same default name and trimming as webDavFolderUrl. The two must stay alike, or
      // the folders made here would not be the ones uploads go to.
      const std::string folder = trimSlashes(text::trim(remoteDir_.empty() ? "heye-life" : remoteDir_));
      size_t start = 0;
      // Collects the growing paths and drops empty segments: "a//b/c" gives "a/", "a/b/" and
      // "a/b/c/".
      while (start < folder.size()) {
        const size_t slash = folder.find('/', start);
        const std::string segment =
            folder.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (!segment.empty()) {
          path += segment + "/";
          steps.push_back(path);
        }
        if (slash == std::string::npos) break;
        start = slash + 1;
      }
      // MKCOL makes one level and fails when the parent is missing, hence outermost first and the
      // sub-folder last.
      for (const std::string& step : steps)
        mkcol(collapseSlashes(checkedDav() + "/" + percentEncodePath(step)));
      mkcol(url(sub));
    }
    // Reached only when nothing above threw, so a failed creation is tried again with the next
    // upload.
    ensured_.insert(sub);
  }

  // Only trims; the check of the address takes place in makeWebDavChannel before the channel is
  // built. Callers add the slash themselves.
  std::string checkedDav() const {
    std::string base = text::trim(davUrl_);
    while (base.ends_with('/')) base.pop_back();
    return base;
  }

  void mkcol(const std::string& address) {
    const HttpResponse r = send("MKCOL", address);
    if (success(r.status) || r.status == 405) return;  // 405: it is there already
    judge(r);
  }

  // Selects the Overwrite header of the final MOVE: "T" replaces an existing file, "F" makes the
  // server refuse.
  enum class Replace { yes, never };

  // A success status the protocol does not give for this step is no success.
  static void expect(const HttpResponse& r, std::initializer_list<long> statuses, const char* step) {
    for (long s : statuses)
      if (r.status == s) return;
    throw SyncError("server",
                    std::string(step) + " answered " + statusText(r.status) + ", not a WebDAV answer",
                    static_cast<int>(r.status));
  }

  // Every upload of the channel: the whole body under a temporary name first, then one MOVE onto the real
  // name, which the server does at once (a reader sees the old file or the new one, never part of one).
  void upload(const std::string& sub, const std::string& name, const std::string& file, Replace replace) {
    // Must come before the PUT, because a WebDAV server does not create missing parent folders for
    // an upload.
    ensureFolder(sub);
    const std::string target = url(sub + name);
    // Six random bytes give 12 hex digits, so two uploads of the same name do not write to one
    // temporary file. The suffix follows the extension, so listings that filter on ".hye1" or
    // ".bin" at the end pass these files over.
    const std::string temporary = url(sub + "." + name + ".part-" + crypto::toHex(crypto::randomBytes(6)));
    bool sent = false;
    try {
      const HttpResponse put = send("PUT", temporary, {}, &file);
      // Set as soon as an answer arrives, before it is judged: even a refused PUT may have left
      // data that the handler below should delete.
      sent = true;
      judge(put);
      expect(put, {200, 201, 204}, "PUT");
      const bool overwrite = replace == Replace::yes;
      const HttpResponse moved =
          send("MOVE", temporary, {{"Destination", target}, {"Overwrite", overwrite ? "T" : "F"}});
      // With Overwrite "F", 412 says that the target exists. 423 is treated alike, and putChange
      // then compares the contents to decide.
      if (!overwrite && (moved.status == 412 || moved.status == 423))
        throw SyncError("exists", "version exists", static_cast<int>(moved.status));
      judge(moved);
      expect(moved, {201, 204}, "MOVE");
      // The server's own word that the file is there, under its name and whole: a proxy or a server
      // that answers 2xx to anything stored nothing.
      const HttpResponse listed = send("PROPFIND", target, {{"Depth", "0"}});
      judge(listed);
      // listedLength gives -1 when the server names no size, which equals no file size, so a
      // listing without a length fails the upload too.
      if (listed.status != 207 || !isMultistatus(listed.body) ||
          listedLength(listed.body) != static_cast<int64_t>(file.size()))
        throw SyncError("server",
                        "the server does not list " + name + " with its " + std::to_string(file.size()) +
                            " bytes after the upload",
                        static_cast<int>(listed.status));
    } catch (const SyncError& e) {
      // A refused or failed step may have left the temporary file; it is never listed, but it takes room.
      if (sent || e.kind() != "network") {
        // Skipped only when the PUT itself died on the network. The DELETE names the temporary
        // file alone; a target already moved into place stays.
        try {
          send("DELETE", temporary);
        } catch (const std::exception&) {
        }
      }
      // Passes on the failure that stopped the upload; an error from the DELETE has been swallowed
      // above so that it cannot take its place.
      throw;
    }
  }

  std::string davUrl_;
  std::string remoteDir_;
  std::string authorization_;
  // Sub-folders known to exist, filled by ensureFolder and by successful listings. Entries are not
  // removed while the channel object lives.
  std::set<std::string> ensured_;
};

}  // namespace

// Encodes the folder and the sub-path but leaves the base as given: folder "a b" with "changes/"
// ends in /a%20b/changes/. An empty sub-path gives the folder itself with a closing slash, which
// is what test() probes.
std::string webDavFolderUrl(const std::string& davUrl, const std::string& remoteDir,
                            const std::string& subPath) {
  std::string base = text::trim(davUrl);
  while (base.ends_with('/')) base.pop_back();
  const std::string folder =
      trimSlashes(text::trim(remoteDir.empty() ? std::string("heye-life") : remoteDir));
  return collapseSlashes(base + "/" + percentEncodePath(folder) + "/" + percentEncodePath(subPath));
}

// Reads the href tags directly and ignores sizes. The set drops ids that are listed twice, and
// names that are no version ids are left out.
std::vector<VersionInfo> parseWebDavListing(const std::string& xml, const std::string& folderPath) {
  if (!isMultistatus(xml)) throw SyncError("server", "answer is not a WebDAV listing");
  std::string folder = collapseSlashes(percentDecode(folderPath));
  if (!folder.ends_with('/')) folder += '/';
  std::set<std::string> ids;
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string::npos) {
    size_t end = at + 1;
    // The name also stops at '/', so a closing tag yields an empty name and is skipped below.
    while (end < xml.size() && xml[end] != '>' && !std::isspace(static_cast<unsigned char>(xml[end])) &&
           xml[end] != '/')
      ++end;
    const std::string tag = lower(xml.substr(at + 1, end - at - 1));
    const size_t close = xml.find('>', at);
    if (close == std::string::npos) break;
    at = close + 1;
    // Matching on the end of the name accepts any namespace prefix, such as "d:href". A
    // self-closing tag has no text to read.
    if (tag.empty() || tag[0] == '/' || !tag.ends_with("href") || xml[close - 1] == '/') continue;
    const size_t next = xml.find('<', at);
    if (next == std::string::npos) break;
    const std::string href = text::trim(xmlUnescape(xml.substr(at, next - at)));
    if (!href.ends_with(".hye1")) continue;
    const std::string path = collapseSlashes(percentDecode(pathOf(href)));
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos || path.substr(0, slash + 1) != folder) continue;
    const std::string name = path.substr(slash + 1);
    const std::string id = name.substr(0, name.size() - 5);
    if (isVersionId(id)) ids.insert(id);
  }
  std::vector<VersionInfo> list;
  // Walks the set backwards, so the list comes in descending order of id.
  for (auto it = ids.rbegin(); it != ids.rend(); ++it) list.push_back(VersionInfo{*it, *it + ".hye1", 0, 0});
  return list;
}

// The map behind listedFiles is sorted, so batches come out in ascending order of name. Files with
// the extension but no valid batch name are dropped.
std::vector<ChangeInfo> parseWebDavChanges(const std::string& xml, const std::string& folderPath) {
  std::vector<ChangeInfo> list;
  for (const auto& [name, size] : listedFiles(xml, folderPath, ".hye1"))
    if (isChangeName(name)) list.push_back(ChangeInfo{name, 0, size});
  return list;
}

std::unique_ptr<SyncChannel> makeWebDavChannel(const std::string& davUrl, const std::string& user,
                                               const std::string& password, const std::string& remoteDir) {
  // The address and user name may not be blank, but the password is only checked for being empty,
  // since spaces can be part of it.
  if (text::trim(davUrl).empty() || text::trim(user).empty() || password.empty())
    throw SyncError("config", "WebDAV 地址、账号、密码要填全");
  // Called for its check alone: the channel keeps the address as typed and trims it on each use.
  detail::checkedBase(davUrl, kBadAddress);
  // The login is sent as Latin-1, so "é" goes out as the single byte E9. Characters that do not
  // fit are refused here, before any request is made.
  const auto name = latin1(user);
  const auto pass = latin1(password);
  if (!name || !pass) throw SyncError("config", "account beyond Latin-1", kBadAccount);
  return std::make_unique<WebDavChannel>(davUrl, remoteDir,
                                         "Basic " + crypto::base64Encode(*name + ":" + *pass));
}

}  // namespace heye::sync

// Sync channels: the transports that store Snapshot files on a server and fetch them back. Two exist, the
// official cloud (HTTP with a bearer token, see OfficialChannel) and a private WebDAV folder (Basic
// authentication, see WebDavChannel). They move opaque bytes only; sealing happens in the engine.
//
// Every failure is a SyncError whose kind picks the text the user sees:
//   auth     账号或密码不对，或登录已过期      network  连不上云端，检查网络与地址
//   server   云端出错，稍后再试                notfound 这个版本已经不存在了
//   config   同步还没配置完整                  cors     (never raised here: there is no browser)
//   exists   云端这一秒已有别的版本，请再传一次
// The message is technical ("unauthorized", "not found", "status {n}", the transport's own text), never a
// secret. A raised stop signal ends an operation with kind "aborted" ("已取消").
//
// A server that answers nonsense (HTML, a cut listing, JSON of the wrong shape) fails with kind "server";
// nothing is read as an empty list. Version ids in listings that are not of the form YYYYMMDD-HHMMSS are
// left out; ids handed to an operation must be 1–128 letters, digits and "-".
//
// A channel keeps only its settings (and, on WebDAV, whether it has seen its folders); make one per
// operation or share it between the steps of one operation, not between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/common/error.h"
#include "core/common/json.h"
#include "core/sync/http.h"

namespace heye::sync {

class SyncError : public Error {
 public:
  SyncError(const std::string& kind, const std::string& message, int status = 0);
  // With a text of its own for the user, for configuration faults that the kind's text would hide.
  SyncError(const std::string& kind, const std::string& message, const std::string& friendly);
};

// The user-facing text of a kind.
std::string syncFriendly(std::string_view kind);

struct VersionInfo {
  std::string id;  // YYYYMMDD-HHMMSS
  std::string name;
  int64_t size = 0;       // bytes of the stored file; 0 when unknown
  int64_t createdAt = 0;  // ms; 0 when unknown
  Json toJson() const;    // {id, name, size, createdAt}
};

// One sealed change batch (or part of a base) stored on a channel. seq is the server's order (0 on WebDAV,
// which has none); size the stored bytes (0 when unknown).
struct ChangeInfo {
  std::string name;
  int64_t seq = 0;
  int64_t size = 0;
};
// What listChanges answers: the changes after the cursor handed in (on WebDAV every change, the cursor is
// not used), the cursor to hand in next time, and whether more wait beyond this page.
struct ChangeListing {
  std::vector<ChangeInfo> changes;
  std::string cursor;
  bool more = false;
};

// True for a change name: 1–128 of [A-Za-z0-9-].
bool isChangeName(std::string_view name);

struct ChannelTest {
  bool ok = false;
  std::string message;
};

class SyncChannel {
 public:
  virtual ~SyncChannel() = default;
  virtual std::string channel() const = 0;  // "official" or "webdav"
  virtual std::string label() const = 0;    // "官方云" or "私有云（WebDAV）"

  virtual ChannelTest test() = 0;  // never throws
  // Stores a new version. Never replaces one: an id that holds another file fails with kind "exists" and
  // leaves that file as it was (another device pushed in the same second; the engine takes the next one).
  virtual void putSnapshot(const std::string& id, const std::string& file) = 0;
  virtual std::string getSnapshot(const std::string& id) = 0;
  virtual std::vector<VersionInfo> listVersions() = 0;
  virtual void removeSnapshot(const std::string& id) = 0;
  virtual void putAttachment(const std::string& id, const std::string& file) = 0;
  // nullopt when the server has no such file.
  virtual std::optional<std::string> getAttachment(const std::string& id) = 0;
  virtual bool hasAttachment(const std::string& id) = 0;
  // The ids of the attachment files stored whole, in one request, so a photo that is there already is not
  // sent again; nullopt when the channel cannot tell (an official server from before this listing).
  virtual std::optional<std::set<std::string>> listAttachments() { return std::nullopt; }

  // Change batches. A listing that is not the protocol's answer (HTML, a cut document, a status outside
  // 2xx) fails, never reads as empty; a folder or account that has no changes yet lists none.
  virtual ChangeListing listChanges(const std::string& cursor) = 0;
  // Never replaces: a name that holds other bytes fails with kind "exists" (the same bytes again succeed).
  virtual void putChange(const std::string& name, const std::string& file) = 0;
  // Fails with kind "notfound" when the change is gone (removed by a compaction since it was listed).
  virtual std::string getChange(const std::string& name) = 0;
  // Removing a change that is gone already succeeds.
  virtual void removeChange(const std::string& name) = 0;

  // Raised from any thread to end the running request (kind "aborted").
  void setStopSignal(StopSignal stop) { stop_ = std::move(stop); }

 protected:
  StopSignal stop_;
};

// True for the version id form YYYYMMDD-HHMMSS.
bool isVersionId(std::string_view id);

// The official cloud at `serverUrl` (trailing "/" removed) with a bearer token.
//   test            GET  /api/sync/versions?app=life  → "连通正常，云端有 {n} 个版本"
//   listVersions    GET  /api/sync/versions?app=life  {versions:[{id,name?,size,createdAt}]}, server order
//   put/get/remove  PUT/GET/DELETE /api/sync/snapshot/{id}?app=life   (PUT: application/octet-stream)
//   attachments     PUT/GET /api/sync/attachment/{id}?app=life; hasAttachment fetches the whole file;
//                   listAttachments GET /api/sync/attachments?app=life {attachments:[{id,size}]} (404 →
//                   nullopt)
//   listChanges     GET  /api/sync/changes?app=life&after={cursor or 0}&limit=1000
//                   {v:1, changes:[{name,seq,size}], next, more}; the cursor answered is `next`; a "v" above
//                   1 fails with kind "newer" (请更新禾页)
//   put/get/remove  PUT/GET/DELETE /api/sync/changes/{name}?app=life; PUT answers {seq} with 201 (stored) or
//                   200 (these bytes were there already), 409 → exists, 413 → server; DELETE of a missing
//                   change (404) succeeds
// Outcomes: transport failure → network; 401, 403 → auth "unauthorized"; 404 → notfound "not found"; any
// other status outside 2xx → server "status {n}", except a snapshot PUT answered 409 (the id holds another
// file) → exists. The server stores an upload under its name only once it has the whole body, so a cut
// upload never shows up.
std::unique_ptr<SyncChannel> makeOfficialChannel(const std::string& serverUrl, const std::string& token);

// A WebDAV folder: {davUrl}/{remoteDir or "heye-life"}/ with snapshots/{id}.hye1 and attachments/{id}.bin.
//   test          PROPFIND folder/ Depth 0 → 207 (or a 2xx multistatus) "WebDAV 连接正常"; a missing folder
//                 under an address that is a WebDAV folder → "WebDAV 连接正常，第一次上传时会建好目录"
//   listVersions  PROPFIND snapshots/ Depth 1; every href ending in .hye1 directly inside snapshots/,
//                 percent-decoded, newest id first; size and createdAt 0
//   uploads       PUT to a hidden temporary name beside the target, then MOVE onto it, so a cut upload
//                 never leaves a damaged file under a real name; the temporary file is removed when the
//                 MOVE fails. A version moves with Overwrite: F, and 412 (the name is taken) or 423 (another
//                 client is moving onto it) → exists; an attachment with Overwrite: T, as the same photo is
//                 sent again. Missing folders are made with MKCOL before the first upload.
//   hasAttachment HEAD; true on 2xx, false otherwise and on any failure
//   listAttachments  PROPFIND attachments/ Depth 1: the {id}.bin files in it (a missing folder lists none)
//   changes       changes/{name}.hye1, one flat folder: listChanges is one PROPFIND of changes/ with Depth 1
//                 (a missing folder lists nothing), putChange uploads as a version does (Overwrite: F, a
//                 taken name → exists), removeChange is a DELETE (404 counts as removed)
// Outcomes: transport failure → network; 401 → auth "unauthorized"; 403 → auth "forbidden"; 404 → notfound;
// any other status outside 2xx (409, 423, 507, 5xx …) → server "status {n}". Throws SyncError config when
// the address is not http(s) or holds blanks, or when the user name or password has a character beyond
// U+00FF (Basic authentication sends each as one byte).
std::unique_ptr<SyncChannel> makeWebDavChannel(const std::string& davUrl, const std::string& user,
                                               const std::string& password, const std::string& remoteDir);

// The folder address for a sub-path ("" for the folder itself, "snapshots/", …), with the folder and
// sub-path percent-encoded and runs of "/" collapsed (the scheme's "//" kept).
std::string webDavFolderUrl(const std::string& davUrl, const std::string& remoteDir,
                            const std::string& subPath);

// Ids of the .hye1 files listed directly inside `folderPath` (a URL path, percent-encoded or not) in a
// PROPFIND multistatus answer, newest first. Throws SyncError server when the text is not a whole
// multistatus document.
std::vector<VersionInfo> parseWebDavListing(const std::string& xml, const std::string& folderPath);

// The .hye1 files listed directly inside `folderPath` whose names are change names, by name, each with its
// getcontentlength when the answer gives one. Throws SyncError server when the text is not a whole
// multistatus document.
std::vector<ChangeInfo> parseWebDavChanges(const std::string& xml, const std::string& folderPath);

// POST {serverUrl}/api/auth/{action} {email, password}; the answer ({email, token, …}). action is "login"
// or "register". 401 → auth "密码不对"; 409 → auth "这个邮箱已经注册过了，直接登录"; other non-2xx → server
// "status {n}"; transport → network; an answer without text `token` and `email` → server.
Json cloudAuth(const std::string& serverUrl, const std::string& action, const std::string& email,
               const std::string& password);

}  // namespace heye::sync

// The sync engine: whole-database versions and attachment files moved over a Sync channel, never merged.
//
// Settings. SyncConfig lives in meta "sync_config_v1" as {"channel","serverUrl","email","davUrl","davUser",
// "remoteDir","lastSyncAt","lastVersionId","autoPush","lastSyncCounter","tokenSealed","davPassSealed"} in
// this order; the token and the WebDAV password are stored only as Sealed secrets. The sync password lives
// sealed in meta "sync_password_sealed". Every device keeps its own.
//
// push: pending attachment images are sealed and uploaded first (each marked in remote_key with the place,
// channel and folder, it is now at; see uploadPendingAttachments), then
// the whole-database image is taken, packed with its details (version_file.h: zstd, and when, which
// device, the note and the entry count inside the seal), sealed under the sync password with an empty
// header name and uploaded as version YYYYMMDD-HHMMSS (local time). So the version carries the marks, and
// a device that pulls it fetches every photo uploaded so far. Any failure after the upload still fails the
// push. Afterwards the push records the details in the version index (version_index.h) and removes the
// versions the retention rule (retention.h) lets go; a failure of that tidying is logged, not the push's.
//
// Pushes and pulls each hold the sync turn (sync_queue.h) for their whole run, so neither runs beside the
// other or beside a merge round; one that has to wait reports the progress label
// "等正在进行的同步或恢复完成…".
//
// A push never replaces a version. Two devices may push in the same second (and one device twice in the
// hour the clocks go back): when the id is already listed on the channel, or the channel refuses it as
// taken by an upload that came in between, the push takes the next free second. The answered versionId,
// lastVersionId and the log row name the id it took.
//
// pull: the version is downloaded and opened before anything local is touched; the image goes through the
// Database port's checked loadBinary, which keeps the previous database when the image is unsound. This
// device's own settings (store/device_local.h: device id, theme, font size, AI settings, sync settings and
// password) are kept across the pull, and the rest of the database is the version's. Versions of the
// original form (the bare image) still open.
//
// Local changes. lastSyncCounter is the change counter at the last successful push or pull; local changes
// are present only when the counter has moved since then (configs stored without it fall back to "the
// counter is above 0"). Marking attachments uploaded does not count as a change of the user's.
//
// Photo marks say where a photo is, not who sent it: remote_key is "at:" and the sorted place keys
// (photoPlace) its sealed file is whole at, and travels with the row (a version, a merged row) to other
// devices, which fetch it from there. After a channel or folder switch every photo is pending again until
// it is on the new place. Marks "remote:{id}" of older builds name no place: pending everywhere, fetched
// from wherever the device syncs.
//
// Long work reports progress and stops at the next step when the stop signal is raised (kind "aborted").
// Failures: SyncError (channels.h) for configuration gaps and transport; the snapshot format's and the
// Database port's errors pass up unchanged. A failure never reports success, and nothing local changes
// before a download has been opened and checked.
//
// Every operation may run on any thread; none holds a lock of its own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/backup/export.h"
#include "core/common/json.h"
#include "core/sync/channels.h"
#include "core/sync/version_index.h"

namespace heye::sync {

inline constexpr const char* kSyncConfigKey = "sync_config_v1";
inline constexpr const char* kSyncPasswordKey = "sync_password_sealed";

struct SyncConfig {
  std::string channel = "local";  // "local", "official" or "webdav"
  std::string serverUrl;
  std::string email;
  std::string token;  // plain, in memory only
  std::string davUrl;
  std::string davUser;
  std::string remoteDir = "heye-life";
  std::optional<int64_t> lastSyncAt;
  std::optional<std::string> lastVersionId;
  bool autoPush = false;
  std::optional<int64_t> lastSyncCounter;

  // The record as the bridge shows it (the token is not included; hasToken tells whether there is one).
  Json toJson() const;
};

// What long work reports and how it is stopped.
struct SyncWork {
  StopSignal stop;
  std::function<void(int64_t done, int64_t total, const std::string& label)> progress;
};

SyncConfig loadSyncConfig();
// `patch` holds any of the SyncConfig fields (by their JSON names, token included) and optionally
// "davPass". Answers the merged config.
SyncConfig saveSyncConfig(const Json& patch);
std::string loadDavPassword();
std::string loadSyncPassword();
// Refuses a password under 6 characters (UTF-16 units) or of blanks only with "同步密码至少 6 位".
void saveSyncPassword(const std::string& password);

// SyncError config "还没登录官方云", "WebDAV 地址、账号、密码要填全" or 当前是"仅本机"，没有可用的云端.
std::unique_ptr<SyncChannel> openChannel(const SyncConfig& config);

struct PushResult {
  std::string versionId;
  int64_t bytes = 0;
  int64_t attachmentsUploaded = 0;
  int64_t attachmentsFailed = 0;
};
PushResult pushSnapshot(const std::optional<std::string>& note, const SyncWork& work = {});

std::vector<VersionInfo> listCloudVersions();

struct PullResult {
  int64_t entries = 0;
  bool verified = false;
  std::string versionId;
};
PullResult pullSnapshot(const std::string& versionId, const SyncWork& work = {});

// Downloads a version and opens it with the sync password without loading it: the plain database image.
std::string fetchSnapshotImage(const std::string& versionId, const SyncWork& work = {});

// The versions with what the version index tells of them (version_index.h). `details` says whether the
// index could be read: "ok", "noPassword" (no sync password stored here) or "wrongPassword" (it does not
// open with this device's sync password). Listing failures (offline, logged out, …) are SyncErrors.
struct VersionListing {
  std::vector<VersionInfo> versions;  // the channel's order
  VersionIndex index;
  std::string details = "ok";
  std::string thisDevice;  // this device's id, to tell its own versions apart
  Json toJson() const;  // {versions:[{id,name,size,createdAt,details|null}], details, thisDevice, retention}
};
VersionListing listSnapshotVersions();

// Writes a version as an export archive (backup/export.h) to `file`: the form the import takes back, for
// keeping the cloud side of a conflict. Nothing local changes.
backup::ExportResult exportVersionArchive(const std::string& versionId, const std::filesystem::path& file,
                                          const SyncWork& work = {});

struct AttachmentUpload {
  int64_t uploaded = 0;
  int64_t failed = 0;
  int64_t pending = 0;       // still not on the channel and folder (no image on this device to send)
  int64_t alreadyThere = 0;  // found whole on the channel and folder, marked without sending
};
// Sends every live photo that is not on the configured channel and folder yet, and marks each one there.
// Nothing pending costs no request; a photo that is marked elsewhere only is looked for first (one listing
// of the channel's attachments), so one already there is marked, not sent again. Reports progress per
// photo ("上传图片"). With `channel` null the configured channel and the stored sync password are used;
// a channel handed in must be the configured one, whose place the marks name.
AttachmentUpload uploadPendingAttachments(SyncChannel* channel = nullptr, const std::string& password = {},
                                          const SyncWork& work = {});

struct AttachmentDownload {
  int64_t downloaded = 0;
  int64_t failed = 0;
};
// Fetches every live photo this device lacks that is marked on the configured channel and folder (or carries
// an older build's mark), each opened before it is stored, so a cut download stores nothing. Reports
// progress per photo ("下载图片"); nothing missing costs no request.
AttachmentDownload downloadMissingAttachments(const SyncWork& work = {});

// The key an upload mark gives the configured channel and folder: "o" and 16 hex digits of the official
// server's address and account, "w" and those of the WebDAV folder's address and user; empty for 仅本机.
std::string photoPlace(const SyncConfig& config);
// Live photos not marked on the configured channel and folder (with 仅本机: not marked anywhere), whether
// or not this device holds their image.
int64_t pendingAttachments();

struct SyncStatus {
  std::string channel;
  std::optional<int64_t> lastSyncAt;
  int64_t changeCounter = 0;
  int64_t entries = 0;
  int64_t attachmentsPending = 0;
  bool localChanges = false;
  Json toJson() const;
};
SyncStatus syncStatus();

// The version id of an instant: local time as YYYYMMDD-HHMMSS.
std::string versionIdAt(int64_t instant);

// The id one second after a version id, by the calendar (23:59:59 on 31 December gives the next year's
// first second). Local clock changes do not enter: ids are compared as text.
std::string nextVersionId(const std::string& id);

}  // namespace heye::sync

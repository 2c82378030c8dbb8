#include "core/sync/engine.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <functional>
#include <iostream>
#include <set>

#include "core/ai/settings.h"
#include "core/crypto/crypto.h"
#include "core/backup/temp_file.h"
#include "core/records/image_store.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/dates.h"
#include "core/store/device_local.h"
#include "core/store/ids.h"
#include "core/store/image_check.h"
#include "core/store/local_time.h"
#include "core/store/meta.h"
#include "core/store/schema.h"
#include "core/sync/retention.h"
#include "core/sync/snapshot.h"
#include "core/sync/sync_queue.h"
#include "core/sync/version_file.h"
#include "core/sync/version_index.h"
#include "core/text/text.h"

namespace heye::sync {
namespace {

constexpr const char* kNoPassword = "还没设置同步密码";
constexpr const char* kNoCloud = "当前是\"仅本机\"，没有可用的云端";

// A missing key or a value of another type gives the fallback, but an empty string counts as a
// value. So a patch {"email": ""} clears the email, while {"email": 5} leaves it alone.
std::string textField(const Json& o, const char* key, const std::string& fallback) {
  return o.contains(key) && o[key].is_string() ? o[key].get<std::string>() : fallback;
}

// Null and absence differ: an absent key or a wrong type keeps the fallback, while an explicit
// null clears the value. This lets a patch leave out lastSyncAt without losing it.
std::optional<int64_t> numberField(const Json& o, const char* key, std::optional<int64_t> fallback) {
  if (!o.contains(key)) return fallback;
  if (o[key].is_null()) return std::nullopt;
  return o[key].is_number() ? std::optional<int64_t>(o[key].get<int64_t>()) : fallback;
}

std::optional<std::string> optTextField(const Json& o, const char* key, std::optional<std::string> fallback) {
  if (!o.contains(key)) return fallback;
  if (o[key].is_null()) return std::nullopt;
  return o[key].is_string() ? std::optional<std::string>(o[key].get<std::string>()) : fallback;
}

// Writes an empty optional as null, which numberField and optTextField read back as empty, so a
// saved record survives the round trip.
Json nullable(const std::optional<int64_t>& v) {
  return v ? Json(*v) : Json(nullptr);
}
Json nullable(const std::optional<std::string>& v) {
  return v ? Json(*v) : Json(nullptr);
}

// Lays the fields of `o` that have the right type over `c`.
void overlay(SyncConfig& c, const Json& o) {
  // Serves both the stored record and a patch. The token is left to the callers, because it is
  // sealed under tokenSealed in the record but plain under token in a patch.
  c.channel = textField(o, "channel", c.channel);
  c.serverUrl = textField(o, "serverUrl", c.serverUrl);
  c.email = textField(o, "email", c.email);
  c.davUrl = textField(o, "davUrl", c.davUrl);
  c.davUser = textField(o, "davUser", c.davUser);
  c.remoteDir = textField(o, "remoteDir", c.remoteDir);
  c.lastSyncAt = numberField(o, "lastSyncAt", c.lastSyncAt);
  c.lastVersionId = optTextField(o, "lastVersionId", c.lastVersionId);
  if (o.contains("autoPush") && o["autoPush"].is_boolean()) c.autoPush = o["autoPush"].get<bool>();
  c.lastSyncCounter = numberField(o, "lastSyncCounter", c.lastSyncCounter);
}

// A missing or damaged record becomes an empty object, so overlay then leaves the SyncConfig
// defaults standing.
Json storedConfig() {
  const Json stored = store::getJson(kSyncConfigKey, Json());
  return stored.is_object() ? stored : Json::object();
}

int64_t changeCounter(store::DatabasePort& db) {
  const Json rows = db.select("SELECT value FROM change_counter WHERE id = 1");
  return rows.empty() || !rows[0]["value"].is_number() ? 0 : rows[0]["value"].get<int64_t>();
}

// The query must name its result column n.
int64_t countOf(store::DatabasePort& db, const char* sql) {
  const Json rows = db.select(sql);
  return rows.empty() ? 0 : rows[0]["n"].get<int64_t>();
}

// An unset stop signal means the work cannot be stopped. The kind "aborted" matters: endsTheLoop
// recognises it, so a stop inside an attachment loop is not counted as one failed file.
void checkStop(const SyncWork& work) {
  if (work.stop && work.stop->load()) throw SyncError("aborted", "stopped");
}

void report(const SyncWork& work, int64_t done, int64_t total, const std::string& label) {
  if (work.progress) work.progress(done, total, label);
}

std::string requirePassword() {
  std::string password = loadSyncPassword();
  if (password.empty()) throw SyncError("config", kNoPassword);
  return password;
}

void writeLog(store::DatabasePort& db, const std::string& kind, const std::string& target,
              const std::string& detail) {
  const int64_t now = store::nowMs();
  const std::string id = "log-" + std::to_string(now);
  // The id is built from the millisecond, so a second row in the same one is ignored and changes
  // is 0. The retry adds a fresh id and has no OR IGNORE, so an insert refused for another reason
  // raises its error there.
  const auto r =
      db.run("INSERT OR IGNORE INTO sync_log (id, kind, target, detail, created_at) VALUES (?,?,?,?,?)",
             Json::array({id, kind, target, detail, now}));
  if (r.changes == 0)  // two rows within one millisecond
    db.run("INSERT INTO sync_log (id, kind, target, detail, created_at) VALUES (?,?,?,?,?)",
           Json::array({id + "-" + store::newId(), kind, target, detail, now}));
}

// A failure that concerns the channel as a whole (no connection, refused login, a stop) ends an attachment
// loop: every further file would fail the same way, each after a costly key derivation.
bool endsTheLoop(const std::exception& e) {
  // Exceptions of other types, such as a decryption error, give a null pointer here and count
  // against the single file. So do the kinds "server" and "notfound".
  const auto* s = dynamic_cast<const SyncError*>(&e);
  return s &&
         (s->kind() == "network" || s->kind() == "auth" || s->kind() == "aborted" || s->kind() == "config");
}

// Upload marks. A live attachment row's remote_key names every place (channel and folder, photoPlace) its
// sealed file is known to be whole at: "at:" and the place keys, sorted, joined by ",". Builds before this
// wrote "remote:{id}" for "uploaded somewhere", which says nowhere in particular: such a photo is pending
// everywhere, its download is tried wherever the device syncs, and the upload pass looks for it on the
// place before sending it.
constexpr const char* kMarkPrefix = "at:";

struct Mark {
  std::set<std::string> places;
  bool legacy = false;  // "remote:{id}" of an older build
  bool empty() const { return places.empty() && !legacy; }
};

Mark readMark(const Json& remoteKey) {
  Mark mark;
  if (!remoteKey.is_string()) return mark;
  const std::string text = remoteKey.get<std::string>();
  if (!text.starts_with(kMarkPrefix)) {
    mark.legacy = !text.empty();
    return mark;
  }
  size_t start = std::string_view(kMarkPrefix).size();
  while (start < text.size()) {
    const size_t comma = text.find(',', start);
    const std::string place =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!place.empty()) mark.places.insert(place);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return mark;
}

std::string writeMark(const std::set<std::string>& places) {
  std::string text = kMarkPrefix;
  for (const std::string& place : places) text += (text.size() > 3 ? "," : "") + place;
  return text;
}

bool isAt(const Mark& mark, const std::string& place) {
  return place.empty() ? !mark.empty() : mark.places.count(place) > 0;
}

struct PhotoRow {
  std::string id;
  Mark mark;
};

std::vector<PhotoRow> livePhotos(store::DatabasePort& db) {
  std::vector<PhotoRow> rows;
  for (const Json& row :
       db.select("SELECT id, remote_key FROM attachments WHERE deleted_at IS NULL ORDER BY id"))
    rows.push_back(PhotoRow{row["id"].get<std::string>(), readMark(row["remote_key"])});
  return rows;
}

// Adds `place` to the row's mark, read and written in one transaction so a mark another pass or a merge
// wrote meanwhile is kept. The row travels to other devices with its mark: it says where the photo is.
void markAt(store::DatabasePort& db, const std::string& id, const std::string& place) {
  db.transaction([&] {
    const Json rows = db.select("SELECT remote_key FROM attachments WHERE id = ?", Json::array({id}));
    if (rows.empty()) return;
    Mark mark = readMark(rows[0]["remote_key"]);
    if (mark.places.count(place)) return;
    mark.places.insert(place);
    db.run("UPDATE attachments SET remote_key = ?, updated_at = ? WHERE id = ?",
           Json::array({writeMark(mark.places), store::nowMs(), id}));
  });
}

AttachmentUpload uploadLoop(SyncChannel& channel, const std::string& password, const std::string& place,
                            const SyncWork& work, int64_t doneBefore, int64_t totalExtra) {
  if (place.empty()) throw SyncError("config", kNoCloud);
  auto db = store::openDatabase();
  std::vector<PhotoRow> pending;
  for (PhotoRow& row : livePhotos(*db))
    if (!isAt(row.mark, place)) pending.push_back(std::move(row));
  AttachmentUpload result;
  if (pending.empty()) return result;
  // A photo that is somewhere already (another channel or folder, an older build's mark) may be here too,
  // sent by another device or by a pass cut before it could mark it: one listing saves sending it again.
  std::set<std::string> there;
  if (std::any_of(pending.begin(), pending.end(), [](const PhotoRow& r) { return !r.mark.empty(); })) {
    checkStop(work);
    if (auto listed = channel.listAttachments()) there = std::move(*listed);
  }
  const int64_t total = static_cast<int64_t>(pending.size()) + doneBefore + totalExtra;
  int64_t done = doneBefore;
  for (const PhotoRow& row : pending) {
    checkStop(work);
    const std::string& id = row.id;
    report(work, done, total, "上传图片");
    ++done;
    try {
      if (there.count(id)) {
        markAt(*db, id, place);
        ++result.alreadyThere;
        continue;
      }
      const auto image = records::getImage(id);
      if (!image) continue;  // nothing to send from here; the row stays pending
      const std::string file = encryptSnapshot(*image, password, "attachment:" + id, "attachment:" + id);
      checkStop(work);
      channel.putAttachment(id, file);
      markAt(*db, id, place);
      ++result.uploaded;
    } catch (const std::exception& e) {
      if (endsTheLoop(e)) throw;
      std::cerr << "[sync] 附件上传失败 " << id << ": " << e.what() << "\n";
      ++result.failed;
    }
  }
  report(work, done, total, "上传图片");
  result.pending =
      static_cast<int64_t>(pending.size()) - result.uploaded - result.alreadyThere - result.failed;
  return result;
}

// Ids a push tries beyond the listing before it gives up: each one means another upload landed in the
// second just tried, which only a server that refuses every id keeps doing.
constexpr int kVersionAttempts = 20;

// Uploads the sealed version under `versionId` or the next free second; answers the id it took.
// Each attempt seals the image for its own version id, which the file then carries in its authenticated
// header. Answers the id and the file stored under it.
std::pair<std::string, std::string> storeVersion(SyncChannel& channel, std::string versionId,
                                                 const std::function<std::string(const std::string&)>& seal,
                                                 const SyncWork& work) {
  std::set<std::string> taken;
  for (const VersionInfo& v : channel.listVersions()) taken.insert(v.id);
  for (int attempt = 1;; ++attempt) {
    while (taken.count(versionId)) versionId = nextVersionId(versionId);
    checkStop(work);
    try {
      std::string file = seal(versionId);
      checkStop(work);
      channel.putSnapshot(versionId, file);
      return {versionId, std::move(file)};
    } catch (const SyncError& e) {
      if (e.kind() != "exists" || attempt == kVersionAttempts) throw;
      taken.insert(versionId);
    }
  }
}

// After a push: the version's details go into the index, and the versions the retention rule lets go are
// removed. Neither is the push itself: a failure here is logged, and the push stands.
void tidyVersions(SyncChannel& channel, const std::string& password, const std::string& versionId,
                  const VersionDetails& details, const std::set<std::string>& keep) {
  try {
    std::vector<std::string> ids;
    for (const VersionInfo& v : channel.listVersions()) ids.push_back(v.id);
    if (std::find(ids.begin(), ids.end(), versionId) == ids.end()) ids.push_back(versionId);
    std::set<std::string> removed;
    for (const std::string& id : versionsToPrune(ids, store::todayKey(), keep)) {
      try {
        channel.removeSnapshot(id);
        removed.insert(id);
      } catch (const SyncError& e) {
        if (e.kind() != "notfound") throw;
        removed.insert(id);
      }
    }
    VersionIndex index;
    std::string salt;
    try {
      index = readVersionIndex(channel, password, &salt);
    } catch (const SyncError& e) {
      // Sealed under another password (a device that shares the folder with a password of its own):
      // replacing it would take its details from that device. A damaged one is written afresh.
      if (e.kind() != "damaged") throw;
      salt.clear();
    }
    const std::set<std::string> listed(ids.begin(), ids.end());
    for (auto it = index.begin(); it != index.end();)
      it = listed.count(it->first) && !removed.count(it->first) ? std::next(it) : index.erase(it);
    index[versionId] = details;
    writeVersionIndex(channel, password, index, salt);
  } catch (const std::exception& e) {
    std::cerr << "[sync] 整理旧版本失败: " << e.what() << "\n";
  }
}

// A push and a restore wait for whatever sync work runs (sync_queue.h): a push during a restore would
// otherwise upload the database from before it. The wait is said, so the screen shows why nothing moves.
std::unique_ptr<SyncTurn> takeTurn(const SyncWork& work) {
  if (auto turn = SyncTurn::tryTake()) return turn;
  report(work, 0, 1, "等正在进行的同步或恢复完成…");
  return std::make_unique<SyncTurn>(work.stop);
}

std::unique_ptr<SyncChannel> channelFor(const SyncConfig& config, const SyncWork& work) {
  auto channel = openChannel(config);
  // The channel gets the signal as well, so a stop ends a request that is already running and not
  // only the gap between two steps.
  channel->setStopSignal(work.stop);
  return channel;
}

}  // namespace

Json SyncConfig::toJson() const {
  return Json{{"channel", channel},
              {"serverUrl", serverUrl},
              {"email", email},
              {"hasToken", !token.empty()},
              {"davUrl", davUrl},
              {"davUser", davUser},
              {"remoteDir", remoteDir},
              {"lastSyncAt", nullable(lastSyncAt)},
              {"lastVersionId", nullable(lastVersionId)},
              {"autoPush", autoPush},
              {"lastSyncCounter", nullable(lastSyncCounter)}};
}

Json SyncStatus::toJson() const {
  return Json{
      {"channel", channel}, {"lastSyncAt", nullable(lastSyncAt)},       {"changeCounter", changeCounter},
      {"entries", entries}, {"attachmentsPending", attachmentsPending}, {"localChanges", localChanges}};
}

SyncConfig loadSyncConfig() {
  const Json stored = storedConfig();
  SyncConfig config;
  overlay(config, stored);
  config.token = ai::unsealSecret(textField(stored, "tokenSealed", ""));
  return config;
}

SyncConfig saveSyncConfig(const Json& patch) {
  // Read, merge and write in one transaction, so two saves at once (a push finishing while the user picks a
  // channel) never lose each other's fields.
  SyncConfig config;
  store::openDatabase()->transaction([&] {
    const Json stored = storedConfig();
    config = loadSyncConfig();
    if (patch.is_object()) {
      overlay(config, patch);
      // An empty token in the patch replaces the stored one, which is how logging out clears it.
      config.token = textField(patch, "token", config.token);
    }
    // SyncConfig does not carry the WebDAV password, so its sealed text is copied over as it
    // stands unless the patch brings a new one.
    std::string davPassSealed = textField(stored, "davPassSealed", "");
    if (patch.is_object() && patch.contains("davPass") && patch["davPass"].is_string())
      davPassSealed = ai::sealSecret(patch["davPass"].get<std::string>());
    // The record is replaced as a whole, so a field missing from this list would be lost at the
    // next save. A new setting needs a line here and in overlay, and one in toJson if the bridge
    // should show it.
    const Json object{{"channel", config.channel},
                      {"serverUrl", config.serverUrl},
                      {"email", config.email},
                      {"davUrl", config.davUrl},
                      {"davUser", config.davUser},
                      {"remoteDir", config.remoteDir},
                      {"lastSyncAt", nullable(config.lastSyncAt)},
                      {"lastVersionId", nullable(config.lastVersionId)},
                      {"autoPush", config.autoPush},
                      {"lastSyncCounter", nullable(config.lastSyncCounter)},
                      {"tokenSealed", ai::sealSecret(config.token)},
                      {"davPassSealed", davPassSealed}};
    store::setJson(kSyncConfigKey, object);
  });
  return config;
}

std::string loadDavPassword() {
  return ai::unsealSecret(textField(storedConfig(), "davPassSealed", ""));
}

// Callers take an empty result to mean that no sync password is set.
std::string loadSyncPassword() {
  return ai::unsealSecret(store::getMeta(kSyncPasswordKey).value_or(""));
}

void saveSyncPassword(const std::string& password) {
  // The length is taken before trimming and the password is stored with its blanks: "ab" with two
  // blanks on each side has 6 units and is accepted as typed.
  if (text::utf16Length(password) < 6 || text::trim(password).empty()) throw Error("同步密码至少 6 位");
  store::setMeta(kSyncPasswordKey, ai::sealSecret(password));
}

std::unique_ptr<SyncChannel> openChannel(const SyncConfig& config) {
  if (config.channel == "official") return makeOfficialChannel(config.serverUrl, config.token);
  if (config.channel == "webdav")
    return makeWebDavChannel(config.davUrl, config.davUser, loadDavPassword(), config.remoteDir);
  throw SyncError("config", kNoCloud);
}

std::string versionIdAt(int64_t instant) {
  const store::LocalTime t = store::toLocal(instant);
  char buf[32];
  // Zero padding keeps the width fixed: hour 9, minute 5 and second 3 give 090503 after the
  // hyphen. The form must match what isVersionId accepts, since listings leave out other ids.
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute,
                t.second);
  return buf;
}

std::string nextVersionId(const std::string& id) {
  if (!isVersionId(id)) throw std::invalid_argument("not a version id");
  auto field = [&](size_t at, size_t n) { return std::stoi(id.substr(at, n)); };
  int hour = field(9, 2), minute = field(11, 2), second = field(13, 2) + 1;
  std::string day = id.substr(0, 4) + "-" + id.substr(4, 2) + "-" + id.substr(6, 2);
  if (second == 60) second = 0, ++minute;
  if (minute == 60) minute = 0, ++hour;
  if (hour == 24) {
    hour = 0;
    day = store::shiftDayKey(day, 1);
  }
  char buf[32];
  std::snprintf(buf, sizeof buf, "%s%s%s-%02d%02d%02d", day.substr(0, 4).c_str(), day.substr(5, 2).c_str(),
                day.substr(8, 2).c_str(), hour, minute, second);
  return buf;
}

PushResult pushSnapshot(const std::optional<std::string>& note, const SyncWork& work) {
  const auto turn = takeTurn(work);
  const SyncConfig config = loadSyncConfig();
  auto channel = channelFor(config, work);
  const std::string password = requirePassword();
  auto db = store::openDatabase();

  // Photos first, so the version records them as uploaded and another device can fetch them.
  const AttachmentUpload attachments = uploadLoop(*channel, password, photoPlace(config), work, 0, 1);
  checkStop(work);
  const int64_t pendingDone =
      attachments.uploaded + attachments.alreadyThere + attachments.failed + attachments.pending;
  report(work, pendingDone, pendingDone + 1, "上传快照");

  // The counter is read before the image: a write in between is in the image and still counts as a change
  // here, so a change is never hidden, at worst shown once too often.
  const int64_t counter = changeCounter(*db);
  const int64_t entries = countOf(*db, "SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL");
  const std::string image = db->exportBinary();
  const int64_t now = store::nowMs();
  const std::string trimmed = note ? text::trim(*note) : std::string();
  VersionDetails details;
  details.createdAt = now;
  details.device = store::getDeviceId();
  details.deviceName = thisDeviceName();
  details.note = trimmed.empty() ? "快照 " + store::dateTimeText(now) : trimmed;
  details.entries = entries;
  details.dbBytes = static_cast<int64_t>(image.size());
  const std::string packed = packVersion(image, details);
  // The header's name is readable without the password: the note stays inside the seal.
  const auto [versionId, file] = storeVersion(
      *channel, versionIdAt(now),
      [&](const std::string& id) { return encryptSnapshot(packed, password, "", id); }, work);

  Json patch{{"lastSyncAt", now}, {"lastVersionId", versionId}, {"lastSyncCounter", counter}};
  saveSyncConfig(patch);
  writeLog(*db, "push", config.channel, versionId + " · " + std::to_string(file.size()) + "B");
  std::set<std::string> keep{versionId};
  if (config.lastVersionId) keep.insert(*config.lastVersionId);
  tidyVersions(*channel, password, versionId, details, keep);
  report(work, pendingDone + 1, pendingDone + 1, "完成");
  return PushResult{versionId, static_cast<int64_t>(file.size()), attachments.uploaded, attachments.failed};
}

std::vector<VersionInfo> listCloudVersions() {
  // Listing reads no snapshot content, so it needs no sync password.
  return openChannel(loadSyncConfig())->listVersions();
}

VersionListing listSnapshotVersions() {
  const SyncConfig config = loadSyncConfig();
  auto channel = openChannel(config);
  VersionListing listing;
  listing.thisDevice = store::getDeviceId();
  listing.versions = channel->listVersions();
  const std::string password = loadSyncPassword();
  if (password.empty()) {
    listing.details = "noPassword";
    return listing;
  }
  try {
    listing.index = readVersionIndex(*channel, password);
  } catch (const SyncError& e) {
    // The versions are there; only their details stay closed, and the screen says why.
    if (e.kind() == "wrongPassword")
      listing.details = "wrongPassword";
    else if (e.kind() == "damaged")
      std::cerr << "[sync] 版本目录损坏: " << e.what() << "\n";
    else
      throw;
  }
  return listing;
}

std::string fetchSnapshotImage(const std::string& versionId, const SyncWork& work) {
  const SyncConfig config = loadSyncConfig();
  auto channel = channelFor(config, work);
  const std::string password = requirePassword();
  report(work, 0, 1, "下载快照");
  const std::string file = channel->getSnapshot(versionId);
  checkStop(work);
  return unpackVersion(decryptSnapshot(file, password, versionId).data).image;
}

PullResult pullSnapshot(const std::string& versionId, const SyncWork& work) {
  const auto turn = takeTurn(work);
  const SyncConfig config = loadSyncConfig();
  auto channel = channelFor(config, work);
  const std::string password = requirePassword();
  report(work, 0, 2, "下载快照");
  const std::string file = channel->getSnapshot(versionId);
  checkStop(work);
  report(work, 1, 2, "解密快照");
  DecryptedSnapshot opened = decryptSnapshot(file, password, versionId);
  const std::string image = unpackVersion(std::move(opened.data)).image;
  checkStop(work);

  // This device's own settings outlive the pull (store/device_local.h); the rest is the version's.
  auto db = store::openDatabase();
  store::loadBinaryKeepingDeviceLocal(*db, image);

  db->select("SELECT 1");
  const int64_t entries = countOf(*db, "SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL");
  const int64_t now = store::nowMs();
  saveSyncConfig(
      Json{{"lastSyncAt", now}, {"lastVersionId", versionId}, {"lastSyncCounter", changeCounter(*db)}});
  writeLog(*db, "pull", config.channel, versionId + " · verified=" + (opened.verified ? "true" : "false"));
  report(work, 2, 2, "完成");
  return PullResult{entries, opened.verified, versionId};
}

backup::ExportResult exportVersionArchive(const std::string& versionId, const std::filesystem::path& file,
                                          const SyncWork& work) {
  const std::string image = fetchSnapshotImage(versionId, work);
  checkStop(work);
  report(work, 1, 2, "打包成 zip");
  backup::TempFile raw("heye-cloud-image"), rebuilt("heye-cloud-db");
  {
    std::ofstream out(raw.path(), std::ios::binary | std::ios::trunc);
    out.write(image.data(), static_cast<std::streamsize>(image.size()));
    if (!out.flush()) throw Error("无法写入临时文件");
  }
  struct SideFiles {  // what SQLite leaves beside the scratch database
    std::filesystem::path base;
    ~SideFiles() {
      std::error_code ec;
      for (const char* suffix : {"-wal", "-shm", "-journal"})
        std::filesystem::remove(base.string() + suffix, ec);
    }
  } side{rebuilt.path()};
  // The image is read as loadBinary reads one: only this program's tables and rows, under its rules.
  store::rebuildImage(raw.path(), rebuilt.path());
  backup::ExportResult result;
  {
    store::DatabasePort db(rebuilt.path(), 1);
    store::migrateDatabase(db);
    result = backup::exportArchiveOf(db, file);
  }
  report(work, 2, 2, "完成");
  return result;
}

Json VersionListing::toJson() const {
  Json list = Json::array();
  for (const VersionInfo& v : versions) {
    Json item = v.toJson();
    const auto it = index.find(v.id);
    item["details"] = it == index.end() ? Json(nullptr) : it->second.toJson();
    list.push_back(std::move(item));
  }
  return Json{
      {"versions", list}, {"details", details}, {"thisDevice", thisDevice}, {"retention", kRetentionText}};
}

AttachmentUpload uploadPendingAttachments(SyncChannel* channel, const std::string& password,
                                          const SyncWork& work) {
  const SyncConfig config = loadSyncConfig();
  const std::string place = photoPlace(config);
  if (channel) return uploadLoop(*channel, password, place, work, 0, 0);
  auto own = channelFor(config, work);
  const std::string stored = requirePassword();
  auto db = store::openDatabase();
  const int64_t before = changeCounter(*db);
  const AttachmentUpload result = uploadLoop(*own, stored, place, work, 0, 0);
  // Marks alone are no change of the user's: when nothing else moved the counter, the last sync stays
  // current.
  const int64_t marked = result.uploaded + result.alreadyThere;
  if (config.lastSyncCounter && *config.lastSyncCounter == before && changeCounter(*db) == before + marked)
    saveSyncConfig(Json{{"lastSyncCounter", before + marked}});
  return result;
}

AttachmentDownload downloadMissingAttachments(const SyncWork& work) {
  const SyncConfig config = loadSyncConfig();
  const std::string place = photoPlace(config);
  auto db = store::openDatabase();
  // Only photos whose mark says they are here (or an older build's mark, which says nothing of where):
  // one that was never sent here costs no request.
  std::vector<std::string> missing;
  for (const PhotoRow& row : livePhotos(*db))
    if ((isAt(row.mark, place) || row.mark.legacy) && !records::hasImage(row.id)) missing.push_back(row.id);
  AttachmentDownload result;
  if (missing.empty()) return result;
  auto channel = channelFor(config, work);
  const std::string password = requirePassword();
  const int64_t total = static_cast<int64_t>(missing.size());
  int64_t done = 0;
  for (const std::string& id : missing) {
    checkStop(work);
    report(work, done++, total, "下载图片");
    try {
      const auto file = channel->getAttachment(id);
      if (!file) continue;
      checkStop(work);
      // Opened (and so checked whole) before it is stored: a cut or damaged download never lands under the
      // photo's id.
      records::putImage(id, decryptSnapshot(*file, password, "attachment:" + id).data);
      ++result.downloaded;
    } catch (const std::exception& e) {
      if (endsTheLoop(e)) throw;
      std::cerr << "[sync] 附件下载失败 " << id << ": " << e.what() << "\n";
      ++result.failed;
    }
  }
  report(work, total, total, "完成");
  return result;
}

std::string photoPlace(const SyncConfig& config) {
  std::string where;
  char kind = 0;
  if (config.channel == "official") {
    std::string base = text::trim(config.serverUrl);
    while (base.ends_with('/')) base.pop_back();
    std::string email = text::trim(config.email);
    std::transform(email.begin(), email.end(), email.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    kind = 'o';
    where = "official\n" + base + "\n" + email;
  } else if (config.channel == "webdav") {
    kind = 'w';
    where =
        "webdav\n" + webDavFolderUrl(config.davUrl, config.remoteDir, "") + "\n" + text::trim(config.davUser);
  } else {
    return "";
  }
  return kind + crypto::sha256Hex(where).substr(0, 16);
}

int64_t pendingAttachments() {
  const std::string place = photoPlace(loadSyncConfig());
  auto db = store::openDatabase();
  int64_t pending = 0;
  for (const PhotoRow& row : livePhotos(*db))
    if (!isAt(row.mark, place)) ++pending;
  return pending;
}

SyncStatus syncStatus() {
  const SyncConfig config = loadSyncConfig();
  auto db = store::openDatabase();
  SyncStatus status;
  status.channel = config.channel;
  status.lastSyncAt = config.lastSyncAt;
  status.changeCounter = changeCounter(*db);
  status.entries = countOf(*db, "SELECT COUNT(*) AS n FROM entries WHERE deleted_at IS NULL");
  status.attachmentsPending = pendingAttachments();
  if (config.lastSyncAt)
    status.localChanges =
        config.lastSyncCounter ? status.changeCounter != *config.lastSyncCounter : status.changeCounter > 0;
  return status;
}

}  // namespace heye::sync

#include "core/sync/merge_round.h"

#include <algorithm>
#include <iostream>
#include <set>

#include "core/crypto/crypto.h"
#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/ids.h"
#include "core/store/kv.h"
#include "core/store/meta.h"
#include "core/sync/batch_file.h"
#include "core/sync/changeset.h"
#include "core/sync/sync_queue.h"
#include "core/sync/sync_state.h"
#include "core/text/text.h"

namespace heye::sync {
namespace {

constexpr const char* kKvName = "heye-life-sync";
constexpr const char* kKvStore = "folders";
constexpr const char* kBasePrefix = "base-";
constexpr const char* kMarkKey = "sync_round_mark";

// What this device knows of one folder.
struct FolderState {
  std::string cursor;
  std::set<std::string> applied;  // batch and base names applied (or covered by a base applied)
  std::set<std::string> written;  // names this device wrote
  std::set<std::string> basesSeen;
  std::set<std::string> baseParts;  // parts of bases listed so far (the official server lists each once)
  std::string salt;                 // the folder's, raw
  std::string check;                // the folder's key check
  std::map<std::string, std::string> skipped;  // name → why ("wrong:<kc>", "damaged:<kc>", "newer:<v>")
  bool joined = false;                         // this device's rows all went to the folder once
  std::string mark;                            // the database this record belongs to (see checkDatabase)
  bool refetchOwn = false;  // the database was replaced: our own batches count as new again

  Json toJson() const {
    Json skip = Json::object();
    for (const auto& [k, v] : skipped) skip[k] = v;
    return Json{{"cursor", cursor},
                {"applied", applied},
                {"written", written},
                {"basesSeen", basesSeen},
                {"baseParts", baseParts},

                {"salt", crypto::base64Encode(salt)},
                {"check", check},
                {"skipped", skip},
                {"joined", joined},
                {"mark", mark}};
  }
  static FolderState from(const Json& j) {
    FolderState s;
    if (!j.is_object()) return s;
    auto names = [&](const char* key, std::set<std::string>& out) {
      if (j.contains(key) && j[key].is_array())
        for (const Json& n : j[key])
          if (n.is_string()) out.insert(n.get<std::string>());
    };
    s.cursor = j.value("cursor", "");
    names("applied", s.applied);
    names("written", s.written);
    names("basesSeen", s.basesSeen);
    names("baseParts", s.baseParts);
    s.salt = crypto::base64Decode(j.value("salt", "")).value_or("");
    s.check = j.value("check", "");
    if (j.contains("skipped") && j["skipped"].is_object())
      for (const auto& [k, v] : j["skipped"].items())
        if (v.is_string()) s.skipped[k] = v.get<std::string>();
    s.joined = j.value("joined", false);
    s.mark = j.value("mark", "");
    s.refetchOwn = j.value("refetchOwn", false);
    return s;
  }
};

std::shared_ptr<store::KvDatabase> kv() {
  return store::openKv(kKvName, 1);
}

FolderState loadState(const std::string& folder) {
  const auto text = kv()->get(kKvStore, folder);
  if (!text) return {};
  return FolderState::from(Json::parse(*text, nullptr, false));
}

void saveState(const std::string& folder, const FolderState& state) {
  kv()->put(kKvStore, folder, state.toJson().dump());
}

// This installation's batch numbers, one sequence for every folder: the next number not yet used.
constexpr const char* kNumberKey = "next-batch-number";

int64_t nextBatchNumber() {
  const auto text = kv()->get(kKvStore, kNumberKey);
  try {
    return text ? std::max<int64_t>(1, std::stoll(*text)) : 1;
  } catch (const std::exception&) {
    return 1;
  }
}

// Takes the next number, durably, before the batch that carries it is sent.
int64_t takeBatchNumber() {
  int64_t taken = 1;
  kv()->update(kKvStore, kNumberKey,
               [&](const std::optional<std::string>& now) -> std::optional<std::string> {
                 try {
                   taken = now ? std::max<int64_t>(1, std::stoll(*now)) : 1;
                 } catch (const std::exception&) {
                   taken = 1;
                 }
                 return std::to_string(taken + 1);
               });
  return taken;
}

bool isBase(const std::string& name) {
  return name.starts_with(kBasePrefix);
}

struct BaseName {
  std::string tag;  // "<ms>-<hex>": orders bases by when they were written
  int64_t part = 0, parts = 0;
};
std::optional<BaseName> parseBase(const std::string& name) {
  if (!isBase(name)) return std::nullopt;
  // base-<ms>-<hex>-<i>-<n>
  std::vector<std::string> pieces;
  size_t start = 0;
  while (true) {
    const size_t dash = name.find('-', start);
    pieces.push_back(name.substr(start, dash == std::string::npos ? std::string::npos : dash - start));
    if (dash == std::string::npos) break;
    start = dash + 1;
  }
  if (pieces.size() != 5) return std::nullopt;
  try {
    BaseName b{pieces[1] + "-" + pieces[2], std::stoll(pieces[3]), std::stoll(pieces[4])};
    if (pieces[1].size() != 13 || b.part < 1 || b.parts < b.part || b.parts > 100000) return std::nullopt;
    return b;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::string baseName(const std::string& tag, int64_t part, int64_t parts) {
  return std::string(kBasePrefix) + tag + "-" + std::to_string(part) + "-" + std::to_string(parts);
}

// "<device>-<n>" of this device id.
bool isOwnName(const std::string& name, const std::string& device) {
  if (!name.starts_with(device + "-")) return false;
  const std::string rest = name.substr(device.size() + 1);
  return !rest.empty() && std::all_of(rest.begin(), rest.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int64_t seqOf(const std::string& name, const std::string& device) {
  try {
    return std::stoll(name.substr(device.size() + 1));
  } catch (const std::exception&) {
    return 0;
  }
}

void checkStop(const SyncWork& work) {
  if (work.stop && work.stop->load()) throw SyncError("aborted", "stopped");
}

void report(const SyncWork& work, int64_t done, int64_t total, const std::string& label) {
  if (work.progress) work.progress(done, total, label);
}

// A new device id for this installation, for a profile that turned out to be a copy of another.
std::string rekeyDevice(store::DatabasePort& db) {
  const std::string id = store::newId();
  db.run(
      "INSERT INTO meta(key, value, updated_at) VALUES('device_id', ?, ?) "
      "ON CONFLICT(key) DO UPDATE SET value = excluded.value, updated_at = excluded.updated_at",
      Json::array({id, store::nowMs()}));
  db.setDeviceId(id);
  std::cerr << "[sync] 这份资料是从另一台设备复制来的，已换用新的设备编号\n";
  return id;
}

int64_t changeCounterOf(store::DatabasePort& db) {
  const Json rows = db.select("SELECT value FROM change_counter WHERE id = 1");
  return rows.empty() || !rows[0]["value"].is_number() ? 0 : rows[0]["value"].get<int64_t>();
}

class Round {
 public:
  Round(SyncChannel& channel, std::string password, std::string folder, const SyncWork& work,
        const RoundOptions& options)
      : channel_(channel),
        password_(std::move(password)),
        folder_(std::move(folder)),
        work_(work),
        options_(options),
        db_(store::openDatabase()),
        state_(loadState(folder_)) {}

  RoundResult run() {
    const uint64_t before = requestsSent();
    const uint64_t bytesBefore = bodyBytesMoved();
    checkDatabase();
    list();
    if (!state_.joined) {
      learnFolderKey();
      if (passwordFits()) sendEverything();
    }
    receive();
    if (!wrongPassword_) {
      const AttachmentUpload up = uploadPendingAttachments(&channel_, password_, work_);
      result_.photosSent = up.uploaded;
      send();
    }
    if (!wrongPassword_) result_.photosReceived = downloadMissingAttachments(work_).downloaded;
    if (!wrongPassword_ && !needsUpdate_) compact();
    result_.requests = static_cast<int64_t>(requestsSent() - before);
    result_.bytes = static_cast<int64_t>(bodyBytesMoved() - bytesBefore);
    finish();
    return result_;
  }

 private:
  // The record of what was applied belongs to one database. A restored snapshot or an imported archive
  // brings another (without the rows applied since, or with rows never sent): this device then fetches and
  // sends everything again, which the merge settles. The mark in meta changes with every round that
  // changed rows, so even a snapshot of this very device taken earlier is told apart.
  void checkDatabase() {
    const std::string inDb = store::getMeta(kMarkKey).value_or("");
    if (state_.mark.empty() || inDb == state_.mark) return;
    state_.cursor.clear();
    state_.applied.clear();
    state_.basesSeen.clear();
    state_.baseParts.clear();
    state_.skipped.clear();
    state_.joined = false;
    state_.refetchOwn = true;
  }

  // Whether the rows of a listed change are in this database already.
  bool have(const std::string& name) const {
    return state_.applied.count(name) || (!state_.refetchOwn && state_.written.count(name));
  }

  void renewMark() {
    state_.mark = crypto::toHex(crypto::randomBytes(8));
    store::setMeta(kMarkKey, state_.mark);
  }

  void list() {
    report(work_, 0, 1, "查看云端改动");
    std::string cursor = state_.cursor;
    while (true) {
      ChangeListing page = channel_.listChanges(cursor);
      for (auto& c : page.changes) listed_.push_back(std::move(c));
      nextCursor_ = page.cursor;
      if (!page.more || page.cursor.empty() || page.cursor == cursor) break;
      cursor = page.cursor;
      checkStop(work_);
    }
    // The official server lists only what came after the cursor; WebDAV lists the whole folder, whose
    // names this device need not remember once they are gone.
    if (channel_.channel() == "webdav") {
      std::set<std::string> present;
      for (const auto& c : listed_) present.insert(c.name);
      std::erase_if(state_.applied, [&](const std::string& n) { return !present.count(n); });
      std::erase_if(state_.written, [&](const std::string& n) { return !present.count(n); });
      std::erase_if(state_.basesSeen, [&](const std::string& n) { return !present.count(n); });
      std::erase_if(state_.baseParts, [&](const std::string& n) { return !present.count(n); });
      std::erase_if(state_.skipped, [&](const auto& kv) { return !present.count(kv.first); });
    }
    // A batch under our name that we did not write: another installation runs with our device id. This
    // installation numbers its batches in one sequence across folders (kept before each upload), so a
    // number it has not reached yet was written elsewhere; one below is its own, even where its record of
    // this folder began afresh (the folder's address changed, the database was replaced).
    const std::string device = db_->deviceId();
    const int64_t issued = nextBatchNumber();
    bool foreign = false;
    for (const auto& c : listed_) {
      if (!isOwnName(c.name, device) || state_.written.count(c.name) || state_.applied.count(c.name))
        continue;
      if (seqOf(c.name, device) >= issued)
        foreign = true;
      else
        state_.written.insert(c.name);
    }
    if (foreign) rekey();
  }

  void rekey() {
    rekeyDevice(*db_);
    result_.rekeyed = true;
  }

  // The key for files of `salt`; the folder's salt and check are learned from the first file fetched.
  FolderKey keyFor(const std::string& salt) { return folderKey(password_, salt); }

  // Whether this device's password gives the folder's key check (true while the folder has none yet).
  bool passwordFits() {
    if (state_.salt.empty() || state_.check.empty()) return true;
    return keyFor(state_.salt).check == state_.check;
  }

  std::string mark() { return state_.salt.empty() ? std::string() : keyFor(state_.salt).check; }

  // A skipped batch is tried again once the reason it was skipped for no longer holds.
  bool stillSkipped(const std::string& name) {
    auto it = state_.skipped.find(name);
    if (it == state_.skipped.end()) return false;
    const std::string& why = it->second;
    if (why.starts_with("newer:")) return why == "newer:" + std::to_string(kChangeFormat);
    const size_t colon = why.find(':');
    return why.substr(colon + 1) == mark();
  }

  bool wanted(const ChangeInfo& c) {
    if (have(c.name)) return false;
    if (stillSkipped(c.name)) return false;
    return true;
  }

  // Fetches and opens one change; nullopt when it was skipped (recorded) or is gone.
  std::optional<std::string> fetch(const std::string& name) {
    std::string file;
    if (auto cached = peeked_.find(name); cached != peeked_.end()) {
      file = std::move(cached->second);
      peeked_.erase(cached);
    } else {
      try {
        file = channel_.getChange(name);
      } catch (const SyncError& e) {
        if (e.kind() == "notfound") return std::nullopt;  // removed by a compaction since it was listed
        throw;
      }
    }
    const auto info = readBatchFileInfo(file);
    if (!info)
      return skip(name, "damaged", SyncError("damaged", "not a batch file", "有一批改动已损坏，跳过了它"));
    if (state_.salt.empty()) {
      state_.salt = info->salt;
      state_.check = info->check;
    }
    try {
      return openBatch(file, keyFor(info->salt), name);
    } catch (const SyncError& e) {
      if (e.kind() == "wrongPassword") {
        wrongPassword_ = true;
        return skip(name, "wrong", e);
      }
      if (e.kind() == "newer") {
        needsUpdate_ = true;
        state_.skipped[name] = "newer:" + std::to_string(kChangeFormat);
        return std::nullopt;
      }
      if (e.kind() == "damaged") return skip(name, "damaged", e);
      throw;
    }
  }

  std::optional<std::string> skip(const std::string& name, const std::string& why, const SyncError& e) {
    std::cerr << "[sync] 改动 " << name << " 没有打开: " << e.what() << "\n";
    state_.skipped[name] = why + ":" + mark();
    ++result_.skipped;
    if (why == "damaged") damaged_ = true;
    return std::nullopt;
  }

  // Applies one opened batch; a batch that is not the format is skipped as damaged, never in part.
  bool apply(const std::string& name, const std::string& json) {
    try {
      const ApplyResult r = applyBatch(*db_, json);
      result_.received += r.applied;
      result_.conflicts += r.conflicts;
      ++result_.batchesReceived;
      return true;
    } catch (const SyncError& e) {
      if (e.kind() == "newer") {
        needsUpdate_ = true;
        state_.skipped[name] = "newer:" + std::to_string(kChangeFormat);
        return false;
      }
      skip(name, "damaged", SyncError("damaged", e.what(), "有一批改动已损坏，跳过了它"));
      return false;
    }
  }

  void record(const std::string& name) {
    state_.applied.insert(name);
    state_.skipped.erase(name);
    saveState(folder_, state_);
  }

  void receive() {
    if (!passwordFits()) {
      wrongPassword_ = true;
      return;
    }
    applyBases();
    std::vector<std::string> todo;
    std::set<std::string> listedNames;
    for (const auto& c : listed_) {
      listedNames.insert(c.name);
      if (!isBase(c.name) && wanted(c)) todo.push_back(c.name);
    }
    // The official server lists a change once: those skipped in an earlier round are asked for by name.
    std::vector<std::string> retry;
    for (const auto& [name, why] : state_.skipped)
      if (!listedNames.count(name) && !isBase(name) && !stillSkipped(name)) retry.push_back(name);
    todo.insert(todo.begin(), retry.begin(), retry.end());
    int64_t done = 0;
    for (const std::string& name : todo) {
      checkStop(work_);
      report(work_, done++, static_cast<int64_t>(todo.size()), "接收改动");
      if (wrongPassword_) break;  // every further file would fail the same way
      const auto json = fetch(name);
      if (json && apply(name, *json))
        record(name);
      else
        saveState(folder_, state_);
    }
  }

  bool official() const { return channel_.channel() == "official"; }

  // Forgets covered batches the server no longer lists to this device (the official one lists a change
  // once), so the records stay as small as the folder.
  void forgetCovered(const std::vector<std::string>& covers) {
    if (!official()) return;
    for (const std::string& n : covers) {
      state_.applied.erase(n);
      state_.written.erase(n);
    }
  }

  // Complete bases by tag, newest last.
  // A base listed while it was being written is complete only in a later listing; the official server
  // lists each part once, so the parts seen are remembered.
  std::map<std::string, std::vector<std::string>> completeBases() {
    for (const auto& c : listed_)
      if (isBase(c.name)) state_.baseParts.insert(c.name);
    std::map<std::string, std::map<int64_t, std::string>> parts;
    std::map<std::string, int64_t> counts;
    for (const std::string& n : state_.baseParts)
      if (const auto b = parseBase(n)) {
        parts[b->tag][b->part] = n;
        counts[b->tag] = b->parts;
      }
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& [tag, byPart] : parts) {
      if (static_cast<int64_t>(byPart.size()) != counts[tag]) continue;
      for (const auto& [_, name] : byPart) out[tag].push_back(name);
    }
    return out;
  }

  void applyBases() {
    const auto bases = completeBases();
    if (bases.empty()) return;
    const auto& [tag, names] = *bases.rbegin();
    if (state_.basesSeen.count(names.front()) || have(names.front())) return;
    // What the base covers is named in its first part: a device that has applied all of it skips the rest.
    const auto first = fetch(names.front());
    if (!first) return;
    const Json parsed = Json::parse(*first, nullptr, false);
    std::vector<std::string> covers;
    if (parsed.is_object() && parsed.contains("covers") && parsed["covers"].is_array())
      for (const Json& n : parsed["covers"])
        if (n.is_string()) covers.push_back(n.get<std::string>());
    const bool needed =
        std::any_of(covers.begin(), covers.end(), [&](const std::string& n) { return !have(n); }) ||
        (state_.applied.empty() && (state_.written.empty() || state_.refetchOwn));
    if (needed) {
      if (!apply(names.front(), *first)) return;
      for (size_t i = 1; i < names.size(); ++i) {
        checkStop(work_);
        report(work_, static_cast<int64_t>(i), static_cast<int64_t>(names.size()), "接收底本");
        const auto json = fetch(names[i]);
        if (!json || !apply(names[i], *json)) return;  // tried again next round
      }
    }
    // Covered batches still listed need not be fetched; those gone are no part of the folder any more.
    std::set<std::string> listedNames;
    for (const auto& c : listed_) listedNames.insert(c.name);
    for (const std::string& n : covers)
      if (listedNames.count(n)) state_.applied.insert(n);
    forgetCovered(covers);
    for (const std::string& n : names) {
      state_.basesSeen.insert(n);
      state_.applied.insert(n);
    }
    saveState(folder_, state_);
  }

  FolderKey sendingKey() {
    if (state_.salt.empty()) {
      state_.salt = newFolderSalt();
      state_.check = keyFor(state_.salt).check;
      saveState(folder_, state_);
    }
    return keyFor(state_.salt);
  }

  // Puts one batch under this device's next name; a name already taken means another installation uses
  // our device id, which re-keys this one.
  std::string put(const std::string& json, const FolderKey& key) {
    for (int attempt = 0;; ++attempt) {
      const std::string name = db_->deviceId() + "-" + std::to_string(takeBatchNumber());
      const std::string file = sealBatch(json, key, name);
      // The name is ours before the upload starts: a process killed after the server stored the batch but
      // before it could note so must not take its own batch for another installation's.
      state_.written.insert(name);
      saveState(folder_, state_);
      try {
        channel_.putChange(name, file);
      } catch (const SyncError& e) {
        if (e.kind() != "exists" || attempt > 2) throw;
        state_.written.erase(name);
        rekey();
        continue;
      }
      return name;
    }
  }

  // A device's first round in a folder sends every row it has, before it applies anything from there (so
  // nothing received goes back): rows written before this device knew the folder never entered an outbox
  // bound for it. The outbox as it stood when the collection began is covered by it.
  void sendEverything() {
    const FolderKey key = sendingKey();
    int64_t covered = 0;
    collectAll(
        *db_,
        [&](OutgoingBatch batch) {
          checkStop(work_);
          covered = std::max(covered, batch.upToSeq);
          if (batch.rows == 0) return;
          report(work_, result_.batchesSent, result_.batchesSent + 1, "发送全部记录");
          put(batch.json, key);
          result_.sent += batch.rows;
          ++result_.batchesSent;
        },
        options_.maxRows);
    if (covered > 0) acknowledgeSent(*db_, covered);
    state_.joined = true;
    saveState(folder_, state_);
  }

  // Before a device's first batch goes to a folder that holds some, the folder's salt and key check are
  // read from one of them, so a wrong password never sends anything. The file is kept for receive().
  void learnFolderKey() {
    if (!state_.salt.empty()) return;
    for (const auto& c : listed_) {
      std::string file;
      try {
        file = channel_.getChange(c.name);
      } catch (const SyncError& e) {
        if (e.kind() == "notfound") continue;
        throw;
      }
      const auto info = readBatchFileInfo(file);
      peeked_[c.name] = std::move(file);
      if (!info) continue;
      state_.salt = info->salt;
      state_.check = info->check;
      return;
    }
  }

  void send() {
    const FolderKey key = sendingKey();
    while (true) {
      checkStop(work_);
      const OutgoingBatch batch = collectOutgoing(*db_, options_.maxRows);
      if (batch.rows == 0) break;
      report(work_, result_.batchesSent, result_.batchesSent + 1, "发送改动");
      put(batch.json, key);
      acknowledgeSent(*db_, batch.upToSeq);
      result_.sent += batch.rows;
      ++result_.batchesSent;
    }
  }

  void compact() {
    for (const auto& c : listed_)
      if (!isBase(c.name) && !state_.applied.count(c.name) && !state_.written.count(c.name)) return;
    // What the folder holds: WebDAV lists it whole (and this round's batches came after the listing); of
    // the official server's changes this device knows those it applied or wrote since the last base.
    std::set<std::string> known(state_.applied.begin(), state_.applied.end());
    known.insert(state_.written.begin(), state_.written.end());
    for (const auto& c : listed_) known.insert(c.name);
    std::vector<std::string> covered;
    std::set<std::string> oldBases;
    for (const std::string& n : known)
      if (!isBase(n))
        covered.push_back(n);
      else
        oldBases.insert(n);
    for (const auto* names : {&state_.basesSeen, &state_.baseParts})
      for (const std::string& n : *names)
        if (!known.count(n)) oldBases.insert(n);
    if (static_cast<int64_t>(covered.size()) < options_.compactAt) return;
    report(work_, 0, 1, "整理云端改动");
    // Bases are ordered by their stamp; one written on a device whose clock runs behind must still come
    // after every base it has seen.
    int64_t stampMs = store::nowMs();
    for (const auto* names : {&state_.basesSeen, &state_.baseParts})
      for (const std::string& n : *names)
        if (const auto b = parseBase(n)) {
          try {
            stampMs = std::max<int64_t>(stampMs, std::stoll(b->tag.substr(0, 13)) + 1);
          } catch (const std::exception&) {
          }
        }
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%013lld", static_cast<long long>(stampMs));
    const std::string tag = std::string(stamp) + "-" + crypto::toHex(crypto::randomBytes(3));
    // The parts are counted first, so each name says how many make the whole base.
    int64_t parts = 0;
    collectAll(
        *db_, [&](OutgoingBatch b) { parts += b.rows > 0 ? 1 : 0; }, options_.maxRows);
    if (parts == 0) return;
    const FolderKey key = sendingKey();
    int64_t part = 0;
    collectAll(
        *db_,
        [&](OutgoingBatch b) {
          if (b.rows == 0 || part >= parts) return;
          ++part;
          std::string json = std::move(b.json);
          if (part == 1) {
            // The older bases are covered too: a device that missed one (and the batches it covered,
            // removed since) takes this one whole.
            Json j = Json::parse(json);
            std::vector<std::string> covers = covered;
            covers.insert(covers.end(), oldBases.begin(), oldBases.end());
            j["covers"] = covers;
            json = j.dump();
          }
          const std::string name = baseName(tag, part, parts);
          channel_.putChange(name, sealBatch(json, key, name));
          state_.written.insert(name);
          state_.basesSeen.insert(name);
        },
        options_.maxRows);
    saveState(folder_, state_);
    if (part < parts) return;  // rows went away while it was written: this base is incomplete
    for (const std::string& n : covered) channel_.removeChange(n);
    for (const std::string& n : oldBases)
      if (const auto b = parseBase(n); b && b->tag < tag) {
        channel_.removeChange(n);
        state_.basesSeen.erase(n);
        state_.baseParts.erase(n);
        state_.applied.erase(n);
        state_.written.erase(n);
      }
    forgetCovered(covered);
    saveState(folder_, state_);
    result_.compacted = true;
  }

  void finish() {
    if (state_.mark.empty() || result_.sent > 0 || result_.received > 0 || result_.compacted) renewMark();
    // Under a wrong password nothing listed was looked at: the official server must list it again.
    if (!wrongPassword_ && !nextCursor_.empty()) state_.cursor = nextCursor_;
    saveState(folder_, state_);
    if (!wrongPassword_) {
      const int64_t now = store::nowMs();
      saveSyncConfig(Json{{"lastSyncAt", now}, {"lastSyncCounter", changeCounterOf(*db_)}});
    }
    if (wrongPassword_)
      throw SyncError("wrongPassword", "the folder's batches are sealed under another password",
                      "同步密码不对");
    if (needsUpdate_) throw SyncError("newer", "a batch of a later format", "请更新禾页");
    if (damaged_) throw SyncError("damaged", "a batch did not open", "有一批改动已损坏，跳过了它");
  }

  SyncChannel& channel_;
  std::string password_;
  std::string folder_;
  const SyncWork& work_;
  RoundOptions options_;
  std::shared_ptr<store::DatabasePort> db_;
  FolderState state_;
  std::vector<ChangeInfo> listed_;
  std::map<std::string, std::string> peeked_;  // files fetched before receive() by learnFolderKey
  std::string nextCursor_;
  RoundResult result_;
  bool wrongPassword_ = false, needsUpdate_ = false, damaged_ = false;
};

}  // namespace

Json RoundResult::toJson() const {
  return Json{{"sent", sent},         {"received", received},     {"conflicts", conflicts},
              {"requests", requests}, {"photosSent", photosSent}, {"photosReceived", photosReceived},
              {"bytes", bytes}};
}

std::string folderKeyOf(const SyncConfig& config) {
  if (config.channel == "official") {
    std::string server = text::trim(config.serverUrl);
    while (server.ends_with('/')) server.pop_back();
    return "official|" + server + "|" + config.email;
  }
  return "webdav|" + webDavFolderUrl(config.davUrl, config.remoteDir, "changes/") + "|" + config.davUser;
}

RoundResult runMergeRound(const SyncWork& work, const RoundOptions& options) {
  const SyncTurn turn(work.stop);
  std::unique_ptr<SyncChannel> channel;
  std::string password;
  SyncConfig config;
  try {
    config = loadSyncConfig();
    channel = openChannel(config);
    channel->setStopSignal(work.stop);
    password = loadSyncPassword();
    if (password.empty()) throw SyncError("config", "还没设置同步密码");
  } catch (...) {
    recordRoundOutcome(std::current_exception());
    throw;
  }
  try {
    Round round(*channel, password, folderKeyOf(config), work, options);
    RoundResult result = round.run();
    recordRoundOutcome(nullptr);
    return result;
  } catch (...) {
    recordRoundOutcome(std::current_exception());
    throw;
  }
}

}  // namespace heye::sync

/*
 * Keeps one mutex-guarded slot with the result of the last round and merges it with live figures
 * into the status answer. A finished round passes its exception to recordRoundOutcome, which turns
 * the error kind into a state and a display text. syncState later reads the slot through
 * lastOutcome and fits it between "syncing" and "pending" in its chain of cases. The slot carries
 * the profile generation, so a result recorded under one profile is not shown under another.
 */
#include "core/sync/sync_state.h"

#include <mutex>

#include "core/store/clock.h"
#include "core/store/database.h"
#include "core/store/paths.h"
#include "core/sync/auto_sync.h"
#include "core/sync/changeset.h"
#include "core/sync/engine.h"
#include "core/sync/sync_queue.h"

namespace heye::sync {
namespace {

struct Outcome {
  uint64_t generation = 0;
  std::string state;  // "" after a success
  std::string text;
};
std::mutex outcomeMutex;
Outcome outcome;

Outcome lastOutcome() {
  std::lock_guard lock(outcomeMutex);
  // On a generation mismatch the caller gets an empty Outcome, which syncState reads the same way
  // as a success.
  if (outcome.generation != store::profileGeneration()) return {};
  return outcome;
}

}  // namespace

std::string ageText(int64_t ms) {
  // Both divisions round down: 5,400,000 ms is 90 minutes and reads as 1 hour, and 59,999 ms is
  // still under the first minute.
  const int64_t minutes = ms / 60000;
  if (minutes < 1) return "刚刚";
  if (minutes < 60) return std::to_string(minutes) + " 分钟前";
  if (minutes < 24 * 60) return std::to_string(minutes / 60) + " 小时前";
  return std::to_string(minutes / (24 * 60)) + " 天前";
}

void recordRoundOutcome(const std::exception_ptr& failure) {
  Outcome next;
  next.generation = store::profileGeneration();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const SyncError& e) {
      const std::string& kind = e.kind();
      // Returns before the slot is touched, so an aborted round leaves an earlier failure such as
      // "offline" on display.
      if (kind == "aborted") return;
      if (kind == "network")
        next = {next.generation, "offline", "离线，恢复网络后自动同步"};
      else if (kind == "auth")
        next = {next.generation, "loggedOut", "登录已过期，请重新登录"};
      else if (kind == "wrongPassword")
        next = {next.generation, "wrongPassword", "同步密码不对"};
      else if (kind == "newer")
        next = {next.generation, "needsUpdate", "请更新禾页"};
      else if (kind == "config")
        next = {next.generation, "error", e.what()};
      else
        next = {next.generation, "error", e.friendly().empty() ? std::string(e.what()) : e.friendly()};
    } catch (const Error& e) {
      next = {next.generation, "error", e.friendly().empty() ? std::string(e.what()) : e.friendly()};
    } catch (const std::exception& e) {
      next = {next.generation, "error", std::string("同步失败：") + e.what()};
    }
  }
  // The lock covers only the assignment. With a null failure `next` still has its empty state,
  // which is what clears an earlier failure.
  std::lock_guard lock(outcomeMutex);
  outcome = next;
}

Json syncState() {
  const SyncConfig config = loadSyncConfig();
  auto db = store::openDatabase();
  const int64_t pending = pendingRows(*db);
  const int64_t conflicts = static_cast<int64_t>(listConflicts(*db).size());
  const int64_t photosPending = pendingAttachments();
  const bool running = syncTurnBusy();
  const Outcome last = lastOutcome();

  std::string state, text;
  if (config.channel != "official" && config.channel != "webdav") {
    state = "off";
    text = "仅本机，不同步";
  } else if (running) {
    state = "syncing";
    text = "正在同步…";
  } else if (!last.state.empty()) {
    // A recorded failure hides the count of waiting rows in the text, but the "pending" field
    // still carries it.
    state = last.state;
    text = last.text;
  } else if (pending > 0) {
    state = "pending";
    text = std::to_string(pending) + " 条待同步";
  } else if (!config.lastSyncAt) {
    state = "pending";
    text = "还没同步";
  } else {
    state = "synced";
    // A last sync that lies ahead of the current clock counts as age zero.
    text = "已同步 · " + ageText(std::max<int64_t>(0, store::nowMs() - *config.lastSyncAt));
  }
  return Json{{"state", state},
              {"text", text},
              {"pending", pending},
              {"conflicts", conflicts},
              {"lastSyncAt", config.lastSyncAt ? Json(*config.lastSyncAt) : Json(nullptr)},
              {"running", running},
              {"channel", config.channel},
              {"photosPending", photosPending},
              {"auto", autoSyncEnabled()}};
}

}  // namespace heye::sync

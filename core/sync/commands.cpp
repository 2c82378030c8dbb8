/*
 * Maps command names to the sync functions: each handler reads its arguments, calls into the
 * engine, snapshot format, channel or merge code, and reshapes the result as JSON. Handlers keep
 * no state between calls. Settings, passwords and the channel are loaded again from the store on
 * each use, so what one command saves the next one sees. Failures travel as exceptions; only
 * syncNow catches one, to emit the state before passing it on.
 */
#include "core/sync/commands.h"

#include <stdexcept>

#include "core/crypto/crypto.h"
#include "core/store/database.h"
#include "core/sync/auto_sync.h"
#include "core/sync/changeset.h"
#include "core/sync/engine.h"
#include "core/sync/merge_round.h"
#include "core/sync/snapshot.h"
#include "core/sync/sync_state.h"

namespace heye::sync {
namespace {

std::string bytesArg(const api::Args& a) {
  return a.bytes("base64");
}

// The progress callback holds ctx by reference, so a SyncWork must not outlive its call. Handlers
// pass it straight to a function that finishes before they return.
SyncWork workOf(const api::CallContext& ctx) {
  SyncWork work;
  work.stop = ctx.cancelled;
  // Without an event sink the callback stays empty, which the engine checks before it reports.
  if (ctx.events)
    work.progress = [&ctx](int64_t done, int64_t total, const std::string& label) {
      ctx.emit("progress", Json{{"done", done}, {"total", total}, {"label", label}});
    };
  return work;
}

Json versionsJson(const std::vector<VersionInfo>& versions) {
  // Starting from an array makes an empty listing answer [] rather than null.
  Json list = Json::array();
  for (const auto& v : versions) list.push_back(v.toJson());
  return list;
}

}  // namespace

void registerCommands(api::CommandTable& t) {
  t.add("encryptSnapshot", [](const api::Args& a, const api::CallContext&) -> Json {
    // The place given here has to be given again when opening: the engine uses the version id for
    // a snapshot and "attachment:{id}" for a photo.
    return {{"base64", crypto::base64Encode(encryptSnapshot(bytesArg(a), a.str("password"), a.str("name"),
                                                            a.optStr("place").value_or("")))}};
  });
  t.add("decryptSnapshot", [](const api::Args& a, const api::CallContext&) -> Json {
    auto opened = decryptSnapshot(bytesArg(a), a.str("password"), a.optStr("place").value_or(""));
    return {{"base64", crypto::base64Encode(opened.data)},
            {"header", opened.header.toJson()},
            {"verified", opened.verified}};
  });
  t.add("readSnapshotHeader", [](const api::Args& a, const api::CallContext&) -> Json {
    auto header = readSnapshotHeader(bytesArg(a));
    return header ? header->toJson() : Json(nullptr);
  });

  t.add("loadSyncConfig",
        [](const api::Args&, const api::CallContext&) -> Json { return loadSyncConfig().toJson(); });
  t.add("saveSyncConfig", [](const api::Args& a, const api::CallContext&) -> Json {
    // Anything but an object becomes an empty patch, which keeps the stored settings. Absent
    // fields and fields of the wrong type also keep their old value.
    Json patch = a.raw().is_object() ? a.raw() : Json::object();
    patch.erase("requestId");
    // A token comes only from cloudAuth; the interface may only clear it (logging out).
    if (patch.contains("token") && patch["token"] != "") patch.erase("token");
    return saveSyncConfig(patch).toJson();
  });
  // The page learns whether a WebDAV password is stored, never its text.
  t.add("davPasswordSet",
        [](const api::Args&, const api::CallContext&) -> Json { return !loadDavPassword().empty(); });
  t.add("syncPasswordSet",
        [](const api::Args&, const api::CallContext&) -> Json { return !loadSyncPassword().empty(); });
  t.add("saveSyncPassword", [](const api::Args& a, const api::CallContext&) -> Json {
    // Throws below 6 UTF-16 units or when all blank, before anything is written, so the earlier
    // password survives.
    saveSyncPassword(a.str("password"));
    return nullptr;
  });
  t.add("cloudAuth", [](const api::Args& a, const api::CallContext&) -> Json {
    const std::string serverUrl = a.str("serverUrl");
    const Json answer = cloudAuth(serverUrl, a.str("action"), a.str("email"), a.str("password"));
    // cloudAuth has already refused an answer without text email and token, so these lookups on a
    // const object find their keys. A failed login throws earlier and leaves the settings alone.
    const std::string email = answer["email"].get<std::string>();
    // Calls the engine directly, since the saveSyncConfig command would drop the token. One save
    // also switches the channel to the official cloud.
    saveSyncConfig(Json{{"channel", "official"},
                        {"serverUrl", serverUrl},
                        {"email", email},
                        {"token", answer["token"].get<std::string>()}});
    return Json{{"email", email}};
  });
  t.add("testChannel", [](const api::Args&, const api::CallContext&) -> Json {
    // Tests the saved settings. test() reports failures in its result, but openChannel throws when
    // no cloud is chosen or the address is unusable.
    const ChannelTest result = openChannel(loadSyncConfig())->test();
    return Json{{"ok", result.ok}, {"message", result.message}};
  });
  t.add("pushSnapshot", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    const PushResult r = pushSnapshot(a.optStr("note"), workOf(ctx));
    return Json{{"versionId", r.versionId},
                {"bytes", r.bytes},
                {"attachmentsUploaded", r.attachmentsUploaded},
                {"attachmentsFailed", r.attachmentsFailed}};
  });
  t.add("listCloudVersions",
        [](const api::Args&, const api::CallContext&) -> Json { return versionsJson(listCloudVersions()); });
  // Unlike listCloudVersions, this adds the details from the sealed version index. Without a
  // usable sync password the versions still come back, with "details" saying why theirs are
  // closed.
  t.add("listSnapshotVersions",
        [](const api::Args&, const api::CallContext&) -> Json { return listSnapshotVersions().toJson(); });
  t.add("pullSnapshot", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    const PullResult r = pullSnapshot(a.str("versionId"), workOf(ctx));
    return Json{{"entries", r.entries}, {"verified", r.verified}, {"versionId", r.versionId}};
  });
  t.add("fetchSnapshotImage", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    return Json{{"base64", crypto::base64Encode(fetchSnapshotImage(a.str("versionId"), workOf(ctx)))}};
  });
  t.add("uploadPendingAttachments", [](const api::Args&, const api::CallContext& ctx) -> Json {
    // With a null channel the engine opens the configured one and uses the stored password, so the
    // empty one here is ignored. That path also keeps the last sync current: counter 40 at the
    // last sync and 3 photos marked moves both to 43.
    const AttachmentUpload r = uploadPendingAttachments(nullptr, {}, workOf(ctx));
    return Json{{"uploaded", r.uploaded},
                {"failed", r.failed},
                {"pending", r.pending},
                {"alreadyThere", r.alreadyThere}};
  });
  t.add("downloadMissingAttachments", [](const api::Args&, const api::CallContext& ctx) -> Json {
    const AttachmentDownload r = downloadMissingAttachments(workOf(ctx));
    // Photos the server does not have count in neither number: 10 missing, 7 downloaded and 1
    // failed leaves 2 such.
    return Json{{"downloaded", r.downloaded}, {"failed", r.failed}};
  });
  t.add("syncStatus",
        [](const api::Args&, const api::CallContext&) -> Json { return syncStatus().toJson(); });

  // Merge sync's conflict copies.
  t.add("listConflicts", [](const api::Args&, const api::CallContext&) -> Json {
    return Json{{"items", listConflicts(*store::openDatabase())}};
  });
  t.add("dismissConflict", [](const api::Args& a, const api::CallContext&) -> Json {
    dismissConflict(*store::openDatabase(), a.str("id"));
    return Json{{"ok", true}};
  });
  t.add("syncNow", [](const api::Args&, const api::CallContext& ctx) -> Json {
    try {
      const RoundResult r = runMergeRound(workOf(ctx));
      if (r.received > 0) ctx.emit("refresh", Json{{"received", r.received}});
      ctx.emit("sync", syncState());
      return r.toJson();
    } catch (const std::exception&) {
      // A failed round emits the state too, so listeners do not keep the one from before it; the
      // rethrow still gives the caller the error.
      ctx.emit("sync", syncState());
      throw;
    }
  });
  t.add("syncState", [](const api::Args&, const api::CallContext&) -> Json { return syncState(); });
  t.add("setAutoSync", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    // A call without "on" turns it on. The switch comes before the emit so that the event carries
    // the new setting.
    setAutoSyncEnabled(a.flag("on", true));
    ctx.emit("sync", syncState());
    return Json{{"ok", true}};
  });
}

}  // namespace heye::sync

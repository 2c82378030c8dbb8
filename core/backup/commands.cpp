#include "core/backup/commands.h"

#include "core/backup/export.h"
#include "core/backup/import.h"

namespace heye::backup {

static Json exportResultJson(const ExportResult& r) {
  return {{"fileName", r.fileName}, {"summary", r.summary}, {"entries", r.entries}, {"images", r.images}};
}

void registerCommands(api::CommandTable& t) {
  t.add("exportArchive", [](const api::Args& a, const api::CallContext& ctx) -> Json {
    const auto result = exportArchive(a.str("path"), [&](int64_t done, int64_t total) {
      ctx.emit("progress", {{"done", done}, {"total", total}, {"label", "图片"}});
    });
    return exportResultJson(result);
  });
  t.add("exportFileName", [](const api::Args&, const api::CallContext&) -> Json { return exportFileName(); });
  t.add("importArchive", [](const api::Args& a, const api::CallContext&) -> Json {
    if (a.has("path")) return importArchive(a.str("path")).toJson();
    return importArchiveBytes(a.bytes("base64")).toJson();
  });
  t.add("buildExportData",
        [](const api::Args&, const api::CallContext&) -> Json { return buildExportData(); });
  t.add("buildEntriesMarkdown",
        [](const api::Args&, const api::CallContext&) -> Json { return buildEntriesMarkdown(); });
}

}  // namespace heye::backup

/*
 * Previews and runs imports of journal files. For dayone, flomo and markdown, a source is opened
 * and turned into a plan, which is then previewed or applied; ics bypasses plans and goes to the
 * calendar functions.
 */
#include "core/backup/foreign_import.h"

#include <mutex>

#include "core/backup/ics.h"
#include "core/backup/importers.h"
#include "core/common/error.h"

namespace heye::backup {
namespace {

std::mutex importRunning;

// flomo's page may be handed over alone, without its zip.
std::unique_ptr<ImportSource> sourceFor(const std::string& kind, const std::filesystem::path& file) {
  const std::string ext = extensionOf(file.filename().string());
  if (kind == "flomo" && (ext == "html" || ext == "htm")) return ImportSource::single(file);
  return ImportSource::open(file);
}

// "ics" would throw here as unknown, so callers branch it off first.
ImportPlan planFor(const std::string& kind, ImportSource& source) {
  if (kind == "dayone") return planDayOne(source);
  if (kind == "flomo") return planFlomo(source);
  if (kind == "markdown") return planMarkdown(source);
  throw Error("不认识的导入类型");
}

}  // namespace

// Keep in step with planFor, plus "ics".
bool isImportKind(const std::string& kind) {
  return kind == "dayone" || kind == "flomo" || kind == "markdown" || kind == "ics";
}

Json previewImport(const std::string& kind, const std::filesystem::path& file) {
  if (kind == "ics") return previewCalendar(readCalendarFile(file));
  auto source = sourceFor(kind, file);
  return previewPlan(planFor(kind, *source));
}

Json importFrom(const std::string& kind, const std::filesystem::path& file, const ImportProgress& progress) {
  // A second import fails at once instead of waiting; the lock is released on return or throw.
  // Previews don't take it.
  std::unique_lock running(importRunning, std::try_to_lock);
  if (!running.owns_lock()) throw Error("已有一个导入正在进行，请等它结束");
  if (kind == "ics") return importCalendarFile(file);
  auto source = sourceFor(kind, file);
  // Planned afresh from the file; nothing carries over from a preview.
  ImportPlan plan = planFor(kind, *source);
  return applyPlan(plan, progress);
}

}  // namespace heye::backup

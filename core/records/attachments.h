// Photos attached to records: `attachments` rows in life.db plus their JPEG bytes in the image store.
//
// An Attachment is one `attachments` row as a JSON object with the columns, in this order: id, entry_id,
// file_name, mime, size, local_path, remote_key, width, height, created_at, updated_at, deleted_at,
// device_id. Removal is soft: the row keeps its place with deleted_at set (so sync can carry the removal)
// while the bytes are deleted; every listing shows live rows only, oldest first.
//
// Display addresses. The interface shows an attachment's image through an address of the app's own
// origin, "/media/<id>" with the id percent-encoded (every byte but A-Z a-z 0-9 - . _ ~). Ids are
// any text — a restore may bring "a/b" or "../x" — and are only ever used as image store keys, never as
// file paths. Each transport that serves the interface (the desktop Host's scheme handler, `heye-cli
// serve`) answers such a request with one call to attachmentBytesForPath.
//
// Every operation may be called from several threads at once.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/common/json.h"

namespace heye::records {

// The file name stored for a picked file: its last extension (a final "." and what follows) removed,
// then ".jpg" appended. "IMG_0001.HEIC" -> "IMG_0001.jpg", "scan" -> "scan.jpg", "a.b.png" -> "a.b.jpg".
std::string storedFileName(const std::string& pickedName);

// Compresses `file` (see compressImage), stores the JPEG under a new id, then inserts the row. Answers the
// row's values, except that file_name is `pickedName` as given (the caller's alternative text).
// Compression failures throw before anything is written. If storing the bytes fails, no row is written;
// if the row insert fails, the bytes stay in the image store without a row and the error is thrown.
Json addImage(const std::string& entryId, const std::string& pickedName, std::string_view file);

// addImage in two steps, for a caller that compresses and stores many photos before it writes their rows in
// one transaction (storing is slow and must not hold the writer). prepareImage compresses `file` and stores
// the JPEG under a new id (nothing in life.db yet); insertAttachment then writes the row, answered as
// addImage answers it. Bytes whose row is never written can be dropped with deleteImage(prepared.id).
struct PreparedImage {
  std::string id;
  std::string pickedName;
  std::string mime;
  int64_t size = 0;
  int width = 0;
  int height = 0;
};
PreparedImage prepareImage(const std::string& pickedName, std::string_view file);
Json insertAttachment(const std::string& entryId, const PreparedImage& image);

// The entry's live attachments, oldest first.
Json listAttachments(const std::string& entryId);
// A JSON object from entry id to its live attachments (oldest first); entries without any are absent.
// No ids gives an empty object without touching the database.
Json listAttachmentsFor(const std::vector<std::string>& entryIds);

// Marks the row deleted (deleted_at and updated_at now), then deletes the bytes.
void removeAttachment(const std::string& id);

// The display address of the attachment's image, or nullopt while no bytes are stored under the id.
// An address, once made, is kept for the rest of the launch and handed out again as it is.
std::optional<std::string> attachmentUrl(const std::string& id);
// The image bytes, or nullopt.
std::optional<std::string> attachmentBlob(const std::string& id);

// The display address of `id` (what attachmentUrl answers once bytes exist).
std::string attachmentPath(const std::string& id);

// Serving a display address. `urlPath` is the request's path as it arrived, still percent-encoded (a
// "?query" or "#fragment" after it is ignored). Answers the stored bytes, or nullopt when the path is not
// "/media/<one percent-encoded id>" (a raw "/" inside the id, a bad or truncated "%" escape, an empty
// id) or when no bytes are stored under that id — the transport then answers 404. Throws when the image
// store cannot be opened (answer 500).
//
// The bytes are whatever the image store holds; a restored archive may have put anything there. A
// transport must therefore send them with exactly the headers of attachmentResponseHeaders(): the type is
// fixed to image/jpeg, sniffing is off and the response may run no script, so a hostile "image" can never
// become a page of the app's origin.
std::optional<std::string> attachmentBytesForPath(std::string_view urlPath);
const std::vector<std::pair<std::string, std::string>>& attachmentResponseHeaders();

}  // namespace heye::records

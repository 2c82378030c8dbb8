/*
 * Exposes attachments and the image store to the bridge: the lambdas read their arguments, take
 * image input as bytes through Args, call the records function and shape its answer as Json. Image
 * bytes going out are encoded as Base64 again, and calls with nothing to give back answer null.
 * putImage, getImage and deleteImage are called directly, past the attachment functions.
 */
#include "core/records/attachment_commands.h"

#include "core/records/attachments.h"
#include "core/records/image_codec.h"
#include "core/records/image_store.h"
#include "core/crypto/crypto.h"

namespace heye::records {
namespace {

Json bytesOrNull(const std::optional<std::string>& bytes) {
  // Only a missing image gives null; an empty one gives an object with an empty base64 text.
  if (!bytes) return nullptr;
  return Json{{"base64", crypto::base64Encode(*bytes)}};
}

}  // namespace

void registerAttachmentCommands(api::CommandTable& t) {
  t.add("compressImage", [](const api::Args& a, const api::CallContext&) -> Json {
    CompressOptions options;
    if (auto edge = a.optInteger("maxEdge")) {
      // The range is checked before narrowing to int, where a huge value could otherwise wrap into
      // an ordinary edge length.
      if (*edge < 1 || *edge > 65535) throw std::invalid_argument("argument \"maxEdge\" must be 1 to 65535");
      options.maxEdge = static_cast<int>(*edge);
    }
    if (auto quality = a.optNumber("quality")) options.quality = *quality;
    const CompressedImage image = compressImage(a.bytes("base64"), options);
    return Json{{"base64", crypto::base64Encode(image.bytes)},
                {"width", image.width},
                {"height", image.height},
                {"mime", image.mime}};
  });
  t.add("addImage", [](const api::Args& a, const api::CallContext&) -> Json {
    return addImage(a.str("entryId"), a.str("fileName"), a.bytes("base64"));
  });
  t.add("listAttachments", [](const api::Args& a, const api::CallContext&) -> Json {
    return listAttachments(a.str("entryId"));
  });
  t.add("listAttachmentsFor", [](const api::Args& a, const api::CallContext&) -> Json {
    // Entries without live attachments have no member in the answer, so callers must expect absent
    // ids.
    return listAttachmentsFor(a.strList("entryIds"));
  });
  t.add("removeAttachment", [](const api::Args& a, const api::CallContext&) -> Json {
    removeAttachment(a.str("id"));
    return nullptr;
  });
  t.add("attachmentUrl", [](const api::Args& a, const api::CallContext&) -> Json {
    auto url = attachmentUrl(a.str("id"));
    return url ? Json(*url) : Json(nullptr);
  });
  t.add("attachmentBlob", [](const api::Args& a, const api::CallContext&) -> Json {
    // Same answer as getImage below, since attachmentBlob forwards to it.
    return bytesOrNull(attachmentBlob(a.str("id")));
  });
  t.add("putImage", [](const api::Args& a, const api::CallContext&) -> Json {
    putImage(a.str("id"), a.bytes("base64"));
    return nullptr;
  });
  t.add("getImage", [](const api::Args& a, const api::CallContext&) -> Json {
    return bytesOrNull(getImage(a.str("id")));
  });
  t.add("deleteImage", [](const api::Args& a, const api::CallContext&) -> Json {
    deleteImage(a.str("id"));
    return nullptr;
  });
}

}  // namespace heye::records

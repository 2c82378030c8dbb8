// Bridge commands of attachments and the image store. Bytes travel as Base64 text in a field "base64".
//
//   compressImage {"base64", "maxEdge"?, "quality"?}  -> {"base64", "width", "height", "mime"}
//   addImage {"entryId", "fileName", "base64"}         -> the new Attachment
//   listAttachments {"entryId"}                        -> [Attachment]
//   listAttachmentsFor {"entryIds"}                    -> {entryId: [Attachment]}
//   removeAttachment {"id"}                            -> null
//   attachmentUrl {"id"}                               -> address text or null
//   attachmentBlob {"id"}, getImage {"id"}             -> {"base64"} or null
//   putImage {"id", "base64"}, deleteImage {"id"}      -> null
#pragma once

#include "core/api/command_table.h"

namespace heye::records {

void registerAttachmentCommands(api::CommandTable& t);

}  // namespace heye::records

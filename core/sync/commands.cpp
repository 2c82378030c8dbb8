#include "core/sync/commands.h"

#include <stdexcept>

#include "core/crypto/crypto.h"
#include "core/sync/snapshot.h"

namespace heye::sync {
namespace {

std::string bytesArg(const api::Args& a) { return a.bytes("base64"); }

}  // namespace

void registerCommands(api::CommandTable& t) {
  t.add("encryptSnapshot", [](const api::Args& a, const api::CallContext&) -> Json {
    return {{"base64", crypto::base64Encode(encryptSnapshot(bytesArg(a), a.str("password"), a.str("name")))}};
  });
  t.add("decryptSnapshot", [](const api::Args& a, const api::CallContext&) -> Json {
    auto opened = decryptSnapshot(bytesArg(a), a.str("password"));
    return {{"base64", crypto::base64Encode(opened.data)},
            {"header", opened.header.toJson()},
            {"verified", opened.verified}};
  });
  t.add("readSnapshotHeader", [](const api::Args& a, const api::CallContext&) -> Json {
    auto header = readSnapshotHeader(bytesArg(a));
    return header ? header->toJson() : Json(nullptr);
  });
}

}  // namespace heye::sync

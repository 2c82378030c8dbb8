// Sealed change batches: how a batch of changed rows (changeset.h's JSON) is stored on a channel, so that
// the server sees an opaque blob of a rounded size and nothing else.
//
//   "HYE1", header length (2 bytes, big-endian), header, ciphertext, 16-byte GCM tag — the Snapshot file's
//   layout (snapshot.h), with the header
//   {"v":3,"kdf":"argon2id","alg":"AES-256-GCM","salt","t":3,"m":65536,"p":1,"iv","fs","kc","bind"}
//   and the header bytes as GCM associated data, so no byte of it can change unnoticed.
//
// Nothing in the header describes the content: no name of its own, size, row count, digest or date. "bind"
// is "change:<name>", the name the file is stored under (which the server knows anyway), so a file served
// under another name is refused. The plain text is a 4-byte big-endian length, the zstd frame of the batch
// JSON and zero bytes up to a size bucket: the whole file is at least 4 KiB and otherwise rounded up to the
// next of eight steps per power of two, so its size tells little more than its order of magnitude and costs
// at most an eighth more. zstd, not zlib: row JSON repeats its column names on every row, which zstd's
// larger window and entropy coder shrink to about two thirds of what DEFLATE gives, at several times its
// speed, and libzstd is a Debian package like zlib.
//
// Keys. One Argon2id derivation per folder and password: "salt" is the folder's (drawn once by the first
// device that sends and then used by every device of the folder, which finds it in the files it fetches);
// the derived key stays in this process's memory, and each file's key is HMAC-SHA-256(folder key,
// "heye change file " + fs) with 16 random bytes "fs" of its own and a fresh 12-byte "iv". So a sync of
// thousands of batches costs one derivation, and the password is not needed again for the session.
// "kc" (key check) is the first 8 bytes of HMAC-SHA-256(folder key, "heye change check"), the same in every
// file of the folder under the same password: a file whose kc differs from ours was sealed under another
// password (kind "wrongPassword"), while a file whose kc matches and whose tag fails was damaged or
// tampered with (kind "damaged"). kc tells the server only that files belong together, as their folder does.
//
// A header "v" above 3 fails with kind "newer" (请更新禾页). Old snapshot and attachment files (v1, v2) are
// untouched by this format and keep opening through snapshot.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace heye::sync {

inline constexpr int64_t kBatchFileVersion = 3;

struct FolderKey {
  std::string salt;   // the folder's 16 raw bytes
  std::string key;    // 32 bytes, derived from the password and salt
  std::string check;  // Base64 of the key check (kc)
};

// The key of `salt` under `password`: derived once per process and salt (Argon2id), then answered from
// memory. Fails with "需要同步密码" for a blank password.
FolderKey folderKey(const std::string& password, const std::string& salt);
// Forgets every derived key (a changed sync password).
void forgetFolderKeys();
// Argon2id derivations folderKey has made in this process (for measuring a round's cost).
int64_t folderKeyDerivations();
// 16 random bytes for a folder that has none yet.
std::string newFolderSalt();

// What a file's header says without any key; nullopt when it is not a batch file of any version (wrong
// magic, a header that does not parse, no salt).
struct BatchFileInfo {
  int64_t v = 0;
  std::string salt;   // raw bytes
  std::string check;  // kc as written
};
std::optional<BatchFileInfo> readBatchFileInfo(std::string_view file);

// Seals the batch JSON for the place "change:<name>".
std::string sealBatch(std::string_view json, const FolderKey& key, const std::string& name);
// The batch JSON. Throws SyncError kind "newer" for a later format, "wrongPassword" when the file was sealed
// under another password, "damaged" when it is no batch file, was cut or changed, or was sealed for another
// name. `key` must be the key of the file's salt (readBatchFileInfo).
std::string openBatch(std::string_view file, const FolderKey& key, const std::string& name);

// The size a sealed file of `bytes` unpadded bytes is rounded up to.
int64_t paddedFileSize(int64_t bytes);

}  // namespace heye::sync

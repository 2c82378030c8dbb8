// The libcrypto functions the core calls, loaded at the first of them (common/on_demand.h).
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include "core/common/on_demand.h"

// Each line below becomes an extern "C" function under libcrypto's own name, so code that includes
// the OpenSSL headers links to it unchanged. The first call of such a function resolves the real
// address through onDemandSymbol and keeps it in a static local to that function; later calls go
// through the stored pointer. The soname stands here once, so all entries share one loaded
// library.
#define CRYPTO(ret, name, params, args) HEYE_ON_DEMAND("libcrypto.so.3", ret, name, params, args)

// The header's declaration is in scope, so a wrong return type or parameter list fails to compile.
// The argument list has no such check: two parameters of one type swapped there would be passed on
// swapped. Void functions fit the same macro because C++ lets them return a void call. A further
// libcrypto function used by the core needs its own line here.
CRYPTO(EVP_CIPHER_CTX*, EVP_CIPHER_CTX_new, (void), ())
CRYPTO(void, EVP_CIPHER_CTX_free, (EVP_CIPHER_CTX * c), (c))
CRYPTO(int, EVP_CIPHER_CTX_ctrl, (EVP_CIPHER_CTX * ctx, int type, int arg, void* ptr), (ctx, type, arg, ptr))
CRYPTO(int, EVP_EncryptInit_ex,
       (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
        const unsigned char* iv),
       (ctx, cipher, impl, key, iv))
CRYPTO(int, EVP_EncryptUpdate,
       (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
       (ctx, out, outl, in, inl))
CRYPTO(int, EVP_EncryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl), (ctx, out, outl))
CRYPTO(int, EVP_DecryptInit_ex,
       (EVP_CIPHER_CTX * ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
        const unsigned char* iv),
       (ctx, cipher, impl, key, iv))
CRYPTO(int, EVP_DecryptUpdate,
       (EVP_CIPHER_CTX * ctx, unsigned char* out, int* outl, const unsigned char* in, int inl),
       (ctx, out, outl, in, inl))
CRYPTO(int, EVP_DecryptFinal_ex, (EVP_CIPHER_CTX * ctx, unsigned char* outm, int* outl), (ctx, outm, outl))
CRYPTO(int, EVP_Digest,
       (const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
        ENGINE* impl),
       (data, count, md, size, type, impl))
CRYPTO(EVP_MD_CTX*, EVP_MD_CTX_new, (void), ())
CRYPTO(void, EVP_MD_CTX_free, (EVP_MD_CTX * ctx), (ctx))
CRYPTO(int, EVP_DigestInit_ex, (EVP_MD_CTX * ctx, const EVP_MD* type, ENGINE* impl), (ctx, type, impl))
CRYPTO(int, EVP_DigestUpdate, (EVP_MD_CTX * ctx, const void* d, size_t cnt), (ctx, d, cnt))
CRYPTO(int, EVP_DigestFinal_ex, (EVP_MD_CTX * ctx, unsigned char* md, unsigned int* s), (ctx, md, s))
CRYPTO(unsigned char*, HMAC,
       (const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
        unsigned char* md, unsigned int* md_len),
       (evp_md, key, key_len, data, data_len, md, md_len))
CRYPTO(const EVP_CIPHER*, EVP_aes_256_gcm, (void), ())
CRYPTO(const EVP_MD*, EVP_sha256, (void), ())
CRYPTO(void, OPENSSL_cleanse, (void* ptr, size_t len), (ptr, len))
CRYPTO(int, RAND_bytes, (unsigned char* buf, int num), (buf, num))

// The few gnutls functions libqpdf's crypto calls (MD5 for the file ID; MD5,
// SHA-2, RC4 and AES-CBC to open encrypted inputs), done with nettle, which
// gnutls itself uses for them. Linked into the statically built tolvax in
// place of libgnutls: loading gnutls, its eight libraries and its start-up
// code took half the instructions of merging a few small files.
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <nettle/aes.h>
#include <nettle/arcfour.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>
#include <nettle/sha2.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <sys/random.h>

// Completes the type gnutls_hash_hd_t points to. alg chooses which union member is live, as set in
// gnutls_hash_init.
struct hash_hd_st {
    gnutls_digest_algorithm_t alg;
    union {
        md5_ctx md5;
        sha256_ctx sha256;
        sha512_ctx sha512; // SHA-384 too
    };
};

// Completes the type gnutls_cipher_hd_t points to. It keeps RC4's running key state, or one AES
// key schedule per direction, because nettle's encrypting and decrypting schedules differ.
struct api_cipher_hd_st {
    gnutls_cipher_algorithm_t alg;
    union {
        arcfour_ctx rc4;
        aes128_ctx aes128[2]; // encrypting, decrypting
        aes192_ctx aes192[2];
        aes256_ctx aes256[2];
    };
    // The CBC chaining value. nettle updates it in place, so successive calls continue one chain
    // that starts from the IV given at init.
    uint8_t iv[AES_BLOCK_SIZE];
};

namespace {

// Key length in bytes of the three AES-CBC variants (16, 24, 32). Any other algorithm gives 0,
// which callers take as not AES.
size_t AesKeySize(gnutls_cipher_algorithm_t alg)
{
    switch (alg) {
    case GNUTLS_CIPHER_AES_128_CBC: return AES128_KEY_SIZE;
    case GNUTLS_CIPHER_AES_192_CBC: return AES192_KEY_SIZE;
    case GNUTLS_CIPHER_AES_256_CBC: return AES256_KEY_SIZE;
    default: return 0;
    }
}

int AesCbc(gnutls_cipher_hd_t h, bool encrypt, const void* in, size_t len, void* out)
{
    // CBC works on whole blocks only: 32 bytes are two blocks, while 33 is refused.
    if (len % AES_BLOCK_SIZE != 0)
        return GNUTLS_E_INVALID_REQUEST;
    auto* dst = static_cast<uint8_t*>(out);
    auto* src = static_cast<const uint8_t*>(in);
    nettle_cipher_func* f = nullptr;
    const void* ctx = nullptr;
    switch (h->alg) {
    case GNUTLS_CIPHER_AES_128_CBC:
        f = encrypt ? (nettle_cipher_func*)aes128_encrypt : (nettle_cipher_func*)aes128_decrypt;
        // Index 0 holds the encrypting schedule and index 1 the decrypting one, as
        // gnutls_cipher_init sets them.
        ctx = &h->aes128[encrypt ? 0 : 1];
        break;
    case GNUTLS_CIPHER_AES_192_CBC:
        f = encrypt ? (nettle_cipher_func*)aes192_encrypt : (nettle_cipher_func*)aes192_decrypt;
        ctx = &h->aes192[encrypt ? 0 : 1];
        break;
    case GNUTLS_CIPHER_AES_256_CBC:
        f = encrypt ? (nettle_cipher_func*)aes256_encrypt : (nettle_cipher_func*)aes256_decrypt;
        ctx = &h->aes256[encrypt ? 0 : 1];
        break;
    default: return GNUTLS_E_INVALID_REQUEST;
    }
    // After this, iv holds the last ciphertext block, which chains into the next call.
    if (encrypt)
        cbc_encrypt(ctx, f, AES_BLOCK_SIZE, h->iv, len, dst, src);
    else
        cbc_decrypt(ctx, f, AES_BLOCK_SIZE, h->iv, len, dst, src);
    return 0;
}

} // namespace

extern "C" {

// Allocates without throwing, because the caller is C code. *dig is written only on success, and
// an unknown algorithm frees the handle and reports it as unavailable.
int gnutls_hash_init(gnutls_hash_hd_t* dig, gnutls_digest_algorithm_t alg)
{
    auto* h = new (std::nothrow) hash_hd_st;
    if (!h)
        return GNUTLS_E_MEMORY_ERROR;
    h->alg = alg;
    switch (alg) {
    case GNUTLS_DIG_MD5: md5_init(&h->md5); break;
    case GNUTLS_DIG_SHA256: sha256_init(&h->sha256); break;
    case GNUTLS_DIG_SHA384: sha384_init(&h->sha512); break;
    case GNUTLS_DIG_SHA512: sha512_init(&h->sha512); break;
    default: delete h; return GNUTLS_E_UNIMPLEMENTED_FEATURE;
    }
    *dig = h;
    return 0;
}

// May be called any number of times; the pieces are hashed as if concatenated.
int gnutls_hash(gnutls_hash_hd_t h, const void* text, size_t textlen)
{
    auto* data = static_cast<const uint8_t*>(text);
    switch (h->alg) {
    case GNUTLS_DIG_MD5: md5_update(&h->md5, textlen, data); break;
    case GNUTLS_DIG_SHA256: sha256_update(&h->sha256, textlen, data); break;
    case GNUTLS_DIG_SHA384: sha384_update(&h->sha512, textlen, data); break;
    case GNUTLS_DIG_SHA512: sha512_update(&h->sha512, textlen, data); break;
    default: return GNUTLS_E_INVALID_REQUEST;
    }
    return 0;
}

// When digest is non-null, writes the full digest: 16 bytes for MD5, 32 for SHA-256, 48 for
// SHA-384, 64 for SHA-512. The handle is freed in every case.
void gnutls_hash_deinit(gnutls_hash_hd_t h, void* digest)
{
    auto* out = static_cast<uint8_t*>(digest);
    if (out) {
        switch (h->alg) {
        case GNUTLS_DIG_MD5: md5_digest(&h->md5, MD5_DIGEST_SIZE, out); break;
        case GNUTLS_DIG_SHA256: sha256_digest(&h->sha256, SHA256_DIGEST_SIZE, out); break;
        case GNUTLS_DIG_SHA384: sha384_digest(&h->sha512, SHA384_DIGEST_SIZE, out); break;
        case GNUTLS_DIG_SHA512: sha512_digest(&h->sha512, SHA512_DIGEST_SIZE, out); break;
        default: break;
        }
    }
    delete h;
}

// Gives 16 for RC4, the AES key length for AES, and 0 for any other algorithm.
size_t gnutls_cipher_get_key_size(gnutls_cipher_algorithm_t alg)
{
    return alg == GNUTLS_CIPHER_ARCFOUR_128 ? 16 : AesKeySize(alg);
}

// RC4 takes any key length nettle allows and ignores the IV. AES needs the exact key length and
// either no IV, which starts from zeros, or a 16-byte one. A known algorithm with a wrong key or
// IV gives invalid request, and an unknown algorithm gives unimplemented. *handle is written only
// on success.
int gnutls_cipher_init(gnutls_cipher_hd_t* handle, gnutls_cipher_algorithm_t alg, const gnutls_datum_t* key,
                       const gnutls_datum_t* iv)
{
    auto* h = new (std::nothrow) api_cipher_hd_st;
    if (!h)
        return GNUTLS_E_MEMORY_ERROR;
    h->alg = alg;
    const size_t aesKey = AesKeySize(alg);
    if (alg == GNUTLS_CIPHER_ARCFOUR_128 && key->size >= ARCFOUR_MIN_KEY_SIZE && key->size <= ARCFOUR_MAX_KEY_SIZE) {
        arcfour_set_key(&h->rc4, key->size, key->data);
    } else if (aesKey != 0 && key->size == aesKey && (!iv || iv->size == AES_BLOCK_SIZE)) {
        switch (alg) {
        case GNUTLS_CIPHER_AES_128_CBC:
            aes128_set_encrypt_key(&h->aes128[0], key->data);
            aes128_set_decrypt_key(&h->aes128[1], key->data);
            break;
        case GNUTLS_CIPHER_AES_192_CBC:
            aes192_set_encrypt_key(&h->aes192[0], key->data);
            aes192_set_decrypt_key(&h->aes192[1], key->data);
            break;
        // Only AES-256 reaches here, since aesKey is non-zero only for the three AES variants.
        default:
            aes256_set_encrypt_key(&h->aes256[0], key->data);
            aes256_set_decrypt_key(&h->aes256[1], key->data);
            break;
        }
        if (iv)
            std::memcpy(h->iv, iv->data, AES_BLOCK_SIZE);
        else
            std::memset(h->iv, 0, AES_BLOCK_SIZE);
    } else {
        delete h;
        return alg == GNUTLS_CIPHER_ARCFOUR_128 || aesKey != 0 ? GNUTLS_E_INVALID_REQUEST
                                                               : GNUTLS_E_UNIMPLEMENTED_FEATURE;
    }
    *handle = h;
    return 0;
}

// The output buffer must be at least as long as the input. RC4 takes any length, AES only whole
// blocks.
int gnutls_cipher_encrypt2(gnutls_cipher_hd_t h, const void* text, size_t textlen, void* ctext, size_t ctextlen)
{
    if (ctextlen < textlen)
        return GNUTLS_E_SHORT_MEMORY_BUFFER;
    if (h->alg == GNUTLS_CIPHER_ARCFOUR_128) {
        arcfour_crypt(&h->rc4, textlen, static_cast<uint8_t*>(ctext), static_cast<const uint8_t*>(text));
        return 0;
    }
    return AesCbc(h, true, text, textlen, ctext);
}

// RC4 decrypts with the same keystream XOR it encrypts with.
int gnutls_cipher_decrypt2(gnutls_cipher_hd_t h, const void* ctext, size_t ctextlen, void* ptext, size_t ptextlen)
{
    if (ptextlen < ctextlen)
        return GNUTLS_E_SHORT_MEMORY_BUFFER;
    if (h->alg == GNUTLS_CIPHER_ARCFOUR_128) {
        arcfour_crypt(&h->rc4, ctextlen, static_cast<uint8_t*>(ptext), static_cast<const uint8_t*>(ctext));
        return 0;
    }
    return AesCbc(h, false, ctext, ctextlen, ptext);
}

void gnutls_cipher_deinit(gnutls_cipher_hd_t h)
{
    delete h;
}

// The level is ignored. getrandom may return fewer bytes than asked, so it is called until len is
// filled, and a call interrupted by a signal is retried.
int gnutls_rnd(gnutls_rnd_level_t, void* data, size_t len)
{
    auto* p = static_cast<uint8_t*>(data);
    while (len > 0) {
        ssize_t n = getrandom(p, len, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return GNUTLS_E_RANDOM_FAILED;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return 0;
}

// Gives text for the codes this file returns; any other code reads as an invalid request.
const char* gnutls_strerror(int error)
{
    switch (error) {
    case GNUTLS_E_MEMORY_ERROR: return "out of memory";
    case GNUTLS_E_RANDOM_FAILED: return "no random data";
    case GNUTLS_E_UNIMPLEMENTED_FEATURE: return "algorithm not available";
    default: return "invalid request";
    }
}

} // extern "C"

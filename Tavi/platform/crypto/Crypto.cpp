/*
 * Wraps OpenSSL 3 in one-shot operations: a call checks its sizes, builds a context that frees
 * itself, feeds it whole buffers, and returns finished bytes or a CryptoError. Random bytes flow
 * from fillRandom into keys and nonces; sealing without a nonce draws one and hands over to the
 * overload that takes it, and checking a code recomputes it with hmacSha256 before comparing.
 * Within a cipher operation the order is fixed: cipher, nonce length, key and nonce, additional
 * data, text, then tag. Between calls the functions share nothing but OpenSSL's own state, such as
 * its error queue, which the failure paths empty.
 */
#include "Tavi/platform/crypto/Crypto.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

namespace tavi::platform::crypto {
namespace {

// The returned std::unexpected converts to std::expected with any value type, so functions with
// different results can share this.
std::unexpected<CryptoError> fail(CryptoErrorCode code, std::string message) {
    return std::unexpected(CryptoError{code, std::move(message)});
}

// OpenSSL's own reason, for errors that should not happen in practice.
std::unexpected<CryptoError> openSslFailure(const char* what) {
    std::string message = what;
    // Takes the oldest queued error, usually the one nearest the cause. With an empty queue the
    // message is just `what`.
    unsigned long err = ERR_get_error();
    if (err != 0) {
        char buf[256];
        ERR_error_string_n(err, buf, sizeof buf);
        message += ": ";
        message += buf;
    }
    // The queue belongs to the thread and outlives this call; entries left in it would be reported
    // as the reason for a later, unrelated failure.
    ERR_clear_error();
    return fail(CryptoErrorCode::internal, message);
}

// These stateless deleters let the many early returns below release their OpenSSL objects without
// cleanup code.
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
// A fetched algorithm is a counted reference that the caller must release, separately from the
// context made from it.
struct KdfFree {
    void operator()(EVP_KDF* k) const { EVP_KDF_free(k); }
};
struct KdfCtxFree {
    void operator()(EVP_KDF_CTX* c) const { EVP_KDF_CTX_free(c); }
};
struct MacFree {
    void operator()(EVP_MAC* m) const { EVP_MAC_free(m); }
};
struct MacCtxFree {
    void operator()(EVP_MAC_CTX* c) const { EVP_MAC_CTX_free(c); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// OpenSSL's cipher and random calls take int lengths. 2147483647 passes; one more would turn
// negative in the cast, so callers check here first.
bool fitsInt(std::size_t n) { return n <= static_cast<std::size_t>(INT_MAX); }

// OpenSSL's parameter API takes non-const pointers to buffers it only reads.
void* mutableData(std::span<const std::uint8_t> bytes) { return const_cast<std::uint8_t*>(bytes.data()); }

}  // namespace

std::expected<void, CryptoError> fillRandom(std::span<std::uint8_t> out) {
    // An empty span may carry a null pointer, so it succeeds without reaching the generator.
    if (out.empty()) return {};
    if (!fitsInt(out.size())) return fail(CryptoErrorCode::malformedInput, "too many random bytes requested");
    // RAND_bytes reports failure as 0 or -1, hence the comparison with 1 instead of a test for
    // non-zero.
    if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1) {
        ERR_clear_error();
        return fail(CryptoErrorCode::randomUnavailable, "the random number generator failed");
    }
    return {};
}

std::expected<SecureBuffer, CryptoError> randomSecret(std::size_t count) {
    SecureBuffer out(count);
    // The bytes are written straight into the SecureBuffer, so no ordinary buffer here holds a
    // copy of the secret.
    auto filled = fillRandom(out.mutableBytes());
    if (!filled) return std::unexpected(filled.error());
    return out;
}

std::expected<SecureBuffer, CryptoError> generateKey() { return randomSecret(kAesKeySize); }

std::expected<std::vector<std::uint8_t>, CryptoError> sealAesGcm(const SecureBuffer& key,
                                                                 std::span<const std::uint8_t> plaintext,
                                                                 std::span<const std::uint8_t> additionalData) {
    Nonce nonce{};
    auto filled = fillRandom(nonce);
    // Going on after a failure could seal with the zero-filled nonce. Repeating a nonce under one
    // key breaks both the secrecy and the authentication of GCM.
    if (!filled) return std::unexpected(filled.error());
    // Four arguments match only the overload that takes a nonce, so this does not call itself.
    return sealAesGcm(key, nonce, plaintext, additionalData);
}

std::expected<std::vector<std::uint8_t>, CryptoError> sealAesGcm(const SecureBuffer& key, const Nonce& nonce,
                                                                 std::span<const std::uint8_t> plaintext,
                                                                 std::span<const std::uint8_t> additionalData) {
    if (key.size() != kAesKeySize) return fail(CryptoErrorCode::invalidKey, "AES-256-GCM needs a 32-byte key");
    if (!fitsInt(plaintext.size()) || !fitsInt(additionalData.size()))
        return fail(CryptoErrorCode::malformedInput, "input too large");

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return openSslFailure("cannot make a cipher context");
    // The cipher is chosen first, then the nonce length, and the key and nonce come last, because
    // the length decides how many nonce bytes that final call reads.
    if (EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
        EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return openSslFailure("cannot start AES-GCM sealing");

    // A 5-byte plaintext gives 12 + 5 + 16 = 33 bytes: nonce at 0 to 11, ciphertext at 12 to 16,
    // tag at 17 to 32.
    std::vector<std::uint8_t> out(kGcmNonceSize + plaintext.size() + kGcmTagSize);
    std::copy(nonce.begin(), nonce.end(), out.begin());
    int len = 0;
    // A null output pointer tells OpenSSL that the input is additional data. It has to be supplied
    // before any plaintext.
    if (!additionalData.empty() && EVP_EncryptUpdate(ctx.get(), nullptr, &len, additionalData.data(),
                                                     static_cast<int>(additionalData.size())) != 1)
        return openSslFailure("AES-GCM additional data failed");
    std::uint8_t* cipher = out.data() + kGcmNonceSize;
    // GCM writes as many bytes as it reads, so the tag's position follows from plaintext.size()
    // and `len` is not needed.
    if (!plaintext.empty() &&
        EVP_EncryptUpdate(ctx.get(), cipher, &len, plaintext.data(), static_cast<int>(plaintext.size())) != 1)
        return openSslFailure("AES-GCM encryption failed");
    int finalLen = 0;
    // For GCM this adds no ciphertext but completes the tag, so it must run before the tag is
    // read, even for an empty plaintext.
    if (EVP_EncryptFinal_ex(ctx.get(), cipher + plaintext.size(), &finalLen) != 1)
        return openSslFailure("AES-GCM encryption failed");
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kGcmTagSize),
                            cipher + plaintext.size()) != 1)
        return openSslFailure("cannot read the AES-GCM tag");
    return out;
}

std::expected<SecureBuffer, CryptoError> openAesGcm(const SecureBuffer& key, std::span<const std::uint8_t> combined,
                                                    std::span<const std::uint8_t> additionalData) {
    if (key.size() != kAesKeySize) return fail(CryptoErrorCode::invalidKey, "AES-256-GCM needs a 32-byte key");
    // Exactly 28 bytes is accepted and opens to an empty plaintext. This check also keeps the
    // subtraction for the ciphertext length below from wrapping around.
    if (combined.size() < kGcmOverhead)
        return fail(CryptoErrorCode::malformedInput, "sealed data is shorter than a nonce and a tag");
    if (!fitsInt(combined.size()) || !fitsInt(additionalData.size()))
        return fail(CryptoErrorCode::malformedInput, "input too large");

    // The three views borrow from `combined` without copying. A 33-byte blob splits into 12 bytes
    // of nonce, 33 - 28 = 5 of ciphertext and 16 of tag.
    const auto nonce = combined.first(kGcmNonceSize);
    const auto cipher = combined.subspan(kGcmNonceSize, combined.size() - kGcmOverhead);
    const auto tag = combined.last(kGcmTagSize);

    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return openSslFailure("cannot make a cipher context");
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(kGcmNonceSize), nullptr) != 1 ||
        EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return openSslFailure("cannot start AES-GCM opening");

    SecureBuffer plain(cipher.size());
    int len = 0;
    // The tag covers these bytes, so they must equal those given when sealing, and they must go in
    // before the ciphertext.
    if (!additionalData.empty() && EVP_DecryptUpdate(ctx.get(), nullptr, &len, additionalData.data(),
                                                     static_cast<int>(additionalData.size())) != 1)
        return openSslFailure("AES-GCM additional data failed");
    // This writes plaintext before the tag has been checked; `plain` must not leave the function
    // until the final call below succeeds.
    if (!cipher.empty() &&
        EVP_DecryptUpdate(ctx.get(), plain.data(), &len, cipher.data(), static_cast<int>(cipher.size())) != 1)
        return openSslFailure("AES-GCM decryption failed");
    // The expected tag has to be in place before the final call, which compares it with the
    // computed one.
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kGcmTagSize), mutableData(tag)) != 1)
        return openSslFailure("cannot set the AES-GCM tag");
    int finalLen = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), plain.data() + cipher.size(), &finalLen) != 1) {
        // A mismatch is an ordinary outcome with its own error code, so it bypasses openSslFailure
        // and has to empty the queue itself.
        ERR_clear_error();
        plain.clear();  // never hand out unauthenticated plaintext
        return fail(CryptoErrorCode::authenticationFailed,
                    "authentication failed: wrong key, wrong additional data or altered data");
    }
    return plain;
}

std::expected<SecureBuffer, CryptoError> hkdfSha256(const SecureBuffer& inputKeyMaterial,
                                                    std::span<const std::uint8_t> salt,
                                                    std::span<const std::uint8_t> info, std::size_t outputLength) {
    // HKDF numbers its 32-byte output blocks with a single byte starting at 1, so 255 * 32 = 8160
    // bytes is the most it can produce.
    if (outputLength == 0 || outputLength > 255 * kSha256Size)
        return fail(CryptoErrorCode::malformedInput, "HKDF-SHA256 output must be 1 to 8160 bytes");
    std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, "HKDF", nullptr));
    if (!kdf) return openSslFailure("HKDF is not available");
    std::unique_ptr<EVP_KDF_CTX, KdfCtxFree> ctx(EVP_KDF_CTX_new(kdf.get()));
    if (!ctx) return openSslFailure("cannot make an HKDF context");

    // The parameter constructor takes a non-const char pointer, hence an array instead of a
    // literal. The length 0 passed with it means the string's own length is used.
    char digest[] = "SHA256";
    static const std::uint8_t emptyKey[1] = {0};
    // Room for the digest, key, salt, info and end marker. The entries hold pointers, not copies,
    // so the buffers behind them must live until the derivation is done.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    // An empty input key is valid HKDF; OpenSSL wants a non-null pointer for it.
    params[n++] =
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY,
                                          inputKeyMaterial.empty() ? const_cast<std::uint8_t*>(emptyKey)
                                                                   : const_cast<std::uint8_t*>(inputKeyMaterial.data()),
                                          inputKeyMaterial.size());
    // An empty salt or info is left out altogether, which HKDF treats the same as an empty one.
    if (!salt.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, mutableData(salt), salt.size());
    if (!info.empty())
        params[n++] = OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, mutableData(info), info.size());
    params[n] = OSSL_PARAM_construct_end();

    SecureBuffer out(outputLength);
    // The derivation fills the whole buffer, so its size is what sets the output length.
    if (EVP_KDF_derive(ctx.get(), out.data(), out.size(), params) != 1) return openSslFailure("HKDF-SHA256 failed");
    return out;
}

std::expected<Sha256Digest, CryptoError> hmacSha256(const SecureBuffer& key, std::span<const std::uint8_t> message) {
    std::unique_ptr<EVP_MAC, MacFree> mac(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    if (!mac) return openSslFailure("HMAC is not available");
    std::unique_ptr<EVP_MAC_CTX, MacCtxFree> ctx(EVP_MAC_CTX_new(mac.get()));
    if (!ctx) return openSslFailure("cannot make an HMAC context");

    char digest[] = "SHA256";
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    static const std::uint8_t emptyKey[1] = {0};
    // A null key pointer would mean that no key is being supplied, so an empty key points at a
    // dummy byte, which the zero length keeps from being read.
    const std::uint8_t* keyData = key.empty() ? emptyKey : key.data();
    if (EVP_MAC_init(ctx.get(), keyData, key.size(), params) != 1) return openSslFailure("HMAC-SHA256 failed");
    if (!message.empty() && EVP_MAC_update(ctx.get(), message.data(), message.size()) != 1)
        return openSslFailure("HMAC-SHA256 failed");
    Sha256Digest out{};
    std::size_t outLen = 0;
    // The digest is returned as a full 32-byte array, so a shorter result counts as a failure.
    if (EVP_MAC_final(ctx.get(), out.data(), &outLen, out.size()) != 1 || outLen != out.size())
        return openSslFailure("HMAC-SHA256 failed");
    return out;
}

bool isValidHmacSha256(const SecureBuffer& key, std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> code) {
    if (code.size() != kSha256Size) return false;
    auto expected = hmacSha256(key, message);
    // A failure to compute the code also reads as invalid; callers cannot tell it from a mismatch.
    if (!expected) return false;
    return constantTimeEquals(*expected, code);
}

bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
    // The early exit reveals that the lengths differ, but nothing about the contents.
    if (a.size() != b.size()) return false;
    if (a.empty()) return true;
    // CRYPTO_memcmp takes a time that depends on the length, not on where the first difference
    // lies, unlike memcmp.
    return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace tavi::platform::crypto

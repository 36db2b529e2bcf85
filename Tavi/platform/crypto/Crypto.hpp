#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Tavi/base/SecureBuffer.hpp"

// Symmetric cryptography on OpenSSL 3: AES-256-GCM, HKDF-SHA256, HMAC-SHA256,
// random bytes and constant-time comparison. Keys and opened plaintext are
// SecureBuffers; sealed blobs, nonces and codes are ordinary bytes.
namespace tavi::platform::crypto {

inline constexpr std::size_t kAesKeySize = 32;  // AES-256
inline constexpr std::size_t kGcmNonceSize = 12;
inline constexpr std::size_t kGcmTagSize = 16;
// A combined blob is nonce, ciphertext, tag: always this much longer than the plaintext.
inline constexpr std::size_t kGcmOverhead = kGcmNonceSize + kGcmTagSize;
inline constexpr std::size_t kSha256Size = 32;

using Nonce = std::array<std::uint8_t, kGcmNonceSize>;
using Sha256Digest = std::array<std::uint8_t, kSha256Size>;

enum class CryptoErrorCode {
    invalidKey,            // wrong key length
    malformedInput,        // a blob too short to hold nonce and tag, a bad length
    authenticationFailed,  // the tag did not match: wrong key, wrong additional data, altered bytes
    randomUnavailable,     // the random generator failed
    internal,              // OpenSSL failed for another reason
};

struct CryptoError {
    CryptoErrorCode code;
    std::string message;
};

// Cryptographically secure random bytes.
std::expected<void, CryptoError> fillRandom(std::span<std::uint8_t> out);
std::expected<SecureBuffer, CryptoError> randomSecret(std::size_t count);
// A fresh 256-bit key.
std::expected<SecureBuffer, CryptoError> generateKey();

// AES-256-GCM with a fresh random nonce. The result is the combined form:
// nonce (12) | ciphertext (plaintext size) | tag (16). `additionalData` is
// authenticated, not stored; empty means none.
std::expected<std::vector<std::uint8_t>, CryptoError> sealAesGcm(const SecureBuffer& key,
                                                                 std::span<const std::uint8_t> plaintext,
                                                                 std::span<const std::uint8_t> additionalData = {});

// The same with a given nonce (for known-answer tests; never reuse a nonce with a key).
std::expected<std::vector<std::uint8_t>, CryptoError> sealAesGcm(const SecureBuffer& key, const Nonce& nonce,
                                                                 std::span<const std::uint8_t> plaintext,
                                                                 std::span<const std::uint8_t> additionalData = {});

// Opens a combined blob. A blob shorter than 28 bytes is malformedInput; a tag
// that does not verify is authenticationFailed, and no plaintext is released.
std::expected<SecureBuffer, CryptoError> openAesGcm(const SecureBuffer& key, std::span<const std::uint8_t> combined,
                                                    std::span<const std::uint8_t> additionalData = {});

// HKDF-SHA256 (RFC 5869). An empty salt means no salt (a block of zeros).
std::expected<SecureBuffer, CryptoError> hkdfSha256(const SecureBuffer& inputKeyMaterial,
                                                    std::span<const std::uint8_t> salt,
                                                    std::span<const std::uint8_t> info, std::size_t outputLength);

// HMAC-SHA256 (RFC 2104).
std::expected<Sha256Digest, CryptoError> hmacSha256(const SecureBuffer& key, std::span<const std::uint8_t> message);

// Whether `code` is the HMAC-SHA256 of `message` under `key`, compared in
// constant time; a code of any other length is invalid.
bool isValidHmacSha256(const SecureBuffer& key, std::span<const std::uint8_t> message,
                       std::span<const std::uint8_t> code);

// Constant-time equality of two byte strings (false when the lengths differ).
bool constantTimeEquals(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b);

}  // namespace tavi::platform::crypto

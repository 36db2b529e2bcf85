/*
 * Checks HKDF-SHA256, HMAC-SHA256, AES-GCM with 256-bit keys, random secrets and constant-time
 * comparison. Published vectors pin the exact output, and further tests feed altered or impossible
 * input and look at the error code, because malformed input, a bad key and failed authentication
 * must stay distinguishable. Small helpers build byte vectors from hex text or ranges and wrap
 * keys in a SecureBuffer. A sealed message is laid out as nonce, ciphertext, tag, and the GCM
 * tests assemble their blobs in that order.
 */
#include "Tavi/platform/crypto/Crypto.hpp"
#include "Tavi/base/Bytes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace tavi::platform::crypto {
namespace {

std::vector<std::uint8_t> hex(std::string_view text) {
    std::vector<std::uint8_t> out;
    // Reads two digits per byte, so "0b1f" gives 0x0b and 0x1f. The bound i + 1 keeps substr from
    // taking half a pair, and text that is not hex makes stoi throw.
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    return out;
}

std::vector<std::uint8_t> repeat(std::uint8_t byte, std::size_t n) { return std::vector<std::uint8_t>(n, byte); }

// The end is excluded: range(0xf0, 0xfa) gives the ten bytes 0xf0 to 0xf9. The bounds are int so
// that 0x100 can be passed to include 0xff.
std::vector<std::uint8_t> range(int from, int to) {
    std::vector<std::uint8_t> out;
    for (int i = from; i < to; ++i) out.push_back(static_cast<std::uint8_t>(i));
    return out;
}

SecureBuffer secret(const std::vector<std::uint8_t>& bytes) { return SecureBuffer(bytes); }

// Spans have no equality operator, so results are copied into vectors that EXPECT_EQ can compare
// and print.
std::vector<std::uint8_t> toVector(std::span<const std::uint8_t> s) { return {s.begin(), s.end()}; }

// RFC 5869, appendix A (the SHA-256 cases).
TEST(Hkdf, MatchesRfc5869Vectors) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> ikm, salt, info;
        std::size_t length;
        const char* okm;
    };
    // Neither length is a multiple of the 32-byte hash, so the last block has to be cut: 42 bytes
    // take two blocks and 82 bytes take three, with 18 bytes used from the third.
    const Case cases[] = {
        {"basic", repeat(0x0b, 22), range(0x00, 0x0d), range(0xf0, 0xfa), 42,
         "3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"},
        {"long inputs", range(0x00, 0x50), range(0x60, 0xb0), range(0xb0, 0x100), 82,
         "b11e398dc80327a1c8e7f78c596a49344f012eda2d4efad8a050cc4c19afa97c59045a99cac7827271cb41c65e590e09da3275600c2f0"
         "9b8367793a9aca3db71cc30c58179ec3e87c14c01d5c1f3434f1d87"},
        {"no salt, no info",
         repeat(0x0b, 22),
         {},
         {},
         42,
         "8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto okm = hkdfSha256(secret(c.ikm), c.salt, c.info, c.length);
        ASSERT_TRUE(okm.has_value()) << okm.error().message;
        EXPECT_EQ(toVector(okm->bytes()), hex(c.okm));
    }
}

TEST(Hkdf, RejectsImpossibleLengths) {
    auto key = secret(repeat(1, 32));
    // HKDF numbers its output blocks with a single byte, which caps the output at 255 blocks of 32
    // bytes. So 8160 bytes succeed and 8161 are refused; a length of zero is refused as well.
    EXPECT_EQ(hkdfSha256(key, {}, {}, 0).error().code, CryptoErrorCode::malformedInput);
    EXPECT_EQ(hkdfSha256(key, {}, {}, 255 * 32 + 1).error().code, CryptoErrorCode::malformedInput);
    EXPECT_TRUE(hkdfSha256(key, {}, {}, 255 * 32).has_value());
}

// RFC 4231, test cases 1-4, 6 and 7 (case 5 is a truncated code).
TEST(Hmac, MatchesRfc4231Vectors) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> key;
        std::string data;
        const char* mac;
    };
    const std::string dd(50, '\xdd');
    const std::string cd(50, '\xcd');
    // The keys lie on both sides of SHA-256's 64-byte block. Short ones are padded with zeros,
    // while the 131-byte ones must be hashed before use.
    const Case cases[] = {
        {"1", repeat(0x0b, 20), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {"2",
         {'J', 'e', 'f', 'e'},
         "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {"3", repeat(0xaa, 20), dd, "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {"4", range(0x01, 0x1a), cd, "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {"6", repeat(0xaa, 131), "Test Using Larger Than Block-Size Key - Hash Key First",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {"7", repeat(0xaa, 131),
         "This is a test using a larger than block-size key and a larger than block-size data. The key needs to be "
         "hashed before being used by the HMAC algorithm.",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = secret(c.key);
        auto mac = hmacSha256(key, bytesOf(c.data));
        ASSERT_TRUE(mac.has_value()) << mac.error().message;
        EXPECT_EQ(toVector(*mac), hex(c.mac));
        // The check gets the published code rather than the one just computed, so it is tested
        // independently of the line above.
        EXPECT_TRUE(isValidHmacSha256(key, bytesOf(c.data), hex(c.mac)));
    }
}

TEST(Hmac, ValidityCheckRejectsWrongCodesKeysAndLengths) {
    auto key = secret(repeat(0x0b, 20));
    const auto good = hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
    auto flipped = good;
    // Only the lowest bit of the last byte changes, 0xf7 to 0xf6, so a comparison that stops early
    // would miss it.
    flipped[31] ^= 1;
    // These are 31 correct bytes; a matching prefix must not count as a valid code.
    const std::vector<std::uint8_t> truncated(good.begin(), good.end() - 1);
    EXPECT_TRUE(isValidHmacSha256(key, bytesOf("Hi There"), good));
    EXPECT_FALSE(isValidHmacSha256(key, bytesOf("Hi There"), flipped));
    EXPECT_FALSE(isValidHmacSha256(key, bytesOf("Hi There"), truncated));
    // The message differs only in the case of one letter.
    EXPECT_FALSE(isValidHmacSha256(key, bytesOf("Hi there"), good));
    EXPECT_FALSE(isValidHmacSha256(secret(repeat(0x0c, 20)), bytesOf("Hi There"), good));
    EXPECT_FALSE(isValidHmacSha256(key, bytesOf("Hi There"), {}));
}

// HMAC pads the key with zeros to a full block, so an empty key is well defined. AES keys differ:
// there a size of zero is an invalidKey error.
TEST(Hmac, EmptyKeyAndMessageAreAllowed) {
    // HMAC-SHA256("", "") is a well-known value.
    auto mac = hmacSha256(SecureBuffer(), {});
    ASSERT_TRUE(mac.has_value()) << mac.error().message;
    EXPECT_EQ(toVector(*mac), hex("b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"));
}

// All fields but the name are hex text that the tests decode with hex(). Ciphertext and tag are
// stored apart and joined behind the nonce when a blob is needed.
struct GcmVector {
    const char* name;
    const char* key;
    const char* nonce;
    const char* plaintext;
    const char* aad;
    const char* ciphertext;
    const char* tag;
};

// The 256-bit-key cases of the GCM specification (McGrew and Viega), as used by NIST's validation.
const GcmVector kGcmVectors[] = {
    {"13: empty", "0000000000000000000000000000000000000000000000000000000000000000", "000000000000000000000000", "",
     "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"14: one zero block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "00000000000000000000000000000000", "", "cea7403d4d606b6e074ec5d3baf39d18",
     "d0d1c8a799996bf0265b98b5d48ab919"},
    {"15: four blocks", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308", "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b391aafd255",
     "",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662898015ad",
     "b094dac5d93471bdec1a502270e3cc6c"},
    {"16: partial block with additional data", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525b16aedf5aa0de6"
     "57ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838c5f61e6393ba7a"
     "0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, SealsAndOpensKnownVectors) {
    for (const auto& v : kGcmVectors) {
        SCOPED_TRACE(v.name);
        auto key = secret(hex(v.key));
        Nonce nonce{};
        const auto n = hex(v.nonce);
        // The copy does not check the size, so a vector's nonce must not be longer than Nonce.
        // Those in the table have 24 digits, or 12 bytes.
        std::copy(n.begin(), n.end(), nonce.begin());
        const auto plaintext = hex(v.plaintext);
        const auto aad = hex(v.aad);

        // Builds the whole sealed blob. For case 16 that is 12 bytes of nonce, 60 of ciphertext
        // and 16 of tag, 88 in all.
        auto expected = n;
        for (auto b : hex(v.ciphertext)) expected.push_back(b);
        for (auto b : hex(v.tag)) expected.push_back(b);

        // This overload takes the nonce from the caller, which makes the output repeatable. The
        // calls without a nonce argument in later tests cannot be compared with fixed bytes.
        auto sealed = sealAesGcm(key, nonce, plaintext, aad);
        ASSERT_TRUE(sealed.has_value()) << sealed.error().message;
        EXPECT_EQ(*sealed, expected);

        // Opens the published blob, not the one just sealed, so matching mistakes in sealing and
        // opening cannot cancel out.
        auto opened = openAesGcm(key, expected, aad);
        ASSERT_TRUE(opened.has_value()) << opened.error().message;
        EXPECT_EQ(toVector(opened->bytes()), plaintext);
    }
}

TEST(AesGcm, TamperingFailsAuthentication) {
    // The entry at index 3 is the one with additional data, which the cases below change, clear
    // and extend. Reordering the table would break them.
    const auto& v = kGcmVectors[3];
    const auto key = hex(v.key);
    const auto aad = hex(v.aad);
    std::vector<std::uint8_t> blob = hex(v.nonce);
    for (auto b : hex(v.ciphertext)) blob.push_back(b);
    for (auto b : hex(v.tag)) blob.push_back(b);

    // Each tamper function receives all three inputs by reference and alters one, leaving the
    // others valid.
    struct Case {
        const char* name;
        std::function<void(std::vector<std::uint8_t>& key, std::vector<std::uint8_t>& blob,
                           std::vector<std::uint8_t>& aad)>
            tamper;
    };
    // The blob keeps at least 87 of its 88 bytes, well above the 28-byte minimum, so these cases
    // reach authentication instead of failing as malformed. The truncating case removes the first
    // ciphertext byte, which also shifts everything after it.
    const Case cases[] = {
        {"flipped tag bit", [](auto&, auto& b, auto&) { b.back() ^= 0x01; }},
        {"flipped ciphertext bit", [](auto&, auto& b, auto&) { b[kGcmNonceSize + 5] ^= 0x80; }},
        {"flipped nonce bit", [](auto&, auto& b, auto&) { b[0] ^= 0x01; }},
        {"changed additional data", [](auto&, auto&, auto& a) { a[0] ^= 0x01; }},
        {"missing additional data", [](auto&, auto&, auto& a) { a.clear(); }},
        {"extra additional data", [](auto&, auto&, auto& a) { a.push_back(0); }},
        {"wrong key", [](auto& k, auto&, auto&) { k[31] ^= 0x01; }},
        {"truncated ciphertext", [](auto&, auto& b, auto&) { b.erase(b.begin() + kGcmNonceSize); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Fresh copies for each case keep one alteration from carrying over into the next.
        auto k = key;
        auto b = blob;
        auto a = aad;
        c.tamper(k, b, a);
        auto opened = openAesGcm(secret(k), b, a);
        ASSERT_FALSE(opened.has_value());
        EXPECT_EQ(opened.error().code, CryptoErrorCode::authenticationFailed);
    }
}

TEST(AesGcm, RejectsShortBlobsAndBadKeys) {
    auto key = secret(repeat(7, 32));
    // A blob needs 12 bytes of nonce and 16 of tag, so 27 bytes cannot be a message at all.
    EXPECT_EQ(openAesGcm(key, repeat(0, 27)).error().code, CryptoErrorCode::malformedInput);
    EXPECT_EQ(openAesGcm(key, {}).error().code, CryptoErrorCode::malformedInput);
    // 28 bytes is a well-formed (empty) message whose tag is simply wrong.
    EXPECT_EQ(openAesGcm(key, repeat(0, 28)).error().code, CryptoErrorCode::authenticationFailed);

    // 16 bytes would be a proper AES-128 key but is refused too, since only 32-byte keys are
    // accepted. 31 and 33 test both sides of that size.
    for (std::size_t size : {0u, 16u, 31u, 33u}) {
        SCOPED_TRACE(size);
        auto badKey = secret(repeat(7, size));
        EXPECT_EQ(sealAesGcm(badKey, bytesOf("x")).error().code, CryptoErrorCode::invalidKey);
        // At 40 bytes the blob is long enough, so its length cannot be the reason for the refusal.
        EXPECT_EQ(openAesGcm(badKey, repeat(0, 40)).error().code, CryptoErrorCode::invalidKey);
    }
}

TEST(AesGcm, FreshNonceEverySealing) {
    auto key = generateKey();
    ASSERT_TRUE(key.has_value());
    ASSERT_EQ(key->size(), kAesKeySize);
    const std::string text = "correct horse battery staple";
    auto a = sealAesGcm(*key, bytesOf(text), bytesOf("label"));
    auto b = sealAesGcm(*key, bytesOf(text), bytesOf("label"));
    ASSERT_TRUE(a && b);
    // GCM ciphertext is as long as its plaintext; only the nonce and tag add to it. The 28
    // characters here become 56 bytes.
    EXPECT_EQ(a->size(), text.size() + kGcmOverhead);
    // Compares just the leading nonces. Using one twice under the same key breaks GCM, so two
    // sealings of identical input must still differ here.
    EXPECT_NE(std::vector(a->begin(), a->begin() + kGcmNonceSize), std::vector(b->begin(), b->begin() + kGcmNonceSize));
    EXPECT_NE(*a, *b);
    // The loop holds pointers to the two blobs, which avoids copying them.
    for (const auto* blob : {&*a, &*b}) {
        auto opened = openAesGcm(*key, *blob, bytesOf("label"));
        ASSERT_TRUE(opened.has_value());
        EXPECT_EQ(opened->view(), text);
    }
    // Sealed without additional data: opens only without it.
    auto bare = sealAesGcm(*key, bytesOf(text));
    ASSERT_TRUE(bare.has_value());
    EXPECT_TRUE(openAesGcm(*key, *bare).has_value());
    EXPECT_FALSE(openAesGcm(*key, *bare, bytesOf("label")).has_value());
}

TEST(Random, FillsAndDiffers) {
    auto a = randomSecret(32);
    auto b = randomSecret(32);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->size(), 32u);
    // Two 32-byte values agree by chance with a probability of 2^-256, so a match means the
    // generator is not random.
    EXPECT_FALSE(a->equals(b->bytes()));
    // Asking for zero bytes is a success, not an error.
    EXPECT_TRUE(randomSecret(0).has_value());
}

TEST(ConstantTimeEquals, ComparesContentAndLength) {
    const std::vector<std::uint8_t> abc{1, 2, 3};
    EXPECT_TRUE(constantTimeEquals(abc, std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_FALSE(constantTimeEquals(abc, std::vector<std::uint8_t>{1, 2, 4}));
    // A shorter input that matches as far as it goes is still unequal.
    EXPECT_FALSE(constantTimeEquals(abc, std::vector<std::uint8_t>{1, 2}));
    EXPECT_TRUE(constantTimeEquals({}, {}));
}

}  // namespace
}  // namespace tavi::platform::crypto

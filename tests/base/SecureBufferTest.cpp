/*
 * Checks a byte buffer for secrets: growth by appending, moves, removal of the last character and
 * comparison. Contents are read through view() or bytes(), which refer to the buffer's own
 * storage, and that is why appending a buffer to itself gets a table of cases.
 */
#include "Tavi/base/SecureBuffer.hpp"

#include <gtest/gtest.h>

namespace tavi {
namespace {

TEST(SecureBuffer, AppendsGrowsAndKeepsContents) {
    SecureBuffer b;
    for (int i = 0; i < 100; ++i) b.append("ab");
    EXPECT_EQ(b.size(), 200u);
    EXPECT_EQ(b.view().substr(0, 4), "abab");
}

TEST(SecureBuffer, AppendingItsOwnBytesCopiesThemBeforeGrowing) {
    struct Case {
        const char* name;
        std::size_t from;
        std::size_t count;
        bool spareRoom;  // no reallocation needed
        const char* expected;
    };
    const Case cases[] = {
        {"whole, growing", 0, 6, false, "secretsecret"},
        {"tail, growing", 3, 3, false, "secretret"},
        {"head, spare room", 0, 3, true, "secretsec"},
        {"whole, spare room", 0, 6, true, "secretsecret"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SecureBuffer b(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>("secret"), 6));
        if (c.spareRoom) {
            // Growing to 64 and shrinking back leaves capacity, so the append below stays in
            // place.
            b.resize(64);
            b.resize(6);
        }
        // The source points into the storage that append() may replace, so the bytes must be
        // copied before the old storage goes. In the second case the span starts at 3 and covers
        // ret, giving secretret.
        b.append(b.bytes().subspan(c.from, c.count));
        EXPECT_EQ(b.view(), c.expected);
    }
    auto text = SecureBuffer::fromText("pw");
    text.append(text.view());
    text.append(text.view());
    EXPECT_EQ(text.view(), "pwpwpwpw");
}

TEST(SecureBuffer, MoveLeavesSourceEmpty) {
    auto a = SecureBuffer::fromText("secret");
    SecureBuffer b = std::move(a);
    EXPECT_TRUE(a.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(b.view(), "secret");
}

// The two bytes C3 A9 form one character and go together in the first call; on an empty buffer the
// call does nothing.
TEST(SecureBuffer, PopBackRemovesWholeUtf8Character) {
    auto b = SecureBuffer::fromText("a\xC3\xA9");  // "aé"
    b.popBackCharacter();
    EXPECT_EQ(b.view(), "a");
    b.popBackCharacter();
    EXPECT_TRUE(b.empty());
    b.popBackCharacter();
    EXPECT_TRUE(b.empty());
}

TEST(SecureBuffer, EqualsComparesLengthAndContent) {
    auto b = SecureBuffer::fromText("key");
    auto same = SecureBuffer::fromText("key");
    auto other = SecureBuffer::fromText("kez");
    auto longer = SecureBuffer::fromText("keys");
    EXPECT_TRUE(b.equals(same.bytes()));
    EXPECT_FALSE(b.equals(other.bytes()));
    EXPECT_FALSE(b.equals(longer.bytes()));
    EXPECT_TRUE(SecureBuffer().equals(SecureBuffer().bytes()));
}

}  // namespace
}  // namespace tavi

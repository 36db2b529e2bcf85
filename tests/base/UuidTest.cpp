/*
 * Checks that UUIDs survive the trip from random bytes to text and back, and that parsing accepts
 * the hyphenated form in either letter case and nothing looser. Text output is upper case, so
 * lower-case input comes back changed in case but equal in value and hash.
 */
#include "Tavi/base/Uuid.hpp"

#include <gtest/gtest.h>

#include <set>
#include <unordered_set>

namespace tavi {
namespace {

TEST(Uuid, RandomIsVersion4UpperCaseAndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        const Uuid u = Uuid::random();
        const std::string t = u.text();
        // Asserted, because the fixed indexes below need the full length.
        ASSERT_EQ(t.size(), 36u);
        EXPECT_EQ(t[14], '4');
        // Index 19 opens the fourth group (8+1+4+1+4+1). The variant bits there are binary 10,
        // which leaves 8, 9, A or B.
        EXPECT_NE(std::string("89AB").find(t[19]), std::string::npos) << t;
        for (char c : t) EXPECT_TRUE(c == '-' || (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F')) << t;
        EXPECT_EQ(Uuid::parse(t), u);
        seen.insert(t);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParsesCanonicalTextInEitherCase) {
    auto upper = Uuid::parse("E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    auto lower = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->text(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(upper->bytes()[0], 0xE6);
    EXPECT_EQ(upper->bytes()[15], 0x5F);
    EXPECT_EQ(std::hash<Uuid>{}(*upper), std::hash<Uuid>{}(*lower));
    EXPECT_TRUE(Uuid::parse("00000000-0000-0000-0000-000000000000")->isNil());
}

TEST(Uuid, RejectsEverythingElse) {
    // Several entries, such as the one with the leading space, are exactly 36 characters long, so
    // a length check alone would not refuse them.
    const char* bad[] = {
        "",
        "E621E1F8C36C495A93FC0C247A3E6E5F",        // no hyphens
        "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}",  // braces
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5",     // short
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5F0",   // long
        "E621E1F8-C36C-495A-93FC-0C247A3E6E5G",    // not hex
        "E621E1F-8C36C-495A-93FC-0C247A3E6E5F",    // hyphen misplaced
        "E621E1F8-C36C-495A-93FC+0C247A3E6E5F",    // wrong separator
        " E621E1F8-C36C-495A-93FC-0C247A3E6E5",    // leading space
    };
    for (const char* text : bad) EXPECT_FALSE(Uuid::parse(text).has_value()) << text;
}

}  // namespace
}  // namespace tavi

// The text helpers every area shares: limits counted in characters never
// split a UTF-8 sequence, and a damaged text cannot make one character
// swallow more than four bytes.
#include "base/TextBasics.h"

#include <gtest/gtest.h>

using namespace quarn;

TEST(TextBasics, CharacterLimitsKeepSequencesWhole) {
    struct Case {
        std::string text;
        int maxChars;
        std::string cut;
        int count;
    };
    const std::string ue = "\xC3\xBC"; // ü
    const std::string euro = "\xE2\x82\xAC";
    const std::string stray(6, '\x80'); // continuation bytes without a lead
    const Case cases[] = {
        {"abc", 2, "ab", 3},
        {"abc", 5, "abc", 3},
        {ue + ue + "x", 2, ue + ue, 3},
        {"a" + euro + "b", 2, "a" + euro, 3},
        {"abc", -1, "", 3},
        // A lead byte takes at most three continuation bytes; the rest count
        // one character each.
        {"\xC3" + stray, 2, "\xC3\x80\x80\x80\x80", 4},
        {stray, 3, stray.substr(0, 3), 6},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CutChars(c.text, c.maxChars), c.cut) << c.text;
        EXPECT_EQ(CountChars(c.text), c.count) << c.text;
    }
}

TEST(TextBasics, ByteLimitCutsBeforeTheCharacterThatDoesNotFit) {
    const std::string ue = "\xC3\xBC";
    EXPECT_EQ(CutUtf8("abcdef", 4), "abcd");
    EXPECT_EQ(CutUtf8("ab" + ue, 3), "ab");
    EXPECT_EQ(CutUtf8("ab" + ue, 4), "ab" + ue);
    EXPECT_EQ(CutUtf8(ue + ue, 1), "");
}

TEST(TextBasics, HexHelpers) {
    EXPECT_EQ(HexBytesWithBlanks({0x0C, 0x13, 0xFF}), "0C 13 FF ");
    EXPECT_EQ(HexBytesWithBlanks({}), "");
    for (char c : std::string("0123456789aAbBcCdDeE"))
        EXPECT_EQ(HexDigitOrF(c), HexDigitValue(c)) << c;
    for (char c : std::string("fFgG z-"))
        EXPECT_EQ(HexDigitOrF(c), 15) << c;
}

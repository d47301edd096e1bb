/*
 * Covers conversion between 16-bit and 8-bit strings, a comparison that ignores letter case, and a
 * printf-like helper that returns a pointer into a buffer kept per thread.
 */
#include "base/stringutilities.h"

#include <future>
#include <string>

#include <gtest/gtest.h>

using namespace qel_base;

TEST(StringConversion, UnitsAbove255BecomeBlanks)
{
    // 0xFF is the last unit that survives; 0x100 is the first to become a blank.
    const UCS2String s = {0x41, 0xE9, 0x263A, 0x100, 0xFF};
    EXPECT_EQ(ConvertUCS2ToASCII(s), std::string("\x41\xE9\x20\x20\xFF"));
}

TEST(StringConversion, BytesWidenWithoutSignExtension)
{
    // Where char is signed this byte is negative, and widening it directly would give 0xFFE9.
    EXPECT_EQ(ConvertASCIIToUCS2("\xE9"), UCS2String(1, UCS2(0x00E9)));
    EXPECT_TRUE(ConvertASCIIToUCS2(static_cast<const char*>(nullptr)).empty());
    EXPECT_TRUE(ConvertASCIIToUCS2("").empty());
    // The string form stops at the first NUL.
    EXPECT_EQ(ConvertASCIIToUCS2(std::string("ab\0cd", 5)), u"ab");
}

TEST(StringConversion, EveryByteSurvivesTheRoundTrip)
{
    std::string all;
    // Starts at 1 because the conversion ends at a zero byte.
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    EXPECT_EQ(ConvertUCS2ToASCII(ConvertASCIIToUCS2(all)), all);
}

TEST(CompareNoCase, OrdersUpperCasedBytes)
{
    struct Case
    {
        const char* a;
        const char* b;
        int expected;
    };
    // The result is exactly -1, 0 or 1, not just a sign. "a" sorts before "B" because 0x41 is less
    // than 0x42 after upper-casing.
    const Case cases[] = {
        {"stdout", "STDOUT", 0},
        {"std", "stdout", -1},
        {"stdout", "std", 1},
        {"a", "B", -1},
        {"", "", 0},
        {"", "x", -1},
        {"x", "", 1},
        // Bytes compare as signed values: 0xE9 sorts before 'A'.
        {"\xE9", "a", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CompareNoCase(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

TEST(FormatStatic, CutsAt1023Characters)
{
    const std::string longText(2000, 'q');
    const char* result = FormatStatic("%s", longText.c_str());
    EXPECT_EQ(std::string(result), longText.substr(0, 1023));
}

TEST(FormatStatic, ThreadsDoNotShareTheBuffer)
{
    const char* mine = FormatStatic("%s", "main thread");
    // The async policy forces a second thread. It copies the text before it ends, as its buffer
    // does not outlive it. The first pointer is held across the call, so a shared buffer would now
    // read "42".
    std::string other = std::async(std::launch::async, [] { return std::string(FormatStatic("%d", 42)); }).get();
    EXPECT_EQ(other, "42");
    EXPECT_STREQ(mine, "main thread");
}

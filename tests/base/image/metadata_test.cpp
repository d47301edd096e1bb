/*
 * Checks the texts that a Metadata object gives about the program, platform, compiler and creation
 * time. Known dates enter through a small subclass, so the formatting is compared with exact
 * strings. A default-constructed object is tested only for its shape and for keeping one time
 * stamp.
 */
#include "base/image/metadata.h"

#include <cctype>
#include <thread>

#include <gtest/gtest.h>

using qel_base::Metadata;

namespace
{

struct FixedMetadata : Metadata
{
    FixedMetadata(int y, int m, int d, std::int64_t us) : Metadata(y, m, d, us) {}
};

} // namespace

TEST(Metadata, TextsDescribeTheBuild)
{
    Metadata m;
    EXPECT_EQ(m.SoftwareText().compare(0, 8, "Qelvyne "), 0);
    EXPECT_GT(m.SoftwareText().size(), 8u);
#if defined(__x86_64__) && defined(__linux__)
    EXPECT_EQ(m.PlatformText(), "Platform: x86_64-pc-linux-gnu");
#endif
#if defined(__GNUC__) && !defined(__clang__)
    EXPECT_EQ(m.CompilerText(), "Compiler: gcc " + std::to_string(__GNUC__));
#endif
    EXPECT_EQ(m.EmptyText(), "");
    EXPECT_EQ(m.CommentText(1), m.PlatformText());
    EXPECT_EQ(m.CommentText(2), m.CompilerText());
    EXPECT_EQ(m.CommentText(3), "");
    EXPECT_EQ(m.CommentText(4), "");
}

TEST(Metadata, DateTimeTextKeepsLeadingZerosAndOneTimeStamp)
{
    EXPECT_EQ(FixedMetadata(2031, 1, 1, 5000000).DateTimeText(), "2031-01-01 00:00:05Z");
    // That is 65109 seconds, or 65,109,000,000 microseconds; the 64-bit factor keeps the product
    // from overflowing int.
    const FixedMetadata late(2031, 4, 7, (18 * 3600 + 5 * 60 + 9) * std::int64_t(1000000));
    EXPECT_EQ(late.DateTimeText(), "2031-04-07 18:05:09Z");
    EXPECT_EQ(late.GetHour(), 18);
    EXPECT_EQ(late.GetMinute(), 5);
    EXPECT_EQ(late.GetSecond(), 9);

    Metadata now;
    const std::string first = now.DateTimeText();
    const std::string shape = "dddd-dd-dd dd:dd:ddZ";
    ASSERT_EQ(first.size(), shape.size()) << first;
    for (std::size_t i = 0; i < shape.size(); ++i)
        EXPECT_TRUE(shape[i] == 'd' ? std::isdigit((unsigned char)first[i]) != 0 : first[i] == shape[i]) << first;
    EXPECT_EQ(now.GetTimeOfDay() % 1000000, 0);
    // Waits longer than a second, so that a text made from a fresh clock reading would differ from
    // the first.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    EXPECT_EQ(now.DateTimeText(), first);
}

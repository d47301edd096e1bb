// The session console's line collection and the in-memory preview display.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "vfe/platform/vfeplatform.h"
#include "vfe/vfeconsole.h"

namespace
{

using Message = std::pair<int, std::string>;

// Takes messages out until the session has none left. The type becomes an int so that the expected
// lists can give it as a number, such as 0 for mUnclassified and 1 for mDebug.
std::vector<Message> Drain(vfe::vfeSession& session)
{
    std::vector<Message> out;
    vfe::vfeSession::MessageType type;
    std::string text;
    while (session.GetNextMessage(type, text))
        out.emplace_back(int(type), text);
    return out;
}

TEST(vfeConsole, CollectsTextUntilLineFeed)
{
    vfePlatform::vfeWinSession session;
    vfe::vfeConsole console(&session);
    // A length of 0 means the text up to its terminator. Without a line feed nothing is queued
    // yet.
    console.RawOutput("Parsing", 0, vfe::vfeSession::mUnclassified);
    EXPECT_TRUE(Drain(session).empty());
    console.RawOutput("\n", 1, vfe::vfeSession::mUnclassified);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{0, "Parsing"}}));

    // An empty text still gives a line of its own, because PrintLine adds the line feed.
    console.PrintLine("", vfe::vfeSession::mDebug);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{1, ""}}));
}

TEST(vfeConsole, QueuesOnlyFirstLineOfCall)
{
    vfePlatform::vfeWinSession session;
    vfe::vfeConsole console(&session);
    // One call queues one line at most: "a" goes out and "b" with its line feed waits in the
    // buffer until more output comes.
    console.RawOutput("a\nb\n", 0, vfe::vfeSession::mUnclassified);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{0, "a"}}));
    EXPECT_EQ(console.PendingText(), "b\n");
    // the buffered line with its line feed becomes the line and an empty one
    console.RawOutput("\n", 1, vfe::vfeSession::mUnclassified);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{0, "b"}, {0, ""}}));
}

TEST(vfeConsole, DropsFatalParserTextAfterError)
{
    vfePlatform::vfeWinSession session;
    vfe::vfeConsole console(&session);
    console.PrintLine("Fatal error in parser: before", vfe::vfeSession::mUnclassified);
    EXPECT_EQ(Drain(session).size(), 1u);
    // Once the session has seen an error, parser text that begins with "Fatal error" is dropped.
    // The line before it, with no error yet, went through.
    session.AppendErrorMessage("Parse Error: x");
    Drain(session);
    console.PrintLine("Fatal error in parser: after", vfe::vfeSession::mUnclassified);
    console.PrintLine("Other text", vfe::vfeSession::mUnclassified);
    // the dropped text leaves only its line feed, an empty line
    EXPECT_EQ(Drain(session), (std::vector<Message>{{0, ""}, {0, "Other text"}}));
}

TEST(vfeConsole, CutsTextBeyondBuffer)
{
    vfePlatform::vfeWinSession session;
    vfe::vfeConsole console(&session);
    // The text is 100 characters longer than the buffer, which keeps kLineBufferSize - 1 of them.
    // It is full then, so "more" adds nothing, but the line feed still ends the line.
    const std::string longText(vfe::vfeConsole::kLineBufferSize + 100, 'x');
    console.RawOutput(longText.c_str(), longText.size(), vfe::vfeSession::mUnclassified);
    console.RawOutput("more", 0, vfe::vfeSession::mUnclassified);
    console.RawOutput("\n", 1, vfe::vfeSession::mUnclassified);
    const auto messages = Drain(session);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].second, std::string(vfe::vfeConsole::kLineBufferSize - 1, 'x'));
}

TEST(vfeDisplay, StoresPixelsRowByRowAndIgnoresOutside)
{
    vfePlatform::vfeWinSession session;
    vfe::vfeDisplay display(3, 2, nullptr, &session, false);
    display.DrawPixel(0, 0, {1, 2, 3, 4}); // before Initialise: no buffer
    EXPECT_TRUE(display.GetPixels().empty());
    display.Initialise();
    ASSERT_EQ(display.GetPixels().size(), 6u);
    // The index is y * width + x, here 1 * 3 + 2 = 5, the last of the 6 pixels.
    display.DrawPixel(2, 1, {9, 9, 9, 255});
    EXPECT_EQ(display.GetPixels()[5].red, 9);
    // Without a check of x this would be index 0 * 3 + 3 = 3, the first pixel of the second row.
    // In the next call the index 2 * 3 + 0 = 6 lies past the end.
    display.DrawPixel(3, 0, {7, 7, 7, 7}); // would wrap into the next row
    display.DrawPixel(0, 2, {7, 7, 7, 7});
    for (const auto& p : display.GetPixels())
        EXPECT_NE(p.red, 7);

    std::vector<qel_frontend::Display::RGBA8> block;
    for (unsigned char i = 0; i < 6; ++i)
        block.push_back({i, 0, 0, 255});
    // Both corners belong to the block: columns 0 to 2 and rows 0 to 1 take 3 * 2 = 6 colours, row
    // by row.
    display.DrawPixelBlock(0, 0, 2, 1, block);
    for (unsigned char i = 0; i < 6; ++i)
        EXPECT_EQ(display.GetPixels()[i].red, i);
    display.DrawPixelBlock(0, 0, 2, 1, {}); // too few colours: stops
    display.Clear();
    EXPECT_TRUE(display.GetPixels().empty());
}

} // namespace

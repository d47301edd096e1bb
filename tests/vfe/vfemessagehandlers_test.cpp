// What the session's parser and render message handlers queue and print.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "frontend/console.h"
#include "vfe/platform/vfeplatform.h"
#include "vfe/vfemessagehandlers.h"

namespace
{

using Message = std::pair<int, std::string>;

// Empties the session's queues in the order a host would see them. The number in front is the
// message type; in these tests 3 is a warning and 7 a status line.
std::vector<Message> Drain(vfe::vfeSession& session)
{
    std::vector<Message> out;
    vfe::vfeSession::MessageType type;
    std::string text;
    while (session.GetNextMessage(type, text))
        out.emplace_back(int(type), text);
    return out;
}

// Keeps each printed line, so a test can tell what was printed from what was queued in the
// session.
class LinesConsole : public qel_frontend::Console
{
public:
    void ClearLine() override {}
    void PrintLine(const std::string& text) override { lines.push_back(text); }
    std::vector<std::string> lines;
};

// The using declarations make the handlers public here, so the tests can call them directly
// without sending a message through a front end.
class Parser : public vfe::vfeParserMessageHandler
{
public:
    using vfeParserMessageHandler::HandleError;
    using vfeParserMessageHandler::HandleFatalError;
    using vfeParserMessageHandler::HandleOptions;
    using vfeParserMessageHandler::HandleProgress;
    using vfeParserMessageHandler::HandleWarning;
};

class Render : public vfe::vfeRenderMessageHandler
{
public:
    using vfeRenderMessageHandler::HandleError;
    using vfeRenderMessageHandler::HandleProgress;
};

/// A warning or error message with the given position.
QELMS_Object Located(const char* text, const char* file, std::int64_t line)
{
    QELMS_Object m(QELMSFourCC("Warn"));
    // A null text or file leaves the attribute out of the message, which is a different case from
    // an empty string. The line is stored even when it is 0.
    if (text != nullptr)
        m.SetString(qel::msgkey::ErrorText, text);
    if (file != nullptr)
        m.SetUCS2String(qel::msgkey::FileName, qel_base::ConvertASCIIToUCS2(file).c_str());
    m.SetLong(qel::msgkey::Line, line);
    return m;
}

TEST(QELMSMessageDetails, ReadsPositionWithDefaults)
{
    QELMS_Object m = Located("text", "a.qel", 4);
    // The message has no column and no file position yet, which gives the defaults 0 and -1.
    vfe::ParseErrorDetails none(m);
    EXPECT_EQ(none.File, "a.qel");
    EXPECT_EQ(none.Message, "text");
    EXPECT_EQ(none.Line, 4);
    EXPECT_EQ(none.Col, 0);
    EXPECT_EQ(none.FilePos, -1);
    // A stored column counts from 0 and is reported from 1, so 0 becomes 1. That keeps it apart
    // from the 0 of a missing column.
    m.SetLong(qel::msgkey::Column, 0);
    m.SetLong(qel::msgkey::FilePosition, 77);
    vfe::ParseErrorDetails some(m);
    EXPECT_EQ(some.Col, 1);
    EXPECT_EQ(some.FilePos, 77);
}

TEST(vfeParserMessageHandler, WarningPrintsInConsoleModeAndQueuesOtherwise)
{
    // The handler is not given a session, yet what it queues turns up in this one, so the session
    // has to exist before the handler is called.
    vfePlatform::vfeWinSession session;
    Parser handler;
    LinesConsole console;
    QELMS_Object m = Located("Something odd.", "s.qel", 3);
    // A new session is in console mode: the line goes to the console and the queues stay empty.
    handler.HandleWarning(console, m, true);
    EXPECT_EQ(console.lines, (std::vector<std::string>{"File 's.qel' line 3: Something odd."}));
    EXPECT_TRUE(Drain(session).empty());

    // Outside console mode one warning gives two entries, the bare text as a warning and the text
    // with its position as a status line.
    session.SetConsoleOutputMode(false);
    handler.HandleWarning(console, m, true);
    EXPECT_EQ(Drain(session),
              (std::vector<Message>{{3, "Something odd."}, {7, "File 's.qel' line 3: Something odd."}}));
}

TEST(vfeParserMessageHandler, ErrorTexts)
{
    struct Row
    {
        const char* text;
        const char* file;
        std::int64_t line;
        const char* printed; // null: nothing
    } rows[] = {
        {nullptr, "s.qel", 7, "Parse error in file 's.qel' at line 7"},
        {"Bad thing.", "s.qel", 0, "Bad thing."},
        {"Bad thing.", "s.qel", 2, "File 's.qel' line 2: Bad thing."},
        {nullptr, nullptr, 0, nullptr},
    };
    for (const Row& row : rows)
    {
        // A new session for each row, so that a failure in one row cannot show up in the next.
        vfePlatform::vfeWinSession session;
        Parser handler;
        LinesConsole console;
        QELMS_Object m = Located(row.text, row.file, row.line);
        handler.HandleError(console, m, true);
        if (row.printed == nullptr)
            EXPECT_TRUE(console.lines.empty());
        else
            EXPECT_EQ(console.lines, (std::vector<std::string>{row.printed}));
        EXPECT_FALSE(session.Failed()); // a possible parse error does not fail
    }
}

TEST(vfeParserMessageHandler, FatalErrorFailsAndProgressQueuesStatus)
{
    vfePlatform::vfeWinSession session;
    Parser handler;
    LinesConsole console;
    QELMS_Object m = Located("Parse Error: x", "s.qel", 1);
    // Unlike HandleError above, this fails the session at once. With the last argument false
    // nothing is printed, and the drain further down shows that no message is queued for it
    // either.
    handler.HandleFatalError(console, m, false);
    EXPECT_TRUE(session.Failed());
    EXPECT_TRUE(console.lines.empty());

    QELMS_Object progress(qel::objclass::ParserProgress);
    // 12345 tokens are shown as 12K; the rest is cut off.
    progress.SetLong(qel::msgkey::TokenCount, 12345);
    handler.HandleProgress(console, progress, false);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{7, "Parsing 12K tokens"}}));
}

TEST(vfeParserMessageHandler, OptionsOnlySetFlags)
{
    vfePlatform::vfeWinSession session;
    Parser handler;
    LinesConsole console;
    QELMS_Object options(QELMSFourCC("POpt"));
    options.SetBool(QELMSFourCC("OAlp"), false);
    options.SetBool(QELMSFourCC("Ckla"), true);
    // The options message only changes the two flags in the session, each to the opposite of the
    // other here, so that swapped keys would show.
    handler.HandleOptions(console, options, false);
    EXPECT_FALSE(session.GetUsingAlpha());
    EXPECT_TRUE(session.GetClocklessAnimation());
}

TEST(vfeRenderMessageHandler, ProgressCountsAndGuardsZeroTotal)
{
    vfePlatform::vfeWinSession session;
    Render handler;
    LinesConsole console;
    QELMS_Object progress(qel::objclass::RenderProgress);
    progress.SetInt(qel::msgkey::PixelTotal, 200);
    progress.SetInt(qel::msgkey::PixelsCompleted, 50);
    // The counters are updated even when nothing is shown: 50 of 200 pixels give 50 * 100 / 200 =
    // 25 percent.
    handler.HandleProgress(console, progress, false); // quiet in console mode
    EXPECT_EQ(session.GetPixelsRendered(), 50);
    EXPECT_EQ(session.GetPercentComplete(), 25);
    EXPECT_TRUE(Drain(session).empty());
    handler.HandleProgress(console, progress, true);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{7, "Rendered 50 of 200 pixels (25%)"}}));

    // A window beyond 32 bits of pixels sends 64-bit counts: shown unwrapped.
    progress.SetLong(qel::msgkey::PixelTotal, 10000000000LL);
    // 2500000000 is above the largest signed 32-bit number, 2147483647, and would turn negative if
    // it were cut to 32 bits.
    progress.SetLong(qel::msgkey::PixelsCompleted, 2500000000LL);
    handler.HandleProgress(console, progress, true);
    EXPECT_EQ(session.GetPercentComplete(), 25);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{7, "Rendered 2500000000 of 10000000000 pixels (25%)"}}));

    // The same message is used again; setting a key replaces its value, here a 64-bit one by a
    // 32-bit one. A total of 0 gives 0 percent instead of a division.
    progress.SetInt(qel::msgkey::PixelsCompleted, 50);
    progress.SetInt(qel::msgkey::PixelTotal, 0);
    handler.HandleProgress(console, progress, true);
    EXPECT_EQ(session.GetPercentComplete(), 0);
    EXPECT_EQ(Drain(session), (std::vector<Message>{{7, "Rendered 50 of 0 pixels (0%)"}}));

    // Real-time mode builds its status line in another way, which has to cope with the total of 0
    // as well.
    session.SetRealTimeRaytracing();
    handler.HandleProgress(console, progress, true); // no division by zero
    EXPECT_EQ(Drain(session).size(), 1u);
}

TEST(vfeRenderMessageHandler, PossibleErrorFails)
{
    vfePlatform::vfeWinSession session;
    Render handler;
    LinesConsole console;
    QELMS_Object m = Located("Possible problem.", nullptr, 0);
    // For the render handler a plain error fails the session, while the parser handler leaves it
    // unfailed for the same kind of call.
    handler.HandleError(console, m, false);
    EXPECT_TRUE(session.Failed());
}

} // namespace

// The parser and render message handlers: progress lines, which report
// files are flushed by which message, and where each kind of message goes.
#include "frontend/rendermessagehandler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "frontend/parsermessagehandler.h"
#include "frontendtesthelpers.h"

namespace fe = qel_frontend;
namespace msgkey = qel::msgkey;

namespace
{

/// The key of a four-character text.
QELMSType Key(const std::string& code)
{
    // The first character ends up in the highest byte, so "Pixe" gives 0x50697865. A shorter text
    // is padded with spaces. The cast to unsigned char keeps a character above 127 from spreading
    // its sign bits over the characters already packed.
    QELMSType key = 0;
    for (std::size_t i = 0; i < 4; ++i)
        key = (key << 8) | QELMSType(static_cast<unsigned char>(i < code.size() ? code[i] : ' '));
    return key;
}

/// A report stream that keeps its lines.
class RecordingStream : public qel_base::TextStreamBuffer
{
public:
    RecordingStream() : TextStreamBuffer(kDefaultBufferSize, 80) {}
    std::vector<std::string> lines;

protected:
    // The text comes with its length, so the copy takes exactly that many characters and relies on
    // no terminator. Unfinished text does not show up in 'lines' until the stream is flushed.
    void EmitLine(const char* text, std::size_t length) override { lines.emplace_back(text, length); }
};

// Both handlers are called directly with one scene and one view, so no back end is involved. Slot
// 0 has no stream here, which is why the loops over the report slots start at 1.
class MessageHandlers : public ::testing::Test
{
protected:
    MessageHandlers()
    {
        scene.console = std::make_shared<fetest::RecordingConsole>(log);
        scene.consoleFlags.fill(true);
        scene.consoleFlags[fe::kReportAll] = false;
        for (int slot = 1; slot < fe::kReportSlots; ++slot)
        {
            streams[slot] = std::make_shared<RecordingStream>();
            // The stream is shared: the handler writes through the scene's pointer and the test
            // reads the lines through its own.
            scene.reportStreams[slot] = streams[slot];
        }
    }

    std::string Progress(QELMSType objectClass, const std::vector<std::pair<const char*, std::int64_t>>& values,
                         bool render)
    {
        QELMS_Message message(objectClass, render ? qel::msgclass::ViewOutput : qel::msgclass::SceneOutput,
                              qel::msgid::Progress);
        // The narrowing round trip decides the type of the other values: 768 survives it and goes
        // in as an int, while 10000000000 would come back as 1410065408 and so goes in as a 64-bit
        // integer.
        for (const auto& value : values)
        {
            // Counts beyond 32 bits come as 64-bit integers, as the back end sends them.
            if (std::string(value.first) == "CTCo" || std::string(value.first) == "CNCo" ||
                value.second != std::int32_t(value.second))
                message.SetLong(Key(value.first), value.second);
            else
                message.SetInt(Key(value.first), std::int32_t(value.second));
        }
        // Without this, a message that prints nothing would return the line of the message before
        // it.
        log->lines.clear();
        if (render)
            renderHandler.HandleMessage(scene, view, qel::msgid::Progress, message);
        else
            parserHandler.HandleMessage(scene, qel::msgid::Progress, message);
        // "(nothing)" tells a handler that printed no line from one that printed an empty line;
        // the 'Othr' rows expect the empty line.
        return log->lines.empty() ? std::string("(nothing)") : log->lines.back();
    }

    std::shared_ptr<fetest::ConsoleLog> log = std::make_shared<fetest::ConsoleLog>();
    std::shared_ptr<RecordingStream> streams[fe::kReportSlots];
    fe::SceneEntry scene;
    fe::ViewEntry view;
    fe::ParserMessageHandler parserHandler;
    fe::RenderMessageHandler renderHandler;
};

TEST_F(MessageHandlers, PrintsOneProgressLinePerMessage)
{
    using qel::objclass::BoundingProgress;
    using qel::objclass::ParserProgress;
    using qel::objclass::PhotonProgress;
    using qel::objclass::RadiosityProgress;
    using qel::objclass::RenderProgress;
    // Token and node counts are cut to thousands, not rounded: 123456 gives 123K and 2999 gives
    // 2K. The time is in milliseconds, so 61000 shows as 0:01:01, and a value missing from the
    // message counts as 0. For 25000000 of 30000000 pixels the product with 100 is 2500000000,
    // above the 32-bit limit of 2147483647, and the result 83.3 is cut to 83. A total of 0 pixels
    // has to give 0% instead of a division by zero.
    const struct
    {
        QELMSType objectClass;
        std::vector<std::pair<const char*, std::int64_t>> values;
        bool render;
        const char* expected;
    } rows[] = {
        {ParserProgress, {{"CTCo", 123456}, {"ReaT", 61000}}, false, "  0:01:01 Parsing 123K tokens\r"},
        {ParserProgress, {{"CTCo", 5000000000LL}}, false, "  0:00:00 Parsing 5000000K tokens\r"},
        {BoundingProgress, {{"CNCo", 2999}}, false, "  0:00:00 Bounding 2K nodes\r"},
        {PhotonProgress, {{"CPCo", 77}}, true, "  0:00:00 Photons 77    \r"},
        {RadiosityProgress, {{"Pixe", 200}, {"PCom", 50}}, true,
         "  0:00:00 Radiosity pretrace completed 50 of 200 pixels (25%)    \r"},
        {RenderProgress, {{"Pixe", 768}, {"PCom", 384}, {"PPen", 64}}, true,
         "  0:00:00Rendering completed 384 of 768 pixels (50%) and 64 pixels pending    \r"},
        // An image above 21 million pixels: the percentage needs 64 bits.
        {RenderProgress, {{"Pixe", 30000000}, {"PCom", 25000000}}, true,
         "  0:00:00Rendering completed 25000000 of 30000000 pixels (83%) and 0 pixels pending    \r"},
        // 100 000 x 100 000 pixels: beyond 32 bits, shown unwrapped.
        {RenderProgress, {{"Pixe", 10000000000LL}, {"PCom", 5000000000LL}, {"PPen", 3000000000LL}}, true,
         "  0:00:00Rendering completed 5000000000 of 10000000000 pixels (50%) and 3000000000 pixels pending    \r"},
        {RenderProgress, {{"Pixe", 0}, {"PCom", 10}}, true,
         "  0:00:00Rendering completed 10 of 0 pixels (0%) and 0 pixels pending    \r"},
        {QELMSFourCC("Othr"), {}, true, ""},
        {QELMSFourCC("Othr"), {}, false, ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Progress(row.objectClass, row.values, row.render), row.expected) << row.expected;
}

TEST_F(MessageHandlers, FlushesTheConsoleAndTheFirstReportsByMessage)
{
    // Unfinished text in report streams 1 and 2 shows which were flushed.
    const struct
    {
        QELMSType identifier;
        bool render;
        bool flushes1;
        bool flushes2;
    } rows[] = {
        {qel::msgid::Progress, false, false, true},
        {qel::msgid::Debug, false, true, false},
        {qel::msgid::Warning, false, true, true},
        {QELMSFourCC("Othr"), false, true, true},
        {qel::msgid::Progress, true, false, false},
        {qel::msgid::Warning, true, true, false},
    };
    for (const auto& row : rows)
    {
        // Each row starts with no finished lines and the same unfinished text in both streams, so
        // a line in 'lines' can come from this row's message only.
        for (int slot : {1, 2})
        {
            streams[slot]->lines.clear();
            streams[slot]->PutText("pending");
        }
        QELMS_Message message(qel::objclass::ParserProgress, qel::msgclass::SceneOutput, row.identifier);
        message.SetString(msgkey::ErrorText, "text");
        if (row.render)
            renderHandler.HandleMessage(scene, view, row.identifier, message);
        else
            parserHandler.HandleMessage(scene, row.identifier, message);
        const std::string name = std::string(row.render ? "render " : "parser ") + std::to_string(row.identifier);
        // The first line must be exactly "pending": the flush has to come before the message's own
        // text is added, or the two would share a line and the comparison would fail.
        EXPECT_EQ(!streams[1]->lines.empty() && streams[1]->lines.front() == "pending", row.flushes1) << name;
        EXPECT_EQ(!streams[2]->lines.empty() && streams[2]->lines.front() == "pending", row.flushes2) << name;
        // A stream the message left alone still holds its unfinished text. Left there, it would
        // run into the next row's text as "pendingpending" and hide a flush.
        for (int slot : {1, 2})
            streams[slot]->Flush();
    }
}

TEST_F(MessageHandlers, SendsEachKindToItsReportAndByItsFlagToTheConsole)
{
    // With this flag off the warning may still go to its reports but not to the console, which
    // shows that the two outputs are decided separately.
    scene.consoleFlags[fe::kReportWarning] = false;
    QELMS_Message warning(qel::objclass::ControlData, qel::msgclass::SceneOutput, qel::msgid::Warning);
    warning.SetString(msgkey::ErrorText, "Mind the gap.");
    parserHandler.HandleMessage(scene, qel::msgid::Warning, warning);
    // Text can still sit in the stream buffers, so both reports are flushed before their lines are
    // searched.
    streams[fe::kReportWarning]->Flush();
    streams[fe::kReportAll]->Flush();
    EXPECT_FALSE(log->Has("Mind the gap.")) << "'WCon' off";
    const auto has = [](const RecordingStream& stream, const std::string& text)
    {
        for (const std::string& line : stream.lines)
            if (line.find(text) != std::string::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(has(*streams[fe::kReportWarning], "Mind the gap."));
    EXPECT_TRUE(has(*streams[fe::kReportAll], "Mind the gap."));
    EXPECT_FALSE(has(*streams[fe::kReportFatal], "Mind the gap."));

    // Debug text of the parser reaches the console and the debug report;
    // that of the renderer goes nowhere.
    QELMS_Message debug(qel::objclass::ControlData, qel::msgclass::SceneOutput, qel::msgid::Debug);
    debug.SetString(msgkey::ErrorText, "parser says");
    parserHandler.HandleMessage(scene, qel::msgid::Debug, debug);
    QELMS_Message renderDebug(qel::objclass::ControlData, qel::msgclass::ViewOutput, qel::msgid::Debug);
    renderDebug.SetString(msgkey::ErrorText, "renderer says");
    renderHandler.HandleMessage(scene, view, qel::msgid::Debug, renderDebug);
    for (int slot = 1; slot < fe::kReportSlots; ++slot)
        streams[slot]->Flush();
    EXPECT_TRUE(log->Has("parser says"));
    EXPECT_TRUE(has(*streams[fe::kReportDebug], "parser says"));
    EXPECT_FALSE(log->Has("renderer says"));
    for (int slot = 1; slot < fe::kReportSlots; ++slot)
        EXPECT_FALSE(has(*streams[slot], "renderer says")) << slot;

    // With no report files only the console operations run.
    for (auto& stream : scene.reportStreams)
        stream.reset();
    parserHandler.HandleMessage(scene, qel::msgid::Debug, debug);
    // The log is not cleared in between, so the count is one line from the first debug message and
    // one from this call, which had to get by with null report streams.
    EXPECT_EQ(std::count(log->lines.begin(), log->lines.end(), "parser says"), 2);
}

} // namespace

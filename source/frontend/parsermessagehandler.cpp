// The parser message handler (see parsermessagehandler.h).
#include "frontend/parsermessagehandler.h"

#include <string>

#include "qelms/messagecatalogue.h"
#include "frontend/console.h"
#include "frontend/message2console.h"

namespace qel_frontend
{

namespace
{

// Routes one parser message at a time. HandleMessage first flushes earlier output, then
// DispatchMessageRow looks the identifier up in kRows, calls the row's operation if the scene has
// a console, and afterwards runs the row's report writers. The operations format their text
// through the Message2Console functions or straight from the message; all but the progress one
// print only when their flag is set. Nothing is kept between calls: the console, the report
// streams and the flags come from the scene entry. Either the console or a report stream may be
// absent.
void FlushStream(SceneEntry& scene, int slot)
{
    if (scene.reportStreams[slot])
        scene.reportStreams[slot]->Flush();
}

} // namespace

// The first row with a matching identifier is the one that runs. Warnings and possible errors
// share the warning slot. The progress row has no writers, so it reaches no report, and its `true`
// gives the operation the scene's verbose setting instead of a console flag.
const ParserMessageHandler::Row ParserMessageHandler::kRows[] = {
    {qel::msgid::ParserOptions, &ParserMessageHandler::HandleOptions, false, kReportRender,
     &Message2Console::ParserOptions, &Message2Console::OutputOptions},
    {qel::msgid::ParseStatistics, &ParserMessageHandler::HandleStatistics, false, kReportStatistics,
     &Message2Console::ParserStatistics, &Message2Console::ParserTimes},
    {qel::msgid::Progress, &ParserMessageHandler::HandleProgress, true, 0, nullptr, nullptr},
    {qel::msgid::Warning, &ParserMessageHandler::HandleWarning, false, kReportWarning, &Message2Console::WarningMessage,
     nullptr},
    {qel::msgid::PossibleError, &ParserMessageHandler::HandleError, false, kReportWarning,
     &Message2Console::ErrorMessage, nullptr},
    {qel::msgid::Error, &ParserMessageHandler::HandleFatalError, false, kReportFatal,
     &Message2Console::FatalErrorMessage, nullptr},
    {qel::msgid::Debug, &ParserMessageHandler::HandleDebugInfo, false, kReportDebug, &Message2Console::DebugMessage,
     nullptr},
};

ParserMessageHandler::ParserMessageHandler() = default;

ParserMessageHandler::~ParserMessageHandler() = default;

void ParserMessageHandler::HandleMessage(SceneEntry& scene, QELMSType identifier, QELMS_Object& message)
{
    Console* console = scene.console.get();
    // A progress message skips this flush and a debug message skips the next one. Any other
    // identifier passes through both, even when no row handles it.
    if (identifier != qel::msgid::Progress)
    {
        if (console != nullptr)
            console->Flush();
        FlushStream(scene, 1);
    }
    if (identifier != qel::msgid::Debug)
    {
        if (console != nullptr)
            console->Flush();
        FlushStream(scene, kReportDebug);
    }

    DispatchMessageRow(*this, kRows, scene, identifier, message);
}

void ParserMessageHandler::HandleOptions(Console& console, QELMS_Object& message, bool flag)
{
    if (!flag)
        return;
    Message2Console::ParserOptions(message, console);
    Message2Console::OutputOptions(message, console);
}

void ParserMessageHandler::HandleStatistics(Console& console, QELMS_Object& message, bool flag)
{
    if (!flag)
        return;
    Message2Console::ParserStatistics(message, console);
    Message2Console::ParserTimes(message, console);
}

void ParserMessageHandler::HandleProgress(Console& console, QELMS_Object& message, bool)
{
    // Counts are cut to whole thousands: 45678 tokens print as "45K tokens" and 999 as "0K
    // tokens". Another object class leaves the line empty, and the empty text is still handed to
    // PrintLine.
    const QELMSType kind = message.GetType(kQELMSKeyObjectClass);
    std::string line;
    if (kind == qel::objclass::ParserProgress)
        line = Message2Console::ElapsedTimeText(message) + " Parsing " +
               std::to_string(message.GetLongOrDefault(qel::msgkey::TokenCount, 0) / 1000) + "K tokens\r";
    else if (kind == qel::objclass::BoundingProgress)
        line = Message2Console::ElapsedTimeText(message) + " Bounding " +
               std::to_string(message.GetLongOrDefault(qel::msgkey::NodeCount, 0) / 1000) + "K nodes\r";
    console.PrintLine(line);
}

void ParserMessageHandler::HandleWarning(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::FileMessage(console, Message2Console::kWarningKind, message);
}

void ParserMessageHandler::HandleError(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::FileMessage(console, Message2Console::kWarningKind, message);
}

void ParserMessageHandler::HandleFatalError(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::FileMessage(console, Message2Console::kFatalKind, message);
}

void ParserMessageHandler::HandleDebugInfo(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        console.PrintLine(message.GetString(qel::msgkey::ErrorText));
}

} // namespace qel_frontend

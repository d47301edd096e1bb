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

typedef void (*ReportWriter)(QELMS_Object&, qel_base::TextStreamBuffer&);

void FlushStream(SceneEntry& scene, int slot)
{
    if (scene.reportStreams[slot])
        scene.reportStreams[slot]->Flush();
}

/// Writes the reports into the kind's report file and into the all-text
/// report, each when present.
void WriteReports(SceneEntry& scene, int slot, QELMS_Object& message, ReportWriter first, ReportWriter second)
{
    for (int target : {slot, int(kReportAll)})
    {
        qel_base::TextStreamBuffer* stream = scene.reportStreams[target].get();
        if (stream == nullptr)
            continue;
        first(message, *stream);
        if (second != nullptr)
            second(message, *stream);
    }
}

} // namespace

ParserMessageHandler::ParserMessageHandler() = default;

ParserMessageHandler::~ParserMessageHandler() = default;

void ParserMessageHandler::HandleMessage(SceneEntry& scene, QELMSType identifier, QELMS_Object& message)
{
    Console* console = scene.console.get();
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

    // The operation first (when there is a console to print on), then the
    // kind's report file, then the all-text report.
    typedef void (ParserMessageHandler::*Operation)(Console&, QELMS_Object&, bool);
    Operation operation = nullptr;
    bool flag = false;
    int slot = 0;
    ReportWriter first = nullptr;
    ReportWriter second = nullptr;
    if (identifier == qel::msgid::ParserOptions)
    {
        operation = &ParserMessageHandler::HandleOptions;
        slot = kReportRender;
        first = &Message2Console::ParserOptions;
        second = &Message2Console::OutputOptions;
    }
    else if (identifier == qel::msgid::ParseStatistics)
    {
        operation = &ParserMessageHandler::HandleStatistics;
        slot = kReportStatistics;
        first = &Message2Console::ParserStatistics;
        second = &Message2Console::ParserTimes;
    }
    else if (identifier == qel::msgid::Progress)
    {
        operation = &ParserMessageHandler::HandleProgress;
    }
    else if (identifier == qel::msgid::Warning)
    {
        operation = &ParserMessageHandler::HandleWarning;
        slot = kReportWarning;
        first = &Message2Console::WarningMessage;
    }
    else if (identifier == qel::msgid::PossibleError)
    {
        operation = &ParserMessageHandler::HandleError;
        slot = kReportWarning;
        first = &Message2Console::ErrorMessage;
    }
    else if (identifier == qel::msgid::Error)
    {
        operation = &ParserMessageHandler::HandleFatalError;
        slot = kReportFatal;
        first = &Message2Console::FatalErrorMessage;
    }
    else if (identifier == qel::msgid::Debug)
    {
        operation = &ParserMessageHandler::HandleDebugInfo;
        slot = kReportDebug;
        first = &Message2Console::DebugMessage;
    }
    else
        return;

    flag = (operation == &ParserMessageHandler::HandleProgress) ? scene.verbose : scene.consoleFlags[slot];
    if (console != nullptr)
        (this->*operation)(*console, message, flag);
    if (first != nullptr)
        WriteReports(scene, slot, message, first, second);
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

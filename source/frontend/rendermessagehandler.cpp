// The render message handler (see rendermessagehandler.h).
#include "frontend/rendermessagehandler.h"

#include <cstdint>
#include <string>

#include "qelms/messagecatalogue.h"
#include "frontend/console.h"
#include "frontend/message2console.h"

namespace qel_frontend
{

namespace
{

/// done · 100 / total in 64 bits (an image of more than 21 million pixels
/// would overflow 32), 0 for a total below 1.
/// A count sent as a 32-bit integer, or as a 64-bit one when it is larger
/// (pixel counts of a window beyond 2^31 pixels); `absent` without one.
std::int64_t Count(QELMS_Object& message, QELMSType key, std::int64_t absent)
{
    if (!message.HasKey(key))
        return absent;
    QELMS_Attribute value;
    message.Get(key, value);
    if (value.GetValueType() == kQELMSTypeInt8)
        return message.GetLong(key);
    return message.GetInt(key);
}

// The fraction is cut off, so 100 shows only once `done` reaches `total`: 307199 of 307200 pixels
// give 30719900 / 307200 = 99.
std::int64_t Percent(std::int64_t done, std::int64_t total)
{
    return total < 1 ? 0 : done * 100 / total;
}

} // namespace

// Each row ties an identifier to its handler, a report slot and up to two Message2Console
// functions. The handlers are pointers to virtual members, so a call through a row on a derived
// object reaches its override. The statistics row names the same two functions, in the same order,
// that HandleStatistics calls for the console.
const RenderMessageHandler::Row RenderMessageHandler::kRows[] = {
    {qel::msgid::RenderOptions, &RenderMessageHandler::HandleOptions, false, kReportRender,
     &Message2Console::RenderOptions, nullptr},
    {qel::msgid::RenderStatistics, &RenderMessageHandler::HandleStatistics, false, kReportStatistics,
     &Message2Console::RenderStatistics, &Message2Console::RenderTimes},
    {qel::msgid::Progress, &RenderMessageHandler::HandleProgress, true, 0, nullptr, nullptr},
    {qel::msgid::Warning, &RenderMessageHandler::HandleWarning, false, kReportWarning, &Message2Console::WarningMessage,
     nullptr},
    {qel::msgid::PossibleError, &RenderMessageHandler::HandleError, false, kReportWarning,
     &Message2Console::ErrorMessage, nullptr},
    {qel::msgid::Error, &RenderMessageHandler::HandleFatalError, false, kReportFatal,
     &Message2Console::FatalErrorMessage, nullptr},
};

RenderMessageHandler::RenderMessageHandler() = default;

RenderMessageHandler::~RenderMessageHandler() = default;

void RenderMessageHandler::HandleMessage(SceneEntry& scene, ViewEntry&, QELMSType identifier, QELMS_Object& message)
{
    Console* console = scene.console.get();
    // What the console or the stream in slot 1 still holds goes out before any other kind of
    // message is handled; progress messages skip this.
    if (identifier != qel::msgid::Progress)
    {
        if (console != nullptr)
            console->Flush();
        if (scene.reportStreams[1])
            scene.reportStreams[1]->Flush();
    }

    DispatchMessageRow(*this, kRows, scene, identifier, message);
}

void RenderMessageHandler::HandleOptions(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::RenderOptions(message, console);
}

// One message makes two blocks of text, the statistics first and then the times.
void RenderMessageHandler::HandleStatistics(Console& console, QELMS_Object& message, bool flag)
{
    if (!flag)
        return;
    Message2Console::RenderStatistics(message, console);
    Message2Console::RenderTimes(message, console);
}

// The object class picks the wording; the unnamed bool has no effect here. Each text ends in four
// blanks and a carriage return: the return goes back to the start of the line, and the blanks
// cover the tail of a slightly longer text shown before.
void RenderMessageHandler::HandleProgress(Console& console, QELMS_Object& message, bool)
{
    const QELMSType kind = message.GetType(kQELMSKeyObjectClass);
    std::string line;
    if (kind == qel::objclass::PhotonProgress)
    {
        line = Message2Console::ElapsedTimeText(message) + " Photons " +
               std::to_string(message.GetIntOrDefault(qel::msgkey::PhotonCount, 0)) + "    \r";
    }
    else if (kind == qel::objclass::RadiosityProgress || kind == qel::objclass::RenderProgress)
    {
        // A missing count is read as 0, and Percent gives 0 for a total of 0, so a message without
        // counts reads "0 of 0 pixels (0%)".
        const std::int64_t total = Count(message, qel::msgkey::PixelTotal, 0);
        const std::int64_t done = Count(message, qel::msgkey::PixelsCompleted, 0);
        const std::string counts =
            std::to_string(done) + " of " + std::to_string(total) + " pixels (" + std::to_string(Percent(done, total)) + "%)";
        if (kind == qel::objclass::RadiosityProgress)
            line = Message2Console::ElapsedTimeText(message) + " Radiosity pretrace completed " + counts + "    \r";
        else
            line = Message2Console::ElapsedTimeText(message) + "Rendering completed " + counts + " and " +
                   std::to_string(Count(message, qel::msgkey::PixelsPending, 0)) + " pixels pending    \r";
    }
    // This runs for every object class; one that matches no branch above hands on an empty line.
    console.PrintLine(line);
}

void RenderMessageHandler::HandleWarning(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::FileMessage(console, Message2Console::kWarningKind, message);
}

void RenderMessageHandler::HandleError(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::FileMessage(console, Message2Console::kWarningKind, message);
}

// Differs from HandleWarning only in the kind passed on, kFatalKind; with the flag off it prints
// nothing.
void RenderMessageHandler::HandleFatalError(Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        Message2Console::FileMessage(console, Message2Console::kFatalKind, message);
}

} // namespace qel_frontend

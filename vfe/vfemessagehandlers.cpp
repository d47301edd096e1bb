// What the session makes of the back end's parse and render reports.
#include "vfe/vfemessagehandlers.h"

#include <boost/format.hpp>

#include <string>

#include "qelms/messagecatalogue.h"
#include "base/exception.h"
#include "frontend/console.h"
#include "frontend/message2console.h"
#include "vfe/vfesession.h"

namespace vfe
{

namespace
{

namespace M2C = qel_frontend::Message2Console;
namespace msgkey = qel::msgkey;

/// The buffer sizes the message texts are read into (terminator included).
constexpr std::size_t kFileBufferUnits = 4096 / sizeof(qel_base::UCS2);
constexpr std::size_t kTextBufferBytes = 2048;

/// An integer attribute of either width, or the default when it is absent
/// or not an integer.
std::int64_t IntegerOr(QELMS_Object& message, QELMSType key, std::int64_t defaultValue)
{
    // An absent key returns early without touching the attribute. Past this point a type other
    // than the two tested below, or a qel_base::Exception from the reads, falls through to the
    // same default, so callers need no checks of their own.
    if (!message.HasKey(key))
        return defaultValue;
    // The type is looked at first: progress messages, one per rendered
    // block, carry 32-bit counts, and a failed read costs a thrown exception.
    try
    {
        QELMS_Attribute value;
        message.Get(key, value);
        if (value.GetValueType() == kQELMSTypeInt8)
            return message.GetLong(key);
        if (value.GetValueType() == kQELMSTypeInt4)
            return message.GetInt(key);
    }
    catch (const qel_base::Exception&)
    {
    }
    return defaultValue;
}

// True only when the key is present and reads as a true boolean. An absent key and a failed read
// both give false, so a caller can't tell them from a stored false.
bool BoolIsTrue(QELMS_Object& message, QELMSType key)
{
    try
    {
        return message.HasKey(key) && message.GetBool(key);
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
}

/// Keeps a saturated 32-bit value of a 64-bit count.
int Clamp32(std::int64_t value)
{
    // Saturating keeps the sign and order of large counts: 3000000000 becomes 2147483647, where a
    // bare cast would typically give a negative number.
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<int>(value);
}

void Print(qel_frontend::Console& console, const std::string& text)
{
    console.Printf("%s\n", text.c_str());
}

} // namespace

// The product is formed in double because done * 100 could overflow 64 bits for huge counts. 2 of
// 3 gives 66, not 67, and the result passes 100 when done exceeds total.
int PercentOf(std::int64_t done, std::int64_t total)
{
    if (total < 1)
        return 0;
    return static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(total));
}

QELMSMessageDetails::QELMSMessageDetails(QELMS_Object& message)
{
    // the attributes are read from a copy of the message
    QELMS_Object copy(message);
    if (copy.HasKey(qel::msgkey::FileName))
    {
        try
        {
            UCS2File = copy.GetUCS2String(qel::msgkey::FileName);
            // The name is cut before it is converted, so File and UCS2File both come from the same
            // shortened name. One unit is left for the terminator.
            if (UCS2File.size() >= kFileBufferUnits)
                UCS2File.resize(kFileBufferUnits - 1);
            File = qel_base::ConvertUCS2ToASCII(UCS2File);
        }
        catch (const qel_base::Exception&)
        {
            // File is assigned only after a successful conversion, so clearing the wide name here
            // leaves both names empty together and the message counts as having no file.
            UCS2File.clear();
        }
    }
    if (copy.HasKey(qel::msgkey::ErrorText))
    {
        try
        {
            Message = copy.GetString(qel::msgkey::ErrorText);
            if (Message.size() >= kTextBufferBytes)
                Message.resize(kTextBufferBytes - 1);
        }
        catch (const qel_base::Exception&)
        {
            Message.clear();
        }
    }
    // A missing line becomes 0, which the parser handlers below treat as having no position, since
    // they ask for Line > 0.
    Line = Clamp32(IntegerOr(copy, qel::msgkey::Line, 0));
    // The stored column is moved up by one: 0 becomes 1 and 7 becomes 8. The default of -1 makes
    // an unreadable column come out as 0, the same as an absent one.
    if (copy.HasKey(qel::msgkey::Column))
        Col = Clamp32(IntegerOr(copy, qel::msgkey::Column, -1) + 1);
    FilePos = IntegerOr(copy, qel::msgkey::FilePosition, -1);
}

QELMSMessageDetails::~QELMSMessageDetails() = default;

// The session is looked up once, here, and held without ownership, so it must outlive the
// handler's use of it.
vfeParserMessageHandler::vfeParserMessageHandler() : m_Session(&GetCurrentSession()) {}

vfeParserMessageHandler::~vfeParserMessageHandler() = default;

void vfeParserMessageHandler::HandleOptions(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    // The three session flags are taken before the console flag is tested, so the session learns
    // them even when nothing is printed. They are only ever switched on here; a false or absent
    // option leaves the session as it was.
    if (BoolIsTrue(message, msgkey::OutputAlpha))
        m_Session->SetUsingAlpha();
    if (BoolIsTrue(message, msgkey::ClocklessAnimation))
        m_Session->SetClocklessAnimation();
    if (BoolIsTrue(message, msgkey::RealTimeRaytracing))
        m_Session->SetRealTimeRaytracing();
    if (flag)
    {
        M2C::ParserOptions(message, console);
        M2C::OutputOptions(message, console);
    }
}

void vfeParserMessageHandler::HandleStatistics(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    if (!flag)
        return;
    M2C::ParserStatistics(message, console);
    M2C::ParserTimes(message, console);
}

void vfeParserMessageHandler::HandleProgress(qel_frontend::Console&, QELMS_Object& message, bool)
{
    const QELMSType kind = message.GetType(kQELMSKeyObjectClass);
    if (kind == qel::objclass::ParserProgress)
    {
        // Integer division drops the remainder, so 1999 tokens show as 1K and anything under 1000
        // as 0K.
        const std::int64_t tokens = IntegerOr(message, qel::msgkey::TokenCount, 0) / 1000;
        m_Session->AppendStatusMessage((boost::format("Parsing %uK tokens") % tokens).str(), 0);
    }
    else if (kind == qel::objclass::BoundingProgress)
    {
        const std::int64_t nodes = IntegerOr(message, qel::msgkey::NodeCount, 0) / 1000;
        m_Session->AppendStatusMessage((boost::format("Constructed %uK BSP nodes") % nodes).str(), 0);
    }
}

void vfeParserMessageHandler::HandleWarning(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    const ParseWarningDetails d(message);
    // A warning without text is dropped even if it has a position, unlike an error, which
    // HandleError still reports by its position.
    if (d.Message.empty())
        return;
    const bool consoleMode = m_Session->GetConsoleOutputMode();
    if (!consoleMode)
        m_Session->AppendWarningMessage(d.Message, d.UCS2File, d.Line, d.Col);
    // The queue above gets text and position as separate fields; the status or console line has to
    // carry the position inside the text, and does so only when both file and line are known.
    std::string text = d.Message;
    if (!d.File.empty() && d.Line > 0)
        text = (boost::format("File '%s' line %d: %s") % d.File % d.Line % d.Message).str();
    if (!consoleMode)
        m_Session->AppendStatusMessage(text, 0);
    else if (flag)
        Print(console, text);
}

void vfeParserMessageHandler::HandleError(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    const ParseErrorDetails d(message);
    const bool located = !d.File.empty() && d.Line > 0;
    // From here on an empty message implies a known position, which is why the first branch below
    // can use File and Line without testing them.
    if (d.Message.empty() && !located)
        return;
    const bool consoleMode = m_Session->GetConsoleOutputMode();
    if (!consoleMode)
        m_Session->AppendErrorMessage(d.Message, d.UCS2File, d.Line, d.Col);
    std::string text;
    if (d.Message.empty())
        text = (boost::format("Parse error in file '%s' at line %d") % d.File % d.Line).str();
    else if (located)
        text = (boost::format("File '%s' line %d: %s") % d.File % d.Line % d.Message).str();
    else
        text = d.Message;
    if (!consoleMode)
        m_Session->AppendStatusMessage(text, 0);
    else if (flag)
        Print(console, text);
}

void vfeParserMessageHandler::HandleFatalError(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    // Set before the call because HandleError may return early on a message with neither text nor
    // position, and it does not set the flag itself.
    m_Session->SetFailed();
    // The qualified name bypasses virtual dispatch, so this class's HandleError runs even if a
    // derived class overrides it.
    vfeParserMessageHandler::HandleError(console, message, flag);
}

void vfeParserMessageHandler::HandleDebugInfo(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    const std::string text = message.GetString(qel::msgkey::ErrorText);
    if (m_Session->GetConsoleOutputMode())
    {
        if (flag)
            Print(console, text);
    }
    else
        m_Session->AppendConsoleMessage(vfeSession::mDebug, text, false);
}

vfeRenderMessageHandler::vfeRenderMessageHandler() : m_Session(&GetCurrentSession()) {}

vfeRenderMessageHandler::~vfeRenderMessageHandler() = default;

void vfeRenderMessageHandler::HandleOptions(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        M2C::RenderOptions(message, console);
}

void vfeRenderMessageHandler::HandleStatistics(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    if (!flag)
        return;
    M2C::RenderStatistics(message, console);
    M2C::RenderTimes(message, console);
}

void vfeRenderMessageHandler::HandleProgress(qel_frontend::Console&, QELMS_Object& message, bool flag)
{
    const QELMSType kind = message.GetType(kQELMSKeyObjectClass);
    if (kind == qel::objclass::PhotonProgress)
    {
        const std::int64_t photons = IntegerOr(message, qel::msgkey::PhotonCount, 0);
        m_Session->AppendStatusMessage((boost::format("Photon count %u") % photons).str(), 250);
        return;
    }
    // Other message classes leave before the counters are read, so they can't overwrite the
    // session's progress with zeros.
    if (kind != qel::objclass::RadiosityProgress && kind != qel::objclass::RenderProgress)
        return;

    const std::int64_t total = IntegerOr(message, qel::msgkey::PixelTotal, 0);
    const std::int64_t done = IntegerOr(message, qel::msgkey::PixelsCompleted, 0);
    // This gates only the status lines of the render branches below. The session's counters are
    // updated whatever its value, and the photon and radiosity lines are queued regardless.
    const bool show = flag || !m_Session->GetConsoleOutputMode();
    if (kind == qel::objclass::RadiosityProgress)
    {
        const int percent = PercentOf(done, total);
        m_Session->SetPixelsRendered(Clamp32(done), Clamp32(total));
        m_Session->SetPercentComplete(percent);
        m_Session->AppendStatusMessage(
            (boost::format("Performing radiosity pretrace: %d of %d pixels (%d%%)") % done % total % percent).str(),
            250);
        return;
    }

    if (m_Session->GetRealTimeRaytracing())
    {
        // a total of 0 has no frames: the counters keep the done count
        m_Session->SetPixelsRendered(Clamp32(total > 0 ? done % total : done), Clamp32(total));
        const float seconds = static_cast<float>(m_Session->GetElapsedTime()) / 1000.0f;
        const float frames = total > 0 ? static_cast<float>(done / total) : 0.0f;
        // Elapsed time is divided by 1000 to give seconds, so 2 frames in 4000 give 0.5 FPS. The
        // test avoids a division by zero when no time has passed yet.
        const float fps = seconds > 0.0f ? frames / seconds : 0.0f;
        if (show)
            m_Session->AppendStatusMessage(
                (boost::format("Rendered %g frames over %g seconds (%g FPS)") % frames % seconds % fps).str(), 250);
        return;
    }

    const int percent = PercentOf(done, total);
    m_Session->SetPixelsRendered(Clamp32(done), Clamp32(total));
    m_Session->SetPercentComplete(percent);
    // Counters and percentage are already stored at this point, so returning here suppresses only
    // the text.
    if (!show)
        return;
    // One line per finished block: counts that are never negative are put
    // together directly, the same text the format makes.
    if (done >= 0 && total >= 0)
        m_Session->AppendStatusMessage("Rendered " + std::to_string(done) + " of " + std::to_string(total) +
                                           " pixels (" + std::to_string(percent) + "%)",
                                       250);
    else
        m_Session->AppendStatusMessage(
            (boost::format("Rendered %u of %u pixels (%d%%)") % done % total % percent).str(), 250);
}

void vfeRenderMessageHandler::HandleWarning(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    if (flag)
        M2C::FileMessage(console, M2C::kWarningKind, message);
}

void vfeRenderMessageHandler::HandleError(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    // The session is marked failed before the console flag is looked at, so a silenced console
    // still leaves the failure recorded. The parser's HandleError, by contrast, leaves the flag to
    // HandleFatalError.
    m_Session->SetFailed();
    if (flag)
        M2C::FileMessage(console, M2C::kWarningKind, message);
}

void vfeRenderMessageHandler::HandleFatalError(qel_frontend::Console& console, QELMS_Object& message, bool flag)
{
    m_Session->SetFailed();
    if (flag)
        M2C::FileMessage(console, M2C::kFatalKind, message);
}

} // namespace vfe

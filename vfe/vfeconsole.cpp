// The session's console and in-memory preview display.
#include "vfe/vfeconsole.h"

#include <cstring>

namespace vfe
{

namespace
{

constexpr char kFatalParserPrefix[] = "Fatal error in parser: ";

// The parameter carries the session because this runs in the base class initialiser, before
// m_Session is set. A width of -1 asks the session, and a result of 0 or less, from either source,
// becomes 80.
unsigned int WrapWidth(vfeSession* session, int width)
{
    if (width == -1)
        width = session->GetConsoleWidth();
    return width > 0 ? static_cast<unsigned int>(width) : 80u;
}

} // namespace

vfeConsole::vfeConsole(vfeSession* session, int width)
    : Console(WrapWidth(session, width)), m_Session(session), m_Buffer{}, m_Length(0)
{
}

vfeConsole::~vfeConsole() = default;

void vfeConsole::ClearLine()
{
    m_Length = 0;
    m_Buffer[0] = '\0';
}

void vfeConsole::PrintLine(const std::string& text)
{
    PrintLine(text, vfeSession::mUnclassified);
}

void vfeConsole::PrintLine(const char* text, vfeSession::MessageType type)
{
    RawOutput(text, std::strlen(text), type);
    RawOutput("\n", 1, type);
}

void vfeConsole::PrintLine(const std::string& text, vfeSession::MessageType type)
{
    // an empty text must not read as "up to the terminator"
    if (!text.empty())
        RawOutput(text.data(), text.size(), type);
    RawOutput("\n", 1, type);
}

void vfeConsole::RawOutput(const char* text, std::size_t length, vfeSession::MessageType type)
{
    if (text == nullptr)
        return;
    // A zero length means a terminated string, so callers holding text without a terminator must
    // pass its real length.
    if (length == 0)
        length = std::strlen(text);
    // The array size counts the terminator, so one is taken off: the prefix is 23 characters long.
    const std::size_t prefixLength = sizeof kFatalParserPrefix - 1;
    if (m_Session->HadErrorMessage() && length >= prefixLength &&
        std::memcmp(text, kFatalParserPrefix, prefixLength) == 0)
        return;

    // The lone line feed is handled before any copying, so a completely full buffer can still be
    // queued as a line.
    if (length == 1 && text[0] == '\n')
    {
        m_Session->AppendConsoleMessage(type, std::string(m_Buffer, m_Length), false);
        ClearLine();
        return;
    }

    // One place stays reserved for the terminator, so m_Length never exceeds 16383 and the write
    // of the terminator below stays inside the buffer.
    const std::size_t room = kLineBufferSize - 1 - m_Length;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(m_Buffer + m_Length, text, taken);
    m_Length += taken;
    m_Buffer[m_Length] = '\0';

    // With "ab" pending and "cd\nef" arriving, the buffer holds 7 characters and cut is 4: "abcd"
    // is queued, and the remaining 7 - 4 - 1 = 2 characters, "ef", move to the front.
    const void* found = std::memchr(m_Buffer, '\n', m_Length);
    if (found == nullptr)
        return;
    const std::size_t cut = static_cast<std::size_t>(static_cast<const char*>(found) - m_Buffer);
    m_Session->AppendConsoleMessage(type, std::string(m_Buffer, cut), false);
    const std::size_t rest = m_Length - cut - 1;
    // Source and target overlap, which memmove allows and memcpy does not.
    std::memmove(m_Buffer, m_Buffer + cut + 1, rest);
    m_Length = rest;
    m_Buffer[m_Length] = '\0';
}

vfeDisplay::vfeDisplay(unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma, vfeSession* session,
                       bool visible)
    : Display(width, height, std::move(gamma)), m_Session(session), m_VisibleOnCreation(visible)
{
}

vfeDisplay::~vfeDisplay() = default;

void vfeDisplay::Initialise()
{
    // Clearing first makes resize build every pixel anew; resizing alone would keep the old
    // colours.
    m_Pixels.clear();
    m_Pixels.resize(static_cast<std::size_t>(GetWidth()) * GetHeight());
}

void vfeDisplay::DrawPixel(unsigned int x, unsigned int y, const RGBA8& colour)
{
    if (x >= GetWidth() || y >= GetHeight())
        return;
    const std::size_t index = static_cast<std::size_t>(y) * GetWidth() + x;
    // The size check covers an empty buffer, when the coordinates are inside the display but no
    // pixels exist.
    if (index < m_Pixels.size())
        m_Pixels[index] = colour;
}

void vfeDisplay::DrawPixelBlock(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                                const std::vector<RGBA8>& colours)
{
    // Both corners are inclusive. A block from (2,5) to (3,6) takes four colours in the order
    // (2,5), (3,5), (2,6), (3,6).
    std::size_t next = 0;
    for (unsigned int y = y1; y <= y2; ++y)
    {
        for (unsigned int x = x1; x <= x2; ++x)
        {
            if (next >= colours.size())
                return;
            DrawPixel(x, y, colours[next++]);
            if (x == x2)
                break; // x2 may be the largest unsigned value
        }
        // As with x2, leaving before the increment keeps the loop finite when y2 is the largest
        // unsigned value.
        if (y == y2)
            break;
    }
}

void vfeDisplay::Clear()
{
    m_Pixels.clear();
}

} // namespace vfe

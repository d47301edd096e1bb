// The session's console and preview display. vfeConsole is the console that
// scenes print on: it collects text into lines and queues each line in the
// session instead of writing it anywhere. vfeDisplay is the preview display
// of a view: it keeps the rendered pixels in memory and shows nothing.
#ifndef QEL_VFE_VFECONSOLE_H
#define QEL_VFE_VFECONSOLE_H

#include <cstddef>
#include <string>
#include <vector>

#include "frontend/console.h"
#include "frontend/display.h"
#include "vfe/vfesession.h"

namespace vfe
{

class vfeConsole : public qel_frontend::Console
{
public:
    /// The size of the line buffer, terminator included.
    static constexpr std::size_t kLineBufferSize = 16384;

    /// A width of -1 means the session's console width.
    vfeConsole(vfeSession* session, int width = -1);
    ~vfeConsole() override;

    /// Empties the line buffer.
    void ClearLine() override;
    /// The text and a line feed, as plain console text.
    void PrintLine(const std::string& text) override;
    virtual void PrintLine(const char* text, vfeSession::MessageType type);
    virtual void PrintLine(const std::string& text, vfeSession::MessageType type);
    /// Collects `length` characters of the text (all of it when 0) and
    /// queues the first complete line; a lone line feed queues the buffer.
    /// Text beyond the buffer's capacity is dropped. Once the session has
    /// seen an error message, text that begins with "Fatal error in parser: "
    /// is dropped (the message handlers reported the error already).
    virtual void RawOutput(const char* text, std::size_t length, vfeSession::MessageType type);

    /// The unfinished text, for inspection.
    std::string PendingText() const { return std::string(m_Buffer, m_Length); }

private:
    vfeSession* m_Session;
    char m_Buffer[kLineBufferSize];
    std::size_t m_Length;
};

class vfeDisplay : public qel_frontend::Display
{
public:
    vfeDisplay(unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma, vfeSession* session,
               bool visible);
    ~vfeDisplay() override;

    /// Sizes the buffer to width x height pixels, all 0.
    void Initialise() override;
    /// Stores the colour at y * width + x; a pixel outside the display (or
    /// before Initialise) is ignored.
    void DrawPixel(unsigned int x, unsigned int y, const RGBA8& colour) override;
    void DrawRectangleFrame(unsigned int, unsigned int, unsigned int, unsigned int, const RGBA8&) override {}
    void DrawFilledRectangle(unsigned int, unsigned int, unsigned int, unsigned int, const RGBA8&) override {}
    /// Row by row, each pixel through DrawPixel; stops at the end of the
    /// colours.
    void DrawPixelBlock(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                        const std::vector<RGBA8>& colours) override;
    /// Empties the buffer (no pixels until the next Initialise).
    void Clear() override;

    virtual void Show() {}
    virtual void Hide() {}
    virtual void Close() {}

    const std::vector<RGBA8>& GetPixels() const { return m_Pixels; }
    vfeSession* GetSession() const { return m_Session; }
    bool IsVisible() const { return m_VisibleOnCreation; }

private:
    vfeSession* m_Session;
    std::vector<RGBA8> m_Pixels;
    bool m_VisibleOnCreation;
};

} // namespace vfe

#endif

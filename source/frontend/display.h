// The preview display of a view: an abstract surface of width x height
// pixels that the image message handler draws the rendered pixels into,
// already gamma-encoded and dithered to 8 bits per channel. A concrete
// display (the session's) decides what to do with them. Coordinates are
// inclusive; the default rectangle and block operations draw pixel by pixel.
#ifndef QEL_FRONTEND_DISPLAY_H
#define QEL_FRONTEND_DISPLAY_H

#include <vector>

#include "base/image/colourspace.h"

namespace qel_frontend
{

class Display
{
public:
    /// A display colour: red, green, blue, alpha (255 = opaque).
    struct RGBA8
    {
        unsigned char red = 0;
        unsigned char green = 0;
        unsigned char blue = 0;
        unsigned char alpha = 0;
    };

    /// `gamma` encodes the preview colours; it may be empty.
    Display(unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma);
    virtual ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    virtual void Initialise() = 0;
    virtual void DrawPixel(unsigned int x, unsigned int y, const RGBA8& colour) = 0;
    /// The outline: the top and bottom rows, then the left and right columns.
    virtual void DrawRectangleFrame(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                                    const RGBA8& colour);
    virtual void DrawFilledRectangle(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                                     const RGBA8& colour);
    /// One colour per pixel of the rectangle, row by row.
    virtual void DrawPixelBlock(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                                const std::vector<RGBA8>& colours);
    /// Every pixel black and transparent.
    virtual void Clear();

    unsigned int GetWidth() const { return mWidth; }
    unsigned int GetHeight() const { return mHeight; }
    qel_base::SharedGammaCurve GetGamma() const { return mGamma; }

private:
    unsigned int mWidth;
    unsigned int mHeight;
    qel_base::SharedGammaCurve mGamma;
};

} // namespace qel_frontend

#endif

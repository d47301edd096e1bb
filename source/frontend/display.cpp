// The preview display's default drawing operations (see display.h).
#include "frontend/display.h"

#include <cstddef>
#include <utility>

namespace qel_frontend
{

Display::Display(unsigned int width, unsigned int height, qel_base::SharedGammaCurve gamma)
    : mWidth(width), mHeight(height), mGamma(std::move(gamma))
{
}

Display::~Display() = default;

// The loops count in 64 bits so that a rectangle ending at the largest
// coordinate still ends.

void Display::DrawRectangleFrame(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                                 const RGBA8& colour)
{
    for (unsigned long long x = x1; x <= x2; ++x)
    {
        DrawPixel(unsigned(x), y1, colour);
        DrawPixel(unsigned(x), y2, colour);
    }
    for (unsigned long long y = y1; y <= y2; ++y)
    {
        DrawPixel(x1, unsigned(y), colour);
        DrawPixel(x2, unsigned(y), colour);
    }
}

void Display::DrawFilledRectangle(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                                  const RGBA8& colour)
{
    for (unsigned long long y = y1; y <= y2; ++y)
        for (unsigned long long x = x1; x <= x2; ++x)
            DrawPixel(unsigned(x), unsigned(y), colour);
}

void Display::DrawPixelBlock(unsigned int x1, unsigned int y1, unsigned int x2, unsigned int y2,
                             const std::vector<RGBA8>& colours)
{
    std::size_t i = 0;
    for (unsigned long long y = y1; y <= y2; ++y)
        for (unsigned long long x = x1; x <= x2; ++x, ++i)
        {
            // A list shorter than the rectangle ends the drawing.
            if (i >= colours.size())
                return;
            DrawPixel(unsigned(x), unsigned(y), colours[i]);
        }
}

void Display::Clear()
{
    const RGBA8 black;
    for (unsigned int y = 0; y < mHeight; ++y)
        for (unsigned int x = 0; x < mWidth; ++x)
            DrawPixel(x, y, black);
}

} // namespace qel_frontend

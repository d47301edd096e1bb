// Draws the pixels of a view's 'VImg' messages. Every pixel message goes to
// the preview display (gamma-encoded, ordered-dithered, 8 bits per
// channel); a message that carries its block number 'PiId' holds final
// pixels, which are also stored unconverted in the output image and
// appended whole to the render-state file, from which an interrupted render
// can be continued.
//
// Messages come from the back end and, when a render is continued, from a
// render-state file, which is outside input: every point, square and block
// is clipped to the image and to the display, a block whose rectangle is
// inverted and a colour list shorter than its positions or rectangle need
// are refused before anything is drawn.
#ifndef QEL_FRONTEND_IMAGEMESSAGEHANDLER_H
#define QEL_FRONTEND_IMAGEMESSAGEHANDLER_H

#include "frontend/display.h"
#include "frontend/renderrecords.h"
#include "qelms/qelmscpp.h"

namespace qel_frontend
{

class ImageMessageHandler
{
public:
    ImageMessageHandler();
    virtual ~ImageMessageHandler();

    /// 'PxSe' and 'PxBS' are drawn; 'RxRS', 'ReFS', 'FiRS' and any other
    /// identifier do nothing. The scene record is not read.
    void HandleMessage(SceneEntry& scene, ViewEntry& view, QELMSType identifier, QELMS_Object& message);

    /// The preview colour of a message colour (red, green, blue, filter,
    /// transmit) at pixel (x, y): colours divided by the opacity, encoded
    /// with the curve (none or neutral: unchanged), and dithered by the 4 x 4
    /// ordered-dither table into bytes; alpha is the opacity, dithered.
    static Display::RGBA8 DisplayColour(unsigned int x, unsigned int y, const float* colour,
                                        const qel_base::SharedGammaCurve& gamma);

protected:
    /// A list of points ('PPos' x and y each, 'PCol' five floats each), each
    /// standing for a square of 'PiSi' pixels.
    virtual void DrawPixelSet(ViewEntry& view, QELMS_Object& message, bool final);
    /// A rectangle ('Left', 'Top ', 'Righ', 'Bott', inclusive) with five
    /// floats per pixel in 'PBlo', row by row.
    virtual void DrawPixelBlockSet(ViewEntry& view, QELMS_Object& message, bool final);
    virtual void DrawPixelRowSet(ViewEntry& view, QELMS_Object& message, bool final);
    virtual void DrawRectangleFrameSet(ViewEntry& view, QELMS_Object& message, bool final);
    virtual void DrawFilledRectangleSet(ViewEntry& view, QELMS_Object& message, bool final);
};

} // namespace qel_frontend

#endif

// The image message handler: preview colours, what goes into the output
// image and the render-state file, and pixel messages that do not fit the
// image (as a damaged or hostile state file may hold them).
#include "frontend/imagemessagehandler.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "frontend/renderstatewriter.h"
#include "frontendtesthelpers.h"

namespace fe = qel_frontend;
namespace msgkey = qel::msgkey;

namespace
{

class ImageMessages : public ::testing::Test
{
protected:
    ImageMessages()
    {
        // The pixels start without red, which ImagePixelsWithRed() relies on when it counts what a
        // test has stored.
        view.image.reset(qel_base::Image::Create(kWidth, kHeight, qel_base::Image::RGBFTFloat));
        display = std::make_shared<fetest::RecordingDisplay>(kWidth, kHeight, qel_base::NeutralGammaCurve::Instance());
        // Without this call the recording display has no pixels yet and would count each DrawPixel
        // as outside.
        display->Initialise();
        view.display = display;
    }

    /// A point set: (x, y) pairs and five floats per point.
    static QELMS_Message Points(const std::vector<int>& positions, const std::vector<float>& colours, int size,
                                bool final)
    {
        QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, qel::msgid::PixelSet);
        // It is the presence of the id that marks a pixel as final, not its value: 0 is used here
        // and 3 in Block, and both are stored.
        if (final)
            message.SetInt(msgkey::PixelId, 0);
        // The size is the side of the square that each point fills, with the given position as its
        // top left corner.
        message.SetInt(msgkey::PixelSize, size);
        message.SetIntVector(msgkey::PixelPositions, positions);
        QELMS_Attribute list(colours);
        message.Set(msgkey::PixelColors, list);
        return message;
    }
    /// A block set of the rectangle with `floats` colour floats of red r.
    static QELMS_Message Block(int left, int top, int right, int bottom, std::size_t floats, float red, bool final)
    {
        // The corners are inclusive, so the rectangle 4, 4 to 7, 5 covers 4 x 2 = 8 pixels and
        // needs 40 floats.
        QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, qel::msgid::PixelBlockSet);
        if (final)
            message.SetInt(msgkey::PixelId, 3);
        message.SetInt(msgkey::PixelSize, 1);
        message.SetInt(msgkey::Left, left);
        message.SetInt(msgkey::Top, top);
        message.SetInt(msgkey::Right, right);
        message.SetInt(msgkey::Bottom, bottom);
        // The number of floats is passed in and not worked out from the rectangle, so that a test
        // can build a list that does not fit.
        std::vector<float> colours(floats, 0.0f);
        // A pixel takes five floats with red first, hence the step of 5.
        for (std::size_t i = 0; i < floats; i += 5)
            colours[i] = red;
        QELMS_Attribute list(colours);
        message.Set(msgkey::PixelBlock, list);
        return message;
    }

    void Handle(QELMS_Message message)
    {
        // The handler is told the message's own identifier, so one helper serves point sets and
        // block sets.
        handler.HandleMessage(scene, view, message.GetIdentifier(), message);
    }
    float Red(unsigned int x, unsigned int y) const
    {
        float r = 0, g = 0, b = 0, t = 0;
        view.image->GetRGBT(x, y, r, g, b, t);
        return r;
    }
    // Counts by red alone: a pixel stored with red 0 is not seen, so the tests give their pixels a
    // red above 0.
    int ImagePixelsWithRed() const
    {
        int n = 0;
        for (unsigned int y = 0; y < kHeight; ++y)
            for (unsigned int x = 0; x < kWidth; ++x)
                n += Red(x, y) != 0.0f ? 1 : 0;
        return n;
    }
    /// The file's size once every record handed to its writer is in it.
    std::size_t StateFileSize()
    {
        // The writer may still hold records at this point. Reading the size without waiting would
        // give a result that depends on timing.
        if (view.renderStateStream)
            view.renderStateStream->Wait();
        return qeltest::ReadFile(folder.file("v.qel-state")).size();
    }
    void OpenStateFile()
    {
        std::shared_ptr<qel_base::OStream> stream =
            qel_base::NewOStream(qel_base::Path(folder.file("v.qel-state").c_str()), 22, false);
        // An ASSERT in a helper leaves only the helper. The calling test would go on without a
        // state stream.
        ASSERT_NE(stream, nullptr);
        view.renderStateStream = std::make_shared<fe::RenderStateWriter>(stream);
    }

    static constexpr unsigned int kWidth = 16;
    static constexpr unsigned int kHeight = 12;

    fetest::OpenSession session;
    qeltest::TempDir folder;
    fe::SceneEntry scene;
    fe::ViewEntry view;
    // The same display as view.display, kept with its own type so that tests can read what it
    // recorded.
    std::shared_ptr<fetest::RecordingDisplay> display;
    fe::ImageMessageHandler handler;
};

TEST_F(ImageMessages, DithersAndEncodesThePreviewColour)
{
    const qel_base::SharedGammaCurve neutral = qel_base::NeutralGammaCurve::Instance();
    // Five floats per colour, with the transparency last. It is 0 here, which makes the alpha 255.
    const float half[5] = {0.5f, 0.25f, 1.0f, 0.0f, 0.0f};
    const fe::Display::RGBA8 at00 = fe::ImageMessageHandler::DisplayColour(0, 0, half, neutral);
    EXPECT_EQ(at00.red, 127);   // floor((0.5 - 0.4375 / 255) * 255 + 0.5)
    EXPECT_EQ(at00.alpha, 255);
    // The offset is now +0.5, so the sum is 127.5 + 0.5 + 0.5 = 128.5, which is floored to 128.
    EXPECT_EQ(fe::ImageMessageHandler::DisplayColour(3, 0, half, neutral).red, 128); // table entry 0.5
    // Modulo 4 the position (7, 4) is (3, 0), the one tested above.
    EXPECT_EQ(fe::ImageMessageHandler::DisplayColour(7, 4, half, neutral).red, 128); // positions repeat by 4
    // A missing curve has to behave like the neutral one.
    EXPECT_EQ(fe::ImageMessageHandler::DisplayColour(0, 0, half, nullptr).red, 127);

    // Fully transparent: colours divided by 1e-6, alpha from the dither alone.
    const float clear[5] = {0.0f, 1e-7f, 0.0f, 0.0f, 1.0f};
    // The dither offset at (3, 0) is +0.5. Green is 1e-7 / 1e-6 = 0.1, so 25.5 + 0.5 + 0.5 = 26.5
    // is floored to 26.
    const fe::Display::RGBA8 transparent = fe::ImageMessageHandler::DisplayColour(3, 0, clear, neutral);
    EXPECT_LE(transparent.alpha, 1);  // floor(0.5 / 255 * 255 + 0.5), give or take rounding
    EXPECT_EQ(transparent.green, 26); // 0.1 after the division
    EXPECT_LE(transparent.red, 1);

    // Half transparent: colours come out of premultiplication.
    const float premultiplied[5] = {0.25f, 0.0f, 0.0f, 0.0f, 0.5f};
    // 0.25 / 0.5 gives back 0.5. Without the division red would be near 64.
    EXPECT_EQ(fe::ImageMessageHandler::DisplayColour(1, 1, premultiplied, neutral).red, 127);

    // A gamma curve encodes the colour before dithering.
    const qel_base::SharedGammaCurve srgb = qel_base::MakeGammaCurve(3, 2.2f);
    // A gamma of about 2.2 lifts 0.5 to roughly 0.73, or about 187 of 255. The limit of 180 lies
    // well above the 127 of the colour without encoding.
    EXPECT_GT(fe::ImageMessageHandler::DisplayColour(0, 0, half, srgb).red, 180);
}

TEST_F(ImageMessages, StoresOnlyFinalPixelsInTheImageAndTheStateFile)
{
    OpenStateFile();
    // The same pixel is sent twice, first as a preview and then as final, so that the only
    // difference is the id.
    Handle(Points({1, 2}, {0.5f, 0.0f, 0.0f, 0.0f, 0.0f}, 1, false));
    EXPECT_EQ(display->At(1, 2).red, 128) << "previews reach the display"; // dithered by +0.4375
    EXPECT_EQ(ImagePixelsWithRed(), 0) << "but not the image";
    EXPECT_EQ(StateFileSize(), 0u) << "nor the state file";

    Handle(Points({1, 2, 3, 4}, {0.5f, 0, 0, 0, 0, 0.75f, 0, 0, 0, 0}, 1, true));
    EXPECT_FLOAT_EQ(Red(1, 2), 0.5f);
    EXPECT_FLOAT_EQ(Red(3, 4), 0.75f);
    // Kept to show further down that the block is added to the file after the points.
    const std::size_t afterPoints = StateFileSize();
    EXPECT_GT(afterPoints, 0u) << "written with the message";

    Handle(Block(4, 4, 7, 5, 8 * 5, 0.25f, true));
    EXPECT_FLOAT_EQ(Red(7, 5), 0.25f);
    // The block starts at x = 4, next to the point at (3, 4), so nothing overlaps and the counts
    // simply add up.
    EXPECT_EQ(ImagePixelsWithRed(), 2 + 8);
    EXPECT_GT(StateFileSize(), afterPoints);

    // The file holds the whole messages, readable as records.
    view.renderStateStream.reset();
    std::unique_ptr<qel_base::IStream> in = qel_base::NewIStream(qel_base::Path(folder.file("v.qel-state").c_str()), 22);
    ASSERT_NE(in, nullptr);
    QELMS_Object::InputStreamT<qel_base::IStream> records(*in);
    // The records come back in the order in which they were handled, points first.
    QELMS_Message first, second;
    first.Read(records);
    second.Read(records);
    EXPECT_EQ(first.GetIdentifier(), qel::msgid::PixelSet);
    EXPECT_EQ(second.GetIdentifier(), qel::msgid::PixelBlockSet);
    // The id given by Block comes back from the file, so the message was stored with its fields
    // and not just its colours.
    EXPECT_EQ(second.GetInt(msgkey::PixelId), 3);
}

TEST_F(ImageMessages, StoresFinalPixelsWithoutADisplay)
{
    // Only the view lets go of its display. Final pixels must reach the image and the state file
    // even when there is no preview.
    view.display.reset();
    OpenStateFile();
    Handle(Block(0, 0, 1, 1, 4 * 5, 0.5f, true));
    EXPECT_EQ(ImagePixelsWithRed(), 4);
    EXPECT_GT(StateFileSize(), 0u);
}

TEST_F(ImageMessages, ClipsSquaresAndBlocksToTheImage)
{
    // A preview point of size 8 at the right edge fills only what is inside.
    Handle(Points({12, 0}, {0.5f, 0, 0, 0, 0}, 8, true));
    // The square spans x from 12 to 19 and y from 0 to 7. Columns 12 to 15 are inside, which
    // leaves 4 x 8 pixels.
    EXPECT_EQ(ImagePixelsWithRed(), 4 * 8);
    EXPECT_EQ(display->outside, 0) << "the display is given only what it has";
    EXPECT_EQ(display->At(15, 7).red, 127);

    // Blocks and points beyond the image, also far beyond and negative.
    const int far = 2000000000;
    // 4 x 4 pixels, of which columns 14 and 15 in rows 10 and 11 are inside.
    Handle(Block(14, 10, 17, 13, 16 * 5, 0.25f, true));
    // 4 x 3 pixels, of which only (0, 0) is inside.
    Handle(Block(-3, -2, 0, 0, 12 * 5, 0.125f, true));
    Handle(Block(far, far, far + 1, far, 2 * 5, 0.125f, true));
    // Three points, each outside in its own way: both coordinates negative, x too large, y too
    // large.
    Handle(Points({-1, -1, far, 3, 0, far}, std::vector<float>(15, 0.5f), 1, true));
    // The square covers x from -4 to 1 and y from 6 to 11, so 2 x 6 pixels are left.
    Handle(Points({-4, 6}, std::vector<float>(5, 0.5f), 6, true));
    EXPECT_FLOAT_EQ(Red(15, 11), 0.25f);
    EXPECT_FLOAT_EQ(Red(0, 0), 0.125f) << "the one pixel of the block inside";
    EXPECT_FLOAT_EQ(Red(1, 11), 0.5f) << "the part of the square inside";
    // The first square, the two blocks and the last square do not overlap: 32 + 4 + 1 + 12 = 49.
    EXPECT_EQ(ImagePixelsWithRed(), 4 * 8 + 4 + 1 + 2 * 6);
    EXPECT_EQ(display->outside, 0);
}

TEST_F(ImageMessages, RefusesPixelListsThatDoNotFitTheirPositionsOrRectangle)
{
    OpenStateFile();
    // The inverted blocks carry 80 floats, the right number for 4 x 4 pixels, so only the order of
    // the corners can be the reason for refusal. The huge block has about 4e18 pixels; times five
    // floats that is more than 64 bits can hold, so a wrapped product must not pass for a match.
    const struct
    {
        const char* name;
        QELMS_Message message;
        const char* text;
    } rows[] = {
        {"3 points and 14 floats", Points({0, 0, 1, 1, 2, 2}, std::vector<float>(14, 0.5f), 1, true),
         "Number of pixel colors and pixel positions does not match!"},
        {"a block short of one pixel", Block(0, 0, 3, 3, 15 * 5, 0.5f, true),
         "Number of pixel colors and pixel block size does not match!"},
        {"a block short of one float", Block(0, 0, 3, 3, 16 * 5 - 1, 0.5f, true),
         "Number of pixel colors and pixel block size does not match!"},
        {"a huge block with few colours", Block(0, 0, 2000000000, 2000000000, 5, 0.5f, true),
         "Number of pixel colors and pixel block size does not match!"},
        {"an inverted block", Block(3, 0, 0, 3, 16 * 5, 0.5f, true), "Pixel block rectangle is inverted!"},
        {"an upside-down block", Block(0, 3, 3, 0, 16 * 5, 0.5f, true), "Pixel block rectangle is inverted!"},
    };
    for (const auto& row : rows)
    {
        QELMS_Message message(row.message);
        try
        {
            Handle(message);
            // Reached only if the handler accepted the message.
            ADD_FAILURE() << row.name;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_STREQ(e.what(), row.text) << row.name;
            EXPECT_EQ(e.code(), qel_base::ErrInvalidDataSize) << row.name;
        }
    }
    // The messages are marked final and have red above 0, so even a partly drawn one would show up
    // here. The check has to come before the first pixel is drawn or stored.
    EXPECT_EQ(ImagePixelsWithRed(), 0) << "nothing is drawn";
    EXPECT_TRUE(display->drawn.empty());
    EXPECT_EQ(StateFileSize(), 0u) << "nor stored";
}

TEST_F(ImageMessages, IgnoresTheOtherPixelMessages)
{
    for (QELMSType identifier : {qel::msgid::PixelRowSet, qel::msgid::RectangleFrameSet,
                                 qel::msgid::FilledRectangleSet, QELMSFourCC("Zzzz")})
    {
        QELMS_Message message(qel::objclass::PixelData, qel::msgclass::ViewImage, identifier);
        // With an id these messages would count as final, so it is their identifier alone that
        // makes the handler pass over them.
        message.SetInt(msgkey::PixelId, 1);
        handler.HandleMessage(scene, view, identifier, message);
    }
    EXPECT_TRUE(display->drawn.empty());
}

// ---------------------------------------------------------------------------
// The display's default drawing

TEST(Display, DrawsRectanglesAndBlocksPixelByPixel)
{
    fetest::RecordingDisplay display(6, 4);
    display.Initialise();
    fe::Display::RGBA8 white;
    white.red = white.green = white.blue = white.alpha = 255;

    display.DrawRectangleFrame(1, 1, 3, 2, white);
    // For each x the top pixel comes before the bottom one, then for each y the left before the
    // right. Both passes include the corners.
    const std::vector<std::pair<unsigned int, unsigned int>> frame = {
        {1, 1}, {1, 2}, {2, 1}, {2, 2}, {3, 1}, {3, 2}, {1, 1}, {3, 1}, {1, 2}, {3, 2}};
    EXPECT_EQ(display.drawn, frame) << "rows first, then columns; corners twice";

    // The display keeps adding to this list, so it is emptied before the next drawing.
    display.drawn.clear();
    std::vector<fe::Display::RGBA8> colours(4);
    for (std::size_t i = 0; i < colours.size(); ++i)
        colours[i].red = static_cast<unsigned char>(10 * (i + 1));
    // The colours are taken row by row: (4, 3) is the first pixel of the second row and gets index
    // 2, which is 30.
    display.DrawPixelBlock(4, 2, 5, 3, colours);
    EXPECT_EQ(display.At(4, 2).red, 10);
    EXPECT_EQ(display.At(5, 2).red, 20);
    EXPECT_EQ(display.At(4, 3).red, 30);
    EXPECT_EQ(display.At(5, 3).red, 40);

    // The display is 6 wide, so (5, 3) is drawn and (6, 3) falls outside. DrawPixel is what has to
    // reject it.
    display.DrawFilledRectangle(5, 3, 6, 3, white);
    EXPECT_EQ(display.outside, 1) << "the base class passes every pixel on";
    display.Clear();
    // This pixel was just drawn with alpha 255, so 0 shows that Clear() has overwritten it.
    EXPECT_EQ(display.At(5, 3).alpha, 0);
}

} // namespace

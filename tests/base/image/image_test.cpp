/*
 * Exercises the in-memory image class: colour maps and their nearest-entry searches, images that
 * store map indices, premultiplied reads, creation and its failures, the read and write dispatch,
 * and whole-row access. The tests share no images; a test makes what it needs with Image::Create,
 * changes it through one call and reads the result back through another. Many are tables of cases
 * run by a loop, with a label or message to tell which case failed. Expected failures go through
 * one helper that turns an exception into a code and message pair. Where two routes should store
 * the same value, both are run on the same pixel format and compared exactly, so rounding cannot
 * hide a difference.
 */
#include "base/image/image.h"

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/filebackedimage.h"
#include "base/image/mappedimage.h"
#include "support/test_support.h"

using namespace qel_base;

namespace
{

typedef Image::MapEntryRGB RGBEntry;
typedef Image::MapEntryRGBA RGBAEntry;

/// The code and message of the exception `f` throws.
std::pair<int, std::string> Failure(const std::function<void()>& f)
{
    // Only qel_base::Exception is caught; an exception of another type passes on and fails the
    // test that called.
    try
    {
        f();
    }
    catch (const Exception& e)
    {
        return {e.code(0), e.what()};
    }
    // Code 0 is also the code of some real exceptions below, so a case that expects 0 needs a
    // message as well to tell a throw from a normal return.
    return {0, "(nothing thrown)"};
}

} // namespace

TEST(ImageColourMap, ConstructionKindsAndEntryForms)
{
    // Entry i has red i/10 and alpha i/10, so entry 3 must come back as red 0.3 and transmit 1 -
    // 0.3 = 0.7: the map keeps alpha, while the fetch reports transmit.
    std::vector<RGBAEntry> ten;
    for (int i = 0; i < 10; ++i)
        ten.push_back(RGBAEntry(i / 10.0f, 0.5f, 0.25f, 0.1f * i));
    std::unique_ptr<Image> im(Image::Create(2, 2, Image::RGB8, ten));
    EXPECT_EQ(im->GetColourMapKind(), Image::RGBAColourMap);
    EXPECT_EQ(im->ColourMapSize(), 10u);
    float r, g, b, f, t;
    im->FetchColourMapEntry(3, r, g, b, f, t);
    EXPECT_FLOAT_EQ(r, 0.3f);
    EXPECT_EQ(f, 0.0f);
    EXPECT_FLOAT_EQ(t, 1.0f - 0.3f);
    // The five variables still hold entry 3's values here, so the zero sum also shows that a fetch
    // beyond the map overwrites its outputs instead of leaving them alone.
    im->FetchColourMapEntry(200, r, g, b, f, t);
    EXPECT_EQ(r + g + b + f + t, 0.0f) << "beyond the map reads as zero";

    // Filter 0.5 and transmit 0.25 go into a map that has only alpha. Transmit survives as alpha
    // 0.75 and returns as 0.25; the filter has no place and reads back as 0.
    im->PutColourMapEntry(1, 0.5f, 0.5f, 0.5f, 0.5f, 0.25f);
    std::vector<Image::MapEntryRGBFT> copy;
    im->CopyColourMap(copy);
    ASSERT_EQ(copy.size(), 10u);
    EXPECT_EQ(copy[1].filter, 0.0f) << "an RGBA map drops the filter";
    EXPECT_FLOAT_EQ(copy[1].transm, 0.25f);

    // The kind of map follows the entry type passed in, not the pixel format: a grey image can
    // carry an RGB map.
    std::unique_ptr<Image> rgb(Image::Create(1, 1, Image::Gray8, std::vector<RGBEntry>{RGBEntry(1, 0, 0)}));
    EXPECT_EQ(rgb->GetColourMapKind(), Image::RGBColourMap);
    rgb->FetchColourMapEntry(0, r, g, b, f, t);
    EXPECT_EQ(r, 1.0f);
    EXPECT_EQ(t, 0.0f);
    // Replacing the map may change its kind. The same entry that could only be opaque before now
    // returns its own filter and transmit.
    rgb->ReplaceColourMap({Image::MapEntryRGBFT(0, 1, 0, 0.5f, 0.5f)});
    EXPECT_EQ(rgb->GetColourMapKind(), Image::RGBFTColourMap);
    rgb->FetchColourMapEntry(0, r, g, b, f, t);
    EXPECT_EQ(f, 0.5f);
    EXPECT_EQ(t, 0.5f);

    std::unique_ptr<Image> none(Image::Create(1, 1, Image::RGB8));
    EXPECT_EQ(none->GetColourMapKind(), Image::NoColourMap);
    EXPECT_EQ(none->ColourMapSize(), 0u);
}

TEST(ImageColourMap, NearestEntrySearches)
{
    std::unique_ptr<Image> im(Image::Create(
        1, 1, Image::RGB8, std::vector<RGBEntry>{RGBEntry(0, 0, 0), RGBEntry(1, 1, 1), RGBEntry(0.5f, 0.5f, 0.5f)}));
    // 0.9 is 0.1 a channel from white and 0.4 from mid grey, giving 1; 0.4 is 0.1 from mid grey
    // and 0.4 from black, giving 2. For 9.0 even white is 8 away in each channel, so the search
    // keeps its starting answer 0, although white is nearer than black.
    EXPECT_EQ(im->NearestMapEntryRGB(0.9f, 0.9f, 0.9f), 1);
    EXPECT_EQ(im->NearestMapEntryRGB(0.4f, 0.4f, 0.4f), 2);
    EXPECT_EQ(im->NearestMapEntryRGB(9.0f, 9.0f, 9.0f), 0) << "nothing nearer than 3.0";

    // Blue stands at 2 and again at 5, and green at 1 and 3, so a search that let a later equal
    // entry replace an earlier one would answer 5.
    std::unique_ptr<Image> twins(
        Image::Create(1, 1, Image::RGB8,
                      std::vector<RGBEntry>{RGBEntry(1, 0, 0), RGBEntry(0, 1, 0), RGBEntry(0, 0, 1), RGBEntry(0, 1, 0),
                                            RGBEntry(1, 1, 0), RGBEntry(0, 0, 1)}));
    EXPECT_EQ(twins->NearestMapEntryRGB(0, 0, 1), 2) << "the first of equal entries wins";

    std::unique_ptr<Image> rb(
        Image::Create(1, 1, Image::RGB8, std::vector<RGBEntry>{RGBEntry(1, 0, 0), RGBEntry(0, 0, 1)}));
    EXPECT_EQ(rb->NearestMapEntryRGB(0, 0, 1), 1);

    std::unique_ptr<Image> rgba(
        Image::Create(1, 1, Image::RGB8, std::vector<RGBAEntry>{RGBAEntry(1, 1, 1, 1), RGBAEntry(1, 1, 1, 0)}));
    // The two entries differ only in alpha, 1 and 0, so alpha alone decides. Alpha 0.1 is nearer
    // 0, giving 1. The RGBT search takes transmit: 0.2 means alpha 0.8 and gives 0, 0.8 means
    // alpha 0.2 and gives 1.
    EXPECT_EQ(rgba->NearestMapIndexGrayA(1.0f, 0.1f), 1);
    EXPECT_EQ(rgba->NearestMapIndexRGBT(1, 1, 1, 0.2f), 0);
    EXPECT_EQ(rgba->NearestMapIndexRGBT(1, 1, 1, 0.8f), 1);
    // The same two whites, now described by transmit 0 and 1. Alpha 0.1 has to be turned into
    // transmit 0.9 before comparing; compared as it stands it would pick entry 0.
    rgba->ReplaceColourMap({Image::MapEntryRGBFT(1, 1, 1, 0, 0), Image::MapEntryRGBFT(1, 1, 1, 0, 1)});
    EXPECT_EQ(rgba->NearestMapIndexGrayA(1.0f, 0.1f), 1);
    EXPECT_EQ(rgba->NearestMapEntryRGBFT(1, 1, 1, 0, 0.9f), 1);

    // With no map, or a map without entries, the searches answer 0 rather than throw. A caller
    // cannot tell this 0 from a match on the first entry and must check the map size if it
    // matters.
    std::unique_ptr<Image> plain(Image::Create(1, 1, Image::RGB8));
    EXPECT_EQ(plain->NearestMapIndexGray(0.5f), 0);
    EXPECT_EQ(plain->NearestMapIndexGrayA(0.5f, 0.5f), 0);
    EXPECT_EQ(plain->NearestMapIndexRGBT(0.5f, 0.5f, 0.5f, 0.5f), 0);
    std::unique_ptr<Image> empty(Image::Create(1, 1, Image::RGB8, std::vector<RGBEntry>{}));
    EXPECT_EQ(empty->NearestMapIndexGray(0.5f), 0);
}

// On formats that store colours instead of indices, setting an index looks the entry up and stores
// its colour. The check writes the same colour directly into a second image of the same format, so
// that loss of precision, or of colour in the grey format, is equal on both sides and exact
// comparison is right.
TEST(ImageColourMap, DefaultSetColourMapIndexWritesTheEntryColour)
{
    const std::vector<RGBAEntry> map{RGBAEntry(0, 0, 0, 1), RGBAEntry(1.0f, 0.5f, 0.25f, 0.5f)};
    const Image::PixelFormat ids[] = {Image::RGBA8, Image::RGBFTFloat, Image::GrayA16, Image::NonlinearRGBA8};
    for (Image::PixelFormat id : ids)
    {
        std::unique_ptr<Image> viaMap(Image::Create(2, 2, id, map));
        std::unique_ptr<Image> direct(Image::Create(2, 2, id));
        viaMap->SetColourMapIndex(1, 1, 1);
        direct->SetRGBA(1, 1, 1.0f, 0.5f, 0.25f, 0.5f);
        float a[5], b[5];
        viaMap->GetRGBFT(1, 1, a[0], a[1], a[2], a[3], a[4]);
        direct->GetRGBFT(1, 1, b[0], b[1], b[2], b[3], b[4]);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(a[i], b[i]) << id << " channel " << i;
        // The map has two entries, 0 and 1, so 2 is the first index out of range.
        EXPECT_THROW(viaMap->SetColourMapIndex(0, 0, 2), Exception) << "index beyond the map is refused";
    }
    std::unique_ptr<Image> noMap(Image::Create(2, 2, Image::RGB8));
    // The pixel is made white first, so that the black read afterwards must come from the index
    // write and not from the image's initial state. Index 7 is not refused here: without a map
    // there is no range to check against.
    noMap->SetRGB(1, 1, 1.0f, 1.0f, 1.0f);
    noMap->SetColourMapIndex(1, 1, 7);
    float r, g, b;
    noMap->GetRGB(1, 1, r, g, b);
    EXPECT_EQ(r + g + b, 0.0f) << "no map: opaque black";
}

TEST(ColourMapImage, StartsAtTheEntryNearestBlack)
{
    // White is entry 0 and black entry 1, so a new image that simply began at index 0 would be
    // white. Pixels start at index 1 instead. With two equal blacks, below, the first one is
    // taken.
    std::unique_ptr<Image> wb(
        Image::Create(2, 2, Image::ColourMap, std::vector<RGBEntry>{RGBEntry(1, 1, 1), RGBEntry(0, 0, 0)}));
    EXPECT_EQ(wb->GetColourMapIndex(1, 1), 1);
    std::unique_ptr<Image> bb(
        Image::Create(2, 2, Image::ColourMap, std::vector<RGBEntry>{RGBEntry(0, 0, 0), RGBEntry(0, 0, 0)}));
    EXPECT_EQ(bb->GetColourMapIndex(1, 1), 0);
    EXPECT_TRUE(bb->IsColourMapped());
    // Both entries are black, yet the image counts as a colour image and not as grey, so the
    // answer does not depend on the colours in the map.
    EXPECT_TRUE(bb->IsColourImage());
    EXPECT_FALSE(bb->IsGray());
    EXPECT_TRUE(bb->HasIntChannels());
    EXPECT_EQ(bb->GetMaxValue(), 255u);
}

// Every setter and filler called here has to turn its arguments into a colour, search the map and
// store the index found. Entries 3 and 4 share one colour and differ only in alpha, which shows
// whether alpha or transmit reaches the search.
TEST(ColourMapImage, WritesStoreTheNearestIndex)
{
    struct Case
    {
        // Printed on failure, and also read by the loop: a name starting with "Fill" makes it
        // check the second pixel too.
        const char* what;
        std::function<void(Image&)> set;
        unsigned char index;
    };
    // Map kind RGBA: black, white, grey 0.5, orange, half-transparent orange.
    const std::vector<RGBAEntry> map{RGBAEntry(0, 0, 0, 1), RGBAEntry(1, 1, 1, 1), RGBAEntry(0.5f, 0.5f, 0.5f, 1),
                                     RGBAEntry(1, 0.5f, 0, 1), RGBAEntry(1, 0.5f, 0, 0.25f)};
    // Some of the choices worked out: grey 0.45 is nearest 0.5, entry 2; integer 250 is 250/255 =
    // 0.98, nearest white, entry 1; orange with alpha 0.2 is nearer 0.25 than 1, entry 4; orange
    // with transmit 0.75 has alpha 0.25, entry 4, and with transmit 0 alpha 1, entry 3.
    const Case cases[] = {
        {"SetBit true", [](Image& i) { i.SetBit(0, 0, true); }, 1},
        {"SetGray float", [](Image& i) { i.SetGray(0, 0, 0.45f); }, 2},
        {"SetGray int", [](Image& i) { i.SetGray(0, 0, 250u); }, 1},
        {"SetGrayA float", [](Image& i) { i.SetGrayA(0, 0, 0.5f, 1.0f); }, 2},
        {"SetRGB float", [](Image& i) { i.SetRGB(0, 0, 0.9f, 0.5f, 0.1f); }, 3},
        {"SetRGB int", [](Image& i) { i.SetRGB(0, 0, 230u, 230u, 230u); }, 1},
        {"SetRGBA float", [](Image& i) { i.SetRGBA(0, 0, 1.0f, 0.5f, 0.0f, 0.2f); }, 4},
        {"SetRGBA int", [](Image& i) { i.SetRGBA(0, 0, 255u, 128u, 0u, 60u); }, 4},
        {"SetRGBT float", [](Image& i) { i.SetRGBT(0, 0, 1.0f, 0.5f, 0.0f, 0.75f); }, 4},
        {"SetRGBT record", [](Image& i) { i.SetRGBT(0, 0, RGBTColour(1.0f, 0.5f, 0.0f, 0.0f)); }, 3},
        {"SetRGBFT float", [](Image& i) { i.SetRGBFT(0, 0, 1.0f, 0.5f, 0.0f, 0.3f, 0.7f); }, 4},
        {"SetRGBFT record", [](Image& i) { i.SetRGBFT(0, 0, TransColour(0.1f, 0.1f, 0.1f, 0.0f, 0.0f)); }, 0},
        {"SetColourMapIndex", [](Image& i) { i.SetColourMapIndex(0, 0, 2); }, 2},
        {"FillBit", [](Image& i) { i.FillBit(true); }, 1},
        {"FillGray int", [](Image& i) { i.FillGray(128u); }, 2},
        {"FillGray float", [](Image& i) { i.FillGray(0.95f); }, 1},
        {"FillGrayA int", [](Image& i) { i.FillGrayA(128u, 255u); }, 2},
        {"FillGrayA float", [](Image& i) { i.FillGrayA(0.5f, 1.0f); }, 2},
        {"FillRGB int", [](Image& i) { i.FillRGB(255u, 128u, 0u); }, 3},
        {"FillRGB float", [](Image& i) { i.FillRGB(0.0f, 0.0f, 0.1f); }, 0},
        {"FillRGBA int", [](Image& i) { i.FillRGBA(255u, 128u, 0u, 64u); }, 4},
        {"FillRGBA float", [](Image& i) { i.FillRGBA(1.0f, 0.5f, 0.0f, 1.0f); }, 3},
        {"FillRGBT", [](Image& i) { i.FillRGBT(1.0f, 0.5f, 0.0f, 0.8f); }, 4},
        {"FillRGBFT", [](Image& i) { i.FillRGBFT(1.0f, 1.0f, 1.0f, 0.0f, 0.0f); }, 1},
    };
    for (const Case& c : cases)
    {
        // A fresh image for each case, so no index is left over from the case before. It starts at
        // the entry nearest black, which is 0.
        std::unique_ptr<Image> im(Image::Create(2, 1, Image::ColourMap, map));
        c.set(*im);
        EXPECT_EQ(im->GetColourMapIndex(0, 0), c.index) << c.what;
        if (std::string(c.what).compare(0, 4, "Fill") == 0)
        {
            EXPECT_EQ(im->GetColourMapIndex(1, 0), c.index) << c.what;
        }
    }

    // The kind-1 example, with floats and integers.
    std::unique_ptr<Image> bwg(
        Image::Create(1, 1, Image::ColourMap,
                      std::vector<RGBEntry>{RGBEntry(0, 0, 0), RGBEntry(1, 1, 1), RGBEntry(0.5f, 0.5f, 0.5f)}));
    bwg->SetRGB(0, 0, 0.9f, 0.9f, 0.9f);
    EXPECT_EQ(bwg->GetColourMapIndex(0, 0), 1);
    // Back to black in between; otherwise the index 1 from the float write would still be there,
    // and the integer write (230/255 = 0.90, nearest white) would prove nothing.
    bwg->SetRGB(0, 0, 0u, 0u, 0u);
    bwg->SetRGB(0, 0, 230u, 230u, 230u);
    EXPECT_EQ(bwg->GetColourMapIndex(0, 0), 1);
}

// Pixels hold only indices, so what a read gives depends on the kind of map: an RGBA entry yields
// alpha, with transmit as 1 - alpha and no filter, and an RGBFT entry yields its own filter and
// transmit.
TEST(ColourMapImage, ReadsTheEntryByMapKind)
{
    std::unique_ptr<Image> im(Image::Create(
        2, 1, Image::ColourMap,
        std::vector<RGBAEntry>{RGBAEntry(1, 1, 1, 0.5f), RGBAEntry(1, 1, 1, 1), RGBAEntry(0.5f, 0.25f, 1, 0.25f)}));
    im->SetColourMapIndex(0, 0, 0);
    im->SetColourMapIndex(1, 0, 1);
    EXPECT_FALSE(im->GetBit(0, 0)) << "alpha 0.5 does not count as set";
    EXPECT_TRUE(im->GetBit(1, 0));
    // Entry 2 has alpha 0.25, so transmit reads as 0.75 and filter as 0, while the alpha reads
    // return 0.25 unchanged.
    im->SetColourMapIndex(0, 0, 2);
    float r, g, b, f, t, a;
    im->GetRGBFT(0, 0, r, g, b, f, t);
    EXPECT_EQ(r, 0.5f);
    EXPECT_EQ(f, 0.0f);
    EXPECT_EQ(t, 0.75f);
    im->GetRGBA(0, 0, r, g, b, a);
    EXPECT_EQ(a, 0.25f);
    im->GetRGBT(0, 0, r, g, b, t);
    EXPECT_EQ(t, 0.75f);
    im->GetGrayA(0, 0, g, a);
    EXPECT_FLOAT_EQ(g, Image::GrayOf(0.5f, 0.25f, 1.0f));
    EXPECT_EQ(a, 0.25f);
    EXPECT_TRUE(im->HasAlpha());
    EXPECT_FALSE(im->HasFilterAndTransmit());

    im->ReplaceColourMap({Image::MapEntryRGBFT(1, 1, 1, 0, 0), Image::MapEntryRGBFT(0.5f, 0.5f, 0.5f, 0.2f, 0.4f)});
    EXPECT_FALSE(im->HasAlpha());
    EXPECT_TRUE(im->HasFilterAndTransmit());
    // Both pixels get indices valid in the new two-entry map before they are read; pixel 0 was
    // last set to 2, which only the old three-entry map had.
    im->SetColourMapIndex(0, 0, 1);
    im->SetColourMapIndex(1, 0, 0);
    im->GetRGBFT(0, 0, r, g, b, f, t);
    EXPECT_EQ(f, 0.2f);
    EXPECT_EQ(t, 0.4f);
    EXPECT_FALSE(im->GetBit(0, 0));
    EXPECT_TRUE(im->GetBit(1, 0));
    // Index 2 was accepted under the old map and is refused now, so the range check uses the
    // current map's size.
    EXPECT_THROW(im->SetColourMapIndex(0, 0, 2), Exception);

    std::unique_ptr<Image> rgb(
        Image::Create(1, 1, Image::ColourMap, std::vector<RGBEntry>{RGBEntry(0.2f, 0.4f, 0.6f)}));
    EXPECT_FALSE(rgb->CanBeTransparent());
    rgb->GetRGBFT(0, 0, r, g, b, f, t);
    EXPECT_EQ(t, 0.0f);
    // The new entry has the same colour with no filter and no transmit, yet the image can now be
    // transparent: the kind of map decides this, not the values in it. IsOpaque is the question
    // that looks at values.
    rgb->ReplaceColourMap({Image::MapEntryRGBFT(0.2f, 0.4f, 0.6f, 0, 0)});
    EXPECT_TRUE(rgb->CanBeTransparent());
}

TEST(ColourMapImage, OpaqueByMapAndUse)
{
    // Four equal colours, of which only entry 3 is half transparent. Having that entry in the map
    // does not make the image transparent; a pixel has to use it.
    std::vector<RGBAEntry> map(4, RGBAEntry(0.1f, 0.1f, 0.1f, 1.0f));
    map[3].alpha = 0.5f;
    std::unique_ptr<Image> im(Image::Create(2, 2, Image::ColourMap, map));
    EXPECT_TRUE(im->IsOpaque());
    im->SetColourMapIndex(1, 0, 3);
    EXPECT_FALSE(im->IsOpaque());
    std::unique_ptr<Image> rgb(Image::Create(1, 1, Image::ColourMap, std::vector<RGBEntry>{RGBEntry(0, 0, 0)}));
    EXPECT_TRUE(rgb->IsOpaque());
}

TEST(ImageFetch, PremultipliedConversions)
{
    std::unique_ptr<Image> im(Image::Create(1, 1, Image::RGBA8));
    // 0.5 is held in eight bits as 127, so the expected values below are written as 127/255 and
    // not as 0.5.
    im->SetRGBA(0, 0, 0.5f, 0.5f, 0.5f, 0.0f);
    im->SetPremultiplied(true);
    TransColour c;
    // Asking for straight colour from a premultiplied image divides by alpha. Alpha is 0 here, and
    // the divisor is held at 1e-6, which gives a large but finite value of about 498039; the
    // tolerance of 1 allows for float rounding at that size.
    im->FetchRGBFT(0, 0, c, false);
    EXPECT_NEAR(c.red(), (127.0f / 255.0f) / 1e-6f, 1.0f);
    // Asking for premultiplied colour from an image already premultiplied returns the stored value
    // with no arithmetic, so it is compared exactly.
    im->FetchRGBFT(0, 0, c, true);
    EXPECT_EQ(c.red(), 127.0f / 255.0f);
    EXPECT_EQ(c.transm(), 1.0f);

    std::unique_ptr<Image> straight(Image::Create(1, 1, Image::RGBFTFloat));
    straight->SetRGBFT(0, 0, 0.8f, 0.4f, 0.2f, 0.1f, 0.5f);
    // A straight image is multiplied by 1 - transmit: 0.8 * (1 - 0.5) = 0.4. The filter 0.1 takes
    // no part; with it the result would be 0.32. Filter and transmit themselves are returned
    // unchanged.
    straight->FetchRGBFT(0, 0, c, true);
    EXPECT_FLOAT_EQ(c.red(), 0.4f);
    EXPECT_EQ(c.filter(), 0.1f);
    EXPECT_EQ(c.transm(), 0.5f);
    RGBColour p;
    straight->FetchRGB(0, 0, p);
    EXPECT_EQ(p.red(), 0.8f) << "a straight image reads as GetRGB";
    // The flag only changes how the stored pixel is understood; it converts nothing. The same
    // stored red 0.8 now reads as 0.8 / 0.5 = 1.6, and green 0.4 as 0.8.
    straight->SetPremultiplied(true);
    straight->FetchRGB(0, 0, p);
    EXPECT_FLOAT_EQ(p.red(), 1.6f);
    straight->FetchRGBFT(0, 0, c, false);
    EXPECT_FLOAT_EQ(c.green(), 0.8f);

    std::unique_ptr<Image> opaque(Image::Create(1, 1, Image::RGB8));
    opaque->SetRGB(0, 0, 0.5f, 0.5f, 0.5f);
    opaque->SetPremultiplied(true);
    opaque->FetchRGB(0, 0, p);
    EXPECT_EQ(p.red(), 127.0f / 255.0f) << "an image that cannot be transparent is never divided";
}

TEST(ImageCreate, FormatsAndFailures)
{
    // Ids 1 to 19 are the valid formats; 0 and 20, just outside, are among the failures below.
    // ColourMap is left out of the loop because it cannot be made without a map, and is made on
    // its own afterwards.
    for (int id = 1; id <= 19; ++id)
    {
        if (id == Image::ColourMap)
            continue;
        std::unique_ptr<Image> im(Image::Create(3, 2, Image::PixelFormat(id)));
        EXPECT_EQ(im->GetImageDataType(), id);
        EXPECT_EQ(im->GetHeight(), 2u);
        EXPECT_EQ(im->GetColourMapKind(), Image::NoColourMap);
        std::unique_ptr<Image> mapped(Image::Create(3, 2, Image::PixelFormat(id), std::vector<RGBEntry>(3)));
        EXPECT_EQ(mapped->GetColourMapKind(), Image::RGBColourMap);
    }
    std::unique_ptr<Image> cm(Image::Create(2, 2, Image::ColourMap, std::vector<RGBAEntry>(2)));
    EXPECT_EQ(cm->GetColourMapKind(), Image::RGBAColourMap);
    EXPECT_TRUE(cm->IsColourMapped());

    struct Case
    {
        std::function<void()> create;
        int code;
        // Null where only the code is checked.
        const char* message;
    };
    // The message depends on which Create was called: unknown formats give one text without a map
    // and another with one, and ColourMap without a map counts as an unknown format. Dimensions
    // whose product is too large give ErrNumericalLimit, while 2^40 pixels can be counted but not
    // allocated and give ErrOutOfMemory. Each result is deleted, so a Create that unexpectedly
    // succeeds does not leak.
    const Case cases[] = {
        {[] { delete Image::Create(2, 2, Image::ColourMap); }, 0, "Undefined image format in Image::Create"},
        {[] { delete Image::Create(2, 2, Image::PixelFormat(0)); }, 0, "Undefined image format in Image::Create"},
        {[] { delete Image::Create(2, 2, Image::PixelFormat(20)); }, 0, "Undefined image format in Image::Create"},
        {[] { delete Image::Create(2, 2, Image::PixelFormat(20), std::vector<RGBEntry>(1)); }, 0,
         "Image::Create Exception TODO"},
        {[] { delete Image::Create(2, 2, Image::PixelFormat(-1), std::vector<RGBAEntry>(1)); }, 0,
         "Image::Create Exception TODO"},
        {[] { delete Image::Create(4294967295u, 4294967295u, Image::RGBFTFloat); }, ErrNumericalLimit, nullptr},
        {[] { delete Image::Create(4294967295u, 4294967295u, 128u, 1024u); }, ErrNumericalLimit, nullptr},
#if !defined(__SANITIZE_ADDRESS__) // AddressSanitizer aborts on an allocation it cannot serve
        {[] { delete Image::Create(1u << 20, 1u << 20, Image::RGBA16); }, ErrOutOfMemory,
         "Insufficient memory to allocate intermediate image storage."},
#endif
    };
    for (const Case& c : cases)
    {
        const auto failure = Failure(c.create);
        EXPECT_EQ(failure.first, c.code) << failure.second;
        if (c.message)
        {
            EXPECT_EQ(failure.second, c.message);
        }
    }
}

TEST(ImageCreate, RenderOutputGoesToAFileAboveTheMemoryLimit)
{
    struct Case
    {
        // The limit is in MiB, and 0 means no limit.
        unsigned width, height, limit;
        bool fileBacked;
    };
    // A pixel takes five floats, 20 bytes. 2600 * 2600 * 20 bytes is 128.9 MiB, which counts as
    // 128 and is not above the limit; one more row and column gives 129.04 MiB, which counts as
    // 129 and goes to a file.
    const Case cases[] = {
        {2600, 2600, 128, false},                       // 135 200 000 bytes: 128 MiB after rounding down
        {2601, 2601, 128, true},                        // 135 304 020 bytes: 129 MiB
        {2601, 2601, 0, false},                         // no limit
        {300, 300, 1, false},     {300, 200, 1, false}, // 1 200 000 bytes: 1 MiB, not above the limit
        {300, 300, 0, false},
    };
    for (const Case& c : cases)
    {
        std::unique_ptr<Image> im(Image::Create(c.width, c.height, c.limit, 1024));
        // Both kinds report the same pixel format, so only the dynamic type tells whether a file
        // is behind the image.
        EXPECT_EQ(dynamic_cast<FileRGBFTImage*>(im.get()) != nullptr, c.fileBacked) << c.width;
        EXPECT_EQ(im->GetImageDataType(), Image::RGBFTFloat);
        EXPECT_EQ(im->GetWidth(), c.width);
        EXPECT_FALSE(im->IsPremultiplied());
    }
}

// The render output is taken without a pass that zeroes it: the pixels
// outside the render window are never written, and must still read as
// opaque black, also where the memory of an earlier image is handed out
// again (small images come from the heap, large ones from pages of their
// own).
TEST(ImageCreate, RenderOutputStartsBlackEvenInReusedMemory)
{
    const std::pair<unsigned, unsigned> sizes[] = {{3, 2}, {64, 48}, {800, 600}};
    for (const auto& size : sizes)
    {
        for (int round = 0; round < 2; ++round)
        {
            // Owned inside the loop, so that the image is released before the next round creates
            // its own; kept alive any longer, its memory could not be handed out again. The
            // largest size takes 9.6 million bytes, well under the limit, so all three stay in
            // memory.
            std::unique_ptr<Image> im(Image::Create(size.first, size.second, 128, 1024));
            ASSERT_EQ(dynamic_cast<FileRGBFTImage*>(im.get()), nullptr);
            std::vector<float> row(std::size_t(size.first) * 3);
            for (unsigned y = 0; y < size.second; ++y)
            {
                im->GetRGBRow(y, row.data());
                for (float v : row)
                    ASSERT_EQ(v, 0.0f) << size.first << " row " << y << " round " << round;
            }
            // The row read gives colour only. This covers transmit, and the read of the last pixel
            // covers the filter as well, at the far end of the storage.
            EXPECT_TRUE(im->IsOpaque()) << size.first;
            float r, g, b, f, t;
            im->GetRGBFT(size.first - 1, size.second - 1, r, g, b, f, t);
            EXPECT_EQ(f, 0.0f);
            EXPECT_EQ(t, 0.0f);
            // Dirty every pixel before the image goes, so the next round's
            // image would read these values if its memory were not zeroed.
            im->FillRGBFT(0.5f, 0.25f, 1.0f, 0.75f, 0.125f);
        }
    }
}

// Most cases break more than one rule at once, so the message tells which check comes first.
// Writing checks the image size, then the stream, then the format; reading checks the format
// before the stream.
TEST(ImageDispatch, FailuresAreCheckedInOrder)
{
    qeltest::TempDir dir;
    OStream out(2);
    // The stream has to be open for the cases that should get past the stream check and fail on
    // the format.
    ASSERT_TRUE(out.Open(ConvertASCIIToUCS2(dir.file("x.out"))));
    std::unique_ptr<Image> empty(Image::Create(0, 100, Image::RGB8));
    std::unique_ptr<Image> image(Image::Create(2, 2, Image::RGB8));
    ImageWriteOptions wo;
    ImageReadOptions ro;
    struct Case
    {
        std::function<void()> call;
        int code;
        const char* message;
    };
    // The first case is wrong in size, stream and format and reports the size; the second has a
    // good size and reports the stream. Type 13 is no image format at all, whereas PGM, GIF and
    // TIFF are known formats that cannot be written, and they get a message of their own.
    const Case cases[] = {
        {[&] { Image::Write(Image::FileFormat(99), nullptr, empty.get(), wo); }, ErrInvalidParameter,
         "Invalid image size for output"},
        {[&] { Image::Write(Image::FileFormat(99), nullptr, image.get(), wo); }, ErrCannotOpenFile,
         "Invalid image file"},
        {[&] { Image::Write(Image::FileFormat(13), &out, image.get(), wo); }, ErrInvalidParameter, "Invalid file type"},
        {[&] { Image::Write(Image::PGM, &out, image.get(), wo); }, ErrInvalidParameter,
         "Unsupported file type for output"},
        {[&] { Image::Write(Image::GIF, &out, image.get(), wo); }, ErrInvalidParameter,
         "Unsupported file type for output"},
        {[&] { Image::Write(Image::TIFF, &out, image.get(), wo); }, ErrInvalidParameter,
         "Unsupported file type for output"},
        {[&] { delete Image::Read(Image::FileFormat(13), nullptr, ro); }, ErrInvalidParameter, "Invalid file type"},
        {[&] { delete Image::Read(Image::PNG, nullptr, ro); }, ErrCannotOpenFile, "Invalid image file"},
    };
    for (const Case& c : cases)
    {
        const auto failure = Failure(c.call);
        EXPECT_EQ(failure.first, c.code) << failure.second;
        EXPECT_EQ(failure.second, c.message);
    }
}

TEST(ImageDispatch, FileKindFromExtension)
{
    struct Case
    {
        const char* extension;
        int kind;
    };
    // Case is ignored, the leading dot is required ("jpg" gives 0), and the whole extension must
    // match (".pngx" and ".pn" give 0). 0 means unknown. Not every kind is an image: ".qel" gives
    // 13, the number the dispatch refuses as a file type.
    const Case cases[] = {{".JpEg", 7}, {".tiff", 8}, {".bmp", 9},  {".qel", 13}, {"jpg", 0},
                          {"", 0},      {".tga", 1},  {".PNG", 2},  {".ttf", 23}, {".rca", 20},
                          {".pngx", 0}, {".pn", 0},   {".Hdr", 11}, {".exr", 10}};
    for (const Case& c : cases)
        EXPECT_EQ(Image::FileKindFromExtension(ConvertASCIIToUCS2(c.extension)), c.kind) << c.extension;
    UCS2String wide = ConvertASCIIToUCS2(".png");
    // The low byte of 0x170 is 0x70, the letter p. Cutting the character down to eight bits would
    // turn this into ".png" and wrongly give 2.
    wide[1] = 0x170; // not a Latin-1 character: a blank
    EXPECT_EQ(Image::FileKindFromExtension(wide), 0);
}

TEST(Image, RowReadsGiveThePixelReads)
{
    // The render's layout reads its rows itself; the others through the
    // pixel reads. Transmit, colours above 1 and a map among them.
    const unsigned w = 5, h = 2;
    const std::vector<Image::MapEntryRGBA> map = {{0.1f, 0.2f, 0.3f, 0.4f}, {1.0f, 0.5f, 0.25f, 1.0f}};
    for (Image::PixelFormat format : {Image::RGBFTFloat, Image::RGBA16, Image::GrayA8, Image::NonlinearRGB8,
                                      Image::ColourMap})
    {
        std::unique_ptr<Image> im(format == Image::ColourMap ? Image::Create(w, h, format, map)
                                                             : Image::Create(w, h, format));
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
            {
                // The map image alternates between its two entries. The others get red from 0 to
                // 1.2 and transmit 0, 1/3 or 2/3 in turn, so that neighbouring pixels differ and a
                // shifted row is noticed.
                if (format == Image::ColourMap)
                    im->SetColourMapIndex(x, y, (unsigned char)((x + y) % 2));
                else
                    im->SetRGBFT(x, y, x * 0.3f, 0.7f - y * 0.2f, 0.25f, 0.125f, (x + y) % 3 / 3.0f);
            }
        for (unsigned y = 0; y < h; ++y)
        {
            // Slot n - 1 holds the layout with n floats a pixel: grey, grey and alpha, RGB, RGBA.
            // The rows start at -1, a value no pixel here has, so a float the row read fails to
            // write shows up in the comparison.
            std::vector<float> rows[4], pixels[4];
            for (unsigned n = 1; n <= 4; ++n)
                rows[n - 1].assign(std::size_t(w) * n, -1.0f);
            im->GetGrayRow(y, rows[0].data());
            im->GetGrayARow(y, rows[1].data());
            im->GetRGBRow(y, rows[2].data());
            im->GetRGBARow(y, rows[3].data());
            for (unsigned x = 0; x < w; ++x)
            {
                float c[4];
                pixels[0].push_back(im->GetGray(x, y));
                im->GetGrayA(x, y, c[0], c[1]);
                pixels[1].insert(pixels[1].end(), c, c + 2);
                im->GetRGB(x, y, c[0], c[1], c[2]);
                pixels[2].insert(pixels[2].end(), c, c + 3);
                im->GetRGBA(x, y, c[0], c[1], c[2], c[3]);
                pixels[3].insert(pixels[3].end(), c, c + 4);
            }
            for (int n = 0; n < 4; ++n)
                EXPECT_EQ(rows[n], pixels[n]) << "format " << format << ", row " << y << ", " << n + 1 << " a pixel";
        }
    }
}

TEST(Image, RowWritesStoreWhatPixelWritesStore)
{
    // Five floats per pixel, the filter among them ignored as SetRGBT
    // ignores it; the row starts inside the image and ends at its edge.
    const float row[] = {0.1f, 0.2f, 0.3f, 0.9f, 0.25f, 1.0f,  0.5f, 0.0f, 0.4f, 0.0f,
                         0.7f, 0.7f, 0.7f, 0.0f, 1.0f,  0.05f, 0.6f, 0.9f, 0.1f, 0.5f};
    for (Image::PixelFormat format : {Image::RGBFTFloat, Image::RGBA8, Image::RGB16, Image::GrayA8,
                                      Image::NonlinearRGBA16})
    {
        std::unique_ptr<Image> byRow(Image::Create(6, 3, format));
        std::unique_ptr<Image> byPixel(Image::Create(6, 3, format));
        // A background that is neither black nor opaque, the same in both images, makes a stray
        // write outside the row visible.
        byRow->FillRGBFT(0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
        byPixel->FillRGBFT(0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
        // Four pixels from x = 2 in row 1, so x = 2 to 5 in an image 6 wide. For the first of them
        // the pixel write below takes 0.1, 0.2, 0.3 and transmit 0.25, and leaves out the 0.9 at
        // position 3.
        byRow->SetRGBTRow(2, 1, 4, row);
        for (unsigned k = 0; k < 4; ++k)
            byPixel->SetRGBT(2 + k, 1, row[5 * k], row[5 * k + 1], row[5 * k + 2], row[5 * k + 4]);
        // The whole image is compared, not just the four pixels, so writes before x = 2 or into
        // the rows above and below are caught too.
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 6; ++x)
            {
                float a[5], b[5];
                byRow->GetRGBFT(x, y, a[0], a[1], a[2], a[3], a[4]);
                byPixel->GetRGBFT(x, y, b[0], b[1], b[2], b[3], b[4]);
                for (int i = 0; i < 5; ++i)
                    EXPECT_EQ(a[i], b[i]) << "format " << format << " at " << x << "," << y << " channel " << i;
            }
    }
}

/*
 * Exercises how a view splits its render window into numbered blocks, hands them to render threads
 * and takes finished ones back. Most tests build a view with MakeView, take blocks through one of
 * the two TakeNextRectangle forms, and return them through a CompletedRectangle overload.
 * Completions then show up either as pixel and progress messages at a Frontend or, in real-time
 * mode, as floats in a frame buffer. The block number ties a completion to what was taken, so
 * tests must pass back the number they received. Progress figures accumulate over a view's life,
 * which is why the expected counts depend on every take and completion made before them.
 */
#include "backend/control/viewdata.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <thread>
#include <utility>
#include <vector>

#include "backendtesthelpers.h"

using backendtest::BackendContext;
using backendtest::Frontend;
using backendtest::kEndMarker;
using qel::ViewData;
using qel_base::RGBTColour;
namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

// Column first, then row, counted in blocks rather than pixels and relative to the render window.
typedef std::pair<unsigned int, unsigned int> Position;

/// View data of a scene addressed to the front end, with a window of
/// across × down blocks of `size` pixels starting at (top, left).
std::unique_ptr<ViewData> MakeView(QELMSAddress backend, QELMSAddress frontend, unsigned int across, unsigned int down,
                                   unsigned int size = 10, unsigned int left = 0, unsigned int top = 0)
{
    std::shared_ptr<qel::BackendSceneData> scene = std::make_shared<qel::BackendSceneData>();
    scene->backendAddress = backend;
    scene->frontendAddress = frontend;
    std::unique_ptr<ViewData> view(new ViewData(scene));
    view->SetViewId(9);
    view->SetImageSize(left + across * size, top + down * size);
    // Rectangles are written top, left, bottom, right with inclusive edges, hence the -1: a 3 × 2
    // grid of 10 pixel blocks at the origin gives {0, 0, 19, 29}.
    view->SetRenderWindow({top, left, top + down * size - 1, left + across * size - 1});
    view->SetBlockGrid(size, across, down);
    // An empty skip set and first block 0 offer the whole grid; tests that want something else
    // prepare the pass again.
    view->PrepareNextPass(ViewData::BlockIdSet(), 0);
    return view;
}

/// Block positions in the order the plain form hands them out.
std::vector<Position> Order(ViewData& view)
{
    std::vector<Position> order;
    ViewData::Rectangle rect;
    std::uint32_t number = 0;
    const unsigned int size = view.GetBlockSize();
    // Runs until the pass is used up, so a view can be listed only once per pass. Subtracting the
    // window's corner makes the division exact, as blocks start at whole multiples of the size
    // from there.
    while (view.TakeNextRectangle(rect, number))
        order.emplace_back((rect.left - view.GetRenderWindow().left) / size,
                           (rect.top - view.GetRenderWindow().top) / size);
    return order;
}

/// Takes one block in the stride form; the number, or -1 when none.
long TakeStrided(ViewData& view, unsigned int stride, std::unique_ptr<ViewData::BlockInfo>* info = nullptr)
{
    ViewData::Rectangle rect;
    std::uint32_t number = 0;
    std::unique_ptr<ViewData::BlockInfo> taken;
    // A failed take returns before *info is touched, so the caller's earlier information survives
    // it.
    if (!view.TakeNextRectangle(rect, number, taken, stride))
        return -1;
    if (info != nullptr)
        *info = std::move(taken);
    return number;
}

// Adds nothing to its base; the test recognises the object by its address alone.
struct Marker : ViewData::BlockInfo
{
};

} // namespace

TEST(ViewData, BlockOrdersOnAThreeByTwoGrid)
{
    // Folding takes the outermost remaining row or column from alternate sides, so three columns
    // come as 0, 2, 1. Patterns 3 and 5 are patterns 2 and 4 read backwards, entry by entry.
    const std::vector<std::vector<Position>> expected = {
        {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}, // 0: rows
        {{0, 0}, {0, 1}, {1, 0}, {1, 1}, {2, 0}, {2, 1}}, // 1: columns
        {{0, 0}, {2, 0}, {1, 0}, {0, 1}, {2, 1}, {1, 1}}, // 2: rows, folded
        {{1, 1}, {2, 1}, {0, 1}, {1, 0}, {2, 0}, {0, 0}}, // 3: rows from the end, folded
        {{0, 0}, {0, 1}, {2, 0}, {2, 1}, {1, 0}, {1, 1}}, // 4: columns, folded
        {{1, 1}, {1, 0}, {2, 1}, {2, 0}, {0, 1}, {0, 0}}, // 5: columns from the end, folded
    };
    for (unsigned int pattern = 0; pattern < expected.size(); ++pattern)
    {
        // Each pattern needs a new view because Order uses up the pass.
        std::unique_ptr<ViewData> view = MakeView(1, 2, 3, 2);
        view->SetBlockOrder(pattern, 0);
        EXPECT_EQ(Order(*view), expected[pattern]) << "pattern " << pattern;
    }
    // Five columns fold from both edges inwards.
    std::unique_ptr<ViewData> wide = MakeView(1, 2, 5, 1);
    wide->SetBlockOrder(2, 0);
    EXPECT_EQ(Order(*wide), (std::vector<Position>{{0, 0}, {4, 0}, {1, 0}, {3, 0}, {2, 0}}));
    // An unknown pattern hands out rows.
    std::unique_ptr<ViewData> unknown = MakeView(1, 2, 3, 2);
    unknown->SetBlockOrder(17, 0);
    EXPECT_EQ(Order(*unknown), expected[0]);
}

TEST(ViewData, BlockStepPermutesTheNumbers)
{
    std::unique_ptr<ViewData> view = MakeView(1, 2, 3, 2);
    // Step 5 shares no factor with the 6 blocks, so the products reach each number once. The
    // second one, 5, is column 5 mod 3 = 2 in row 5 / 3 = 1. The step 0 used by the other order
    // tests leaves the pattern's own sequence.
    view->SetBlockOrder(0, 5);
    // a × 5 mod 6: 0, 5, 4, 3, 2, 1
    EXPECT_EQ(Order(*view), (std::vector<Position>{{0, 0}, {2, 1}, {1, 1}, {0, 1}, {2, 0}, {1, 0}}));
}

TEST(ViewData, BlocksAreCutToTheRenderWindow)
{
    std::unique_ptr<ViewData> view = MakeView(1, 2, 4, 1, 32, 5, 3);
    // Narrows the window after the grid was laid out, so there are still four 32 pixel columns.
    // The last starts at 5 + 3 × 32 = 101 and keeps only 104 - 101 + 1 = 4 pixels, and all of them
    // end at row 12.
    view->SetRenderWindow({3, 5, 12, 104}); // 100 × 10 pixels
    std::vector<ViewData::Rectangle> rects;
    ViewData::Rectangle rect;
    std::uint32_t number = 0;
    while (view->TakeNextRectangle(rect, number))
        rects.push_back(rect);
    ASSERT_EQ(rects.size(), 4u);
    EXPECT_EQ(rects[0].left, 5u);
    EXPECT_EQ(rects[0].GetWidth(), 32u);
    EXPECT_EQ(rects[3].left, 101u);
    EXPECT_EQ(rects[3].right, 104u);
    EXPECT_EQ(rects[3].GetWidth(), 4u);
    EXPECT_EQ(rects[3].top, 3u);
    EXPECT_EQ(rects[3].bottom, 12u);
}

TEST(ViewData, PlainFormPassesOverSkippedBlocks)
{
    std::unique_ptr<ViewData> view = MakeView(1, 2, 3, 2);
    // Skipped blocks keep their numbers; the remaining ones are not renumbered, so 2, 3 and 5 are
    // expected rather than 0, 1 and 2.
    view->PrepareNextPass({0, 1, 4}, 0);
    std::vector<std::uint32_t> numbers;
    ViewData::Rectangle rect;
    std::uint32_t number = 0;
    while (view->TakeNextRectangle(rect, number))
        numbers.push_back(number);
    EXPECT_EQ(numbers, (std::vector<std::uint32_t>{2, 3, 5}));

    // A first block at or beyond the count hands out nothing.
    view->PrepareNextPass({}, 6);
    // The six blocks are numbered 0 to 5, so 6 is the first value past the end, and both forms
    // must refuse it.
    EXPECT_FALSE(view->TakeNextRectangle(rect, number));
    EXPECT_EQ(TakeStrided(*view, 2), -1);
}

TEST(ViewData, StrideFormPostponesConflictingBlocks)
{
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 3, 2);
    view->SetRealTimeMode(true, 1); // completions without messages
    // Used for each completion in this test, whichever block it is for: the number decides which
    // block becomes free.
    ViewData::Rectangle rect{0, 0, 9, 9};

    EXPECT_EQ(TakeStrided(*view, 2), 0);
    EXPECT_EQ(TakeStrided(*view, 2), 1);
    // Block 1 finishes while 0 is still out. With stride 2 that frees 3, whose neighbour was 1,
    // but not 2.
    view->CompletedRectangle(rect, 1, 1.0f, nullptr);
    // 2 would run beside 0: postponed, 3 comes instead.
    EXPECT_EQ(TakeStrided(*view, 2), 3);
    view->CompletedRectangle(rect, 0, 1.0f, nullptr);
    // With 0 finished, the postponed 2 comes out ahead of the higher numbers.
    EXPECT_EQ(TakeStrided(*view, 2), 2);
    EXPECT_EQ(TakeStrided(*view, 2), -1); // 4 and 5 conflict with 2 and 3

    // Nothing found leaves the numbering where it was.
    view->CompletedRectangle(rect, 2, 1.0f, nullptr);
    // The failed take must not have consumed 4 or 5. Finishing 2 releases 4, while 3 is still out.
    EXPECT_EQ(TakeStrided(*view, 2), 4);
}

TEST(ViewData, StrideZeroComesBackForBlocksWithInformation)
{
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 2, 1);
    ViewData::Rectangle first{0, 0, 9, 9};
    // Top 0, left 10: the area of block 1, to the right of the first.
    ViewData::Rectangle second{0, 10, 9, 19};

    EXPECT_EQ(TakeStrided(*view, 0), 0);
    EXPECT_EQ(TakeStrided(*view, 0), 1);
    // Ownership passes to the view with the completion and comes back through info below. The raw
    // pointer is kept just for comparing addresses, which shows that the same object returned.
    Marker* marker = new Marker;
    view->CompletedRectangle(first, 0, 0.5f, std::unique_ptr<ViewData::BlockInfo>(marker));
    view->CompletedRectangle(second, 1, 1.0f, nullptr);

    // After the wrap only block 0 carries information; it comes back with it.
    std::unique_ptr<ViewData::BlockInfo> info;
    EXPECT_EQ(TakeStrided(*view, 0, &info), 0);
    EXPECT_EQ(info.get(), marker);
    EXPECT_EQ(TakeStrided(*view, 0), -1); // 0 is busy, 1 has none
    // Completing without information takes block 0 out of circulation, so the next take finds
    // nothing although no block is busy.
    view->CompletedRectangle(first, 0, 0.5f, nullptr);
    EXPECT_EQ(TakeStrided(*view, 0), -1);

    // Handed out: 100 + 100 + 100, completed 50 + 100 + 50; the failed takes
    // added nothing, so the last progress says 300 + 100 - 200 pending.
    std::vector<QELMS_Message> sent = frontend.WaitFor(3);
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[2].GetInt(msgkey::PixelsPending), 200);
    EXPECT_EQ(sent[2].GetInt(msgkey::PixelsCompleted), 200);
}

TEST(ViewData, ProgressCountsBeyond32BitsAreSentWhole)
{
    // One block covering a 100 000 x 100 000 window: 10^10 pixels, which
    // wrap to 1 410 065 408 in 32 bits. (Counts that fit stay 32-bit: the
    // other tests read them with GetInt.)
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 1, 1, 100000);
    ViewData::Rectangle rect;
    std::uint32_t number = 0;
    ASSERT_TRUE(view->TakeNextRectangle(rect, number));
    EXPECT_EQ(rect.GetArea(), 10000000000ULL);
    // A quarter of the area is 2 500 000 000 pixels, which fits unsigned 32 bits but exceeds the
    // signed maximum of 2 147 483 647, so this count has to be sent wide as well.
    view->CompletedRectangle(rect, number, 0.25f, nullptr);

    std::vector<QELMS_Message> sent = frontend.WaitFor(1);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].GetLong(msgkey::PixelTotal), 10000000000LL);
    EXPECT_EQ(sent[0].GetLong(msgkey::PixelsPending), 17500000000LL) << "handed out + area - completed";
    EXPECT_EQ(sent[0].GetLong(msgkey::PixelsCompleted), 2500000000LL);
}

TEST(ViewData, BlockFormSendsPixelsThenProgress)
{
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 2, 2, 2);
    ViewData::Rectangle rect;
    std::uint32_t number = 0;
    ASSERT_TRUE(view->TakeNextRectangle(rect, number));
    ASSERT_TRUE(view->TakeNextRectangle(rect, number)); // block 1: columns 2-3, rows 0-1
    const std::vector<RGBTColour> colours = {RGBTColour(0.1f, 0.2f, 0.3f, 0.4f), RGBTColour(1, 1, 1, 0),
                                             RGBTColour(0, 0, 0, 1), RGBTColour(0.5f)};
    // The two calls differ only in the final flag, so the presence of PixelId can be traced to it.
    view->CompletedRectangle(rect, number, colours, 4, false, 1.0f);
    view->CompletedRectangle(rect, number, colours, 4, true, 1.0f);

    std::vector<QELMS_Message> sent = frontend.WaitFor(4);
    ASSERT_EQ(sent.size(), 4u);
    // Each completion sends one ViewImage and one ViewOutput message. They are told apart by
    // class, so the test does not depend on which of the pair arrives first.
    QELMS_Message& pixels = sent[0].GetClass() == msgclass::ViewImage ? sent[0] : sent[1];
    QELMS_Message& progress = sent[0].GetClass() == msgclass::ViewImage ? sent[1] : sent[0];
    EXPECT_EQ(pixels.GetIdentifier(), msgid::PixelBlockSet);
    EXPECT_EQ(pixels.GetType(kQELMSKeyObjectClass), qel::objclass::PixelData);
    EXPECT_FALSE(pixels.HasKey(msgkey::PixelId)) << "not final";
    // The 4 passed to the call is not repeated here: the block form reports 1, whereas the point
    // form reports the size it was given.
    EXPECT_EQ(pixels.GetInt(msgkey::PixelSize), 1);
    EXPECT_EQ(pixels.GetInt(msgkey::Left), 2);
    EXPECT_EQ(pixels.GetInt(msgkey::Top), 0);
    EXPECT_EQ(pixels.GetInt(msgkey::Right), 3);
    EXPECT_EQ(pixels.GetInt(msgkey::Bottom), 1);
    EXPECT_EQ(pixels.GetInt(msgkey::ViewId), 9);
    EXPECT_EQ(pixels.GetSourceAddress(), backend.Address());
    // Five floats per pixel: the three colour components, a constant 0, then the fourth component.
    // The first colour thus becomes 0.1, 0.2, 0.3, 0, 0.4.
    EXPECT_EQ(pixels.GetFloatVector(msgkey::PixelBlock),
              (std::vector<float>{0.1f, 0.2f, 0.3f, 0, 0.4f, 1, 1, 1, 0, 0, 0, 0, 0, 0, 1, 0.5f, 0.5f, 0.5f, 0, 0.5f}));

    EXPECT_EQ(progress.GetClass(), msgclass::ViewOutput);
    EXPECT_EQ(progress.GetIdentifier(), msgid::Progress);
    EXPECT_EQ(progress.GetType(kQELMSKeyObjectClass), qel::objclass::RenderProgress);
    EXPECT_EQ(progress.GetInt(msgkey::PixelTotal), 16);
    // Two blocks of 4 pixels were taken, giving 8 + 4 - 4 = 8 by the same sum as in the test
    // above.
    EXPECT_EQ(progress.GetInt(msgkey::PixelsPending), 8) << "the pixels handed out so far";
    EXPECT_EQ(progress.GetInt(msgkey::PixelsCompleted), 4);
    EXPECT_EQ(progress.GetInt(msgkey::ViewId), 9);

    QELMS_Message& finalPixels = sent[2].GetClass() == msgclass::ViewImage ? sent[2] : sent[3];
    // A final block carries PixelId, holding the block number.
    EXPECT_EQ(finalPixels.GetInt(msgkey::PixelId), 1);
}

TEST(ViewData, PointFormChecksItsCountsAndTruncatesPositions)
{
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 2, 2, 2);
    ViewData::Rectangle rect{0, 0, 1, 1};
    try
    {
        // One position against no colours must throw before anything is sent; the message count
        // below confirms it.
        view->CompletedRectangle(rect, 0, {qel::Vector2d(0, 0)}, {}, 2, true, 1.0f, nullptr);
        FAIL() << "counts that differ were accepted";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrInvalidDataSize);
        EXPECT_STREQ(e.what(), "Number of pixel colors and pixel positions does not match!");
    }

    // Positions lose their fraction and are sent as x, y pairs: (1.9, 0.5) becomes 1, 0 and (0,
    // 1.2) becomes 0, 1.
    view->CompletedRectangle(rect, 0, {qel::Vector2d(1.9, 0.5), qel::Vector2d(0, 1.2)},
                             {RGBTColour(1, 0, 0, 0), RGBTColour(0, 1, 0, 1)}, 2, false, 0.5f, nullptr);
    // The marker bounds the wait, so the absence of further messages can be checked without a
    // timeout. It is included in the count: pixels, progress, marker.
    backendtest::SendEndMarker(backend.Address(), frontend.Address());
    std::vector<QELMS_Message> sent = frontend.UpTo(kEndMarker);
    ASSERT_EQ(sent.size(), 3u) << "nothing for the refused block";
    QELMS_Message& points = sent[0].GetClass() == msgclass::ViewImage ? sent[0] : sent[1];
    EXPECT_EQ(points.GetIdentifier(), msgid::PixelSet);
    EXPECT_EQ(points.GetIntVector(msgkey::PixelPositions), (std::vector<int>{1, 0, 0, 1}));
    EXPECT_EQ(points.GetFloatVector(msgkey::PixelColors), (std::vector<float>{1, 0, 0, 0, 0, 0, 1, 0, 0, 1}));
    EXPECT_EQ(points.GetInt(msgkey::PixelSize), 2);
    EXPECT_FALSE(points.HasKey(msgkey::PixelId));
}

TEST(ViewData, RealTimeModeFillsTheFrameBufferInstead)
{
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 2, 1, 2);
    view->SetRealTimeMode(true, 3);
    ASSERT_NE(view->GetRealTimeData(), nullptr);
    EXPECT_EQ(view->GetRealTimeData()->threadCount, 3u);
    ViewData::Rectangle rect{0, 2, 1, 3};
    view->CompletedRectangle(rect, 1, {RGBTColour(1, 2, 3, 4), RGBTColour(5, 6, 7, 8), RGBTColour(9), RGBTColour(10)},
                             1, true, 1.0f);
    backendtest::SendEndMarker(backend.Address(), frontend.Address());
    EXPECT_EQ(frontend.UpTo(kEndMarker).size(), 1u) << "nothing sent in real-time mode";

    const std::vector<float>& buffer = view->GetRealTimeData()->frameBuffer;
    // 4 × 2 pixels of five floats each, for the whole image and not just the finished block.
    ASSERT_EQ(buffer.size(), 4u * 2u * 5u);
    const std::size_t at = (0 * 4 + 2) * 5; // pixel (2, 0)
    // Ten floats span pixels (2, 0) and (3, 0), the top row of the block, in the same five-float
    // layout as the messages.
    EXPECT_EQ(std::vector<float>(buffer.begin() + at, buffer.begin() + at + 10),
              (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 7, 0, 8}));
    const std::size_t below = (1 * 4 + 3) * 5; // pixel (3, 1)
    // The fourth colour lands at the block's lower right, so colours are read row by row.
    EXPECT_EQ(buffer[below], 10.0f);
    // Pixel (0, 0) belongs to block 0, which was not completed.
    EXPECT_EQ(buffer[0], 0.0f);
}

TEST(ViewData, ThreadsShareTheBlocksOfAPass)
{
    Frontend frontend;
    BackendContext backend;
    std::unique_ptr<ViewData> view = MakeView(backend.Address(), frontend.Address(), 8, 8, 1);
    const int threads = 4;
    // Sized before the threads start and written by each only at its own index, so the lists need
    // no lock.
    std::vector<std::vector<std::uint32_t>> taken(threads);
    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t)
        workers.emplace_back(
            [&, t]
            {
                ViewData::Rectangle rect;
                std::uint32_t number = 0;
                while (view->TakeNextRectangle(rect, number))
                {
                    taken[t].push_back(number);
                    // Threads report levels 0 to 6 in no fixed order; the view has to keep the
                    // largest, not the latest.
                    view->SetHighestTraceLevel(number % 7);
                    view->CompletedRectangle(rect, number, {RGBTColour(1)}, 1, true, 1.0f);
                }
            });
    for (std::thread& w : workers)
        w.join();

    // A multiset keeps duplicates: 64 entries here together with 64 distinct values prove that no
    // block was handed out twice or lost.
    std::multiset<std::uint32_t> all;
    for (const std::vector<std::uint32_t>& numbers : taken)
        all.insert(numbers.begin(), numbers.end());
    EXPECT_EQ(all.size(), 64u);
    EXPECT_EQ(std::set<std::uint32_t>(all.begin(), all.end()).size(), 64u) << "each block once";
    EXPECT_EQ(view->GetHighestTraceLevel(), 6u);

    // Two messages for each of the 64 one-pixel blocks.
    std::vector<QELMS_Message> sent = frontend.WaitFor(128);
    ASSERT_EQ(sent.size(), 128u);
    int lastCompleted = 0;
    // Progress messages from different threads may arrive out of order, so the largest count is
    // compared instead of the last one received.
    for (QELMS_Message& m : sent)
        if (m.GetClass() == msgclass::ViewOutput)
            lastCompleted = std::max(lastCompleted, m.GetInt(msgkey::PixelsCompleted));
    EXPECT_EQ(lastCompleted, 64);
}

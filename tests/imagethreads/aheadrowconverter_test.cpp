// The converter that turns an image's rows into file bytes on a thread of
// its own: every row converted once, in order and one at a time, only when
// released, never into a slot its taker still holds; errors reach the taker
// at the row that failed; destruction waits for a conversion under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/image/encoding.h"

namespace
{

using qel_base::AheadRowConverter;

const std::chrono::seconds kGuard(30);

/// The bytes row y converts to: each names its row and place.
unsigned char ByteOf(unsigned y, std::size_t i)
{
    return static_cast<unsigned char>(y * 31 + i * 7 + 1);
}

/// A conversion that checks its calls: rows in order from 0, one at a
/// time, none beyond the rows released; an event when a row is done.
struct CheckedConversion
{
    explicit CheckedConversion(std::size_t bytes) : rowBytes(bytes) {}

    const std::size_t rowBytes;
    std::mutex mutex;
    std::condition_variable done;
    unsigned released = 0;
    unsigned converted = 0;
    bool busy = false;
    std::vector<std::string> faults;

    AheadRowConverter::ConvertRow Function()
    {
        return [this](unsigned y, unsigned char* out)
        {
            {
                std::lock_guard<std::mutex> lock(mutex);
                if (y != converted)
                    faults.push_back("row " + std::to_string(y) + " after " + std::to_string(converted));
                if (y >= released)
                    faults.push_back("row " + std::to_string(y) + " not released");
                if (busy)
                    faults.push_back("row " + std::to_string(y) + " while another is converted");
                busy = true;
            }
            for (std::size_t i = 0; i < rowBytes; ++i)
                out[i] = ByteOf(y, i);
            {
                std::lock_guard<std::mutex> lock(mutex);
                busy = false;
                converted = y + 1;
            }
            done.notify_all();
        };
    }

    void Release(AheadRowConverter& converter, unsigned end)
    {
        {
            std::lock_guard<std::mutex> lock(mutex);
            released = std::max(released, end);
        }
        converter.Release(end);
    }

    bool WaitFor(unsigned rows)
    {
        std::unique_lock<std::mutex> lock(mutex);
        return done.wait_for(lock, kGuard, [&] { return converted >= rows; });
    }
};

::testing::AssertionResult RowIs(const unsigned char* row, unsigned y, std::size_t rowBytes)
{
    for (std::size_t i = 0; i < rowBytes; ++i)
        if (row[i] != ByteOf(y, i))
            return ::testing::AssertionFailure() << "row " << y << " byte " << i << " is " << int(row[i]);
    return ::testing::AssertionSuccess();
}

TEST(AheadRowConverter, GivesEveryRowInOrderForAnyRingAndReleaseSteps)
{
    struct Case
    {
        unsigned ring;
        unsigned height;
        unsigned step; // rows released at a time
    };
    const Case cases[] = {
        {0, 5, 1}, {1, 9, 1}, {1, 9, 4}, {2, 17, 3}, {3, 40, 8}, {8, 3, 3}, {8, 100, 8}, {8, 100, 100}, {5, 23, 7},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE("ring " + std::to_string(c.ring) + ", height " + std::to_string(c.height) + ", step " +
                     std::to_string(c.step));
        CheckedConversion conversion(13);
        AheadRowConverter converter(c.height, conversion.rowBytes, c.ring, conversion.Function());
        for (unsigned y = 0; y < c.height; ++y)
        {
            if (y % c.step == 0)
                conversion.Release(converter, y + c.step);
            const unsigned char* row = converter.Take(y);
            ASSERT_TRUE(RowIs(row, y, conversion.rowBytes));
            // Taken again, the row is the same and is not converted again.
            ASSERT_EQ(converter.Take(y), row);
        }
        std::lock_guard<std::mutex> lock(conversion.mutex);
        EXPECT_EQ(conversion.converted, c.height);
        EXPECT_EQ(conversion.faults, std::vector<std::string>());
    }
}

TEST(AheadRowConverter, FillsTheRingAheadButNeverTheSlotTheTakerHolds)
{
    const unsigned ring = 4, height = 30;
    CheckedConversion conversion(16);
    AheadRowConverter converter(height, conversion.rowBytes, ring, conversion.Function());
    conversion.Release(converter, height);
    // Without a taker the converter fills the ring on its own thread and
    // stops there.
    ASSERT_TRUE(conversion.WaitFor(ring));
    const unsigned char* first = converter.Take(0);
    {
        std::lock_guard<std::mutex> lock(conversion.mutex);
        EXPECT_EQ(conversion.converted, ring);
    }
    EXPECT_TRUE(RowIs(first, 0, conversion.rowBytes));
    for (unsigned y = 0; y < height; ++y)
    {
        const unsigned char* row = converter.Take(y);
        // Once half the ring is free again the converter fills it: rows up
        // to y + ring - 1, none of them into the slot of the row held.
        if (y % (ring / 2) == 0)
        {
            ASSERT_TRUE(conversion.WaitFor(std::min(y + ring, height)));
        }
        ASSERT_TRUE(RowIs(row, y, conversion.rowBytes));
    }
    std::lock_guard<std::mutex> lock(conversion.mutex);
    EXPECT_EQ(conversion.faults, std::vector<std::string>());
}

TEST(AheadRowConverter, TheTakerGetsAConversionErrorAtItsRow)
{
    for (unsigned ring : {0u, 1u, 3u, 8u})
    {
        SCOPED_TRACE("ring " + std::to_string(ring));
        unsigned calls = 0;
        AheadRowConverter converter(20, 2, ring,
                                    [&calls](unsigned y, unsigned char* out)
                                    {
                                        ++calls;
                                        if (y == 6)
                                            throw std::runtime_error("row 6 failed");
                                        out[0] = out[1] = static_cast<unsigned char>(y);
                                    });
        converter.Release(20);
        for (unsigned y = 0; y < 6; ++y)
            EXPECT_EQ(converter.Take(y)[0], y);
        for (int again = 0; again < 2; ++again)
        {
            try
            {
                converter.Take(6);
                ADD_FAILURE() << "no error";
            }
            catch (const std::runtime_error& e)
            {
                EXPECT_STREQ(e.what(), "row 6 failed");
            }
        }
        // No row after the failed one was converted (the conversion stops).
        EXPECT_EQ(calls, 7u);
    }
}

TEST(AheadRowConverter, DestructionWaitsForTheRowBeingConvertedAndStopsThere)
{
    std::mutex mutex;
    std::condition_variable changed;
    bool started = false, go = false, finished = false;
    unsigned calls = 0;
    std::unique_ptr<AheadRowConverter> converter(new AheadRowConverter(50, 4, 4,
                                                                       [&](unsigned y, unsigned char*)
                                                                       {
                                                                           std::unique_lock<std::mutex> lock(mutex);
                                                                           ++calls;
                                                                           if (y != 2)
                                                                               return;
                                                                           started = true;
                                                                           changed.notify_all();
                                                                           changed.wait_for(lock, kGuard,
                                                                                            [&] { return go; });
                                                                           finished = true;
                                                                       }));
    converter->Release(50);
    {
        std::unique_lock<std::mutex> lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, kGuard, [&] { return started; }));
    }
    std::thread destroyer([&] { converter.reset(); });
    {
        std::lock_guard<std::mutex> lock(mutex);
        go = true;
    }
    changed.notify_all();
    destroyer.join();
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_TRUE(finished);
    // Only the ring's four rows could be converted without a taker.
    EXPECT_LE(calls, 4u);
}

TEST(AheadRowConverter, CanBeDestroyedAtAnyPoint)
{
    // Never released, released but never taken, and taken part of the way.
    for (unsigned taken : {0u, 1u, 5u})
        for (unsigned released : {0u, 3u, 12u})
        {
            if (taken > released)
                continue;
            CheckedConversion conversion(8);
            AheadRowConverter converter(12, conversion.rowBytes, 3, conversion.Function());
            conversion.Release(converter, released);
            for (unsigned y = 0; y < taken; ++y)
                ASSERT_TRUE(RowIs(converter.Take(y), y, conversion.rowBytes));
            std::lock_guard<std::mutex> lock(conversion.mutex);
            EXPECT_EQ(conversion.faults, std::vector<std::string>());
        }
}

} // namespace

// Bringing a block's pages in on a thread of its own, and the render output
// image that does so: the sweep makes the pages present without changing a
// byte, the image reads and stores as before while it runs, and an image
// that goes while its sweep runs goes cleanly. The suite sits with the back
// end's, the threaded ones that also run under ThreadSanitizer.
#include "base/pagepopulation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <sys/mman.h>
#include <unistd.h>

#include "base/image/image.h"
#include "base/image/linearimage.h"

using qel_base::Image;
using qel_base::MemoryRGBFTImage;
using qel_base::PagePopulation;

namespace
{

/// A private anonymous mapping of `pages` pages, unmapped at the end.
class Mapping
{
public:
    explicit Mapping(std::size_t pages) : mBytes(pages * std::size_t(::sysconf(_SC_PAGESIZE)))
    {
        void* p = ::mmap(nullptr, mBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        mBase = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
    }
    ~Mapping()
    {
        if (mBase != nullptr)
            ::munmap(mBase, mBytes);
    }
    Mapping(const Mapping&) = delete;
    Mapping& operator=(const Mapping&) = delete;

    unsigned char* Base() const { return mBase; }
    std::size_t Bytes() const { return mBytes; }
    /// Whether each page is present, by mincore.
    std::vector<bool> Present() const
    {
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        std::vector<unsigned char> v(mBytes / page);
        std::vector<bool> out(v.size(), false);
        if (::mincore(mBase, mBytes, v.data()) == 0)
            for (std::size_t i = 0; i < v.size(); ++i)
                out[i] = (v[i] & 1) != 0;
        return out;
    }

private:
    std::size_t mBytes;
    unsigned char* mBase;
};

} // namespace

TEST(PagePopulation, BringsInTheWholePagesOfTheBlockAndChangesNoByte)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    // Several steps of the sweep, and a block that starts and ends inside a
    // page: the partial pages at either end are left to their own use.
    const std::size_t pages = 300;
    Mapping m(pages);
    ASSERT_NE(m.Base(), nullptr);
    // Some pages hold bytes already; the others are untouched.
    for (std::size_t i = 5; i + 1 < pages; i += 3)
        m.Base()[i * page] = static_cast<unsigned char>(i);
    {
        PagePopulation sweep;
        sweep.Start(m.Base() + 100, m.Bytes() - 200);
        ASSERT_TRUE(sweep.Started());
        sweep.Wait();
        EXPECT_FALSE(sweep.Started());
        // Done: nothing stops it any more.
        sweep.Reach(m.Bytes());
    }
    const std::vector<bool> present = m.Present();
    EXPECT_FALSE(present.front());
    EXPECT_FALSE(present.back());
    std::size_t missing = 0;
    for (std::size_t i = 1; i + 1 < pages; ++i)
        missing += present[i] ? 0 : 1;
    EXPECT_EQ(missing, 0u);
    for (std::size_t i = 0; i < m.Bytes(); ++i)
    {
        const std::size_t p = i / page;
        const bool written = i % page == 0 && p >= 5 && p + 1 < pages && (p - 5) % 3 == 0;
        const unsigned char expected = written ? static_cast<unsigned char>(p) : 0;
        ASSERT_EQ(m.Base()[i], expected) << "byte " << i;
    }
}

TEST(PagePopulation, AUseBeyondTheSweptPartStopsTheSweepFirst)
{
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    Mapping m((std::size_t(64) << 20) / page);
    ASSERT_NE(m.Base(), nullptr);
    PagePopulation sweep;
    // Nothing to sweep: no block, or less than one whole page.
    sweep.Start(nullptr, m.Bytes());
    EXPECT_FALSE(sweep.Started());
    sweep.Start(m.Base() + 1, page);
    EXPECT_FALSE(sweep.Started());

    sweep.Start(m.Base(), m.Bytes());
    ASSERT_TRUE(sweep.Started());
    // The last page is far beyond what the sweep can have reached: it ends
    // before the byte is written, and the rest comes in with its use.
    sweep.Reach(m.Bytes());
    EXPECT_FALSE(sweep.Started());
    const std::size_t pages = m.Bytes() / page;
    for (std::size_t p = pages; p > 0; p -= std::min<std::size_t>(p, 5))
        m.Base()[p * page - 1] = static_cast<unsigned char>(p);
    for (std::size_t p = pages; p > 0; p -= std::min<std::size_t>(p, 5))
        ASSERT_EQ(m.Base()[p * page - 1], static_cast<unsigned char>(p)) << "page " << p;
}

TEST(PagePopulation, TheOwnerUsesTheBlockWhileTheSweepRuns)
{
    // Each page is used as it would be by the pixel stores, from the top,
    // right after the sweep starts: below the swept part at once, beyond it
    // after the sweep stopped. The sanitizers see every byte used by one
    // side at a time.
    const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
    Mapping m((std::size_t(32) << 20) / page);
    ASSERT_NE(m.Base(), nullptr);
    PagePopulation sweep;
    sweep.Start(m.Base(), m.Bytes());
    for (std::size_t at = 0; at < m.Bytes(); at += page)
    {
        sweep.Reach(at + page);
        m.Base()[at] = static_cast<unsigned char>(at / page + 1);
        m.Base()[at + page - 1] = 7;
    }
    sweep.Stop();
    for (std::size_t at = 0; at < m.Bytes(); at += page)
    {
        ASSERT_EQ(m.Base()[at], static_cast<unsigned char>(at / page + 1)) << "page " << at / page;
        ASSERT_EQ(m.Base()[at + page - 1], 7) << "page " << at / page;
    }
}

TEST(PagePopulation, OnlyTheRenderOutputInMemoryIsSwept)
{
    // The render output made in memory is swept; an RGBFT image made as a
    // texture layout is not.
    std::unique_ptr<Image> output(Image::Create(640, 480, 0, 32 * 32));
    const auto* memory = dynamic_cast<const MemoryRGBFTImage*>(output.get());
    ASSERT_NE(memory, nullptr);
    EXPECT_TRUE(memory->Populating());

    std::unique_ptr<Image> texture(Image::Create(640, 480, Image::RGBFTFloat));
    const auto* layout = dynamic_cast<const MemoryRGBFTImage*>(texture.get());
    ASSERT_NE(layout, nullptr);
    EXPECT_FALSE(layout->Populating());
}

TEST(PagePopulation, TheRenderOutputReadsAndStoresAsBeforeWhileItsPagesComeIn)
{
    // Large enough that the sweep is still going when the first rows are
    // stored right after the image is made.
    const unsigned w = 1600, h = 1200;
    std::unique_ptr<Image> image(Image::Create(w, h, 0, 32 * 32));
    ASSERT_NE(dynamic_cast<const MemoryRGBFTImage*>(image.get()), nullptr);
    std::vector<float> row(std::size_t(w) * 5);
    for (unsigned y = 0; y < h; y += 3)
    {
        for (unsigned x = 0; x < w; ++x)
        {
            float* p = &row[std::size_t(x) * 5];
            p[0] = float(x) / float(w);
            p[1] = float(y) / float(h);
            p[2] = 0.25f;
            p[3] = 0.5f; // the row form does not take the filter over
            p[4] = (x % 2) != 0 ? 0.125f : 0.0f;
        }
        image->SetRGBTRow(0, y, w, row.data());
    }
    // Untouched pixels are black and fully opaque; the stored ones are as
    // stored.
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; x += 7)
        {
            float r, g, b, f, t;
            image->GetRGBFT(x, y, r, g, b, f, t);
            if (y % 3 == 0)
            {
                ASSERT_EQ(r, float(x) / float(w)) << x << "," << y;
                ASSERT_EQ(g, float(y) / float(h)) << x << "," << y;
                ASSERT_EQ(b, 0.25f) << x << "," << y;
                ASSERT_EQ(f, 0.0f) << x << "," << y;
                ASSERT_EQ(t, (x % 2) != 0 ? 0.125f : 0.0f) << x << "," << y;
            }
            else
            {
                ASSERT_EQ(r, 0.0f) << x << "," << y;
                ASSERT_EQ(g, 0.0f) << x << "," << y;
                ASSERT_EQ(b, 0.0f) << x << "," << y;
                ASSERT_EQ(f, 0.0f) << x << "," << y;
                ASSERT_EQ(t, 0.0f) << x << "," << y;
            }
        }
    float r, g, b, a;
    image->GetRGBA(w - 1, h - 1, r, g, b, a);
    EXPECT_EQ(a, 1.0f);
}

TEST(PagePopulation, AnImageThatGoesWhileItsPagesComeInGoesCleanly)
{
    // Each image goes at once, mostly while its sweep is still running: the
    // destructor stops the sweep before the memory is freed (a sweep that
    // outlived it would write into freed memory, which the sanitizers
    // report).
    for (int i = 0; i < 8; ++i)
    {
        std::unique_ptr<Image> image(Image::Create(2048, 1536, 0, 32 * 32));
        if (i % 2 == 0)
            continue;
        image->SetRGBT(5, 5, 1.0f, 0.5f, 0.25f, 0.0f);
        float r, g, b;
        image->GetRGB(5, 5, r, g, b);
        EXPECT_EQ(g, 0.5f);
    }
}

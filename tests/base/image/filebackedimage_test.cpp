#include "base/image/filebackedimage.h"

#include <cstdint>
#include <cstring>
#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/platformtemp.h"
#include "support/test_support.h"

using namespace qel_base;

namespace
{

std::string NameOf(const FileRGBFTImage& im)
{
    return ConvertUCS2ToASCII(im.BackingFileName());
}

/// The backing file's bytes, read through the image's own handle (the file
/// has no name once it is open).
std::string Contents(const FileRGBFTImage& im)
{
    return qeltest::ReadFile("/proc/self/fd/" + std::to_string(im.BackingFileHandle()));
}

std::uint32_t LE32(const std::string& bytes, std::size_t at)
{
    return std::uint32_t((unsigned char)bytes[at]) | (std::uint32_t((unsigned char)bytes[at + 1]) << 8) |
           (std::uint32_t((unsigned char)bytes[at + 2]) << 16) | (std::uint32_t((unsigned char)bytes[at + 3]) << 24);
}

/// Counts the block reads and writes of a container by watching the file's
/// contents: a service that hands out names in a test folder.
class FolderService : public TemporaryFileService
{
public:
    explicit FolderService(const std::string& dir) : mDir(dir) {}
    UCS2String GetTemporaryPath() override { return ConvertASCIIToUCS2(mDir + "/"); }
    UCS2String CreateTemporaryFile() override
    {
        return ConvertASCIIToUCS2(mDir + "/backing" + std::to_string(mCount++));
    }
    void DeleteTemporaryFile(const UCS2String& name) override
    {
        deleted = ConvertUCS2ToASCII(name);
        ::unlink(deleted.c_str());
    }
    std::string deleted;

private:
    std::string mDir;
    int mCount = 0;
};

typedef FileBackedPixelContainer::Access Access;

/// Both ways to the pixels: the mapping (where the file system allows it,
/// as the test folder's does) and the one cached block.
const Access kAccesses[] = {Access::MapWherePossible, Access::CachedBlock};

const char* NameOf(Access a)
{
    return a == Access::CachedBlock ? "cached block" : "mapped";
}

/// Every pixel of the file-backed image, read one by one, equals the
/// in-memory image's.
void ExpectSamePixels(const FileRGBFTImage& file, const Image& memory, unsigned w, unsigned h, Access access)
{
    for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x)
        {
            float a[5], b[5];
            file.GetRGBFT(x, y, a[0], a[1], a[2], a[3], a[4]);
            memory.GetRGBFT(x, y, b[0], b[1], b[2], b[3], b[4]);
            for (int i = 0; i < 5; ++i)
                ASSERT_EQ(a[i], b[i]) << NameOf(access) << ", pixel " << x << "," << y << ", channel " << i;
        }
}

} // namespace

TEST(FileBackedImage, FileLayoutAndPadding)
{
    struct Case
    {
        unsigned width, height, block;
        std::uint64_t trailerAt;
    };
    const Case cases[] = {
        {100, 100, 1024, 204800}, // 10 000 pixels round up to 10 240
        {64, 16, 1024, 20480},    // exactly one block
        {3, 3, 4, 240},           // 9 pixels round up to 12
        {5, 1, 1, 100},
    };
    for (const Access access : kAccesses)
        for (const Case& c : cases)
        {
            FileRGBFTImage im(c.width, c.height, c.block, access);
            EXPECT_EQ(im.IsMapped(), access == Access::MapWherePossible) << NameOf(access);
            const std::string bytes = Contents(im);
            ASSERT_EQ(bytes.size(), c.trailerAt + 12) << c.width << "x" << c.height << ", " << NameOf(access);
            EXPECT_EQ(LE32(bytes, c.trailerAt), 20u);
            EXPECT_EQ(LE32(bytes, c.trailerAt + 4), c.width);
            EXPECT_EQ(LE32(bytes, c.trailerAt + 8), c.height);
            EXPECT_EQ(bytes.find_first_not_of('\0'), c.trailerAt) << "pixel bytes start as zero";
        }
}

TEST(FileBackedImage, ABackingFileThatHoldsBytesAlreadyStartsOver)
{
    // The file is opened without truncating it (a truncated file's pages
    // are written out to disk when it is closed); one that is not empty
    // must still come to the layout of a new one, pixels zero.
    for (const Access access : kAccesses)
    {
        qeltest::TempDir dir;
        FolderService service(dir.path());
        dir.write("backing0", std::string(5000, 'x'));
        SetTemporaryFileService(&service);
        {
            FileRGBFTImage im(3, 3, 4, access);
            const std::string bytes = Contents(im);
            ASSERT_EQ(bytes.size(), 240u + 12) << NameOf(access);
            EXPECT_EQ(bytes.find_first_not_of('\0'), 240u) << NameOf(access);
            float r, g, b;
            im.GetRGB(2, 2, r, g, b);
            EXPECT_EQ(r + g + b, 0.0f) << NameOf(access);
        }
        SetTemporaryFileService(nullptr);
    }
}

TEST(FileBackedImage, TheBackingFileIsPrivateAndHasNoNameWhileInUse)
{
    // Without a name, a process that is killed leaves no backing file in
    // the temporary folder.
    FileRGBFTImage im(8, 8, 16);
    EXPECT_FALSE(NameOf(im).empty());
    EXPECT_NE(::access(NameOf(im).c_str(), F_OK), 0) << "the name is gone as soon as the file is open";
    struct stat st;
    ASSERT_EQ(::fstat(im.BackingFileHandle(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 077, 0u);
    EXPECT_EQ(st.st_nlink, 0u);
    im.SetRGB(7, 7, 1.0f, 0.5f, 0.25f);
    float r, g, b;
    im.GetRGB(7, 7, r, g, b);
    EXPECT_EQ(g, 0.5f);
}

TEST(FileBackedImage, PixelsSurviveBlockChangesAndReachTheFile)
{
    for (const Access access : kAccesses)
    {
        SCOPED_TRACE(NameOf(access));
        qeltest::TempDir dir;
        FolderService service(dir.path());
        SetTemporaryFileService(&service);
        {
            FileRGBFTImage im(10, 10, 8, access);
            float r, g, b, f, t;
            im.GetRGBFT(0, 0, r, g, b, f, t);
            EXPECT_EQ(r + g + b + f + t, 0.0f) << "never set reads as zero";
            float a;
            im.GetRGBA(0, 0, r, g, b, a);
            EXPECT_EQ(a, 1.0f);

            im.SetRGBFT(0, 0, 0.1f, 0.2f, 0.3f, 0.4f, 0.5f);
            im.SetRGBFT(9, 9, 0.9f, 0.8f, 0.7f, 0.6f, 0.25f); // another block: block 0 goes to the file
            std::string bytes = Contents(im);
            float stored[5];
            std::memcpy(stored, bytes.data(), sizeof(stored));
            EXPECT_EQ(stored[0], 0.1f);
            EXPECT_EQ(stored[4], 0.5f);

            im.GetRGBFT(0, 0, r, g, b, f, t); // block 0 again: the last block is written back first
            EXPECT_EQ(g, 0.2f);
            EXPECT_EQ(f, 0.4f);
            bytes = Contents(im);
            std::memcpy(stored, bytes.data() + 99 * 20, sizeof(stored));
            EXPECT_EQ(stored[0], 0.9f);
            im.GetRGBT(9, 9, r, g, b, t);
            EXPECT_EQ(t, 0.25f);

            im.SetGray(5, 5, 255u);
            im.GetRGBA(5, 5, r, g, b, a);
            EXPECT_EQ(r, 1.0f);
            EXPECT_EQ(a, 1.0f);
            im.SetGrayA(5, 5, 0u, 0u);
            im.GetRGBFT(5, 5, r, g, b, f, t);
            EXPECT_EQ(t, 1.0f);

            im.FillRGBT(0.5f, 0.5f, 0.5f, 0.5f);
            for (unsigned y = 0; y < 10; ++y)
                for (unsigned x = 0; x < 10; ++x)
                {
                    im.GetRGBT(x, y, r, g, b, t);
                    ASSERT_EQ(r, 0.5f);
                    ASSERT_EQ(t, 0.5f);
                }
        }
        EXPECT_FALSE(service.deleted.empty());
        EXPECT_NE(::access(service.deleted.c_str(), F_OK), 0);
        SetTemporaryFileService(nullptr);
    }
}

TEST(FileBackedImage, BlocksInAnyOrderGiveThePixelsOfAnInMemoryImage)
{
    // 8 x 8 squares, as render blocks arrive, column by column from the
    // right and the bottom, edge squares cut; the row-order cache blocks
    // hold 40 pixels.
    const unsigned w = 61, h = 45, side = 8;
    for (const Access access : kAccesses)
    {
        FileRGBFTImage file(w, h, 40, access);
        std::unique_ptr<Image> memory(Image::Create(w, h, Image::RGBFTFloat));
        for (unsigned bx = (w + side - 1) / side; bx-- > 0;)
            for (unsigned by = (h + side - 1) / side; by-- > 0;)
                for (unsigned y = by * side; y < std::min(h, (by + 1) * side); ++y)
                    for (unsigned x = bx * side; x < std::min(w, (bx + 1) * side); ++x)
                    {
                        const RGBTColour c(x / 61.0f, y / 45.0f, (x * y % 7) / 7.0f, (x + y) % 3 / 3.0f);
                        file.SetRGBT(x, y, c);
                        memory->SetRGBT(x, y, c);
                    }
        ExpectSamePixels(file, *memory, w, h, access);
        if (HasFatalFailure())
            return;
        // The file holds them too, in row order.
        const std::string bytes = Contents(file);
        float stored[5];
        std::memcpy(stored, bytes.data() + (std::size_t(44) * w + 60) * 20, sizeof(stored));
        EXPECT_EQ(stored[0], 60 / 61.0f) << NameOf(access);
        EXPECT_EQ(stored[1], 44 / 45.0f) << NameOf(access);
    }
}

TEST(FileBackedImage, CoordinatesAreCheckedOnReadsAndWrites)
{
    for (const Access access : kAccesses)
    {
        FileRGBFTImage im(4, 3, 4, access);
        const std::function<void()> calls[] = {
            [&] { im.GetGray(4, 0); },
            [&] { im.GetGray(0, 3); },
            [&]
            {
                float r, g, b;
                im.GetRGB(0xFFFFFFFFu, 0, r, g, b);
            },
            [&] { im.SetRGB(4, 0, 1.0f, 1.0f, 1.0f); },
            [&] { im.SetGray(0, 3, 1u); },
            [&] { im.SetRGBT(7, 7, RGBTColour()); },
        };
        for (const auto& call : calls)
        {
            try
            {
                call();
                ADD_FAILURE() << "out-of-range coordinates accepted";
            }
            catch (const Exception& e)
            {
                EXPECT_EQ(e.code(), ErrFileAccess);
                EXPECT_STREQ(e.what(), "Invalid coordinates in intermediate image file seek.");
            }
        }
        FileBackedPixelContainer container(4, 3, 4, access);
        EXPECT_THROW(container.SetPos(4, 0), Exception);
        EXPECT_THROW(container.SetPos(0, -1), Exception);
        EXPECT_NO_THROW(container.SetPos(3, 2));
    }
}

TEST(FileBackedImage, RowFormsAreThePixelFormsAcrossBlocks)
{
    // Blocks of 7 pixels, so that a row of 11 spans two or three of them and
    // a stored row starts and ends inside blocks; the filter of a stored row
    // is not taken over, as SetRGBT does not take it over.
    const unsigned w = 11, h = 5;
    for (const Access access : kAccesses)
    {
        FileRGBFTImage file(w, h, 7, access);
        std::unique_ptr<Image> memory(Image::Create(w, h, Image::RGBFTFloat));
        file.FillRGBFT(0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
        memory->FillRGBFT(0.5f, 0.5f, 0.5f, 0.5f, 0.5f);
        std::vector<float> row;
        for (unsigned k = 0; k < w; ++k)
            for (float v : {k / 11.0f, 1.0f - k / 11.0f, k * 0.3f, 0.9f, (k % 4) / 4.0f})
                row.push_back(v);
        for (unsigned y = 0; y < h; ++y)
        {
            const unsigned x = y % 3, count = w - x - (y % 2);
            file.SetRGBTRow(x, y, count, row.data());
            memory->SetRGBTRow(x, y, count, row.data());
        }
        // Read pixel by pixel (through the blocks once more) and by rows.
        ExpectSamePixels(file, *memory, w, h, access);
        if (HasFatalFailure())
            return;
        std::vector<float> rows[4], pixels[4];
        for (unsigned y = 0; y < h; ++y)
        {
            for (unsigned n = 1; n <= 4; ++n)
                rows[n - 1].assign(std::size_t(w) * n, -1.0f);
            file.GetGrayRow(y, rows[0].data());
            file.GetGrayARow(y, rows[1].data());
            file.GetRGBRow(y, rows[2].data());
            file.GetRGBARow(y, rows[3].data());
            for (std::vector<float>& p : pixels)
                p.clear();
            for (unsigned x = 0; x < w; ++x)
            {
                float c[4];
                pixels[0].push_back(memory->GetGray(x, y));
                memory->GetGrayA(x, y, c[0], c[1]);
                pixels[1].insert(pixels[1].end(), c, c + 2);
                memory->GetRGB(x, y, c[0], c[1], c[2]);
                pixels[2].insert(pixels[2].end(), c, c + 3);
                memory->GetRGBA(x, y, c[0], c[1], c[2], c[3]);
                pixels[3].insert(pixels[3].end(), c, c + 4);
            }
            for (int n = 0; n < 4; ++n)
                EXPECT_EQ(rows[n], pixels[n]) << NameOf(access) << ", row " << y << ", " << n + 1 << " a pixel";
        }
    }
}

TEST(FileBackedImage, RowFormsCheckTheirRowBeforeTouchingIt)
{
    for (const Access access : kAccesses)
    {
        FileRGBFTImage im(4, 3, 4, access);
        const float row[5 * 5] = {};
        float out[4 * 4];
        const std::function<void()> calls[] = {
            [&] { im.SetRGBTRow(1, 0, 4, row); },
            [&] { im.SetRGBTRow(4, 0, 1, row); },
            [&] { im.SetRGBTRow(0, 3, 1, row); },
            [&] { im.SetRGBTRow(0xFFFFFFFFu, 0, 2, row); },
            [&] { im.GetGrayRow(3, out); },
            [&] { im.GetGrayARow(3, out); },
            [&] { im.GetRGBRow(0xFFFFFFFFu, out); },
            [&] { im.GetRGBARow(3, out); },
        };
        for (const auto& call : calls)
        {
            try
            {
                call();
                ADD_FAILURE() << NameOf(access) << ": a row outside the image accepted";
            }
            catch (const Exception& e)
            {
                EXPECT_EQ(e.code(), ErrFileAccess);
                EXPECT_STREQ(e.what(), "Invalid coordinates in intermediate image file seek.");
            }
        }
        // Nothing was stored by the refused rows; an empty row stores nothing.
        im.SetRGBTRow(9, 9, 0, row);
        for (unsigned y = 0; y < 3; ++y)
            for (unsigned x = 0; x < 4; ++x)
                EXPECT_EQ(im.GetGray(x, y), 0.0f) << NameOf(access);
        EXPECT_NO_THROW(im.SetRGBTRow(0, 2, 4, row)) << NameOf(access);
    }
}

TEST(FileBackedImage, IsOpaqueIsNotSupported)
{
    FileRGBFTImage im(2, 2, 4);
    try
    {
        im.IsOpaque();
        FAIL();
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrUncategorized);
        EXPECT_STREQ(e.what(), "Internal error: IsOpaque() not supported in FileRGBFTImage");
    }
}

TEST(FileBackedImage, ALinkPlantedAtTheNameIsNotFollowed)
{
    qeltest::TempDir dir;
    const std::string target = dir.write("victim", "keep");
    struct LinkService : TemporaryFileService
    {
        std::string link;
        UCS2String GetTemporaryPath() override { return UCS2String(); }
        UCS2String CreateTemporaryFile() override { return ConvertASCIIToUCS2(link); }
        void DeleteTemporaryFile(const UCS2String&) override {}
    } service;
    service.link = dir.file("backing");
    ASSERT_EQ(::symlink(target.c_str(), service.link.c_str()), 0);
    SetTemporaryFileService(&service);
    try
    {
        FileRGBFTImage im(2, 2, 4);
        ADD_FAILURE() << "opened through a link";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(e.code(), ErrCannotOpenFile);
        EXPECT_STREQ(e.what(), "Cannot open backing file for intermediate image storage.");
    }
    SetTemporaryFileService(nullptr);
    EXPECT_EQ(qeltest::ReadFile(target), "keep");
}

TEST(FileBackedImage, AnImageLargerThanTheDiskReservesNothing)
{
    // 300 000 x 300 000 pixels need 1.8 TB, more than the test disk has
    // free. The image falls back to the cached block, and the backing file
    // holds no reserved blocks that would leave the disk full for every
    // other write.
    const unsigned side = 300000;
    struct statvfs disk;
    ASSERT_EQ(::statvfs(ConvertUCS2ToASCII(GetTemporaryFileService().GetTemporaryPath()).c_str(), &disk), 0);
    if (std::uint64_t(disk.f_bavail) * disk.f_frsize / 20 / side / side > 0)
        GTEST_SKIP() << "the disk has room for the whole image";

    FileRGBFTImage im(side, side, 1024);
    EXPECT_FALSE(im.IsMapped());
    struct stat st;
    ASSERT_EQ(::fstat(im.BackingFileHandle(), &st), 0);
    EXPECT_LT(std::uint64_t(st.st_blocks) * 512u, std::uint64_t(1) << 20);

    im.SetRGBFT(side - 1, side - 1, 0.25f, 0.5f, 0.75f, 0.0f, 1.0f);
    float r, g, b, f, t;
    im.GetRGBFT(side - 1, side - 1, r, g, b, f, t);
    EXPECT_EQ(r, 0.25f);
    EXPECT_EQ(t, 1.0f);
}

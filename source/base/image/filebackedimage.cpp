// The file-backed RGBFT image and its mapped or block-cached backing file.
#include "base/image/filebackedimage.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/exception.h"
#include "base/platformtemp.h"
#include "base/safemath.h"

// Keeps an image of five-float pixels in a temporary file instead of in memory, reached either
// through a memory mapping or through one cached block of pixels. The container's constructor
// prepares the file and settles which way is used; from then on a non-null mMapped is what pixel
// loads, stores and fills go by. Without a mapping, MakeCached swaps blocks in and out, and
// changed pixels reach the file when another block is wanted or the container is destroyed. The
// image class on top only translates between colour forms and the stored red, green, blue, filter
// and transmit. File offsets count 20 bytes a pixel, hence the check here.
static_assert(sizeof(qel_base::FileBackedPixelContainer::Pixel) == 20, "a pixel is five packed floats");
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__
#error "the backing file stores little-endian floats; this build assumes a little-endian host"
#endif

namespace qel_base
{

namespace
{

// Function name given in the errors that the container's constructor raises.
const char* const kCtorName = "qel_base::FileBackedPixelContainer::FileBackedPixelContainer";

/// Writes all `count` bytes; false on any shortfall.
bool WriteAll(int fd, const void* data, std::size_t count)
{
    const char* p = static_cast<const char*>(data);
    while (count > 0)
    {
        // A write may take fewer bytes than asked, so the loop goes on from where it stopped. A
        // signal that interrupts it before anything was written is no failure and leads to another
        // try.
        const ssize_t n = ::write(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too; otherwise a call that makes no progress would keep the loop
        // running for ever.
        if (n <= 0)
            return false;
        p += n;
        count -= std::size_t(n);
    }
    return true;
}

/// Reads all `count` bytes; false on any shortfall.
bool ReadAll(int fd, void* data, std::size_t count)
{
    char* p = static_cast<char*>(data);
    while (count > 0)
    {
        const ssize_t n = ::read(fd, p, count);
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the end of the file, so a block that is not there in full is an error and not
        // a short result. The contents of `data` are then partly overwritten.
        if (n <= 0)
            return false;
        p += n;
        count -= std::size_t(n);
    }
    return true;
}

// Lowest byte first, whatever the host's own order: 3200 (hex 0C80) becomes the bytes 80 0C 00 00.
void PutLE32(unsigned char* out, std::uint32_t v)
{
    out[0] = (unsigned char)(v);
    out[1] = (unsigned char)(v >> 8);
    out[2] = (unsigned char)(v >> 16);
    out[3] = (unsigned char)(v >> 24);
}

// Used while mPixels is being initialised, so a side above INT_MAX throws before any backing file
// is created. A plain cast could turn such a value negative.
int CheckedInt(unsigned v)
{
    if (v > unsigned(INT_MAX))
        throw QEL_EXCEPTION("qel_base::FileRGBFTImage::FileRGBFTImage", ErrInvalidParameter,
                            "Image too large for intermediate image storage.");
    return int(v);
}

} // namespace

// A block size of zero or less becomes 1, since the block size is a divisor throughout.
// mCachedBlock starts at -1, which matches no real block, so the first access in block mode loads
// from the file.
FileBackedPixelContainer::FileBackedPixelContainer(int width, int height, int pixelsPerBlock, Access access)
    : mHandle(-1), mDirty(false), mBlockSize(pixelsPerBlock > 0 ? pixelsPerBlock : 1), mCachedBlock(-1), mWidth(width),
      mHeight(height), mNameReleased(true), mMapped(nullptr), mMappedBytes(0)
{
    if (width < 0 || height < 0)
        throw QEL_EXCEPTION(kCtorName, ErrInvalidParameter, "Invalid size for intermediate image storage.");

    mFileName = GetTemporaryFileService().CreateTemporaryFile();
    // From here on there is a name to delete, and ReleaseName does so once.
    mNameReleased = false;
    const std::string name = ConvertUCS2ToASCII(mFileName);
    // The service made the file exclusively in the session's private folder;
    // O_NOFOLLOW keeps a link planted under that name from being followed.
    // No O_TRUNC: the file is new and empty, and on ext4 a file truncated
    // when it is opened has all its dirty pages written out to disk when it
    // is closed (the pixels of a 3200 x 2400 picture, 150 MB, at the end of
    // the render), where a deleted file's pages are otherwise just dropped.
    mHandle = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The pixels are reached through the handle alone, so the name goes at
    // once: a process that is killed leaves no backing file behind.
    ReleaseName();
    // The name has already been given up, whether or not the open succeeded, so nothing is left to
    // undo here.
    if (mHandle < 0)
        throw QEL_EXCEPTION(kCtorName, ErrCannotOpenFile, "Cannot open backing file for intermediate image storage.");
    // A file that is not empty after all starts over.
    struct stat status;
    if (::fstat(mHandle, &status) != 0 || (status.st_size != 0 && ::ftruncate(mHandle, 0) != 0))
    {
        // A constructor that throws gets no destructor call, so the handle must be closed by hand
        // on each failing path after the open.
        ReleaseFile();
        throw QEL_EXCEPTION(kCtorName, ErrCannotOpenFile, "Cannot open backing file for intermediate image storage.");
    }

    try
    {
        // The pixel count is rounded up to whole blocks, because MakeCached and WriteCurrentBlock
        // move whole blocks only. With 5 x 3 pixels and blocks of 4, 15 pixels become (15 / 4 + 1)
        // * 4 = 16, which is 320 bytes. The products are checked for overflow.
        std::int64_t n = SafeUnsignedProduct<std::int64_t>(width, height);
        if (n % mBlockSize != 0)
            n = SafeUnsignedProduct<std::int64_t>(n / mBlockSize + 1, mBlockSize);
        const std::int64_t bytes = SafeUnsignedProduct<std::int64_t>(n, 20);

        // Seeking past the end and writing the trailer there gives the file its full size at once.
        // The gap before it reads as zeros, so a block that was never stored still loads in full,
        // with every float 0.
        if (::lseek(mHandle, off_t(bytes), SEEK_SET) != off_t(bytes))
            throw QEL_EXCEPTION(kCtorName, ErrFileAccess,
                                "Intermediate image storage backing file write/seek failed at creation.");
        // Twelve bytes after the pixels: the bytes per pixel, the width and the height. They lie
        // outside both the mapping and the blocks, so pixel traffic does not touch them.
        unsigned char trailer[12];
        PutLE32(trailer, 20);
        PutLE32(trailer + 4, std::uint32_t(width));
        PutLE32(trailer + 8, std::uint32_t(height));
        if (!WriteAll(mHandle, trailer, sizeof(trailer)))
            throw QEL_EXCEPTION(kCtorName, ErrFileAccess,
                                "Intermediate image storage backing file write failed at creation.");
        if (access == Access::MapWherePossible)
            MapPixels(bytes);
        // The block buffer is needed only when mapping was not asked for or MapPixels gave up,
        // which it shows by leaving mMapped null.
        if (mMapped == nullptr)
            mBuffer.assign(std::size_t(mBlockSize), Pixel());
    }
    catch (...)
    {
        ReleaseFile();
        throw;
    }
}

FileBackedPixelContainer::~FileBackedPixelContainer()
{
    if (mHandle >= 0)
    {
        try
        {
            // Writes back the last changed block, which no later MakeCached will do. It may throw,
            // and an exception must not leave a destructor.
            WriteCurrentBlock();
        }
        catch (...)
        {
            // Nobody can be told any more, and the file goes right after.
        }
    }
    ReleaseFile();
}

// Tries to map the pixel area. Each failure simply returns with mMapped still null, and the
// constructor then falls back to the cached block; `bytes` is the rounded-up size without the
// trailer.
void FileBackedPixelContainer::MapPixels(std::int64_t bytes)
{
    // An image with no pixels has nothing to map, and a length of 0 would be refused by mmap. The
    // second test matters where std::size_t is narrower than 64 bits.
    if (bytes <= 0 || std::uint64_t(bytes) > SIZE_MAX)
        return;
    // Reserving the blocks first means that storing into a page of the
    // mapping can never meet a full disk (which would be a fault, not an
    // error). A file system that can do neither keeps the cached block.
    // A reservation larger than the free space is not tried: it would fill
    // the disk before it failed, and the blocks it took would stay with the
    // file, so that every other write on that disk (the render-state file
    // first) failed while the render ran.
    struct statvfs disk;
    // Compares in file system blocks. The 153,600,000 bytes of a 3200 x 2400 picture are 37,500
    // blocks of 4096 bytes, so more than 37,500 must be available; demanding more, not just as
    // many, makes up for the division rounding down. The maximum with 1 prevents a division by
    // zero.
    if (::fstatvfs(mHandle, &disk) != 0 ||
        std::uint64_t(bytes) / std::max<std::uint64_t>(disk.f_frsize, 1) >= std::uint64_t(disk.f_bavail))
        return;
    // posix_fallocate returns the error number itself and does not set errno, so the result is
    // compared with 0.
    if (::posix_fallocate(mHandle, 0, off_t(bytes)) != 0)
    {
        // Whatever part was reserved goes back; the size stays.
        ::fallocate(mHandle, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t(bytes));
        return;
    }
    void* p = ::mmap(nullptr, std::size_t(bytes), PROT_READ | PROT_WRITE, MAP_SHARED, mHandle, 0);
    // The reserved space stays with the file here, and the cached block then writes into it.
    if (p == MAP_FAILED)
        return;
    mMapped = static_cast<Pixel*>(p);
    mMappedBytes = std::size_t(bytes);
    // The pages come in ahead, while the scene is parsed and rendered
    // (only for a file that fits in memory many times over).
    mPopulation.Start(mMapped, mMappedBytes);
}

// Gives everything back, and may be called again, since each step resets what it released. It does
// not write a changed block; the destructor does that beforehand.
void FileBackedPixelContainer::ReleaseFile()
{
    // Must come before the unmapping, because the population was started on that very memory.
    mPopulation.Stop();
    if (mMapped != nullptr)
    {
        ::munmap(mMapped, mMappedBytes);
        mMapped = nullptr;
        mMappedBytes = 0;
    }
    if (mHandle >= 0)
    {
        ::close(mHandle);
        mHandle = -1;
    }
    ReleaseName();
}

void FileBackedPixelContainer::ReleaseName()
{
    if (mNameReleased)
        return;
    // Set before the deletion, so that a later call does not delete the same name twice, even if
    // this one throws.
    mNameReleased = true;
    GetTemporaryFileService().DeleteTemporaryFile(mFileName);
}

// Despite its name it moves nothing: it only checks that (x, y) lies in the image and throws if
// not.
void FileBackedPixelContainer::SetPos(int x, int y) const
{
    if (x < 0 || x >= mWidth || y < 0 || y >= mHeight)
        throw QEL_EXCEPTION("qel_base::FileBackedPixelContainer::SetPos", ErrFileAccess,
                            "Invalid coordinates in intermediate image file seek.");
}

// Checks a run of `count` pixels from (x, y). An empty or negative run passes without a look at
// its position.
void FileBackedPixelContainer::CheckRow(int x, int y, int count) const
{
    if (count <= 0)
        return;
    SetPos(x, y);
    // The sum is taken in 64 bits, as `count` can be as large as INT_MAX. In a row of 10 pixels, x
    // = 8 with count = 3 gives 11 and is refused. Column mWidth is always out of range, so this
    // SetPos call serves to throw the usual error.
    if (std::int64_t(x) + count > mWidth)
        SetPos(mWidth, y);
}

// Makes `block` the one in mBuffer. A changed block is written out first, so even loading a pixel
// can write to the file and fail with a write error. There is one buffer and one file position, so
// calls in block mode must not overlap.
void FileBackedPixelContainer::MakeCached(std::int64_t block)
{
    if (block == mCachedBlock)
        return;
    // If this throws, mCachedBlock and mDirty are unchanged, and the changed pixels stay in the
    // buffer for another attempt.
    WriteCurrentBlock();
    // The buffer counts as empty until the read has succeeded; otherwise a failed read would leave
    // it partly overwritten but still taken for the old block.
    mCachedBlock = -1;
    const std::int64_t offset = block * mBlockSize * 20;
    if (::lseek(mHandle, off_t(offset), SEEK_SET) != off_t(offset))
        throw QEL_EXCEPTION("qel_base::FileBackedPixelContainer::ReadPixel", ErrFileAccess,
                            "Intermediate image storage backing file read/seek failed.");
    if (!ReadAll(mHandle, mBuffer.data(), mBuffer.size() * sizeof(Pixel)))
        throw QEL_EXCEPTION("qel_base::FileBackedPixelContainer::ReadPixel", ErrFileAccess,
                            "Intermediate image storage backing file read failed.");
    mCachedBlock = block;
}

// Does not check the coordinates itself; LoadPixel does so before calling it.
void FileBackedPixelContainer::ReadPixel(int x, int y, Pixel& out)
{
    if (mMapped != nullptr)
    {
        out = *MappedPixels(x, y, 1);
        return;
    }
    // Pixels are numbered row by row, and blocks run on across row ends. For width 10 and blocks
    // of 8, pixel (3, 2) is number 23, found at index 7 of block 2.
    const std::int64_t i = std::int64_t(y) * mWidth + x;
    MakeCached(i / mBlockSize);
    out = mBuffer[std::size_t(i % mBlockSize)];
}

// Does nothing while mDirty is false, which also covers the mapped case, where StorePixel and
// FillAll never set it. The flag is cleared only after the whole block was written, so a failure
// leaves the block marked as changed.
void FileBackedPixelContainer::WriteCurrentBlock()
{
    if (!mDirty)
        return;
    const std::int64_t offset = mCachedBlock * mBlockSize * 20;
    if (::lseek(mHandle, off_t(offset), SEEK_SET) != off_t(offset))
        throw QEL_EXCEPTION("qel_base::FileBackedPixelContainer::WriteCurrentBlock", ErrFileAccess,
                            "Intermediate image storage backing file write/seek failed.");
    if (!WriteAll(mHandle, mBuffer.data(), mBuffer.size() * sizeof(Pixel)))
        throw QEL_EXCEPTION("qel_base::FileBackedPixelContainer::WriteCurrentBlock", ErrFileAccess,
                            "Intermediate image storage backing file write failed.");
    mDirty = false;
}

void FileBackedPixelContainer::StorePixel(int x, int y, const Pixel& pixel)
{
    SetPos(x, y);
    if (mMapped != nullptr)
    {
        *MappedPixels(x, y, 1) = pixel;
        return;
    }
    const std::int64_t i = std::int64_t(y) * mWidth + x;
    // The block is loaded even though a pixel in it is about to be replaced, because its other
    // pixels are written back along with this one.
    MakeCached(i / mBlockSize);
    mBuffer[std::size_t(i % mBlockSize)] = pixel;
    mDirty = true;
}

void FileBackedPixelContainer::LoadPixel(int x, int y, Pixel& out)
{
    SetPos(x, y);
    ReadPixel(x, y, out);
}

void FileBackedPixelContainer::FillAll(const Pixel& pixel)
{
    if (mMapped != nullptr)
    {
        // The fill below writes through mMapped directly, not through MappedPixels, so mPopulation
        // is first called for the full length of the mapping.
        mPopulation.Reach(mMappedBytes);
        // Stops at width times height; the pixels that only round up the last block keep their
        // values.
        std::fill(mMapped, mMapped + std::size_t(std::int64_t(mWidth) * mHeight), pixel);
        return;
    }
    // Goes in the order of the pixel numbers, so each block is loaded and written at most once and
    // MakeCached returns at once for the rest. The last block stays in the buffer, marked as
    // changed.
    for (int y = 0; y < mHeight; ++y)
        for (int x = 0; x < mWidth; ++x)
        {
            const std::int64_t i = std::int64_t(y) * mWidth + x;
            MakeCached(i / mBlockSize);
            mBuffer[std::size_t(i % mBlockSize)] = pixel;
            mDirty = true;
        }
}

// ---- the image -----------------------------------------------------------------

FileRGBFTImage::FileRGBFTImage(unsigned width, unsigned height, unsigned pixelsPerBlock,
                               FileBackedPixelContainer::Access access)
    : Image(width, height, RGBFTFloat),
      mPixels(CheckedInt(width), CheckedInt(height), int(pixelsPerBlock > unsigned(INT_MAX) ? INT_MAX : pixelsPerBlock),
              access)
{
}

FileRGBFTImage::~FileRGBFTImage() = default;

// Not supported for this image: it throws whatever the pixels hold, so callers must not ask.
bool FileRGBFTImage::IsOpaque() const
{
    throw QEL_EXCEPTION("qel_base::FileRGBFTImage::IsOpaque", ErrUncategorized,
                        "Internal error: IsOpaque() not supported in FileRGBFTImage");
}

FileBackedPixelContainer::Pixel FileRGBFTImage::Load(unsigned x, unsigned y) const
{
    FileBackedPixelContainer::Pixel p;
    mPixels.LoadPixel(int(x), int(y), p);
    return p;
}

// The setters for single pixels all end here. Values are stored as given, without clamping or a
// gamma curve.
void FileRGBFTImage::Store(unsigned x, unsigned y, float r, float g, float b, float f, float t)
{
    FileBackedPixelContainer::Pixel p;
    p.red = r;
    p.green = g;
    p.blue = b;
    p.filter = f;
    p.transm = t;
    mPixels.StorePixel(int(x), int(y), p);
}

bool FileRGBFTImage::GetBit(unsigned x, unsigned y) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    // The bit is set only when none of the three colours is 0: (0.5, 0.5, 0.5) gives 0.125 and so
    // true, while (1, 0, 1) gives false.
    return p.red * p.green * p.blue != 0.0f;
}

float FileRGBFTImage::GetGray(unsigned x, unsigned y) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    return GrayOf(p.red, p.green, p.blue);
}

void FileRGBFTImage::GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    gray = GrayOf(p.red, p.green, p.blue);
    // Alpha comes from the transmit value alone; the filter value plays no part in it.
    alpha = 1.0f - p.transm;
}

void FileRGBFTImage::GetRGB(unsigned x, unsigned y, float& red, float& green, float& blue) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    red = p.red;
    green = p.green;
    blue = p.blue;
}

void FileRGBFTImage::GetRGBA(unsigned x, unsigned y, float& red, float& green, float& blue, float& alpha) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    red = p.red;
    green = p.green;
    blue = p.blue;
    alpha = 1.0f - p.transm;
}

void FileRGBFTImage::GetRGBT(unsigned x, unsigned y, float& red, float& green, float& blue, float& transm) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    red = p.red;
    green = p.green;
    blue = p.blue;
    // Going through alpha rounds as GetRGBA does, so the result can differ slightly from the
    // stored value: a transmit of 1e-9 gives an alpha of exactly 1 and comes back as 0. GetRGBFT
    // returns the stored value untouched.
    const float alpha = 1.0f - p.transm;
    transm = 1.0f - alpha;
}

void FileRGBFTImage::GetRGBFT(unsigned x, unsigned y, float& red, float& green, float& blue, float& filter,
                              float& transm) const
{
    const FileBackedPixelContainer::Pixel p = Load(x, y);
    red = p.red;
    green = p.green;
    blue = p.blue;
    filter = p.filter;
    transm = p.transm;
}

void FileRGBFTImage::SetBit(unsigned x, unsigned y, bool bit)
{
    const float v = bit ? 1.0f : 0.0f;
    Store(x, y, v, v, v, 0.0f, 0.0f);
}

void FileRGBFTImage::SetGray(unsigned x, unsigned y, unsigned gray)
{
    // Integers are scaled linearly with 255 as 1, so 51 becomes 0.2, and values above 255 end up
    // above 1. The float argument selects the other overload; passing an integer on would make
    // this one call itself.
    SetGray(x, y, float(gray) / 255.0f);
}

void FileRGBFTImage::SetGray(unsigned x, unsigned y, float gray)
{
    Store(x, y, gray, gray, gray, 0.0f, 0.0f);
}

void FileRGBFTImage::SetGrayA(unsigned x, unsigned y, unsigned gray, unsigned alpha)
{
    SetGrayA(x, y, float(gray) / 255.0f, float(alpha) / 255.0f);
}

void FileRGBFTImage::SetGrayA(unsigned x, unsigned y, float gray, float alpha)
{
    // Alpha is kept as its complement in transmit, with the filter at 0: alpha 0.25 is stored as
    // transmit 0.75.
    Store(x, y, gray, gray, gray, 0.0f, 1.0f - alpha);
}

void FileRGBFTImage::SetRGB(unsigned x, unsigned y, unsigned red, unsigned green, unsigned blue)
{
    SetRGB(x, y, float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f);
}

void FileRGBFTImage::SetRGB(unsigned x, unsigned y, float red, float green, float blue)
{
    Store(x, y, red, green, blue, 0.0f, 0.0f);
}

void FileRGBFTImage::SetRGBA(unsigned x, unsigned y, unsigned red, unsigned green, unsigned blue, unsigned alpha)
{
    SetRGBA(x, y, float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, float(alpha) / 255.0f);
}

void FileRGBFTImage::SetRGBA(unsigned x, unsigned y, float red, float green, float blue, float alpha)
{
    Store(x, y, red, green, blue, 0.0f, 1.0f - alpha);
}

void FileRGBFTImage::SetRGBT(unsigned x, unsigned y, float red, float green, float blue, float transm)
{
    Store(x, y, red, green, blue, 0.0f, transm);
}

void FileRGBFTImage::SetRGBFT(unsigned x, unsigned y, float red, float green, float blue, float filter, float transm)
{
    Store(x, y, red, green, blue, filter, transm);
}

// `rgbft` holds five floats a pixel. A count above INT_MAX is cut to INT_MAX, since a plain
// conversion to int could make it negative.
void FileRGBFTImage::SetRGBTRow(unsigned x, unsigned y, unsigned count, const float* rgbft)
{
    // SetRGBT of each pixel: the filter is not taken over.
    mPixels.VisitRow(int(x), int(y), int(count > unsigned(INT_MAX) ? INT_MAX : count), true,
                     [rgbft](FileBackedPixelContainer::Pixel* run, int n, int done) {
                         // The row may arrive in several runs; `done` is the number of pixels
                         // handled before this one. After 8 pixels, the input goes on at float 40.
                         const float* in = rgbft + std::size_t(done) * 5;
                         for (int k = 0; k < n; ++k, in += 5)
                         {
                             run[k].red = in[0];
                             run[k].green = in[1];
                             run[k].blue = in[2];
                             // in[3], the filter of the input, is skipped and replaced by 0.
                             run[k].filter = 0.0f;
                             run[k].transm = in[4];
                         }
                     });
}

void FileRGBFTImage::GetGrayRow(unsigned y, float* gray) const
{
    mPixels.VisitRow(0, int(y), int(mWidth), false, [gray](const FileBackedPixelContainer::Pixel* run, int n, int done) {
        // One float a pixel here, so `done` is itself the offset into the output; the row getters
        // below multiply it by their own number of floats a pixel.
        float* out = gray + done;
        for (int k = 0; k < n; ++k)
            out[k] = GrayOf(run[k].red, run[k].green, run[k].blue);
    });
}

void FileRGBFTImage::GetGrayARow(unsigned y, float* grayAlpha) const
{
    mPixels.VisitRow(0, int(y), int(mWidth), false,
                     [grayAlpha](const FileBackedPixelContainer::Pixel* run, int n, int done) {
                         float* out = grayAlpha + std::size_t(done) * 2;
                         for (int k = 0; k < n; ++k, out += 2)
                         {
                             out[0] = GrayOf(run[k].red, run[k].green, run[k].blue);
                             // The same conversion as in GetGrayA, so row and single-pixel reads
                             // agree.
                             out[1] = 1.0f - run[k].transm;
                         }
                     });
}

void FileRGBFTImage::GetRGBRow(unsigned y, float* rgb) const
{
    mPixels.VisitRow(0, int(y), int(mWidth), false, [rgb](const FileBackedPixelContainer::Pixel* run, int n, int done) {
        float* out = rgb + std::size_t(done) * 3;
        for (int k = 0; k < n; ++k, out += 3)
        {
            out[0] = run[k].red;
            out[1] = run[k].green;
            out[2] = run[k].blue;
        }
    });
}

// Gives direct access to a row where the container can supply a mapped one, and null otherwise, so
// callers need another way to read the row. The pointer leads into the image's own storage and
// must not be used after the image is gone.
const float* FileRGBFTImage::RGBFTRowData(unsigned y) const
{
    // A pixel is five packed floats (asserted above), so a row of them is
    // five floats a pixel.
    const FileBackedPixelContainer::Pixel* row = mPixels.MappedRow(int(y > unsigned(INT_MAX) ? INT_MAX : y));
    return row != nullptr ? reinterpret_cast<const float*>(row) : nullptr;
}

void FileRGBFTImage::GetRGBARow(unsigned y, float* rgba) const
{
    mPixels.VisitRow(0, int(y), int(mWidth), false, [rgba](const FileBackedPixelContainer::Pixel* run, int n, int done) {
        float* out = rgba + std::size_t(done) * 4;
        for (int k = 0; k < n; ++k, out += 4)
        {
            out[0] = run[k].red;
            out[1] = run[k].green;
            out[2] = run[k].blue;
            // The fourth float is alpha, not the stored transmit, which is why the pixels cannot
            // simply be copied across.
            out[3] = 1.0f - run[k].transm;
        }
    });
}

namespace
{

// Builds the one pixel value that a fill repeats over the image; the fills below pass it to
// FillAll and need no coordinates.
FileBackedPixelContainer::Pixel MakePixel(float r, float g, float b, float f, float t)
{
    FileBackedPixelContainer::Pixel p;
    p.red = r;
    p.green = g;
    p.blue = b;
    p.filter = f;
    p.transm = t;
    return p;
}

} // namespace

// Fills with opaque white or black: filter and transmit are both 0.
void FileRGBFTImage::FillBit(bool bit)
{
    const float v = bit ? 1.0f : 0.0f;
    mPixels.FillAll(MakePixel(v, v, v, 0.0f, 0.0f));
}

void FileRGBFTImage::FillGray(unsigned gray)
{
    // Scales as the integer setters do, 255 becoming 1, and the float argument leads to the
    // overload that does the filling.
    FillGray(float(gray) / 255.0f);
}

void FileRGBFTImage::FillGray(float gray)
{
    mPixels.FillAll(MakePixel(gray, gray, gray, 0.0f, 0.0f));
}

void FileRGBFTImage::FillGrayA(unsigned gray, unsigned alpha)
{
    FillGrayA(float(gray) / 255.0f, float(alpha) / 255.0f);
}

void FileRGBFTImage::FillGrayA(float gray, float alpha)
{
    mPixels.FillAll(MakePixel(gray, gray, gray, 0.0f, 1.0f - alpha));
}

void FileRGBFTImage::FillRGB(unsigned red, unsigned green, unsigned blue)
{
    FillRGB(float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f);
}

void FileRGBFTImage::FillRGB(float red, float green, float blue)
{
    mPixels.FillAll(MakePixel(red, green, blue, 0.0f, 0.0f));
}

void FileRGBFTImage::FillRGBA(unsigned red, unsigned green, unsigned blue, unsigned alpha)
{
    FillRGBA(float(red) / 255.0f, float(green) / 255.0f, float(blue) / 255.0f, float(alpha) / 255.0f);
}

void FileRGBFTImage::FillRGBA(float red, float green, float blue, float alpha)
{
    // Stores alpha as its complement, as SetRGBA does: alpha 1 becomes transmit 0.
    mPixels.FillAll(MakePixel(red, green, blue, 0.0f, 1.0f - alpha));
}

void FileRGBFTImage::FillRGBT(float red, float green, float blue, float transm)
{
    // The filter is set to 0; only FillRGBFT takes one from the caller.
    mPixels.FillAll(MakePixel(red, green, blue, 0.0f, transm));
}

void FileRGBFTImage::FillRGBFT(float red, float green, float blue, float filter, float transm)
{
    mPixels.FillAll(MakePixel(red, green, blue, filter, transm));
}

} // namespace qel_base

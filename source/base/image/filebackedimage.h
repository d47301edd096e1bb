// The render output image that lives in a temporary file: used instead of an
// in-memory RGBFT image when the output would exceed the image-buffer memory
// limit. The pixels (five floats each) are kept in a scratch file of this
// process in row order, padded to whole blocks and followed by a 12-byte
// trailer (20, width, height). The file is made with the image and its name
// is deleted as soon as it is open: the handle keeps it until the image
// goes, and a process that dies leaves nothing behind.
//
// The pixel part of the file is mapped into memory, so a pixel is read and
// written in place whatever order the render's blocks arrive in, and the
// kernel keeps in memory only the pages it has room for (file pages, not the
// process's own memory). Its disk space is reserved when the file is made,
// so that a full disk is an error at creation and never a fault while pixels
// are written, and a helper thread brings its pages in ahead of the pixels.
// Where the file cannot be reserved or mapped, one block of consecutive
// pixels at a time is held in memory instead, read and written back with
// ordinary file calls.
#ifndef QEL_BASE_IMAGE_FILEBACKEDIMAGE_H
#define QEL_BASE_IMAGE_FILEBACKEDIMAGE_H

#include <algorithm>
#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/pagepopulation.h"
#include "base/stringutilities.h"

namespace qel_base
{

/// The backing file, mapped or seen through one cached block.
class FileBackedPixelContainer
{
public:
    /// How the pixels are reached: through the mapping where it can be
    /// made, or always through the one cached block.
    enum class Access
    {
        MapWherePossible,
        CachedBlock
    };

    /// Red, green, blue, filter, transmit.
    struct Pixel
    {
        float red = 0.0f, green = 0.0f, blue = 0.0f, filter = 0.0f, transm = 0.0f;
    };

    /// Makes and opens the backing file at its full size.
    FileBackedPixelContainer(int width, int height, int pixelsPerBlock, Access access = Access::MapWherePossible);
    /// Writes the dirty block back, closes the file and deletes it.
    virtual ~FileBackedPixelContainer();
    FileBackedPixelContainer(const FileBackedPixelContainer&) = delete;
    FileBackedPixelContainer& operator=(const FileBackedPixelContainer&) = delete;

    /// Fails unless 0 <= x < width and 0 <= y < height.
    void SetPos(int x, int y) const;
    /// Copies the pixel out (without a mapping: after making its block the
    /// cached one).
    void ReadPixel(int x, int y, Pixel& out);
    /// Writes the cached block back if it is dirty (nothing to do with a
    /// mapping: the pixels are the file's own pages).
    void WriteCurrentBlock();
    /// Checks the coordinates, then overwrites the pixel in its block.
    void StorePixel(int x, int y, const Pixel& pixel);
    /// Checks the coordinates, then reads the pixel.
    void LoadPixel(int x, int y, Pixel& out);
    /// Stores the value into every pixel.
    void FillAll(const Pixel& pixel);
    /// Checks that pixels x .. x + count - 1 of row y lie inside the image
    /// (as SetPos; no pixels need no check), then hands them to `use` as runs of pixels that lie
    /// together in memory, in order: use(run, n, done) for n pixels, the
    /// first of which is pixel x + done. With a mapping the row is one run;
    /// without, each block's part is one, its block made the cached one
    /// first (and marked dirty when `store`).
    template <class Use> void VisitRow(int x, int y, int count, bool store, Use use);

    /// The name the file was made under; it is deleted as soon as the file
    /// is open, so that only the handle reaches it.
    const UCS2String& FileName() const { return mFileName; }
    /// The open backing file (for tests).
    int FileHandle() const { return mHandle; }
    int BlockSize() const { return mBlockSize; }
    /// Whether the pixels are reached through the mapping.
    bool IsMapped() const { return mMapped != nullptr; }
    /// Row y's first pixel in the mapping (y checked); null without one.
    const Pixel* MappedRow(int y) const
    {
        if (mMapped == nullptr)
            return nullptr;
        CheckRow(0, y, mWidth);
        return MappedPixels(0, y, mWidth);
    }

private:
    void CheckRow(int x, int y, int count) const;
    void MakeCached(std::int64_t block);
    void MapPixels(std::int64_t bytes);
    void ReleaseFile();
    /// Asks the platform to delete the file by name, once.
    void ReleaseName();
    /// Pixels x .. x + count - 1 of row y in the mapping, for use now.
    Pixel* MappedPixels(int x, int y, int count) const
    {
        const std::size_t i = std::size_t(std::int64_t(y) * mWidth + x);
        mPopulation.Reach((i + std::size_t(count)) * sizeof(Pixel));
        return mMapped + i;
    }

    int mHandle;
    bool mDirty;
    int mBlockSize;
    std::int64_t mCachedBlock;
    int mWidth;
    int mHeight;
    UCS2String mFileName;
    bool mNameReleased;
    std::vector<Pixel> mBuffer;
    /// The pixel part of the file when it is mapped, else null.
    Pixel* mMapped;
    std::size_t mMappedBytes;
    /// Brings the mapping's pages in ahead of the pixels; every use of the
    /// mapping reaches through it first.
    PagePopulation mPopulation;
};

template <class Use> void FileBackedPixelContainer::VisitRow(int x, int y, int count, bool store, Use use)
{
    if (count <= 0)
        return;
    CheckRow(x, y, count);
    if (mMapped != nullptr)
    {
        use(MappedPixels(x, y, count), count, 0);
        return;
    }
    std::int64_t i = std::int64_t(y) * mWidth + x;
    for (int done = 0; done < count;)
    {
        MakeCached(i / mBlockSize);
        const int at = int(i % mBlockSize);
        const int n = std::min(count - done, mBlockSize - at);
        if (store)
            mDirty = true;
        use(&mBuffer[std::size_t(at)], n, done);
        done += n;
        i += n;
    }
}

/// Pixel format 11 backed by a temporary file. Reads and writes check their
/// coordinates; IsOpaque is not supported (it would read the whole file).
class FileRGBFTImage : public Image
{
public:
    FileRGBFTImage(unsigned width, unsigned height, unsigned pixelsPerBlock,
                   FileBackedPixelContainer::Access access = FileBackedPixelContainer::Access::MapWherePossible);
    ~FileRGBFTImage() override;

    bool IsOpaque() const override;
    bool IsGray() const override { return false; }
    bool IsColourImage() const override { return true; }
    bool HasFloatChannels() const override { return true; }
    bool HasIntChannels() const override { return false; }
    bool IsColourMapped() const override { return false; }
    bool IsNonlinear() const override { return false; }
    bool HasAlpha() const override { return false; }
    bool HasFilterAndTransmit() const override { return true; }
    unsigned GetMaxValue() const override { return 255; }
    bool TryAdoptGammaCurve(SharedGammaCurve&, unsigned) override { return false; }

    bool GetBit(unsigned x, unsigned y) const override;
    float GetGray(unsigned x, unsigned y) const override;
    void GetGrayA(unsigned x, unsigned y, float& gray, float& alpha) const override;
    void GetRGB(unsigned x, unsigned y, float& red, float& green, float& blue) const override;
    void GetRGBA(unsigned x, unsigned y, float& red, float& green, float& blue, float& alpha) const override;
    void GetRGBT(unsigned x, unsigned y, float& red, float& green, float& blue, float& transm) const override;
    void GetRGBFT(unsigned x, unsigned y, float& red, float& green, float& blue, float& filter,
                  float& transm) const override;

    void SetBit(unsigned x, unsigned y, bool bit) override;
    void SetGray(unsigned x, unsigned y, unsigned gray) override;
    void SetGray(unsigned x, unsigned y, float gray) override;
    void SetGrayA(unsigned x, unsigned y, unsigned gray, unsigned alpha) override;
    void SetGrayA(unsigned x, unsigned y, float gray, float alpha) override;
    void SetRGB(unsigned x, unsigned y, unsigned red, unsigned green, unsigned blue) override;
    void SetRGB(unsigned x, unsigned y, float red, float green, float blue) override;
    void SetRGBA(unsigned x, unsigned y, unsigned red, unsigned green, unsigned blue, unsigned alpha) override;
    void SetRGBA(unsigned x, unsigned y, float red, float green, float blue, float alpha) override;
    using Image::SetRGBT;
    void SetRGBT(unsigned x, unsigned y, float red, float green, float blue, float transm) override;
    using Image::SetRGBFT;
    void SetRGBFT(unsigned x, unsigned y, float red, float green, float blue, float filter, float transm) override;

    void FillBit(bool bit) override;
    void FillGray(unsigned gray) override;
    void FillGray(float gray) override;
    void FillGrayA(unsigned gray, unsigned alpha) override;
    void FillGrayA(float gray, float alpha) override;
    void FillRGB(unsigned red, unsigned green, unsigned blue) override;
    void FillRGB(float red, float green, float blue) override;
    void FillRGBA(unsigned red, unsigned green, unsigned blue, unsigned alpha) override;
    void FillRGBA(float red, float green, float blue, float alpha) override;
    void FillRGBT(float red, float green, float blue, float transm) override;
    void FillRGBFT(float red, float green, float blue, float filter, float transm) override;

    /// The row forms check the row once and go through it run by run.
    void SetRGBTRow(unsigned x, unsigned y, unsigned count, const float* rgbft) override;
    void GetGrayRow(unsigned y, float* gray) const override;
    void GetGrayARow(unsigned y, float* grayAlpha) const override;
    void GetRGBRow(unsigned y, float* rgb) const override;
    /// The row in the mapping; null without one.
    const float* RGBFTRowData(unsigned y) const override;
    void GetRGBARow(unsigned y, float* rgba) const override;

    /// The name the backing file was made under (gone once it is open).
    const UCS2String& BackingFileName() const { return mPixels.FileName(); }
    /// The open backing file (for tests).
    int BackingFileHandle() const { return mPixels.FileHandle(); }
    /// Whether the pixels are reached through a mapping of the file. Then
    /// every pixel has a place of its own in memory, so that one thread may
    /// read rows while another stores into other rows; without a mapping
    /// every access goes through the one cached block.
    bool IsMapped() const { return mPixels.IsMapped(); }

private:
    FileBackedPixelContainer::Pixel Load(unsigned x, unsigned y) const;
    void Store(unsigned x, unsigned y, float r, float g, float b, float f, float t);

    mutable FileBackedPixelContainer mPixels;
};

} // namespace qel_base

#endif

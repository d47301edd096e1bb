// The render output image that lives in a temporary file: used instead of an
// in-memory RGBFT image when the output would exceed the image-buffer memory
// limit. The pixels (five floats each) are kept in a scratch file of this
// process in row order, padded to whole blocks and followed by a 12-byte
// trailer (20, width, height); one block of consecutive pixels at a time is
// held in memory. The file is made with the image and deleted with it.
#ifndef QEL_BASE_IMAGE_FILEBACKEDIMAGE_H
#define QEL_BASE_IMAGE_FILEBACKEDIMAGE_H

#include <cstdint>
#include <vector>

#include "base/image/image.h"
#include "base/stringutilities.h"

namespace qel_base
{

/// The backing file and its one cached block.
class FileBackedPixelContainer
{
public:
    /// Red, green, blue, filter, transmit.
    struct Pixel
    {
        float red = 0.0f, green = 0.0f, blue = 0.0f, filter = 0.0f, transm = 0.0f;
    };

    /// Makes and opens the backing file at its full size.
    FileBackedPixelContainer(int width, int height, int pixelsPerBlock);
    /// Writes the dirty block back, closes the file and deletes it.
    virtual ~FileBackedPixelContainer();
    FileBackedPixelContainer(const FileBackedPixelContainer&) = delete;
    FileBackedPixelContainer& operator=(const FileBackedPixelContainer&) = delete;

    /// Fails unless 0 <= x < width and 0 <= y < height.
    void SetPos(int x, int y) const;
    /// Makes the pixel's block the cached one and copies the pixel out.
    void ReadPixel(int x, int y, Pixel& out);
    /// Writes the cached block back if it is dirty.
    void WriteCurrentBlock();
    /// Checks the coordinates, then overwrites the pixel in its block.
    void StorePixel(int x, int y, const Pixel& pixel);
    /// Checks the coordinates, then reads the pixel.
    void LoadPixel(int x, int y, Pixel& out);
    /// Stores the value into every pixel.
    void FillAll(const Pixel& pixel);

    const UCS2String& FileName() const { return mFileName; }
    int BlockSize() const { return mBlockSize; }

private:
    void MakeCached(std::int64_t block);
    void ReleaseFile();

    int mHandle;
    bool mDirty;
    int mBlockSize;
    std::int64_t mCachedBlock;
    int mWidth;
    int mHeight;
    UCS2String mFileName;
    std::vector<Pixel> mBuffer;
};

/// Pixel format 11 backed by a temporary file. Reads and writes check their
/// coordinates; IsOpaque is not supported (it would read the whole file).
class FileRGBFTImage : public Image
{
public:
    FileRGBFTImage(unsigned width, unsigned height, unsigned pixelsPerBlock);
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
    void SetRGBT(unsigned x, unsigned y, const RGBTColour& colour) override;
    void SetRGBT(unsigned x, unsigned y, float red, float green, float blue, float transm) override;
    void SetRGBFT(unsigned x, unsigned y, const TransColour& colour) override;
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

    /// The backing file's full name.
    const UCS2String& BackingFileName() const { return mPixels.FileName(); }

private:
    FileBackedPixelContainer::Pixel Load(unsigned x, unsigned y) const;
    void Store(unsigned x, unsigned y, float r, float g, float b, float f, float t);

    mutable FileBackedPixelContainer mPixels;
};

} // namespace qel_base

#endif

// PPM reader (through the reading shared with PGM) and the PPM/PGM writer.
#include "base/image/ppm.h"

#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/metadata.h"
#include "base/image/pgm.h"

namespace qel_base
{

namespace Ppm
{

// Turns image rows into the bytes of a binary portable map, and passes reading on to the code
// shared with Pgm. SettingsOf first settles depth, grey or colour, curve, size and error text;
// WriteHeader prints the header from them, and RowBytes encodes one row at a time and packs its
// samples. Write sends each row out as soon as it is packed, while PpmAheadWriter gathers the
// packed rows in memory and puts the header in front of them at the end. Both go through the same
// helpers, so a change to the settings or the packing reaches both.
Image* Read(IStream* file, ImageReadOptions& options)
{
    return Pgm::ReadPortableMap(file, options, true);
}

namespace
{

/// What a write of this image with these options puts in its file.
struct WriteSettings
{
    unsigned max = 255;
    unsigned sampleBytes = 1;
    bool grey = false;
    // Stays null for grey output; colour output gets a transcoding curve or the neutral one.
    SharedGammaCurve curve;
    const char* failure = "";
    unsigned width = 0;
    unsigned height = 0;
};

// A requested depth of 0 follows the image: 16 bits when its maximum is 65535, otherwise 8. Other
// depths are clamped to 5 to 16, which keeps the maximum between 31 and 65535 and a sample within
// two bytes.
WriteSettings SettingsOf(const Image* image, const ImageWriteOptions& options)
{
    WriteSettings s;
    unsigned bits = options.bitsPerChannel;
    if (bits == 0)
        bits = image->GetMaxValue() == 65535 ? 16 : 8;
    else if (bits < 5)
        bits = 5;
    else if (bits > 16)
        bits = 16;
    // 8 bits give a maximum of 255 and one byte per sample; 10 bits give 1023 and therefore two.
    s.max = (1u << bits) - 1;
    s.sampleBytes = s.max > 255 ? 2 : 1;

    // Grey output carries no gamma; colour output without a file gamma is
    // linear.
    const Image::PixelFormat type = image->GetImageDataType();
    s.grey = type == Image::Gray16 || type == Image::GrayA16 || options.grayscaleOutput;
    if (!s.grey)
        s.curve = options.fileGamma ? TranscodingGammaCurve::Make(options.sceneGamma, options.fileGamma)
                                    : SharedGammaCurve(NeutralGammaCurve::Instance());
    s.failure = s.grey ? "Cannot write PGM output data" : "Cannot write PPM output data";
    s.width = image->GetWidth();
    s.height = image->GetHeight();
    return s;
}

/// The header, with the time stamp taken now.
void WriteHeader(OStream* file, const WriteSettings& s)
{
    const Metadata meta;
    file->Printf("%s\n", s.grey ? "P5" : "P6");
    file->Printf("# Software: %s\n", meta.SoftwareText().c_str());
    file->Printf("# Render Date: %s\n", meta.DateTimeText().c_str());
    for (int i = 1; i <= 4; ++i)
    {
        const std::string comment = meta.CommentText(i);
        if (!comment.empty())
            file->Printf("# %s\n", comment.c_str());
    }
    // The line end after the maximum closes the header and the pixel bytes follow at once, so
    // nothing more may be printed after it.
    file->Printf("%u %u\n%u\n", s.width, s.height, s.max);
    if (file->fail())
        throw QEL_EXCEPTION("qel_base::Ppm::Write", ErrFileAccess, s.failure);
}

/// The file's bytes of one image row after another.
class RowBytes
{
public:
    // The settings are kept by reference and must outlive this object. The size of mRow is taken
    // from mValues, so mValues has to stay declared before it.
    RowBytes(const Image* image, const WriteSettings& s, DitherHandler& dither)
        : mSettings(s), mEncoder(image, s.curve, s.max, dither, false),
          mValues(std::size_t(s.width) * (s.grey ? 1 : 3)), mRow(mValues.size() * s.sampleBytes)
    {
    }

    // The returned buffer is reused: its contents hold only until the next call, so a caller must
    // write or copy them first.
    const std::vector<unsigned char>& Make(unsigned y)
    {
        if (mSettings.grey)
            mEncoder.FetchGray(y, mValues.data());
        else
            mEncoder.FetchRGB(y, mValues.data());
        unsigned char* p = mRow.data();
        // Two-byte samples go high byte first: 700 is 0x2BC and becomes 0x02, 0xBC.
        if (mSettings.sampleBytes == 2)
            for (const unsigned v : mValues)
            {
                *p++ = (unsigned char)(v >> 8);
                *p++ = (unsigned char)(v & 0xFF);
            }
        else
            for (const unsigned v : mValues)
                *p++ = (unsigned char)(v & 0xFF);
        return mRow;
    }

private:
    const WriteSettings& mSettings;
    RowEncoder mEncoder;
    std::vector<unsigned> mValues;
    std::vector<unsigned char> mRow;
};

/// Keeps the rows' bytes until the file is written; the header, which
/// carries the time of writing, is written first then.
class PpmAheadWriter : public AheadImageWriter
{
public:
    // The initialisers depend on the member order: mSettings and mDither must exist before mRows,
    // which refers to the settings, and mNoDither before mDither, which may be bound to it.
    PpmAheadWriter(const Image* image, const ImageWriteOptions& options)
        : AheadImageWriter(image->GetHeight()), mOptions(options), mSettings(SettingsOf(image, options)),
          mDither(mOptions.dither ? *mOptions.dither : static_cast<DitherHandler&>(mNoDither)),
          mRows(image, mSettings, mDither)
    {
    }

protected:
    void Encode(unsigned y) override
    {
        // Rows are appended in the order of the calls, so they must be encoded from row 0
        // downwards for the file to come out right.
        const std::vector<unsigned char>& row = mRows.Make(y);
        mBytes.insert(mBytes.end(), row.begin(), row.end());
    }

    void WriteFile(OStream* file) override
    {
        WriteHeader(file, mSettings);
        file->WriteBytes(mBytes.data(), mBytes.size());
        if (file->fail())
            throw QEL_EXCEPTION("qel_base::Ppm::Write", ErrFileAccess, mSettings.failure);
    }

private:
    const ImageWriteOptions mOptions;
    const WriteSettings mSettings;
    NoDither mNoDither;
    DitherHandler& mDither;
    RowBytes mRows;
    std::vector<unsigned char> mBytes;
};

} // namespace

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    const WriteSettings s = SettingsOf(image, options);
    NoDither noDither;
    DitherHandler& dither = options.dither ? *options.dither : static_cast<DitherHandler&>(noDither);
    WriteHeader(file, s);
    RowBytes rows(image, s, dither);
    // A failed stream ends the loop at the row where it is noticed, leaving the header and earlier
    // rows already written.
    for (unsigned y = 0; y < s.height; ++y)
    {
        const std::vector<unsigned char>& row = rows.Make(y);
        file->WriteBytes(row.data(), row.size());
        if (file->fail())
            throw QEL_EXCEPTION("qel_base::Ppm::Write", ErrFileAccess, s.failure);
    }
}

std::unique_ptr<AheadImageWriter> CreateAheadWriter(const Image* image, const ImageWriteOptions& options)
{
    return std::unique_ptr<AheadImageWriter>(new PpmAheadWriter(image, options));
}

} // namespace Ppm

} // namespace qel_base

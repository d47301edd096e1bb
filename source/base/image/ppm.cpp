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

Image* Read(IStream* file, ImageReadOptions& options)
{
    return Pgm::ReadPortableMap(file, options, true);
}

void Write(OStream* file, const Image* image, const ImageWriteOptions& options)
{
    unsigned bits = options.bitsPerChannel;
    if (bits == 0)
        bits = image->GetMaxValue() == 65535 ? 16 : 8;
    else if (bits < 5)
        bits = 5;
    else if (bits > 16)
        bits = 16;
    const unsigned max = (1u << bits) - 1;
    const unsigned sampleBytes = max > 255 ? 2 : 1;

    // Grey output carries no gamma; colour output without a file gamma is
    // linear.
    const Image::PixelFormat type = image->GetImageDataType();
    const bool grey = type == Image::Gray16 || type == Image::GrayA16 || options.grayscaleOutput;
    SharedGammaCurve curve;
    if (!grey)
        curve = options.fileGamma ? TranscodingGammaCurve::Make(options.sceneGamma, options.fileGamma)
                                  : SharedGammaCurve(NeutralGammaCurve::Instance());
    NoDither noDither;
    DitherHandler& dither = options.dither ? *options.dither : static_cast<DitherHandler&>(noDither);
    const char* const failure = grey ? "Cannot write PGM output data" : "Cannot write PPM output data";

    const Metadata meta;
    const unsigned width = image->GetWidth();
    const unsigned height = image->GetHeight();
    file->Printf("%s\n", grey ? "P5" : "P6");
    file->Printf("# Software: %s\n", meta.SoftwareText().c_str());
    file->Printf("# Render Date: %s\n", meta.DateTimeText().c_str());
    for (int i = 1; i <= 4; ++i)
    {
        const std::string comment = meta.CommentText(i);
        if (!comment.empty())
            file->Printf("# %s\n", comment.c_str());
    }
    file->Printf("%u %u\n%u\n", width, height, max);
    if (file->fail())
        throw QEL_EXCEPTION("qel_base::Ppm::Write", ErrFileAccess, failure);

    std::vector<unsigned char> row(std::size_t(width) * (grey ? 1 : 3) * sampleBytes);
    auto put = [&](unsigned char*& p, unsigned v)
    {
        if (sampleBytes == 2)
            *p++ = (unsigned char)(v >> 8);
        *p++ = (unsigned char)(v & 0xFF);
    };
    RowEncoder encoder(image, curve, max, dither, false);
    std::vector<unsigned> values(std::size_t(width) * (grey ? 1 : 3));
    for (unsigned y = 0; y < height; ++y)
    {
        if (grey)
            encoder.FetchGray(y, values.data());
        else
            encoder.FetchRGB(y, values.data());
        unsigned char* p = row.data();
        for (const unsigned v : values)
            put(p, v);
        file->WriteBytes(row.data(), row.size());
        if (file->fail())
            throw QEL_EXCEPTION("qel_base::Ppm::Write", ErrFileAccess, failure);
    }
}

} // namespace Ppm

} // namespace qel_base

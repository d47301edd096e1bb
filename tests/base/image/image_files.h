// Helpers of the image file format tests: reading and writing through the
// format dispatch, building files byte by byte, listing the third-party test
// files and reading them under a time limit (some damaged files have made
// other decoders loop).
#ifndef QEL_TESTS_BASE_IMAGE_IMAGE_FILES_H
#define QEL_TESTS_BASE_IMAGE_IMAGE_FILES_H

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <future>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/image/encoding.h"
#include "base/image/image.h"
#include "support/test_support.h"

namespace qeltest
{

/// What a read gave: the image, or the error's code and message.
struct ReadResult
{
    std::unique_ptr<qel_base::Image> image;
    bool failed = false;
    int code = 0;
    std::string message;
    std::vector<std::string> messages; // the read options' messages afterwards
};

inline ReadResult ReadImageFile(qel_base::Image::FileFormat format, const std::string& path,
                                qel_base::ImageReadOptions options = qel_base::ImageReadOptions())
{
    ReadResult r;
    qel_base::IStream in(0);
    if (!in.Open(qel_base::ConvertASCIIToUCS2(path)))
    {
        r.failed = true;
        r.message = "cannot open " + path;
        return r;
    }
    try
    {
        r.image.reset(qel_base::Image::Read(format, &in, options));
    }
    catch (const qel_base::Exception& e)
    {
        r.failed = true;
        r.code = e.code(0);
        r.message = e.what();
    }
    r.messages = options.messages;
    return r;
}

/// Reads bytes given in memory (through a temporary file, so that the
/// reader sees an ordinary file stream).
inline ReadResult ReadImageBytes(qel_base::Image::FileFormat format, const std::string& bytes,
                                 const qel_base::ImageReadOptions& options = qel_base::ImageReadOptions())
{
    TempDir dir;
    return ReadImageFile(format, dir.write("image", bytes), options);
}

/// ReadImageFile on a thread of its own. A read that takes longer than the
/// limit cannot be stopped, so the test program ends at once with a message
/// naming the file.
inline ReadResult ReadWithTimeLimit(qel_base::Image::FileFormat format, const std::string& path,
                                    qel_base::ImageReadOptions options = qel_base::ImageReadOptions(), int seconds = 30)
{
    std::packaged_task<ReadResult()> task([=]() { return ReadImageFile(format, path, options); });
    std::future<ReadResult> result = task.get_future();
    std::thread worker(std::move(task));
    if (result.wait_for(std::chrono::seconds(seconds)) != std::future_status::ready)
    {
        std::fprintf(stderr, "reading %s took more than %d seconds: the reader loops\n", path.c_str(), seconds);
        std::fflush(stderr);
        std::_Exit(3);
    }
    worker.join();
    return result.get();
}

/// Writes through the format dispatch; the exception, if any, passes.
inline void WriteImageFile(qel_base::Image::FileFormat format, const std::string& path, const qel_base::Image& image,
                           const qel_base::ImageWriteOptions& options)
{
    qel_base::OStream out(0);
    if (!out.Open(qel_base::ConvertASCIIToUCS2(path)))
        throw std::runtime_error("cannot create " + path);
    qel_base::Image::Write(format, &out, &image, options);
}

/// Write options that keep the image's values: neutral gammas, no dither.
inline qel_base::ImageWriteOptions NeutralWriteOptions(unsigned bits = 8)
{
    qel_base::ImageWriteOptions o;
    o.bitsPerChannel = std::uint8_t(bits);
    o.fileGamma = qel_base::NeutralGammaCurve::Instance();
    o.sceneGamma = qel_base::NeutralGammaCurve::Instance();
    o.dither = qel_base::GetDitherHandler(0, 0);
    return o;
}

/// Write options of the file layout cases: `bits` per channel, alpha or
/// grey output, dither method `dither` for rows `width` wide (a fresh
/// handler each time: it carries state through a write), a 2.2 file gamma
/// over a linear scene.
inline qel_base::ImageWriteOptions LayoutWriteOptions(unsigned bits, bool alpha, bool grey, unsigned dither,
                                                      unsigned width)
{
    qel_base::ImageWriteOptions o;
    o.bitsPerChannel = std::uint8_t(bits);
    o.outputAlpha = alpha;
    o.grayscaleOutput = grey;
    o.fileGamma = qel_base::MakeGammaCurve(3, 2.2f);
    o.sceneGamma = qel_base::MakeGammaCurve(1, 1.0f);
    o.dither = qel_base::GetDitherHandler(dither, width);
    return o;
}

/// Every file below `dir` (sorted; "" when the folder is absent).
inline std::vector<std::string> FilesBelow(const std::string& dir)
{
    std::vector<std::string> out;
    if (DIR* d = ::opendir(dir.c_str()))
    {
        while (dirent* e = ::readdir(d))
        {
            const std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            const std::string path = dir + "/" + name;
            struct stat st;
            if (::stat(path.c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode))
            {
                const std::vector<std::string> inner = FilesBelow(path);
                out.insert(out.end(), inner.begin(), inner.end());
            }
            else if (S_ISREG(st.st_mode))
                out.push_back(path);
        }
        ::closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

inline bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

/// The project's copy of third-party image files of one format.
inline std::string ImageDataDir(const std::string& format)
{
    return DataDir() + "/images/" + format;
}

/// The shared third-party folder of one format, or "" when it is absent.
inline std::string SharedImageDir(const std::string& format)
{
    const std::string shared = SharedDataDir();
    return shared.empty() ? std::string() : shared + "/images/" + format;
}

/// Every pixel of two images as RGBA, within `tolerance`.
inline void ExpectSamePixels(const qel_base::Image& a, const qel_base::Image& b, float tolerance,
                             const std::string& what, bool withAlpha = true)
{
    ASSERT_EQ(a.GetWidth(), b.GetWidth()) << what;
    ASSERT_EQ(a.GetHeight(), b.GetHeight()) << what;
    for (unsigned y = 0; y < a.GetHeight(); ++y)
        for (unsigned x = 0; x < a.GetWidth(); ++x)
        {
            float p[4], q[4];
            a.GetRGBA(x, y, p[0], p[1], p[2], p[3]);
            b.GetRGBA(x, y, q[0], q[1], q[2], q[3]);
            for (int c = 0; c < (withAlpha ? 4 : 3); ++c)
                ASSERT_NEAR(p[c], q[c], tolerance) << what << " at " << x << "," << y << " channel " << c;
        }
}

/// Little-endian and big-endian byte appenders for building files.
inline void PutLE16(std::string& s, unsigned v)
{
    s += char(v & 0xFF);
    s += char((v >> 8) & 0xFF);
}
inline void PutLE32(std::string& s, std::uint32_t v)
{
    PutLE16(s, v & 0xFFFF);
    PutLE16(s, v >> 16);
}
inline void PutBE16(std::string& s, unsigned v)
{
    s += char((v >> 8) & 0xFF);
    s += char(v & 0xFF);
}
inline void PutBE32(std::string& s, std::uint32_t v)
{
    PutBE16(s, v >> 16);
    PutBE16(s, v & 0xFFFF);
}

} // namespace qeltest

#endif

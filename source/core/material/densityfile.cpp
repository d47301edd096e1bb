// Density files: the shared grid records, the file reader and the pattern's
// nearest, trilinear and tricubic lookups.
#include "core/material/densityfile.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "base/exception.h"
#include "base/fileinputoutput.h"

namespace qel
{

// --------------------------------------------------------------------------
// Records

Density_File_Struct* Create_Density_File()
{
    Density_File_Struct* file = new Density_File_Struct();
    file->data = std::make_shared<Density_File_Data>();
    return file;
}

Density_File_Struct* Copy_Density_File(const Density_File_Struct* file)
{
    if (file == nullptr)
        return nullptr;
    Density_File_Struct* copy = new Density_File_Struct();
    copy->interpolation = file->interpolation;
    // Both records now hold one grid, so a later read through either replaces the voxels for both;
    // interpolation is a plain value that each record can change alone.
    copy->data = file->data;
    return copy;
}

void Destroy_Density_File(Density_File_Struct* file)
{
    delete file;
}

// --------------------------------------------------------------------------
// Reading

namespace
{

[[noreturn]] void ThrowReadError(const char* function)
{
    throw QEL_EXCEPTION(function, std::string("Error reading density_file"));
}

/// Reads `count` voxels of `width` bytes (big-endian in the file) into
/// `out` in host order, a block at a time.
void ReadVoxels(qel_base::IStream* file, std::uint8_t* out, std::uint64_t count, int width)
{
    // 65536 is a multiple of 2 and 4, so no voxel straddles two blocks and the loops below can
    // step by whole voxels.
    const std::size_t kBlockBytes = 1 << 16;
    std::vector<std::uint8_t> block(kBlockBytes);
    std::uint64_t remaining = count * std::uint64_t(width);
    while (remaining > 0)
    {
        const std::size_t bytes = std::size_t(remaining < kBlockBytes ? remaining : kBlockBytes);
        file->ReadBytes(block.data(), bytes);
        if (file->fail())
            ThrowReadError("qel::Read_Density_File");
        if (width == 1)
        {
            std::memcpy(out, block.data(), bytes);
        }
        else if (width == 2)
        {
            for (std::size_t i = 0; i < bytes; i += 2)
            {
                const std::uint16_t value = std::uint16_t((block[i] << 8) | block[i + 1]);
                std::memcpy(out + i, &value, 2);
            }
        }
        else
        {
            for (std::size_t i = 0; i < bytes; i += 4)
            {
                const std::uint32_t value = (std::uint32_t(block[i]) << 24) | (std::uint32_t(block[i + 1]) << 16) |
                                            (std::uint32_t(block[i + 2]) << 8) | std::uint32_t(block[i + 3]);
                std::memcpy(out + i, &value, 4);
            }
        }
        out += bytes;
        remaining -= bytes;
    }
}

} // namespace

std::uint16_t ReadUShort(qel_base::IStream* file)
{
    // The two reads are separate statements because the high byte must be taken first, and the
    // operands of a single expression have no fixed order. Bytes 1 and 2 give 258.
    const int high = file->GetChar();
    const int low = file->GetChar();
    if (high < 0 || low < 0)
        ThrowReadError("qel::ReadUShort");
    return std::uint16_t((high << 8) | low);
}

std::uint32_t ReadUInt(qel_base::IStream* file)
{
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
    {
        const int c = file->GetChar();
        if (c < 0)
            ThrowReadError("qel::ReadUInt");
        value = (value << 8) | std::uint32_t(c);
    }
    return value;
}

// The sizes come first, then the stream's length decides the voxel width, and the voxels are read
// last. The grid is shared and nothing here locks it, so no lookup may run on it meanwhile.
void Read_Density_File(std::unique_ptr<qel_base::IStream> file, Density_File_Struct* densityFile)
{
    // The stream is ours from here on: it closes when this function returns
    // or throws.
    if (file == nullptr || densityFile == nullptr || densityFile->data == nullptr || densityFile->data->name.empty())
        return;
    Density_File_Data& data = *densityFile->data;

    // Whatever the grid held goes first, so that sizes and voxels always
    // describe the same data, even when this read fails.
    data.voxels.reset();
    data.bytesPerVoxel = 0;
    data.sizeX = ReadUShort(file.get());
    data.sizeY = ReadUShort(file.get());
    data.sizeZ = ReadUShort(file.get());

    file->Seek(0, 2);
    const std::int64_t length = file->Tell();
    file->Seek(6, 0);
    if (file->fail() || length < 6)
        ThrowReadError("qel::Read_Density_File");

    // The voxel width follows from the length; a length that fits none of
    // the widths means that the sizes do not describe the data.
    const std::uint64_t n = data.sizeX * data.sizeY * data.sizeZ;
    // The length test above keeps this subtraction from wrapping. The products below cannot
    // overflow: three 16-bit sizes keep n under 2^48 and 4 * n under 2^50.
    const std::uint64_t payload = std::uint64_t(length) - 6;
    int width;
    // With sizes 4, 4, 4, n is 64: a payload of 256 bytes means width 4, 128 means 2 and 64 means
    // 1. When a size is 0, an empty payload matches here first.
    if (payload == 4 * n)
        width = 4;
    else if (payload == 2 * n)
        width = 2;
    else if (payload == n)
        width = 1;
    else
        throw QEL_EXCEPTION("qel::Read_Density_File", std::string("Invalid density file size"));

    std::unique_ptr<std::uint8_t[]> voxels(new std::uint8_t[std::size_t(payload > 0 ? payload : 1)]);
    ReadVoxels(file.get(), voxels.get(), n, width);

    // Handed over after the full read: if ReadVoxels throws, the local buffer is freed and the
    // grid stays without voxels, which EvaluateRaw tests for.
    data.voxels = std::move(voxels);
    data.bytesPerVoxel = width;
}

float Cubic_Interpolate(float t, float p0, float p1, float p2, float p3)
{
    // m1 and m2 are the slopes at p1 and p2, each half the difference of the two neighbours. The
    // curve can leave the range of its inputs: 1, 0, 0, 1 at t = 0.5 gives slopes -0.5 and 0.5 and
    // a result of -0.125, so Lookup clamps at 0.
    const float m1 = (p2 - p0) / 2.0f;
    const float m2 = (p3 - p1) / 2.0f;
    const float t2 = t * t;
    const float t3 = t2 * t;
    return p1 + m1 * t + (3.0f * (p2 - p1) - 2.0f * m1 - m2) * t2 + (2.0f * (p1 - p2) + m1 + m2) * t3;
}

// --------------------------------------------------------------------------
// Pattern

DensityFilePattern::DensityFilePattern(const DensityFilePattern& source)
    : ContinuousPattern(source), densityFile(Copy_Density_File(source.densityFile.get()))
{
}

namespace
{

/// The lookups over voxels of type V, whose largest value is `scale`.
template <typename V> double Lookup(const Density_File_Data& data, int mode, double x, double y, double z, double scale)
{
    // V must have the width stated in bytesPerVoxel; the switch in EvaluateRaw pairs the two.
    // EvaluateRaw also turns away sizes of 0, which the modulo and the size - 1 steps below could
    // not take.
    const V* voxels = reinterpret_cast<const V*>(data.voxels.get());
    const std::uint64_t sx = data.sizeX, sy = data.sizeY, sz = data.sizeZ;
    // In a grid of 4 by 3 by 2, voxel (1, 2, 1) lies at 1 + 4 * (2 + 3 * 1) = 21. Nothing is
    // range-checked here, so i, j and k must already be inside the grid.
    auto at = [&](std::uint64_t i, std::uint64_t j, std::uint64_t k) -> double
    { return double(voxels[i + sx * (j + sy * k)]) / scale; };

    const double X = double(sx) * x;
    const double Y = double(sy) * y;
    const double Z = double(sz) * z;
    std::uint64_t i = std::uint64_t(X);
    std::uint64_t j = std::uint64_t(Y);
    std::uint64_t k = std::uint64_t(Z);

    if (mode == 0)
    {
        if (i >= sx || j >= sy || k >= sz)
            return 0.0;
        return at(i, j, k);
    }

    // A coordinate just below 1 may scale to the size itself: take the last
    // voxel then.
    if (i >= sx)
        i = sx - 1;
    if (j >= sy)
        j = sy - 1;
    if (k >= sz)
        k = sz - 1;

    if (mode == 1)
    {
        const std::uint64_t i2 = (i + 1) % sx, j2 = (j + 1) % sy, k2 = (k + 1) % sz;
        // The fractions run from a voxel's lower corner, not its centre: on 4 voxels, X = 2.0
        // gives voxel 2 alone and X = 2.25 gives 0.75 of voxel 2 and 0.25 of voxel 3.
        const double fx = X - std::floor(X), fy = Y - std::floor(Y), fz = Z - std::floor(Z);
        const double gx = 1.0 - fx, gy = 1.0 - fy, gz = 1.0 - fz;
        const double value = at(i, j, k) * gx * gy * gz + at(i2, j, k) * fx * gy * gz + at(i, j2, k) * gx * fy * gz +
                             at(i2, j2, k) * fx * fy * gz + at(i, j, k2) * gx * gy * fz + at(i2, j, k2) * fx * gy * fz +
                             at(i, j2, k2) * gx * fy * fz + at(i2, j2, k2) * fx * fy * fz;
        return (value < 0.0) ? 0.0 : value;
    }

    const float fx = float(X - std::floor(X)), fy = float(Y - std::floor(Y)), fz = float(Z - std::floor(Z));
    std::uint64_t xs[4], ys[4], zs[4];
    for (int n = 0; n < 4; ++n)
    {
        // Columns i - 1 to i + 2, wrapped. sx is added before 1 is taken off because the values
        // are unsigned: i = 0 on 4 voxels gives 3, 0, 1, 2.
        xs[n] = (i + sx - 1 + std::uint64_t(n)) % sx;
        ys[n] = (j + sy - 1 + std::uint64_t(n)) % sy;
        zs[n] = (k + sz - 1 + std::uint64_t(n)) % sz;
    }
    float alongY[4];
    // Sixteen cubics along z feed four along y, and those feed one along x, so a lookup reads 64
    // voxels.
    for (int a = 0; a < 4; ++a)
    {
        float alongZ[4];
        for (int b = 0; b < 4; ++b)
            alongZ[b] = Cubic_Interpolate(fz, float(at(xs[a], ys[b], zs[0])), float(at(xs[a], ys[b], zs[1])),
                                          float(at(xs[a], ys[b], zs[2])), float(at(xs[a], ys[b], zs[3])));
        alongY[a] = Cubic_Interpolate(fy, alongZ[0], alongZ[1], alongZ[2], alongZ[3]);
    }
    const double value = Cubic_Interpolate(fx, alongY[0], alongY[1], alongY[2], alongY[3]);
    // There is no upper clamp, so the result can pass 1: a run of 0, 1, 1, 0 reaches 1.125
    // halfway.
    return (value < 0.0) ? 0.0 : value;
}

} // namespace

double DensityFilePattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    if (densityFile == nullptr || densityFile->data == nullptr)
        return 0.0;
    const Density_File_Data& data = *densityFile->data;
    if (data.voxels == nullptr || data.sizeX == 0 || data.sizeY == 0 || data.sizeZ == 0)
        return 0.0;
    const double x = point[0], y = point[1], z = point[2];
    // Written as a negated whole so that a coordinate that is not a number fails too. Lookup
    // relies on this test when it converts the scaled coordinates to unsigned.
    if (!(x >= 0.0 && x < 1.0 && y >= 0.0 && y < 1.0 && z >= 0.0 && z < 1.0))
        return 0.0;

    // The last digit decides: 11 is trilinear and 12 tricubic. A negative value such as -1 stays
    // -1 and so ends up tricubic.
    const int mode = densityFile->interpolation % 10;
    switch (data.bytesPerVoxel)
    {
    case 1:
        return Lookup<std::uint8_t>(data, mode, x, y, z, 255.0);
    case 2:
        return Lookup<std::uint16_t>(data, mode, x, y, z, 65535.0);
    case 4:
        return Lookup<std::uint32_t>(data, mode, x, y, z, 4294967295.0);
    default:
        return 0.0;
    }
}

} // namespace qel

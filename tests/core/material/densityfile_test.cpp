// Density files: the voxel width chosen by the file length, the refusal of
// lengths and data that do not fit the sizes, the reader's ownership of its
// stream, the shared grid, and the nearest, trilinear and tricubic lookups.
#include "core/material/densityfile.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/stringutilities.h"
#include "support/test_support.h"

using qel::Density_File_Struct;
using qel::DensityFilePattern;
using qel::Vector3d;

namespace
{

/// A file stream that records its own destruction.
class TrackedStream final : public qel_base::IStream
{
public:
    explicit TrackedStream(bool* destroyed) : IStream(0), mDestroyed(destroyed) {}
    ~TrackedStream() override { *mDestroyed = true; }

private:
    bool* mDestroyed;
};

/// The bytes of a file of the given sizes and voxels of `width` bytes.
std::string FileBytes(unsigned sx, unsigned sy, unsigned sz, const std::vector<std::uint32_t>& voxels, int width)
{
    std::string bytes;
    for (unsigned s : {sx, sy, sz})
    {
        bytes += char(s >> 8);
        bytes += char(s & 255);
    }
    for (std::uint32_t v : voxels)
        for (int shift = (width - 1) * 8; shift >= 0; shift -= 8)
            bytes += char((v >> shift) & 255);
    return bytes;
}

class DensityFiles : public ::testing::Test
{
protected:
    /// Reads `bytes` from a file into a new pattern record; the stream's
    /// destruction is recorded in `destroyed` when given.
    Density_File_Struct* Read(const std::string& bytes, bool* destroyed = nullptr)
    {
        const std::string name = dir.write("grid.df3", bytes);
        Density_File_Struct* file = qel::Create_Density_File();
        file->data->name = name;
        bool ignored = false;
        std::unique_ptr<qel_base::IStream> stream(new TrackedStream(destroyed != nullptr ? destroyed : &ignored));
        EXPECT_TRUE(stream->Open(qel_base::ConvertASCIIToUCS2(name)));
        try
        {
            qel::Read_Density_File(std::move(stream), file);
        }
        catch (...)
        {
            qel::Destroy_Density_File(file);
            throw;
        }
        return file;
    }

    /// A pattern over the grid of `bytes`, with the interpolation given.
    std::unique_ptr<DensityFilePattern> Pattern(const std::string& bytes, int interpolation = 0)
    {
        auto pattern = std::make_unique<DensityFilePattern>();
        pattern->densityFile.reset(Read(bytes));
        pattern->densityFile->interpolation = interpolation;
        return pattern;
    }

    qeltest::TempDir dir;
};

double Value(const DensityFilePattern& pattern, double x, double y = 0.5, double z = 0.5)
{
    return pattern.EvaluateRaw(Vector3d(x, y, z), nullptr, nullptr, nullptr);
}

void ExpectThrowsText(const std::function<void()>& f, const std::string& text)
{
    try
    {
        f();
        ADD_FAILURE() << "no exception, expected " << text;
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

} // namespace

TEST_F(DensityFiles, TheLengthChoosesTheVoxelWidth)
{
    const std::vector<std::uint32_t> voxels{0, 1, 2, 3, 4, 5, 6, 7};
    struct Case
    {
        int width;
        std::size_t length;
    };
    for (const Case& c : {Case{1, 14}, Case{2, 22}, Case{4, 38}})
    {
        const std::string bytes = FileBytes(2, 2, 2, voxels, c.width);
        ASSERT_EQ(bytes.size(), c.length);
        Density_File_Struct* file = Read(bytes);
        EXPECT_EQ(file->data->bytesPerVoxel, c.width);
        EXPECT_EQ(file->data->sizeX, 2u);
        EXPECT_NE(file->data->voxels, nullptr);
        qel::Destroy_Density_File(file);
    }

    // Six bytes with all sizes 0: a valid, empty grid.
    Density_File_Struct* empty = Read(FileBytes(0, 0, 0, {}, 1));
    EXPECT_EQ(empty->data->bytesPerVoxel, 4);
    DensityFilePattern pattern;
    pattern.densityFile.reset(empty);
    EXPECT_EQ(Value(pattern, 0.5), 0.0);
}

TEST_F(DensityFiles, DataThatDoesNotFitTheSizesIsRefused)
{
    const std::string good = FileBytes(2, 2, 2, {0, 1, 2, 3, 4, 5, 6, 7}, 1);
    struct Case
    {
        std::string bytes;
        const char* message;
    };
    const Case cases[] = {
        {good + "x", "Invalid density file size"},
        {good.substr(0, 13), "Invalid density file size"},
        {FileBytes(0, 0, 0, {}, 1) + "abcd", "Invalid density file size"},
        {FileBytes(65535, 65535, 65535, {1, 2}, 1), "Invalid density file size"},
        {good.substr(0, 5), "Error reading density_file"},
        {"", "Error reading density_file"},
    };
    for (const Case& c : cases)
    {
        bool destroyed = false;
        ExpectThrowsText([&] { qel::Destroy_Density_File(Read(c.bytes, &destroyed)); }, c.message);
        EXPECT_TRUE(destroyed) << "the stream of a refused file is closed";
    }
}

TEST_F(DensityFiles, AFailedRereadLeavesNoStaleVoxels)
{
    // A grid read again from a larger, broken file must not keep its old,
    // smaller voxel array under the new sizes.
    auto pattern = Pattern(FileBytes(1, 1, 1, {255}, 1));
    const std::string name = dir.write("broken.df3", FileBytes(8, 8, 8, {1, 2, 3}, 1));
    std::unique_ptr<qel_base::IStream> stream(new qel_base::IStream(0));
    ASSERT_TRUE(stream->Open(qel_base::ConvertASCIIToUCS2(name)));
    ExpectThrowsText([&] { qel::Read_Density_File(std::move(stream), pattern->densityFile.get()); },
                     "Invalid density file size");
    EXPECT_EQ(pattern->densityFile->data->sizeX, 8u);
    EXPECT_EQ(pattern->densityFile->data->voxels, nullptr);
    EXPECT_EQ(Value(*pattern, 0.99, 0.99, 0.99), 0.0);
}

TEST_F(DensityFiles, TheReaderAlwaysReleasesItsStream)
{
    bool destroyed = false;
    qel::Destroy_Density_File(Read(FileBytes(1, 1, 1, {9}, 1), &destroyed));
    EXPECT_TRUE(destroyed);

    // Nothing to read into: the stream is released unread.
    destroyed = false;
    qel::Read_Density_File(std::unique_ptr<qel_base::IStream>(new TrackedStream(&destroyed)), nullptr);
    EXPECT_TRUE(destroyed);
    destroyed = false;
    Density_File_Struct* unnamed = qel::Create_Density_File();
    qel::Read_Density_File(std::unique_ptr<qel_base::IStream>(new TrackedStream(&destroyed)), unnamed);
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(unnamed->data->bytesPerVoxel, 0);
    qel::Destroy_Density_File(unnamed);
}

TEST_F(DensityFiles, CopiesShareTheGrid)
{
    EXPECT_EQ(qel::Copy_Density_File(nullptr), nullptr);
    qel::Destroy_Density_File(nullptr);

    auto pattern = Pattern(FileBytes(1, 1, 1, {255}, 1), 1);
    qel::PatternPtr clone = pattern->Clone();
    const auto& copy = static_cast<const DensityFilePattern&>(*clone);
    EXPECT_NE(copy.densityFile.get(), pattern->densityFile.get());
    EXPECT_EQ(copy.densityFile->data, pattern->densityFile->data);
    EXPECT_EQ(copy.densityFile->interpolation, 1);
    EXPECT_EQ(pattern->densityFile->data.use_count(), 2);
    pattern.reset();
    EXPECT_EQ(Value(copy, 0.5), 1.0);
}

TEST_F(DensityFiles, VoxelsScaleByTheirWidth)
{
    EXPECT_EQ(Value(*Pattern(FileBytes(1, 1, 1, {255}, 1)), 0.5), 1.0);
    EXPECT_EQ(Value(*Pattern(FileBytes(1, 1, 1, {32768}, 2)), 0.5), 32768.0 / 65535.0);
    EXPECT_EQ(Value(*Pattern(FileBytes(1, 1, 1, {0x80000000u}, 4)), 0.5), 2147483648.0 / 4294967295.0);

    // x varies fastest, then y, then z: (0.75, 0.25, 0.75) is voxel 1 + 2·(0 + 2·1).
    auto cube = Pattern(FileBytes(2, 2, 2, {0, 10, 20, 30, 40, 50, 60, 70}, 1));
    EXPECT_DOUBLE_EQ(Value(*cube, 0.75, 0.25, 0.75), 50.0 / 255.0);
}

TEST_F(DensityFiles, NearestVoxelInsideTheUnitCubeOnly)
{
    auto pattern = Pattern(FileBytes(4, 1, 1, {0, 50, 100, 200}, 1));
    EXPECT_DOUBLE_EQ(Value(*pattern, 0.999), 200.0 / 255.0);
    EXPECT_DOUBLE_EQ(Value(*pattern, 0.25), 50.0 / 255.0);
    for (const Vector3d& outside :
         {Vector3d(1, 0.5, 0.5), Vector3d(-0.001, 0.5, 0.5), Vector3d(0.5, 1, 0.5), Vector3d(0.5, 0.5, -1e-300)})
        EXPECT_EQ(pattern->EvaluateRaw(outside, nullptr, nullptr, nullptr), 0.0);

    DensityFilePattern none;
    EXPECT_EQ(Value(none, 0.5), 0.0);
}

TEST_F(DensityFiles, TrilinearAndTricubicWrapAtTheFarFaces)
{
    const std::string row = FileBytes(4, 1, 1, {0, 50, 100, 200}, 1);

    // Trilinear near x = 1 blends the last column with the first; the
    // interpolation mode counts modulo 10.
    for (int mode : {1, 11})
    {
        auto trilinear = Pattern(row, mode);
        EXPECT_NEAR(Value(*trilinear, 0.9375), 50.0 / 255.0, 1e-12) << mode;
        EXPECT_NEAR(Value(*trilinear, 0.125), 25.0 / 255.0, 1e-12) << mode;
    }

    // Tricubic at the first voxel takes the last one as its lower neighbour:
    // the cubic through 200, 0, 50, 100 at t = 0.5 gives 9.375.
    auto tricubic = Pattern(row, 2);
    EXPECT_NEAR(Value(*tricubic, 0.125), 9.375 / 255.0, 1e-6);
    // On a voxel centre's lower edge the cubic passes through the voxel.
    EXPECT_NEAR(Value(*tricubic, 0.5), 100.0 / 255.0, 1e-6);

    // Overshoot below 0 is cut off.
    auto spike = Pattern(FileBytes(4, 1, 1, {255, 0, 0, 0}, 1), 2);
    EXPECT_EQ(Value(*spike, 0.375), 0.0);
}

TEST(CubicInterpolate, PassesThroughTheInnerPoints)
{
    EXPECT_EQ(qel::Cubic_Interpolate(0.0f, 5, 1, 2, 7), 1.0f);
    EXPECT_EQ(qel::Cubic_Interpolate(1.0f, 5, 1, 2, 7), 2.0f);
    EXPECT_FLOAT_EQ(qel::Cubic_Interpolate(0.5f, 0, 1, 2, 3), 1.5f); // a line stays a line
}

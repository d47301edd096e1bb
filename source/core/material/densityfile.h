// Density files: a three-dimensional grid of voxels read from a small binary
// file, and the "density_file" pattern that maps the unit cube onto it.
//
// File format (big-endian, no padding): three unsigned 16-bit sizes x, y, z,
// then x·y·z unsigned voxels, x varying fastest. The voxel width (1, 2 or 4
// bytes) follows from the file length, tested 4, 2, 1 in that order.
//
// Keywords and defaults:
//   density_file df3 "<name>"   the grid; 0 outside [0, 1)³
//   interpolate 0               0 nearest voxel, 1 trilinear, anything else
//                               tricubic (taken modulo 10); the grid wraps
//                               at its far faces
#ifndef QEL_CORE_MATERIAL_DENSITYFILE_H
#define QEL_CORE_MATERIAL_DENSITYFILE_H

#include <cstdint>
#include <memory>
#include <string>

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel_base
{
class IStream;
}

namespace qel
{

/// The grid, shared between the records of a pattern and its copies: every
/// record that shares it sees what the parser sets or reads into it, and it
/// is freed with the last record that holds it.
struct Density_File_Data
{
    /// The file name, set by the parser before reading; empty when none.
    std::string name;
    std::uint64_t sizeX = 0, sizeY = 0, sizeZ = 0;
    /// 1, 2 or 4 once read; 0 before.
    std::int32_t bytesPerVoxel = 0;
    /// sizeX·sizeY·sizeZ voxels of bytesPerVoxel bytes each, in host byte
    /// order, index x + sizeX·(y + sizeY·z); null before reading.
    std::unique_ptr<std::uint8_t[]> voxels;
};

struct Density_File_Struct
{
    std::int32_t interpolation = 0;
    std::shared_ptr<Density_File_Data> data;
};

/// Interpolation 0 and a new, empty grid held by this record alone.
Density_File_Struct* Create_Density_File();
/// A new record sharing the grid; null gives null.
Density_File_Struct* Copy_Density_File(const Density_File_Struct* file);
/// Frees the record, and the grid with the last record holding it; null is
/// ignored.
void Destroy_Density_File(Density_File_Struct* file);

/// Fills the grid of the record from the stream. The reader owns the stream
/// and closes it on every path, error or not. Nothing is read when the
/// record, its grid or its name is missing. Throws "Invalid density file
/// size" when the length fits no voxel width, and "Error reading
/// density_file" when the data ends early or cannot be read; the grid then
/// keeps its sizes and has no voxels.
void Read_Density_File(std::unique_ptr<qel_base::IStream> file, Density_File_Struct* densityFile);

/// Two or four bytes, most significant first; "Error reading density_file"
/// at the end of the data.
std::uint16_t ReadUShort(qel_base::IStream* file);
std::uint32_t ReadUInt(qel_base::IStream* file);

/// The Catmull-Rom cubic through p1 (t = 0) and p2 (t = 1), in single
/// precision.
float Cubic_Interpolate(float t, float p0, float p1, float p2, float p3);

/// Frees a density file record (Destroy_Density_File).
struct DensityFileDeleter
{
    void operator()(Density_File_Struct* file) const { Destroy_Density_File(file); }
};

/// The density file pattern; owns its record.
class DensityFilePattern final : public ContinuousPattern
{
public:
    DensityFilePattern() = default;
    /// A new record sharing the grid.
    DensityFilePattern(const DensityFilePattern& source);

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    std::unique_ptr<Density_File_Struct, DensityFileDeleter> densityFile;
};

} // namespace qel

#endif

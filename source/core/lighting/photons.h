// Photon maps: the photons that the photon tasks shoot from the lights and
// store on surfaces and in media, kept in blocks of 16384 compact 20-byte
// records. Every render thread fills a surface map and a media map of its
// own; the back end merges them into the scene's two maps before any trace
// task gathers from them.
//
// Holds so far the record and the empty map with its storage and settings,
// which the scene and thread data own; storing, merging, the kd-tree and the
// neighbour search join it with the photon tasks.
#ifndef QEL_CORE_LIGHTING_PHOTONS_H
#define QEL_CORE_LIGHTING_PHOTONS_H

#include <cstdint>
#include <vector>

namespace qel
{

/// One photon; this layout is also that of photon map files.
struct Photon
{
    float Position[3];
    std::uint8_t Colour[4]; ///< red, green, blue mantissas and an exponent biased by 250
    std::int8_t SplitAxis;  ///< kd-tree split axis; 0 in leaves
    std::int8_t Theta;      ///< elevation of the incoming direction, in steps of pi/127
    std::int8_t Phi;        ///< azimuth of the incoming direction, in steps of pi/127
    std::uint8_t Spare;
};

static_assert(sizeof(Photon) == 20, "photon records are 20 bytes");

class PhotonMap
{
public:
    /// Photons per block: photon n lives in block n >> 14 at slot n & 16383.
    static constexpr int kBlockShift = 14;
    static constexpr int kBlockSize = 1 << kBlockShift;

    PhotonMap()
        : Blocks(100, nullptr), BlockCapacity(100), Count(0), GatherRadius(0.0), RadiusMultiplier(1.0), ExpandStep(0.5),
          MaxExpansions(2)
    {
    }
    ~PhotonMap()
    {
        for (Photon* block : Blocks)
            delete[] block;
    }
    PhotonMap(const PhotonMap&) = delete;
    PhotonMap& operator=(const PhotonMap&) = delete;

    std::vector<Photon*> Blocks; ///< owned; empty entries are null
    int BlockCapacity;           ///< entries of Blocks
    int Count;                   ///< photons stored
    double GatherRadius;         ///< 0 or less asks for an estimate
    double RadiusMultiplier;
    double ExpandStep;
    int MaxExpansions;
};

} // namespace qel

#endif

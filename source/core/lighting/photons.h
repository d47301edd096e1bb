// Photon maps: the photons that the photon tasks shoot from the lights and
// store on surfaces and in media, kept in blocks of 16384 compact 20-byte
// records. Every render thread fills a surface map and a media map of its
// own; the back end merges them into the scene's two maps, orders each in
// place as a balanced kd-tree and estimates its gather radius before any
// trace task gathers from them.
//
// Also here: the shared-exponent colour and the byte-angle direction of a
// photon record, the tables that decode the direction, and the per-thread
// nearest-photon search (a fixed-size max-heap whose radius shrinks once it
// is full) with its adaptive widening.
#ifndef QEL_CORE_LIGHTING_PHOTONS_H
#define QEL_CORE_LIGHTING_PHOTONS_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/math/vector.h"

namespace qel
{

struct PhotonSettings;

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

/// The private stand-in of the runtime library's pseudo-random generator
/// (values 0..32767), one per user so that threads do not share it.
class PhotonRandomGenerator
{
public:
    explicit PhotonRandomGenerator(std::uint32_t seed = 1) : mState(seed) {}
    int operator()()
    {
        mState = mState * 214013u + 2531011u;
        return int((mState >> 16) & 0x7FFF);
    }

private:
    std::uint32_t mState;
};

/// Encodes a colour as three mantissa bytes and an exponent byte biased by
/// 250; a largest channel of 1e-32 or less gives four zero bytes.
void PhotonColourToRGBE(const qel_base::RGBColour& colour, std::uint8_t rgbe[4]);
/// Decodes a photon colour (exponent byte 0 is black).
qel_base::RGBColour PhotonColourFromRGBE(const std::uint8_t rgbe[4]);
/// Encodes the unit direction back towards where the photon came from.
void EncodePhotonDirection(const Vector3d& direction, Photon& photon);
/// The unit direction a photon arrived from, through the direction tables.
Vector3d DecodePhotonDirection(const Photon& photon);

/// cos and sin of (i - 127) pi / 127 for i = 0..254, looked up at angle
/// byte + 127; built once at program start.
struct PhotonDirectionTables
{
    double cosine[255];
    double sine[255];
    PhotonDirectionTables();
};
extern const PhotonDirectionTables kPhotonDirectionTables;

class PhotonMap
{
public:
    /// Photons per block: photon n lives in block n >> 14 at slot n & 16383.
    static constexpr int kBlockShift = 14;
    static constexpr int kBlockSize = 1 << kBlockShift;
    static constexpr int kBlockMask = kBlockSize - 1;

    PhotonMap()
        : Blocks(100), BlockCapacity(100), Count(0), GatherRadius(0.0), RadiusMultiplier(1.0), ExpandStep(0.5),
          MaxExpansions(2)
    {
    }
    ~PhotonMap() = default;
    PhotonMap(const PhotonMap&) = delete;
    PhotonMap& operator=(const PhotonMap&) = delete;

    /// The photon at index n (n below Count).
    Photon& At(int n) { return Blocks[std::size_t(n >> kBlockShift)][n & kBlockMask]; }
    const Photon& At(int n) const { return Blocks[std::size_t(n >> kBlockShift)][n & kBlockMask]; }

    /// A new slot at the end (its record zeroed); grows the table and
    /// allocates blocks as needed.
    Photon& AddPhoton();
    /// Moves every photon of `other` into this map (whole blocks where it
    /// can); `other` is left empty without blocks or table.
    void Merge(PhotonMap& other);
    /// Orders all photons in place as a balanced kd-tree.
    void BuildTree() { BuildTreeRange(0, Count - 1); }
    void BuildTreeRange(int lo, int hi);
    /// Sets GatherRadius (estimated from the photons unless it is positive)
    /// and ExpandStep; returns ExpandStep. Only for a map that holds photons
    /// and is ordered.
    double EstimateGatherRadius(const PhotonSettings& settings, bool media);
    /// Frees every block; Count becomes 0 (the table keeps its size).
    void Clear();

    std::vector<std::unique_ptr<Photon[]>> Blocks; ///< empty entries are null
    int BlockCapacity;           ///< entries of Blocks
    int Count;                   ///< photons stored
    double GatherRadius;         ///< 0 or less asks for an estimate
    double RadiusMultiplier;
    double ExpandStep;
    int MaxExpansions;

private:
    void EnsureTable(int entries);
    /// The radius the scene asked for, kept at the first estimate so that a
    /// later render of the scene estimates afresh instead of growing it.
    double mRequestedRadius = 0.0;
    bool mRequestedRadiusKept = false;
    void SelectMedian(int lo, int hi, int axis, int k);
    void SwapPhotons(int a, int b);
};

/// The photons nearest a point, for one thread and one map.
class PhotonNeighbourSearch
{
public:
    PhotonNeighbourSearch(const PhotonSettings& settings, const PhotonMap& map);
    PhotonNeighbourSearch(const PhotonNeighbourSearch&) = delete;
    PhotonNeighbourSearch& operator=(const PhotonNeighbourSearch&) = delete;

    /// One search within `radius`; `finalRadius` receives the search radius
    /// at the end (smaller than `radius` once the heap filled). With a
    /// normal and `flatten` photons off the tangent plane count as farther.
    void Gather(const Vector3d& point, double radius, double& finalRadius, const Vector3d* normal, bool flatten);
    /// Gathers with the map's radius and widens it by the map's expand step
    /// while too few photons are found; returns the final radius.
    double GatherAdaptive(const Vector3d& point, const Vector3d* normal, bool flatten);

    /// The Found photons and their squared distances, in heap order.
    const Photon* const* FoundPhotons() const { return mPhotons.data() + 1; }
    const double* FoundDistancesSquared() const { return mDistancesSquared.data() + 1; }
    int Found() const { return mFound; }
    bool Gathered() const { return mGathered; }
    double FinalRadius() const { return mFinalRadius; }
    /// The point of the last search.
    const Vector3d& QueryPoint() const { return mPoint; }
    void ClearGathered() { mGathered = false; }

private:
    void SearchRange(int lo, int hi);
    void InsertPhoton(const Photon* photon, double d2);
    void ReplaceFarthest(const Photon* photon, double d2);

    const PhotonSettings& mSettings;
    const PhotonMap& mMap;
    double mInitialRadiusSquared;
    double mInitialRadius;
    double mRadius;
    double mRadiusSquared;
    int mMaxCount;
    Vector3d mPoint;
    Vector3d mNormal;
    double mFlatten;
    bool mGathered;
    double mFinalRadius;
    /// 1-based max-heap on distance; entry 0 is unused.
    std::vector<const Photon*> mPhotons;
    std::vector<double> mDistancesSquared;
    /// The second pair of arrays of the adaptive search.
    std::vector<const Photon*> mSparePhotons;
    std::vector<double> mSpareDistancesSquared;
    int mFound;
};

} // namespace qel

#endif

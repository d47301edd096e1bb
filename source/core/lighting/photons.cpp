// Photon records, photon maps with their kd-tree and gather radius, and the
// nearest-photon search.
#include "core/lighting/photons.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/math/constants.h"
#include "core/render/scenedata.h"

namespace qel
{

namespace
{

float Coordinate(const Photon& photon, int axis)
{
    return photon.Position[axis];
}

} // namespace

// --------------------------------------------------------------------------
// Record encodings

void PhotonColourToRGBE(const qel_base::RGBColour& colour, std::uint8_t rgbe[4])
{
    // The largest component sets a shared exponent, and the three colour bytes are fractions of
    // it. Colour (1, 0.5, 0.25) has f = 0.5 and e = 1, so the scale is 128 and the bytes are 128,
    // 64, 32 and 251.
    const double m = std::max(std::max(double(colour[0]), double(colour[1])), double(colour[2]));
    // Anything this dark is stored as four zeros. Larger values have an exponent of at least -106,
    // so their last byte is well above 0 and a zero there can stand for black alone.
    if (!(m > 1e-32))
    {
        rgbe[0] = rgbe[1] = rgbe[2] = rgbe[3] = 0;
        return;
    }
    int e = 0;
    float f = float(std::frexp(m, &e));
    // The last byte tops out at 255, which is reached from a largest component of 16. From 32 on
    // the exponent is cut and f grows to make up for it, so the colour bytes saturate at 255
    // below.
    const int biased = std::min(std::max(e + 250, 0), 255);
    if (biased != e + 250)
        f = float(std::ldexp(double(f), e - biased + 250));
    const double scale = double(f) * 256.0 / m;
    for (int c = 0; c < 3; ++c)
    {
        // Rounding can reach 256 when f is just below 1, and a negative component gives a negative
        // value, so both ends are clamped before the cast.
        const double v = std::floor(double(colour[c]) * scale + 0.5);
        rgbe[c] = std::uint8_t(std::min(std::max(v, 0.0), 255.0));
    }
    rgbe[3] = std::uint8_t(biased);
}

qel_base::RGBColour PhotonColourFromRGBE(const std::uint8_t rgbe[4])
{
    if (rgbe[3] == 0)
        return qel_base::RGBColour();
    // 258 is the exponent offset of 250 plus 8 for the division by 256. The last byte 251 gives
    // 2^-7, which turns 128, 64 and 32 back into 1, 0.5 and 0.25.
    const double scale = std::ldexp(1.0, int(rgbe[3]) - 258);
    return qel_base::RGBColour(float(rgbe[0] * scale), float(rgbe[1] * scale), float(rgbe[2] * scale));
}

// Stores a unit vector as two angles: Theta is the height above the x-z plane and Phi the turn
// within it, with 127 steps for half a circle. The casts cut towards zero, so a decoded direction
// is slightly off the original.
void EncodePhotonDirection(const Vector3d& d, Photon& photon)
{
    const double h = std::sqrt(d[0] * d[0] + d[2] * d[2]);
    // h is the cosine of the height angle; rounding may push it just above 1, where acos would
    // give NaN. The sign of y tells up from down, so (0, 1, 0) gives 63.5, stored as 63.
    const double theta = std::acos(std::min(h, 1.0));
    photon.Theta = std::int8_t(int((d[1] < 0.0 ? -theta : theta) * 127.0 / kPi));
    // A vertical direction has no turn in the plane, and the division by h below would be by zero.
    if (h == 0.0)
    {
        photon.Phi = 0;
        return;
    }
    const double phi = std::acos(std::min(std::max(d[0] / h, -1.0), 1.0));
    photon.Phi = std::int8_t(int((d[2] < 0.0 ? -phi : phi) * 127.0 / kPi));
}

PhotonDirectionTables::PhotonDirectionTables()
{
    // Entry i holds the angle of byte i - 127, so entry 127 is angle 0 and the two ends are minus
    // and plus half a circle.
    for (int i = 0; i < 255; ++i)
    {
        cosine[i] = std::cos((i - 127) * kPi / 127.0);
        sine[i] = std::sin((i - 127) * kPi / 127.0);
    }
}

// Filled once during static initialisation, so no initialiser of another global should decode a
// direction. Being constant afterwards, it can be read by several threads at once.
const PhotonDirectionTables kPhotonDirectionTables;

Vector3d DecodePhotonDirection(const Photon& photon)
{
    // A byte of -128, which no stored direction has, reads the entry of -127.
    const int theta = std::max(int(photon.Theta), -127) + 127;
    const int phi = std::max(int(photon.Phi), -127) + 127;
    const double cosTheta = kPhotonDirectionTables.cosine[theta];
    return Vector3d(cosTheta * kPhotonDirectionTables.cosine[phi], kPhotonDirectionTables.sine[theta],
                    cosTheta * kPhotonDirectionTables.sine[phi]);
}

// --------------------------------------------------------------------------
// Storage

void PhotonMap::EnsureTable(int entries)
{
    if (BlockCapacity >= entries)
        return;
    // Growing the table moves the block pointers and not the photons, so references to photons
    // stay valid.
    Blocks.resize(std::size_t(entries));
    BlockCapacity = entries;
}

Photon& PhotonMap::AddPhoton()
{
    const int n = Count;
    const int block = n >> kBlockShift;
    // Doubling keeps the number of table moves small; block + 1 covers the empty table, whose
    // double is still 0.
    if (block >= BlockCapacity)
        EnsureTable(std::max(BlockCapacity * 2, block + 1));
    if (Blocks[std::size_t(block)] == nullptr)
        Blocks[std::size_t(block)] = std::make_unique<Photon[]>(kBlockSize);
    // Count goes up after the block exists, so a failed allocation leaves the map as it was. The
    // new photon lies behind the existing ones, so a tree built earlier no longer fits and has to
    // be built again.
    ++Count;
    Photon& photon = Blocks[std::size_t(block)][n & kBlockMask];
    std::memset(&photon, 0, sizeof(photon));
    return photon;
}

void PhotonMap::Clear()
{
    // The photon blocks are freed but the pointer table keeps its size, so refilling the map need
    // not grow it again.
    for (std::unique_ptr<Photon[]>& block : Blocks)
        block.reset();
    Count = 0;
}

// Takes over the other map's photons and leaves it empty but usable. The order of this map's
// photons changes, so a kd-tree must be built after merging. Merging a map with itself does
// nothing.
void PhotonMap::Merge(PhotonMap& other)
{
    if (&other == this || other.Count == 0)
        return;
    const int b = Count >> kBlockShift;
    const int n = other.Count >> kBlockShift;
    // The two extra entries are this map's partial block and one more, in case the copied rest
    // overflows it.
    EnsureTable(b + n + 2);

    // Whole blocks of the other map move as pointers; this map's partial
    // block goes after them.
    std::unique_ptr<Photon[]> partial = std::move(Blocks[std::size_t(b)]);
    for (int i = 0; i < n; ++i)
        Blocks[std::size_t(b + i)] = std::move(other.Blocks[std::size_t(i)]);
    Blocks[std::size_t(b + n)] = std::move(partial);

    // The other's partial block is copied photon by photon.
    int total = Count + (n << kBlockShift);
    const int rest = other.Count & kBlockMask;
    const Photon* otherPartial = rest > 0 ? other.Blocks[std::size_t(n)].get() : nullptr;
    for (int i = 0; i < rest; ++i)
    {
        const int block = total >> kBlockShift;
        if (Blocks[std::size_t(block)] == nullptr)
            Blocks[std::size_t(block)] = std::make_unique<Photon[]>(kBlockSize);
        Blocks[std::size_t(block)][total & kBlockMask] = otherPartial[i];
        ++total;
    }
    Count = total;

    other.Clear();
    other.Blocks.clear();
    other.BlockCapacity = 0;
}

// --------------------------------------------------------------------------
// kd-tree

void PhotonMap::SwapPhotons(int a, int b)
{
    std::swap(At(a), At(b));
}

// Quickselect: reorders lo to hi until position k holds the photon that full sorting would put
// there, with no larger coordinate before it and no smaller one after it. Neither side is sorted
// in itself.
void PhotonMap::SelectMedian(int lo, int hi, int axis, int k)
{
    while (lo < hi)
    {
        // Two photons: the smaller coordinate first.
        if (hi == lo + 1)
        {
            if (Coordinate(At(lo), axis) > Coordinate(At(hi), axis))
                SwapPhotons(lo, hi);
            return;
        }
        // Median of three at lo, with the smallest at lo + 1.
        SwapPhotons((lo + hi) >> 1, lo + 1);
        if (Coordinate(At(lo + 1), axis) > Coordinate(At(hi), axis))
            SwapPhotons(lo + 1, hi);
        if (Coordinate(At(lo), axis) > Coordinate(At(hi), axis))
            SwapPhotons(lo, hi);
        if (Coordinate(At(lo + 1), axis) > Coordinate(At(lo), axis))
            SwapPhotons(lo + 1, lo);
        // The pivot stays at lo during the partition. It stops the downward scan, and the photon
        // at hi, which is not smaller, stops the upward one.
        const float pivot = Coordinate(At(lo), axis);

        int i = lo + 1;
        int j = hi;
        for (;;)
        {
            // Both scans stop at coordinates equal to the pivot, so many photons with one
            // coordinate still split near the middle instead of all falling on one side.
            do
                ++i;
            while (i <= hi && pivot > Coordinate(At(i), axis));
            do
                --j;
            while (j >= lo && Coordinate(At(j), axis) > pivot);
            if (i < j)
                SwapPhotons(i, j);
            if (i > j)
                break;
        }
        // The pivot goes to its final place j. The search goes on in the side that contains k and
        // ends when k is j itself.
        SwapPhotons(lo, j);

        if (k >= lo && k <= j - 1 && j > lo)
            hi = j - 1;
        else if (k >= j + 1 && k <= hi && hi > j)
            lo = j + 1;
        else
            break;
    }
}

// Builds the tree in place, without child pointers: the node of a range is its middle photon, and
// the halves on either side are its subtrees. For 0 to 6 that is node 3 with 0 to 2 and 4 to 6.
// SearchRange works out the same middles, so the two must change together.
void PhotonMap::BuildTreeRange(int lo, int hi)
{
    while (hi >= lo)
    {
        if (hi == lo)
        {
            // A leaf splits nothing, but SearchRange uses SplitAxis as an index, so it needs a
            // valid value.
            At(lo).SplitAxis = 0;
            return;
        }

        float lower[3] = {1e10f, 1e10f, 1e10f};
        float upper[3] = {-1e10f, -1e10f, -1e10f};
        for (int i = lo; i <= hi; ++i)
        {
            const Photon& p = At(i);
            for (int a = 0; a < 3; ++a)
            {
                lower[a] = std::min(lower[a], p.Position[a]);
                upper[a] = std::max(upper[a], p.Position[a]);
            }
        }
        // Splitting across the widest extent keeps the regions compact, which lets the search skip
        // more of them. On a tie the lower axis wins.
        int axis = (upper[1] - lower[1] > upper[0] - lower[0]) ? 1 : 0;
        if (upper[2] - lower[2] > upper[axis] - lower[axis])
            axis = 2;

        const int mid = (lo + hi) >> 1;
        SelectMedian(lo, hi, axis, mid);
        At(mid).SplitAxis = std::int8_t(axis);
        // Recursion takes the lower half and the loop goes on with the upper one, so the depth
        // grows with the logarithm of the photon count.
        BuildTreeRange(lo, mid - 1);
        lo = mid + 1;
    }
}

// --------------------------------------------------------------------------
// Gather radius

double PhotonMap::EstimateGatherRadius(const PhotonSettings& settings, bool media)
{
    // The radius asked for is kept at the first call, so that a later call starts from it and does
    // not multiply or estimate on top of an earlier result.
    if (!mRequestedRadiusKept)
    {
        mRequestedRadius = GatherRadius;
        mRequestedRadiusKept = true;
    }
    GatherRadius = mRequestedRadius;
    if (!(GatherRadius > 0.0) && Count > 0)
    {
        // The fixed seed makes the estimate repeatable for the same photons. The searches below
        // need the kd-tree to be built already.
        PhotonRandomGenerator random(1);
        PhotonNeighbourSearch search(settings, *this);
        // One photon in 20 is sampled, within limits: 500 photons give 100 samples, 30000 give
        // 1000. The same photon may be drawn more than once.
        const int n = std::min(std::max(Count / 20, 100), 1000);

        auto density = [media](int found, double radius)
        { return media ? 3.0 * found / (4.0 * kPi * radius * radius * radius) : found / (kPi * radius * radius); };

        double sum = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const Photon& p = At(random() % Count);
            double radius = 0.0;
            search.Gather(Vector3d(p.Position[0], p.Position[1], p.Position[2]), 1e7, radius, nullptr, false);
            // All nearest photons at one spot give no density of their own:
            // the mean so far stands for it (none yet: nothing is added).
            sum += radius > 0.0 ? density(search.Found(), radius) : (i > 0 ? sum / i : 0.0);
        }
        const double mean = sum / n;
        const double maxCount = std::max(settings.MaxGatherCount, 1);
        // Solves the density formula for the radius that would hold maxCount photons at the mean
        // density. On a surface with mean 5 and 20 photons wanted, that is sqrt(20 / 15.7), about
        // 1.13.
        if (mean > 0.0)
            GatherRadius =
                media ? std::pow(3.0 * maxCount / (4.0 * kPi * mean), 0.3333) : std::sqrt(maxCount / (kPi * mean));
        else
            GatherRadius = 0.0;

        // A second sampling with that radius counts the photons in thinly filled places, at 5 to
        // 70 percent of the mean density.
        if (GatherRadius > 0.0)
        {
            int good = 0;
            for (int i = 0; i < n; ++i)
            {
                const Photon& p = At(random() % Count);
                double radius = 0.0;
                search.Gather(Vector3d(p.Position[0], p.Position[1], p.Position[2]), GatherRadius, radius, nullptr,
                              false);
                const double d = radius > 0.0 ? density(search.Found(), radius) : 0.0;
                if (d > 0.05 * mean && d < 0.7 * mean)
                    ++good;
            }
            // The larger the thin share, the wider the radius, by a factor from 1 to 21: 10 thin
            // samples out of 100 give 3. It is applied after the loop so that all samples use the
            // same radius.
            GatherRadius *= double(good) / n * 20.0 + 1.0;
        }
    }

    GatherRadius *= RadiusMultiplier;
    if (media)
        GatherRadius *= 2.0;
    ExpandStep = 2.0 * GatherRadius;
    return ExpandStep;
}

// --------------------------------------------------------------------------
// Neighbour search

PhotonNeighbourSearch::PhotonNeighbourSearch(const PhotonSettings& settings, const PhotonMap& map)
    : mSettings(settings), mMap(map), mInitialRadiusSquared(0.0), mInitialRadius(0.0), mRadius(0.0),
      mRadiusSquared(0.0), mMaxCount(std::max(settings.MaxGatherCount, 1)), mFlatten(0.0), mGathered(false),
      mFinalRadius(0.0), mPhotons(std::size_t(mMaxCount) + 1, nullptr),
      mDistancesSquared(std::size_t(mMaxCount) + 1, 0.0), mSparePhotons(std::size_t(mMaxCount) + 1, nullptr),
      mSpareDistancesSquared(std::size_t(mMaxCount) + 1, 0.0), mFound(0)
{
}

// Adds to a heap kept from index 1 with the farthest photon on top. Nearer parents move down until
// the new one fits: inserting 8 into 9, 4, 7 gives 9, 8, 7, 4. The caller makes sure there is
// room.
void PhotonNeighbourSearch::InsertPhoton(const Photon* photon, double d2)
{
    int i = ++mFound;
    while (i > 1 && !(mDistancesSquared[std::size_t(i >> 1)] > d2))
    {
        mPhotons[std::size_t(i)] = mPhotons[std::size_t(i >> 1)];
        mDistancesSquared[std::size_t(i)] = mDistancesSquared[std::size_t(i >> 1)];
        i >>= 1;
    }
    mPhotons[std::size_t(i)] = photon;
    mDistancesSquared[std::size_t(i)] = d2;
}

// Drops the top of a full heap and lets the larger child rise until the new photon fits: 5 put
// into 9, 8, 7, 4 gives 8, 5, 7, 4. The new top becomes the squared search radius; the caller must
// update mRadius to match.
void PhotonNeighbourSearch::ReplaceFarthest(const Photon* photon, double d2)
{
    int i = 1;
    for (;;)
    {
        int child = i * 2;
        if (child > mFound)
            break;
        if (child < mFound && mDistancesSquared[std::size_t(child + 1)] > mDistancesSquared[std::size_t(child)])
            ++child;
        if (!(mDistancesSquared[std::size_t(child)] > d2))
            break;
        mPhotons[std::size_t(i)] = mPhotons[std::size_t(child)];
        mDistancesSquared[std::size_t(i)] = mDistancesSquared[std::size_t(child)];
        i = child;
    }
    mPhotons[std::size_t(i)] = photon;
    mDistancesSquared[std::size_t(i)] = d2;
    mRadiusSquared = mDistancesSquared[1];
}

void PhotonNeighbourSearch::SearchRange(int lo, int hi)
{
    while (lo <= hi)
    {
        const int mid = (lo + hi) >> 1;
        const Photon& p = mMap.At(mid);
        const int a = p.SplitAxis;
        const Vector3d d(double(p.Position[0]) - mPoint[0], double(p.Position[1]) - mPoint[1],
                         double(p.Position[2]) - mPoint[2]);

        // The distance along the split axis alone can rule the photon out before the full distance
        // is computed. The subtrees must still be considered below.
        if (!(d[a] * d[a] > mRadiusSquared))
        {
            double d2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
            // Photons off the surface plane count as farther away: 0.1 straight along the normal
            // turns 0.01 into 0.026, while one in the plane is unchanged. The distance can only
            // grow, so skipping by true distance stays correct.
            if (mFlatten != 0.0)
                d2 += std::fabs(dot(d, mNormal)) * mFlatten * d2 * 16.0;
            if (d2 < mRadiusSquared)
            {
                if (mFound >= mMaxCount)
                {
                    ReplaceFarthest(&p, d2);
                    mRadius = std::sqrt(mRadiusSquared);
                }
                else
                {
                    InsertPhoton(&p, d2);
                    // A full heap bounds the search by its farthest photon,
                    // so that a farther photon never replaces a nearer one.
                    if (mFound >= mMaxCount)
                    {
                        mRadiusSquared = mDistancesSquared[1];
                        mRadius = std::sqrt(mRadiusSquared);
                    }
                }
            }
        }

        const double q = mPoint[a];
        const double s = p.Position[a];
        // The side holding the point is searched first, as its photons are likely to shrink
        // mRadius. The other side is tested afterwards against that smaller radius and skipped if
        // the split plane lies at or beyond it.
        if (q < s)
        {
            if (mid - 1 >= lo)
                SearchRange(lo, mid - 1);
            if (!(q + mRadius > s))
                return;
            lo = mid + 1;
        }
        else
        {
            if (hi >= mid + 1)
                SearchRange(mid + 1, hi);
            if (!(s > q - mRadius))
                return;
            hi = mid - 1;
        }
    }
}

void PhotonNeighbourSearch::Gather(const Vector3d& point, double radius, double& finalRadius, const Vector3d* normal,
                                   bool flatten)
{
    mFound = 0;
    mInitialRadius = mRadius = radius;
    mInitialRadiusSquared = mRadiusSquared = radius * radius;
    mPoint = point;
    mNormal = normal != nullptr ? *normal : Vector3d(0.0, 0.0, 0.0);
    mFlatten = (flatten && normal != nullptr) ? 1.0 : 0.0;
    // The arrays were sized from this same setting in the constructor, so it must not grow during
    // the life of a search object.
    mMaxCount = std::max(mSettings.MaxGatherCount, 1);
    if (mMap.Count > 0)
        SearchRange(0, mMap.Count - 1);
    // With a full heap this is the distance of the farthest photon kept; with fewer photons, or an
    // empty map, it is still the radius passed in.
    finalRadius = mRadius;
}

double PhotonNeighbourSearch::GatherAdaptive(const Vector3d& point, const Vector3d* normal, bool flatten)
{
    double r = mMap.GatherRadius;
    double finalRadius = r;
    Gather(point, r, finalRadius, normal, flatten);
    double density = finalRadius > 0.0 ? mFound / (finalRadius * finalRadius) : 0.0;
    if (density == 0.0)
        density = 1e-16;

    // Widens the search while too few photons are found. The first gather counts as a pass, so
    // MaxExpansions = 3 allows two widenings.
    for (int i = 1; mFound < mSettings.MinGatherCount && i < mMap.MaxExpansions;)
    {
        ++i;
        // Keep the current result aside in the spare arrays.
        mPhotons.swap(mSparePhotons);
        mDistancesSquared.swap(mSpareDistancesSquared);
        const int oldFound = mFound;
        const double oldRadius = mRadius, oldRadiusSquared = mRadiusSquared;

        r += mMap.ExpandStep;
        double newRadius = r;
        Gather(point, r, newRadius, normal, flatten);
        const double newDensity = newRadius > 0.0 ? mFound / (newRadius * newRadius) : 0.0;
        const double growth = (newDensity - density) / density;

        // A wider result is taken if the density does not jump, or if it holds just a few photons.
        // Going from 10 photons at radius 1 to 45 at radius 3 gives density 5 and growth -0.5; a
        // sharp rise suggests that the search has run into a brighter region, and is rejected.
        if (growth < mSettings.ExpandIncrease || (mFound > 0 && mFound < mSettings.ExpandMinimum))
        {
            density = newDensity == 0.0 ? 1e-16 : newDensity;
            finalRadius = newRadius;
            continue;
        }
        // Back to the old result.
        mPhotons.swap(mSparePhotons);
        // Swapping back restores the arrays without copying, but the count and radii were
        // overwritten by Gather and need their saved values. finalRadius still belongs to the old
        // result, as it is set on acceptance alone.
        mDistancesSquared.swap(mSpareDistancesSquared);
        mFound = oldFound;
        mRadius = oldRadius;
        mRadiusSquared = oldRadiusSquared;
        break;
    }

    mGathered = true;
    mFinalRadius = finalRadius;
    return finalRadius;
}

} // namespace qel

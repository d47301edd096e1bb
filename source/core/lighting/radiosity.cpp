// Radiosity: the shared sample cache with its octree and cache file, and the
// per-thread gatherer.
#include "core/lighting/radiosity.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "core/math/randomsequencefactory.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

/// World coordinates are offset by this much before they are cut into cells,
/// so that the cells of ordinary scenes have non-negative indices.
constexpr double kCellOffset = 1e7;

/// How far a tree may grow: beyond this exponent no two cells can be joined
/// any more (an index of -1 and one of 0 never share a parent), so the
/// sample is dropped instead of growing the tree for ever.
constexpr std::int32_t kMaxExponent = 127 + 192;

/// floor(i / 2^levels) for any levels >= 0.
std::int32_t AncestorIndex(std::int32_t index, int levels)
{
    // A shift by the full width of the type or more is undefined, and growing trees ask for far
    // more than 31 levels. From 31 levels on only the sign is left: 5 gives 0 and -5 gives -1, the
    // same as a shift by 31 would.
    if (levels >= 31)
        return index < 0 ? -1 : 0;
    // Rounding down, not towards zero, keeps neighbours together on the negative side too: -3 and
    // -4 both give -2 one level up.
    return index >> levels; // arithmetic shift: floor division
}

/// A normal component as written to the cache file: 0 .. 254.
unsigned int EncodeComponent(double c)
{
    // Maps -1..1 to 0..254 with rounding. A component of 0 becomes 127.499999 and is cut to 127,
    // which DecodeDirection turns back into exactly 0, so axis-aligned normals survive the file
    // unchanged.
    const double v = (std::clamp(c, -1.0, 1.0) + 1.0) * 0.5 * 254.0 + 0.499999;
    return unsigned(v);
}

/// Three two-digit hexadecimal bytes, x first, as a normalised vector (a zero
/// vector stays zero); false when the word does not start with six hex
/// digits.
bool DecodeDirection(const char* word, Vector3d& v)
{
    unsigned int bytes[3];
    for (int i = 0; i < 3; ++i)
    {
        unsigned int value = 0;
        for (int k = 0; k < 2; ++k)
        {
            // A word shorter than six characters ends in a zero byte, which is no hex digit, so
            // the function returns before it reads past the end. Characters after the sixth are
            // not looked at.
            const char c = word[2 * i + k];
            unsigned int digit;
            if (c >= '0' && c <= '9')
                digit = unsigned(c - '0');
            else if (c >= 'a' && c <= 'f')
                digit = unsigned(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                digit = unsigned(c - 'A' + 10);
            else
                return false;
            value = value * 16 + digit;
        }
        bytes[i] = value;
    }
    // Inverse of EncodeComponent. Bytes hold only about 1/127 of precision, and 255 would come out
    // slightly above 1, so the vector is brought back to unit length; Weigh relies on that for its
    // dot products.
    v = Vector3d(bytes[0] / 254.0 * 2.0 - 1.0, bytes[1] / 254.0 * 2.0 - 1.0, bytes[2] / 254.0 * 2.0 - 1.0);
    v.NormalizeAndGetLength();
    return true;
}

bool IsFinite(const Vector3d& v)
{
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

IntStatsIndex Stat(int index)
{
    return static_cast<IntStatsIndex>(index);
}

} // namespace

// --------------------------------------------------------------------------
// Level settings

std::vector<RadiosityLevelSettings> MakeRadiosityLevelSettings(const RadiositySettings& settings)
{
    // The table has at least one entry even for a recursion limit of 0, because users of it index
    // with size() - 1.
    const int levels = std::max(settings.RecursionLimit, 1);
    std::vector<RadiosityLevelSettings> table(static_cast<std::size_t>(levels));
    for (int i = 0; i < levels; ++i)
    {
        RadiosityLevelSettings& l = table[std::size_t(i)];
        const double scale = std::ldexp(1.0, i);
        // Each level halves the rays, but not below five. A Count of 35 gives 35, 17, 8 and then
        // 5.
        l.SampleCount = std::max(5, int(double(settings.Count) * std::ldexp(1.0, -i)));
        l.NearestCount = i == 0 ? settings.NearestCount : (i == 1 ? std::min(settings.NearestCount, 2) : 1);
        l.Scale = scale;
        l.MinimumReuse = scale * settings.MinimumReuse;
        l.MaximumReuse = scale * settings.MaximumReuse;
        // Below the top level a sample is filed under an eighth of its reach (see
        // InsertRadiusFactor), so it lands in a smaller cell and fewer queries visit it. With an
        // ErrorBound of 1.8 the factor is 1.8 at level 0 and 3.6 / 8 = 0.45 at level 1.
        l.InsertDivisor = i == 0 ? 1.0 : 8.0;
        // Gives 1, 3, 4, 6 for levels 0 to 3, so deeper gathers begin further down the ray tree
        // and have fewer bounces left.
        l.TraceLevelStart = int((i + 1) * 1.5);
        // One factor of half the brightness for each level: a Brightness of 1 gives 0.5, 0.25,
        // 0.125. GatherSamples uses it as the starting weight of its rays.
        l.MinimumWeight = std::pow(settings.Brightness * 0.5, double(i + 1));
        l.ErrorBound = scale * settings.ErrorBound;
        l.InsertRadiusFactor = l.ErrorBound / l.InsertDivisor;
    }
    return table;
}

// --------------------------------------------------------------------------
// Block pools

RadiositySample* RadiosityBlockPool::NewSample()
{
    // Hands out slots in order and puts each new block in front, so only the head can be partly
    // filled and all blocks behind it are full. WritePool depends on this. There is no lock: a
    // pool belongs to one user between TakeBlockPool and ReturnBlockPool.
    if (Head == nullptr || UsedInHead == kBlockSamples)
    {
        Block* block = &Blocks.emplace_back();
        block->Next = Head;
        Head = block;
        UsedInHead = 0;
    }
    return &Head->Samples[UsedInHead++];
}

// --------------------------------------------------------------------------
// Octree cells

double RadiosityOctreeId::Size() const
{
    // Exponent is a float's biased exponent, as ForBox takes it from the bits: 127 means cells of
    // side 1 and 130 cells of side 8.
    return std::ldexp(1.0, Exponent - 127);
}

bool RadiosityOctreeId::Contains(const Vector3d& p) const
{
    // The region tested is twice as wide as the cell: it reaches half a cell beyond each face. A
    // child's region lies wholly inside its parent's (1.5 child sizes from the parent's centre at
    // most, against 2), so Walk may skip a whole subtree when this fails.
    const double s = Size();
    return std::fabs(p[0] + kCellOffset - (X + 0.5) * s) < s && std::fabs(p[1] + kCellOffset - (Y + 0.5) * s) < s &&
           std::fabs(p[2] + kCellOffset - (Z + 0.5) * s) < s;
}

// `levels` must not be negative; callers compare exponents before they subtract them.
RadiosityOctreeId RadiosityOctreeId::Ancestor(int levels) const
{
    return RadiosityOctreeId{AncestorIndex(X, levels), AncestorIndex(Y, levels), AncestorIndex(Z, levels),
                             Exponent + levels};
}

// Finds a cell whose widened region holds the whole box. It starts with a cell about as large as
// the box around the box's centre and climbs to parents until both corners fit. Returns false for
// boxes that are not finite, inverted or too large.
bool RadiosityOctreeId::ForBox(const Vector3d& lo, const Vector3d& hi, RadiosityOctreeId& id)
{
    if (!IsFinite(lo) || !IsFinite(hi))
        return false;
    const double side = std::max({hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]});
    // Written as a negated test so that a side that is not a number fails as well. The upper limit
    // keeps the conversion to float below in range.
    if (!(side >= 0.0) || side > 1e30)
        return false;

    // The largest power of two not above the side, as a float.
    float s = float(side);
    std::uint32_t bits;
    std::memcpy(&bits, &s, sizeof bits);
    // Clears the mantissa and leaves the exponent: 5.3 becomes 4. A side of zero, or one too small
    // for a normal float, becomes 0 and is replaced by 1 below.
    bits &= 0xFF800000u;
    std::memcpy(&s, &bits, sizeof bits);
    if (s == 0.0f)
        s = 1.0f;

    // Cells are enlarged until indices stay near 1e9 at most, so that they fit 32 bits. As the
    // offset alone is 1e7, the smallest side that can result is 2^-6.
    const double m = std::max({std::fabs(lo[0]), std::fabs(lo[1]), std::fabs(lo[2])}) + kCellOffset;
    while (m / double(s) > 1e9)
        s *= 2.0f;
    std::memcpy(&bits, &s, sizeof bits);

    const Vector3d centre = (lo + hi) * 0.5;
    const double size = double(s);
    id.X = std::int32_t(std::floor((centre[0] + kCellOffset) / size));
    id.Y = std::int32_t(std::floor((centre[1] + kCellOffset) / size));
    id.Z = std::int32_t(std::floor((centre[2] + kCellOffset) / size));
    id.Exponent = std::int32_t((bits >> 23) & 0xFF);

    // The first cell may be too small. A box of side 5.3 gets cells of side 4, whose region
    // reaches 4 from the centre; if the box's centre is 2 off the cell's centre, the box reaches 2
    // + 2.65 = 4.65 and the parent is taken.
    while (!(id.Contains(lo) && id.Contains(hi)))
    {
        if (id.Exponent >= kMaxExponent)
            return false;
        id = id.Ancestor(1);
    }
    return true;
}

// --------------------------------------------------------------------------
// The cache

struct RadiositySampleCache::Query
{
    // The fields down to tileId are the question; the rest are running totals that Weigh adds to.
    // The colour is a weighted sum until FindReusableSamples divides it by weightSum.
    Vector3d point;
    Vector3d normal;
    double brilliance;
    double errorBound;
    unsigned int level;
    unsigned int pretraceStep;
    unsigned int tileId;
    double colour[3];
    double weightSum;
    // stage[0] counts the samples looked at, and stage[k] those that passed the first k tests of
    // Weigh.
    std::uint64_t stage[7];

    void Weigh(const RadiositySample& sample);
};

RadiositySampleCache::RadiositySampleCache(const RadiositySettings& settings)
    : mRoot(nullptr), mLevelSettings(MakeRadiosityLevelSettings(settings))
{
}

RadiositySampleCache::~RadiositySampleCache()
{
    {
        std::lock_guard<std::mutex> lock(mFileMutex);
        mFile.reset();
    }
    {
        // The nodes go before the pools, since they point at samples that the pools own.
        std::lock_guard<std::mutex> tree(mTreeMutex);
        std::lock_guard<std::mutex> list(mListMutex);
        mRoot.store(nullptr, std::memory_order_relaxed);
        mNodes.clear();
    }
    {
        std::lock_guard<std::mutex> lock(mPoolMutex);
        mFreePools.clear();
    }
}

// Passes ownership of a pool to the caller, who can then add samples without a lock. A returned
// pool is used again first, so its partly filled head block is filled up instead of being left
// with empty slots.
std::unique_ptr<RadiosityBlockPool> RadiositySampleCache::TakeBlockPool()
{
    {
        std::lock_guard<std::mutex> lock(mPoolMutex);
        if (!mFreePools.empty())
        {
            std::unique_ptr<RadiosityBlockPool> pool = std::move(mFreePools.back());
            mFreePools.pop_back();
            return pool;
        }
    }
    return std::make_unique<RadiosityBlockPool>();
}

// Takes a pool back: its new samples go to the cache file, then it waits for the next
// TakeBlockPool. Writing the whole pool under the file lock keeps the lines of different pools
// apart. The samples stay linked in the tree all the while.
void RadiositySampleCache::ReturnBlockPool(std::unique_ptr<RadiosityBlockPool> pool)
{
    if (pool == nullptr)
        return;
    {
        std::lock_guard<std::mutex> lock(mFileMutex);
        WritePool(*pool);
    }
    std::lock_guard<std::mutex> lock(mPoolMutex);
    try
    {
        mFreePools.push_back(std::move(pool));
    }
    catch (...)
    {
        // The tree links the pool's samples: they must outlive the cache,
        // so a pool that cannot be kept is left allocated.
        static_cast<void>(pool.release());
        throw;
    }
}

// Writes the samples added since the last call, newest block first, so the file is not in the
// order of creation. The caller must hold mFileMutex.
void RadiositySampleCache::WritePool(RadiosityBlockPool& pool)
{
    if (mFile != nullptr)
    {
        for (RadiosityBlockPool::Block* block = pool.Head; block != nullptr && block != pool.WrittenMark;
             block = block->Next)
        {
            // The block just before the mark was the head at the last call, and its first
            // WrittenInMark samples are in the file already. If 10 samples of block A were written
            // and A then filled up and B was added, B is written from 0 and A from 10.
            const std::uint32_t first = block->Next == pool.WrittenMark ? pool.WrittenInMark : 0;
            const std::uint32_t end = block == pool.Head ? pool.UsedInHead : RadiosityBlockPool::kBlockSamples;
            for (std::uint32_t i = first; i < end; ++i)
            {
                const RadiositySample& s = block->Samples[i];
                mFile->Printf("C%d\t%g\t%g\t%g\t%02x%02x%02x\t%.4f\t%.4f\t%.4f\t%g\t%g\t%02x%02x%02x\n",
                              int(s.Level) + 1, s.Position[0], s.Position[1], s.Position[2],
                              EncodeComponent(s.Normal[0]), EncodeComponent(s.Normal[1]), EncodeComponent(s.Normal[2]),
                              double(s.Illuminance[0]), double(s.Illuminance[1]), double(s.Illuminance[2]),
                              double(s.HarmonicMeanDistance), double(s.NearestDistance),
                              EncodeComponent(s.ToNearest[0]), EncodeComponent(s.ToNearest[1]),
                              EncodeComponent(s.ToNearest[2]));
            }
        }
        mFile->Flush();
    }
    // The mark moves even when no file is open, so samples returned before OpenFileForSave are not
    // written later. A cache file loaded first is therefore not copied into the file that is
    // opened after it.
    pool.WrittenMark = pool.Head != nullptr ? pool.Head->Next : nullptr;
    pool.WrittenInMark = pool.UsedInHead;
}

// Finds or makes the node of a cell. Existing nodes are reached without a lock; mTreeMutex is
// taken at the first change and held until the return. Links are plain addresses, so mNodes must
// not move its elements when it grows. Returns null when the cell cannot be joined to the tree.
RadiosityOctreeNode* RadiositySampleCache::GetNode(RenderStatistics* stats, const RadiosityOctreeId& id)
{
    std::unique_lock<std::mutex> lock(mTreeMutex, std::defer_lock);
    // LoadFile passes no statistics, so nodes made for loaded samples are not counted.
    auto count = [stats]
    {
        if (stats != nullptr)
            (*stats)[StatRadiosityOctreeNodes]++;
    };

    // The first node becomes the root.
    RadiosityOctreeNode* root = mRoot.load(std::memory_order_acquire);
    if (root == nullptr)
    {
        lock.lock();
        // Another thread may have made the root while this one waited for the lock, so it has to
        // be read again.
        root = mRoot.load(std::memory_order_acquire);
        if (root == nullptr)
        {
            root = &mNodes.emplace_back(id);
            mRoot.store(root, std::memory_order_release);
            count();
            return root;
        }
    }

    // Grow the root until it covers the cell: first to the cell's level,
    // then until the cell's ancestor is the root's own cell.
    auto grow = [&]
    {
        // The old root becomes a child of a cell twice its size. The child is linked before the
        // new root is published with release order, so a reader that sees the new root also sees
        // everything below it. Readers still on the old root walk a smaller but valid tree.
        const RadiosityOctreeId parentId = root->Id.Ancestor(1);
        RadiosityOctreeNode* parent = &mNodes.emplace_back(parentId);
        parent->Children[root->Id.ChildIndex()].store(root, std::memory_order_relaxed);
        mRoot.store(parent, std::memory_order_release);
        count();
        root = parent;
    };
    // The exponents are compared first because Ancestor must not get a negative number of levels.
    // The two loops below keep to the same order for the same reason.
    if (root->Id.Exponent < id.Exponent || id.Ancestor(root->Id.Exponent - id.Exponent) != root->Id)
    {
        if (!lock.owns_lock())
            lock.lock();
        // The root may have grown before the lock was obtained; growing from the stale one would
        // give it a second parent.
        root = mRoot.load(std::memory_order_acquire);
        // A cell that shares no ancestor with the root within the largest
        // tree is not joined (and the tree is not grown for it).
        if (id.Ancestor(kMaxExponent - id.Exponent) != root->Id.Ancestor(kMaxExponent - root->Id.Exponent))
            return nullptr;
        while (root->Id.Exponent < id.Exponent)
            grow();
        while (id.Ancestor(root->Id.Exponent - id.Exponent) != root->Id)
            grow();
    }

    // Descend to the cell, making the missing nodes on the way.
    RadiosityOctreeNode* node = root;
    while (node->Id.Exponent > id.Exponent)
    {
        // The ancestor of the wanted cell that lies one level below the current node, which is the
        // next step of the path.
        const RadiosityOctreeId childId = id.Ancestor(node->Id.Exponent - 1 - id.Exponent);
        std::atomic<RadiosityOctreeNode*>& link = node->Children[childId.ChildIndex()];
        RadiosityOctreeNode* child = link.load(std::memory_order_acquire);
        if (child == nullptr)
        {
            if (!lock.owns_lock())
                lock.lock();
            // Looked at again under the lock, so that two threads that both found the link empty
            // do not make two nodes for one cell.
            child = link.load(std::memory_order_acquire);
            if (child == nullptr)
            {
                child = &mNodes.emplace_back(childId);
                link.store(child, std::memory_order_release);
                count();
            }
        }
        node = child;
    }
    return node;
}

// Files one sample under a cell that covers its reach. The pool must belong to the calling thread.
// A sample whose box has no cell, or whose cell cannot join the tree, is dropped without notice.
void RadiositySampleCache::AddSample(RadiosityBlockPool& pool, RenderStatistics* stats, const Vector3d& position,
                                     const Vector3d& normal, const qel_base::RGBColour& illuminance,
                                     const Vector3d& toNearest, double brilliance, double harmonicMeanDistance,
                                     double nearestDistance, double weight, unsigned int level,
                                     unsigned int pretraceStep, unsigned int tileId)
{
    RadiositySample sample;
    sample.Next = nullptr;
    sample.Position = position;
    sample.Normal = normal;
    sample.ToNearest = toNearest;
    for (int i = 0; i < 3; ++i)
        sample.Illuminance[i] = illuminance[i];
    sample.Brilliance = float(brilliance);
    sample.HarmonicMeanDistance = float(harmonicMeanDistance);
    sample.NearestDistance = float(nearestDistance);
    sample.Weight = float(weight);
    sample.TileId = std::uint16_t(tileId);
    sample.PretraceStep = std::uint8_t(pretraceStep);
    sample.Level = std::uint8_t(std::min<std::size_t>(level, mLevelSettings.size() - 1));

    // The slot is taken only for a sample that has a cell, so the file
    // holds exactly the samples of the tree.
    const double r = double(sample.HarmonicMeanDistance) * mLevelSettings[sample.Level].InsertRadiusFactor;
    const Vector3d extent(r, r, r);
    RadiosityOctreeId id;
    if (!RadiosityOctreeId::ForBox(position - extent, position + extent, id))
        return;
    RadiosityOctreeNode* node = GetNode(stats, id);
    if (node == nullptr)
        return;
    RadiositySample* slot = pool.NewSample();
    *slot = sample;
    // One mutex serves the lists of all nodes, but only writers take it. Next is set before the
    // release store makes the slot the list's head, so a reader walking at the same time sees
    // either the old list or the complete sample.
    std::lock_guard<std::mutex> lock(mListMutex);
    slot->Next = node->Samples.load(std::memory_order_relaxed);
    node->Samples.store(slot, std::memory_order_release);
}

// Puts one sample through a chain of tests, cheapest first, and adds it to the totals with a
// weight that falls as its error nears the bound. The tests are negated comparisons, so values
// that are not numbers are refused.
void RadiositySampleCache::Query::Weigh(const RadiositySample& sample)
{
    ++stage[0];
    // Samples that other tiles made in the same pass are refused, so a result does not depend on
    // how far those tiles happen to be. Brilliance must match because it shapes the directions
    // that were sampled.
    if ((sample.PretraceStep == pretraceStep && sample.TileId != tileId) ||
        std::fabs(double(sample.Brilliance) - brilliance) > 1e-5)
        return;

    ++stage[1];
    const Vector3d d = point - sample.Position;
    const double harmonic = double(sample.HarmonicMeanDistance);
    const double reach = harmonic * errorBound;
    const double distSqr = d.lengthSqr();
    // A first cut with the full harmonic radius, on squares to spare the square root for samples
    // that are far off.
    if (!(distSqr < reach * reach))
        return;

    ++stage[2];
    const double dist = std::sqrt(distSqr);
    // The radius shrinks when the query lies towards the surface nearest to the sample, where
    // light changes fastest. With harmonic 4, nearest 1 and a cosine of 0.5 it is 0.5 + 2 = 2.5;
    // straight towards that surface it is 1. Tiny distances are left out, as they give no usable
    // direction.
    double effective = harmonic;
    if (dist > 1e-6)
    {
        const double c = dot(d / dist, sample.ToNearest);
        if (c > 0.0)
            effective = double(sample.NearestDistance) * c + (1.0 - c) * harmonic;
    }
    // Passing this also means that `effective` is not zero, so the division below is sound.
    if (!(dist < errorBound * effective))
        return;

    ++stage[3];
    // The error adds a term for the turn between the normals to the distance relative to the
    // radius. Equal normals, distance 0.5 and radius 2.5 give 0.2; normals 10 degrees apart add
    // about 0.25. The absolute value catches a dot product that rounding has pushed above 1.
    const double error = 2.0 * std::sqrt(std::fabs(1.0 - dot(normal, sample.Normal))) + dist / effective;
    if (!(error < errorBound))
        return;

    ++stage[4];
    double u = 1.0;
    if (dist > 1e-6)
    {
        const Vector3d mean = normal + sample.Normal;
        const double length = mean.length();
        // Cosine between the way from the sample to the query and the mean of both normals.
        // Clearly negative values mean that the query lies behind the sample's surface. Opposite
        // normals have no mean and get -1, which is refused.
        u = length > 0.0 ? dot(d / dist, mean) / length : -1.0;
    }
    if (!(u > -0.05))
        return;

    ++stage[5];
    const double t = error / errorBound;
    double w = 1.0 - t;
    // With pass 255 at the top level the weight follows an S-curve in place of a line: t = 0.25
    // gives 0.875, not 0.75. Both halves give 0.5 at t = 0.5, so there is no step between them.
    if (pretraceStep == 255 && sample.Level == 0)
        w = t < 0.5 ? 1.0 - 2.0 * t * t : 2.0 * (1.0 - t) * (1.0 - t);
    // Fades out samples just behind the surface so that they do not vanish abruptly at the limit
    // of -0.05: u = -0.025 halves the weight.
    if (u <= 0.0)
        w *= 1.0 + u / 0.05;
    if (!(w > 0.001))
        return;

    ++stage[6];
    w *= double(sample.Weight);
    for (int i = 0; i < 3; ++i)
        colour[i] += double(sample.Illuminance[i]) * w;
    weightSum += w;
}

// Visits each node whose widened region holds the point, using no lock: the acquire loads pair
// with the release stores of GetNode and AddSample. Several children can match because their
// regions overlap.
void RadiositySampleCache::Walk(const RadiosityOctreeNode* node, Query& query)
{
    for (const auto& link : node->Children)
    {
        const RadiosityOctreeNode* child = link.load(std::memory_order_acquire);
        if (child != nullptr && child->Id.Contains(query.point))
            Walk(child, query);
    }
    for (const RadiositySample* sample = node->Samples.load(std::memory_order_acquire); sample != nullptr;
         sample = sample->Next)
    {
        // Samples of other levels are passed over before Weigh, so they do not show in the
        // statistics.
        if (sample->Level == query.level)
            query.Weigh(*sample);
    }
}

// Returns the sum of the weights. When it is 0, `colour` is left as it was, so the caller must
// look at the result before using the colour.
double RadiositySampleCache::FindReusableSamples(RenderStatistics& stats, double errorBound, const Vector3d& point,
                                                 const Vector3d& normal, double brilliance, qel_base::RGBColour& colour,
                                                 unsigned int level, unsigned int pretraceStep,
                                                 unsigned int tileId) const
{
    Query query{point, normal, brilliance, errorBound, level, pretraceStep, tileId, {0.0, 0.0, 0.0}, 0.0, {}};
    const RadiosityOctreeNode* root = mRoot.load(std::memory_order_acquire);
    if (root != nullptr)
        Walk(root, query);

    const IntStatsIndex stages[7] = {StatRadiosityBlocksExamined,    StatRadiosityBlocksPassedTest0,
                                     StatRadiosityBlocksPassedTest1, StatRadiosityBlocksPassedTest2,
                                     StatRadiosityBlocksPassedTest3, StatRadiosityBlocksPassedTest4,
                                     StatRadiosityBlocksPassedTest5};
    for (int i = 0; i < 7; ++i)
        stats[stages[i]] += query.stage[i];

    if (query.weightSum > 0.0)
        for (int i = 0; i < 3; ++i)
            colour[i] = float(query.colour[i] / query.weightSum);
    return query.weightSum;
}

// Returns false only when the file cannot be opened; lines that are malformed or out of range are
// skipped. The samples go through AddSample like those of a render, into a pool that is handed to
// the cache at the end.
bool RadiositySampleCache::LoadFile(const qel_base::Path& path)
{
    std::unique_ptr<qel_base::IStream> file = qel_base::NewIStream(path, kRadiosityCacheFileType);
    if (file == nullptr)
        return false;

    std::unique_ptr<RadiosityBlockPool> pool = TakeBlockPool();
    try
    {
        char line[100];
        while (true)
        {
            line[0] = '\0';
            file->ReadLine(line, sizeof line);
            if (file->fail())
                break;
            if (line[0] == 'C')
            {
                int level = 0;
                double x, y, z, harmonic, nearest;
                float r, g, b;
                char normalWord[100], nearestWord[100];
                // The widths match the 100-byte buffers, and all eleven fields must be read for
                // the line to count.
                if (std::sscanf(line, "C%9d %lf %lf %lf %99s %f %f %f %lf %lf %99s", &level, &x, &y, &z, normalWord, &r,
                                &g, &b, &harmonic, &nearest, nearestWord) == 11)
                {
                    // A sample read back has brilliance 1 and weight 1, and
                    // pass 127 marks it as made by no pass of this render.
                    Vector3d normal, toNearest;
                    // The level is checked for being at least 1 before it is cast to unsigned.
                    // Levels this render does not have are refused, not clamped, and the distances
                    // must fit the floats they are stored in. The position needs no test here
                    // because ForBox refuses one that is not finite.
                    const bool valid = level >= 1 && std::size_t(level) <= mLevelSettings.size() &&
                                       DecodeDirection(normalWord, normal) && DecodeDirection(nearestWord, toNearest) &&
                                       std::isfinite(r) && std::isfinite(g) && std::isfinite(b) && harmonic >= 0.0 &&
                                       harmonic <= FLT_MAX && nearest >= 0.0 && nearest <= FLT_MAX;
                    if (valid)
                        AddSample(*pool, nullptr, Vector3d(x, y, z), normal, qel_base::RGBColour(r, g, b), toNearest,
                                  1.0, harmonic, nearest, 1.0, unsigned(level - 1), 127, 0);
                }
            }
            // Tested after the line has been used, so a last line that ends with the file still
            // counts.
            if (file->eof())
                break;
        }
    }
    catch (...)
    {
        // Samples linked so far stay valid: their pool goes to the cache.
        ReturnBlockPool(std::move(pool));
        throw;
    }
    ReturnBlockPool(std::move(pool));
    return true;
}

// Replaces any file opened before. If opening fails, the old file is closed all the same and
// nothing more is saved.
bool RadiositySampleCache::OpenFileForSave(const qel_base::Path& path, bool append)
{
    std::unique_ptr<qel_base::OStream> file = qel_base::NewOStream(path, kRadiosityCacheFileType, append);
    std::lock_guard<std::mutex> lock(mFileMutex);
    mFile = std::move(file);
    return mFile != nullptr;
}

// --------------------------------------------------------------------------
// Direction frames

void RadiosityLevelState::Setup(int& count, const Vector3d& rawNormal, const Vector3d& queryNormal, bool rawMode,
                                double brilliance)
{
    // A period of 0 stands for a generator without a limit. Otherwise `count` is lowered in the
    // caller too, so that no direction is used twice in one gather.
    const std::uint64_t period = Generator->PeriodLength();
    const std::uint64_t available = period != 0 ? period : std::uint64_t(-1);
    if (std::uint64_t(count) > available)
        count = int(available);
    // Around a layer normal some directions are thrown away by Next, so up to five tries per ray
    // are allowed: 35 rays get 175. In raw mode nothing is thrown away and the whole period may be
    // used.
    RemainingTries = rawMode ? available : std::min<std::uint64_t>(available, 5 * std::uint64_t(count));
    FrameNormal = rawMode ? rawNormal : queryNormal;
    // The helper axis is changed when the normal is nearly parallel to z, as the cross product
    // would otherwise be close to zero.
    Tangent1 = std::fabs(FrameNormal[2]) > 0.9 ? cross(FrameNormal, Vector3d(0.0, 1.0, 0.0))
                                               : cross(FrameNormal, Vector3d(0.0, 0.0, 1.0));
    Tangent1.NormalizeAndGetLength();
    Tangent2 = cross(Tangent1, FrameNormal);
    Tangent2.NormalizeAndGetLength();
    RawNormal = rawNormal;
    UseRawNormal = rawMode;
    Brilliance = brilliance;
}

// Gives the next direction around FrameNormal, or false once the tries are used up. Rejected
// directions count as tries too.
bool RadiosityLevelState::Next(Vector3d& direction)
{
    while (RemainingTries > 0)
    {
        Vector3d local = Generator->NextValue();
        double x = local[0];
        // Folds the generator's direction into the upper half, with y as the axis along the
        // normal.
        double y = std::fabs(local[1]);
        double z = local[2];
        if (Brilliance != 1.0)
        {
            const double c2 = y * y;
            // Turns the cosine-weighted direction into one weighted by the cosine to the power of
            // Brilliance: y becomes y^(2 / (Brilliance + 1)). With Brilliance 3, y = 0.25 becomes
            // 0.5. x and z are scaled to keep unit length, and f is 0 at the pole, where the
            // quotient would be 0 / 0.
            const double h = std::pow(c2, 2.0 / (Brilliance + 1.0));
            const double f = c2 < 1.0 ? std::sqrt((1.0 - h) / (1.0 - c2)) : 0.0;
            x *= f;
            z *= f;
            y = std::sqrt(h);
        }
        if (FrameNormal[1] > 0.999)
            direction = Vector3d(x, y, z);
        else if (FrameNormal[1] < -0.999)
            direction = Vector3d(-x, -y, -z);
        else
            direction = x * Tangent1 + y * FrameNormal + z * Tangent2;
        --RemainingTries;
        // A layer normal tilts the hemisphere partly below the real surface; directions that would
        // start into the surface are skipped.
        if (UseRawNormal || dot(direction, RawNormal) > 0.0)
            return true;
    }
    return false;
}

// --------------------------------------------------------------------------
// The gatherer

namespace
{

QualityFlags GathererQuality(const RadiositySettings& settings)
{
    QualityFlags flags = 0x374;
    if (settings.Media)
        flags = QualityFlags(flags | kQualityMedia);
    if (settings.Subsurface)
        flags = QualityFlags(flags | kQualitySubsurface);
    return flags;
}

} // namespace

// The trace engine and the media callback refer to each other, and the engine also gets this
// object as its radiosity source. Whichever is built first may only keep the reference, not use
// it. Passes before the final one scale the error bound by LowErrorFactor.
RadiosityFunction::RadiosityFunction(std::shared_ptr<SceneData> sceneData, TraceThreadData* threadData,
                                     const RadiositySettings& settings, std::shared_ptr<RadiositySampleCache> cache,
                                     Trace::CooperateFunctor& cooperate, bool finalRender,
                                     const Vector3d& cameraPosition)
    : mTraceEngine(std::move(sceneData), threadData, GathererQuality(settings), cooperate, mMediaCallback, *this),
      mMediaCallback(threadData, &mTraceEngine, nullptr), mThreadData(threadData), mCache(std::move(cache)),
      mErrorBound(finalRender ? settings.ErrorBound : settings.ErrorBound * settings.LowErrorFactor),
      mFinalRender(finalRender), mPretraceStep(0), mCameraPosition(cameraPosition), mSettings(settings),
      mLevelSettings(MakeRadiosityLevelSettings(settings)), mLevels(mLevelSettings.size()), mTopQueryCount(0),
      mTopReuseSum(0.0f), mTileId(0)
{
}

RadiosityFunction::~RadiosityFunction()
{
    // A task that stopped inside a tile still hands its samples back.
    try
    {
        EndTile();
    }
    catch (...)
    {
        // The pool could not be kept: its samples are simply not reused.
    }
}

// GatherSamples raises the depth around each ray it traces, so this is what ends the nesting of
// gathers.
bool RadiosityFunction::IsRecursionAllowed(const RayTreeState& ticket) const
{
    return int(ticket.radiosityRecursionDepth) < mSettings.RecursionLimit;
}

void RadiosityFunction::BeginTile(int tileId, int pretraceStep)
{
    if (pretraceStep != mPretraceStep)
    {
        // Passes are spread over five groups of gather counters: pass 1 uses group 0, pass 5 and
        // later group 4, and so does 0 or less. Pass 3 at level 0 thus counts at
        // StatRadiosityPassDepth + 10.
        const int step = pretraceStep <= 0 ? 4 : std::min(pretraceStep - 1, 4);
        const int gather = mFinalRender ? int(StatRadiosityFinalDepth) : int(StatRadiosityPassDepth) + 5 * step;
        for (std::size_t i = 0; i < mLevels.size(); ++i)
        {
            const int depth = std::min(int(i), kRadiosityStatDepths - 1);
            mLevels[i].GatherCounter = gather + depth;
            mLevels[i].QueryCounter = int(StatRadiosityQueriesDepth) + depth;
            mLevels[i].WeightCounter = int(StatRadiosityWeightDepth) + depth;
        }
    }
    mPretraceStep = pretraceStep;
    mTileId = tileId;
    // Generators are made once and kept for later tiles, one for each level, because a nested
    // gather runs while the outer one is still drawing directions.
    for (RadiosityLevelState& level : mLevels)
        if (level.Generator == nullptr)
            level.Generator = NewCosWeightedDirectionGenerator(std::uint64_t(std::max(mSettings.DirectionPoolSize, 1)));
    if (mPool == nullptr)
        mPool = mCache->TakeBlockPool();
}

// Publishes the tile's samples to the file and gives up the pool. mPool is empty afterwards, so a
// second call, such as the destructor's, does nothing.
void RadiosityFunction::EndTile()
{
    if (mPool != nullptr)
        mCache->ReturnBlockPool(std::move(mPool));
}

// Answers one query for indirect light: it asks the cache first, gathers new rays if too little is
// found, blends the two, and then applies the grey and brightness settings. How good the answer is
// goes back to the caller through the ticket's radiosityQuality.
void RadiosityFunction::ComputeIndirectLight(const Vector3d& point, const Vector3d& rawNormal,
                                             const Vector3d& layerNormal, double brilliance,
                                             qel_base::RGBColour& colour, double weight, RayTreeState& ticket)
{
    const unsigned int level =
        std::min<unsigned int>(ticket.radiosityRecursionDepth, unsigned(mLevelSettings.size() - 1));
    const RadiosityLevelSettings& settings = mLevelSettings[level];
    RadiosityLevelState& state = mLevels[level];
    RenderStatistics& stats = mThreadData->Stats();
    if (!mSettings.Brilliance)
        brilliance = 1.0;
    const Vector3d& queryNormal = mSettings.Normal ? layerNormal : rawNormal;

    stats[Stat(state.QueryCounter)]++;
    stats[static_cast<DblStatsIndex>(state.WeightCounter)] += weight;

    // Queries that matter little accept worse samples: a weight of 0.05 adds 0.2 to the bound. The
    // level's scale then doubles the bound for each level down.
    double bound = mErrorBound;
    if (weight < 0.25)
        bound += 0.25 - weight;
    bound *= settings.Scale;

    double reuse = 0.0;
    if (mCache->HasSamples())
        reuse = mCache->FindReusableSamples(stats, bound, point, queryNormal, brilliance, colour, level,
                                            unsigned(mPretraceStep), unsigned(mTileId));

    if (level == 0)
    {
        ++mTopQueryCount;
        mTopReuseSum += float(4.0 * reuse);
    }

    const double nearest = settings.NearestCount;
    double total;
    // Four times the summed weight stands for the number of samples found, so a NearestCount of 5
    // needs a sum of 1.25. The final render takes anything it finds unless AlwaysSample is set.
    if (4.0 * reuse >= nearest || (mFinalRender && !mSettings.AlwaysSample && reuse > 0.0))
    {
        stats[StatRadiosityReused]++;
        if (level == 0)
            stats[StatRadiosityDepth0Reused]++;
        if (mFinalRender)
            stats[StatRadiosityFinalReused]++;
        total = reuse;
    }
    else
    {
        qel_base::RGBColour gathered;
        const double newWeight = GatherSamples(point, rawNormal, queryNormal, brilliance, gathered, ticket);
        if (reuse > 0.0)
        {
            // Both parts count by their weight. The divisor cannot be zero because reuse is above
            // zero here.
            for (int i = 0; i < 3; ++i)
                colour[i] = float((double(gathered[i]) * newWeight + double(colour[i]) * reuse) / (newWeight + reuse));
        }
        else
            colour = gathered;
        stats[StatRadiosityCalculated]++;
        stats[Stat(state.GatherCounter)]++;
        if (level == 0)
            stats[StatRadiosityDepth0Calculated]++;
        if (mFinalRender)
            stats[StatRadiosityFinalCalculated]++;
        total = newWeight + reuse;
    }

    // Quality can only go down here. When this query belongs to a ray of an outer gather, that
    // gather reads the value as the ray's weight, so poorly supported light counts less further
    // up.
    if (nearest > 0.0)
        ticket.radiosityQuality = std::min(ticket.radiosityQuality, float(4.0 * total / nearest));

    const double grey = mSettings.GrayThreshold;
    if (grey != 0.0)
    {
        const double lum = 0.297 * colour[0] + 0.589 * colour[1] + 0.114 * colour[2];
        for (int i = 0; i < 3; ++i)
            colour[i] = float(colour[i] * (1.0 - grey) + lum * grey);
    }
    // Brightness and grey come last, after GatherSamples has stored its colour, so the cache and
    // its file hold unscaled light and a reused sample is not scaled twice.
    for (int i = 0; i < 3; ++i)
        colour[i] = float(colour[i] * mSettings.Brightness);
}

// Shoots the level's rays over the hemisphere, averages their light into `colour`, and stores the
// result as a new sample. Returns the mean weight per ray, 0 if no ray was traced. The ticket is
// shared with the rays, so the fields changed for them are saved first and put back at the end.
double RadiosityFunction::GatherSamples(const Vector3d& point, const Vector3d& rawNormal, const Vector3d& queryNormal,
                                        double brilliance, qel_base::RGBColour& colour, RayTreeState& ticket)
{
    const unsigned int level =
        std::min<unsigned int>(ticket.radiosityRecursionDepth, unsigned(mLevelSettings.size() - 1));
    const RadiosityLevelSettings& settings = mLevelSettings[level];
    RadiosityLevelState& state = mLevels[level];
    RenderStatistics& stats = mThreadData->Stats();

    // The limits of the reuse radius grow with the distance from the camera, so samples lie
    // further apart where the picture shows less detail. A limit of 1e17 or more means no limit
    // and is not scaled.
    const double distance = (point - mCameraPosition).length();
    const double minimumRadius = distance * settings.MinimumReuse;
    const double maximumRadius = settings.MaximumReuse >= 1e17 ? 1e17 : distance * settings.MaximumReuse;

    // The sample rays start a tree of their own depth and bailout.
    const unsigned int savedTraceLevel = ticket.traceLevel;
    const unsigned int savedMaxTraceLevel = ticket.maxTraceLevel;
    const double savedBailout = ticket.adcBailout;
    const float savedQuality = ticket.radiosityQuality;
    const float savedImportance = ticket.radiosityImportanceQueried;
    const bool savedAlpha = ticket.alphaBackground;
    ticket.traceLevel = unsigned(settings.TraceLevelStart);
    ticket.maxTraceLevel = std::max(ticket.maxTraceLevel, unsigned(settings.TraceLevelStart + 1));
    ticket.adcBailout = mSettings.AdcBailout;
    // Kept just above the bailout so that the rays are not given up at once for having too little
    // weight.
    const float rayWeight = float(std::max(settings.MinimumWeight, mSettings.AdcBailout + 1e-10));

    // A query before the first tile still finds its directions.
    if (state.Generator == nullptr)
        state.Generator = NewCosWeightedDirectionGenerator(std::uint64_t(std::max(mSettings.DirectionPoolSize, 1)));
    int count = settings.SampleCount;
    const Vector3d offset = rawNormal - queryNormal;
    // When both normals agree, no direction can fall below the surface, so raw mode is used from
    // the start.
    bool rawMode = std::fabs(offset[0]) + std::fabs(offset[1]) + std::fabs(offset[2]) < 1e-10;
    state.Setup(count, rawNormal, queryNormal, rawMode, brilliance);

    double sums[3] = {0.0, 0.0, 0.0};
    double weightSum = 0.0;
    double inverseDistanceSum = 0.0;
    double nearestDistance = 2e10;
    // While no depth is below nearestDistance's starting value this stays zero, and Weigh then
    // uses the plain harmonic radius in all directions.
    Vector3d toNearest(0.0, 0.0, 0.0);
    int raysTraced = 0;
    int rawRays = 0;

    for (int i = 0; i < count; ++i)
    {
        Vector3d direction;
        if (!state.Next(direction))
        {
            if (rawMode)
                break;
            // The layer normal's hemisphere has run out of usable directions, so the remaining
            // rays are spread around the real normal. This happens once at most; if raw mode runs
            // out as well, the gather ends with the rays it has.
            rawMode = true;
            state.Setup(count, rawNormal, queryNormal, rawMode, brilliance);
            if (!state.Next(direction))
                break;
        }
        ++raysTraced;
        if (rawMode)
            ++rawRays;

        Ray ray(&ticket, point, direction, Ray::OtherRay, true);
        // Raised only while the ray is traced: a query made by the ray's hits comes back through
        // ComputeIndirectLight and must find the next level's settings and direction state, not
        // the ones in use here.
        ++ticket.radiosityRecursionDepth;
        ticket.radiosityQuality = 1.0f;
        ticket.alphaBackground = false;
        // Spreads the thresholds evenly from 0 to 1 over the rays: five rays ask for 0, 0.25, 0.5,
        // 0.75 and 1.
        ticket.radiosityImportanceQueried = count > 1 ? float(i) / float(count - 1) : 0.0f;

        qel_base::RGBColour sample;
        float transparency = 0.0f;
        double depth = mTraceEngine.TraceOneRay(ray, sample, transparency, rayWeight, false, 0.0);
        --ticket.radiosityRecursionDepth;
        ticket.alphaBackground = savedAlpha;

        if (ticket.radiosityImportanceFound >= ticket.radiosityImportanceQueried)
        {
            float w = ticket.radiosityQuality;
            const float found = ticket.radiosityImportanceFound;
            // Makes up for the rays that the importance test turns away. With five rays and a
            // found importance of 0.5, the rays asking for 0, 0.25 and 0.5 count, and each is
            // scaled by 5 / (2 + 1), so the three weigh as much as five.
            if (found < 1.0f)
                w *= float(count) / (std::floor(found * float(count - 1)) + 1.0f);
            if (mSettings.MaxSample > 0.0)
            {
                const double largest = std::max({double(sample[0]), double(sample[1]), double(sample[2])});
                if (largest > mSettings.MaxSample)
                {
                    // Scales all channels by one factor, which limits bright spots without
                    // shifting the hue: with MaxSample 2, (4, 2, 1) becomes (2, 1, 0.5).
                    const double scale = mSettings.MaxSample / largest;
                    for (int k = 0; k < 3; ++k)
                        sample[k] = float(sample[k] * scale);
                }
            }
            weightSum += w;
            for (int k = 0; k < 3; ++k)
                sums[k] += double(sample[k]) * w;
        }

        // Distances are taken from all rays, including those whose light was not counted, because
        // they describe the space around the point.
        depth = std::min(depth, Trace::kNoHitDepth);
        if (depth < nearestDistance)
        {
            nearestDistance = depth;
            toNearest = direction;
        }
        inverseDistanceSum += 1.0 / depth;
    }

    stats[StatRadiosityRaysShot] += std::uint64_t(raysTraced);
    if (level == 0)
        stats[StatRadiosityDepth0RaysShot] += std::uint64_t(raysTraced);
    if (mFinalRender)
        stats[StatRadiosityFinalRaysShot] += std::uint64_t(raysTraced);

    for (int k = 0; k < 3; ++k)
        colour[k] = float(weightSum > 0.0 ? sums[k] / weightSum : sums[k]);

    const double meanWeight = raysTraced > 0 ? weightSum / raysTraced : 0.0;
    // A point this close to other geometry would give a sample with almost no reach, so it is not
    // stored, though its colour is still returned. At camera distance 10 and MaximumReuse 0.2 the
    // limit is 0.0002.
    if (raysTraced == 0 || nearestDistance <= maximumRadius * 1e-4)
    {
        stats[StatRadiosityDiscarded]++;
    }
    else
    {
        // The harmonic mean lets near surfaces dominate: depths of 1 and 4 give 2 / 1.25 = 1.6. If
        // the two limits cross, the maximum wins.
        double harmonic = raysTraced / inverseDistanceSum;
        harmonic = std::min(std::max(harmonic, minimumRadius), maximumRadius);
        // The sample is stored with the normal that most of its rays were spread around: 20 raw
        // rays out of 35 make it the real one.
        const Vector3d& normal = 2 * rawRays > raysTraced ? rawNormal : queryNormal;
        // Without a pool, that is outside BeginTile and EndTile, the light is used but not kept.
        if (mPool != nullptr)
            mCache->AddSample(*mPool, &stats, point, normal, colour, toNearest, brilliance, harmonic, nearestDistance,
                              meanWeight, level, unsigned(mPretraceStep), unsigned(mTileId));
    }

    ticket.traceLevel = savedTraceLevel;
    ticket.maxTraceLevel = savedMaxTraceLevel;
    ticket.adcBailout = savedBailout;
    ticket.radiosityImportanceQueried = savedImportance;
    // The rays overwrote the quality, so it is set to the better of the caller's value and this
    // gather's; ComputeIndirectLight then lowers it if the total weight is too small.
    ticket.radiosityQuality = std::max(savedQuality, float(meanWeight));
    return meanWeight;
}

} // namespace qel

// Radiosity: the sample cache that all render threads of one view share and
// the per-thread gatherer that answers the tracer's indirect-light queries.
//
// A sample records the indirect light gathered at one surface point and the
// distances that bound where it may be reused. Samples live in blocks of 32
// inside block pools; a render thread fills its own pool during a tile and
// hands it back afterwards, when its new samples are appended to the cache
// file (if one is written). Each sample is linked into an octree cell whose
// size follows its validity radius, so that a query finds every sample whose
// region covers the query point.
//
// Locking: readers walk the tree and the sample lists without a lock. Growing
// the tree takes the tree mutex (look, lock, look again); pushing a sample on
// a node's list takes the list mutex. Nodes and samples are complete before
// the one pointer that publishes them is stored, so a concurrent reader sees
// either the old or the new link. The free pools and the file each have a
// mutex of their own.
//
// The cache file is plain text, one sample a line:
//     C<level+1> x y z <normal:6 hex> r g b <harmonic mean> <nearest> <to nearest:6 hex>
// Unreadable lines are skipped.
#ifndef QEL_CORE_LIGHTING_RADIOSITY_H
#define QEL_CORE_LIGHTING_RADIOSITY_H

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

#include "base/colour.h"
#include "base/fileinputoutput.h"
#include "base/path.h"
#include "core/math/randomsequence.h"
#include "core/math/vector.h"
#include "core/render/mediafunction.h"
#include "core/render/ray.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"

namespace qel
{

class RenderStatistics;
class TraceThreadData;

/// The file type of the radiosity cache file.
constexpr int kRadiosityCacheFileType = 20;

/// What one recursion level of radiosity uses, derived from the settings.
struct RadiosityLevelSettings
{
    int SampleCount;           ///< max(5, trunc(count x 0.5^i))
    int NearestCount;          ///< reuse weight (x 4) that skips gathering
    double Scale;              ///< 2^i
    double MinimumReuse;       ///< 2^i x minimum_reuse
    double MaximumReuse;       ///< 2^i x maximum_reuse
    double InsertDivisor;      ///< 1 at level 0, 8 deeper
    int TraceLevelStart;       ///< trunc((i + 1) x 1.5)
    double MinimumWeight;      ///< (brightness x 0.5)^(i + 1)
    double ErrorBound;         ///< 2^i x error_bound
    double InsertRadiusFactor; ///< ErrorBound / InsertDivisor
};

/// One entry per recursion level (at least one).
std::vector<RadiosityLevelSettings> MakeRadiosityLevelSettings(const RadiositySettings& settings);

/// One cached sample.
struct RadiositySample
{
    RadiositySample* Next; ///< the next sample of the same octree cell
    Vector3d Position;
    Vector3d Normal;    ///< the normal used when gathering
    Vector3d ToNearest; ///< unit direction towards the nearest hit
    float Illuminance[3];
    float Brilliance;
    float HarmonicMeanDistance;
    float NearestDistance;
    float Weight;              ///< mean weight of its rays (1 when read from a file)
    std::uint16_t TileId;      ///< 0 for samples read from a file
    std::uint8_t PretraceStep; ///< 127 for samples read from a file
    std::uint8_t Level;        ///< radiosity recursion depth
};

/// Blocks of 32 samples, the newest block first, with the mark of what has
/// been written to the cache file. The pool owns its blocks (in Blocks,
/// where they never move); Head and the Next links only give their order.
struct RadiosityBlockPool
{
    static constexpr std::uint32_t kBlockSamples = 32;

    struct Block
    {
        Block* Next;
        RadiositySample Samples[kBlockSamples];
    };

    RadiosityBlockPool() = default;
    RadiosityBlockPool(const RadiosityBlockPool&) = delete;
    RadiosityBlockPool& operator=(const RadiosityBlockPool&) = delete;

    /// The next free slot; a new block when there is none or Head is full.
    RadiositySample* NewSample();

    std::deque<Block> Blocks;
    Block* Head = nullptr;
    Block* WrittenMark = nullptr; ///< the block that followed Head at the last write
    std::uint32_t UsedInHead = 0;
    std::uint32_t WrittenInMark = 0; ///< samples of the then-head block already written
};

/// An octree cell: indices and the biased float exponent of its size
/// (the size is 2^(Exponent - 127)).
struct RadiosityOctreeId
{
    std::int32_t X, Y, Z;
    std::int32_t Exponent;

    bool operator==(const RadiosityOctreeId& o) const
    {
        return X == o.X && Y == o.Y && Z == o.Z && Exponent == o.Exponent;
    }
    bool operator!=(const RadiosityOctreeId& o) const { return !(*this == o); }

    /// The cell size.
    double Size() const;
    /// Whether the point lies in the cell widened by half a cell each side.
    bool Contains(const Vector3d& point) const;
    /// The cell `levels` steps up.
    RadiosityOctreeId Ancestor(int levels) const;
    /// The index of this cell among its parent's children.
    int ChildIndex() const { return ((X & 1) << 2) | ((Y & 1) << 1) | (Z & 1); }

    /// The smallest cell that holds the box (lo, hi); false when the box is
    /// not finite (it cannot be placed).
    static bool ForBox(const Vector3d& lo, const Vector3d& hi, RadiosityOctreeId& id);
};

struct RadiosityOctreeNode
{
    explicit RadiosityOctreeNode(const RadiosityOctreeId& cell) : Id(cell), Samples(nullptr)
    {
        for (auto& child : Children)
            child.store(nullptr, std::memory_order_relaxed);
    }

    RadiosityOctreeId Id;
    std::atomic<RadiositySample*> Samples;
    std::atomic<RadiosityOctreeNode*> Children[8];
};

class RadiositySampleCache
{
public:
    explicit RadiositySampleCache(const RadiositySettings& settings);
    /// Pools still held by gatherers must have been returned.
    ~RadiositySampleCache();
    RadiositySampleCache(const RadiositySampleCache&) = delete;
    RadiositySampleCache& operator=(const RadiositySampleCache&) = delete;

    /// A free pool, or a new empty one.
    std::unique_ptr<RadiosityBlockPool> TakeBlockPool();
    /// Writes the pool's unwritten samples to the file (when there is one),
    /// marks them written and keeps the pool for the next taker.
    void ReturnBlockPool(std::unique_ptr<RadiosityBlockPool> pool);

    /// Stores a sample in the pool and links it into the octree; counts the
    /// nodes made into `stats` when given. A sample whose box cannot be
    /// placed in the tree (not finite, or sharing no cell with the samples
    /// already there, as beyond -1e7 on an axis) is not stored.
    void AddSample(RadiosityBlockPool& pool, RenderStatistics* stats, const Vector3d& position, const Vector3d& normal,
                   const qel_base::RGBColour& illuminance, const Vector3d& toNearest, double brilliance,
                   double harmonicMeanDistance, double nearestDistance, double weight, unsigned int level,
                   unsigned int pretraceStep, unsigned int tileId);

    /// The total weight of the samples that may be reused at the point;
    /// when positive, `colour` receives their weighted mean illuminance.
    double FindReusableSamples(RenderStatistics& stats, double errorBound, const Vector3d& point,
                               const Vector3d& normal, double brilliance, qel_base::RGBColour& colour,
                               unsigned int level, unsigned int pretraceStep, unsigned int tileId) const;

    /// Whether any sample has been stored.
    bool HasSamples() const { return mRoot.load(std::memory_order_acquire) != nullptr; }

    /// Reads a cache file into the cache; false when it cannot be opened.
    /// Throws like qel_base::NewIStream when reading is refused.
    bool LoadFile(const qel_base::Path& path);
    /// Opens the cache file that returned pools are written to (at its end
    /// when `append`); false when it cannot be created. Throws like
    /// qel_base::NewOStream when writing is refused.
    bool OpenFileForSave(const qel_base::Path& path, bool append);

    const std::vector<RadiosityLevelSettings>& GetLevelSettings() const { return mLevelSettings; }

private:
    struct Query;

    /// The node of the cell, made (with its ancestors) when missing; null
    /// when the cell cannot be joined to the tree.
    RadiosityOctreeNode* GetNode(RenderStatistics* stats, const RadiosityOctreeId& id);
    void WritePool(RadiosityBlockPool& pool);

    static void Walk(const RadiosityOctreeNode* node, Query& query);

    std::vector<std::unique_ptr<RadiosityBlockPool>> mFreePools;
    std::mutex mPoolMutex;
    /// Every node of the tree, made under mTreeMutex and freed with the
    /// cache; a node never moves, so the tree's links (which searches follow
    /// without a lock) stay valid for the cache's whole life.
    std::deque<RadiosityOctreeNode> mNodes;
    std::atomic<RadiosityOctreeNode*> mRoot;
    std::mutex mTreeMutex;
    std::mutex mListMutex;
    std::unique_ptr<qel_base::OStream> mFile;
    std::mutex mFileMutex;
    std::vector<RadiosityLevelSettings> mLevelSettings;
};

/// The direction frame and generator of one level's sample rays, and the
/// level's statistics counters.
struct RadiosityLevelState
{
    std::uint64_t RemainingTries = 0;
    bool UseRawNormal = false;
    Vector3d RawNormal{0.0, 1.0, 0.0};
    double Brilliance = 1.0;
    Vector3d Tangent1{1.0, 0.0, 0.0};
    Vector3d FrameNormal{0.0, 1.0, 0.0};
    Vector3d Tangent2{0.0, 0.0, 1.0};
    Hybrid3dGeneratorPtr Generator; ///< made on the first tile
    int GatherCounter = 0;
    int QueryCounter = 0;
    int WeightCounter = 0;

    /// Prepares the frame for one sample; lowers `count` to the directions
    /// the generator holds.
    void Setup(int& count, const Vector3d& rawNormal, const Vector3d& queryNormal, bool rawMode, double brilliance);
    /// The next direction above the surface; false when the tries ran out.
    bool Next(Vector3d& direction);
};

/// The tracer's radiosity callback for one render thread: reuses cached
/// samples near a point, gathers a new one when they weigh too little.
class RadiosityFunction : public Trace::RadiosityFunctor
{
public:
    /// Pre-trace tasks pass final = false; trace tasks their final flag.
    RadiosityFunction(std::shared_ptr<SceneData> sceneData, TraceThreadData* threadData,
                      const RadiositySettings& settings, std::shared_ptr<RadiositySampleCache> cache,
                      Trace::CooperateFunctor& cooperate, bool finalRender, const Vector3d& cameraPosition);
    ~RadiosityFunction() override;
    RadiosityFunction(const RadiosityFunction&) = delete;
    RadiosityFunction& operator=(const RadiosityFunction&) = delete;

    void ComputeIndirectLight(const Vector3d& point, const Vector3d& rawNormal, const Vector3d& layerNormal,
                              double brilliance, qel_base::RGBColour& colour, double weight,
                              RayTreeState& ticket) override;
    bool IsRecursionAllowed(const RayTreeState& ticket) const override;

    /// Level-0 queries since the last reset and 4 x their summed reuse weight.
    void GetSampleStatistics(std::uint32_t& count, float& sum) const
    {
        count = mTopQueryCount;
        sum = mTopReuseSum;
    }
    void ResetSampleStatistics()
    {
        mTopQueryCount = 0;
        mTopReuseSum = 0.0f;
    }

    /// Called before a block is traced: pass 1, 2, ... in the pre-trace,
    /// 255 in the trace passes.
    void BeginTile(int tileId, int pretraceStep);
    /// Returns the tile's sample pool to the cache.
    void EndTile();

private:
    /// Traces a hemisphere of sample rays; returns their mean weight.
    double GatherSamples(const Vector3d& point, const Vector3d& rawNormal, const Vector3d& queryNormal,
                         double brilliance, qel_base::RGBColour& colour, RayTreeState& ticket);

    Trace mTraceEngine;
    MediaFunction mMediaCallback;
    TraceThreadData* mThreadData;
    std::shared_ptr<RadiositySampleCache> mCache;
    std::unique_ptr<RadiosityBlockPool> mPool;
    double mErrorBound;
    bool mFinalRender;
    int mPretraceStep;
    Vector3d mCameraPosition;
    RadiositySettings mSettings;
    std::vector<RadiosityLevelSettings> mLevelSettings;
    std::vector<RadiosityLevelState> mLevels;
    std::uint32_t mTopQueryCount;
    float mTopReuseSum;
    int mTileId;
};

} // namespace qel

#endif

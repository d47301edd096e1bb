// The state one thread changes while it evaluates a scene: its statistics
// counters, the pool of intersection stacks, the quality flags, the wave
// sources, the facets-normal cache, the crackle-pattern cache and the tile
// count. The scene itself stays read only; every render thread (and every
// other task that evaluates the scene) owns one of these and passes it to
// every intersection, inside, normal, texture and pattern call.
#ifndef QEL_CORE_RENDER_TRACETHREADDATA_H
#define QEL_CORE_RENDER_TRACETHREADDATA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "core/math/vector.h"
#include "core/support/statistics.h"
#include "core/support/taskdata.h"

namespace qel
{

class IntersectionStack;
class SceneData;

/// Key of a crackle-pattern cell.
struct CrackleCellCoord
{
    std::int32_t x, y, z;

    bool operator==(const CrackleCellCoord& o) const { return x == o.x && y == o.y && z == o.z; }
};

struct CrackleCellCoordHash
{
    std::size_t operator()(const CrackleCellCoord& c) const
    {
        // Mix the three coordinates so that neighbouring cells spread over
        // the buckets.
        std::uint64_t h = static_cast<std::uint32_t>(c.x);
        h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(c.y);
        h = h * 0x9E3779B97F4A7C15ull + static_cast<std::uint32_t>(c.z);
        return static_cast<std::size_t>(h ^ (h >> 29));
    }
};

/// The 81 points of a crackle cell and its neighbours, stamped with the tile
/// in which they were last used.
struct CrackleCacheEntry
{
    std::uint64_t lastUsed;
    Vector3d data[81];
};

typedef std::unordered_map<CrackleCellCoord, CrackleCacheEntry, CrackleCellCoordHash> CrackleCache;

class TraceThreadData : public TaskData
{
public:
    /// Memory accounted per crackle cache entry, and the limits of the cache:
    /// the pattern inserts while size x kCrackleEntryBytes does not exceed
    /// kCrackleInsertLimit; EndTile trims from kCrackleTrimStart down to
    /// kCrackleTrimTarget.
    static constexpr std::size_t kCrackleEntryBytes = 1968;
    static constexpr std::size_t kCrackleInsertLimit = 0x1DFFFFF;
    static constexpr std::size_t kCrackleTrimStart = 0xF00000;
    static constexpr std::size_t kCrackleTrimTarget = 0xA00000;

    /// No cell id takes this value: the facets cache starts empty.
    static constexpr std::int32_t kNoFacetsCell = static_cast<std::int32_t>(0x80000000u);

    explicit TraceThreadData(std::shared_ptr<SceneData> sceneData);
    virtual ~TraceThreadData();
    TraceThreadData(const TraceThreadData&) = delete;
    TraceThreadData& operator=(const TraceThreadData&) = delete;

    /// A new reference to the scene the thread renders.
    std::shared_ptr<SceneData> GetSceneData() const { return mSceneData; }

    RenderStatistics& Stats() { return mStats; }
    const RenderStatistics& Stats() const { return mStats; }

    /// Ends one image block: counts the tile and trims the crackle cache,
    /// oldest tiles first, once it has passed its trimming limit.
    void EndTile();

    /// Empty intersection stacks for the searches (see
    /// PooledIntersectionStack); owned.
    std::vector<IntersectionStack*> stackPool;

    /// Quality bits copied from the view; 0x2 asks pigments for their quick
    /// colour. Every bit from 0x4 to 0x400 until a trace task sets them.
    std::uint16_t qualityFlags;

    /// Wave sources of the waves and ripples patterns: unit source points
    /// and frequencies, one per wave.
    std::vector<Vector3d> waveSources;
    std::vector<double> waveFrequencies;

    /// The facets normal's cache of the last cell it built.
    std::int32_t facetsLastCell;
    std::uint32_t facetsPointCount;
    Vector3d facetsPoints[81];

    CrackleCache crackleCache;
    /// Tiles finished so far; crackle cache entries carry the tile of their
    /// last use.
    std::uint64_t tileCount;

    /// What the owning task records when it finishes: its phase (0 none,
    /// 1 parse, 2 bounding, 3 photons, 4 radiosity, 5 trace) and the CPU and
    /// real time it used, in milliseconds. Read by the statistics once the
    /// task is done.
    int taskPhase;
    std::int64_t taskCpuTime;
    std::int64_t taskRealTime;

private:
    std::shared_ptr<SceneData> mSceneData;
    RenderStatistics mStats;
};

} // namespace qel

#endif

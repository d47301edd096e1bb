// The state one thread changes while it evaluates a scene: its statistics
// counters, the shapes' scratch buffers, the pool of intersection stacks,
// its own copies of the light sources, the photon state and maps of the
// photon tasks, the quality flags, the wave sources, the facets-normal
// cache, the function-evaluation contexts, the crackle-pattern cache and the
// tile count. The scene itself stays read only; every render thread (and
// every other task that evaluates the scene) owns one of these and passes it
// to every intersection, inside, normal, texture and pattern call.
#ifndef QEL_CORE_RENDER_TRACETHREADDATA_H
#define QEL_CORE_RENDER_TRACETHREADDATA_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "base/colour.h"
#include "core/bounding/boundingbox.h"
#include "core/bounding/boundingcylinder.h"
#include "core/lighting/photons.h"
#include "core/math/vector.h"
#include "core/shape/isosurfacestate.h"
#include "core/support/customfunction.h"
#include "core/support/statistics.h"
#include "core/support/taskdata.h"

namespace qel
{

class IntersectionStack;
class LightSource;
class ObjectBase;
class SceneData;
struct BlobRaySpan;
struct BSphereNode;
struct SweepHit;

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

/// A mesh's last answer on this thread, which Mesh::All_Intersections gives
/// again when the same mesh is asked about the same ray at once more (a
/// shadow ray tries the object that last blocked its light, then the whole
/// scene): the hits it pushed and what its walk added to the counters.
struct MeshQueryMemo
{
    static constexpr std::size_t kMaxHits = 4;
    struct Hit
    {
        double depth;
        Vector3d point;
        const void* element;
    };
    std::uint64_t mesh = 0; ///< the mesh's serial number; 0: nothing remembered
    Vector3d origin, direction;
    std::uint64_t roots = 0, boxTests = 0, boxHits = 0;
    std::size_t hitCount = 0;
    Hit hits[kMaxHits];
};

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

    /// Sizes the shapes' buffers from the scene's maxima, copies the scene's
    /// lights and fills the wave sources; a null scene gives an empty state.
    explicit TraceThreadData(std::shared_ptr<SceneData> sceneData);
    virtual ~TraceThreadData();
    TraceThreadData(const TraceThreadData&) = delete;
    TraceThreadData& operator=(const TraceThreadData&) = delete;

    /// The scene the thread renders. A caller that keeps it copies the
    /// pointer; reading through it takes no new reference, so that patterns
    /// evaluated on every thread do not contend for the shared count.
    const std::shared_ptr<SceneData>& GetSceneData() const { return mSceneData; }

    RenderStatistics& Stats() { return mStats; }
    const RenderStatistics& Stats() const { return mStats; }

    /// Ends one image block: counts the tile and trims the crackle cache,
    /// oldest tiles first, once it has passed its trimming limit.
    void EndTile();

    /// The fractal shapes' iteration stack: four arrays (x, y, z, w) of
    /// Fractal_IStackSize doubles each, MaxFractalIterations + 1 at first,
    /// null (size 0) when the scene has no fractal. A fractal whose
    /// iteration limit needs more grows it on first use.
    std::unique_ptr<double[]> Fractal_IStack[4];
    std::size_t Fractal_IStackSize;

    /// The bounding cylinders' scratch (BCyl::Intersect): the sorted list of
    /// cylinders a ray enters (room for 4 N), and the crossings of the
    /// distinct radii and of the distinct heights (2 N each), N being the
    /// scene's MaxLatheSegments, at least 100.
    BCylCrossingVector bcylHits;
    BCylCrossingVector bcylRadiusCrossings;
    BCylCrossingVector bcylHeightCrossings;

    /// The blobs' scratch: the stack of the bounding-sphere walks (one entry
    /// at first; a walk grows it), five field coefficients and two ray spans
    /// per element of the scene's largest blob (MaxBlobComponents), made
    /// only when the scene holds a blob. Making a blob grows the making
    /// thread's; a blob larger than these grows them on its first ray.
    std::vector<BSphereNode*> blobNodeStack;
    std::vector<double> blobCoefficients;
    std::vector<BlobRaySpan> blobSpans;

    /// The sphere sweeps' candidate hits of one ray; grown to the largest
    /// sweep met, then reused.
    std::vector<SweepHit> sweepHits;

    /// The queue of box-hierarchy searches made with this thread data (the
    /// mesh shapes' triangle trees). Set busy while a search uses it: a
    /// search started meanwhile (the inside test of a clipping mesh during
    /// a mesh walk) takes a queue of its own.
    BBoxQueue bboxQueue;
    bool bboxQueueBusy;
    MeshQueryMemo meshMemo;

    /// Empty intersection stacks for the searches (see
    /// PooledIntersectionStack), owned by the pool.
    IntersectionStackPool stackPool;

    /// A copy of each of the scene's lights, in the scene's order, owned. A
    /// light's index here is its index in the tracer's light caches.
    std::vector<LightSource*> LightSources;

    /// The photon tasks' state of the photon in flight: the light shot and
    /// the object aimed at (not owned), the filter picked up on the way,
    /// whether the target was hit, the beam spacing, the distance travelled
    /// and whether it passed through objects before and now.
    LightSource* PhotonLight;
    ObjectBase* PhotonTarget;
    /// Set while a layer of an object that collects no photons is lit (and
    /// while a media interval is lit); read by the shadow filter.
    bool photonCollectOff;
    qel_base::RGBColour PhotonFilter;
    std::int32_t HitTarget;
    double BeamSpacing;
    double PhotonDistance;
    std::int32_t PassThrough;
    std::int32_t PassThroughBefore;
    /// The photons this thread stored, merged into the scene's maps by the
    /// back end; owned.
    std::unique_ptr<PhotonMap> SurfacePhotonMap;
    std::unique_ptr<PhotonMap> MediaPhotonMap;

    /// Quality bits copied from the view; 0x2 asks pigments for their quick
    /// colour. Every bit from 0x4 to 0x400 until a trace task sets them.
    std::uint16_t qualityFlags;

    /// Wave sources of the waves and ripples patterns: unit source points
    /// and frequencies, NumberOfWaves of each (none without a scene).
    std::int32_t NumberOfWaves;
    std::vector<Vector3d> waveSources;
    std::vector<double> waveFrequencies;

    /// The facets normal's cache of the last cell it built.
    std::int32_t facetsLastCell;
    std::uint32_t facetsPointCount;
    Vector3d facetsPoints[81];
    /// The corner of the cached cell: with the id it keys the cache, since
    /// distinct cells can share an id.
    Vector3d facetsLastCorner;

    /// Evaluation contexts of the scene's function patterns, indexed by each
    /// pattern's context slot (the scene's FunctionContextCount entries);
    /// null (or missing) until that pattern is first evaluated on this
    /// thread.
    std::vector<std::unique_ptr<GenericFunctionContext>> functionContexts;

    /// The isosurface root search's state and root-free cache.
    IsoSurfaceThreadState isosurfaceState;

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
    void ReleaseLights();

    std::shared_ptr<SceneData> mSceneData;
    RenderStatistics mStats;
};

} // namespace qel

#endif

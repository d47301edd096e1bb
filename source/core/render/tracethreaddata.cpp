// Per-thread trace data: construction from the scene's maxima and lights,
// release of the pooled stacks and light copies, and the end-of-tile
// trimming of the crackle cache.
#include "core/render/tracethreaddata.h"

#include <algorithm>
#include <limits>

#include "core/lighting/lightsource.h"
#include "core/material/noise.h"
#include "core/render/scenedata.h"
#include "core/shape/blob.h"
#include "core/shape/object.h"
#include "core/shape/spheresweep.h"

namespace qel
{

TraceThreadData::TraceThreadData(std::shared_ptr<SceneData> sceneData)
    : Fractal_IStackSize(0), bboxQueueBusy(false), PhotonLight(nullptr), PhotonTarget(nullptr), photonCollectOff(false),
      HitTarget(0), BeamSpacing(0.0), PhotonDistance(0.0), PassThrough(0), PassThroughBefore(0),
      SurfacePhotonMap(new PhotonMap()), MediaPhotonMap(new PhotonMap()), qualityFlags(0x7FC), NumberOfWaves(0),
      facetsLastCell(kNoFacetsCell), facetsPointCount(0), crackleCache(16), tileCount(0), taskPhase(0), taskCpuTime(0),
      taskRealTime(0), mSceneData(std::move(sceneData))
{
    crackleCache.max_load_factor(50.0f);
    // The bounding cylinders' scratch, sized for the scene's largest shape
    // of revolution.
    const std::size_t cylinders =
        std::size_t(std::max<std::int32_t>(100, mSceneData != nullptr ? mSceneData->MaxLatheSegments : 100));
    bcylHits.reserve(4 * cylinders);
    bcylRadiusCrossings.resize(2 * cylinders);
    bcylHeightCrossings.resize(2 * cylinders);
    blobNodeStack.resize(1);
    if (mSceneData == nullptr)
        return;

    const SceneData& scene = *mSceneData;
    // The blobs' scratch, sized for the scene's largest blob. A scene
    // without blobs needs none: zeroing some 90 KB per render thread is most
    // of the set-up of a small frame's trace tasks.
    if (scene.HasBlobs)
    {
        const std::size_t blobElements = std::size_t(std::max<std::int32_t>(0, scene.MaxBlobComponents));
        blobCoefficients.resize(5 * blobElements);
        blobSpans.resize(2 * blobElements);
    }
    if (scene.MaxFractalIterations > 0)
    {
        for (std::unique_ptr<double[]>& stack : Fractal_IStack)
            stack.reset(new double[std::size_t(scene.MaxFractalIterations) + 1]());
        Fractal_IStackSize = std::size_t(scene.MaxFractalIterations) + 1;
    }

    try
    {
        LightSources.reserve(scene.LightSources.size());
        for (LightSource* light : scene.LightSources)
            LightSources.push_back(static_cast<LightSource*>(Duplicate_Object(light)));
    }
    catch (...)
    {
        ReleaseLights();
        throw;
    }

    NumberOfWaves = scene.NumberOfWaves;
    Init_Wave_Sources(waveFrequencies, waveSources, std::uint32_t(NumberOfWaves > 0 ? NumberOfWaves : 1));

    if (scene.FunctionContextCount > 0)
        functionContexts.resize(std::size_t(scene.FunctionContextCount));
}

TraceThreadData::~TraceThreadData()
{
    ReleaseLights();
}

void TraceThreadData::ReleaseLights()
{
    for (LightSource* light : LightSources)
        Free_Object(light);
    LightSources.clear();
}

void TraceThreadData::EndTile()
{
    ++tileCount;
    if (crackleCache.size() * kCrackleEntryBytes < kCrackleTrimStart)
        return;

    // Drop the entries of the oldest tile, then of the next oldest, until the
    // cache is small enough; the entries of the tile just finished stay.
    do
    {
        std::uint64_t oldest = std::numeric_limits<std::uint64_t>::max();
        for (const CrackleCache::value_type& entry : crackleCache)
            if (entry.second.lastUsed < oldest)
                oldest = entry.second.lastUsed;
        if (oldest == tileCount - 1)
            break;
        for (CrackleCache::iterator it = crackleCache.begin(); it != crackleCache.end();)
        {
            if (it->second.lastUsed == oldest)
                it = crackleCache.erase(it);
            else
                ++it;
        }
    } while (crackleCache.size() * kCrackleEntryBytes > kCrackleTrimTarget);
}

} // namespace qel

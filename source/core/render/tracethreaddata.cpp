// Per-thread trace data: construction, release of the pooled stacks and the
// end-of-tile trimming of the crackle cache.
#include "core/render/tracethreaddata.h"

#include <limits>

#include "core/shape/object.h"

namespace qel
{

TraceThreadData::TraceThreadData(std::shared_ptr<SceneData> sceneData)
    : qualityFlags(0x7FC), facetsLastCell(kNoFacetsCell), facetsPointCount(0), crackleCache(16), tileCount(0),
      taskPhase(0), taskCpuTime(0), taskRealTime(0), mSceneData(std::move(sceneData))
{
    crackleCache.max_load_factor(50.0f);
}

TraceThreadData::~TraceThreadData()
{
    for (IntersectionStack* stack : stackPool)
        delete stack;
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

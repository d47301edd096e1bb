// Loads photon-map files from arbitrary bytes, as the photon sorting task
// would read a scene's "load_file". A file that loads must be searchable:
// a gather around a loaded photon of each map runs without fault.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "backend/lighting/photonsortingtask.h"
#include "core/lighting/photons.h"
#include "core/render/scenedata.h"

namespace
{

void GatherAroundFirst(const qel::PhotonMap& map)
{
    if (map.Count <= 0)
        return;
    qel::PhotonSettings settings;
    qel::PhotonNeighbourSearch search(settings, map);
    const qel::Photon& p = map.At(0);
    double radius = 0.0;
    search.Gather(qel::Vector3d(p.Position[0], p.Position[1], p.Position[2]), 1.0, radius, nullptr, false);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    char name[] = "/tmp/fuzz_photonmap_XXXXXX";
    const int fd = mkstemp(name);
    if (fd < 0)
        return 0;
    const bool written = size == 0 || write(fd, data, size) == static_cast<ssize_t>(size);
    close(fd);
    if (written)
    {
        qel::PhotonMap surface, media;
        if (qel::PhotonSortingTask::LoadPhotonMaps(name, surface, media))
        {
            GatherAroundFirst(surface);
            GatherAroundFirst(media);
        }
    }
    std::remove(name);
    return 0;
}

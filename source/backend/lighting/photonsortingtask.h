// The photon sorting task, the last photon task of a render: merges the
// shooting tasks' per-thread maps into the scene's surface and media maps,
// orders each as a kd-tree, estimates its gather radius and, when the scene
// names a save file, writes both maps to it. When the scene names a file to
// load instead, it is the only photon task and reads the maps from there.
//
// Photon-map file (binary, little-endian as written): int32 surface count
// n, n 20-byte photon records in search order, int32 media count m, m
// records. A file that cannot be read in full, or whose counts or records
// cannot be right, is refused as a whole.
#ifndef QEL_BACKEND_LIGHTING_PHOTONSORTINGTASK_H
#define QEL_BACKEND_LIGHTING_PHOTONSORTINGTASK_H

#include <string>
#include <vector>

#include "backend/lighting/photonestimationtask.h"

namespace qel
{

class PhotonMap;
class PhotonShootingStrategy;

class PhotonSortingTask : public RenderTask
{
public:
    /// Without a strategy the task loads the scene's photon file; with one
    /// (owned from here on) it merges the given per-thread maps (not owned)
    /// and sorts and saves.
    PhotonSortingTask(ViewData* viewData, std::vector<PhotonMap*> surfaceMaps, std::vector<PhotonMap*> mediaMaps,
                      PhotonShootingStrategy* strategy);
    ~PhotonSortingTask() override;

    /// Reads both maps of a photon-map file into the (empty) maps; false
    /// when the file cannot be opened or is damaged, leaving both empty.
    static bool LoadPhotonMaps(const std::string& fileName, PhotonMap& surface, PhotonMap& media);
    /// Writes both maps to a new file that replaces the named one once it
    /// is whole; false when the file cannot be written (the named file is
    /// then left as it was). Throws qel_base::Exception (code -8) when the
    /// write is refused. `onEmpty` is told "surface" or "media" for a map
    /// without photons.
    static bool SavePhotonMaps(const std::string& fileName, const PhotonMap& surface, const PhotonMap& media,
                               void (*onEmpty)(void* context, const char* which) = nullptr, void* context = nullptr);

protected:
    void Run() override;
    void OnStop() override {}
    void OnFinish() override { RecordPhotonTaskTimes(*this); }

    void SortAndSave();
    bool Load();
    bool Save();

private:
    std::vector<PhotonMap*> mSurfaceMaps;
    std::vector<PhotonMap*> mMediaMaps;
    PhotonShootingStrategy* mStrategy;
};

} // namespace qel

#endif

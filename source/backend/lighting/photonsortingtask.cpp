// The photon sorting task and the photon-map files.
#include "backend/lighting/photonsortingtask.h"

#include <cstdint>
#include <cstdio>
#include <memory>

#include "backend/control/viewdata.h"
#include "backend/lighting/photonshootingstrategy.h"
#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/stringutilities.h"
#include "core/lighting/photons.h"
#include "core/render/scenedata.h"

namespace qel
{

namespace
{

// Brings the scene's surface and media photon maps into searchable order, or reads them ready-made
// from a file. The strategy pointer decides: if set, photons have been shot and the threads' maps
// are merged, built into trees and perhaps saved; if null, the maps are loaded. Both ways end with
// an estimate of the gather radius. A file holds the surface map and then the media map, and it is
// written only after the trees are built, because loading does not build them again.
struct FileCloser
{
    void operator()(std::FILE* file) const
    {
        if (file != nullptr)
            std::fclose(file);
    }
};
typedef std::unique_ptr<std::FILE, FileCloser> FilePtr;

/// The file kind of photon-map files (no particular kind).
constexpr int kPhotonMapFileType = 0;

/// Reads one map's count and records; false on a short or impossible map.
bool ReadMap(std::FILE* file, long remaining, PhotonMap& map)
{
    // A map is stored as a 32-bit count followed by the Photon records as they lie in memory, so a
    // file fits only programs with the same byte order and record layout.
    std::int32_t count = 0;
    if (std::fread(&count, sizeof(count), 1, file) != 1)
        return false;
    // A count the rest of the file cannot hold is damage, refused before
    // anything is read for it.
    if (count < 0 || double(count) * sizeof(Photon) > double(remaining - long(sizeof(count))))
        return false;
    // Photons read before a failure stay in the map; the caller clears both maps then.
    for (std::int32_t i = 0; i < count; ++i)
    {
        Photon photon;
        if (std::fread(&photon, sizeof(photon), 1, file) != 1)
            return false;
        // The search indexes coordinates by the split axis.
        if (photon.SplitAxis < 0 || photon.SplitAxis > 2)
            return false;
        map.AddPhoton() = photon;
    }
    return true;
}

// The count is written even for an empty map, so the reader finds a zero and can go on to the next
// map. An empty map is reported through onEmpty and still counts as success.
bool WriteMap(qel_base::OStream& file, const PhotonMap& map, void (*onEmpty)(void*, const char*), void* context,
              const char* which)
{
    const std::int32_t count = map.Count;
    if (file.WriteBytes(&count, sizeof(count)).fail())
        return false;
    if (count <= 0 || map.Blocks.empty() || map.Blocks[0] == nullptr)
    {
        if (onEmpty != nullptr)
            onEmpty(context, which);
        return true;
    }
    // Photons lie side by side only within a block, so each block is written on its own. With
    // blocks of 100, a count of 250 would give writes of 100, 100 and 50.
    for (int n = 0; n < count; n += PhotonMap::kBlockSize)
    {
        const std::size_t inBlock = std::size_t(std::min(count - n, PhotonMap::kBlockSize));
        if (file.WriteBytes(&map.At(n), sizeof(Photon) * inBlock).fail())
            return false;
    }
    return true;
}

} // namespace

// The task owns the strategy but not the maps, which must live until SortAndSave has merged them.
// Null entries in the lists are allowed.
PhotonSortingTask::PhotonSortingTask(ViewData* viewData, std::vector<PhotonMap*> surfaceMaps,
                                     std::vector<PhotonMap*> mediaMaps, PhotonShootingStrategy* strategy)
    : RenderTask(viewData, "Photon", std::int32_t(viewData->GetViewId())), mSurfaceMaps(std::move(surfaceMaps)),
      mMediaMaps(std::move(mediaMaps)), mStrategy(strategy)
{
}

PhotonSortingTask::~PhotonSortingTask()
{
    // Must come before the delete, because Run deletes the strategy too, in its own thread.
    StopAndJoin();
    delete mStrategy;
}

void PhotonSortingTask::Run()
{
    BackendSceneData& scene = *GetSceneData();
    if (!scene.Photons.Enabled)
        return;
    Cooperate();

    if (mStrategy != nullptr)
    {
        // The shooting tasks use this same object, so they must have finished by now. The pointer
        // is cleared so that the destructor does not delete it a second time.
        delete mStrategy;
        mStrategy = nullptr;
        SortAndSave();
    }
    else
    {
        if (!Load())
            messageFactory.RaiseError(
                QEL_EXCEPTION("qel::PhotonSortingTask::Run", std::string("Failed to load photon map from disk")),
                "Could not load photon map (%s)", scene.Photons.FileName.c_str());
        // The file holds the photons in search order already.
        if (scene.SurfacePhotonMap.Count > 0)
            scene.SurfacePhotonMap.EstimateGatherRadius(scene.Photons, false);
        // The file holds only counts and photons, so the gather radii have to be worked out again
        // after loading.
        if (scene.MediaPhotonMap.Count > 0)
            scene.MediaPhotonMap.EstimateGatherRadius(scene.Photons, true);
    }
    Cooperate();
}

void PhotonSortingTask::SortAndSave()
{
    BackendSceneData& scene = *GetSceneData();
    // An earlier render of the scene left its photons: this render's
    // photons replace them rather than add to them.
    scene.SurfacePhotonMap.Clear();
    scene.MediaPhotonMap.Clear();
    for (PhotonMap* map : mSurfaceMaps)
        if (map != nullptr)
            scene.SurfacePhotonMap.Merge(*map);
    for (PhotonMap* map : mMediaMaps)
        if (map != nullptr)
            scene.MediaPhotonMap.Merge(*map);
    Cooperate();

    if (scene.SurfacePhotonMap.Count > 0)
    {
        // The tree comes before the radius estimate, and both are skipped for an empty map.
        scene.SurfacePhotonMap.BuildTree();
        scene.SurfacePhotonMap.EstimateGatherRadius(scene.Photons, false);
    }
    Cooperate();
    if (scene.MediaPhotonMap.Count > 0)
    {
        scene.MediaPhotonMap.BuildTree();
        scene.MediaPhotonMap.EstimateGatherRadius(scene.Photons, true);
    }

    // A file named for loading is never overwritten by this render's photons.
    const bool saving = !scene.Photons.FileName.empty() && !scene.Photons.LoadFile;
    // If both maps are empty, no file is opened and an existing one stays as it is. If only one is
    // empty, the file is still written.
    if (scene.SurfacePhotonMap.Count <= 0 && scene.MediaPhotonMap.Count <= 0)
    {
        if (saving)
            messageFactory.SendWarning(1, "Could not save photon map - no photons!");
        return;
    }
    if (saving && !Save())
        messageFactory.SendWarning(1, "Could not save photon map.");
}

bool PhotonSortingTask::Load()
{
    BackendSceneData& scene = *GetSceneData();
    if (!scene.Photons.Enabled)
        return false;
    messageFactory.SendWarning(1, "Starting the load of photon file %s\n", scene.Photons.FileName.c_str());
    // Reading appends to the maps, so photons of an earlier render have to go first.
    scene.SurfacePhotonMap.Clear();
    scene.MediaPhotonMap.Clear();
    return LoadPhotonMaps(scene.Photons.FileName, scene.SurfacePhotonMap, scene.MediaPhotonMap);
}

bool PhotonSortingTask::Save()
{
    const BackendSceneData& scene = *GetSceneData();
    try
    {
        return SavePhotonMaps(
            scene.Photons.FileName, scene.SurfacePhotonMap, scene.MediaPhotonMap,
            [](void* context, const char* which)
            {
                // The callback is a plain function pointer and can capture nothing, so the message
                // factory comes in through the context. The map is told by its first letter, which
                // ties this to the words "surface" and "media" passed in SavePhotonMaps.
                MessageFactory& factory = *static_cast<MessageFactory*>(context);
                if (which[0] == 's')
                    factory.SendPossibleError("Photon map for surface is empty.");
                else
                    factory.SendPossibleError("Photon map for media is empty.");
            },
            &messageFactory);
    }
    catch (const qel_base::Exception& e)
    {
        // A refused save is a failed save, told with its reason.
        messageFactory.SendWarning(1, "%s", e.what());
        // SortAndSave then adds its general warning, so a refused save gives two messages.
        return false;
    }
}

// A damaged file leaves both maps empty, even if the surface part was good. If the file cannot be
// opened or measured, the maps are not touched.
bool PhotonSortingTask::LoadPhotonMaps(const std::string& fileName, PhotonMap& surface, PhotonMap& media)
{
    FilePtr file(std::fopen(fileName.c_str(), "rb"));
    if (file == nullptr)
        return false;
    long size = 0;
    // The size is found by seeking to the end; ReadMap needs it to judge whether a count is
    // possible.
    if (std::fseek(file.get(), 0, SEEK_END) != 0 || (size = std::ftell(file.get())) < 0 ||
        std::fseek(file.get(), 0, SEEK_SET) != 0)
        return false;

    bool good = ReadMap(file.get(), size, surface);
    if (good)
    {
        // A file that ends right after the surface photons holds no media
        // photons.
        const long position = std::ftell(file.get());
        // Even a few stray bytes after the surface photons are read as a media map, so they make
        // the whole load fail.
        if (position < size)
            good = ReadMap(file.get(), size - position, media);
    }
    if (!good)
    {
        surface.Clear();
        media.Clear();
    }
    return good;
}

// Writes the maps in the order LoadPhotonMaps reads them; nothing in the file marks which is
// which.
bool PhotonSortingTask::SavePhotonMaps(const std::string& fileName, const PhotonMap& surface, const PhotonMap& media,
                                       void (*onEmpty)(void*, const char*), void* context)
{
    // The file goes through the checked write routine; a stream destroyed
    // before its Close leaves the named file as it was.
    qel_base::OStream file(kPhotonMapFileType);
    if (!file.Open(qel_base::ConvertASCIIToUCS2(fileName), qel_base::IOBase::kReplace))
        return false;
    if (!WriteMap(file, surface, onEmpty, context, "surface") || !WriteMap(file, media, onEmpty, context, "media"))
        return false;
    // Closing can fail too, so its result decides whether the save succeeded.
    return file.Close();
}

} // namespace qel

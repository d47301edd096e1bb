// The tracer that carries one photon from a light through the scene. It is
// a Trace whose two tracing steps are replaced: TraceOneRay follows a photon
// segment and checks that the photon reaches the object it was aimed at (or
// passes through objects that let photons through), and
// ComputeLightedTexture decides the photon's fate at a surface: it is
// stored (only after a reflection or refraction, so direct light never
// enters the maps), passes through, is reflected, refracted (split into
// wavelength bands by a dispersing interior) or bounced diffusely, or is
// absorbed. Photons aimed at a target are split deterministically between
// refraction and reflection; others play Russian roulette.
//
// The shooting task owns one per thread and sets the per-photon state in
// the thread data (light, target, beam spacing, distance, pass-through
// pair) before it builds the first ray of each photon (a photon ray,
// Ray::SetKind with photon set) and calls TraceOneRay with the photon's
// colour in `colour`. Stored photons go to the thread data's own maps.
// Inside hollow media a photon that was reflected or refracted deposits
// media photons at even steps along its way (when the scene's "media"
// photon setting asks for steps); otherwise the media only dim it.
#ifndef QEL_CORE_LIGHTING_PHOTONTRACE_H
#define QEL_CORE_LIGHTING_PHOTONTRACE_H

#include <memory>

#include "core/lighting/photons.h"
#include "core/render/mediafunction.h"
#include "core/render/trace.h"

namespace qel
{

/// The media of a photon's segment: dims the photon and leaves media
/// photons along the segment in the thread's media map.
class PhotonMediaFunction : public MediaFunction
{
public:
    PhotonMediaFunction(TraceThreadData* threadDataIn, Trace* traceIn) : MediaFunction(threadDataIn, traceIn, nullptr)
    {
    }

    /// The media photons of the segment from the ray's origin to the hit,
    /// and the photon's colour dimmed by the media's extinction.
    void StoreMediaPhotons(const MediaVector& medias, const Ray& ray, const Intersection& isect,
                           qel_base::RGBColour& colour);

private:
    void DepositMediaPhotons(qel_base::RGBColour& colour, const MediaVector& medias, const LitIntervalVector& intervals,
                             const Ray& ray, bool allCollectOff, bool scatters);
    void StoreMediaPhoton(const Vector3d& point, const Ray& ray, const qel_base::RGBColour& colour, double along);
};

/// Stores a photon of the colour, arrived along the ray, into the map; the
/// light's fade and the beam's spread use the distance travelled.
void StorePhotonInMap(TraceThreadData& threadData, PhotonMap& map, const Vector3d& point, const Ray& ray,
                      const qel_base::RGBColour& colour, double distance);

class PhotonTrace : public Trace
{
public:
    /// Depth returned for a photon that was dropped or lost.
    static constexpr double kLostDepth = 2e10;

    PhotonTrace(std::shared_ptr<SceneData> sceneData, TraceThreadData* threadData, QualityFlags qualityFlags,
                CooperateFunctor& cooperate);
    ~PhotonTrace() override;

    /// One photon segment; `colour` carries the photon's colour in. Returns
    /// the hit depth, 1e17 for none, 2e10 when the photon was dropped or
    /// lost.
    double TraceOneRay(const Ray& ray, qel_base::RGBColour& colour, float& transparency, float weight,
                       bool continuedRay, double maxDepth = 0.0) override;

    /// The photon's fate at a surface; `resultColour` is its colour.
    void ComputeLightedTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                               const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                               const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect) override;

    /// Stores a surface photon of the colour at the point, arrived along ray.
    void StorePhoton(const Vector3d& point, const Ray& ray, const qel_base::RGBColour& colour);
    /// Sets the ray's direction to a cosine-weighted one about the normal,
    /// from entry `index` (0..399) of the direction table, kept above the
    /// raw surface.
    static void ChooseDiffuseBounceDirection(Ray& ray, const Vector3d& normal, const Vector3d& rawNormal, int index);

private:
    struct PhotonSurfaceState;
    /// The steps of ComputeLightedTexture: media and fade on the way to the
    /// surface; the layers' diffuse, filter and reflection parts; the fate
    /// (target split or Russian roulette); and the photons sent on.
    void AttenuatePhoton(PhotonSurfaceState& s);
    void GatherPhotonLayers(PhotonSurfaceState& s, const Texture_Struct* texture, TextureVector& warps,
                            const Vector3d& ipoint);
    void ChoosePhotonFate(PhotonSurfaceState& s, const Texture_Struct* texture);
    /// On through an object that lets photons pass, unchanged in direction.
    void PassPhotonThrough(const PhotonSurfaceState& s, float through);
    void BouncePhotonDiffusely(const PhotonSurfaceState& s);
    /// The reflected photons of the layers that reflect (only the first
    /// without a target).
    void ReflectPhotonLayers(const PhotonSurfaceState& s, const Texture_Struct* texture, bool totalInternalReflection);

    /// The refracted photon (straight on, bent, or split into bands); true
    /// on a total internal reflection of a single photon.
    bool ComputePhotonRefraction(const Finish_Struct* finish, const Interior* interior, const Vector3d& ipoint,
                                 const Ray& ray, const Vector3d& layerNormal, const Vector3d& rawNormal,
                                 const qel_base::RGBColour& colour, float weight);
    bool TracePhotonRefractionRay(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& ray, Ray& refracted,
                                  double ior, double cosine, const Vector3d& layerNormal, const Vector3d& rawNormal,
                                  const Vector3d& normal, const qel_base::RGBColour& colour, float weight);

    PhotonMediaFunction mPhotonMedia;
    RadiosityFunctor mNoRadiosity;
    /// The diffuse-bounce index source (values 0..32767).
    PhotonRandomGenerator mBounceRandom;
};

} // namespace qel

#endif

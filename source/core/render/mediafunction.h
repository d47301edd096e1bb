// Participating media along a ray segment: how much of the light arriving
// from the far end of the segment gets through the media (transmittance),
// and how much light the media add on the way (their emission, the light of
// the scene's lights scattered towards the ray, and the light of media
// photons).
//
// The segment runs from the ray's origin to the depth of the intersection
// that ends it. It is cut first by the lights (where along it each light can
// reach the media at all) and then into sampling intervals; each interval
// is sampled by the regular samplers (methods 1 and 2: random or stratified
// positions, extended by a variance test) or by the adaptive sampler
// (method 3: recursive subdivision where the light changes). The results
// replace the ray's colour C by C x transmittance + added light and multiply
// its transparency by the luminance of the transmittance.
//
// One MediaFunction belongs to each render thread (and to each radiosity
// gatherer): it uses that thread's light copies, statistics and pigment
// context, and a random table of its own whose read position runs on from
// call to call. Every working list lives in fixed-capacity storage on the
// stack of one AddMediaAlongRay call, so that nothing is allocated per ray;
// overflowing one throws the fixed-capacity error (code -30).
#ifndef QEL_CORE_RENDER_MEDIAFUNCTION_H
#define QEL_CORE_RENDER_MEDIAFUNCTION_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/lighting/photons.h"
#include "core/math/vector.h"
#include "core/render/ray.h"
#include "core/render/trace.h"
#include "core/support/simplevector.h"

namespace qel
{

class LightSource;
class Media;
class PhotonNeighbourSearch;
class SceneData;
class TraceThreadData;

/// The part [s0, s1] of a ray segment that one light can reach.
struct LightSourceEntry
{
    double s0, s1;
    const LightSource* light;
};

/// A stretch of the segment that some light reaches (lit) or none does,
/// with the light entries it refers to (indices first to last).
struct LitInterval
{
    bool lit;
    double s0, s1, ds;
    std::size_t firstLight, lastLight;
};

/// One sampling interval with the sums of its samples: optical depth, light
/// and squared light.
struct MediaInterval
{
    bool lit;
    int samples;
    double s0, s1, ds;
    std::size_t firstLight, lastLight;
    float od[3];
    float te[3];
    float te2[3];
};

typedef FixedSimpleVector<LightSourceEntry, 1024> LightSourceEntryVector;
typedef FixedSimpleVector<LitInterval, 512> LitIntervalVector;
typedef FixedSimpleVector<MediaInterval, 256> MediaIntervalVector;
typedef FixedSimpleVector<double, 1024> MediaBoundaryVector;

class MediaFunction : public Trace::MediaFunctor
{
public:
    /// The thread data and the tracer (for its quality flags and its shadow
    /// test) must outlive the function; the tracer need not be constructed
    /// yet, as it is only used once media are added. The media photon
    /// search may be null (no media photons); it is not owned.
    MediaFunction(TraceThreadData* threadData, Trace* trace, PhotonNeighbourSearch* mediaPhotonGatherer);

    void AddMediaAlongRay(MediaVector& medias, const Ray& ray, const Intersection& isect,
                          qel_base::RGBColour& colour, float& transparency) override;
    void AddMediaOfInteriors(const RayInteriorVector& interiors, const Ray& ray, const Intersection& isect,
                             qel_base::RGBColour& colour, float& transparency) override;
    void AddMediaOfList(const std::vector<Media>& medias, const Ray& ray, const Intersection& isect,
                        qel_base::RGBColour& colour, float& transparency) override;

protected:
    /// 32768 uniform doubles in [0, 1), the same on every run (shared).
    const std::vector<double>& randomSource;
    /// Index of the last number taken.
    std::uint64_t randomPosition;
    TraceThreadData* threadData;
    Trace* trace;
    PhotonNeighbourSearch* mediaPhotonGatherer;
    /// The search made on first use when none was given and the scene has
    /// media photons.
    std::unique_ptr<PhotonNeighbourSearch> ownMediaPhotonGatherer;
    /// The scene of the thread data, which holds it.
    const SceneData* sceneData;

    /// The next random number: the position advances, then is read.
    double NextRandomNumber()
    {
        randomPosition = (randomPosition + 1) % randomSource.size();
        return randomSource[std::size_t(randomPosition)];
    }

    /// The lights that can reach the segment [0, isect.Depth] and the lit
    /// and unlit stretches they make of it; no lights give no intervals.
    void ComputeLitIntervals(LightSourceEntryVector& lights, LitIntervalVector& litIntervals, const Ray& ray,
                             const Intersection& isect);
    /// Cuts the lit intervals into sampling intervals, as many as the
    /// sampling medium asks for (at least one per lit interval).
    void ComputeMediaIntervals(const LitIntervalVector& litIntervals, MediaIntervalVector& mediaIntervals,
                               const Media& sampling);
    /// One sample at position t (0 to 1) of the interval: its light and
    /// optical depth; methods 1 and 2 also add them to the interval's sums.
    void ComputeOneMediaSample(const MediaVector& medias, const LightSourceEntryVector& lights,
                               MediaInterval& interval, const Ray& ray, double t, int method, bool scatter,
                               qel_base::RGBColour& sampleLight, qel_base::RGBColour& sampleOpticalDepth);

private:
    /// One light entry per light that takes part in media and reaches the
    /// segment.
    void CollectMediaLights(LightSourceEntryVector& lights, const Ray& ray, const Intersection& isect);
    /// Adds the light of `lightColour` arriving along `lightDirection` and
    /// scattered towards the ray by the media.
    void AddScatteredLight(const MediaVector& medias, const qel_base::RGBColour& scattering,
                           const qel_base::RGBColour& lightColour, const Vector3d& lightDirection, const Ray& ray,
                           qel_base::RGBColour& emission) const;
    /// Adds the light of the media photons around the point.
    void AddMediaPhotons(const MediaVector& medias, const Vector3d& point, const qel_base::RGBColour& scattering,
                         const Ray& ray, qel_base::RGBColour& emission);
    void SampleMediaRegular(const MediaVector& medias, const LightSourceEntryVector& lights,
                            MediaIntervalVector& mediaIntervals, const Ray& ray, const Media& sampling, bool scatter,
                            bool constantShadow);
    void SampleMediaAdaptive(const MediaVector& medias, const LightSourceEntryVector& lights,
                             MediaIntervalVector& mediaIntervals, const Ray& ray, const Media& sampling, double aa,
                             bool scatter);
    /// The mean light and optical depth over [a, b] from its end samples,
    /// subdivided where the light changes by more than the threshold.
    void SubdivideMediaInterval(const MediaVector& medias, const LightSourceEntryVector& lights,
                                MediaInterval& interval, const Ray& ray, double a, double b,
                                const qel_base::RGBColour& light1, const qel_base::RGBColour& light3,
                                const qel_base::RGBColour& depth1, const qel_base::RGBColour& depth3, int level,
                                double jitter, double threshold, bool scatter, qel_base::RGBColour& meanLight,
                                qel_base::RGBColour& meanDepth);
};

} // namespace qel

#endif

// The recursive ray tracer of one render thread: finds the nearest object a
// ray hits (plain list, box hierarchy or BSP tree), asks the hit object for
// its weighted textures, walks each texture down to plain layers, lights the
// layers and adds the atmosphere and media along the ray. Pixel tracing and
// photon tracing derive from it; radiosity gathering owns one.
//
// How to drive it:
//
//     // Once per render thread (and purpose). The three functors and the
//     // thread data belong to the owner and must outlive the Trace.
//     qel::Trace trace(sceneData, &threadData, qualityFlags, cooperate, media, radiosity);
//
//     // Once per primary ray: a tree state of its own, shared by every ray
//     // spawned from it, and a primary ray with a unit direction.
//     qel::RayTreeState ticket(sceneData->MaxTraceLevel, sceneData->AdcBailout, sceneData->OutputAlpha);
//     qel::Ray ray(&ticket, origin, direction, qel::Ray::PrimaryRay);
//     qel_base::RGBColour colour;  // black
//     float transparency = 0.0f;
//     double depth = trace.TraceOneRay(ray, colour, transparency, 1.0f, false, maxDistance);
//
// TraceOneRay returns the depth of the hit (1e17 for none). A hit adds its
// colour and transparency to the two outputs, so they start at 0; a ray
// that leaves the scene gets the background, and a ray cut off by the trace
// level or the ADC bailout gets 0 for both. `cooperate` is called on every primary ray
// and on every 16th other ray: it may block while the render is paused and
// throw to stop it. `media` adds participating media along ray segments;
// `radiosity` answers the indirect-light queries (the RadiosityFunctor base
// itself contributes nothing and never allows recursion). The quality flags
// are the view's QualityFlags bits below; the owner also copies them into the
// thread data, where pigments read the quick-colour bit.
//
// A Trace belongs to one thread. It reads the scene data, objects, textures
// and bounding structures without locks and keeps all of its scratch in
// pools and fixed-capacity lists, so that tracing allocates nothing once the
// pools are warm.
#ifndef QEL_CORE_RENDER_TRACE_H
#define QEL_CORE_RENDER_TRACE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/math/randomsequence.h"
#include "core/math/vector.h"
#include "core/render/ray.h"
#include "core/shape/object.h"
#include "core/support/simplevector.h"

namespace qel
{

struct Finish_Struct;
class Interior;
class LightSource;
class Media;
struct Photon;
class PhotonNeighbourSearch;
class SceneData;
struct Texture_Struct;
class TraceThreadData;

/// Quality switches of a Trace, fixed when it is made.
typedef std::uint16_t QualityFlags;

constexpr QualityFlags kQualityQuickColour = 0x001;  ///< a layer's colour is its pigment colour, unlit
constexpr QualityFlags kQualityPigmentQuick = 0x002; ///< pigments give their quick colour when they have one
constexpr QualityFlags kQualityShadows = 0x004;      ///< shadows
constexpr QualityFlags kQualityAreaLights = 0x008;   ///< area lights sampled as areas
constexpr QualityFlags kQualityRefraction = 0x010;   ///< refraction
constexpr QualityFlags kQualityReflection = 0x020;   ///< reflection
constexpr QualityFlags kQualityNormals = 0x040;      ///< normal perturbation
constexpr QualityFlags kQualityMedia = 0x080;        ///< media and atmosphere
constexpr QualityFlags kQualityRadiosity = 0x100;    ///< radiosity
constexpr QualityFlags kQualityPhotons = 0x200;      ///< photons
constexpr QualityFlags kQualitySubsurface = 0x400;   ///< subsurface scattering

/// The media a ray segment passes through.
typedef FixedSimpleVector<const Media*, 256> MediaVector;

/// The textures passed on the way down from a hit's weighted texture to a
/// plain layer, outermost first; the lighting applies their normal warps.
typedef std::vector<const Texture_Struct*> TextureVector;

/// One lit layer of a plain texture, kept for the reflection pass.
struct LayerReflectionRecord
{
    double weight;                        ///< ray weight x attenuation x reflection strength
    Vector3d normal;                      ///< the layer's perturbed normal
    qel_base::RGBColour reflectionColour; ///< reflectivity at this angle, tinted by metallic
    float reflectionExponent;             ///< the finish's stored reciprocal exponent
};

typedef std::vector<LayerReflectionRecord> LayerReflectionVector;

/// Borrows a container from a pool of empty ones (a new one when the pool is
/// empty) and gives it back emptied when it goes, also when an exception
/// unwinds the borrower.
template <typename T> class PooledObject
{
public:
    explicit PooledObject(std::vector<std::unique_ptr<T>>& pool) : mPool(pool)
    {
        if (pool.empty())
        {
            mObject = std::make_unique<T>();
        }
        else
        {
            mObject = std::move(pool.back());
            pool.pop_back();
        }
    }
    ~PooledObject()
    {
        mObject->clear();
        try
        {
            mPool.push_back(std::move(mObject));
        }
        catch (...)
        {
            // the pool could not grow: the object is simply not reused (it
            // goes with this holder)
        }
    }
    PooledObject(const PooledObject&) = delete;
    PooledObject& operator=(const PooledObject&) = delete;

    T& operator*() { return *mObject; }
    T* operator->() { return mObject.get(); }

private:
    std::vector<std::unique_ptr<T>>& mPool;
    std::unique_ptr<T> mObject;
};

/// The media on the two sides of a surface a ray crosses into or out of
/// `interior`: keeps the interior stack of `refracted` (a copy of `ray`) in
/// step with the crossing and gives the ratios of index and dispersion (the
/// medium left over the medium entered) and the number of dispersion
/// samples. Shared by the tracer and the photon tracer.
void Select_Refraction_Media(const Ray& ray, const Interior* interior, double atmosphereIor,
                             double atmosphereDispersion, Ray& refracted, double& ior, double& dispersion,
                             int& samples);

class Trace
{
    /// The media light their samples through the shadow test.
    friend class MediaFunction;

public:
    /// Lets the owning task pause or stop: returns when the task may go on,
    /// blocks while it is paused, throws when it is to stop.
    class CooperateFunctor
    {
    public:
        virtual ~CooperateFunctor() = default;
        virtual void operator()() = 0;
    };

    /// Adds participating media over the segment from a ray's origin to the
    /// intersection's depth to colour and transparency.
    class MediaFunctor
    {
    public:
        virtual ~MediaFunctor() = default;
        /// The given media.
        virtual void AddMediaAlongRay(MediaVector& medias, const Ray& ray, const Intersection& isect,
                                      qel_base::RGBColour& colour, float& transparency) = 0;
        /// The media of the interiors that contain the ray.
        virtual void AddMediaOfInteriors(const RayInteriorVector& interiors, const Ray& ray, const Intersection& isect,
                                         qel_base::RGBColour& colour, float& transparency) = 0;
        /// A list of media records (the scene's atmosphere).
        virtual void AddMediaOfList(const std::vector<Media>& medias, const Ray& ray, const Intersection& isect,
                                    qel_base::RGBColour& colour, float& transparency) = 0;
    };

    /// The media of a scene without media: adds none.
    class NoMedia : public MediaFunctor
    {
    public:
        void AddMediaAlongRay(MediaVector&, const Ray&, const Intersection&, qel_base::RGBColour&, float&) override {}
        void AddMediaOfInteriors(const RayInteriorVector&, const Ray&, const Intersection&, qel_base::RGBColour&,
                                 float&) override
        {
        }
        void AddMediaOfList(const std::vector<Media>&, const Ray&, const Intersection&, qel_base::RGBColour&,
                            float&) override
        {
        }
    };

    /// Cooperation of a tracer that runs outside a task: nothing to do.
    class NoCooperation : public CooperateFunctor
    {
    public:
        void operator()() override {}
    };

    /// Indirect diffuse light; this base adds none and allows no recursion.
    class RadiosityFunctor
    {
    public:
        virtual ~RadiosityFunctor() = default;
        /// Writes the indirect light arriving at a point into `ambient`.
        virtual void ComputeIndirectLight(const Vector3d& point, const Vector3d& rawNormal, const Vector3d& layerNormal,
                                          double brilliance, qel_base::RGBColour& ambient, double weight,
                                          RayTreeState& ticket);
        virtual bool IsRecursionAllowed(const RayTreeState& ticket) const;
    };

    /// The light a light source gives at the current hit level, once found.
    struct LightColourCacheEntry
    {
        bool tested;
        qel_base::RGBColour colour;

        LightColourCacheEntry() : tested(false) {}
    };
    typedef std::vector<LightColourCacheEntry> LightColourCache;

    /// Depth returned for a ray that hit nothing or was not traced.
    static constexpr double kNoHitDepth = 1.0e17;

    Trace(std::shared_ptr<SceneData> sceneData, TraceThreadData* threadData, QualityFlags qualityFlags,
          CooperateFunctor& cooperate, MediaFunctor& media, RadiosityFunctor& radiosity);
    virtual ~Trace();
    Trace(const Trace&) = delete;
    Trace& operator=(const Trace&) = delete;

    /// Traces a ray of the given weight (its share of the pixel) into colour
    /// and transparency and returns the hit depth, or 1e17 when it hit
    /// nothing or was cut off by the trace level or the ADC bailout. A
    /// continued ray (one that goes on through a surface unbent) does not use
    /// up a trace level. A maximum depth of at least 1e-10 limits the search.
    virtual double TraceOneRay(const Ray& ray, qel_base::RGBColour& colour, float& transparency, float weight,
                               bool continuedRay, double maxDepth = 0.0);

    /// The colour a plain texture (a list of layers) sends back along the
    /// ray, and the transparency through it; overwrites both.
    virtual void ComputeLightedTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                                       const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                       const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect);

    /// The nearest hit nearer than isect.Depth among the objects the
    /// precondition accepts (asked with depth 0), keeping only hits the
    /// postcondition accepts. Answers whether isect was replaced.
    bool FindNearestIntersection(Intersection& isect, const Ray& ray, const RayObjectCondition& precondition,
                                 const RayObjectCondition& postcondition);
    /// The same over every object and hit.
    bool FindNearestIntersection(Intersection& isect, const Ray& ray);

    /// The nearest hit of the object below maxDepth (at 1e-4 or more unless
    /// the ray is a subsurface ray); the hit pushed last wins among equal
    /// depths.
    bool IntersectObject(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth);
    bool IntersectObject(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth,
                         const RayObjectCondition& postcondition);

    /// Adds the colour and transparency of a hit to the two outputs. In a
    /// photon pass `colour` carries the photon's colour in and nothing is
    /// added.
    void ComputeHitColour(Intersection& isect, qel_base::RGBColour& colour, float& transparency, const Ray& ray,
                          float weight, bool photonPass);

    /// Whether the object is the compound object or one of its descendants.
    bool IsObjectInCSG(const ObjectBase* object, const ObjectBase* parent) const;

    /// The deepest trace level any ray of this Trace reached.
    unsigned int GetHighestTraceLevel() const { return maxFoundTraceLevel; }

    QualityFlags GetQualityFlags() const { return qualityFlags; }

protected:
    /// Per-light cache of light colours, one level per nested hit; the
    /// current level is -1 outside any hit.
    std::vector<LightColourCache> lightColourCache;
    int lightColourCacheIndex;
    std::shared_ptr<SceneData> sceneData;
    unsigned int maxFoundTraceLevel;
    QualityFlags qualityFlags;
    /// The queue of the box-hierarchy search, allocated once.
    BBoxQueue bboxQueue;
    /// The objects a BSP traversal has tested already: one bit per finite
    /// object.
    VisitedObjectSet visitedObjects;
    /// Light colours of an area light's sample grid.
    std::vector<qel_base::RGBColour> lightGrid;
    /// The hits of the one object IntersectObjectWithin tests: nothing
    /// between its fill and its selection traces, so one stack serves.
    IntersectionStack objectStack;
    std::vector<std::unique_ptr<TextureVector>> texturePool;
    /// The texture list of a plain texture that a hit names directly: no
    /// texture encloses it, so the list stays empty (its readers only read).
    TextureVector noEnclosingTextures;
    std::vector<std::unique_ptr<LayerReflectionVector>> reflectionPool;
    /// The object that last blocked a light completely, and whether it is
    /// a plain shape that the shadow test tries in line: a sphere in world
    /// space, a plane without a transformation or a flat triangle, neither
    /// clipped nor bounded by other objects.
    struct RememberedBlocker
    {
        enum Shape : std::uint8_t
        {
            OwnTest, ///< any other object: its own intersection routine
            PlainSphere,
            PlainPlane,
            PlainTriangle
        };

        const ObjectBase* object = nullptr;
        Shape shape = OwnTest;

        RememberedBlocker() = default;
        /// The object with its kind of shape.
        explicit RememberedBlocker(const ObjectBase* blocker);
    };
    /// Last blocking object per light, for the shadow tests: at the first
    /// trace level and at the others.
    std::vector<RememberedBlocker> lightSourceLevel1ShadowCache;
    std::vector<RememberedBlocker> lightSourceOtherShadowCache;
    /// State of the crand (graininess) term.
    std::uint32_t crandRandomNumberGenerator;
    /// The read position in UnitRandomDoubleTable() (32768 uniform doubles
    /// in [0, 1), the same on every run), read cyclically; the table is made
    /// by the first read of any tracer, so a scene that needs none makes none.
    std::size_t randomNumberIndex;
    /// Generators of the subsurface sampling, one per recursion depth.
    std::vector<Hybrid3dGeneratorPtr> ssltUniformDirectionGenerator;
    std::vector<HybridDoubleGeneratorPtr> ssltUniformNumberGenerator;
    /// The search of the scene's surface photon map, made on first use.
    std::unique_ptr<PhotonNeighbourSearch> surfacePhotonSearch;

    TraceThreadData* threadData; ///< not owned
    CooperateFunctor& cooperate;
    MediaFunctor& media;
    RadiosityFunctor& radiosity;

    /// The next number of the random table (the read position advances).
    double NextRandomNumber()
    {
        const std::vector<double>& randomNumbers = UnitRandomDoubleTable();
        const double value = randomNumbers[randomNumberIndex];
        randomNumberIndex = (randomNumberIndex + 1) % randomNumbers.size();
        return value;
    }

    // ---- Texture evaluation

    /// The colour and transparency of one texture at a point (written, not
    /// added); with `shadow` the filter colour a shadow ray picks up, and in
    /// a photon pass the photon's colour split over the textures.
    void ComputeOneTextureColour(qel_base::RGBColour& resultColour, float& resultTransparency,
                                 const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                 const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect,
                                 bool shadow, bool photonPass);
    /// ComputeOneTextureColour for one of a hit's weighted textures, with a
    /// texture list of its own; a plain texture is lit (or filters the
    /// shadow ray) at once.
    void ComputeWeightedTextureColour(qel_base::RGBColour& resultColour, float& resultTransparency,
                                      const Texture_Struct* texture, const Vector3d& ipoint, const Vector3d& rawNormal,
                                      const Ray& ray, float weight, Intersection& isect, bool shadow, bool photonPass);
    /// The entries of an averaged texture, blended by their weights.
    void ComputeAverageTextureColours(qel_base::RGBColour& resultColour, float& resultTransparency,
                                      const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                      const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect,
                                      bool shadow, bool photonPass);
    /// The filter colour a shadow ray picks up through a plain texture.
    void ComputeShadowTexture(qel_base::RGBColour& filterColour, const Texture_Struct* texture, TextureVector& warps,
                              const Vector3d& ipoint, const Vector3d& rawNormal, const Ray& ray, Intersection& isect);
    /// The layer's normal: the texture list's normal warps applied, the
    /// layer's normal pattern perturbing it, the warps undone.
    void PerturbLayerNormal(Vector3d& normal, const Texture_Struct* layer, const TextureVector& warps,
                            const Vector3d& ipoint, Intersection& isect, const Ray& ray);

    // ---- Shading

    /// The ratio of indices of refraction at the surface of an object with
    /// the interior (none gives 1).
    double ComputeRelativeIOR(const Ray& ray, const Interior* interior) const;
    /// Reflection strength and colour of a layer for the cosine of incidence.
    void ComputeReflectivity(double& weight, qel_base::RGBColour& reflectivity,
                             const qel_base::RGBColour& reflectionMax, const qel_base::RGBColour& reflectionMin,
                             bool fresnel, double falloff, double cosAngle, double relativeIor) const;
    /// Its body, which the shading of a layer keeps inside its own.
    void ComputeReflectivityInline(double& weight, qel_base::RGBColour& reflectivity,
                                   const qel_base::RGBColour& reflectionMax, const qel_base::RGBColour& reflectionMin,
                                   bool fresnel, double falloff, double cosAngle, double relativeIor) const;
    /// Tints a colour towards the pigment colour by the metallic amount.
    void ComputeMetallic(qel_base::RGBColour& colour, double metallic, const qel_base::RGBColour& pigmentColour,
                         double cosAngle) const;
    /// full x F + none x (1 - F), F the Fresnel reflectance for the cosine
    /// and the ratio of indices.
    void ComputeFresnel(qel_base::RGBColour& colour, const qel_base::RGBColour& fullReflection,
                        const qel_base::RGBColour& noReflection, double cosAngle, double relativeIor) const;

    /// The colour of a ray that leaves the scene: the sky sphere's layers
    /// over the background colour (written, not added).
    void ComputeBackgroundColour(const Ray& ray, qel_base::RGBColour& colour, float& transparency);

    // ---- Entry points of the lighting, the secondary rays and the
    // atmosphere.

    /// Adds the direct light of every light source that reaches the point.
    void AddAllLights(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye, const Vector3d& layerNormal,
                      const qel_base::RGBColour& layerPigmentColour, qel_base::RGBColour& colour, double attenuation,
                      const ObjectBase* object, double relativeIor);
    /// Adds the light of the surface photons gathered around the point.
    void AddPhotonLight(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                        const Vector3d& layerNormal, const Vector3d& rawNormal,
                        const qel_base::RGBColour& layerPigmentColour, qel_base::RGBColour& colour, double attenuation,
                        const ObjectBase* object, double relativeIor);
    /// Tints a colour by the thin-film interference of the finish's
    /// iridescence for light from `lightDirection` seen along
    /// `eyeDirection`.
    void ApplyIridescence(const Finish_Struct* finish, const Vector3d& lightDirection, const Vector3d& eyeDirection,
                          const Vector3d& layerNormal, const Vector3d& ipoint, qel_base::RGBColour& colour);

    // ---- Direct illumination. The light direction points from the point
    // towards the light, the eye direction from the eye towards the point;
    // the layer normal faces the eye.

    /// Adds the light of one light source; the light index is the light's
    /// place in the thread's light list (its slot in the light colour
    /// cache), -1 for a group light, whose shadows are never cached.
    void AddOneLight(const LightSource& light, const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                     const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                     qel_base::RGBColour& colour, double attenuation, const ObjectBase* object, double relativeIor,
                     int lightIndex);
    /// Its body, which the loop over the lights keeps inside its own.
    void AddOneLightInline(const LightSource& light, const Finish_Struct* finish, const Vector3d& ipoint,
                           const Ray& eye, const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                           qel_base::RGBColour& colour, double attenuation, const ObjectBase* object,
                           double relativeIor, int lightIndex);
    /// Adds the diffuse, highlight and iridescence terms of light of the
    /// given colour arriving from `lightDirection` (highlights only when
    /// `highlights`, the eye ray is no radiosity ray and the light does not
    /// come from behind). `lightCosine` is dot(lightDirection, layerNormal).
    void AddLightTerms(const Finish_Struct* finish, const Vector3d& lightDirection, double lightCosine, const Ray& eye,
                       const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                       const qel_base::RGBColour& lightColour, const Vector3d& ipoint, double attenuation,
                       double relativeIor, bool backside, bool highlights, qel_base::RGBColour& colour);
    /// `cosine` is that of the light to the layer normal.
    void AddDiffuseTerm(const Finish_Struct* finish, double cosine, const Vector3d& eyeDirection,
                        const Vector3d& layerNormal, qel_base::RGBColour& colour,
                        const qel_base::RGBColour& lightColour, const qel_base::RGBColour& layerPigmentColour,
                        double relativeIor, double attenuation, bool backside);
    /// The half-vector highlight ("specular"); takes the reversed eye
    /// direction.
    void AddSpecularHighlight(const Finish_Struct* finish, const Vector3d& lightDirection,
                              const Vector3d& reversedEyeDirection, const Vector3d& layerNormal,
                              qel_base::RGBColour& colour, const qel_base::RGBColour& lightColour,
                              const qel_base::RGBColour& layerPigmentColour, double relativeIor);
    /// The mirrored-eye highlight ("phong").
    void AddPhongHighlight(const Finish_Struct* finish, const Vector3d& lightDirection, const Vector3d& eyeDirection,
                           const Vector3d& layerNormal, qel_base::RGBColour& colour,
                           const qel_base::RGBColour& lightColour, const qel_base::RGBColour& layerPigmentColour,
                           double relativeIor);
    /// Diffuse light and highlights summed over the sample points of an
    /// area light, which share its (already shadowed) colour.
    void AddAreaIllumination(const LightSource& light, const Finish_Struct* finish, const Vector3d& ipoint,
                             const Ray& eye, const Ray& lightRay, const qel_base::RGBColour& lightColour,
                             const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                             qel_base::RGBColour& colour, double attenuation, const ObjectBase* object,
                             double relativeIor);
    /// Adds the light of `count` photons gathered within `radius` of the
    /// point, each shaded as light from its own direction; the sum is
    /// spread over the disc of that radius.
    void AddGatheredPhotonLight(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                                const Vector3d& layerNormal, const Vector3d& rawNormal,
                                const qel_base::RGBColour& layerPigmentColour, qel_base::RGBColour& colour,
                                double attenuation, const ObjectBase* object, double relativeIor,
                                const Photon* const* photons, int count, double radius);

    // ---- Shadows

    /// Filters a light's colour by everything between the point and the
    /// light; the light ray and distance are those BuildLightRay made from
    /// the point towards the light's centre.
    void FilterLightByShadows(const LightSource& light, double distance, const Ray& lightRay, const Vector3d& ipoint,
                              qel_base::RGBColour& lightColour);
    /// The same on the light ray itself, which becomes the shadow ray (its
    /// kind, origin and interiors change) instead of a copy of it.
    void FilterLightByShadowsAlong(const LightSource& light, double distance, Ray& shadowRay, const Vector3d& ipoint,
                                   qel_base::RGBColour& lightColour);
    /// Its body, which the loop over the lights keeps inside its own.
    void FilterLightByShadowsInline(const LightSource& light, double distance, Ray& shadowRay, const Vector3d& ipoint,
                                    qel_base::RGBColour& lightColour);
    /// The light along one shadow ray; leaves the ray's origin and the
    /// distance where the search ended.
    void TestPointShadow(const LightSource& light, double& distance, Ray& shadowRay, qel_base::RGBColour& lightColour);
    /// TestPointShadow's body, kept inside the shadow filter's (one call
    /// less on every shadow ray).
    void TestPointShadowInline(const LightSource& light, double& distance, Ray& shadowRay,
                               qel_base::RGBColour& lightColour);
    /// The mean light of an area light's sample points.
    void SampleAreaLight(const LightSource& light, double& distance, Ray& shadowRay, const Vector3d& ipoint,
                         qel_base::RGBColour& lightColour);
    /// The mean light of the grid positions lo1..hi1 x lo2..hi2, subdivided
    /// where the corners differ (and always below the adaptive level).
    void SampleAreaLightBlock(const LightSource& light, double& distance, Ray& shadowRay, const Vector3d& ipoint,
                              qel_base::RGBColour& lightColour, int lo1, int lo2, int hi1, int hi2, int level,
                              const Vector3d& axis1, const Vector3d& axis2);
    /// `IntersectObject` whose hit replaces `isect` only when it lies
    /// nearer than `bound`.
    bool IntersectObjectWithin(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth,
                               double bound, const RayObjectCondition* postcondition);
    /// `IntersectObject` of a remembered blocker: a plain shape's test in
    /// line, with the hit, the counts and the postcondition's questions of
    /// the object's own test.
    bool IntersectRememberedBlocker(const RememberedBlocker& blocker, Intersection& isect, const Ray& ray,
                                    double maxDepth, const RayObjectCondition& postcondition);
    /// Its body, which the shadow test keeps inside its own.
    bool IntersectRememberedBlockerInline(const RememberedBlocker& blocker, Intersection& isect, const Ray& ray,
                                          double maxDepth, const RayObjectCondition& postcondition);
    /// What one object between the point and the light does to the light.
    void ComputeShadowFilterColour(const LightSource& light, Intersection& isect, Ray& shadowRay,
                                   qel_base::RGBColour& lightColour);
    /// Adds the light scattered below the surface (subsurface.cpp): multiple
    /// scattering by the dipole, single scattering along the refracted eye
    /// ray and the light passing through; in place of the diffuse term.
    void AddSubsurfaceLight(const Finish_Struct* finish, const qel_base::RGBColour& layerPigmentColour,
                            const Intersection& isect, const Ray& eye, qel_base::RGBColour& colour);
    struct SubsurfaceState;
    /// Its steps: the dipole's multiple scattering over samples shot from
    /// the sample centre; single scattering along the refracted eye ray and
    /// the light passing out at its exit (when the exit lies in the same
    /// medium).
    void AddMultipleScattering(SubsurfaceState& s, double meanFreePath, int samples);
    void AddSingleScatteringAndPassage(SubsurfaceState& s, int samples);
    void AddPassingLight(SubsurfaceState& s, const Ray& internal, Intersection& exit, const Vector3d& wt, double dist);
    /// The point inside the object from which the multiple-scattering
    /// samples are shot: a mean free path below the hit, or the middle of a
    /// thinner slab.
    Vector3d SubsurfaceSampleCentre(const Intersection& isect, const Vector3d& vOut, double meanFreePath,
                                    const Ray& eye);
    /// Shoots a uniformly random ray from the centre; `sample` gets the hit
    /// (with its object's normal) and the result is its area weight in
    /// square millimetres, 0 when nothing is hit.
    double PickSubsurfaceSample(const Vector3d& centre, const Ray& eye, Intersection& sample);
    /// Adds the light of one light entering at the sample, carried to the
    /// hit by the dipole, per channel to acc.
    void AddSubsurfaceLightSample(const LightSource& light, const Intersection& isect, const Vector3d& vOut,
                                  const Intersection& sample, double acc[3], const double sigmaS[3],
                                  const double sigmaA[3], double eta, double weight, const Ray& eye);
    /// Adds the light scattered once at a random depth along the refracted
    /// eye ray `wt` (dist millimetres long) for one channel's coefficients.
    void AddSingleScattering(const Intersection& isect, double dist, double thetaO, double cosR, const Vector3d& wt,
                             double sigmaT, double sigmaS, qel_base::RGBColour& out, double eta, const Ray& eye);
    void AddSingleScatteringLight(const LightSource& light, const Intersection& isect, double sigmaT, double sigmaS,
                                  double s, qel_base::RGBColour& out, double eta, const Vector3d& ps, double thetaO,
                                  double cosR, const Ray& eye);
    /// The subsurface generators of a recursion depth, made when first
    /// needed.
    Hybrid3dGeneratorPtr& SubsurfaceDirectionGenerator(unsigned int depth);
    HybridDoubleGeneratorPtr& SubsurfaceNumberGenerator(unsigned int depth);
    /// Traces the mirror ray, adding its colour.
    void ComputeReflection(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& ray,
                           const Vector3d& layerNormal, const Vector3d& rawNormal, qel_base::RGBColour& colour,
                           float weight);
    /// The colour and transparency seen through the surface; true on total
    /// internal reflection of a single ray.
    bool ComputeRefraction(const Finish_Struct* finish, const Interior* interior, const Vector3d& ipoint,
                           const Ray& ray, const Vector3d& layerNormal, const Vector3d& rawNormal,
                           qel_base::RGBColour& colour, float& transparency, float weight);
    /// Bends `refracted` by the relative index at the cosine to `normal`
    /// (the layer normal turned to face the ray) and traces it into colour
    /// and transparency; on total internal reflection adds the mirror ray's
    /// colour instead and answers true.
    bool TraceRefractionRay(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& ray, Ray& refracted,
                            double ior, double cosine, const Vector3d& layerNormal, const Vector3d& rawNormal,
                            const Vector3d& normal, qel_base::RGBColour& colour, float& transparency, float weight);
    /// The scene's rainbows and fog seen along a ray in hollow space.
    void ApplyRainbow(const Ray& ray, const Intersection& isect, qel_base::RGBColour& colour, float& transparency);
    void ApplyFog(const Ray& ray, const Intersection& isect, qel_base::RGBColour& colour, float& transparency);
    /// Lets the atmosphere's media and fog dim the light a shadow-test ray
    /// carries over the segment to `isect` (when `addAtmosphere`), then
    /// moves the ray into or out of the interior of the object hit.
    void ComputeShadowAtmosphere(Ray& ray, const Intersection& isect, qel_base::RGBColour& filterColour,
                                 bool addAtmosphere);

private:
    /// FindNearestIntersection's body, which TraceOneRay keeps inside its
    /// own.
    bool FindNearestIntersectionInline(Intersection& isect, const Ray& ray, const RayObjectCondition& precondition,
                                       const RayObjectCondition& postcondition);
    /// ComputeHitColour's body, which TraceOneRay keeps inside its own.
    void ComputeHitColourInline(Intersection& isect, qel_base::RGBColour& colour, float& transparency, const Ray& ray,
                                float weight, bool photonPass);

    /// ComputeLightedTexture for a texture of one layer whose finish has
    /// reflectivity: the reflective layer, or else the general way.
    void ComputeReflectiveTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                                  const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                  const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect);

    /// What the matte layer did: shaded the hit, or nothing, for a finish
    /// with reflectivity, a layer to refract through or any other reason.
    enum class MatteLayerResult
    {
        Done,
        Reflective, ///< a finish with reflectivity
        Refractive, ///< matte, with a refracted ray to trace
        Other
    };
    /// A single plain layer's own light, the colour it sends back (see
    /// trace.cpp), for the short paths below.
    void ShadePlainLayerOwnLight(qel_base::RGBColour& resultColour, float& resultTransparency,
                                 const qel_base::RGBColour& pigment, float filter, float transmit,
                                 const Finish_Struct& finish, const Vector3d& rawNormal, const Ray& ray,
                                 Intersection& isect);
    /// ComputeLightedTexture for a texture of one layer with a plain
    /// pigment, when nothing but the layer's colour, ambient, emission and
    /// direct light can colour the hit.
    MatteLayerResult ComputeMatteLayer(qel_base::RGBColour& resultColour, float& resultTransparency,
                                       const Texture_Struct* layer, const Interior* interior,
                                       const Vector3d& rawNormal, const Ray& ray, Intersection& isect);

    /// ComputeLightedTexture for a texture of one layer that the matte
    /// layer found Refractive.
    void ComputeRefractiveLayer(qel_base::RGBColour& resultColour, float& resultTransparency,
                                const Texture_Struct* layer, const Interior* interior, const Vector3d& rawNormal,
                                const Ray& ray, float weight, Intersection& isect);

    /// ComputeLightedTexture for a texture of one layer with a plain
    /// pigment whose finish has reflectivity (without fresnel terms) and that
    /// is otherwise as the matte layer's; false, having done nothing, for
    /// any other (the finish must have reflectivity).
    bool ComputeReflectiveLayer(qel_base::RGBColour& resultColour, float& resultTransparency,
                                const Texture_Struct* layer, const Interior* interior, const Vector3d& rawNormal,
                                const Ray& ray, float weight, Intersection& isect);

    /// ComputeLightedTexture for every texture: the layers walked one by
    /// one.
    void ComputeLayeredTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                               const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                               const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect);

    struct LightedTextureState;
    /// The steps of ComputeLightedTexture. The light one layer sends back
    /// (reflectivity into `record`, then ambient, radiosity, direct and
    /// photon light); its radiosity part; its direct and photon part.
    qel_base::RGBColour ComputeLayerLight(LightedTextureState& s, const Finish_Struct& finish,
                                          const qel_base::TransColour& layerColour, const Vector3d& layerNormal,
                                          LayerReflectionRecord& record);
    void AddLayerRadiosity(LightedTextureState& s, const Finish_Struct& finish, const qel_base::RGBColour& pigment,
                           double opacity, double cosAngle, const Vector3d& layerNormal,
                           qel_base::RGBColour& layerLight);
    void AddLayerDirectLight(LightedTextureState& s, const Finish_Struct& finish, const qel_base::RGBColour& pigment,
                             double opacity, const Vector3d& layerNormal, qel_base::RGBColour& layerLight);
    /// What a layer with a pigment passes on to the next one.
    void PassLayerFilter(LightedTextureState& s, const Finish_Struct& finish, const qel_base::TransColour& layerColour,
                         const LayerReflectionRecord* lastRecord);
    /// Refraction through the whole stack of layers; true on total internal
    /// reflection.
    bool AddStackRefraction(LightedTextureState& s, const Texture_Struct* texture, qel_base::RGBColour& resultColour,
                            float& resultTransparency);
    /// Reflection of every layer that reflects.
    void AddLayerReflections(const LightedTextureState& s, const Texture_Struct* texture,
                             const LayerReflectionRecord* records, std::size_t recordCount,
                             bool totalInternalReflection, qel_base::RGBColour& resultColour);

    bool FindNearestInBSPTree(Intersection& isect, const Ray& ray, const RayObjectCondition* precondition,
                              const RayObjectCondition* postcondition);
    bool FindNearestInList(Intersection& isect, const Ray& ray, std::size_t first,
                           const RayObjectCondition* precondition, const RayObjectCondition* postcondition);
    bool IntersectObjectImpl(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth,
                             const RayObjectCondition* postcondition);
};

} // namespace qel

#endif

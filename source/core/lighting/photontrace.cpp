// Photon tracing: one photon segment, its fate at a surface, storing,
// refraction and the diffuse bounce.
#include "core/lighting/photontrace.h"

#include <algorithm>
#include <cmath>

#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/randcosweighted.h"
#include "core/math/spectralcolour.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

// The weights sum to 1, so a colour with three equal channels keeps its value. Negative channels
// can make the result negative, which is why the callers take its absolute value.
double Grey(const qel_base::RGBColour& c)
{
    return 0.297 * c[0] + 0.589 * c[1] + 0.114 * c[2];
}

// Ray weights are scaled by this instead of the grey value, so a saturated photon is not cut off
// early: pure blue counts as 1 here but only as 0.114 in Grey.
double MaxChannel(const qel_base::RGBColour& c)
{
    return std::max(double(c[0]), std::max(double(c[1]), double(c[2])));
}

bool IsBlack(const qel_base::RGBColour& c)
{
    return std::fabs(c[0]) < 1e-10 && std::fabs(c[1]) < 1e-10 && std::fabs(c[2]) < 1e-10;
}

/// Whether the object's and the light's flags ask for refraction (or
/// reflection): the object's own setting wins over the light's.
bool FlagsAllow(const ObjectBase& object, const ObjectBase* light, unsigned on, unsigned off)
{
    if (light == nullptr)
        return object.HasFlag(on);
    return object.HasFlag(on) || (!object.HasFlag(off) && light->HasFlag(on));
}

} // namespace

// The base class receives references to mPhotonMedia and mNoRadiosity before either member is
// constructed, so its constructor may bind them but must not use them. The bounce generator starts
// from a fixed seed, which makes its sequence the same for each new tracer.
PhotonTrace::PhotonTrace(std::shared_ptr<SceneData> sceneDataIn, TraceThreadData* threadDataIn,
                         QualityFlags qualityFlagsIn, CooperateFunctor& cooperateIn)
    : Trace(std::move(sceneDataIn), threadDataIn, qualityFlagsIn, cooperateIn, mPhotonMedia, mNoRadiosity),
      mPhotonMedia(threadDataIn, this), mNoRadiosity(), mBounceRandom(1)
{
}

PhotonTrace::~PhotonTrace() = default;

// --------------------------------------------------------------------------
// One segment

double PhotonTrace::TraceOneRay(const Ray& ray, qel_base::RGBColour& colour, float& transparency, float weight, bool,
                                double maxDepth)
{
    RenderStatistics& stats = threadData->Stats();
    // The count is read before the increment, so cooperate() runs at ray 1, 17, 33 and so on of
    // this counter.
    const std::uint64_t raysBefore = stats[StatRays].value();
    stats[StatRays]++;
    if (raysBefore % 16 == 0)
        cooperate();

    RayTreeState& ticket = *ray.GetTicket();
    // Two limits end a path before the costly search: the depth of the ray tree and a weight below
    // the bailout. With a bailout of 0.01 a photon of weight 0.008 stops here and counts as saved.
    // The caller gets black and kLostDepth, which is distinct from the kNoHitDepth of a ray that
    // leaves the scene.
    if (ticket.traceLevel >= ticket.maxTraceLevel || ticket.adcBailout > double(weight))
    {
        if (ticket.adcBailout > double(weight))
            stats[StatRaysSaved]++;
        colour = qel_base::RGBColour();
        return kLostDepth;
    }

    // Counts this segment while its subtree is traced. Both returns below have to take the level
    // back, or sibling rays would start too deep.
    ++ticket.traceLevel;
    ticket.highestTraceLevel = std::max(ticket.highestTraceLevel, ticket.traceLevel);

    Intersection isect;
    // A smaller maxDepth means no limit was asked for, and the intersection keeps its initial
    // depth.
    if (maxDepth >= 1e-10)
        isect.Depth = maxDepth;
    const NoSomethingFlagRayObjectCondition precondition;
    const TrueRayObjectCondition postcondition;
    const bool found = FindNearestIntersection(isect, ray, precondition, postcondition);

    if (found)
    {
        // Nested segments write PassThroughBefore as well, so the caller's value is kept on the
        // stack and put back at both exits. During the hit, PassThroughBefore tells whether the
        // photon arrived by passing through an object, and PassThrough whether it is to pass
        // through this one.
        const std::int32_t keptBefore = threadData->PassThroughBefore;
        threadData->PassThroughBefore = threadData->PassThrough;
        if (threadData->PhotonTarget != nullptr)
        {
            threadData->PassThrough = 0;
            // Aiming is checked on the first segment and again after an object was passed through.
            // Once the photon has met its target, later reflected or refracted segments may hit
            // whatever lies in their way.
            if (ticket.traceLevel == 1 || threadData->PassThroughBefore != 0)
            {
                const ObjectBase* hit = isect.Object;
                // The target flag may sit on the part that was hit or on the target itself, and
                // the CSG test accepts a part of a compound target. HitTarget is set but not
                // cleared here, so clearing it is up to the code that starts the photon.
                if ((hit->HasFlag(PhotonTargetFlag) || threadData->PhotonTarget->HasFlag(PhotonTargetFlag)) &&
                    IsObjectInCSG(hit, threadData->PhotonTarget))
                {
                    threadData->HitTarget = 1;
                }
                else if (hit->HasFlag(PhotonPassThroughFlag))
                {
                    threadData->PassThrough = 1;
                }
                else
                {
                    // Aimed at the target but something else is in the way.
                    threadData->PassThrough = threadData->PassThroughBefore;
                    threadData->PassThroughBefore = keptBefore;
                    --ticket.traceLevel;
                    return kLostDepth;
                }
            }
        }
        ComputeHitColour(isect, colour, transparency, ray, weight, true);
        threadData->PassThrough = threadData->PassThroughBefore;
        threadData->PassThroughBefore = keptBefore;
    }

    --ticket.traceLevel;
    maxFoundTraceLevel = std::max(maxFoundTraceLevel, ticket.highestTraceLevel);
    return found ? isect.Depth : kNoHitDepth;
}

// --------------------------------------------------------------------------
// At a surface

/// What the steps of a photon's fate at a surface share: the hit, the ray,
/// the photon's colour on arrival, what the layers let through, scatter and
/// reflect, and the fate chosen.
/// The steps run for every photon hit, so they are kept inside
/// ComputeLightedTexture's body (always_inline): as calls they cost more.
struct PhotonTrace::PhotonSurfaceState
{
    const Ray& ray;
    Intersection& isect;
    const Vector3d& rawNormal;
    const ObjectBase* object;
    const Interior* interior;
    float weight;
    double bailout;
    double relativeIor;
    LayerReflectionVector& records;
    // A copy: the steps dim this member and leave the caller's photonColour unchanged. The
    // initialiser in ComputeLightedTexture fills the members in declaration order up to this one,
    // so reordering them would mix up its values; the members below take their defaults.
    qel_base::RGBColour colour;

    qel_base::RGBColour filter = qel_base::RGBColour(1.0f);
    qel_base::RGBColour diffuseSum{};
    // Grey value of `filter`, limited to 1: the share of light still left for the next layer and
    // for refraction. It drops to 0 behind an opaque layer.
    double u = 1.0;
    Vector3d firstNormal = rawNormal;
    Vector3d layerNormal = rawNormal;
    bool diffuse = false, refract = false, reflect = false;
};

// Runs the steps in a fixed order: dim the photon over the segment just travelled, store it, sum
// up the texture layers, choose what happens next, then trace the continuing rays. Those rays come
// back here through TraceOneRay, so shared thread data has to be left as the siblings need it.
void PhotonTrace::ComputeLightedTexture(qel_base::RGBColour& photonColour, float&, const Texture_Struct* texture,
                                        TextureVector& warps, const Vector3d& ipoint, const Vector3d& rawNormal,
                                        const Ray& ray, float weight, Intersection& isect)
{
    const ObjectBase* object = isect.Object;
    const Interior* interior = object->MaterialInterior.get();
    RayTreeState& ticket = *ray.GetTicket();
    PooledObject<LayerReflectionVector> records(reflectionPool);
    PhotonSurfaceState s{ray,      isect,       rawNormal,         object,
                         interior, weight,      ticket.adcBailout, ComputeRelativeIOR(ray, interior),
                         *records, photonColour};

    // Has to run before PhotonDistance grows: media deposits take it as the path length up to the
    // start of the segment and add their own offset.
    AttenuatePhoton(s);

    // StorePhoton scales by the length of the whole path from the light, this segment included.
    // After segments of 3 and 2 the photon is stored with distance 5.
    threadData->PhotonDistance += isect.Depth;

    // Only light that was reflected or refracted on its way is kept: direct
    // light is lit by the tracer itself.
    if (ticket.traceLevel > 1 && threadData->PassThroughBefore == 0 && !object->HasFlag(PhotonCollectOffFlag))
        StorePhoton(isect.IPoint, ray, s.colour);

    // Comes after storing, so the map holds the light that arrives at the surface, not yet tinted
    // by its pigment or finish.
    GatherPhotonLayers(s, texture, warps, ipoint);
    ChoosePhotonFate(s, texture);

    // Computed after the choice because ChoosePhotonFate may have rescaled the filter. Weight 0.5
    // and filter (0.2, 0.8, 0.1) give 0.4.
    const float through = float(double(weight) * std::max(0.0, MaxChannel(s.filter)));
    const ObjectBase* light = threadData->PhotonLight;

    if (threadData->PassThrough != 0)
    {
        PassPhotonThrough(s, through);
    }
    else
    {
        if (s.diffuse)
            BouncePhotonDiffusely(s);

        bool totalInternalReflection = false;
        // With a target ChoosePhotonFate sets `refract` without looking at the surface, so the
        // test on u is what keeps an opaque one from refracting. An object without an interior
        // refracts nothing either.
        if (s.refract &&
            (FlagsAllow(*object, light, PhotonRefractionOnFlag, PhotonRefractionOffFlag) ||
             threadData->PassThrough != 0) &&
            interior != nullptr && s.u > s.bailout && (qualityFlags & kQualityRefraction) != 0)
        {
            threadData->PhotonFilter = s.filter;
            totalInternalReflection = ComputePhotonRefraction(&LayerFinish(texture), interior, isect.IPoint, ray,
                                                              s.firstNormal, rawNormal, s.colour, through);
        }

        if (s.reflect && FlagsAllow(*object, light, PhotonReflectionOnFlag, PhotonReflectionOffFlag) &&
            (qualityFlags & kQualityReflection) != 0)
            ReflectPhotonLayers(s, texture, totalInternalReflection);
    }

    // Takes the segment back once its subtree is done, so that the next branch from the same
    // parent surface starts with the parent's path length.
    threadData->PhotonDistance -= isect.Depth;
}

[[gnu::always_inline]] inline void PhotonTrace::AttenuatePhoton(PhotonSurfaceState& s)
{
    const Ray& ray = s.ray;
    RayTreeState& ticket = *ray.GetTicket();

    // Media between the last surface and this one dim the photon.
    if ((qualityFlags & kQualityMedia) != 0 && !ray.Interiors().empty() && ray.IsHollowRay())
    {
        MediaVector medias;
        for (const Interior* inside : ray.Interiors())
            for (const Media& medium : inside->media)
                medias.push_back(&medium);
        if (!medias.empty())
        {
            // StoreMediaPhotons deposits photons as well as dimming this one, so it follows the
            // same rule against direct light as surface storing. The test on MaxMediaSteps also
            // matters to DepositMediaPhotons, which divides by the capped step count.
            if (ticket.traceLevel > 1 && threadData->PassThroughBefore == 0 && sceneData->Photons.MaxMediaSteps > 0)
            {
                mPhotonMedia.StoreMediaPhotons(medias, ray, s.isect, s.colour);
            }
            else
            {
                float transparency = 0.0f;
                media.AddMediaAlongRay(medias, ray, s.isect, s.colour, transparency);
            }
        }
    }

    // Light that travelled inside the object fades with the distance.
    if (s.interior != nullptr)
    {
        // Applied at each hit on the object, on the way in and on the way out: 0.9 leaves 0.81
        // after one crossing. The distance fade below needs the ray to be inside already, since
        // only then is Depth a length within the object.
        s.colour *= s.interior->Old_Refract;
        if (ray.ContainsInterior(s.interior) && s.interior->Fade_Power > 0.0f)
            s.colour *= s.interior->Fade(s.isect.Depth);
    }
}

// Walks the layers from the top down and stops when too little light is left, so there can be
// fewer records than layers. Record i belongs to layer i, a pairing that ReflectPhotonLayers
// relies on.
[[gnu::always_inline]] inline void PhotonTrace::GatherPhotonLayers(PhotonSurfaceState& s, const Texture_Struct* texture,
                                                                   TextureVector& warps, const Vector3d& ipoint)
{
    const Ray& ray = s.ray;
    Intersection& isect = s.isect;
    int layerNumber = 0;
    for (const Texture_Struct* layer = texture; layer != nullptr && s.u > s.bailout; layer = layer->Next, ++layerNumber)
    {
        const Finish_Struct& finish = LayerFinish(layer);
        // Starts again from the raw normal so that the bumps of one layer do not carry into the
        // next. After the loop it holds the normal of the last layer visited, which the diffuse
        // bounce uses; refraction uses the first layer's.
        s.layerNormal = s.rawNormal;
        if ((qualityFlags & kQualityNormals) != 0 && layer->Tnormal != nullptr)
            PerturbLayerNormal(s.layerNormal, layer, warps, ipoint, isect, ray);
        if (layerNumber == 0)
            s.firstNormal = s.layerNormal;

        // What the layer scatters diffusely.
        qel_base::TransColour layerColour;
        const bool pigmentGiven =
            layer->Pigment != nullptr && Compute_Pigment(layerColour, layer->Pigment, ipoint, &isect, &ray, threadData);
        const qel_base::RGBColour pigment = layerColour.colour();
        // The part that neither filters nor transmits: filter 0.3 and transmit 0.2 leave 0.5. The
        // clamp covers pigments whose two values add up to more than 1.
        const double opacity = std::max(0.0, 1.0 - double(layerColour.filter()) - double(layerColour.transmit()));
        const qel_base::RGBColour filtered = pigment * s.filter;
        for (int k = 0; k < 3; ++k)
            s.diffuseSum[k] = float(s.diffuseSum[k] + double(filtered[k]) * s.u * opacity);

        // What it reflects.
        if (s.interior == nullptr && finish.Reflection_Fresnel != 0)
            throw QEL_EXCEPTION("qel::PhotonTrace::ComputeLightedTexture",
                                std::string("fresnel reflection used with no interior."));
        // The record goes in with a black reflection colour, which the two calls below fill in
        // place through the reference. That reference lasts only until the next push_back.
        s.records.push_back(LayerReflectionRecord{double(s.weight) * s.u, s.layerNormal, qel_base::RGBColour(),
                                                  finish.Inverse_Reflection_Exponent});
        LayerReflectionRecord& record = s.records.back();
        const double cosAngle = -dot(s.layerNormal, ray.Direction);
        ComputeReflectivity(record.weight, record.reflectionColour, finish.Reflection_Max, finish.Reflection_Min,
                            finish.Reflection_Fresnel != 0, finish.Reflection_Falloff, cosAngle, s.relativeIor);
        ComputeMetallic(record.reflectionColour, finish.Reflection_Metallic, pigment, cosAngle);

        // And what it passes on to the next one.
        if (pigmentGiven)
        {
            // Filtered light takes on the pigment, transmitted light does not: pigment 0.8, filter
            // 0.5 and transmit 0.1 pass on 0.5. A layer that yields no pigment leaves the filter
            // as it was.
            for (int k = 0; k < 3; ++k)
                s.filter[k] *= pigment[k] * layerColour.filter() + layerColour.transmit();
            // What the layer reflects is no longer there to pass on: a reflection of 0.3 leaves
            // 0.7 of the channel.
            if (finish.Conserve_Energy != 0)
                for (int k = 0; k < 3; ++k)
                    s.filter[k] *= std::min(1.0f, 1.0f - record.reflectionColour[k]);
        }
        s.u = std::min(1.0, std::fabs(Grey(s.filter)));
    }
}

// With a target, reflection and refraction are both followed. Without one a single random number
// picks at most one path, so the photon does not branch. Shares d = 0.3, t = 0.5, r = 0.1 and a =
// 0.7 sum to 1.6: x below 0.1875 bounces, below 0.5 refracts, below 0.5625 reflects, and the rest
// is absorbed.
[[gnu::always_inline]] inline void PhotonTrace::ChoosePhotonFate(PhotonSurfaceState& s, const Texture_Struct* texture)
{
    if (threadData->PhotonTarget != nullptr)
    {
        s.refract = s.reflect = true;
        return;
    }

    const double d = std::fabs(Grey(s.diffuseSum)) * LayerFinish(texture).Diffuse;
    const double a = std::max(0.0, 1.0 - d);
    const double r = s.records.empty() ? 0.0 : std::fabs(Grey(s.records.front().reflectionColour));
    const double t = s.u;
    // When the shares together do not exceed the bailout, no flag is set and the photon ends here
    // without drawing a random number.
    if (d + t + r > s.bailout)
    {
        const double sum = d + t + r + a;
        const double x = NextRandomNumber();
        if (x < d / sum)
        {
            s.diffuse = true;
            // Dividing by the chance of being chosen keeps the average energy right: a path taken
            // with probability 0.25 carries 4 times the colour.
            s.diffuseSum /= float(d / sum);
            threadData->PassThroughBefore = 0;
        }
        else if (x < (d + t) / sum)
        {
            s.refract = true;
            // The divisor cannot be zero: x reached d / sum and is below (d + t) / sum, so t is
            // positive. The reflection branch has the same guarantee for r.
            s.filter /= float(t / sum);
            threadData->PassThroughBefore = 1;
        }
        else if (x < (d + t + r) / sum)
        {
            s.reflect = true;
            // Only the first record is rescaled, because r was taken from it and
            // ReflectPhotonLayers visits just that one when there is no target.
            s.records.front().reflectionColour /= float(r / sum);
            threadData->PassThroughBefore = 1;
        }
    }
}

// Continues the ray in its old direction from the hit point, tinted by the layers. PassThrough is
// still set, so the next segment is checked against the target again.
[[gnu::always_inline]] inline void PhotonTrace::PassPhotonThrough(const PhotonSurfaceState& s, float through)
{
    threadData->PhotonFilter = s.filter;
    Ray continued(s.ray);
    continued.Origin = s.isect.IPoint;
    Interior* objectInterior = s.object->MaterialInterior.get();
    // EraseInterior succeeds when the ray was inside the object, which means it is leaving;
    // otherwise it is entering and the interior is added.
    if (objectInterior != nullptr && !continued.EraseInterior(objectInterior))
        continued.PushInterior(objectInterior);
    qel_base::RGBColour continuedColour = s.colour * s.filter;
    float transparency = 0.0f;
    TraceOneRay(continued, continuedColour, transparency, through, true);
}

// The bounced ray starts again with weight 1, so the weight bailout does not stop it at once; the
// random choice at the next surface and the maximum trace level are what end such paths.
[[gnu::always_inline]] inline void PhotonTrace::BouncePhotonDiffusely(const PhotonSurfaceState& s)
{
    Ray bounced(s.ray);
    bounced.SetKind(Ray::OtherRay, s.ray);
    bounced.Origin = s.isect.IPoint;
    ChooseDiffuseBounceDirection(bounced, s.layerNormal, s.rawNormal, mBounceRandom() % 400);
    qel_base::RGBColour bouncedColour = s.colour * s.diffuseSum;
    float transparency = 0.0f;
    TraceOneRay(bounced, bouncedColour, transparency, 1.0f, false);
}

[[gnu::always_inline]] inline void PhotonTrace::ReflectPhotonLayers(const PhotonSurfaceState& s,
                                                                    const Texture_Struct* texture,
                                                                    bool totalInternalReflection)
{
    const LayerReflectionVector& records = s.records;
    // With a target each recorded layer reflects its own ray; otherwise only the first one does,
    // the one whose chance was drawn.
    const std::size_t last = threadData->PhotonTarget != nullptr ? records.size() : 1;
    std::size_t i = 0;
    for (const Texture_Struct* layer = texture; layer != nullptr && i < records.size() && i < last;
         layer = layer->Next, ++i)
    {
        const LayerReflectionRecord& record = records[i];
        // Total internal reflection has already sent a ray about the first layer's normal. Layers
        // sharing that normal are skipped, or the same reflection would be traced twice.
        if (totalInternalReflection && std::fabs(record.normal[0] - s.firstNormal[0]) < 1e-10 &&
            std::fabs(record.normal[1] - s.firstNormal[1]) < 1e-10 &&
            std::fabs(record.normal[2] - s.firstNormal[2]) < 1e-10)
            continue;
        if (IsBlack(record.reflectionColour))
            continue;
        qel_base::RGBColour reflected = s.colour;
        // Negative channels are clamped first, since pow of a negative base with a fractional
        // exponent is not a number.
        if (record.reflectionExponent != 1.0f)
            for (int k = 0; k < 3; ++k)
                reflected[k] = std::pow(std::max(reflected[k], 0.0f), record.reflectionExponent);
        reflected *= record.reflectionColour;
        ComputeReflection(&LayerFinish(layer), s.isect.IPoint, s.ray, record.normal, s.rawNormal, reflected,
                          float(record.weight * MaxChannel(record.reflectionColour)));
    }
}

// --------------------------------------------------------------------------
// Storing

void StorePhotonInMap(TraceThreadData& threadData, PhotonMap& map, const Vector3d& point, const Ray& ray,
                      const qel_base::RGBColour& colour, double distance)
{
    const LightSource* light = threadData.PhotonLight;
    // The falloff is 1 at the fade distance and reaches 2 close to the light. At twice the
    // distance with power 2 it is 2 / (4 + 1) = 0.4. Without a fade power or distance it stays 1.
    double fade = 1.0;
    if (light != nullptr && light->FadePower > 0.0 && std::fabs(light->FadeDistance) > 1e-10)
        fade = 2.0 / (std::pow(distance / light->FadeDistance, light->FadePower) + 1.0);

    // Turns the colour into energy for the patch of beam the photon stands for. The spacing is
    // angular unless the light is parallel, so the width grows with distance: spacing 0.01 at
    // distance 10 is 0.1 wide and covers 0.01.
    double scale = threadData.BeamSpacing * threadData.BeamSpacing * fade;
    if (light == nullptr || !light->Parallel)
        scale *= distance * distance;

    Photon& photon = map.AddPhoton();
    for (int a = 0; a < 3; ++a)
        photon.Position[a] = float(point[a]);
    PhotonColourToRGBE(colour * float(scale), photon.Colour);
    Vector3d back = ray.Origin - point;
    const double length = back.length();
    if (length > 0.0)
        back = back / length;
    EncodePhotonDirection(back, photon);
}

void PhotonTrace::StorePhoton(const Vector3d& point, const Ray& ray, const qel_base::RGBColour& colour)
{
    threadData->Stats()[StatSurfacePhotonsStored]++;
    StorePhotonInMap(*threadData, *threadData->SurfacePhotonMap, point, ray, colour, threadData->PhotonDistance);
}

// Maps a table entry to a vector in the half space around y, with x and z from -1 to 1 and y from
// 0 to 1, then turns y onto `n`. The index wraps at the table size.
void PhotonTrace::ChooseDiffuseBounceDirection(Ray& ray, const Vector3d& n, const Vector3d& rawNormal, int index)
{
    const unsigned char* entry = LegacyCosDirectionTable[std::size_t(index) % kLegacyCosDirectionCount];
    Vector3d local(entry[0] / 255.0 * 2.0 - 1.0, entry[1] / 255.0, entry[2] / 255.0 * 2.0 - 1.0);
    local = local.Normalized();

    Vector3d t1 =
        std::fabs(std::fabs(n[2]) - 1.0) < 0.1 ? cross(n, Vector3d(0.0, 1.0, 0.0)) : cross(n, Vector3d(0.0, 0.0, 1.0));
    t1 = t1.Normalized();
    const Vector3d t2 = cross(n, t1).Normalized();
    // When `n` is practically the y axis the local vector needs no turning.
    Vector3d direction = std::fabs(n[1] - 1.0) < 0.001 ? local : local[0] * t1 + local[1] * n + local[2] * t2;

    // Kept above the real surface.
    const double below = dot(direction, rawNormal);
    // Mirrors the direction at the surface plane, which needs a unit rawNormal: a component of
    // -0.2 along it becomes 0.2.
    if (below < 0.0)
        direction = direction - 2.0 * below * rawNormal;
    ray.Direction = direction.Normalized();
}

// --------------------------------------------------------------------------
// Refraction

bool PhotonTrace::ComputePhotonRefraction(const Finish_Struct* finish, const Interior* interior, const Vector3d& ipoint,
                                          const Ray& ray, const Vector3d& layerNormal, const Vector3d& rawNormal,
                                          const qel_base::RGBColour& colour, float weight)
{
    Ray refracted(ray);
    refracted.SetKind(Ray::RefractionRay, ray);
    refracted.Origin = ipoint;

    double ior, dispersion;
    int samples = 0;
    Select_Refraction_Media(ray, interior, sceneData->AtmosphereIOR, sceneData->AtmosphereDispersion, refracted, ior,
                            dispersion, samples);

    const bool dispersive = IsDispersive(dispersion);

    // Equal indices without dispersion do not bend the ray, so it carries on in its old direction
    // and counts as transmitted.
    if (std::fabs(ior - 1.0) < 1e-10 && !dispersive)
    {
        threadData->Stats()[StatTransmittedRays]++;
        qel_base::RGBColour continued = colour * threadData->PhotonFilter;
        float transparency = 0.0f;
        TraceOneRay(refracted, continued, transparency, weight, true);
        return false;
    }

    // From here on `normal` points against the ray and `cosine` is not negative, as the refraction
    // formula needs. The unturned layerNormal is passed along for the case of total reflection.
    double cosine = dot(layerNormal, ray.Direction);
    Vector3d normal = layerNormal;
    if (cosine > 0.0)
        normal = -layerNormal;
    else
        cosine = -cosine;

    if (!dispersive)
        return TracePhotonRefractionRay(finish, ipoint, ray, refracted, ior, cosine, layerNormal, rawNormal, normal,
                                        colour, weight);

    // A photon that already carries a band bends by the index at that band's centre and is not
    // split again.
    if (ray.IsSpectralRay())
    {
        return TracePhotonRefractionRay(finish, ipoint, ray, refracted,
                                        BandIndex(ior, dispersion, ray.GetBand().centre), cosine, layerNormal,
                                        rawNormal, normal, colour, weight);
    }

    // One photon per wavelength band, each tinted by its share of the
    // spectrum; each stays single from then on.
    samples = std::max(samples, 1);
    // The bands are equally wide and sampled at their centres: 4 samples sit at 1/8, 3/8, 5/8 and
    // 7/8 of the spectrum.
    const double width = kSpectrumWidth / samples;
    for (int j = 0; j < samples; ++j)
    {
        const double centre = (j + 0.5) / samples * kSpectrumWidth + kSpectrumStart;
        Ray band(refracted);
        band.SetBand(SpectralBand(float(centre), float(width)));
        // Taken as a difference between the band's two edges, the hues of neighbouring bands
        // cancel at the shared edge, so their sum does not depend on the number of samples.
        const qel_base::RGBColour hue =
            Wavelength_Band_Colour(centre + width / 2.0) - Wavelength_Band_Colour(centre - width / 2.0);
        TracePhotonRefractionRay(finish, ipoint, ray, band, BandIndex(ior, dispersion, centre), cosine, layerNormal,
                                 rawNormal, normal, colour * hue, weight);
    }
    return false;
}

bool PhotonTrace::TracePhotonRefractionRay(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& ray,
                                           Ray& refracted, double ior, double cosine, const Vector3d& layerNormal,
                                           const Vector3d& rawNormal, const Vector3d& normal,
                                           const qel_base::RGBColour& colour, float weight)
{
    // The squared cosine of the refracted angle by Snell's law; a negative value means no ray can
    // leave. With ior 1.5, a cosine of 0.8 gives 0.19 and refracts, while 0.6 gives -0.44 and
    // reflects totally.
    const double t = (cosine * cosine - 1.0) * ior * ior + 1.0;
    if (t < 0.0)
    {
        threadData->Stats()[StatInternalReflectedRays]++;
        qel_base::RGBColour reflected = colour;
        ComputeReflection(finish, ipoint, ray, layerNormal, rawNormal, reflected, weight);
        // Tells the caller that this reflection is already traced; the reflected photon keeps its
        // colour without the layers' filter.
        return true;
    }
    refracted.Direction = ior * ray.Direction + (ior * cosine - std::sqrt(t)) * normal;
    refracted.Direction = refracted.Direction.Normalized();
    threadData->Stats()[StatRefractedRays]++;
    qel_base::RGBColour refractedColour = colour * threadData->PhotonFilter;
    float transparency = 0.0f;
    TraceOneRay(refracted, refractedColour, transparency, weight, false);
    return false;
}

// --------------------------------------------------------------------------
// Media photons

void PhotonMediaFunction::StoreMediaPhotons(const MediaVector& medias, const Ray& ray, const Intersection& isect,
                                            qel_base::RGBColour& colour)
{
    // allCollectOff starts true, so one medium that accepts photons is enough to clear it, while
    // the other two need one medium to set them.
    bool extinction = false, allCollectOff = true, scatters = false;
    for (const Media* medium : medias)
    {
        extinction = extinction || medium->use_extinction;
        allCollectOff = allCollectOff && medium->ignore_photons;
        scatters = scatters || medium->use_scattering;
    }
    // Without extinction in at least one medium the photon is neither dimmed nor deposited.
    if (!extinction)
        return;

    // Lit intervals covering the whole segment.
    LightSourceEntryVector lights;
    LitIntervalVector intervals;
    ComputeLitIntervals(lights, intervals, ray, isect);
    const double depth = isect.Depth;
    auto unlit = [](double s0, double s1)
    {
        LitInterval interval;
        interval.lit = false;
        interval.s0 = s0;
        interval.s1 = s1;
        interval.ds = s1 - s0;
        interval.firstLight = 0;
        interval.lastLight = 0;
        return interval;
    };
    // Ensures there is an interval before front() and back() are used. The gaps at both ends are
    // then filled: with depth 10 and a lit stretch from 2 to 6, unlit ones from 0 to 2 and 6 to 10
    // are added, so dimming covers the full length.
    if (intervals.empty())
        intervals.push_back(unlit(0.0, depth));
    if (intervals.front().s0 > 0.0)
        intervals.insert(intervals.begin(), unlit(0.0, intervals.front().s0));
    if (intervals.back().s1 < depth)
        intervals.push_back(unlit(intervals.back().s1, depth));

    DepositMediaPhotons(colour, medias, intervals, ray, allCollectOff, scatters);
}

void PhotonMediaFunction::DepositMediaPhotons(qel_base::RGBColour& colour, const MediaVector& medias,
                                              const LitIntervalVector& intervals, const Ray& ray, bool allCollectOff,
                                              bool scatters)
{
    const PhotonSettings& settings = sceneData->Photons;
    const LightSource* light = threadData->PhotonLight;
    const bool parallel = light != nullptr && light->Parallel;
    // An empty list, because the samples are taken here for their optical depth and not for light
    // from the scene's sources.
    const LightSourceEntryVector noLights;
    double opticalDepth[3] = {0.0, 0.0, 0.0};

    for (const LitInterval& lit : intervals)
    {
        const double s0 = lit.s0;
        const double length = lit.s1 - lit.s0;
        // Spacing along the ray follows the width of the beam at the segment's start: beam spacing
        // 0.01, factor 0.5 and distance 20 give a step of 0.1. A parallel beam does not widen, so
        // distance is left out.
        double step = threadData->BeamSpacing * settings.MediaSpacingFactor;
        if (!parallel)
            step *= threadData->PhotonDistance;
        // The limit of 1e15 keeps the conversion to an integer in range when the step is tiny; a
        // step of zero gives no samples.
        std::int64_t k = step > 0.0 ? std::int64_t(std::min(length / step, 1e15)) : 0;
        double m = settings.MediaSpacingFactor;
        // When the count is capped, fewer photons have to stand for the same length, so m grows to
        // match. Length 10, step 0.1 and factor 0.5 with a cap of 50 give m = 1, twice the factor
        // for half the photons.
        if (k > settings.MaxMediaSteps)
        {
            k = settings.MaxMediaSteps;
            m = length / (double(k) * step / settings.MediaSpacingFactor);
        }
        threadData->Stats()[StatMediaIntervals]++;

        MediaInterval interval;
        interval.lit = lit.lit;
        interval.samples = 0;
        interval.s0 = lit.s0;
        interval.s1 = lit.s1;
        interval.ds = length;
        interval.firstLight = 0;
        interval.lastLight = 0;
        for (int c = 0; c < 3; ++c)
            interval.od[c] = interval.te[c] = interval.te2[c] = 0.0f;

        qel_base::RGBColour sampleLight, sampleDepth;
        for (std::int64_t i = 0; i < k; ++i)
        {
            const double r = NextRandomNumber();
            // Puts sample i in cell i of k equal cells. With Jitter 0 it is the cell's centre,
            // 0.375 for i = 1 and k = 4; with Jitter 1 it is (i + r) / k, anywhere in the cell.
            const double t = (settings.Jitter * r + (double(i) + 0.5) - settings.Jitter * 0.5) / double(k);
            ComputeOneMediaSample(medias, noLights, interval, ray, t, 1, false, sampleLight, sampleDepth);
            if (scatters && !allCollectOff)
            {
                const double along = t * length + s0;
                // The length along the ray that one deposit stands for. StorePhotonInMap
                // multiplies by the beam's area, so together they weight the photon by a volume.
                const double factor = parallel ? m * threadData->BeamSpacing
                                               : m * threadData->BeamSpacing * (along + threadData->PhotonDistance);
                StoreMediaPhoton(ray.Origin + along * ray.Direction, ray, colour * float(factor), along);
            }
        }
        // A stretch too short for a step still dims the photon: one sample
        // in its middle stands for it.
        if (interval.samples == 0 && length > 0.0)
            ComputeOneMediaSample(medias, noLights, interval, ray, 0.5, 1, false, sampleLight, sampleDepth);
        // Averages over the samples of this interval before adding it to the total, so the number
        // of steps does not change how much is absorbed.
        if (interval.samples > 0)
            for (int c = 0; c < 3; ++c)
                opticalDepth[c] += double(interval.od[c]) / interval.samples;
    }

    // Dims the photon once, after the loop, so the deposits above used its colour at the start of
    // the segment. An optical depth of 0.7 leaves about half.
    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] * std::exp(-opticalDepth[c]));
}

void PhotonMediaFunction::StoreMediaPhoton(const Vector3d& point, const Ray& ray, const qel_base::RGBColour& colour,
                                           double along)
{
    // Without a target nothing goes into the media map, though the sampling in DepositMediaPhotons
    // still dims the photon.
    if (threadData->PhotonTarget == nullptr)
        return;
    threadData->Stats()[StatMediaPhotonsStored]++;
    // PhotonDistance does not include the current segment yet, so the offset along it is added to
    // get the path length from the light.
    StorePhotonInMap(*threadData, *threadData->MediaPhotonMap, point, ray, colour, threadData->PhotonDistance + along);
}

} // namespace qel

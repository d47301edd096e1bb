// The tracer core: one ray to its nearest hit through the scene's bounding
// structure, the hit's weighted textures, and the atmosphere and media along
// the ray; the walk of a texture tree down to its plain layers, with the
// blend-map interpolation; the lighting of a stack of layers.
#include "core/render/trace.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <type_traits>

#include "core/material/imagemap.h"
#include "core/material/interior.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/nearesthit.h"
#include "core/support/statistics.h"

namespace qel
{

namespace
{

/// The Trace's light lists are the thread's copies; at least one entry so
/// that the per-light caches always have a row to index.
std::size_t CacheWidth(const TraceThreadData* threadData)
{
    return std::max<std::size_t>(threadData->LightSources.size(), 1);
}

} // namespace

// --------------------------------------------------------------------------
// Functor defaults

void Trace::RadiosityFunctor::ComputeIndirectLight(const Vector3d&, const Vector3d&, const Vector3d&, double,
                                                   qel_base::RGBColour&, double, RayTreeState&)
{
}

// The default functor gathers nothing and says so here. ComputeLayeredTexture combines this answer
// with the scene's radiosity setting, so with this functor its layers skip AddLayerRadiosity and
// the empty ComputeIndirectLight above is not reached from there.
bool Trace::RadiosityFunctor::IsRecursionAllowed(const RayTreeState&) const
{
    return false;
}

// --------------------------------------------------------------------------
// Construction

Trace::Trace(std::shared_ptr<SceneData> sceneDataIn, TraceThreadData* threadDataIn, QualityFlags qualityFlagsIn,
             CooperateFunctor& cooperateIn, MediaFunctor& mediaIn, RadiosityFunctor& radiosityIn)
    : lightColourCache(std::size_t(std::max(sceneDataIn->MaxTraceLevel + 1, 20)),
                       LightColourCache(CacheWidth(threadDataIn))),
      lightColourCacheIndex(-1), sceneData(std::move(sceneDataIn)), maxFoundTraceLevel(0), qualityFlags(qualityFlagsIn),
      visitedObjects(32), lightSourceLevel1ShadowCache(CacheWidth(threadDataIn)),
      lightSourceOtherShadowCache(CacheWidth(threadDataIn)), crandRandomNumberGenerator(0),
      randomNumberIndex(0), threadData(threadDataIn),
      cooperate(cooperateIn), media(mediaIn), radiosity(radiosityIn)
{
    // One word per 32 finite objects, and one more.
    if (sceneData->BoundingMethod == 2)
        visitedObjects.Resize((std::size_t(std::max(sceneData->NumberOfFiniteObjects, 0)) / 32 + 1) * 32);
}

Trace::~Trace() = default;

// --------------------------------------------------------------------------
// One ray

double Trace::TraceOneRay(const Ray& ray, qel_base::RGBColour& colour, float& transparency, float weight,
                          bool continuedRay, double maxDepth)
{
    Intersection bestisect;
    const NoSomethingFlagRayObjectCondition precondition;
    const TrueRayObjectCondition postcondition;

    // Let the task pause or stop: on every camera ray, and on every 16th of
    // the others (the thread's first ray always).
    RenderStatistics& stats = threadData->Stats();
    // The count is read before the increment, so the first ray sees 0 and passes the modulo test.
    // Camera rays raise the same counter, so the sixteenth ray is counted over both kinds: with 15
    // camera rays done, the next ray of another kind sees 15 and does not call cooperate().
    const std::uint64_t raysBefore = stats[StatRays].value();
    stats[StatRays]++;
    if (ray.IsPrimaryRay() || raysBefore % 16 == 0)
        cooperate();

    // The ticket is reached through the ray and carries state shared with the rays traced further
    // down. What is changed in it for the nested work (the trace level, the queried importance)
    // has to be put back before the normal return below.
    RayTreeState& ticket = *ray.GetTicket();
    // A ray at the level limit or of too little weight ends as opaque black. This comes before the
    // level is raised, so the early return has nothing to undo. The caller gets the same depth as
    // for a miss.
    if (ticket.traceLevel >= ticket.maxTraceLevel || weight < ticket.adcBailout)
    {
        // Rays cut by their weight are counted as saved; one that is stopped by the level limit
        // alone is not.
        if (weight < ticket.adcBailout)
            stats[StatRaysSaved]++;
        colour = qel_base::RGBColour();
        transparency = 0.0f;
        return kNoHitDepth;
    }

    // A limit below 1e-10, zero included, means no limit: the intersection then keeps the depth it
    // was constructed with. Otherwise the limit is set as the best depth so far, and a hit has to
    // beat it.
    if (maxDepth >= 1e-10)
        bestisect.Depth = maxDepth;

    const bool found = FindNearestIntersectionInline(bestisect, ray, precondition, postcondition);

    // Radiosity asks whether what the ray hits is important enough to trace.
    if (ticket.radiosityImportanceQueried >= 0.0f)
    {
        // An object without an importance of its own counts with the scene's default, and so does
        // a miss. The answer stays in the ticket for the caller to read after the return.
        ticket.radiosityImportanceFound = (found && bestisect.Object->ImportanceSet)
                                              ? float(bestisect.Object->RadiosityImportance)
                                              : sceneData->Radiosity.DefaultImportance;
        // With 0.5 queried and 0.3 found the ray ends here: colour and transparency are left as
        // they came in, and the trace level has not been raised yet. The depth is still returned,
        // so the caller learns how far away the hit was.
        if (ticket.radiosityImportanceQueried > ticket.radiosityImportanceFound)
            return found ? bestisect.Depth : kNoHitDepth;
    }
    // The query concerns this one ray. It is set aside and replaced by -1, which the test above
    // reads as no query, so that rays traced while shading this hit are not dropped by it; the
    // value goes back into the ticket at the end.
    const float queriedImportance = ticket.radiosityImportanceQueried;
    ticket.radiosityImportanceQueried = -1.0f;

    if (!continuedRay)
    {
        // A continued ray stays on the level of the ray it continues, so it does not use up the
        // level limit. The decrement after shading has the same condition; the two must stay
        // paired or the ticket's level drifts over the rest of the tree.
        ++ticket.traceLevel;
        ticket.highestTraceLevel = std::max(ticket.highestTraceLevel, ticket.traceLevel);
    }

    const bool atmosphere = (qualityFlags & kQualityMedia) != 0 && ray.IsHollowRay();

    // A photon carries its colour in: the atmosphere acts on it before the
    // surface does.
    if (atmosphere && ray.IsPhotonRay())
    {
        media.AddMediaOfList(sceneData->AtmosphereMedia, ray, bestisect, colour, transparency);
        if (sceneData->Fog != nullptr)
            ApplyFog(ray, bestisect, colour, transparency);
    }

    // In this pass the hit's colour is added to what colour and transparency already hold and does
    // not replace it, so the values the caller passed in remain part of the sum.
    if (found)
        ComputeHitColourInline(bestisect, colour, transparency, ray, weight, false);
    else
        ComputeBackgroundColour(ray, colour, transparency);

    // For the other rays the atmosphere acts on the finished colour, the reverse of the photon
    // order above. The steps build on each other's result: rainbow first, then the media, then the
    // fog over both. Shadow test rays get no rainbow.
    if (atmosphere && !ray.IsPhotonRay())
    {
        if (sceneData->Rainbow != nullptr && !ray.IsShadowTestRay())
            ApplyRainbow(ray, bestisect, colour, transparency);
        media.AddMediaOfList(sceneData->AtmosphereMedia, ray, bestisect, colour, transparency);
        if (sceneData->Fog != nullptr)
            ApplyFog(ray, bestisect, colour, transparency);
    }

    if (!continuedRay)
        --ticket.traceLevel;

    // The ticket's highest level outlives the decrement above, so this records the deepest level
    // reached anywhere below the ray and not just the ray's own.
    maxFoundTraceLevel = std::max(maxFoundTraceLevel, ticket.highestTraceLevel);
    ticket.radiosityImportanceQueried = queriedImportance;

    return found ? bestisect.Depth : kNoHitDepth;
}

// --------------------------------------------------------------------------
// Nearest hit

bool Trace::FindNearestIntersection(Intersection& isect, const Ray& ray, const RayObjectCondition& precondition,
                                    const RayObjectCondition& postcondition)
{
    return FindNearestIntersectionInline(isect, ray, precondition, postcondition);
}

// The body lives here so that TraceOneRay can take it in place, while the public overload with the
// same arguments wraps it as a call. A bounding method other than 0, 1 or 2 finds nothing.
[[gnu::always_inline]] inline bool Trace::FindNearestIntersectionInline(Intersection& isect, const Ray& ray,
                                                                        const RayObjectCondition& precondition,
                                                                        const RayObjectCondition& postcondition)
{
    switch (sceneData->BoundingMethod)
    {
    case 0:
        return FindNearestInList(isect, ray, 0, &precondition, &postcondition);
    case 1:
        // A scene set to the slab hierarchy may have no hierarchy; the objects are then searched
        // one by one from index 0, with the same conditions, so the result does not depend on the
        // tree being there.
        if (sceneData->BoundingSlabs == nullptr)
            return FindNearestInList(isect, ray, 0, &precondition, &postcondition);
        return Intersect_BBox_Hierarchy_Cond(bboxQueue, sceneData->BoundingSlabs, ray, isect, precondition,
                                             postcondition, threadData);
    case 2:
        return FindNearestInBSPTree(isect, ray, &precondition, &postcondition);
    default:
        return false;
    }
}

// The same choice of structure without conditions. The list and tree searches take null pointers
// for the two conditions here, while the slab hierarchy has a separate function for it. A new
// bounding method has to be added to both switches.
bool Trace::FindNearestIntersection(Intersection& isect, const Ray& ray)
{
    switch (sceneData->BoundingMethod)
    {
    case 0:
        return FindNearestInList(isect, ray, 0, nullptr, nullptr);
    case 1:
        if (sceneData->BoundingSlabs == nullptr)
            return FindNearestInList(isect, ray, 0, nullptr, nullptr);
        return Intersect_BBox_Hierarchy(bboxQueue, sceneData->BoundingSlabs, ray, isect, threadData);
    case 2:
        return FindNearestInBSPTree(isect, ray, nullptr, nullptr);
    default:
        return false;
    }
}

bool Trace::FindNearestInBSPTree(Intersection& isect, const Ray& ray, const RayObjectCondition* precondition,
                                 const RayObjectCondition* postcondition)
{
    // Without a tree the scene is searched as a plain list.
    if (sceneData->BSPTree == nullptr)
        return FindNearestInList(isect, ray, 0, precondition, postcondition);

    // The tree holds the finite objects, the leading part of the list; the
    // infinite ones after them are tested one by one.
    visitedObjects.Clear();
    bool found;
    // Only the precondition is tested, yet both pointers are dereferenced in this branch. Callers
    // must therefore pass both conditions or neither, as the two FindNearestIntersection overloads
    // do.
    if (precondition != nullptr)
    {
        BSPIntersectCondFunctor intersect(isect, ray, sceneData->Objects, threadData, *precondition, *postcondition);
        found = sceneData->BSPTree->TraverseRay(ray, intersect, visitedObjects, isect.Depth);
    }
    else
    {
        BSPIntersectFunctor intersect(isect, ray, sceneData->Objects, threadData);
        found = sceneData->BSPTree->TraverseRay(ray, intersect, visitedObjects, isect.Depth);
    }
    // The number of finite objects is also the index of the first infinite one. A negative count
    // is taken as 0 before the cast, which would otherwise turn it into a huge index and skip the
    // whole list.
    const std::size_t finite = std::size_t(std::max(sceneData->NumberOfFiniteObjects, 0));
    // The list search goes on from the intersection the tree left, so an infinite object has to be
    // nearer than the best finite hit to replace it. A failed search must not clear found, hence
    // the if and not an assignment of the result.
    if (FindNearestInList(isect, ray, finite, precondition, postcondition))
        found = true;
    return found;
}

bool Trace::FindNearestInList(Intersection& isect, const Ray& ray, std::size_t first,
                              const RayObjectCondition* precondition, const RayObjectCondition* postcondition)
{
    // Each object's nearest hit (searched up to 1e17) replaces the best one
    // when it is strictly nearer: among equal depths the earlier object wins.
    bool found = false;
    const std::vector<ObjectBase*>& objects = sceneData->Objects;
    for (std::size_t i = first; i < objects.size(); ++i)
    {
        const ObjectBase* object = objects[i];
        // Null entries in the list are passed over. The precondition is asked before any geometry
        // is tested, when there is no hit distance yet, so it is given a depth of 0.
        if (object == nullptr || (precondition != nullptr && !(*precondition)(ray, object, 0.0)))
            continue;
        // isect.Depth is read again for each object, so a hit taken from one object becomes the
        // bound for those after it. With hits at 7, 4 and 5 the bound goes from 7 to 4, and the
        // object at 5 changes nothing.
        if (IntersectObjectWithin(object, isect, ray, kMaxIsectDepth, isect.Depth, postcondition))
            found = true;
    }
    return found;
}

bool Trace::IntersectObject(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth)
{
    return IntersectObjectImpl(object, isect, ray, maxDepth, nullptr);
}

bool Trace::IntersectObject(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth,
                            const RayObjectCondition& postcondition)
{
    return IntersectObjectImpl(object, isect, ray, maxDepth, &postcondition);
}

bool Trace::IntersectObjectImpl(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth,
                                const RayObjectCondition* postcondition)
{
    // The bound is infinite, so a depth already in isect does not matter here: a single object is
    // tested on its own, and maxDepth alone limits the distance.
    return IntersectObjectWithin(object, isect, ray, maxDepth, std::numeric_limits<double>::infinity(),
                                 postcondition);
}

bool Trace::IntersectObjectWithin(const ObjectBase* object, Intersection& isect, const Ray& ray, double maxDepth,
                                  double bound, const RayObjectCondition* postcondition)
{
    // The box test prepares the ray only for objects whose test reads it.
    if (!object->Intersect_BBox_Ray(ray, float(maxDepth)))
        return false;
    // The user's bounding objects are tried after the box and before the object itself, so a ray
    // that misses them is spared the full intersection. An object with no bounding objects goes
    // straight on.
    if (!object->BoundingObjects.empty() && !Ray_Enters_Bounds(ray, object->BoundingObjects, threadData))
        return false;

    // From the last hit pushed down: among equal depths the last one wins.
    const nearesthit::StackEmptier emptier{objectStack};
    // The object's hits go on objectStack, a member reused from object to object. TakeNearestHit
    // then chooses among them under maxDepth, the bound and, when given, the postcondition, and
    // its answer is whether isect was replaced.
    object->All_Intersections(ray, objectStack, threadData);
    return nearesthit::TakeNearestHit(isect, objectStack, object, ray, maxDepth, bound, postcondition);
}

// A depth-first search down the compound's children. An object counts as part of itself, so the
// comparison comes before the null test on parent, and two equal pointers give true whatever they
// point to.
bool Trace::IsObjectInCSG(const ObjectBase* object, const ObjectBase* parent) const
{
    if (object == parent)
        return true;
    if (parent == nullptr || !parent->HasType(CompoundObjectType))
        return false;
    // The type flag gives the quick answer for simple objects; the cast then supplies the pointer
    // that knows the children, and its null result is treated as having none.
    const CompoundObject* compound = dynamic_cast<const CompoundObject*>(parent);
    if (compound == nullptr)
        return false;
    for (const ObjectBase* child : compound->Children)
        if (IsObjectInCSG(object, child))
            return true;
    return false;
}

// --------------------------------------------------------------------------
// The hit's colour

void Trace::ComputeHitColour(Intersection& isect, qel_base::RGBColour& colour, float& transparency, const Ray& ray,
                             float weight, bool photonPass)
{
    ComputeHitColourInline(isect, colour, transparency, ray, weight, photonPass);
}

[[gnu::always_inline]] inline void Trace::ComputeHitColourInline(Intersection& isect, qel_base::RGBColour& colour,
                                                                 float& transparency, const Ray& ray, float weight,
                                                                 bool photonPass)
{
    // A light cache level per nested hit, grown when a path goes deeper
    // than any before.
    ++lightColourCacheIndex;
    // The table starts with at least 20 rows and grows by more than it needs: reaching index 20
    // with 20 rows resizes it to 30, so the next nine levels cost nothing. New rows copy the width
    // of the first, one entry per light and at least one.
    if (lightColourCacheIndex >= int(lightColourCache.size()))
        lightColourCache.resize(std::size_t(lightColourCacheIndex) + 10,
                                LightColourCache(lightColourCache.front().size()));
    // A row is used again by the next hit at the same depth, which lies at another point. Without
    // the reset it would take the light colours remembered for the earlier hit.
    for (LightColourCacheEntry& entry : lightColourCache[std::size_t(lightColourCacheIndex)])
        entry.tested = false;

    const ObjectBase* object = isect.Object;
    // This copy is the point at which textures are evaluated, and UV mapping may replace it
    // further down. isect.IPoint keeps the real point of the hit, which lighting, reflection and
    // refraction start from.
    Vector3d ipoint = isect.IPoint;

    // The normal, turned to face the ray.
    Vector3d rawnormal;
    object->Normal(rawnormal, &isect, threadData);
    if (object->HasFlag(InvertedFlag))
        rawnormal = -rawnormal;
    bool insideHit = false;
    // A normal that points along the ray means the surface is met from behind. For direction
    // (0,0,1) and normal (0,0,1) the product is 1, so the normal becomes (0,0,-1) and the hit
    // counts as inside. Afterwards the product is not positive, so the shading below gets its
    // cosine by negating it.
    if (dot(rawnormal, ray.Direction) > 0.0)
    {
        rawnormal = -rawnormal;
        insideHit = true;
    }
    // Both normals in the intersection start as the turned geometric normal, and both are set
    // before any texture, pattern or media code is handed isect.
    isect.INormal = rawnormal;
    isect.PNormal = rawnormal;

    // With this flag the textures see the point (u, v, 0) in place of the hit point. The
    // coordinates are also kept in isect.Iuv.
    if (object->HasFlag(UVMappingFlag))
    {
        Vector2d uv;
        object->UVCoord(uv, &isect, threadData);
        isect.Iuv = uv;
        ipoint = Vector3d(uv[0], uv[1], 0.0);
    }

    const double bailout = ray.GetTicket()->adcBailout;
    qel_base::RGBColour sumColour;
    float sumTransparency = 0.0f;
    const auto addTexture = [&](const WeightedTexture& entry)
    {
        // The ticket's bailout also serves as the lower limit for a texture's share of the hit. A
        // share below it is left out and the other weights are not rescaled, so dropping one
        // slightly darkens the sum.
        if (entry.weight < bailout || entry.texture == nullptr)
            return;

        if (photonPass)
        {
            // Each texture gets its own copy of the photon's colour, scaled by its share, so that
            // one texture's work cannot alter what the next receives. The copies are dropped
            // afterwards: in this pass the sums stay zero and the caller's colour is unchanged.
            qel_base::RGBColour photonColour = colour * entry.weight;
            float photonTransparency = transparency;
            ComputeWeightedTextureColour(photonColour, photonTransparency, entry.texture, ipoint, rawnormal, ray,
                                         weight, isect, false, true);
        }
        else
        {
            qel_base::RGBColour layerColour;
            float layerTransparency = 0.0f;
            // A plain texture has nothing to walk, so it goes directly to the lighting with the
            // shared empty list of enclosing textures; other types take the walk down the texture
            // tree.
            if (entry.texture->Type == PLAIN_PATTERN)
                ComputeLightedTexture(layerColour, layerTransparency, entry.texture, noEnclosingTextures, ipoint,
                                      rawnormal, ray, weight, isect);
            else
                ComputeWeightedTextureColour(layerColour, layerTransparency, entry.texture, ipoint, rawnormal, ray,
                                             weight, isect, false, false);
            sumColour += layerColour * entry.weight;
            sumTransparency += layerTransparency * entry.weight;
        }
    };

    if (object->HasFlag(MultiTextureFlag) ||
        (object->SurfaceTexture == nullptr && object->HasFlag(CutawayTexturesFlag)))
    {
        WeightedTextureVector textures;
        object->Determine_Textures(&isect, insideHit, textures, threadData);
        for (const WeightedTexture& entry : textures)
            addTexture(entry);
    }
    else if (object->SurfaceTexture == nullptr)
    {
        // This early way out has to lower the cache index as the normal end does. Otherwise each
        // hit on an untextured object would leave the index one too high and the table would grow
        // without need.
        --lightColourCacheIndex;
        return;
    }
    else
    {
        // The one texture of the object (or its inside), of weight 1: no
        // list to fill.
        addTexture(WeightedTexture(1.0f, (insideHit && object->InsideTexture != nullptr)
                                             ? object->InsideTexture.get()
                                             : object->SurfaceTexture.get()));
    }

    // The media act on this hit's own sum before it joins the caller's colour, so what was in
    // colour already is not dimmed by them. Photons are left out here, as are rays with no
    // interior around them.
    if (!photonPass && (qualityFlags & kQualityMedia) != 0 && !ray.Interiors().empty() && ray.IsHollowRay())
        media.AddMediaOfInteriors(ray.Interiors(), ray, isect, sumColour, sumTransparency);

    colour += sumColour;
    transparency += sumTransparency;
    --lightColourCacheIndex;
}

// --------------------------------------------------------------------------
// Texture evaluation

namespace
{

/// What a texture with nothing to show gives: a map without entries, an
/// average whose weights cancel, a material map without members. Black and
/// opaque, as an averaged pigment whose weights cancel.
void DegenerateTextureColour(qel_base::RGBColour& colour, float& transparency)
{
    colour = qel_base::RGBColour();
    transparency = 0.0f;
}

/// The point carried through the warps of a texture's pattern.
Vector3d WarpedPoint(const Vector3d& point, const Texture_Struct* texture)
{
    // A texture without a pattern has no warps, and its point passes unchanged. Callers use the
    // result both to evaluate the pattern and as the point for the textures below it, so that
    // warps add up on the way down.
    if (texture->pattern == nullptr)
        return point;
    Vector3d result;
    Warp_Point(result, point, texture->pattern->warps);
    return result;
}

// Callers check this before they take the first entry or search the map, neither of which is done
// on a missing or empty one.
bool HasEntries(const Texture_Struct* texture)
{
    return texture->Blend_Map != nullptr && !texture->Blend_Map->Blend_Map_Entries.empty();
}

} // namespace

void Trace::ComputeWeightedTextureColour(qel_base::RGBColour& resultColour, float& resultTransparency,
                                         const Texture_Struct* texture, const Vector3d& ipoint,
                                         const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect,
                                         bool shadow, bool photonPass)
{
    // The plain case is settled without borrowing a list from the pool. noEnclosingTextures is one
    // shared list passed by reference, so the functions given it here must leave it empty; they
    // only read it, to perturb normals.
    if (texture->Type == PLAIN_PATTERN)
    {
        if (shadow)
            ComputeShadowTexture(resultColour, texture, noEnclosingTextures, ipoint, rawNormal, ray, isect);
        else
            ComputeLightedTexture(resultColour, resultTransparency, texture, noEnclosingTextures, ipoint, rawNormal,
                                  ray, weight, isect);
        return;
    }
    // The list is borrowed for the length of one walk and handed by reference through every level
    // of the recursion below. A pool spares an allocation for each patterned hit.
    PooledObject<TextureVector> warps(texturePool);
    ComputeOneTextureColour(resultColour, resultTransparency, texture, *warps, ipoint, rawNormal, ray, weight, isect,
                            shadow, photonPass);
}

void Trace::ComputeOneTextureColour(qel_base::RGBColour& resultColour, float& resultTransparency,
                                    const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                    const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect,
                                    bool shadow, bool photonPass)
{
    if (texture->Type > PLAIN_PATTERN)
        warps.push_back(texture);

    switch (texture->Type)
    {
    case NO_PATTERN:
        resultColour = qel_base::RGBColour();
        resultTransparency = 1.0f;
        break;

    case PLAIN_PATTERN:
        if (shadow)
            ComputeShadowTexture(resultColour, texture, warps, ipoint, rawNormal, ray, isect);
        else
            ComputeLightedTexture(resultColour, resultTransparency, texture, warps, ipoint, rawNormal, ray, weight,
                                  isect);
        break;

    // The point is warped here and not in the averaging function, which takes its ipoint as
    // already in the pattern's space and passes it to every entry as it is.
    case AVERAGE_PATTERN:
        ComputeAverageTextureColours(resultColour, resultTransparency, texture, warps, WarpedPoint(ipoint, texture),
                                     rawNormal, ray, weight, isect, shadow, photonPass);
        break;

    case UV_MAP_PATTERN:
    {
        // A texture with nothing to show gives opaque black, except to a photon: there the colour
        // is an input, so it is left alone and nothing is traced for it.
        if (!HasEntries(texture))
        {
            if (!photonPass)
                DegenerateTextureColour(resultColour, resultTransparency);
            break;
        }
        // UV mapping replaces the point instead of warping it, and uses the first entry of the map
        // alone. The coordinates come from the object at the real hit, whatever warps were applied
        // to ipoint before.
        Vector2d uv;
        isect.Object->UVCoord(uv, &isect, threadData);
        ComputeOneTextureColour(resultColour, resultTransparency,
                                texture->Blend_Map->Blend_Map_Entries.front().Vals.get(), warps,
                                Vector3d(uv[0], uv[1], 0.0), rawNormal, ray, weight, isect, shadow, photonPass);
        break;
    }

    case BITMAP_PATTERN:
    {
        // The point is warped once and used twice, to choose the member and to shade it, so that
        // the choice and the member's own pattern agree on where the hit lies.
        const Vector3d tpoint = WarpedPoint(ipoint, texture);
        const Texture_Struct* member = Material_Map_Texture(tpoint, texture);
        if (member == nullptr)
        {
            if (!photonPass)
                DegenerateTextureColour(resultColour, resultTransparency);
            break;
        }
        ComputeOneTextureColour(resultColour, resultTransparency, member, warps, tpoint, rawNormal, ray, weight, isect,
                                shadow, photonPass);
        break;
    }

    default:
    {
        // A blend needs both entries to choose from and a pattern to give the value to look up;
        // with either missing there is nothing to evaluate, and the pointers must not be followed.
        if (!HasEntries(texture) || texture->pattern == nullptr)
        {
            if (!photonPass)
                DegenerateTextureColour(resultColour, resultTransparency);
            break;
        }
        const Vector3d tpoint = WarpedPoint(ipoint, texture);
        const double value = texture->pattern->Evaluate(tpoint, &isect, &ray, threadData);
        const BlendMapSearch<TextureListPtr> found = texture->Blend_Map->Search(value);

        if (!found.blend)
        {
            // The value falls on one entry alone, so that entry's result is the result. For a
            // photon the incoming colour goes on undivided.
            ComputeOneTextureColour(resultColour, resultTransparency, found.current->Vals.get(), warps, tpoint,
                                    rawNormal, ray, weight, isect, shadow, photonPass);
            break;
        }

        // The weight belongs to the previous entry, and the current one gets the rest. For t =
        // 0.25, a current red of 0.8 and a previous red of 0.4, the result is 0.8 * 0.75 + 0.4 *
        // 0.25 = 0.7.
        const double t = found.weight;
        if (photonPass)
        {
            // The photon's colour is split over the two entries.
            const qel_base::RGBColour incoming = resultColour;
            float transparency = resultTransparency;
            qel_base::RGBColour share = incoming * float(1.0 - t);
            ComputeOneTextureColour(share, transparency, found.current->Vals.get(), warps, tpoint, rawNormal, ray,
                                    weight, isect, shadow, true);
            // The nested call may have overwritten share and transparency, so both are set again
            // from the values that came in. The two shares add up to the incoming colour, so the
            // photon gains no energy at a blend.
            share = incoming * float(t);
            transparency = resultTransparency;
            ComputeOneTextureColour(share, transparency, found.previous->Vals.get(), warps, tpoint, rawNormal, ray,
                                    weight, isect, shadow, true);
            break;
        }

        ComputeOneTextureColour(resultColour, resultTransparency, found.current->Vals.get(), warps, tpoint, rawNormal,
                                ray, weight, isect, shadow, false);
        qel_base::RGBColour previousColour = shadow ? resultColour : qel_base::RGBColour();
        float previousTransparency = resultTransparency;
        ComputeOneTextureColour(previousColour, previousTransparency, found.previous->Vals.get(), warps, tpoint,
                                rawNormal, ray, weight, isect, shadow, false);
        // Colour and transparency are mixed with the same weights, in double precision, and
        // rounded once at the end.
        for (int k = 0; k < 3; ++k)
            resultColour[k] = float(double(resultColour[k]) * (1.0 - t) + double(previousColour[k]) * t);
        resultTransparency = float(double(resultTransparency) * (1.0 - t) + double(previousTransparency) * t);
        break;
    }
    }
}

// Evaluates every entry at the same point and takes the weighted mean. The weights need not add up
// to 1, since the sum is divided by their total: weights 1 and 3 with reds 0.2 and 0.6 give (0.2 +
// 1.8) / 4 = 0.5.
void Trace::ComputeAverageTextureColours(qel_base::RGBColour& resultColour, float& resultTransparency,
                                         const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                         const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect,
                                         bool shadow, bool photonPass)
{
    if (texture->Blend_Map == nullptr)
    {
        if (!photonPass)
            DegenerateTextureColour(resultColour, resultTransparency);
        return;
    }
    const std::vector<BlendMapEntry<TextureListPtr>>& entries = texture->Blend_Map->Blend_Map_Entries;

    double total = 0.0;
    for (const BlendMapEntry<TextureListPtr>& entry : entries)
        total += entry.value;

    if (photonPass)
    {
        // Weights that cancel would spread an infinite colour: nothing goes on.
        if (entries.empty() || total == 0.0 || !std::isfinite(total))
            return;
        // The incoming colour is kept apart so that each share is cut from the same value; weights
        // 1 and 3 send on a quarter and three quarters of it. resultColour itself is left as it
        // came in.
        const qel_base::RGBColour incoming = resultColour;
        for (const BlendMapEntry<TextureListPtr>& entry : entries)
        {
            qel_base::RGBColour share = incoming * float(entry.value / total);
            float transparency = resultTransparency;
            ComputeOneTextureColour(share, transparency, entry.Vals.get(), warps, ipoint, rawNormal, ray, weight, isect,
                                    shadow, true);
        }
        return;
    }

    // An empty map also ends here, because its total is 0. The test has to come before the
    // division below, and before the entries are evaluated for a mean that cannot be formed.
    if (total == 0.0 || !std::isfinite(total))
    {
        DegenerateTextureColour(resultColour, resultTransparency);
        return;
    }

    double sum[3] = {0.0, 0.0, 0.0};
    double sumTransparency = 0.0;
    for (const BlendMapEntry<TextureListPtr>& entry : entries)
    {
        qel_base::RGBColour colour = shadow ? resultColour : qel_base::RGBColour();
        float transparency = 0.0f;
        // Each entry writes to its own colour and transparency, and the sums are kept in double
        // apart from the result. The result can therefore still serve as the starting colour of
        // later entries in the shadow case.
        ComputeOneTextureColour(colour, transparency, entry.Vals.get(), warps, ipoint, rawNormal, ray, weight, isect,
                                shadow, false);
        for (int k = 0; k < 3; ++k)
            sum[k] += double(colour[k]) * entry.value;
        sumTransparency += double(transparency) * entry.value;
    }
    for (int k = 0; k < 3; ++k)
        resultColour[k] = float(sum[k] / total);
    resultTransparency = float(sumTransparency / total);
}

// The layer must have a Tnormal: it is followed without a test, and the callers check it first.
// The normal is changed in place, and the second loop has to mirror the first, same textures and
// same flags in reverse order, or the normal comes back in the wrong space.
void Trace::PerturbLayerNormal(Vector3d& normal, const Texture_Struct* layer, const TextureVector& warps,
                               const Vector3d& ipoint, Intersection& isect, const Ray& ray)
{
    // Into the pattern space of each enclosing texture, outermost first.
    for (const Texture_Struct* texture : warps)
        if (texture->pattern != nullptr)
            Warp_Normal(normal, normal, texture->pattern->warps, (texture->Flags & DontScaleBumpsFlag) != 0);

    // ipoint has already been carried through the warps on the way down the tree, so the normal
    // must be in that same space here. Perturbing before the loop above would combine a point and
    // a normal from different spaces.
    Perturb_Normal(normal, layer->Tnormal, ipoint, &isect, &ray, threadData);
    if ((layer->Tnormal->Flags & DontScaleBumpsFlag) != 0)
        normal.NormalizeAndGetLength();

    // And back out, innermost first.
    for (TextureVector::const_reverse_iterator it = warps.rbegin(); it != warps.rend(); ++it)
        if ((*it)->pattern != nullptr)
            Unwarp_Normal(normal, normal, (*it)->pattern->warps, ((*it)->Flags & DontScaleBumpsFlag) != 0);
}

// The colour by which this surface multiplies light passing through it. The layers' filters are
// multiplied together, starting from white, so whatever filterColour held before is overwritten.
// No light or further ray is computed here.
void Trace::ComputeShadowTexture(qel_base::RGBColour& filterColour, const Texture_Struct* texture, TextureVector& warps,
                                 const Vector3d& ipoint, const Vector3d& rawNormal, const Ray& ray, Intersection& isect)
{
    const Interior* interior = isect.Object != nullptr ? isect.Object->MaterialInterior.get() : nullptr;

    filterColour = qel_base::RGBColour(1.0f);
    for (const Texture_Struct* layer = texture; layer != nullptr; layer = layer->Next)
    {
        qel_base::TransColour layerColour;
        if (layer->Pigment != nullptr && Compute_Pigment(layerColour, layer->Pigment, ipoint, &isect, &ray, threadData))
        {
            // For a pigment of 0.5, a filter of 0.6 and a transmit of 0.2 the channel lets through
            // 0.5 * 0.6 + 0.2 = 0.5. The filtered part takes the pigment's colour, the transmitted
            // part does not. A layer without pigment leaves the product unchanged.
            for (int k = 0; k < 3; ++k)
                filterColour[k] *= layerColour.colour()[k] * layerColour.filter() + layerColour.transmit();
        }

        // Caustics are approximated by brightening the shadow where light crosses the surface
        // steeply. This sits inside the layer loop, so each layer adds its own factor with its own
        // perturbed normal.
        if (interior != nullptr && interior->Caustics != 0.0f)
        {
            Vector3d layerNormal = rawNormal;
            if ((qualityFlags & kQualityNormals) != 0 && layer->Tnormal != nullptr)
                PerturbLayerNormal(layerNormal, layer, warps, ipoint, isect, ray);
            // With unit vectors and a positive exponent the power lies between 0 and 1: light
            // arriving head on doubles the filter, light that only grazes the surface leaves it as
            // it is. A higher exponent narrows the bright spot.
            const double caustics = std::pow(std::fabs(dot(layerNormal, ray.Direction)), double(interior->Caustics));
            filterColour *= float(1.0 + caustics);
        }
    }

    // Light that travelled inside the object fades with the distance.
    if (interior != nullptr && ray.ContainsInterior(interior) && interior->Fade_Power > 0.0f)
        filterColour *= interior->Fade(isect.Depth);
}

// --------------------------------------------------------------------------
// Lighted-texture shading

namespace
{

double Grey(double r, double g, double b)
{
    // The weights add up to 1, so equal channels give that same value back as grey.
    return 0.297 * r + 0.589 * g + 0.114 * b;
}

/// A float's bits without its sign: zero for +0 and -0 alone.
inline std::uint32_t MagnitudeBits(float f)
{
    // Copying the bytes is the defined way to read a float's bits; a pointer cast would break the
    // aliasing rules. The mask removes the sign, so -0 becomes 0, while a NaN or the smallest
    // denormal keeps some bit set.
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits & 0x7fffffffu;
}

/// Whether every channel of both colours compares equal to 0 (a NaN never
/// does): one test of all six channels' bits instead of six compares.
inline bool BothZero(const qel_base::RGBColour& a, const qel_base::RGBColour& b)
{
    return (MagnitudeBits(a[0]) | MagnitudeBits(a[1]) | MagnitudeBits(a[2]) | MagnitudeBits(b[0]) |
            MagnitudeBits(b[1]) | MagnitudeBits(b[2])) == 0;
}

double MaxChannel(const qel_base::RGBColour& c)
{
    return std::max(c.red(), std::max(c.green(), c.blue()));
}

/// The factor of a finish's "brilliance" second value on light leaving the
/// surface at the given cosine.
double BrillianceOutFactor(double brillianceOut, double cosAngle)
{
    // At a value of 1 this is 1 whatever the angle, since the power is 1 and 8 * 0.125 = 1;
    // callers skip it then. For 3 at a cosine of 0.5 it is 0.25 * 10 * 0.125 = 0.3125. The
    // absolute value matters because callers pass cosines of either sign.
    return std::pow(std::fabs(cosAngle), brillianceOut - 1.0) * (brillianceOut + 7.0) * 0.125;
}

} // namespace

double Trace::ComputeRelativeIOR(const Ray& ray, const Interior* interior) const
{
    if (interior == nullptr)
        return 1.0;
    const RayInteriorVector& stack = ray.Interiors();
    if (stack.empty())
        return interior->IOR / sceneData->AtmosphereIOR;
    if (ray.ContainsInterior(interior))
    {
        if (stack.size() == 1)
            return sceneData->AtmosphereIOR / interior->IOR;
        return double(stack.back()->IOR) / double(interior->IOR);
    }
    // A ray already inside something takes the last interior on its stack as the near side: going
    // from an index of 1.5 into one of 1.33 gives about 0.887.
    return double(interior->IOR) / double(stack.back()->IOR);
}

void Trace::ComputeReflectivity(double& weight, qel_base::RGBColour& reflectivity,
                                const qel_base::RGBColour& reflectionMax, const qel_base::RGBColour& reflectionMin,
                                bool fresnel, double falloff, double cosAngle, double relativeIor) const
{
    ComputeReflectivityInline(weight, reflectivity, reflectionMax, reflectionMin, fresnel, falloff, cosAngle,
                              relativeIor);
}

[[gnu::always_inline]] inline void Trace::ComputeReflectivityInline(double& weight, qel_base::RGBColour& reflectivity,
                                                                    const qel_base::RGBColour& reflectionMax,
                                                                    const qel_base::RGBColour& reflectionMin,
                                                                    bool fresnel, double falloff, double cosAngle,
                                                                    double relativeIor) const
{
    if (fresnel)
    {
        // With fresnel the two colours are the ends of the mix, and the weight is scaled by what
        // is really reflected at this angle. relativeIor is read in this branch alone, so callers
        // without fresnel may pass 1.
        ComputeFresnel(reflectivity, reflectionMax, reflectionMin, cosAngle, relativeIor);
        weight *= MaxChannel(reflectivity);
        return;
    }

    // Without fresnel the weight is scaled by the brightest channel of either end colour. That
    // bounds the mix from above while its factor is within 0 to 1, so the ray's weight does not
    // depend on the angle.
    weight *= std::max(MaxChannel(reflectionMax), MaxChannel(reflectionMin));
    // Head on the cosine is 1 and f is 0, giving the minimum; at a grazing angle f is 1, giving
    // the maximum. With a cosine of 0.5, a falloff of 2, a maximum of 1 and a minimum of 0.2, f is
    // 0.25 and the channel 0.25 + 0.15 = 0.4.
    double f = 1.0 - cosAngle;
    if (std::fabs(falloff - 1.0) > 1e-10)
        f = std::pow(f, falloff);
    // At either end the colour is copied as it stands, which spares the arithmetic and keeps
    // rounding from shifting it. A NaN passes both tests and reaches the mix.
    if (std::fabs(f) < 1e-10)
        reflectivity = reflectionMin;
    else if (std::fabs(f - 1.0) < 1e-10)
        reflectivity = reflectionMax;
    else
        for (int k = 0; k < 3; ++k)
            reflectivity[k] = float(reflectionMax[k] * f + reflectionMin[k] * (1.0 - f));
}

void Trace::ComputeMetallic(qel_base::RGBColour& colour, double metallic, const qel_base::RGBColour& pigmentColour,
                            double cosAngle) const
{
    if (metallic == 0.0)
        return;
    // The curve is about 0 head on, where x is -1.12, and about 1 at a grazing angle, where x is
    // -0.12. After the inversion below, a metallic of 1 tints the colour fully with the pigment
    // head on and not at all at the edge: a pigment of 0.5 halves a head-on reflection.
    const double x = std::fabs(std::acos(cosAngle)) / kHalfPi - 1.12;
    double k = std::max(0.014567225 / (x * x) - 0.011612903, 0.0);
    k = (1.0 - std::min(k, 1.0)) * metallic;
    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] * (1.0 + (pigmentColour[c] - 1.0) * k));
}

// Mixes the two given colours by the unpolarised Fresnel reflectance. Callers choose the meaning
// through the order: reflection passes its maximum first, while the radiosity step passes black
// first and white second to get the transmitted share.
void Trace::ComputeFresnel(qel_base::RGBColour& colour, const qel_base::RGBColour& fullReflection,
                           const qel_base::RGBColour& noReflection, double cosAngle, double relativeIor) const
{
    // This is the square of g. It falls to 0 or below when the ray meets a less dense medium at a
    // flat angle: a ratio of 0.5 and a cosine of 0.5 give -0.5. The negated test also sends a NaN
    // to full reflection instead of into the root.
    const double e = cosAngle * cosAngle + relativeIor * relativeIor - 1.0;
    if (!(e > 0.0))
    {
        colour = fullReflection; // total internal reflection
        return;
    }
    const double g = std::sqrt(e);
    const double gmc = g - cosAngle, gpc = g + cosAngle;
    const double q = (cosAngle * gpc - 1.0) / (cosAngle * gmc + 1.0);
    // Head on into a ratio of 1.5, g is 1.5 and q is 1, so the result is 0.5 * 0.25 / 6.25 * 2 =
    // 0.04, the familiar 4 percent of glass. The clamp keeps both mixing weights within 0 and 1.
    const double f = std::min(std::max(0.5 * (gmc * gmc) / (gpc * gpc) * (1.0 + q * q), 0.0), 1.0);
    for (int k = 0; k < 3; ++k)
        colour[k] = float(fullReflection[k] * f + noReflection[k] * (1.0 - f));
}

/// What the steps of one lighted-texture evaluation share: the hit, the
/// ray and what was fixed before the first layer, the radiosity gathered
/// once per side, and what the layers so far let through.
/// The steps below run for every hit, so they are kept inside
/// ComputeLightedTexture's body (always_inline): as calls they cost more.
/// A constructor sets each member once (an aggregate with defaults is first
/// cleared as a whole, a slow block store on every hit).
struct Trace::LightedTextureState
{
    LightedTextureState(const Ray& rayIn, Intersection& isectIn, const Vector3d& rawNormalIn,
                        const ObjectBase* objectIn, const Interior* interiorIn, RayTreeState& ticketIn, float weightIn,
                        double bailoutIn, bool version370In, bool radiosityBrillianceIn, bool collectOffIn,
                        bool radiosityWantedIn, bool photonsWantedIn)
        : ray(rayIn), isect(isectIn), rawNormal(rawNormalIn), object(objectIn), interior(interiorIn), ticket(ticketIn),
          weight(weightIn), bailout(bailoutIn), version370(version370In), radiosityBrilliance(radiosityBrillianceIn),
          collectOff(collectOffIn), radiosityWanted(radiosityWantedIn), photonsWanted(photonsWantedIn)
    {
    }

    // The references point at the caller's ray, hit and normal, so the state must not outlive the
    // evaluation that set it up.
    const Ray& ray;
    Intersection& isect;
    const Vector3d& rawNormal;
    const ObjectBase* object;
    const Interior* interior;
    RayTreeState& ticket;
    // The weight the ray arrived with. It stays fixed over the layers; what they have taken away
    // is in w, and the product of both is the weight of rays sent on.
    float weight;
    double bailout;
    /// The ratio of the indices of refraction at the surface. Only the
    /// fresnel terms read it, so it is found for the first layer whose
    /// finish has them: most hits never need it, nor read the interior.
    double relativeIor = 1.0;
    // Until this is set, relativeIor holds the neutral 1, which is also what the lights are given
    // for finishes without fresnel terms.
    bool relativeIorFound = false;
    bool version370;
    bool radiosityBrilliance;
    bool collectOff;
    // Not fixed for the whole texture: ComputeLayerLight clears it once subsurface light that
    // includes radiosity has been added, and layers further down then skip the gathering too.
    bool radiosityWanted;
    bool photonsWanted;

    // Decides whether refracted light is multiplied by the filter: a texture in which no layer
    // gave a pigment lets it through untinted.
    bool anyPigment = false;
    bool anyReflection = false; ///< some layer's record may reflect
    bool frontDone = false, backDone = false;
    // Both stay black until gathered. A layer too faint to justify the gathering therefore adds
    // nothing, and layers after the one that gathered reuse its light with their own pigment.
    qel_base::RGBColour frontAmbient, backAmbient;
    // The perturbed normal of the topmost layer. Refraction happens once per texture and uses this
    // one; under total internal reflection it also identifies the layers whose mirror direction is
    // already covered.
    Vector3d firstNormal;
    // The product of the filters of the layers handled so far, white at the start. A layer's light
    // is multiplied by it before the layer's own filter joins in.
    qel_base::RGBColour filterColour = qel_base::RGBColour(1.0f);
    // The grey of filterColour, at most 1. When it no longer exceeds the bailout, the layers below
    // are not lit and no refracted ray is sent.
    double w = 1.0;
};

namespace
{

/// The reflection records of one lighted texture, one per layer lit. The
/// few layers of nearly every texture keep theirs on the stack, unset until
/// written; a texture of more layers borrows a vector from the pool.
class LayerRecordList
{
public:
    LayerRecordList(const Texture_Struct* texture, std::vector<std::unique_ptr<LayerReflectionVector>>& pool)
        : mRecords(reinterpret_cast<LayerReflectionRecord*>(mLocal))
    {
        // The layers are counted before any record is written, so the storage has its final size
        // from the start. References from Add therefore stay valid while later layers add theirs.
        std::size_t layers = 0;
        for (const Texture_Struct* layer = texture; layer != nullptr; layer = layer->Next)
            ++layers;
        if (layers > kLocalRecords)
        {
            mPooled.emplace(pool);
            (*mPooled)->resize(layers);
            // Both cases hand out records through the same pointer. The pooled vector is held by
            // the optional member, so it goes back when the list is destroyed.
            mRecords = (*mPooled)->data();
        }
    }
    // mRecords may point into this object's own mLocal; a copy would go on pointing into the
    // original.
    LayerRecordList(const LayerRecordList&) = delete;
    LayerRecordList& operator=(const LayerRecordList&) = delete;

    /// The next layer's record, set to the given values.
    LayerReflectionRecord& Add(double weight, const Vector3d& normal, float reflectionExponent)
    {
        // Constructs the record in place, which starts its lifetime in the raw bytes of mLocal.
        // There is no bounds test: the room is one record per layer of the texture given to the
        // constructor, so Add may be called once per layer at most.
        return *new (&mRecords[mCount++])
            LayerReflectionRecord{weight, normal, qel_base::RGBColour(), reflectionExponent};
    }
    // Null before the first record. That happens with quick colours, where layers add none, and
    // PassLayerFilter accepts it.
    const LayerReflectionRecord* Last() const { return mCount > 0 ? &mRecords[mCount - 1] : nullptr; }
    const LayerReflectionRecord* Data() const { return mRecords; }
    // May be less than the number of layers, because the loop over them stops when too little
    // light gets through.
    std::size_t Size() const { return mCount; }

private:
    static constexpr std::size_t kLocalRecords = 4;
    static_assert(std::is_trivially_destructible<LayerReflectionRecord>::value,
                  "records on the stack are never destroyed");

    alignas(LayerReflectionRecord) unsigned char mLocal[kLocalRecords * sizeof(LayerReflectionRecord)];
    LayerReflectionRecord* mRecords;
    std::size_t mCount = 0;
    std::optional<PooledObject<LayerReflectionVector>> mPooled;
};

} // namespace

void Trace::ComputeLightedTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                                  const Texture_Struct* texture, TextureVector& warps, const Vector3d& ipoint,
                                  const Vector3d& rawNormal, const Ray& ray, float weight, Intersection& isect)
{
    const ObjectBase* object = isect.Object;
    const Interior* interior = object != nullptr ? object->MaterialInterior.get() : nullptr;
    // The short paths handle one layer. A null texture has no layers either but goes the general
    // way, whose loop then does not run and leaves opaque black.
    if (texture != nullptr && texture->Next == nullptr)
    {
        const MatteLayerResult matte =
            ComputeMatteLayer(resultColour, resultTransparency, texture, interior, rawNormal, ray, isect);
        // ComputeMatteLayer writes the result only when it returns Done. After the other answers
        // the outputs are untouched, and the path chosen here starts from the beginning.
        if (matte == MatteLayerResult::Done)
            return;
        if (matte == MatteLayerResult::Reflective)
        {
            ComputeReflectiveTexture(resultColour, resultTransparency, texture, warps, ipoint, rawNormal, ray, weight,
                                     isect);
            return;
        }
        if (matte == MatteLayerResult::Refractive)
        {
            ComputeRefractiveLayer(resultColour, resultTransparency, texture, interior, rawNormal, ray, weight, isect);
            return;
        }
    }
    ComputeLayeredTexture(resultColour, resultTransparency, texture, warps, ipoint, rawNormal, ray, weight, isect);
}

// The reflective layer, or else the general way.
[[gnu::noinline]] void Trace::ComputeReflectiveTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                                                       const Texture_Struct* texture, TextureVector& warps,
                                                       const Vector3d& ipoint, const Vector3d& rawNormal,
                                                       const Ray& ray, float weight, Intersection& isect)
{
    const ObjectBase* object = isect.Object;
    const Interior* interior = object != nullptr ? object->MaterialInterior.get() : nullptr;
    // When the answer is false nothing has been written or traced yet, so the general way can
    // follow without counting any light twice.
    if (ComputeReflectiveLayer(resultColour, resultTransparency, texture, interior, rawNormal, ray, weight, isect))
        return;
    ComputeLayeredTexture(resultColour, resultTransparency, texture, warps, ipoint, rawNormal, ray, weight, isect);
}

// Apart from the matte layer, so that its set-up does not weigh on every
// hit.
[[gnu::noinline]] void Trace::ComputeLayeredTexture(qel_base::RGBColour& resultColour, float& resultTransparency,
                                                    const Texture_Struct* texture, TextureVector& warps,
                                                    const Vector3d& ipoint, const Vector3d& rawNormal, const Ray& ray,
                                                    float weight, Intersection& isect)
{
    const ObjectBase* object = isect.Object;
    const Interior* interior = object != nullptr ? object->MaterialInterior.get() : nullptr;
    // The general way lights the layers from the top down, then sends one refracted ray for the
    // whole texture, then the layers' mirror rays. The short paths for single layers must give the
    // same result, so a step changed here has to be changed there too.
    RayTreeState& ticket = *ray.GetTicket();
    LightedTextureState s{ray,
                          isect,
                          rawNormal,
                          object,
                          interior,
                          ticket,
                          weight,
                          ticket.adcBailout,
                          sceneData->LanguageVersionSet && sceneData->LanguageVersion >= 370,
                          sceneData->Radiosity.Brilliance,
                          object != nullptr && object->HasFlag(PhotonCollectOffFlag),
                          sceneData->Radiosity.Enabled && radiosity.IsRecursionAllowed(ticket),
                          sceneData->Photons.Enabled && sceneData->SurfacePhotonMap.Count > 0};

    LayerRecordList records(texture, reflectionPool);
    resultColour = qel_base::RGBColour();
    resultTransparency = 0.0f;
    int layerNumber = 0;

    // The loop ends at the first layer beneath an all but opaque stack. Since w starts at 1, a
    // bailout of 1 or more lights no layer at all; the short paths test for that case and leave it
    // to this function.
    for (const Texture_Struct* layer = texture; layer != nullptr && s.w > s.bailout; layer = layer->Next, ++layerNumber)
    {
        const Finish_Struct& finish = LayerFinish(layer);

        // Each layer starts from the geometric normal, so the bumps of one layer do not carry over
        // to the next.
        Vector3d layerNormal = rawNormal;
        if ((qualityFlags & kQualityNormals) != 0 && layer->Tnormal != nullptr)
            PerturbLayerNormal(layerNormal, layer, warps, ipoint, isect, ray);
        if (layerNumber == 0)
            s.firstNormal = layerNormal;

        qel_base::TransColour layerColour;
        const bool pigmentGiven =
            layer->Pigment != nullptr && Compute_Pigment(layerColour, layer->Pigment, ipoint, &isect, &ray, threadData);
        s.anyPigment = s.anyPigment || pigmentGiven;
        const qel_base::RGBColour& pigment = layerColour.colour();

        if ((qualityFlags & kQualityQuickColour) != 0)
        {
            // Quick colours overwrite instead of adding, so the last layer the loop reaches gives
            // the colour. No light is computed and no record is made.
            resultColour = pigment;
            resultTransparency = 0.0f;
        }
        else
        {
            // The weight uses w as the layers above left it, before this layer's own filter.
            // ComputeLayerLight then scales it by the reflectivity, through the reference.
            LayerReflectionRecord& record =
                records.Add(double(s.weight) * s.w, layerNormal, finish.Inverse_Reflection_Exponent);
            // The filter here is still that of the layers above, because PassLayerFilter runs
            // afterwards. Under a layer that passes 0.3, this layer's light of 0.5 adds 0.15.
            resultColour += ComputeLayerLight(s, finish, layerColour, layerNormal, record) * s.filterColour;
        }

        if (pigmentGiven)
            PassLayerFilter(s, finish, layerColour, records.Last());
        // Taken again after each layer, for the loop's test, for the next record's weight and for
        // the refraction. The clamp keeps a filter brighter than 1 from raising a ray's weight.
        s.w = std::min(std::fabs(double(s.filterColour.Greyscale())), 1.0);
    }

    // Refraction has to come before the reflections: under total internal reflection it has
    // already brought in the mirrored light, and AddLayerReflections must know that to leave it
    // out.
    const bool totalInternalReflection = AddStackRefraction(s, texture, resultColour, resultTransparency);
    if ((qualityFlags & kQualityReflection) != 0 && s.anyReflection)
        AddLayerReflections(s, texture, records.Data(), records.Size(), totalInternalReflection, resultColour);
}

// The own light of a plain layer that no layer covers and whose finish
// has no fresnel terms: ambient, then emission, on each channel, then the
// direct light of the light sources (the ratio of the indices goes unread:
// 1); the layer sends it back through no filter and is opaque. The short
// paths of single layers share it, each once it has found that it applies.
[[gnu::always_inline]] inline void Trace::ShadePlainLayerOwnLight(qel_base::RGBColour& resultColour,
                                                                  float& resultTransparency,
                                                                  const qel_base::RGBColour& pigment, float filter,
                                                                  float transmit, const Finish_Struct& finish,
                                                                  const Vector3d& rawNormal, const Ray& ray,
                                                                  Intersection& isect)
{
    // From version 370 on filter and transmit are taken off in full; before that the filter counts
    // by the pigment's brightest channel. With a brightest channel of 0.5, a filter of 0.4 and a
    // transmit of 0.1 the opacity is 0.5 by the first rule and 0.7 by the second.
    const double opacity = sceneData->LanguageVersionSet && sceneData->LanguageVersion >= 370
                               ? 1.0 - filter - transmit
                               : 1.0 - (double(MaxChannel(pigment)) * filter + transmit);
    // Written out per channel: as loops they stay loops here.
    const qel_base::RGBColour& ambientLight = sceneData->AmbientLight;
    const auto ambientAndEmission = [&](int k)
    {
        // The sum starts from 0 and is rounded to float before the emission is added, just as
        // ComputeLayerLight rounds after each of the two terms. Joining them in one expression
        // could change the last bit between the two paths.
        const float ambient = float(0.0f + double(pigment[k]) * finish.Ambient[k] * ambientLight[k] * opacity);
        return float(ambient + double(pigment[k]) * finish.Emission[k] * opacity);
    };
    qel_base::RGBColour layerLight(ambientAndEmission(0), ambientAndEmission(1), ambientAndEmission(2));

    const ObjectBase* object = isect.Object;
    // The flag belongs to the thread and may still hold the value of another object, so it is set
    // for this one before any light is computed, as in the general way.
    threadData->photonCollectOff = object != nullptr && object->HasFlag(PhotonCollectOffFlag);
    // Pretrace rays take no direct light, and a finish whose four terms are all 0 has nothing for
    // a light to act on, so the walk over the lights is spared.
    if (!ray.IsPretraceRay() &&
        (finish.Diffuse != 0.0f || finish.Diffuse_Back != 0.0f || finish.Specular != 0.0f || finish.Phong != 0.0f))
    {
        qel_base::RGBColour direct;
        AddAllLights(&finish, isect.IPoint, ray, rawNormal, pigment, direct, opacity, object, 1.0);
        layerLight += direct;
    }

    // What the layer sends back passes the filter of no layer above it.
    resultColour = qel_base::RGBColour();
    resultColour += layerLight * qel_base::RGBColour(1.0f);
    resultTransparency = 0.0f;
}

// Most hits are on such a layer: a single one with a plain pigment, whose
// finish neither reflects nor changes the light leaving it, that lets too
// little through for a refracted ray, in a render without radiosity,
// photons or quick colours. The steps of the general way that can change
// its colour are these; the others would find nothing to do.
[[gnu::always_inline]] inline Trace::MatteLayerResult
Trace::ComputeMatteLayer(qel_base::RGBColour& resultColour, float& resultTransparency, const Texture_Struct* layer,
                         const Interior* interior, const Vector3d& rawNormal, const Ray& ray, Intersection& isect)
{
    // A quick colour is marked as absent by a NaN in its red channel, so a pigment that has one is
    // refused here. So are a missing pigment and a patterned one, since the code below reads the
    // colour directly instead of calling Compute_Pigment.
    const Pigment_Struct* const layerPigment = layer->Pigment;
    if (layerPigment == nullptr || layerPigment->Type != PLAIN_PATTERN || !std::isnan(layerPigment->Quick_Colour.red()))
        return MatteLayerResult::Other;
    // The colour Compute_Pigment gives such a pigment.
    const qel_base::TransColour& layerColour = layerPigment->Colour;
    const qel_base::RGBColour& pigment = layerColour.colour();
    const Finish_Struct& finish = LayerFinish(layer);
    const double bailout = ray.GetTicket()->adcBailout;
    // No reflectivity at any angle, so that no record may reflect (a finish
    // with reflectivity is the reflective layer's to try); a NaN cosine
    // would make one.
    if (!BothZero(finish.Reflection_Max, finish.Reflection_Min) || finish.Reflection_Falloff != 1.0f)
        return MatteLayerResult::Reflective;
    // The normal was turned to face the ray, so the product is not positive and the negated value
    // is the cosine.
    const double cosAngle = -dot(rawNormal, ray.Direction);
    // Each of these conditions calls for a step that this path lacks: a perturbed normal, a
    // fresnel or metallic term, radiosity, photons or subsurface light. A feature added to the
    // general way needs its own test here and in ComputeReflectiveLayer.
    if ((qualityFlags & kQualityQuickColour) != 0 || !(1.0 > bailout) ||
        (layer->Tnormal != nullptr && (qualityFlags & kQualityNormals) != 0) || finish.Reflection_Fresnel != 0 ||
        finish.Fresnel != 0 || finish.Reflection_Metallic != 0.0f || std::isnan(cosAngle) ||
        finish.Brilliance_Out != 1.0f || sceneData->Radiosity.Enabled ||
        (sceneData->Photons.Enabled && sceneData->SurfacePhotonMap.Count > 0) ||
        (sceneData->UseSubsurface && finish.Use_Subsurface != 0 && (qualityFlags & kQualitySubsurface) != 0))
        return MatteLayerResult::Other;
    const float filter = layerColour.filter(), transmit = layerColour.transmit();
    if (interior != nullptr && (qualityFlags & kQualityRefraction) != 0)
    {
        // The weight left for the refracted ray, as the layer's filter
        // (1 before it) leaves it; a ray worth tracing is the refractive
        // layer's.
        const qel_base::RGBColour filterColour(pigment[0] * filter + transmit, pigment[1] * filter + transmit,
                                               pigment[2] * filter + transmit);
        // The same remaining weight that the general way compares with the bailout after its first
        // layer. If it is too small no refracted ray would be sent there either, and the layer can
        // be finished as opaque.
        if (std::min(std::fabs(double(filterColour.Greyscale())), 1.0) > bailout)
            return MatteLayerResult::Refractive;
    }

    ShadePlainLayerOwnLight(resultColour, resultTransparency, pigment, filter, transmit, finish, rawNormal, ray, isect);
    return MatteLayerResult::Done;
}

// A layer the matte layer found to be matte but for the refracted ray its
// filter lets through (a plain glass): the steps of the general way that
// apply to it, in its order - the layer's own light, then the refracted ray,
// faded by the distance travelled inside the object. Its finish has no
// reflectivity, so that the filter it passes on is the pigment's alone.
[[gnu::noinline]] void Trace::ComputeRefractiveLayer(qel_base::RGBColour& resultColour, float& resultTransparency,
                                                     const Texture_Struct* layer, const Interior* interior,
                                                     const Vector3d& rawNormal, const Ray& ray, float weight,
                                                     Intersection& isect)
{
    // Relies on the tests of ComputeMatteLayer, which alone leads here: the pigment exists and is
    // plain, the interior is not null, refraction is on and the filter is above the bailout. None
    // of this is checked again.
    const qel_base::TransColour& layerColour = layer->Pigment->Colour;
    const qel_base::RGBColour& pigment = layerColour.colour();
    const Finish_Struct& finish = LayerFinish(layer);
    const float filter = layerColour.filter(), transmit = layerColour.transmit();

    ShadePlainLayerOwnLight(resultColour, resultTransparency, pigment, filter, transmit, finish, rawNormal, ray, isect);

    qel_base::RGBColour filterColour(1.0f);
    for (int k = 0; k < 3; ++k)
        filterColour[k] *= pigment[k] * filter + transmit;
    const double w = std::min(std::fabs(double(filterColour.Greyscale())), 1.0);
    qel_base::RGBColour refracted;
    float refractedTransparency = 0.0f;
    // The ray's weight follows the strongest channel and not the grey: a filter of (0, 0, 0.9)
    // passes on 0.9 of the weight, so strongly coloured glass does not lose its ray too early.
    const double through = std::max(double(filterColour.red()),
                                    double(std::max(std::fabs(filterColour.green()), std::fabs(filterColour.blue()))));
    // The two normals are the same because a layer with a normal in effect does not take this
    // path; the general way passes the first layer's perturbed normal and the geometric one.
    const bool totalInternalReflection = ComputeRefraction(&finish, interior, isect.IPoint, ray, rawNormal, rawNormal,
                                                           refracted, refractedTransparency, float(weight * through));
    qel_base::RGBColour fade(1.0f);
    if (ray.ContainsInterior(interior))
        fade = interior->Fade(isect.Depth);
    fade *= interior->Old_Refract;
    // Totally reflected light did not pass through the layer, so it is not tinted by the filter,
    // and the transparency stays at the 0 set with the layer's own light.
    if (totalInternalReflection)
    {
        resultColour += fade * refracted;
    }
    else
    {
        resultColour += fade * refracted * filterColour;
        // Background that shows through is reduced like the refracted colour, but as a single
        // number: the grey of the fade times the clamped grey of the filter.
        resultTransparency = float(double(fade.Greyscale()) * refractedTransparency * w);
    }
}

// The next most common layer: one like the matte layer whose finish
// reflects without fresnel terms. The steps of the general way that apply to
// it, in its order: the reflectivity, the layer's own light, the filter
// it passes on, and the mirror ray. Kept out of the matte layer's way, so
// that only the hits the matte layer leaves pay for its tests: it takes
// only finishes the matte layer found to have reflectivity (colours not
// both zero, or a falloff other than 1).
[[gnu::always_inline]] inline bool Trace::ComputeReflectiveLayer(qel_base::RGBColour& resultColour,
                                                                 float& resultTransparency, const Texture_Struct* layer,
                                                                 const Interior* interior, const Vector3d& rawNormal,
                                                                 const Ray& ray, float weight, Intersection& isect)
{
    // Repeats the pigment tests of the matte layer, which returned its answer on the finish before
    // reaching its remaining conditions; those are therefore tested here for the first time.
    const Pigment_Struct* const layerPigment = layer->Pigment;
    if (layerPigment == nullptr || layerPigment->Type != PLAIN_PATTERN || !std::isnan(layerPigment->Quick_Colour.red()))
        return false;
    const qel_base::TransColour& layerColour = layerPigment->Colour;
    const qel_base::RGBColour& pigment = layerColour.colour();
    const Finish_Struct& finish = LayerFinish(layer);
    const double bailout = ray.GetTicket()->adcBailout;
    const double cosAngle = -dot(rawNormal, ray.Direction);
    if ((qualityFlags & kQualityQuickColour) != 0 || !(1.0 > bailout) ||
        (layer->Tnormal != nullptr && (qualityFlags & kQualityNormals) != 0) || finish.Reflection_Fresnel != 0 ||
        finish.Fresnel != 0 || std::isnan(cosAngle) || finish.Brilliance_Out != 1.0f || sceneData->Radiosity.Enabled ||
        (sceneData->Photons.Enabled && sceneData->SurfacePhotonMap.Count > 0) ||
        (sceneData->UseSubsurface && finish.Use_Subsurface != 0 && (qualityFlags & kQualitySubsurface) != 0))
        return false;

    // The reflectivity, and with it the filter passed on and the weight
    // left for a refracted ray; without fresnel terms the ratio of the
    // indices is 1.
    double reflectionWeight = double(weight) * 1.0;
    qel_base::RGBColour reflectionColour;
    ComputeReflectivityInline(reflectionWeight, reflectionColour, finish.Reflection_Max, finish.Reflection_Min, false,
                              finish.Reflection_Falloff, cosAngle, 1.0);
    // The tint is applied after the weight was scaled, so a dark metallic pigment dims the
    // reflected colour but not the weight of the mirror ray. The general way has the same order.
    ComputeMetallic(reflectionColour, finish.Reflection_Metallic, pigment, cosAngle);
    const float filter = layerColour.filter(), transmit = layerColour.transmit();
    qel_base::RGBColour filterColour(1.0f);
    for (int k = 0; k < 3; ++k)
        filterColour[k] *= pigment[k] * filter + transmit;
    // What is reflected cannot also pass through: a reflectivity of 0.3 leaves 0.7 of the filter.
    // The cap at 1 keeps a negative reflectivity from brightening the filter.
    if (finish.Conserve_Energy != 0)
        for (int k = 0; k < 3; ++k)
            filterColour[k] *= std::min(1.0f - reflectionColour[k], 1.0f);
    const double w = std::min(std::fabs(double(filterColour.Greyscale())), 1.0);
    // A layer that both reflects and refracts needs the general way, where the two are weighed
    // against each other. This has to be decided before the first write to the result.
    if (interior != nullptr && (qualityFlags & kQualityRefraction) != 0 && w > bailout)
        return false;

    ShadePlainLayerOwnLight(resultColour, resultTransparency, pigment, filter, transmit, finish, rawNormal, ray, isect);

    // A black reflectivity sends no ray. A NaN channel does not compare equal to black, so such a
    // colour is still traced, as in the general way.
    if ((qualityFlags & kQualityReflection) != 0 && !(reflectionColour == qel_base::RGBColour()))
    {
        qel_base::RGBColour reflected;
        ComputeReflection(&finish, isect.IPoint, ray, rawNormal, rawNormal, reflected, float(reflectionWeight));
        // The exponent bends the brightness of what the mirror ray found, before the reflectivity
        // scales it: with 0.5, a reflected 0.25 counts as 0.5. At 1 the power would change nothing
        // and is skipped.
        if (finish.Inverse_Reflection_Exponent == 1.0f)
            resultColour += reflectionColour * reflected;
        else
            for (int k = 0; k < 3; ++k)
                resultColour[k] += reflectionColour[k] * std::pow(reflected[k], finish.Inverse_Reflection_Exponent);
    }
    return true;
}

[[gnu::always_inline]] inline qel_base::RGBColour
Trace::ComputeLayerLight(LightedTextureState& s, const Finish_Struct& finish, const qel_base::TransColour& layerColour,
                         const Vector3d& layerNormal, LayerReflectionRecord& record)
{
    const qel_base::RGBColour& pigment = layerColour.colour();
    const double cosAngle = -dot(layerNormal, s.ray.Direction);

    // Fresnel reflection needs a ratio of indices, which only an interior supplies. The exception
    // ends the evaluation before any light of this layer is computed.
    if (s.interior == nullptr && finish.Reflection_Fresnel != 0)
        throw QEL_EXCEPTION("qel::Trace::ComputeLightedTexture",
                            std::string("fresnel reflection used with no interior."));
    // Found at most once per texture and before its first use: the reflectivity just below, the
    // radiosity and the lights all read it from the state.
    if ((finish.Fresnel != 0 || finish.Reflection_Fresnel != 0) && !s.relativeIorFound)
    {
        s.relativeIor = ComputeRelativeIOR(s.ray, s.interior);
        s.relativeIorFound = true;
    }

    // A finish that does not reflect (most) has no reflectivity at any
    // angle: the mix of its zero colours is zero and the record's weight
    // goes unread. Only a falloff other than 1 or a NaN cosine could make
    // the mix anything else. Such a record stays black unless a metallic
    // term scales it (by a NaN or infinite factor): the layers' reflections
    // are looked at only when some record may not be black.
    if (finish.Reflection_Fresnel == 0 && BothZero(finish.Reflection_Max, finish.Reflection_Min) &&
        finish.Reflection_Falloff == 1.0f && !std::isnan(cosAngle))
    {
        record.reflectionColour = qel_base::RGBColour();
        if (finish.Reflection_Metallic != 0.0f)
        {
            ComputeMetallic(record.reflectionColour, finish.Reflection_Metallic, pigment, cosAngle);
            s.anyReflection = true;
        }
    }
    else
    {
        ComputeReflectivityInline(record.weight, record.reflectionColour, finish.Reflection_Max, finish.Reflection_Min,
                                  finish.Reflection_Fresnel != 0, finish.Reflection_Falloff, cosAngle, s.relativeIor);
        ComputeMetallic(record.reflectionColour, finish.Reflection_Metallic, pigment, cosAngle);
        s.anyReflection = true;
    }

    // The same two rules for opacity as in ShadePlainLayerOwnLight; the two places must agree, or
    // single layers would look different from stacked ones.
    const double opacity = s.version370
                               ? 1.0 - layerColour.filter() - layerColour.transmit()
                               : 1.0 - (double(MaxChannel(pigment)) * layerColour.filter() + layerColour.transmit());

    qel_base::RGBColour layerLight;

    if (sceneData->UseSubsurface && finish.Use_Subsurface != 0 && (qualityFlags & kQualitySubsurface) != 0)
    {
        AddSubsurfaceLight(&finish, pigment, s.isect, s.ray, layerLight);
        if (sceneData->SubsurfaceUseRadiosity)
            s.radiosityWanted = false; // the subsurface light already holds it
    }

    if (s.radiosityWanted)
        AddLayerRadiosity(s, finish, pigment, opacity, cosAngle, layerNormal, layerLight);

    // From version 370 on, radiosity takes the place of the ambient term, so adding both would
    // count the surrounding light twice. Older scenes get both. Emission is the surface's own
    // light and is added in either case.
    if (!(sceneData->Radiosity.Enabled && s.version370))
        for (int k = 0; k < 3; ++k)
            layerLight[k] =
                float(layerLight[k] + double(pigment[k]) * finish.Ambient[k] * sceneData->AmbientLight[k] * opacity);

    for (int k = 0; k < 3; ++k)
        layerLight[k] = float(layerLight[k] + double(pigment[k]) * finish.Emission[k] * opacity);

    // Has to be set before AddLayerDirectLight runs, since it is the thread's copy of the object's
    // flag and radiosity rays traced above may have left another object's value in it.
    threadData->photonCollectOff = s.collectOff;

    AddLayerDirectLight(s, finish, pigment, opacity, layerNormal, layerLight);
    return layerLight;
}

// Only renders with radiosity take this step: as a call of its own it keeps
// the lit texture's body, which every hit runs, smaller.
[[gnu::noinline]] void Trace::AddLayerRadiosity(LightedTextureState& s, const Finish_Struct& finish,
                                                const qel_base::RGBColour& pigment, double opacity, double cosAngle,
                                                const Vector3d& layerNormal, qel_base::RGBColour& layerLight)
{
    const qel_base::RGBColour& filterColour = s.filterColour;
    // An estimate of how much of the gathered light will show in the end, after the layers above
    // and this pigment. It serves the thresholds and the weights below, not the colour itself.
    const double filteredGrey = Grey(double(filterColour[0]) * pigment[0], double(filterColour[1]) * pigment[1],
                                     double(filterColour[2]) * pigment[2]);
    const double brilliance = s.radiosityBrilliance ? double(finish.Brilliance) : 1.0;
    const double adjust = s.radiosityBrilliance ? double(finish.Brilliance_Adjust_Rad) : 1.0;

    // Gather the light falling on the front, once per texture.
    const double diffuse = finish.Diffuse * adjust;
    // With a filtered grey of 0.5, an opacity of 1 and a diffuse of 0.6 this is 0.3. It is
    // compared with the bailout on its own; the weight of the ray joins in when the gathering is
    // called.
    const double front = filteredGrey * opacity * diffuse;
    if (!s.frontDone && front > s.bailout)
    {
        radiosity.ComputeIndirectLight(s.isect.IPoint, s.rawNormal, layerNormal, brilliance, s.frontAmbient,
                                       s.weight * front, s.ticket);
        s.frontDone = true;
    }
    double ambient[3];
    // The filter of the layers above is left out on purpose of the sum: the caller multiplies the
    // whole light of the layer by it, and including it here would apply it twice.
    for (int k = 0; k < 3; ++k)
        ambient[k] = double(s.frontAmbient[k]) * pigment[k] * (diffuse * opacity);

    // And on the back, for a finish that lets it through.
    if (finish.Diffuse_Back != 0.0f)
    {
        const double diffuseBack = finish.Diffuse_Back * adjust;
        const double back = filteredGrey * opacity * diffuseBack;
        if (!s.backDone && back > s.bailout)
        {
            // Both normals are reversed so that the gathering covers the half space behind the
            // surface. The result is kept apart from the front's, because the two are scaled by
            // different diffuse values.
            radiosity.ComputeIndirectLight(s.isect.IPoint, -s.rawNormal, -layerNormal, brilliance, s.backAmbient,
                                           s.weight * back, s.ticket);
            s.backDone = true;
        }
        for (int k = 0; k < 3; ++k)
            ambient[k] += double(s.backAmbient[k]) * pigment[k] * (diffuseBack * opacity);
    }

    if (s.radiosityBrilliance && finish.Brilliance_Out != 1.0f)
    {
        const double factor = BrillianceOutFactor(finish.Brilliance_Out, cosAngle);
        for (double& a : ambient)
            a *= factor;
    }

    if (finish.Fresnel != 0)
    {
        qel_base::RGBColour transmitted;
        // With black for full reflection and white for none, this gives 1 minus the reflectance,
        // the part of the light that gets through the surface. Total internal reflection leaves
        // nothing.
        ComputeFresnel(transmitted, qel_base::RGBColour(0.0f), qel_base::RGBColour(1.0f), cosAngle, s.relativeIor);
        for (int k = 0; k < 3; ++k)
            ambient[k] *= transmitted[k];
    }

    for (int k = 0; k < 3; ++k)
        layerLight[k] = float(layerLight[k] + ambient[k]);
}

[[gnu::always_inline]] inline void Trace::AddLayerDirectLight(LightedTextureState& s, const Finish_Struct& finish,
                                                              const qel_base::RGBColour& pigment, double opacity,
                                                              const Vector3d& layerNormal,
                                                              qel_base::RGBColour& layerLight)
{
    if (!s.ray.IsPretraceRay() &&
        (finish.Diffuse != 0.0f || finish.Diffuse_Back != 0.0f || finish.Specular != 0.0f || finish.Phong != 0.0f))
    {
        // The lights are summed in a colour of their own so that the outgoing brilliance scales
        // them alone, and not the ambient, emission and radiosity already in layerLight.
        qel_base::RGBColour direct;
        AddAllLights(&finish, s.isect.IPoint, s.ray, layerNormal, pigment, direct, opacity, s.object, s.relativeIor);
        if (finish.Brilliance_Out != 1.0f)
            direct *= float(BrillianceOutFactor(finish.Brilliance_Out, dot(layerNormal, s.ray.Direction)));
        layerLight += direct;
    }

    // Photons are added even for pretrace rays, unlike the direct light above. They are skipped
    // when the map is empty or when the object is flagged not to collect them.
    if (s.photonsWanted && !s.collectOff)
    {
        qel_base::RGBColour photons;
        AddPhotonLight(&finish, s.isect.IPoint, s.ray, layerNormal, s.rawNormal, pigment, photons, opacity, s.object,
                       s.relativeIor);
        if (finish.Brilliance_Out != 1.0f)
            photons *= float(BrillianceOutFactor(finish.Brilliance_Out, dot(layerNormal, s.ray.Direction)));
        layerLight += photons;
    }
}

[[gnu::always_inline]] inline void Trace::PassLayerFilter(LightedTextureState& s, const Finish_Struct& finish,
                                                          const qel_base::TransColour& layerColour,
                                                          const LayerReflectionRecord* lastRecord)
{
    const qel_base::RGBColour& pigment = layerColour.colour();
    for (int k = 0; k < 3; ++k)
        s.filterColour[k] *= pigment[k] * layerColour.filter() + layerColour.transmit();
    // Called after the layer's light, so the last record is this layer's own and its reflectivity
    // is final. With quick colours there is no record, and the pigment alone filters.
    if (finish.Conserve_Energy != 0 && lastRecord != nullptr)
        for (int k = 0; k < 3; ++k)
            s.filterColour[k] *= std::min(1.0f - lastRecord->reflectionColour[k], 1.0f);
}

[[gnu::always_inline]] inline bool Trace::AddStackRefraction(LightedTextureState& s, const Texture_Struct* texture,
                                                             qel_base::RGBColour& resultColour,
                                                             float& resultTransparency)
{
    const Interior* interior = s.interior;
    // False also means that no refraction took place, which leaves AddLayerReflections free to
    // trace every layer that reflects.
    if (interior == nullptr || !(s.w > s.bailout) || (qualityFlags & kQualityRefraction) == 0)
        return false;

    const qel_base::RGBColour& filterColour = s.filterColour;
    qel_base::RGBColour refracted;
    float refractedTransparency = 0.0f;
    const double through = std::max(double(filterColour.red()),
                                    double(std::max(std::fabs(filterColour.green()), std::fabs(filterColour.blue()))));
    // One ray serves the whole stack. It takes the finish and the normal of the topmost layer, but
    // its weight from the filter of all layers.
    const bool totalInternalReflection =
        ComputeRefraction(&LayerFinish(texture), interior, s.isect.IPoint, s.ray, s.firstNormal, s.rawNormal, refracted,
                          refractedTransparency, float(s.weight * through));

    // Light that travelled inside the object fades with the distance,
    // here at any fade power (shadow rays need a positive one).
    qel_base::RGBColour fade(1.0f);
    if (s.ray.ContainsInterior(interior))
        fade = interior->Fade(s.isect.Depth);
    fade *= interior->Old_Refract;

    if (totalInternalReflection)
    {
        // The light turned back at the surface, so the filter is not applied and the transparency
        // keeps the 0 it was given before the layers.
        resultColour += fade * refracted;
    }
    else if (s.anyPigment)
    {
        resultColour += fade * refracted * filterColour;
        resultTransparency = float(double(fade.Greyscale()) * refractedTransparency * s.w);
    }
    else
    {
        // No layer gave a pigment, so no filter was ever passed on: the refracted light and its
        // transparency are reduced by the fade alone.
        resultColour += fade * refracted;
        resultTransparency = float(double(fade.Greyscale()) * refractedTransparency);
    }
    return totalInternalReflection;
}

[[gnu::always_inline]] inline void Trace::AddLayerReflections(const LightedTextureState& s,
                                                              const Texture_Struct* texture,
                                                              const LayerReflectionRecord* records,
                                                              std::size_t recordCount, bool totalInternalReflection,
                                                              qel_base::RGBColour& resultColour)
{
    std::size_t i = 0;
    // Records were added in the order of the layers, one for each layer lit, so the same index
    // fits both. The count ends the walk where the lighting stopped.
    for (const Texture_Struct* layer = texture; layer != nullptr && i < recordCount; layer = layer->Next, ++i)
    {
        const LayerReflectionRecord& record = records[i];
        // A layer whose normal agrees with the first one's would send its mirror ray in the
        // direction that total internal reflection has already followed. A layer with different
        // bumps points elsewhere and is still traced.
        if (totalInternalReflection && std::fabs(record.normal[0] - s.firstNormal[0]) < 1e-10 &&
            std::fabs(record.normal[1] - s.firstNormal[1]) < 1e-10 &&
            std::fabs(record.normal[2] - s.firstNormal[2]) < 1e-10)
            continue; // already in the refracted part
        if (record.reflectionColour == qel_base::RGBColour())
            continue;

        qel_base::RGBColour reflected;
        // The mirror direction follows the layer's own perturbed normal, with the geometric normal
        // given beside it. The weight in the record already includes the reflectivity and the
        // layers above.
        ComputeReflection(&LayerFinish(layer), s.isect.IPoint, s.ray, record.normal, s.rawNormal, reflected,
                          float(record.weight));
        // The exponent was copied from the layer's finish when the record was made. It acts on the
        // light the ray brought back, channel by channel, before the reflectivity scales it.
        if (record.reflectionExponent == 1.0f)
            resultColour += record.reflectionColour * reflected;
        else
            for (int k = 0; k < 3; ++k)
                resultColour[k] += record.reflectionColour[k] * std::pow(reflected[k], record.reflectionExponent);
    }
}

} // namespace qel

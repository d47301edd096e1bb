// The object base class, compound objects, bounding-box helpers and the
// operations on whole objects: copy, release, transformation with attached
// data, clipping and bounding tests and the nearest-hit search.
#include "core/shape/object.h"

#include <algorithm>
#include <cmath>

#include "core/material/interior.h"
#include "core/material/texture.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/nearesthit.h"

namespace qel
{

// --------------------------------------------------------------------------
// Pooled stacks

IntersectionStack* PooledIntersectionStack::NewStack()
{
    return new IntersectionStack();
}

// Runs from the holder's destructor when the pool's size equals its capacity, so the push has to
// allocate. An exception leaving a destructor would end the program, hence the catch.
void PooledIntersectionStack::GiveBackGrowing() noexcept
{
    try
    {
        mPool.push_back(std::move(mStack));
    }
    catch (...)
    {
        // Growing the pool failed: the stack is simply not reused (it goes
        // with this holder).
    }
}

// --------------------------------------------------------------------------
// ObjectBase

ObjectBase::ObjectBase(int typeBits)
    : TypeBits(typeBits), BBox(BoundingBox::Unbounded()), PhotonSpacing(0.0f), ImportanceSet(false),
      RadiosityImportance(0.0), Flags(0)
{
}

// Children are not a base field, so a compound source still holds its own after this; a derived
// class that wants them has to move them itself before the source is freed.
ObjectBase::ObjectBase(ObjectBase& source, TakeOverTag)
    : TypeBits(CsgType | CompoundObjectType), SurfaceTexture(std::move(source.SurfaceTexture)),
      InsideTexture(std::move(source.InsideTexture)), MaterialInterior(std::move(source.MaterialInterior)),
      BoundingObjects(std::move(source.BoundingObjects)), ClippingObjects(std::move(source.ClippingObjects)),
      GroupLights(std::move(source.GroupLights)), BBox(source.BBox), ShapeTransform(std::move(source.ShapeTransform)),
      MappingTransform(std::move(source.MappingTransform)), PhotonSpacing(source.PhotonSpacing),
      ImportanceSet(source.ImportanceSet), RadiosityImportance(source.RadiosityImportance), Flags(source.Flags),
      ParsedAt(std::move(source.ParsedAt))
{
    // Free_Object on the source walks its bounding and clipping lists, so a pointer left in them
    // would be freed while the new object still uses it.
    source.MaterialInterior.reset();
    source.BoundingObjects.clear();
    source.ClippingObjects.clear();
    source.GroupLights.clear();
}

// The bounding, clipping and light lists are copied as bare pointers and the interior reference is
// shared. Until Duplicate_Object replaces them, such a copy must not go to Free_Object, which
// would free the source's bounding and clipping objects; a plain delete leaves them alone.
ObjectBase::ObjectBase(const ObjectBase& other)
    : TypeBits(other.TypeBits), SurfaceTexture(Clone_Textures(other.SurfaceTexture.get())),
      InsideTexture(Clone_Textures(other.InsideTexture.get())), MaterialInterior(other.MaterialInterior),
      BoundingObjects(other.BoundingObjects), ClippingObjects(other.ClippingObjects), GroupLights(other.GroupLights),
      BBox(other.BBox), ShapeTransform(CopyTransform(other.ShapeTransform.get())),
      MappingTransform(CopyTransform(other.MappingTransform.get())), PhotonSpacing(other.PhotonSpacing),
      ImportanceSet(other.ImportanceSet), RadiosityImportance(other.RadiosityImportance), Flags(other.Flags),
      ParsedAt(other.ParsedAt)
{
}

ObjectBase::~ObjectBase() = default;

void ObjectBase::UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData*) const
{
    result = Vector2d(hit->IPoint[0], hit->IPoint[1]);
}

ObjectBase* ObjectBase::Invert()
{
    // Toggling instead of setting makes a second inversion restore the original state.
    Flags ^= InvertedFlag;
    return this;
}

// Picks the interior texture for an inside hit, falls back to the surface texture when there is
// none, and asks the CSG that reported the hit when the object has neither. An object's own
// texture therefore wins over that of its CSG, with the full weight of 1.
void ObjectBase::Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                                    TraceThreadData* thread) const
{
    Texture_Struct* texture = (hitInside && InsideTexture != nullptr) ? InsideTexture.get() : SurfaceTexture.get();
    if (texture != nullptr)
        textures.push_back(WeightedTexture(1.0f, texture));
    else if (hit->Csg != nullptr)
        hit->Csg->Determine_Textures(hit, hitInside, textures, thread);
}

// Slab test: on each axis the ray is between the two box planes for an interval of depths, and the
// box is met where the three intervals overlap. The octant must come from the same inverse
// direction, since it decides which plane of an axis is reached first.
bool ObjectBase::Intersect_BBox(int octant, const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                float maxDepth) const
{
    if (octant < 0 || octant > 7)
        return false;

    float nearT[3], farT[3];
    for (int a = 0; a < 3; ++a)
    {
        const float lower = BBox.Lower[a];
        const float upper = BBox.Lower[a] + BBox.Size[a];
        // The shift yields 4, 2 and 1 for x, y and z, the bit values that BBoxOctant assigns.
        const bool negative = (octant & (4 >> a)) != 0;
        // For planes at 2 and 5, a ray from 0 with direction 2 has inverse 0.5 and gets near 1 and
        // far 2.5. From 10 with direction -1 the planes swap roles: near is (5 - 10) * -1 = 5 and
        // far is (2 - 10) * -1 = 8.
        nearT[a] = ((negative ? upper : lower) - origin[a]) * inverseDirection[a];
        farT[a] = ((negative ? lower : upper) - origin[a]) * inverseDirection[a];
    }

    // Two intervals are disjoint when one begins after the other ends; intervals that merely touch
    // still count as overlapping.
    if (nearT[0] > farT[1] || nearT[1] > farT[0])
        return false;
    const float tmin = std::max(nearT[0], nearT[1]);
    const float tmax = std::min(farT[0], farT[1]);
    if (tmin > farT[2] || tmax < nearT[2])
        return false;
    // The overlap must begin before maxDepth and end beyond 1e-4. A box behind the origin fails
    // the second condition, while a box around the origin has a negative start and a positive end
    // and passes.
    return std::max(tmin, nearT[2]) < maxDepth && std::min(tmax, farT[2]) > 1.0e-4f;
}

bool ObjectBase::Intersect_BBox_Ray(const Ray& ray, float maxDepth) const
{
    BBoxVector3d origin, inverseDirection;
    for (int a = 0; a < 3; ++a)
    {
        origin[a] = float(ray.Origin[a]);
        // A zero component gives an infinite inverse. With the origin strictly between that axis's
        // planes the interval becomes minus to plus infinity, so the axis does not restrict the
        // ray.
        inverseDirection[a] = float(1.0 / ray.Direction[a]);
    }
    // This is a virtual call, so a class that overrides Intersect_BBox alone gets its own test
    // here too.
    return Intersect_BBox(BBoxOctant(inverseDirection), origin, inverseDirection, maxDepth);
}

void ObjectBase::SendShutdownMessages(CoreMessenger&) {}

CompoundObject::CompoundObject(const CompoundObject& other) : ObjectBase(other)
{
    // With the room reserved, push_back cannot fail after a child has been duplicated, which would
    // lose the new child.
    Children.reserve(other.Children.size());
    try
    {
        for (ObjectBase* child : other.Children)
            Children.push_back(Duplicate_Object(child));
    }
    catch (...)
    {
        // The destructor of an object whose constructor throws does not run, and the list holds
        // bare pointers, so the children copied so far have to be released here.
        Free_Objects(Children);
        throw;
    }
}

ObjectBase* CompoundObject::Invert()
{
    // The loop variable refers to the list entry itself because a child's Invert may return a
    // different object, which then takes the child's place.
    for (ObjectBase*& child : Children)
        if (child != nullptr)
            child = child->Invert();
    Flags ^= InvertedFlag;
    return this;
}

// --------------------------------------------------------------------------
// Boxes

void Transform_BBox(BoundingBox& box, const qel::Transform* transform)
{
    if (transform == nullptr)
        return;

    const Vector3d lower(box.Lower[0], box.Lower[1], box.Lower[2]);
    const Vector3d size(box.Size[0], box.Size[1], box.Size[2]);
    // The limits start inverted, so the first corner sets both of them.
    Vector3d mins(HUGE_VAL), maxs(-HUGE_VAL);
    for (int i = 0; i < 8; ++i)
    {
        // The three low bits of i choose the near or far side on x, y and z: i = 5 is the corner
        // with far x, near y and far z.
        Vector3d corner(lower[0] + ((i & 1) ? size[0] : 0.0), lower[1] + ((i & 2) ? size[1] : 0.0),
                        lower[2] + ((i & 4) ? size[2] : 0.0));
        Transform_Point(corner, corner, transform);
        for (int a = 0; a < 3; ++a)
        {
            mins[a] = std::min(mins[a], corner[a]);
            maxs[a] = std::max(maxs[a], corner[a]);
        }
    }
    for (int a = 0; a < 3; ++a)
    {
        // Clamping keeps an unbounded box at its standard size: scaled by 3 it would run from
        // -3e10 to 3e10, and it comes back as lower corner -1e10 and size 2e10.
        mins[a] = std::max(mins[a], -double(kBoundHuge / 2));
        maxs[a] = std::min(maxs[a], double(kBoundHuge / 2));
        box.Lower[a] = float(mins[a]);
        box.Size[a] = float(maxs[a] - mins[a]);
    }
}

bool BBox_Contains_Point(const Vector3d& point, const BoundingBox& box)
{
    for (int a = 0; a < 3; ++a)
    {
        const double lower = box.Lower[a];
        // The sum is formed in double, so the upper face is not rounded to single precision before
        // the comparison.
        const double upper = lower + double(box.Size[a]);
        if (point[a] < lower || point[a] > upper)
            return false;
    }
    return true;
}

// --------------------------------------------------------------------------
// Copying and freeing
//
// One rule decides everywhere whether a clipping object is shared with the
// bounding list: it is when the bounding list holds the very same pointer.
// The copy shares the corresponding new bounding object, the transformation
// reaches it once (as a bounding object) and Free_Object frees it once.

bool Clip_Shared_With_Bounds(const ObjectBase* object, const ObjectBase* clip)
{
    // Compares addresses, so two separate objects with identical contents do not count as shared.
    return std::find(object->BoundingObjects.begin(), object->BoundingObjects.end(), clip) !=
           object->BoundingObjects.end();
}

// Copy() supplies the shape data, textures and transforms; the rest is then set from the source,
// and the attached objects are replaced by deep copies, so that source and copy can be transformed
// and freed independently.
ObjectBase* Duplicate_Object(ObjectBase* object)
{
    if (object == nullptr)
        return nullptr;

    ObjectBase* result = object->Copy();

    result->TypeBits = object->TypeBits;
    result->BoundingObjects = object->BoundingObjects;
    // The entries are still the source's pointers, but they give the list its length, which the
    // loop below relies on when it overwrites them by index.
    result->ClippingObjects = object->ClippingObjects;
    result->BBox = object->BBox;
    result->Flags = object->Flags;
    result->PhotonSpacing = object->PhotonSpacing;
    result->ImportanceSet = object->ImportanceSet;
    result->RadiosityImportance = object->RadiosityImportance;
    // The copy constructor copied these pointers to lights the object does not own; a duplicate
    // starts without them.
    result->GroupLights.clear();

    if (object->MaterialInterior != nullptr)
        result->MaterialInterior = std::make_shared<Interior>(*object->MaterialInterior);
    else
        result->MaterialInterior.reset();

    // Copy() has already given the result its own copies of the shape and
    // mapping transforms.

    if (!object->BoundingObjects.empty())
        result->BoundingObjects = Duplicate_Objects(object->BoundingObjects);

    // Must follow the duplication of the bounding list, whose copies stand at the same positions
    // as their sources. With bounds A, B and clips B, C, the clip B is found at position 1 and
    // becomes the second new bound, while C gets a copy of its own.
    for (std::size_t i = 0; i < object->ClippingObjects.size(); ++i)
    {
        ObjectBase* clip = object->ClippingObjects[i];
        const ObjectList& bounds = object->BoundingObjects;
        const ObjectList::const_iterator shared = std::find(bounds.begin(), bounds.end(), clip);
        if (shared != bounds.end())
            result->ClippingObjects[i] = result->BoundingObjects[std::size_t(shared - bounds.begin())];
        else
            result->ClippingObjects[i] = Duplicate_Object(clip);
    }

    return result;
}

// A null entry stays null instead of being dropped, so positions match the source list;
// Duplicate_Object depends on this to pair shared clips.
ObjectList Duplicate_Objects(const ObjectList& list)
{
    ObjectList result;
    result.reserve(list.size());
    for (ObjectBase* object : list)
        result.push_back(Duplicate_Object(object));
    return result;
}

void Free_Object(ObjectBase* object)
{
    if (object == nullptr)
        return;

    // Decide which clipping objects are separate before any bounding object
    // is freed.
    ObjectList separateClips;
    // The test needs the bounding list intact, and Free_Objects empties it.
    for (ObjectBase* clip : object->ClippingObjects)
        if (!Clip_Shared_With_Bounds(object, clip))
            separateClips.push_back(clip);

    Free_Objects(object->BoundingObjects);

    object->MappingTransform.reset();

    for (ObjectBase* clip : separateClips)
        Free_Object(clip);
    // The remaining pointers refer to freed objects, the shared ones having gone with the bounding
    // list.
    object->ClippingObjects.clear();

    // The destructor does not free children, so this has to happen before the delete.
    if (CompoundObject* compound = As_Compound(object))
        Free_Objects(compound->Children);

    delete object;
}

// Emptying the list leaves no pointers to freed objects behind, so a second call on it does
// nothing.
void Free_Objects(ObjectList& list)
{
    for (ObjectBase* object : list)
        Free_Object(object);
    list.clear();
}

// --------------------------------------------------------------------------
// Transformations

namespace
{

/// The steps every Apply operation shares; `apply` recurses into bounding
/// and clipping objects, `own` is the object's own operation.
template <typename ApplyFn, typename OwnFn>
void ApplyToObject(ObjectBase* object, const qel::Transform* transform, ApplyFn apply, OwnFn own)
{
    if (object == nullptr)
        return;

    for (ObjectBase* bound : object->BoundingObjects)
        if (bound != nullptr)
            apply(bound);

    // A shared clip has already been moved by the loop above; a second pass would shift it by 10
    // under a translation by 5.
    for (ObjectBase* clip : object->ClippingObjects)
        if (clip != nullptr && !Clip_Shared_With_Bounds(object, clip))
            apply(clip);

    if (!object->HasFlag(UVMappingFlag))
    {
        if (object->SurfaceTexture != nullptr)
            Transform_Textures(object->SurfaceTexture.get(), transform);
        if (object->InsideTexture != nullptr)
            Transform_Textures(object->InsideTexture.get(), transform);
    }

    // The mapping transform is created at the first transformation, and later ones are composed
    // onto it. This happens even with UVMappingFlag, which exempts the textures alone.
    if (object->MappingTransform == nullptr)
        object->MappingTransform = MakeTransform();
    Compose_Transforms(object->MappingTransform.get(), transform);

    if (object->MaterialInterior != nullptr)
        object->MaterialInterior->Transform(transform);

    // Children of a compound object are not visited here, so moving them is left to the object's
    // own operation.
    own(object);
}

} // namespace

// Attached objects go through the whole of Apply_Translation, so their own bounds, clips and
// textures follow. Textures, mapping and interior see just the transform, while Translate gets the
// vector as well, so both must describe the same movement.
void Apply_Translation(ObjectBase* object, const Vector3d& vector, const qel::Transform* transform)
{
    ApplyToObject(
        object, transform, [&](ObjectBase* o) { Apply_Translation(o, vector, transform); },
        [&](ObjectBase* o) { o->Translate(vector, transform); });
}

void Apply_Rotation(ObjectBase* object, const Vector3d& angles, const qel::Transform* transform)
{
    ApplyToObject(
        object, transform, [&](ObjectBase* o) { Apply_Rotation(o, angles, transform); },
        [&](ObjectBase* o) { o->Rotate(angles, transform); });
}

void Apply_Scale(ObjectBase* object, const Vector3d& factors, const qel::Transform* transform)
{
    ApplyToObject(
        object, transform, [&](ObjectBase* o) { Apply_Scale(o, factors, transform); },
        [&](ObjectBase* o) { o->Scale(factors, transform); });
}

void Apply_Transform(ObjectBase* object, const qel::Transform* transform)
{
    ApplyToObject(
        object, transform, [&](ObjectBase* o) { Apply_Transform(o, transform); },
        [&](ObjectBase* o) { o->Transform(transform); });
}

// --------------------------------------------------------------------------
// Clipping and bounding tests

bool Point_Inside_Clips(const Vector3d& point, const ObjectList& clips, TraceThreadData* thread)
{
    RenderStatistics& stats = thread->Stats();
    for (const ObjectBase* clip : clips)
    {
        // Counted before the test and again on success, so a failing clip adds one test and no
        // success. Clips nested inside a clip are checked through Point_Inside_Object, which does
        // not count them.
        stats[StatClippingObjectTests]++;
        for (const ObjectBase* inner : clip->ClippingObjects)
            if (!Point_Inside_Object(point, inner, thread))
                return false;
        if (!clip->Inside(point, thread))
            return false;
        stats[StatClippingObjectSucceeded]++;
    }
    return true;
}

// Recurses through the clips of clips, so a point counts as inside when the object and its whole
// tree of clipping objects contain it.
bool Point_Inside_Object(const Vector3d& point, const ObjectBase* object, TraceThreadData* thread)
{
    for (const ObjectBase* clip : object->ClippingObjects)
        if (!Point_Inside_Object(point, clip, thread))
            return false;
    return object->Inside(point, thread);
}

bool Ray_Enters_Bounds(const Ray& ray, const ObjectList& bounds, TraceThreadData* thread)
{
    RenderStatistics& stats = thread->Stats();
    for (const ObjectBase* bound : bounds)
    {
        stats[StatBoundingObjectTests]++;
        // The hit itself is thrown away; what matters is whether the search finds one.
        Intersection scratch;
        // A full search, which tests the bound's own bounding objects in turn and borrows a
        // further stack from the pool, so bounds can be nested.
        if (!Nearest_Intersection(&scratch, bound, ray, thread))
        {
            // No surface ahead: the ray must start inside the bounding object.
            for (const ObjectBase* clip : bound->ClippingObjects)
                if (!Point_Inside_Object(ray.Origin, clip, thread))
                    return false;
            // Needed for a bound such as a half-space, where a ray can start inside and run away
            // from the surface without ever crossing it.
            if (!bound->Inside(ray.Origin, thread))
                return false;
        }
        stats[StatBoundingObjectSucceeded]++;
    }
    return true;
}

// --------------------------------------------------------------------------
// Nearest-hit search

namespace
{

// Computes what the box tests need from a ray once, so that the prepared searches can reuse it for
// many objects.
void PrepareBBoxRay(const Ray& ray, int& octant, BBoxVector3d& origin, BBoxVector3d& inverseDirection)
{
    for (int a = 0; a < 3; ++a)
    {
        origin[a] = float(ray.Origin[a]);
        inverseDirection[a] = float(1.0 / ray.Direction[a]);
    }
    octant = BBoxOctant(inverseDirection);
}

using nearesthit::RayReachesObject;
using nearesthit::TakeNearestHit;

bool NearestPrepared(Intersection* result, const ObjectBase* object, const Ray& ray, int octant,
                     const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                     const RayObjectCondition* condition, TraceThreadData* thread)
{
    if (!RayReachesObject(object, ray, octant, origin, inverseDirection, thread))
        return false;

    // Borrowed after the box and bounding tests, so a rejected object does not touch the pool. The
    // holder's destructor empties the stack and returns it on both ways out.
    PooledIntersectionStack stack(thread->stackPool);
    if (!object->All_Intersections(ray, *stack, thread))
        return false;
    // The bound equals the maximum depth and so excludes nothing more. The result is written when
    // a hit is taken and otherwise keeps its old contents.
    return TakeNearestHit(*result, *stack, object, ray, kMaxIsectDepth, kMaxIsectDepth, condition);
}

} // namespace

bool Nearest_Intersection(Intersection* result, const ObjectBase* object, const Ray& ray, TraceThreadData* thread)
{
    int octant;
    BBoxVector3d origin, inverseDirection;
    PrepareBBoxRay(ray, octant, origin, inverseDirection);
    return NearestPrepared(result, object, ray, octant, origin, inverseDirection, nullptr, thread);
}

bool Nearest_Intersection_Cond(Intersection* result, const ObjectBase* object, const Ray& ray,
                               const RayObjectCondition& condition, TraceThreadData* thread)
{
    int octant;
    BBoxVector3d origin, inverseDirection;
    PrepareBBoxRay(ray, octant, origin, inverseDirection);
    return NearestPrepared(result, object, ray, octant, origin, inverseDirection, &condition, thread);
}

// The octant, origin and inverse direction must belong to this very ray: the box test uses them,
// while the hits are computed from the ray itself.
bool Nearest_Intersection_Prepared(Intersection* result, const ObjectBase* object, const Ray& ray, int octant,
                                   const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                   TraceThreadData* thread)
{
    return NearestPrepared(result, object, ray, octant, origin, inverseDirection, nullptr, thread);
}

bool Nearest_Intersection_Prepared_Cond(Intersection* result, const ObjectBase* object, const Ray& ray, int octant,
                                        const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                        const RayObjectCondition& condition, TraceThreadData* thread)
{
    return NearestPrepared(result, object, ray, octant, origin, inverseDirection, &condition, thread);
}

// With best.Depth at 5, hits at 7 and 5 leave best alone, and a hit at 3 replaces it and becomes
// the limit for the next object. A freshly constructed best has depth 2e10, so hits beyond that
// are not taken.
bool Nearer_Intersection_Prepared(Intersection& best, const ObjectBase* object, const Ray& ray, int octant,
                                  const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                  const RayObjectCondition* condition, IntersectionStack& stack,
                                  TraceThreadData* thread)
{
    return nearesthit::NearerPrepared(best, object, ray, octant, origin, inverseDirection, condition, stack, thread);
}

// For hits pushed at depths 3, 5, 3 the scan starts at the last one and takes it; 5 is farther and
// the first 3 is not strictly nearer, so the last stays. With a bound of 3 none qualifies and the
// result is unchanged.
bool Take_Nearest_Hit(Intersection& result, const IntersectionStack& stack, const ObjectBase* object, const Ray& ray,
                      double maxDepth, double bound, const RayObjectCondition* condition)
{
    return TakeNearestHit(result, stack, object, ray, maxDepth, bound, condition);
}

} // namespace qel

// Union, merge and intersection: the three intersection rules with the
// ray-kind visibility of members, inside tests, textures, the shared box
// computation, transformations, inversion to the dual class and copying.
#include "core/shape/csg.h"

#include <algorithm>

#include "core/lighting/lightsource.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/plane.h"
#include "core/shape/quadric.h"

namespace qel
{

namespace
{

/// A light source without a visible shape: CSG inside tests skip it.
inline bool IsShapelessLight(const ObjectBase* object)
{
    // The compound test must precede the cast, which is valid only for compound objects. A light
    // that has members is not skipped.
    return object->HasType(LightSourceType) && object->HasType(CompoundObjectType) &&
           static_cast<const CompoundObject*>(object)->Children.empty();
}

/// Height fields keep out of an intersection's box. They are the only
/// shapes that accept "hierarchy" while being neither patches (meshes) nor
/// Sturm-capable (blobs).
inline bool IsHeightField(const ObjectBase* object)
{
    return (object->TypeBits & (HierarchyOkType | PatchObjectType | SturmOkType)) == HierarchyOkType;
}

/// Whether the member's flags hide it from this ray. The merge also hides a
/// no_image member from primary rays, since it cuts its inner surfaces.
inline bool HiddenByFlags(const Ray& ray, const ObjectBase* member, bool merge)
{
    if (member->HasFlag(NoReflectionFlag) && ray.IsReflectionRay())
        return true;
    if (member->HasFlag(NoRadiosityFlag) && ray.IsRadiosityRay())
        return true;
    if (member->HasFlag(NoImageFlag))
    {
        // A ray flagged as both refracted and reflected does not count here, so it still sees a
        // no_image member. In a union primary rays also pass, and such a member's hits reach the
        // stack.
        const bool refractedOnly = ray.IsRefractionRay() && !ray.IsReflectionRay();
        if (merge ? (ray.IsPrimaryRay() || refractedOnly) : (refractedOnly && !ray.IsPrimaryRay()))
            return true;
    }
    return false;
}

/// Whether a union or merge tests the member for this ray.
inline bool MemberVisible(const Ray& ray, const ObjectBase* member, bool merge)
{
    // For shadow rays NoShadowFlag alone decides; the reflection, radiosity and image flags are
    // not consulted.
    if (ray.IsShadowTestRay())
        return !member->HasFlag(NoShadowFlag);
    return !HiddenByFlags(ray, member, merge);
}

// A member without bounding objects is always admitted. The test only saves work on the member's
// own surfaces and says nothing about whether a point lies inside it.
inline bool EntersBounds(const Ray& ray, const ObjectBase* member, TraceThreadData* thread)
{
    return member->BoundingObjects.empty() || Ray_Enters_Bounds(ray, member->BoundingObjects, thread);
}

/// The members' hits, collected member by member on a pooled stack: the
/// members `admit` lets through are intersected, and the hits `keep`
/// accepts go on `stack`, reported through `csg`. True when any did.
template <class Admit, class Keep>
inline bool PassMemberHits(const CSG* csg, const Ray& ray, IntersectionStack& stack, TraceThreadData* thread,
                           Admit admit, Keep keep)
{
    // One local stack serves all members because the inner loop empties it before the next member
    // is intersected.
    PooledIntersectionStack local(thread->stackPool);
    bool found = false;
    for (const ObjectBase* member : csg->Children)
    {
        if (!admit(member))
            continue;
        member->All_Intersections(ray, *local, thread);
        while (!local->empty())
        {
            Intersection& hit = local->top();
            if (keep(hit, member))
            {
                // In nested CSG the outer filter runs later and overwrites the inner value, so the
                // hit ends up naming the outermost object that filtered it. It must be pushed
                // before the pop, since `hit` refers to the top of the local stack.
                hit.Csg = csg;
                stack.push(hit);
                found = true;
            }
            local->pop();
        }
    }
    return found;
}

} // namespace

// --------------------------------------------------------------------------
// Shared CSG operations

CSG::CSG(CSG& source, TakeOverTag tag, int splitUnion) : CompoundObject(source, tag), SplitUnion(splitUnion)
{
    // Used by Invert, which deletes the source afterwards: clearing its list leaves the new object
    // as the sole holder of the members.
    Children = std::move(source.Children);
    source.Children.clear();
}

// Leaves the result untouched: hits carry the member shape that produced them, and that shape
// supplies the normal.
void CSG::Normal(Vector3d&, Intersection*, TraceThreadData*) const {}

// Moves each member and then this object's own box. Compute_BBox could not replace the last step,
// as it keeps the present box unless the new one has a smaller volume.
void CSG::Translate(const Vector3d& vector, const qel::Transform* transform)
{
    for (ObjectBase* member : Children)
        if (member != nullptr)
            Apply_Translation(member, vector, transform);
    Transform_BBox(BBox, transform);
}

void CSG::Rotate(const Vector3d& angles, const qel::Transform* transform)
{
    for (ObjectBase* member : Children)
        if (member != nullptr)
            Apply_Rotation(member, angles, transform);
    Transform_BBox(BBox, transform);
}

void CSG::Scale(const Vector3d& factors, const qel::Transform* transform)
{
    for (ObjectBase* member : Children)
        if (member != nullptr)
            Apply_Scale(member, factors, transform);
    Transform_BBox(BBox, transform);
}

void CSG::Transform(const qel::Transform* transform)
{
    for (ObjectBase* member : Children)
        if (member != nullptr)
            Apply_Transform(member, transform);
    Transform_BBox(BBox, transform);
}

// An intersection takes the overlap of its members' boxes, a union or merge their hull: x ranges
// [-1, 1] and [0, 3] give [0, 1] and [-1, 3]. The stored box is replaced only by a result of
// smaller volume.
void CSG::Compute_BBox()
{
    Vector3d lower, upper;
    if (IsIntersection())
    {
        lower = Vector3d(-2.0e10);
        upper = Vector3d(2.0e10);
        std::vector<Quadric*> quadrics;
        for (ObjectBase* member : Children)
        {
            // An inverted member fills the space outside its surface, so its box sets no limit on
            // the intersection.
            if (member->HasFlag(InvertedFlag) || IsHeightField(member))
                continue;
            Vector3d lo, hi;
            if (Quadric* quadric = dynamic_cast<Quadric*>(member))
            {
                // Quadrics wait until the other members have narrowed the range, since their box
                // is computed within given limits; handling them in member order would give them
                // looser ones.
                quadrics.push_back(quadric);
                continue;
            }
            if (const Plane* plane = dynamic_cast<const Plane*>(member))
            {
                Plane::Half_Space_BBox(*plane, lo, hi);
            }
            else
            {
                for (int a = 0; a < 3; ++a)
                {
                    lo[a] = member->BBox.Lower[a];
                    hi[a] = double(member->BBox.Lower[a]) + double(member->BBox.Size[a]);
                }
            }
            for (int a = 0; a < 3; ++a)
            {
                lower[a] = std::max(lower[a], lo[a]);
                upper[a] = std::min(upper[a], hi[a]);
            }
        }
        // Quadrics bound themselves within what the other members leave.
        for (Quadric* quadric : quadrics)
        {
            Vector3d lo = lower, hi = upper;
            // The limits already include the quadrics handled before this one, so each can tighten
            // the range for the next.
            quadric->Compute_Quadric_BBox_Within(lo, hi);
            for (int a = 0; a < 3; ++a)
            {
                lower[a] = std::max(lower[a], double(quadric->BBox.Lower[a]));
                upper[a] = std::min(upper[a], double(quadric->BBox.Lower[a]) + double(quadric->BBox.Size[a]));
            }
        }
    }
    else
    {
        // Without members the inside-out start values below would never be replaced, so the
        // present box stays.
        if (Children.empty())
            return;
        // Starting inside out lets the first member set both limits.
        lower = Vector3d(2.0e10);
        upper = Vector3d(-2.0e10);
        for (const ObjectBase* member : Children)
        {
            for (int a = 0; a < 3; ++a)
            {
                lower[a] = std::min(lower[a], double(member->BBox.Lower[a]));
                upper[a] = std::max(upper[a], double(member->BBox.Lower[a]) + double(member->BBox.Size[a]));
            }
        }
    }

    // Disjoint members of an intersection leave an upper limit below the lower one; the present
    // box is then kept.
    for (int a = 0; a < 3; ++a)
        if (upper[a] < lower[a])
            return;
    // Volumes are compared, not positions: a present box of volume 8 gives way to one of volume 6,
    // but stays when the new one has volume 8 or more.
    const double present = double(BBox.Size[0]) * double(BBox.Size[1]) * double(BBox.Size[2]);
    const Vector3d extent = upper - lower;
    if (present <= extent[0] * extent[1] * extent[2])
        return; // a recomputation can only shrink the box

    for (int a = 0; a < 3; ++a)
    {
        BBox.Lower[a] = float(lower[a]);
        BBox.Size[a] = float(extent[a]);
    }
    // A side longer than a million units makes the whole box unbounded, even when the other two
    // are short.
    if (BBox.Size[0] > 1.0e6f || BBox.Size[1] > 1.0e6f || BBox.Size[2] > 1.0e6f)
        BBox = BoundingBox::Unbounded();
}

// Collects the textures of the members that contain the hit point, descending into compound
// members, and gives them equal weights. Textures already in the list when the call begins keep
// their weights.
void CSG::Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                             TraceThreadData* thread) const
{
    if (Children.empty())
        return;

    if (HasType(DifferenceType))
    {
        // Only the first member, and only where the point lies inside it.
        const ObjectBase* first = Children.front();
        if (!first->Inside(hit->IPoint, thread))
            return;
        // A compound first member sets the weights of what it adds; the averaging further down is
        // not reached for a difference.
        if (first->HasType(CompoundObjectType))
            first->Determine_Textures(hit, hitInside, textures, thread);
        else if (first->SurfaceTexture != nullptr)
            textures.push_back(WeightedTexture(1.0f, first->SurfaceTexture.get()));
        return;
    }

    const std::size_t before = textures.size();
    for (const ObjectBase* member : Children)
    {
        if (!member->Inside(hit->IPoint, thread))
            continue;
        if (member->HasType(CompoundObjectType))
            member->Determine_Textures(hit, hitInside, textures, thread);
        else if (member->SurfaceTexture != nullptr)
            textures.push_back(WeightedTexture(1.0f, member->SurfaceTexture.get()));
    }
    const std::size_t added = textures.size() - before;
    // Weights set by nested compounds are overwritten: one plain member plus a nested union that
    // added two textures at 1/2 gives three textures at 1/3 each. When nothing was added the
    // divisor is 1, which avoids dividing by zero.
    const float weight = 1.0f / float(added == 0 ? 1 : added);
    for (std::size_t i = before; i < textures.size(); ++i)
        textures[i].weight = weight;
}

CSG::CSG(const CSG& other) : CompoundObject(other), SplitUnion(other.SplitUnion)
{
    if (!HasType(LightGroupType))
        return;
    try
    {
        // The list is emptied before Make_Group_Lights_Local runs on the copy, so entries taken
        // from the source do not stay in it.
        GroupLights.clear();
        Make_Group_Lights_Local(this);
    }
    catch (...)
    {
        // No destructor frees the members of an object under construction.
        Free_Objects(Children);
        throw;
    }
}

// --------------------------------------------------------------------------
// Union

ObjectBase* CSGUnion::Copy()
{
    return new CSGUnion(*this);
}

// Keeps the hits of every visible member, including surfaces buried inside another member;
// dropping those is what the merge adds.
bool CSGUnion::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    thread->Stats()[StatCsgUnionTests]++;

    bool found = false;
    // On this path the hits do not pass through PassMemberHits, so the union does not enter itself
    // as their Csg.
    if (ClippingObjects.empty())
    {
        // The members push straight onto the caller's stack.
        for (const ObjectBase* member : Children)
            if (MemberVisible(ray, member, false) && EntersBounds(ray, member, thread))
                if (member->All_Intersections(ray, stack, thread))
                    found = true;
    }
    else
    {
        // With clipping objects each hit must be checked before the caller sees it, so the members
        // are collected on a local stack first.
        found = PassMemberHits(
            this, ray, stack, thread,
            [&](const ObjectBase* member)
            { return MemberVisible(ray, member, false) && EntersBounds(ray, member, thread); },
            [&](const Intersection& hit, const ObjectBase*)
            { return Point_Inside_Clips(hit.IPoint, ClippingObjects, thread); });
    }

    if (found)
        thread->Stats()[StatCsgUnionSucceeded]++;
    return found;
}

// One containing member is enough, and an empty union contains no point. The visibility flags play
// no part, as no ray is involved.
bool CSGUnion::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    for (const ObjectBase* member : Children)
        if (!IsShapelessLight(member) && Point_Inside_Object(point, member, thread))
            return true;
    return false;
}

// The complement of A or B is the complement of A and the complement of B, so the members are
// inverted and the class changes to an intersection. This object is deleted, so callers must go on
// with the returned pointer.
ObjectBase* CSGUnion::Invert()
{
    // A member may itself be replaced by a new object when inverted, as CSG members are, so the
    // list must take the returned pointer.
    for (ObjectBase*& member : Children)
        if (member != nullptr)
            member = member->Invert();
    // The inside tests here do not read this flag, because the inverted members already carry the
    // reversal. An enclosing intersection's Compute_BBox does read it and then ignores this
    // object's box.
    Flags ^= InvertedFlag;
    ObjectBase* dual = new CSGIntersection(*this, TakeOverTag());
    delete this;
    return dual;
}

// --------------------------------------------------------------------------
// Merge

ObjectBase* CSGMerge::Copy()
{
    return new CSGMerge(*this);
}

// Removes surfaces buried in other members. For unit spheres centred at x = 0 and x = 1, a ray
// along the x axis hits at -1, 1, 0 and 2; the hits at 1 and 0 lie inside the other sphere and are
// dropped, leaving -1 and 2.
bool CSGMerge::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    thread->Stats()[StatCsgMergeTests]++;

    const bool found = PassMemberHits(
        this, ray, stack, thread,
        [&](const ObjectBase* member) { return MemberVisible(ray, member, true) && EntersBounds(ray, member, thread); },
        [&](const Intersection& hit, const ObjectBase* member)
        {
            if (!ClippingObjects.empty() && !Point_Inside_Clips(hit.IPoint, ClippingObjects, thread))
                return false;
            // A hit inside another member is an inner surface.
            for (const ObjectBase* other : Children)
            {
                // A member hidden from this ray must not remove surfaces of the visible ones, or
                // the ray would find holes where the hidden member overlaps them. The hit's own
                // member is left out because the point lies on its surface.
                if (other == member || IsShapelessLight(other) || !MemberVisible(ray, other, true))
                    continue;
                if (Point_Inside_Object(hit.IPoint, other, thread))
                    return false;
            }
            return true;
        });

    if (found)
        thread->Stats()[StatCsgMergeSucceeded]++;
    return found;
}

// --------------------------------------------------------------------------
// Intersection

ObjectBase* CSGIntersection::Copy()
{
    return new CSGIntersection(*this);
}

// A hit counts only when every other member contains it: for unit spheres centred at x = 0 and x =
// 1, a ray along the x axis keeps the hits at 0 and 1. Unlike union and merge, members are not
// filtered by the ray-kind flags.
bool CSGIntersection::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    thread->Stats()[StatCsgIntersectionTests]++;

    const bool found = PassMemberHits(
        this, ray, stack, thread, [&](const ObjectBase* member) { return EntersBounds(ray, member, thread); },
        [&](const Intersection& hit, const ObjectBase* member)
        {
            for (const ObjectBase* other : Children)
            {
                if (other == member || IsShapelessLight(other))
                    continue;
                // This also asks members whose bounds the ray missed: they contribute no hits of
                // their own but still limit those of the others.
                if (!Point_Inside_Object(hit.IPoint, other, thread))
                    return false;
            }
            return ClippingObjects.empty() || Point_Inside_Clips(hit.IPoint, ClippingObjects, thread);
        });

    if (found)
        thread->Stats()[StatCsgIntersectionSucceeded]++;
    return found;
}

// A single member that does not contain the point decides. With no members, or only shapeless
// lights, every point counts as inside.
bool CSGIntersection::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    for (const ObjectBase* member : Children)
        if (!IsShapelessLight(member) && !Point_Inside_Object(point, member, thread))
            return false;
    return true;
}

// Mirrors the union's inversion, but the dual is a merge, so inverting a union twice yields a
// CSGMerge. Here too this object is gone afterwards and only the returned pointer may be used.
ObjectBase* CSGIntersection::Invert()
{
    for (ObjectBase*& member : Children)
        if (member != nullptr)
            member = member->Invert();
    Flags ^= InvertedFlag;
    ObjectBase* dual = new CSGMerge(*this, TakeOverTag());
    delete this;
    return dual;
}

} // namespace qel

// Constructive solid geometry: "union" (every surface of the members),
// "merge" (only the outer surfaces of the union), "intersection" (the
// surfaces inside all other members) and "difference" (an intersection whose
// later members the parser inverted). The union class also holds the lights
// of a light group. A union has "split_union" on by default.
//
// Inverting a CSG replaces it by its dual class (a union or merge becomes an
// intersection, an intersection a merge); the caller stores the returned
// object in place of the old one.
#ifndef QEL_CORE_SHAPE_CSG_H
#define QEL_CORE_SHAPE_CSG_H

#include "core/shape/object.h"

namespace qel
{

class CSG : public CompoundObject
{
public:
    /// "split_union": read only for a union that is not a merge.
    int SplitUnion;

    /// Does nothing: every hit a CSG reports names the member primitive.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// Transform every member with its attached data, then the own box.
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    /// Recomputes the box over the members; it can only shrink, and a box
    /// beyond 1e6 on any axis becomes the unbounded box.
    void Compute_BBox() override;
    /// The textures of the members that contain the hit point, equally
    /// weighted; for a difference only those of its first member.
    void Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                            TraceThreadData* thread) const override;

protected:
    explicit CSG(int splitUnion) : CompoundObject(CsgType | CompoundObjectType), SplitUnion(splitUnion) {}
    CSG(CSG& source, TakeOverTag tag, int splitUnion);
    /// Copies of the members (CompoundObject), and for a light group its
    /// lights made local to the copied members again.
    CSG(const CSG& other);
    CSG& operator=(const CSG&) = delete;

    virtual bool IsIntersection() const { return false; }
};

class CSGUnion : public CSG
{
public:
    CSGUnion() : CSG(1) {}

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Inside any member.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// Becomes an intersection of the inverted members.
    ObjectBase* Invert() override;

protected:
    CSGUnion(CSG& source, TakeOverTag tag) : CSG(source, tag, 1) {}
    CSGUnion(const CSGUnion&) = default;
    CSGUnion& operator=(const CSGUnion&) = delete;
};

class CSGMerge : public CSGUnion
{
public:
    CSGMerge() = default;
    /// Takes over the base fields and members of an intersection being
    /// inverted.
    CSGMerge(CSG& source, TakeOverTag tag) : CSGUnion(source, tag) {}

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;

protected:
    CSGMerge(const CSGMerge&) = default;
    CSGMerge& operator=(const CSGMerge&) = delete;
};

class CSGIntersection : public CSG
{
public:
    /// The object was parsed as a difference (its behaviour keys on
    /// DifferenceType, which the parser sets after the modifiers).
    bool IsDifference;

    explicit CSGIntersection(bool isDifference) : CSG(0), IsDifference(isDifference) {}
    /// Takes over the base fields and members of a union or merge being
    /// inverted.
    CSGIntersection(CSG& source, TakeOverTag tag) : CSG(source, tag, 0), IsDifference(false) {}

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    /// Inside every member.
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// Becomes a merge of the inverted members.
    ObjectBase* Invert() override;

protected:
    CSGIntersection(const CSGIntersection&) = default;
    CSGIntersection& operator=(const CSGIntersection&) = delete;

    bool IsIntersection() const override { return true; }
};

} // namespace qel

#endif

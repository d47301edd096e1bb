// The ovus: an egg shape about the object's y axis.
//
//     ovus { bottom radius, top radius  [sturm] }     sturm default off
//
// Three pieces of surfaces of revolution: the lower part of a bottom sphere
// centred at the origin, the upper part of a top sphere centred at the
// height of the bottom radius, and between them a band cut from a spindle
// torus whose circle (of the connecting radius) has its centre on the far
// side of the axis. The parser derives the band's fields from the two radii.
// Every hit carries its normal.
#ifndef QEL_CORE_SHAPE_OVUS_H
#define QEL_CORE_SHAPE_OVUS_H

#include "core/shape/object.h"

namespace qel
{

class Ovus : public ObjectBase
{
public:
    double bottom_radius;       ///< of the bottom sphere, centred at the origin
    double top_radius;          ///< of the top sphere, centred at (0, bottom_radius, 0)
    double horizontal_position; ///< H: the band circle's centre lies H from the axis, on the far side
    double vertical_position;   ///< V: height of the band circle's centre
    double bottom_vertical;     ///< the bottom sphere counts below this height, the band above
    double top_vertical;        ///< the top sphere counts above this height, the band below
    double connecting_radius;   ///< C: radius of the band circle

    Ovus();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normal stored with the hit.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    /// u around the axis from +x, v from the bottom (0) to the top (1) as
    /// seen from half the top radius above the origin.
    void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

    /// Distances along the object-space ray (unit direction) of the
    /// candidate hits: two on the bottom sphere, two on the top sphere, two
    /// on the band; -100 where there is none.
    void Intersect_Ovus(const Vector3d& origin, const Vector3d& direction, double candidates[6],
                        TraceThreadData* thread) const;

protected:
    Ovus(const Ovus&) = default;
    Ovus& operator=(const Ovus&) = delete;
};

} // namespace qel

#endif

// An object's inside: its index of refraction and dispersion, attenuation
// with distance, caustics and the participating media that fill it. Objects
// share interiors through shared pointers; copying an object copies its
// interior.
//
// Holds so far what rays and objects read of it: the hollow flag, which
// decides whether a ray is in hollow space, and the transformation that
// follows the object's own; the optical values and the media join it with
// the rest of the materials.
#ifndef QEL_CORE_MATERIAL_INTERIOR_H
#define QEL_CORE_MATERIAL_INTERIOR_H

#include "core/math/transform.h"

namespace qel
{

class Interior
{
public:
    /// The owning object's "hollow", copied in when the parser completes the
    /// object.
    int Hollow;

    Interior() : Hollow(0) {}

    /// Carries the media densities along with the object's transformations
    /// (there are no media yet).
    void Transform(const qel::Transform*) {}
};

} // namespace qel

#endif

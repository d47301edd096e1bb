// Normals: the perturbation of a surface normal by a pattern, a normal map,
// a slope map or one of the built-in bump functions ("normal { ... }").
// This unit holds the normal record, its create, copy, destroy and
// post-process operations, and the perturbation itself.
//   bump_size 0.5, accuracy 0.02
//   waves, ripples      the render thread's wave sources, the pattern's
//                       frequency and phase
//   wrinkles, bumps, dents, quilted (control0, control1)
//   facets              size 0.1, coords 0, metric 2
//   bump_map            an image map (imagemap.h)
//   any other pattern   its slope, sampled "accuracy" away; slope_map
//   normal_map          picks or blends other normals by the pattern value
#ifndef QEL_CORE_MATERIAL_NORMAL_H
#define QEL_CORE_MATERIAL_NORMAL_H

#include "core/material/blendmap.h"
#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// Type is one of the pattern type codes: 2 average, 3 uv mapping, 4 bump
/// map, 5 to 11 the built-in perturbations, 13 and above a pattern used
/// through its slope; 0 is an error when post-processed. The map, when
/// there is one, is a normal map or a slope map.
struct Tnormal_Struct : PatternHead<GenericNormalBlendMap>
{
    float Amount; ///< "bump_size"
    float Delta;  ///< "accuracy": the sampling distance of the slope method

    Tnormal_Struct() : Amount(0.5f), Delta(0.02f) {}
};

/// Type 0, Flags 0, a plain pattern, no map, Amount 0.5, Delta 0.02.
Tnormal_Struct* Create_Tnormal();

/// A new normal with a clone of the pattern and the same (shared) map;
/// null gives null.
Tnormal_Struct* Copy_Tnormal(const Tnormal_Struct* normal);

/// Releases the map and the pattern and frees the record; null is ignored.
void Destroy_Tnormal(Tnormal_Struct* normal);

/// Prepares a parsed normal once: throws "No normal type given." for a
/// normal without type, else marks it post-processed and post-processes its
/// map, handing down its do-not-scale-bumps bit. Null is ignored.
void Post_Tnormal(Tnormal_Struct* normal);

/// Perturbs `normal` at `point` and stores the result as the hit's
/// perturbed normal when a hit is given. A null tnormal leaves the normal
/// unchanged; so does a uv-mapped normal map without a hit. Normal-map
/// results are normalised, the others are not. Throws "Normal pattern not
/// yet implemented." for types without a perturbation (0, 1, 12, and 3
/// without a normal map) and "Invalid pattern type." when a built-in
/// perturbation holds a pattern of another class.
void Perturb_Normal(Vector3d& normal, const Tnormal_Struct* tnormal, const Vector3d& point, Intersection* isect,
                    const Ray* ray, TraceThreadData* thread);

} // namespace qel

#endif

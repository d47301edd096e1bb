// Pigments: the colour of a surface or of a medium's density at a point, as
// red, green, blue, filter and transmit. A pigment is a plain colour, a
// pattern whose value a colour map or pigment map turns into a colour, an
// average of its map's entries, its map's first entry at the hit's surface
// coordinates, an image map, or no pigment at all (black).
//
// The parser creates, copies and post-processes pigments; the tracer, the
// photon and media code and the function virtual machine evaluate them,
// concurrently and without changing them.
#ifndef QEL_CORE_MATERIAL_PIGMENT_H
#define QEL_CORE_MATERIAL_PIGMENT_H

#include <cmath>
#include <memory>

#include "base/colour.h"
#include "core/material/blendmap.h"
#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// Type is one of the pattern type codes: 0 none, 1 plain colour (Colour),
/// 2 average of the map, 3 uv mapping, 4 image map, 5 and above a pattern
/// whose value the map turns into a colour.
struct Pigment_Struct : PatternHead<GenericPigmentBlendMap>
{
    qel_base::TransColour Colour;       ///< of a plain pigment; zero otherwise
    qel_base::TransColour Quick_Colour; ///< used for quick renders; unset while its red is a NaN
};

/// Type 0, Flags 0, a plain pattern, no map, Colour zero and Quick_Colour
/// unset.
Pigment_Struct* Create_Pigment();

/// A new pigment with a clone of the pattern and the same (shared) map;
/// Colour is copied for plain pigments only. Null gives null.
Pigment_Struct* Copy_Pigment(const Pigment_Struct* pigment);

/// Releases the map and the pattern and frees the record; null is ignored.
void Destroy_Pigment(Pigment_Struct* pigment);

/// An owned pigment, released through Destroy_Pigment.
struct PigmentDeleter
{
    void operator()(Pigment_Struct* pigment) const { Destroy_Pigment(pigment); }
};
typedef std::unique_ptr<Pigment_Struct, PigmentDeleter> PigmentPtr;

/// An owned copy of a pigment (null gives null).
inline PigmentPtr Clone_Pigment(const Pigment_Struct* pigment)
{
    return PigmentPtr(Copy_Pigment(pigment));
}

/// The colour at a point. False only when an image map involved had no
/// colour for the point (callers take that as no colour here). A uv-mapped
/// pigment needs a hit; without one, and for an averaged or uv-mapped
/// pigment without a map, it throws. A plain pigment without a quick colour
/// (most pigments on the way of every ray) gives its colour without a call.
bool Compute_Pigment_Any(qel_base::TransColour& colour, const Pigment_Struct* pigment, const Vector3d& point,
                         const Intersection* isect, const Ray* ray, TraceThreadData* thread);
inline bool Compute_Pigment(qel_base::TransColour& colour, const Pigment_Struct* pigment, const Vector3d& point,
                            const Intersection* isect, const Ray* ray, TraceThreadData* thread)
{
    if (pigment->Type == PLAIN_PATTERN && std::isnan(pigment->Quick_Colour.red()))
    {
        colour = pigment->Colour;
        return true;
    }
    return Compute_Pigment_Any(colour, pigment, point, isect, ray, thread);
}

/// Prepares a parsed pigment for rendering once: a pigment without type
/// becomes plain black, a pattern without map gets its built-in colour map,
/// and the has-filter flag is set when the pigment can let light through
/// (then *hasFilter too, when given; it is never cleared). Throws "Missing
/// pigment" for null.
void Post_Pigment(Pigment_Struct* pigment, bool* hasFilter);

/// Legacy scenes: a plain pigment gets transmit := 1 − (1 − filter −
/// transmit) and filter := 0; any other pigment hands the call to its map.
/// Null is ignored.
void Convert_Pigment_Filter_To_Transmit(Pigment_Struct* pigment);

} // namespace qel

#endif

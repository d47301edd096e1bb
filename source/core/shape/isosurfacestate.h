// The isosurface root search's per-thread state: the running search's ray,
// its signed-value orientation and the last root-free segment proven, kept
// in the render thread's data so that the search allocates nothing.
#ifndef QEL_CORE_SHAPE_ISOSURFACESTATE_H
#define QEL_CORE_SHAPE_ISOSURFACESTATE_H

#include <cstdint>

#include "core/math/vector.h"

namespace qel
{

class IsoSurface;
class GenericFunctionContext;

/// One render thread's root-search state.
struct IsoSurfaceThreadState
{
    const IsoSurface* cache_owner = nullptr;
    GenericFunctionContext* context = nullptr;
    Vector3d origin;
    Vector3d direction;
    double direction_length = 0.0;
    double root_depth = 0.0;
    double min_value = 0.0;
    bool cache_valid = false;
    std::int32_t sign = 1;
};

} // namespace qel

#endif

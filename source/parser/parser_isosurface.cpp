// The "isosurface" statement: a user function F(x, y, z) compiled into the
// scene's function machine, the surface F = threshold cut to a box or
// sphere container, with its root-search settings. Range checks on the
// settings are warnings that fall back to the defaults.
//
//     isosurface {
//         function { expression }
//         [threshold float] [accuracy float] [max_gradient float]
//         [max_trace integer | all_intersections]
//         [evaluate P0, P1, P2] [open]
//         [contained_by { box { corner, corner } | sphere { centre, radius } }]
//         object modifiers
//     }
#include "parser/parser.h"

#include <algorithm>
#include <cstdint>
#include <memory>

#include "backend/control/backendscenedata.h"
#include "backend/vm/fnqelfpu.h"
#include "base/safemath.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/isosurface.h"

namespace qel
{

namespace
{

// Holds a shape while it is being parsed and frees it through ObjectDeleter if the scope is left
// before release() hands it on.
template <class T> using ShapeHolder = std::unique_ptr<T, ObjectDeleter>;

constexpr double kDefaultAccuracy = 0.001;
constexpr double kDefaultMaxGradient = 1.1;
constexpr std::int32_t kMaxTraceLimit = 10;

} // namespace

// Reads the braces after "contained_by". The container is replaced when a box or sphere is read;
// on any other token, as in an empty block, the token is put back and the container stays as it
// was.
void Parser::Parse_Iso_Container(std::shared_ptr<ContainedByShape>& container, ObjectBase& shape)
{
    Parse_Begin();
    Read_Token();
    switch (Token.Token_Id)
    {
    case BOX_TOKEN:
    {
        Parse_Begin();
        Vector3d corner1, corner2;
        Parse_Vector(corner1);
        Parse_Comma();
        Parse_Vector(corner2);
        Parse_End();
        // Sorts each axis on its own so that corner1 holds the minimum: <1, -1, 2> and <-1, 1, 0>
        // become <-1, -1, 0> and <1, 1, 2>.
        for (int axis = 0; axis < 3; ++axis)
            if (corner1[axis] > corner2[axis])
                std::swap(corner1[axis], corner2[axis]);
        container = std::make_shared<ContainedByBox>(corner1, corner2);
        break;
    }
    case SPHERE_TOKEN:
    {
        Parse_Begin();
        Vector3d centre;
        Parse_Vector(centre);
        Parse_Comma();
        const double radius = Parse_Float();
        Parse_End();
        container = std::make_shared<ContainedBySphere>(centre, radius);
        break;
    }
    default:
        Unget_Token();
        break;
    }
    // The caller passes the shape's own container member by reference, so the new container is
    // already in place when the bounds are recomputed.
    shape.Compute_BBox();
    Parse_End();
}

ObjectBase* Parser::Parse_Isosurface()
{
    Parse_Begin();
    // A copy of a declared object leaves here, before a new context slot is counted.
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<IsoSurface> iso(new IsoSurface());
    Scene_Data->ShutdownMessagesPossible = true;

    // The function must come first; the settings after it may stand in any order.
    Read_Token();
    if (Token.Token_Id != FUNCTION_TOKEN)
        Expected_Token_Error(FUNCTION_TOKEN);
    // Each isosurface evaluates through its own slot of the thread's
    // function-context table.
    SceneData& scene = *Scene_Data;
    // The slot is the count before it is raised: with 4 in use, this shape gets index 4, and the
    // table below grows to 5 entries so that the index is valid.
    iso->contextSlot = static_cast<std::uint32_t>(scene.FunctionContextCount);
    ++scene.FunctionContextCount;
    if (TraceThreadData* thread = GetParserThreadData())
        thread->functionContexts.resize(std::size_t(scene.FunctionContextCount));
    FunctionHandle* handle = Parse_Function_Block();
    iso->function = std::make_unique<FunctionVM::CustomFunction>(&Function_VM(), handle);

    // A repeated setting overwrites the earlier one. The first token that is no setting is put
    // back for Parse_Object_Mods.
    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case THRESHOLD_TOKEN:
            iso->threshold = Parse_Float();
            break;
        case ACCURACY_TOKEN:
            iso->accuracy = Parse_Float();
            break;
        case MAX_GRADIENT_TOKEN:
            iso->max_gradient = Parse_Float();
            break;
        case MAX_TRACE_TOKEN:
            iso->max_trace = static_cast<std::int16_t>(qel_base::SaturateToInt32(Parse_Float()));
            break;
        case ALL_INTERSECTIONS_TOKEN:
            // Same as writing max_trace 10; of the two keywords, the later one wins.
            iso->max_trace = kMaxTraceLimit;
            break;
        case EVALUATE_TOKEN:
            iso->evaluate = true;
            iso->evaluate_params[0] = Parse_Float();
            Parse_Comma();
            iso->evaluate_params[1] = Parse_Float();
            Parse_Comma();
            iso->evaluate_params[2] = Parse_Float();
            break;
        case OPEN_TOKEN:
            iso->capped = false;
            break;
        case CONTAINED_BY_TOKEN:
            Parse_Iso_Container(iso->container, *iso);
            break;
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    // The negated test also catches NaN, for which a plain "<= 0" would be false.
    if (!(iso->accuracy > 0.0))
    {
        Warning("Isosurface 'accuracy' is not positive. Using 0.001 (default).");
        iso->accuracy = kDefaultAccuracy;
    }
    if (!(iso->max_gradient.load() > 0.0))
    {
        Warning("Isosurface 'max_gradient' is not positive. Using 1.1 (default).");
        iso->max_gradient = kDefaultMaxGradient;
    }
    // The upper limit is tested before the lower: 25 becomes 10 and 0 becomes 1, each with its
    // warning. The value set by all_intersections equals the limit and passes silently.
    if (iso->max_trace > kMaxTraceLimit)
    {
        Warning("Isosurface 'max_trace' exceeds maximum of %d. Using maximum.", int(kMaxTraceLimit));
        iso->max_trace = kMaxTraceLimit;
    }
    if (iso->max_trace < 1)
    {
        Warning("Isosurface 'max_trace' is not positive. Using 1 (default).");
        iso->max_trace = 1;
    }

    // Ownership passes to Parse_Object_Mods, and its result is what the caller gets.
    return Parse_Object_Mods(iso.release());
}

} // namespace qel

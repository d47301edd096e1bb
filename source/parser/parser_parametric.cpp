// The "parametric" statement: three user functions of u and v compiled into
// the scene's function machine, the (u, v) range, the search settings, the
// container, and the optional parse-time precomputation of the bounds of
// the top subdivision levels.
//
//     parametric {
//         function { x(u,v) }, function { y(u,v) }, function { z(u,v) }
//         <u1, v1>, <u2, v2>
//         [precompute depth [x] [y] [z]] [accuracy float] [max_gradient float]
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
#include "core/shape/parametric.h"

namespace qel
{

namespace
{

constexpr double kDefaultAccuracy = 0.001;
constexpr double kDefaultMaxGradient = 1.0;

} // namespace

ObjectBase* Parser::Parse_Parametric()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    std::unique_ptr<Parametric, ObjectDeleter> surface(new Parametric());

    // The three functions share one slot of the thread's function-context
    // table (one context of the scene's machine evaluates all of them).
    SceneData& scene = *Scene_Data;
    surface->contextSlot = static_cast<std::uint32_t>(scene.FunctionContextCount);
    ++scene.FunctionContextCount;
    if (TraceThreadData* thread = GetParserThreadData())
        thread->functionContexts.resize(std::size_t(scene.FunctionContextCount));

    for (std::unique_ptr<GenericScalarFunction>& function : surface->functions)
    {
        Read_Token();
        FunctionHandle* handle = nullptr;
        if (Token.Token_Id == FUNCTION_TOKEN)
            handle = Parse_Function_Block();
        else
        {
            // The token starts the expression itself (a function call, an
            // identifier or any other term).
            Unget_Token();
            handle = Parse_Function_Body();
        }
        function = std::make_unique<FunctionVM::CustomFunction>(&Function_VM(), handle);
        Parse_Comma();
    }

    double first[2], second[2];
    Parse_UV_Vect(first);
    Parse_Comma();
    Parse_UV_Vect(second);
    surface->u_min = std::min(first[0], second[0]);
    surface->u_max = std::max(first[0], second[0]);
    surface->v_min = std::min(first[1], second[1]);
    surface->v_max = std::max(first[1], second[1]);

    std::int32_t depth = 1;
    unsigned axes = 0;
    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case PRECOMPUTE_TOKEN:
        {
            depth = qel_base::SaturateToInt32(Parse_Float());
            axes = 0;
            const int axisTokens[3] = {X_TOKEN, Y_TOKEN, Z_TOKEN};
            for (int axis = 0; axis < 3; ++axis)
            {
                Parse_Comma();
                Read_Token();
                if (Token.Function_Id == axisTokens[axis])
                    axes |= 1u << axis;
                else
                    Unget_Token();
            }
            break;
        }
        case ACCURACY_TOKEN:
            surface->accuracy = Parse_Float();
            break;
        case MAX_GRADIENT_TOKEN:
            surface->max_gradient = Parse_Float();
            break;
        case CONTAINED_BY_TOKEN:
            Parse_Iso_Container(surface->container, *surface);
            break;
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    // Both settings size the subdivision's bounds and steps: zero or less
    // would make the search endless or the bounds meaningless.
    if (!(surface->accuracy > 0.0))
    {
        Warning("Parametric 'accuracy' is not positive. Using 0.001 (default).");
        surface->accuracy = kDefaultAccuracy;
    }
    if (!(surface->max_gradient > 0.0))
    {
        Warning("Parametric 'max_gradient' is not positive. Using 1.0 (default).");
        surface->max_gradient = kDefaultMaxGradient;
    }

    Parametric* shape = surface.get();
    ObjectPtr object(Parse_Object_Mods(surface.release()));
    if (axes != 0 && object.get() == shape)
    {
        try
        {
            shape->Precompute_Parametric_Values(axes, depth, &Function_Context());
        }
        catch (const qel_base::Exception& e)
        {
            if (e.frontendnotified())
                throw;
            Error("%s", e.what());
        }
    }
    return object.release();
}

} // namespace qel

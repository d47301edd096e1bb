// The statements of the complex shapes:
//   lathe { [spline kind] count, <r, h>, ... }
//   sor { count, <r, h>, ... [open] }
//   prism { [spline kind] [sweep kind] h1, h2, count, <x, z>, ... [open] }
//   sphere_sweep { interpolation count, centre, radius, ... [tolerance t] }
//   blob { threshold t | sphere { ... } | cylinder { ... } | component ... }
//   bicubic_patch { type n flatness f u_steps u v_steps v [uv_vectors ...]
//                   16 control points }
//   height_field { image [smooth] [water_level w] }
//   julia_fractal { <c> [algebra] [function] max_iteration precision slice }
//   ovus { bottom radius, top radius }
// Each statement may start with an object identifier instead, whose copy is
// then modified; otherwise the shape is built from its parameters, set up,
// and handed to the object modifiers, which read up to the closing brace.
// The point lists are checked here (counts, order, closed outlines) so that
// the shapes' set-up operations only ever see data they can use.
#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>
#include <vector>

#include "base/safemath.h"
#include "core/material/imagemap.h"
#include "core/material/pattern.h"
#include "core/material/texture.h"
#include "core/math/transform.h"
#include "core/bounding/boundingcylinder.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/bezier.h"
#include "core/shape/blob.h"
#include "core/shape/fractal.h"
#include "core/shape/heightfield.h"
#include "core/shape/lathe.h"
#include "core/shape/ovus.h"
#include "core/shape/prism.h"
#include "core/shape/sor.h"
#include "core/shape/sphere.h"
#include "core/shape/spheresweep.h"
#include "backend/control/backendscenedata.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Holds a shape that has not reached the object modifiers yet, so that an
/// error while its parameters are read frees it.
template <class T> using ShapeHolder = std::unique_ptr<T, ObjectDeleter>;

struct BlobComponentsDeleter
{
    void operator()(BlobComponentSpec* list) const { Destroy_Blob_Components(list); }
};

/// Point lists are read one point at a time; this much room is reserved at
/// first, so that a huge count alone reserves nothing before the points are
/// there.
constexpr std::size_t kInitialPointRoom = 256;

/// Points of a prism outline (and blob cylinder ends) closer than this on
/// every coordinate are the same point.
constexpr double kSamePointEpsilon = 1.0e-10;

/// Runs a shape's set-up operation. Those throw their own texts; the texts
/// reach the user with the position of the statement like every other
/// parse error.
template <class Setup> void Run_Setup(Parser& parser, Setup&& setup)
{
    try
    {
        setup();
    }
    catch (const qel_base::Exception& e)
    {
        if (e.frontendnotified())
            throw;
        parser.Error("%s", e.what());
    }
}

/// An integer parameter: a float expression, saturated.
std::int32_t Parse_Count(Parser& parser)
{
    return qel_base::SaturateToInt32(parser.Parse_Float());
}

/// One 2-D point after an optional comma.
Vector2d Parse_Point(Parser& parser)
{
    parser.Parse_Comma();
    double uv[2];
    parser.Parse_UV_Vect(uv);
    return Vector2d(uv[0], uv[1]);
}

/// Reads "open" when it follows (clearing ClosedFlag); any other token is
/// given back.
void Parse_Open(Parser& parser, ObjectBase* object)
{
    parser.Read_Token();
    if (parser.Token.Token_Id == OPEN_TOKEN)
        object->Flags &= ~ClosedFlag;
    else
        parser.Unget_Token();
}

bool Same_Point(const Vector2d& a, const Vector2d& b)
{
    return std::fabs(a[0] - b[0]) < kSamePointEpsilon && std::fabs(a[1] - b[1]) < kSamePointEpsilon;
}

/// Whether a linear, quadratic or cubic prism outline closes: every
/// sub-outline ends on a repetition of its first point. `firstPoint` is
/// set to the first point of the sub-outline the scan ended in.
bool Prism_Outline_Closed(const std::vector<Vector2d>& points, std::int32_t splineType, std::size_t& firstPoint)
{
    // The first point of a sub-outline follows its leading control points.
    const std::size_t lead = splineType == Prism::LinearSpline ? 0 : 1;
    const std::size_t step = splineType == Prism::LinearSpline ? 1 : (splineType == Prism::QuadraticSpline ? 2 : 3);
    firstPoint = lead;
    bool closed = false;
    std::size_t i = firstPoint + 1;
    while (i < points.size())
    {
        if (Same_Point(points[i], points[firstPoint]))
        {
            closed = true;
            firstPoint = i + step;
            i = firstPoint + 1;
        }
        else
        {
            closed = false;
            ++i;
        }
    }
    return closed;
}

/// Whether a Bezier prism outline closes: its segments of four points join
/// end to start, except where a sub-outline ends on its own first point.
bool Bezier_Outline_Closed(const std::vector<Vector2d>& points)
{
    std::size_t first = 0;
    for (std::size_t segment = 4; segment + 3 < points.size(); segment += 4)
    {
        const Vector2d& previousEnd = points[segment - 1];
        if (Same_Point(points[segment], previousEnd))
            continue;
        if (!Same_Point(previousEnd, points[first]))
            return false;
        first = segment;
    }
    return Same_Point(points.back(), points[first]);
}

double Length(const Vector3d& v)
{
    return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

static_assert(std::int32_t(Lathe::LinearSpline) == std::int32_t(Prism::LinearSpline) &&
                  std::int32_t(Lathe::QuadraticSpline) == std::int32_t(Prism::QuadraticSpline) &&
                  std::int32_t(Lathe::CubicSpline) == std::int32_t(Prism::CubicSpline) &&
                  std::int32_t(Lathe::BezierSpline) == std::int32_t(Prism::BezierSpline),
              "lathe and prism number their spline kinds alike");

/// The spline kind a keyword names (linear_spline to bezier_spline), stored
/// in `kind`; false, with `kind` unchanged, for any other token.
bool Spline_Kind_Of(std::int32_t token, std::int32_t& kind)
{
    switch (token)
    {
    case LINEAR_SPLINE_TOKEN:
        kind = Lathe::LinearSpline;
        return true;
    case QUADRATIC_SPLINE_TOKEN:
        kind = Lathe::QuadraticSpline;
        return true;
    case CUBIC_SPLINE_TOKEN:
        kind = Lathe::CubicSpline;
        return true;
    case BEZIER_SPLINE_TOKEN:
        kind = Lathe::BezierSpline;
        return true;
    default:
        return false;
    }
}

/// The fewest points of a lathe or prism outline for one spline kind, and
/// the error for fewer.
struct SplineCountRule
{
    std::int32_t minimum;
    const char* error;
};

/// Refuses a point count too small for the spline kind; rules are in kind
/// order (linear to Bezier). A Bezier outline takes four points per segment,
/// so its count must also be a multiple of four.
void Check_Spline_Count(Parser& parser, std::int32_t kind, std::int32_t count, const SplineCountRule (&rules)[4])
{
    if (kind < Lathe::LinearSpline || kind > Lathe::BezierSpline)
        return;
    const SplineCountRule& rule = rules[kind - Lathe::LinearSpline];
    if (count < rule.minimum || (kind == Lathe::BezierSpline && count % 4 != 0))
        parser.Error("%s", rule.error);
}

/// A lathe's or surface of revolution's last steps once it is set up: its
/// box, the object modifiers, and room in the render threads' buffers for
/// the bounding cylinders its set-up made.
template <class Shape> ObjectBase* Finish_Revolved_Shape(Parser& parser, ShapeHolder<Shape>& shape)
{
    shape->Compute_BBox();
    const std::int32_t cylinders =
        shape->spline != nullptr && shape->spline->Cylinders != nullptr ? shape->spline->Cylinders->CylinderCount : 0;
    ObjectBase* result = parser.Parse_Object_Mods(shape.release());
    parser.Note_Bounding_Cylinders(cylinders);
    return result;
}

} // namespace

// --------------------------------------------------------------------------
// Shared sizes of the render threads' buffers

void Parser::Note_Bounding_Cylinders(std::int32_t cylinders)
{
    if (cylinders <= Scene_Data->MaxLatheSegments)
        return;
    Scene_Data->MaxLatheSegments = cylinders;
    if (mThreadData != nullptr)
    {
        const std::size_t n = std::size_t(cylinders);
        mThreadData->bcylHits.reserve(4 * n);
        mThreadData->bcylRadiusCrossings.resize(2 * n);
        mThreadData->bcylHeightCrossings.resize(2 * n);
    }
}

// --------------------------------------------------------------------------
// Lathe, surface of revolution

ObjectBase* Parser::Parse_Lathe()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Lathe> lathe(new Lathe());
    for (;;)
    {
        Read_Token();
        if (!Spline_Kind_Of(Token.Token_Id, lathe->spline_type))
        {
            Unget_Token();
            break;
        }
    }

    static const SplineCountRule kLatheCounts[4] = {
        {2, "Lathe with linear splines must have at least two points."},
        {3, "Lathe with quadratic splines must have at least three points."},
        {4, "Lathe with cubic splines must have at least four points."},
        {4, "Lathe with Bezier splines must have four points per segment."},
    };
    const std::int32_t count = Parse_Count(*this);
    Check_Spline_Count(*this, lathe->spline_type, count, kLatheCounts);

    std::vector<Vector2d> points;
    points.reserve(std::min<std::size_t>(std::size_t(count), kInitialPointRoom));
    for (std::int32_t i = 0; i < count; ++i)
    {
        points.push_back(Parse_Point(*this));
        // The first and the last point only steer the spline's ends.
        if (i > 0 && i < count - 1 && points.back()[0] < 0.0)
            Error("Incorrect point in lathe.");
    }

    lathe->number = count;
    Run_Setup(*this, [&] { lathe->Compute_Lathe(points.data(), mThreadData); });
    return Finish_Revolved_Shape(*this, lathe);
}

ObjectBase* Parser::Parse_Sor()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Sor> sor(new Sor());
    const std::int32_t count = Parse_Count(*this);
    if (count < 4)
        Error("Surface of revolution must have at least four points.");

    std::vector<Vector2d> points;
    points.reserve(std::min<std::size_t>(std::size_t(count), kInitialPointRoom));
    for (std::int32_t i = 0; i < count; ++i)
    {
        points.push_back(Parse_Point(*this));
        // The heights from the second to the second-last point rise
        // strictly: the surface is a function of the height between them.
        const bool falls = i >= 2 && i <= count - 2 && points[i][1] <= points[i - 1][1];
        if (points[i][0] < 0.0 || falls)
            Error("Incorrect point in surface of revolution.");
    }
    Parse_Open(*this, sor.get());

    sor->number = count - 3;
    Run_Setup(*this, [&] { sor->Compute_Sor(points.data(), mThreadData); });
    return Finish_Revolved_Shape(*this, sor);
}

// --------------------------------------------------------------------------
// Prism

ObjectBase* Parser::Parse_Prism()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Prism> prism(new Prism());
    for (bool more = true; more;)
    {
        Read_Token();
        if (Spline_Kind_Of(Token.Token_Id, prism->spline_type))
            continue;
        switch (Token.Token_Id)
        {
        case LINEAR_SWEEP_TOKEN:
            prism->sweep_type = Prism::LinearSweep;
            break;
        case CONIC_SWEEP_TOKEN:
            prism->sweep_type = Prism::ConicSweep;
            break;
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    prism->height1 = Parse_Float();
    Parse_Comma();
    prism->height2 = Parse_Float();
    Parse_Comma();
    if (prism->height1 > prism->height2)
        std::swap(prism->height1, prism->height2);

    static const SplineCountRule kPrismCounts[4] = {
        {3, "Prism with linear splines must have at least three points."},
        {5, "Prism with quadratic splines must have at least five points."},
        {6, "Prism with cubic splines must have at least six points."},
        {4, "Prism with Bezier splines must have four points per segment."},
    };
    const std::int32_t count = Parse_Count(*this);
    Check_Spline_Count(*this, prism->spline_type, count, kPrismCounts);

    // One spare slot: an unclosed linear outline gets its first point again.
    std::vector<Vector2d> points;
    points.reserve(std::min<std::size_t>(std::size_t(count), kInitialPointRoom) + 1);
    for (std::int32_t i = 0; i < count; ++i)
        points.push_back(Parse_Point(*this));
    Parse_Open(*this, prism.get());

    if (prism->spline_type == Prism::BezierSpline)
    {
        if (!Bezier_Outline_Closed(points))
        {
            prism->Flags |= DegenerateFlag;
            Warning("Prism not closed. Ignoring it.");
        }
    }
    else
    {
        std::size_t first = 0;
        if (!Prism_Outline_Closed(points, prism->spline_type, first))
        {
            if (prism->spline_type == Prism::LinearSpline)
            {
                const Vector2d start = points[first];
                points.push_back(start);
                Warning("Linear prism not closed. Closing it.");
            }
            else
            {
                prism->Flags |= DegenerateFlag;
                Warning("Prism not closed. Ignoring it.");
            }
        }
    }

    prism->number = std::int32_t(points.size());
    Run_Setup(*this, [&] { prism->Compute_Prism(points.data(), mThreadData); });
    prism->Compute_BBox();
    return Parse_Object_Mods(prism.release());
}

// --------------------------------------------------------------------------
// Sphere sweep

ObjectBase* Parser::Parse_Sphere_Sweep()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<SphereSweep> sweep(new SphereSweep());
    Read_Token();
    switch (Token.Token_Id)
    {
    case LINEAR_SPLINE_TOKEN:
        sweep->SplineKind = SphereSweep::LinearSpline;
        break;
    case CUBIC_SPLINE_TOKEN:
        sweep->SplineKind = SphereSweep::CubicSpline;
        break;
    case B_SPLINE_TOKEN:
        sweep->SplineKind = SphereSweep::BSpline;
        break;
    default:
        Unget_Token();
        break;
    }
    if (sweep->SplineKind == -1)
        Error("Invalid type of interpolation.");

    Parse_Comma();
    const std::int32_t count = Parse_Count(*this);
    if (count < 2 || (sweep->SplineKind != SphereSweep::LinearSpline && count < 4))
        Error("Too few modeling spheres for interpolation type.");
    sweep->ControlSphereCount = count;
    sweep->ControlSpheres.reserve(std::min<std::size_t>(std::size_t(count), kInitialPointRoom));
    for (std::int32_t i = 0; i < count; ++i)
    {
        SweepSphere sphere;
        Parse_Comma();
        Parse_Vector(sphere.Centre);
        Parse_Comma();
        sphere.Radius = Parse_Float();
        sweep->ControlSpheres.push_back(sphere);
    }

    Read_Token();
    if (Token.Token_Id == TOLERANCE_TOKEN)
        sweep->HitTolerance = Parse_Float();
    else
        Unget_Token();

    Run_Setup(*this, [&] { sweep->Compute(); });
    sweep->Compute_BBox();
    return Parse_Object_Mods(sweep.release());
}

// --------------------------------------------------------------------------
// Blob

ObjectBase* Parser::Parse_Blob()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Blob> blob(new Blob());
    double threshold = 1.0;
    // The components, the last read at the head.
    std::unique_ptr<BlobComponentSpec, BlobComponentsDeleter> components;
    int count = 0;
    const auto add_component = [&]()
    {
        BlobComponentSpec* component = new BlobComponentSpec();
        component->Next = components.release();
        components.reset(component);
        ++count;
        return component;
    };

    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case THRESHOLD_TOKEN:
            threshold = Parse_Float();
            break;

        case SPHERE_TOKEN:
        {
            Parse_Begin();
            BlobComponentSpec* component = add_component();
            component->Kind = BlobSphereElement;
            Parse_Vector(component->Centre);
            Parse_Comma();
            const double radius = Parse_Float();
            component->RadiusSquared = radius * radius;
            Parse_Comma();
            Read_Token();
            if (Token.Token_Id != STRENGTH_TOKEN)
                Unget_Token();
            component->C2 = Parse_Float();
            Parse_Blob_Element_Mods(component);
            break;
        }

        case CYLINDER_TOKEN:
        {
            Parse_Begin();
            BlobComponentSpec* component = add_component();
            component->Kind = BlobCylinderElement;
            Vector3d base, apex;
            Parse_Vector(base);
            Parse_Comma();
            Parse_Vector(apex);
            Parse_Comma();
            const double radius = Parse_Float();
            component->RadiusSquared = radius * radius;
            Parse_Comma();
            Read_Token();
            if (Token.Token_Id != STRENGTH_TOKEN)
                Unget_Token();
            component->C2 = Parse_Float();

            Vector3d axis(apex[0] - base[0], apex[1] - base[1], apex[2] - base[2]);
            component->Length = Length(axis);
            if (component->Length < kSamePointEpsilon)
                Error("Degenerate cylindrical component in blob.");
            axis = Vector3d(axis[0] / component->Length, axis[1] / component->Length, axis[2] / component->Length);
            component->ElementTransform = NewTransform();
            Make_Frame_Transform(component->ElementTransform, base, axis, 1.0, 1.0);
            Parse_Blob_Element_Mods(component);
            break;
        }

        case COMPONENT_TOKEN:
        {
            BlobComponentSpec* component = add_component();
            component->Kind = BlobSphereElement;
            component->C2 = Parse_Float();
            Parse_Comma();
            const double radius = Parse_Float();
            component->RadiusSquared = radius * radius;
            Parse_Comma();
            Parse_Vector(component->Centre);
            break;
        }

        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    Run_Setup(*this, [&] { blob->Create_Blob_Element_Texture_List(components.get(), count); });
    ObjectPtr result(Parse_Object_Mods(blob.release()));
    Post_Textures(result->SurfaceTexture.get());
    Blob* made = dynamic_cast<Blob*>(result.get());
    if (made == nullptr)
        return result.release();
    int elements = 0;
    BlobComponentSpec* list = components.release();
    // Make_Blob consumes the list, also when it throws.
    Run_Setup(*this, [&] { elements = made->Make_Blob(threshold, list, count, mThreadData); });
    Scene_Data->HasBlobs = true;
    if (elements > Scene_Data->MaxBlobComponents)
        Scene_Data->MaxBlobComponents = elements;
    return result.release();
}

void Parser::Parse_Blob_Element_Mods(BlobComponentSpec* component)
{
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case PIGMENT_TOKEN:
        case NORMAL_TOKEN:
        case FINISH_TOKEN:
            Unget_Token();
            if (component->Texture == nullptr)
                component->Texture = Clone_Textures(Default_Texture.get());
            else if (component->Texture->Type != PLAIN_PATTERN)
                Layer_Textures(component->Texture, Clone_Textures(Default_Texture.get()));
            Parse_Top_Layer_Items(component->Texture.get());
            break;
        case TEXTURE_TOKEN:
        {
            Parse_Begin();
            TextureListPtr texture = Parse_Texture();
            Parse_End();
            Layer_Textures(component->Texture, std::move(texture));
            break;
        }
        case TRANSLATE_TOKEN:
        {
            Vector3d vector;
            Parse_Vector(vector);
            Blob::Translate_Component(component, vector);
            break;
        }
        case ROTATE_TOKEN:
        {
            Vector3d angles;
            Parse_Vector(angles);
            Blob::Rotate_Component(component, angles);
            break;
        }
        case SCALE_TOKEN:
        {
            Vector3d factors;
            Parse_Scale_Vector(factors);
            Blob::Scale_Component(component, factors);
            break;
        }
        case TRANSFORM_TOKEN:
        {
            qel::Transform local;
            Parse_Transform(&local);
            Blob::Transform_Component(component, &local);
            break;
        }
        case MATRIX_TOKEN:
        {
            qel::Transform local;
            Parse_Matrix_Transform(local);
            if (component->ElementTransform == nullptr)
            {
                component->Kind = BlobEllipsoidElement;
                component->ElementTransform = NewTransform();
            }
            Compose_Transforms(component->ElementTransform, &local);
            Transform_Textures(component->Texture.get(), &local);
            break;
        }
        default:
            Unget_Token();
            Parse_End();
            Post_Textures(component->Texture.get());
            return;
        }
    }
}

// --------------------------------------------------------------------------
// Bicubic patch

ObjectBase* Parser::Parse_Bicubic_Patch()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<BicubicPatch> patch(new BicubicPatch());
    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case TYPE_TOKEN:
            patch->PatchType = Parse_Count(*this);
            break;
        case FLATNESS_TOKEN:
            patch->Flatness = Parse_Float();
            break;
        case U_STEPS_TOKEN:
            patch->USteps = Parse_Count(*this);
            break;
        case V_STEPS_TOKEN:
            patch->VSteps = Parse_Count(*this);
            break;
        case ACCURACY_TOKEN:
            patch->Accuracy = Parse_Float();
            break;
        case UV_VECTORS_TOKEN:
            // The texture coordinates of the corners end the keywords.
            for (int corner = 0; corner < 4; ++corner)
            {
                if (corner > 0)
                    Parse_Comma();
                double uv[2];
                Parse_UV_Vect(uv);
                patch->UVCorners[corner] = Vector2d(uv[0], uv[1]);
            }
            more = false;
            break;
        default:
            Unget_Token();
            if (Is_Float_Start(Token.Token_Id))
            {
                // The old form: type, [flatness,] u steps, v steps.
                Version_Warning(150, "Should use keywords for bicubic parameters.");
                patch->PatchType = Parse_Count(*this);
                Parse_Comma();
                if (patch->PatchType == 2 || patch->PatchType == 3)
                {
                    patch->Flatness = Parse_Float();
                    Parse_Comma();
                }
                else
                    patch->Flatness = 0.1;
                patch->USteps = Parse_Count(*this);
                Parse_Comma();
                patch->VSteps = Parse_Count(*this);
            }
            more = false;
            break;
        }
    }

    if (patch->PatchType > 1)
    {
        patch->PatchType = 1;
        Warning("Patch type no longer supported. Using type 1.");
    }
    else if (patch->PatchType < 0)
        Error("Undefined bicubic patch type.");

    Parse_Comma();
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
        {
            Parse_Vector(patch->ControlPoints[row][column]);
            if (row < 3 || column < 3)
                Parse_Comma();
        }

    Run_Setup(*this, [&] { patch->Build_Subdivision_Tree(); });
    patch->Compute_BBox();
    return Parse_Object_Mods(patch.release());
}

// --------------------------------------------------------------------------
// Height field

ObjectBase* Parser::Parse_Height_Field()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<HField> field(new HField());
    ImageMapPtr map(Parse_Image(kImageAllButIff, false));
    map->use = 0;

    // The grid spans one unit per pixel and 65536 in height; the shape's
    // transform scales it to the unit cube. An image one pixel wide or high
    // has no cell (and would scale by an infinite factor).
    if (map->width < 2 || map->height < 2)
        Error("Height field image must be at least 2 pixels wide and 2 pixels high.");
    const double width = double(map->width - 1);
    const double height = double(map->height - 1);
    field->LowerCorner = Vector3d(0.0, 0.0, 0.0);
    field->UpperCorner = Vector3d(width, 65536.0, height);
    Make_Scaling_Transform(field->ShapeTransform.get(), Vector3d(1.0 / width, 1.0 / 65536.0, 1.0 / height));

    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case SMOOTH_TOKEN:
            field->Flags |= SmoothNormalsFlag;
            break;
        case WATER_LEVEL_TOKEN:
        {
            double level = Parse_Float();
            // Scenes before 2.0 gave the level in 8-bit height units.
            if (Effective_Version() < 200)
                level /= 256.0;
            field->LowerCorner[1] = level * 65536.0;
            break;
        }
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    ObjectPtr result(Parse_Object_Mods(field.release()));
    if (HField* made = dynamic_cast<HField*>(result.get()))
    {
        Run_Setup(*this, [&] { made->Fill_Heights_From_Image(map.get()); });
        made->Compute_BBox();
    }
    return result.release();
}

// --------------------------------------------------------------------------
// Julia fractal

ObjectBase* Parser::Parse_Julia_Fractal()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Fractal> fractal(new Fractal());
    Parse_Vector4D(fractal->JuliaParameter);

    for (bool more = true; more;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case QUATERNION_TOKEN:
            fractal->Algebra = Fractal::QuaternionAlgebra;
            break;
        case HYPERCOMPLEX_TOKEN:
            fractal->Algebra = Fractal::HypercomplexAlgebra;
            break;
        case FLOAT_FUNCTION_TOKEN:
            switch (Token.Function_Id)
            {
            case EXP_TOKEN:
                fractal->Function = 0;
                break;
            case LN_TOKEN:
                fractal->Function = 1;
                break;
            case SIN_TOKEN:
                fractal->Function = 2;
                break;
            case ASIN_TOKEN:
                fractal->Function = 3;
                break;
            case COS_TOKEN:
                fractal->Function = 4;
                break;
            case ACOS_TOKEN:
                fractal->Function = 5;
                break;
            case TAN_TOKEN:
                fractal->Function = 6;
                break;
            case ATAN_TOKEN:
                fractal->Function = 7;
                break;
            case SINH_TOKEN:
                fractal->Function = 8;
                break;
            case ASINH_TOKEN:
                fractal->Function = 9;
                break;
            case COSH_TOKEN:
                fractal->Function = 10;
                break;
            case ACOSH_TOKEN:
                fractal->Function = 11;
                break;
            case TANH_TOKEN:
                fractal->Function = 12;
                break;
            case ATANH_TOKEN:
                fractal->Function = 13;
                break;
            default:
                Expectation_Error("Expected", "fractal keyword");
            }
            break;
        case PWR_TOKEN:
            fractal->Function = Fractal::PwrFunction;
            Parse_Float_Pair(fractal->Exponent[0], fractal->Exponent[1]);
            break;
        case SQR_TOKEN:
            fractal->Function = Fractal::SqrFunction;
            break;
        case CUBE_TOKEN:
            fractal->Function = Fractal::CubeFunction;
            break;
        case RECIPROCAL_TOKEN:
            fractal->Function = Fractal::ReciprocalFunction;
            break;

        case MAX_ITERATION_TOKEN:
        {
            const std::int32_t limit = qel_base::SaturateToInt32(std::floor(Parse_Float()));
            fractal->IterationLimit = limit <= 0 ? 1 : limit;
            break;
        }
        case PRECISION_TOKEN:
        {
            const double precision = Parse_Float();
            fractal->Precision = precision >= 1.0 ? 1.0 / precision : 1.0;
            break;
        }
        case SLICE_TOKEN:
        {
            double* slice = fractal->Slice;
            Parse_Vector4D(slice);
            Parse_Comma();
            fractal->SliceDistance = Parse_Float();
            const double lengthSquared =
                slice[0] * slice[0] + slice[1] * slice[1] + slice[2] * slice[2] + slice[3] * slice[3];
            if (lengthSquared < 1.0e-10)
                Error("Slice vector is zero.");
            if (std::fabs(slice[3]) < 1.0e-10)
                Error("Slice t component is zero.");
            const double length = std::sqrt(lengthSquared);
            for (int i = 0; i < 4; ++i)
                slice[i] /= length;
            break;
        }
        default:
            Unget_Token();
            more = false;
            break;
        }
    }

    ObjectPtr result(Parse_Object_Mods(fractal.release()));
    Fractal* made = dynamic_cast<Fractal*>(result.get());
    if (made == nullptr)
        return result.release();
    std::int32_t iterations = 0;
    Run_Setup(*this, [&] { iterations = made->SetUp_Fractal(); });
    if (iterations > Scene_Data->MaxFractalIterations)
    {
        Scene_Data->MaxFractalIterations = iterations;
        if (mThreadData != nullptr)
            Fractal::Allocate_Iteration_Stack(*mThreadData, iterations);
    }
    return result.release();
}

// --------------------------------------------------------------------------
// Ovus

ObjectBase* Parser::Parse_Ovus()
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    ShapeHolder<Ovus> ovus(new Ovus());
    const double bottom = Parse_Float();
    Parse_Comma();
    const double top = Parse_Float();
    if (bottom < 0.0 || top < 0.0)
        Error("Both Ovus radii must be positive");
    ovus->bottom_radius = bottom;
    ovus->top_radius = top;

    if (top < 2.0 * bottom)
    {
        // The band between the two spheres is a torus-like circle of
        // connecting_radius touching both.
        if (bottom > top)
        {
            ovus->connecting_radius = 2.0 * bottom;
            const double e = 2.0 * top - bottom - top * top / (2.0 * bottom);
            ovus->vertical_position = e;
            ovus->horizontal_position = std::sqrt(std::max(0.0, bottom * bottom - e * e));
            ovus->bottom_vertical = -e;
            ovus->top_vertical = (bottom - e) * top / (2.0 * bottom - top) + bottom;
        }
        else
        {
            ovus->connecting_radius = 2.0 * top;
            const double e = 1.5 * top * top / bottom + (bottom - 2.0 * top);
            ovus->vertical_position = e;
            ovus->horizontal_position = std::sqrt(std::max(0.0, top * top - (e - bottom) * (e - bottom)));
            ovus->top_vertical = 2.0 * bottom - e;
            ovus->bottom_vertical = -(e * bottom / (2.0 * top - bottom));
        }
        ovus->Compute_BBox();
        return Parse_Object_Mods(ovus.release());
    }

    Possible_Error("Ovus second radius should be less than twice first radius\n"
                   "Substituing a sphere to ovus as it would be identical & simpler");
    ovus.reset();
    ShapeHolder<Sphere> sphere(new Sphere());
    sphere->Center = Vector3d(0.0, bottom, 0.0);
    sphere->Radius = top;
    sphere->Compute_BBox();
    return Parse_Object_Mods(sphere.release());
}

} // namespace qel

// The camera statement:
//   camera { [camera identifier] [type ...] items }
// Types: perspective (the default), orthographic, fisheye,
// ultra_wide_angle, omnimax, panoramic, cylinder 1 to 4, spherical and
// mesh_camera { rays per pixel, distribution method [max distance] mesh ...
// [smooth] }. Items common to every type: location, direction, up, right,
// sky, look_at, focal_point, aperture, blur_samples, variance, confidence,
// normal, bokeh and the transformations. From language version 3.5 on the
// type keywords come first and each type admits only its own items; older
// scenes give every item in any order, each taking effect at once.
#include <cmath>
#include <memory>

#include "base/safemath.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/constants.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "core/render/camera.h"
#include "core/shape/mesh.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Marks a camera value that the statement has not given (current syntax).
constexpr double kNotGiven = 1.0e17;

/// pi / 360: half an angle in degrees, in radians.
constexpr double kHalfDegree = kDegreesToRadians / 2.0;

bool Is_Not_Given(const Vector3d& v)
{
    return v[0] == kNotGiven && v[1] == kNotGiven && v[2] == kNotGiven;
}

/// Every camera type keyword.
bool Is_Camera_Type_Token(int tokenId)
{
    switch (tokenId)
    {
    case PERSPECTIVE_TOKEN:
    case ORTHOGRAPHIC_TOKEN:
    case FISHEYE_TOKEN:
    case ULTRA_WIDE_ANGLE_TOKEN:
    case OMNIMAX_TOKEN:
    case PANORAMIC_TOKEN:
    case CYLINDER_TOKEN:
    case SPHERICAL_TOKEN:
    case MESH_CAMERA_TOKEN:
        return true;
    default:
        return false;
    }
}

/// Whether a type keyword may not appear among the items of a camera of
/// the given type; `text` receives the name of that type's items.
bool Is_Refused_Type_Token(int cameraType, int tokenId, const char*& text)
{
    switch (cameraType)
    {
    case PERSPECTIVE_CAMERA:
        text = "perspective camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != PERSPECTIVE_TOKEN && tokenId != MESH_CAMERA_TOKEN;
    case ORTHOGRAPHIC_CAMERA:
        text = "orthographic camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != ORTHOGRAPHIC_TOKEN && tokenId != MESH_CAMERA_TOKEN;
    case FISHEYE_CAMERA:
        text = "fisheye camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != FISHEYE_TOKEN;
    case ULTRA_WIDE_ANGLE_CAMERA:
        text = "ultra_wide_angle camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != ULTRA_WIDE_ANGLE_TOKEN;
    case OMNIMAX_CAMERA:
        text = "omnimax camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != OMNIMAX_TOKEN;
    case PANORAMIC_CAMERA:
        text = "panoramic camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != PANORAMIC_TOKEN;
    case CYL_1_CAMERA:
    case CYL_2_CAMERA:
    case CYL_3_CAMERA:
    case CYL_4_CAMERA:
        text = "cylinder camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != CYLINDER_TOKEN;
    case SPHERICAL_CAMERA:
        text = "spherical camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != SPHERICAL_TOKEN;
    case MESH_CAMERA:
        text = "mesh camera modifier";
        return Is_Camera_Type_Token(tokenId) && tokenId != MESH_CAMERA_TOKEN;
    default:
        text = "";
        return false;
    }
}

/// The type of a plain type keyword (not cylinder, spherical or the mesh
/// camera); 0 for any other token.
int Plain_Camera_Type(int tokenId)
{
    switch (tokenId)
    {
    case PERSPECTIVE_TOKEN:
        return PERSPECTIVE_CAMERA;
    case ORTHOGRAPHIC_TOKEN:
        return ORTHOGRAPHIC_CAMERA;
    case FISHEYE_TOKEN:
        return FISHEYE_CAMERA;
    case ULTRA_WIDE_ANGLE_TOKEN:
        return ULTRA_WIDE_ANGLE_CAMERA;
    case OMNIMAX_TOKEN:
        return OMNIMAX_CAMERA;
    case PANORAMIC_TOKEN:
        return PANORAMIC_CAMERA;
    default:
        return 0;
    }
}

/// Up and right of an orthographic camera grow with the distance from the
/// location to the look-at point, measured in lengths of the direction.
void Rescale_Orthographic(Camera& camera)
{
    const double distance = (camera.LookAt - camera.Location).length();
    const double length = camera.Direction.length();
    if (distance > 1.0e-10 && length > 1.0e-10)
    {
        camera.Up *= distance / length;
        camera.Right *= distance / length;
    }
}

/// Sets the direction's length from the viewing angle and the width of the
/// image.
void Apply_Viewing_Angle(Camera& camera, double angle)
{
    camera.Direction.NormalizeAndGetLength();
    camera.Direction *= camera.Right.length() / std::tan(angle * kHalfDegree) * 0.5;
}

/// Owns a pigment record while a body is read into it.
struct PigmentHolder
{
    explicit PigmentHolder(Pigment_Struct* pigment) : record(pigment) {}
    ~PigmentHolder() { Destroy_Pigment(record); }
    PigmentHolder(const PigmentHolder&) = delete;
    PigmentHolder& operator=(const PigmentHolder&) = delete;
    Pigment_Struct* Release()
    {
        Pigment_Struct* taken = record;
        record = nullptr;
        return taken;
    }
    Pigment_Struct* record;
};

/// Aims the camera at a point: the direction points there, right is
/// perpendicular to it and to the sky, up to both; each keeps its length
/// and right its side.
void Look_At(Parser& parser, Camera& camera, const Vector3d& point, bool warn)
{
    const double directionLength = camera.Direction.length();
    const double upLength = camera.Up.length();
    const double rightLength = camera.Right.length();
    const double handedness = dot(cross(camera.Up, camera.Direction), camera.Right);

    camera.Direction = point - camera.Location;
    if (camera.Direction.lengthSqr() < 1.0e-10)
        parser.Error("Camera location and look_at point must be different.");
    camera.Direction.NormalizeAndGetLength();

    const Vector3d right = cross(camera.Sky, camera.Direction);
    if (std::fabs(right[0]) < 1.0e-10 && std::fabs(right[1]) < 1.0e-10 && std::fabs(right[2]) < 1.0e-10)
    {
        if (warn)
            parser.Warning("Camera location to look_at direction and sky direction should be different.\n"
                    "Using default/supplied right vector instead.");
    }
    else
        camera.Right = right;
    camera.Right.NormalizeAndGetLength();
    camera.Up = cross(camera.Direction, camera.Right);

    camera.Direction *= directionLength;
    camera.Right *= handedness > 0.0 ? rightLength : -rightLength;
    camera.Up *= upLength;
}

void Parse_Camera_Variance(Parser& parser, Camera& camera)
{
    const double value = parser.Parse_Float();
    if (value >= 0.0 && value <= 1.0)
        camera.Variance = value;
    else
        parser.Warning("Illegal variance value. Default is used.");
}

void Parse_Camera_Confidence(Parser& parser, Camera& camera)
{
    const double value = parser.Parse_Float();
    if (value > 0.0 && value < 1.0)
        camera.Confidence = value;
    else
        parser.Warning("Illegal confidence value. Default is used.");
}

} // namespace

// --------------------------------------------------------------------------
// Items common to every camera type

bool Parser::Parse_Camera_Transformation(Transform& step)
{
    switch (Token.Token_Id)
    {
    case TRANSLATE_TOKEN:
    {
        Vector3d vector;
        Parse_Vector(vector);
        Make_Translation_Transform(&step, vector);
        return true;
    }
    case ROTATE_TOKEN:
    {
        Vector3d angles;
        Parse_Vector(angles);
        Make_Rotation_Transform(&step, angles);
        return true;
    }
    case SCALE_TOKEN:
    {
        Vector3d factors;
        Parse_Scale_Vector(factors);
        Make_Scaling_Transform(&step, factors);
        return true;
    }
    case TRANSFORM_TOKEN:
        Parse_Transform(&step);
        return true;
    case MATRIX_TOKEN:
        Parse_Matrix_Transform(step);
        return true;
    default:
        return false;
    }
}

bool Parser::Parse_Camera_Mods(Camera& camera)
{
    Read_Token();
    switch (Token.Token_Id)
    {
    case LOCATION_TOKEN:
        Parse_Vector(camera.Location);
        return true;
    case DIRECTION_TOKEN:
        Parse_Vector(camera.Direction);
        return true;
    case UP_TOKEN:
        Parse_Vector(camera.Up);
        return true;
    case RIGHT_TOKEN:
        Parse_Vector(camera.Right);
        return true;
    case SKY_TOKEN:
        Parse_Vector(camera.Sky);
        return true;
    case LOOK_AT_TOKEN:
        Parse_Vector(camera.LookAt);
        return true;
    case FOCAL_POINT_TOKEN:
        Parse_Vector(camera.FocalPoint);
        return true;
    case APERTURE_TOKEN:
        camera.Aperture = Parse_Float();
        return true;
    case BLUR_SAMPLES_TOKEN:
    {
        const std::int32_t first = qel_base::SaturateToInt32(Parse_Float());
        if (first < 1)
            Error("Illegal number of focal blur samples.");
        Parse_Comma();
        const std::int32_t second = qel_base::SaturateToInt32(Parse_Optional_Float(0.0));
        if (second == 0)
        {
            camera.BlurSamples = first;
            camera.BlurSamplesMin = 0;
        }
        else
        {
            if (first > second)
                Error("Focal blur samples minimum must not be larger than maximum.");
            camera.BlurSamplesMin = first;
            camera.BlurSamples = second;
        }
        return true;
    }
    case VARIANCE_TOKEN:
        Parse_Camera_Variance(*this, camera);
        return true;
    case CONFIDENCE_TOKEN:
        Parse_Camera_Confidence(*this, camera);
        return true;
    case NORMAL_TOKEN:
        Parse_Camera_Normal(camera);
        return true;
    case BOKEH_TOKEN:
        Parse_Camera_Bokeh(camera);
        return true;
    default:
    {
        Transform step;
        if (!Parse_Camera_Transformation(step))
        {
            Unget_Token();
            return false;
        }
        Compose_Transforms(&camera.Trans, &step);
        return true;
    }
    }
}

void Parser::Parse_Camera_Normal(Camera& camera)
{
    Parse_Begin();
    // The normal is parsed in place and may be replaced on the way; the
    // camera takes back whatever record is there, even when an error leaves.
    struct GiveBack
    {
        Camera& camera;
        Tnormal_Struct* normal;
        ~GiveBack() { camera.Tnormal.reset(normal); }
    } held{camera, camera.Tnormal.release()};
    Parse_Tnormal(&held.normal);
    Parse_End();
}

void Parser::Parse_Camera_Bokeh(Camera& camera)
{
    Parse_Begin();
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id != PIGMENT_TOKEN)
        {
            Unget_Token();
            break;
        }
        // Held so that an error inside the body frees it; the body may
        // replace the record (a leading pigment identifier).
        PigmentHolder pigment(Default_Texture != nullptr && Default_Texture->Pigment != nullptr
                                  ? Copy_Pigment(Default_Texture->Pigment)
                                  : Create_Pigment());
        Parse_Begin();
        Parse_Pigment(&pigment.record);
        Parse_End();
        // The focal blur evaluates the pigment as it is: prepare it as the
        // pigments of objects are prepared (default colour map and the rest).
        Post_Pigment(pigment.record, nullptr);
        camera.Bokeh.reset(pigment.Release());
    }
    Parse_End();
}

// --------------------------------------------------------------------------
// The statement

void Parser::Parse_Camera(Camera& camera)
{
    Parse_Begin();

    bool fromIdentifier = false;
    Read_Token();
    if (Token.Token_Id == CAMERA_IDENTIFIER_TOKEN && Token.Data != nullptr)
    {
        camera = *static_cast<const Camera*>(Token.Data);
        fromIdentifier = true;
    }
    else
        Unget_Token();

    // The direction length that the last look-at or angle computation of
    // this statement left (the focal distance when none is given).
    double directionLength = 1.0;

    if (fromIdentifier && Effective_Version() >= 350)
        Parse_Camera_Identifier_Transforms(camera);
    else if (Effective_Version() < 350)
        Parse_Legacy_Camera(camera, directionLength);
    else
        Parse_Current_Camera(camera, directionLength);

    Parse_End();

    if (camera.FocalDistance < 0.0)
        camera.FocalDistance = directionLength;
    if (camera.FocalDistance == 0.0)
        camera.FocalDistance = 1.0;

    if (std::fabs(dot(camera.Up, camera.Right)) > 1.0e-10 || std::fabs(dot(camera.Right, camera.Direction)) > 1.0e-10 ||
        std::fabs(dot(camera.Up, camera.Direction)) > 1.0e-10)
        Warning("Camera vectors are not perpendicular.\nMaking look_at the last statement may help.");
}

void Parser::Parse_Camera_Identifier_Transforms(Camera& camera)
{
    // Only transformations may follow an identifier; they move the copy.
    Matrix_Identity(camera.Trans.matrix);
    Matrix_Identity(camera.Trans.inverse);
    for (;;)
    {
        Read_Token();
        Transform step;
        if (!Parse_Camera_Transformation(step))
        {
            Unget_Token();
            break;
        }
        Compose_Transforms(&camera.Trans, &step);
    }
    camera.Transform(camera.Trans);
}

void Parser::Parse_Legacy_Camera(Camera& camera, double& directionLength)
{
    for (;;)
    {
        Read_Token();
        if (const int type = Plain_Camera_Type(Token.Token_Id))
        {
            camera.Type = type;
            if (type == ORTHOGRAPHIC_CAMERA)
                Rescale_Orthographic(camera);
            continue;
        }
        switch (Token.Token_Id)
        {
        case CYLINDER_TOKEN:
        {
            const std::int32_t kind = qel_base::SaturateToInt32(Parse_Float());
            if (kind >= 1 && kind <= 4)
                camera.Type = CYL_1_CAMERA + kind - 1;
            break;
        }
        case MESH_CAMERA_TOKEN:
            Error("This camera type not supported for language version < 3.5");
        case LOCATION_TOKEN:
            Parse_Vector(camera.Location);
            break;
        case DIRECTION_TOKEN:
            Parse_Vector(camera.Direction);
            break;
        case UP_TOKEN:
            Parse_Vector(camera.Up);
            break;
        case RIGHT_TOKEN:
            Parse_Vector(camera.Right);
            break;
        case SKY_TOKEN:
            Parse_Vector(camera.Sky);
            break;
        case APERTURE_TOKEN:
            camera.Aperture = Parse_Float();
            break;
        case BLUR_SAMPLES_TOKEN:
            camera.BlurSamples = qel_base::SaturateToInt32(Parse_Float());
            if (camera.BlurSamples < 1)
                Error("Illegal number of focal blur samples.");
            break;
        case VARIANCE_TOKEN:
            Parse_Camera_Variance(*this, camera);
            break;
        case CONFIDENCE_TOKEN:
            Parse_Camera_Confidence(*this, camera);
            break;
        case NORMAL_TOKEN:
            Parse_Camera_Normal(camera);
            break;
        case FOCAL_POINT_TOKEN:
            Parse_Vector(camera.FocalPoint);
            camera.FocalDistance = (camera.FocalPoint - camera.Location).length();
            break;
        case ANGLE_TOKEN:
        {
            const double angle = Parse_Float();
            if (angle < 0.0)
                Error("Negative viewing angle.");
            if (camera.Type == PERSPECTIVE_CAMERA && angle >= 180.0)
                Error("Viewing angle has to be smaller than 180 degrees.");
            camera.Angle = angle;
            // The direction's length follows from angles strictly between
            // 0 and 180 degrees only (elsewhere the tangent is 0, infinite
            // or negative).
            if (angle > 0.0 && angle < 180.0)
            {
                Apply_Viewing_Angle(camera, angle);
                directionLength = camera.Direction.length();
            }
            break;
        }
        case LOOK_AT_TOKEN:
        {
            Vector3d point;
            Parse_Vector(point);
            camera.LookAt = point;
            Look_At(*this, camera, point, false);
            directionLength = camera.Direction.length();
            break;
        }
        case TRANSLATE_TOKEN:
        {
            Vector3d v;
            Parse_Vector(v);
            camera.Translate(v);
            break;
        }
        case ROTATE_TOKEN:
        {
            Vector3d v;
            Parse_Vector(v);
            camera.Rotate(v);
            break;
        }
        case SCALE_TOKEN:
        {
            Vector3d v;
            Parse_Scale_Vector(v);
            camera.Scale(v);
            break;
        }
        case TRANSFORM_TOKEN:
        case MATRIX_TOKEN:
        {
            Transform step;
            Parse_Camera_Transformation(step);
            camera.Transform(&step);
            break;
        }
        default:
            Unget_Token();
            return;
        }
    }
}

void Parser::Parse_Current_Camera(Camera& camera, double& directionLength)
{
    // Values the items have not given are told apart by a marker.
    const Vector3d oldUp = camera.Up;
    const Vector3d oldRight = camera.Right;
    const Vector3d oldLookAt = camera.LookAt;
    const Vector3d oldFocalPoint = camera.FocalPoint;
    const double oldAngle = camera.Angle;
    camera.Up = Vector3d(kNotGiven);
    camera.Right = Vector3d(kNotGiven);
    camera.LookAt = Vector3d(kNotGiven);
    camera.FocalPoint = Vector3d(kNotGiven);
    camera.Angle = kNotGiven;

    // The type keywords; the last one wins.
    for (;;)
    {
        Read_Token();
        if (const int type = Plain_Camera_Type(Token.Token_Id))
        {
            camera.Type = type;
            continue;
        }
        if (Token.Token_Id == SPHERICAL_TOKEN)
        {
            camera.Type = SPHERICAL_CAMERA;
            continue;
        }
        if (Token.Token_Id == CYLINDER_TOKEN)
        {
            const std::int32_t kind = qel_base::SaturateToInt32(Parse_Float());
            if (kind < 1 || kind > 4)
                Error("Invalid cylinder camera type, valid are types 1 to 4.");
            camera.Type = CYL_1_CAMERA + kind - 1;
            continue;
        }
        if (Token.Token_Id == MESH_CAMERA_TOKEN)
        {
            Experimental_Flags |= 4;
            Parse_Mesh_Camera(camera);
            continue;
        }
        Unget_Token();
        break;
    }

    // The items of the type.
    for (;;)
    {
        Read_Token();
        const char* itemsText = "";
        if (Is_Refused_Type_Token(camera.Type, Token.Token_Id, itemsText))
            Expectation_Error("Expected", itemsText);
        if (Token.Token_Id == ANGLE_TOKEN && camera.Type != MESH_CAMERA)
        {
            if (camera.Type == SPHERICAL_CAMERA)
            {
                camera.HAngle = Parse_Float();
                if (camera.HAngle < 0.0)
                    Error("Negative horizontal angle not allowed.");
                Parse_Comma();
                camera.VAngle = Parse_Optional_Float(camera.HAngle * 0.5);
                if (camera.VAngle < 0.0)
                    Error("Negative vertical angle not allowed.");
            }
            else
            {
                camera.Angle = camera.Type == ORTHOGRAPHIC_CAMERA ? Parse_Optional_Float(0.0) : Parse_Float();
                if (camera.Angle < 0.0)
                    Error("Negative viewing angle.");
            }
            continue;
        }
        Unget_Token();
        if (!Parse_Camera_Mods(camera))
            break;
    }

    const bool upGiven = !Is_Not_Given(camera.Up);
    const bool rightGiven = !Is_Not_Given(camera.Right);
    if (!upGiven)
        camera.Up = oldUp;
    if (!rightGiven)
        camera.Right = oldRight;

    const bool angleGiven = camera.Angle != kNotGiven;
    if (!angleGiven)
        camera.Angle = oldAngle;
    else if (camera.Type == PERSPECTIVE_CAMERA || camera.Type == ORTHOGRAPHIC_CAMERA)
    {
        if (camera.Angle >= 180.0)
            Error("Viewing angle has to be smaller than 180 degrees.");
        if (camera.Angle > 0.0)
        {
            Apply_Viewing_Angle(camera, camera.Angle);
            directionLength = camera.Direction.length();
        }
    }

    if (!Is_Not_Given(camera.LookAt))
    {
        Look_At(*this, camera, camera.LookAt, true);
        directionLength = camera.Direction.length();
    }
    else
        camera.LookAt = oldLookAt;

    if (camera.Type == ORTHOGRAPHIC_CAMERA && ((!upGiven && !rightGiven) || angleGiven))
        Rescale_Orthographic(camera);

    if (!Is_Not_Given(camera.FocalPoint))
        camera.FocalDistance = (camera.FocalPoint - camera.Location).length();
    else
        camera.FocalPoint = oldFocalPoint;

    camera.Transform(camera.Trans);
}

// --------------------------------------------------------------------------
// Mesh camera

void Parser::Parse_Mesh_Camera(Camera& camera)
{
    camera.Type = MESH_CAMERA;
    Parse_Begin();

    camera.RaysPerPixel = qel_base::SaturateToInt32(Parse_Float());
    if (camera.RaysPerPixel == 0)
        Error("Rays per pixel may not be 0");
    camera.FaceDistribution = qel_base::SaturateToInt32(Parse_Float());
    if (camera.FaceDistribution < 0 || camera.FaceDistribution > 3)
        Error("Unrecognized distribution method");
    if ((camera.FaceDistribution == 2 || camera.FaceDistribution == 3) && camera.RaysPerPixel != 1)
        Error("Rays per pixel must be 1 for distribution method #2 or #3");
    camera.MaxRayDistance = Parse_Optional_Float(0.0);

    camera.Meshes.clear();
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id != MESH_TOKEN && Token.Token_Id != MESH2_TOKEN)
        {
            Unget_Token();
            break;
        }
        Unget_Token();
        ObjectPtr object(Parse_Object());
        Mesh* mesh = dynamic_cast<Mesh*>(object.get());
        if (mesh == nullptr)
            Expectation_Error("Expected", "mesh or mesh2");
        object.release();
        camera.Meshes.emplace_back(mesh);
    }

    camera.SmoothNormals = false;
    Read_Token();
    if (Token.Token_Id == SMOOTH_TOKEN)
    {
        if (camera.FaceDistribution != 3)
            Error("Smooth can only be used with distribution method #3");
        camera.SmoothNormals = true;
    }
    else
        Unget_Token();

    Parse_End();
    if (camera.Meshes.empty())
        Expectation_Error("Expected", "mesh or mesh2");
    if (camera.FaceDistribution == 0 && static_cast<std::size_t>(camera.RaysPerPixel) > camera.Meshes.size())
        Error("Rays per pixel must be <= number of meshes for distribution method #0");

    if (camera.FaceDistribution == 3 && camera.Meshes.size() > 1)
        Warning("Additional meshes after the first are ignored for distribution method #3");
    // The running triangle counts and, for distribution 3, the bins of the
    // first mesh's faces; UV coordinates outside 0 to 1 are held to the
    // first and last bin.
    camera.BuildMeshTables();
}

} // namespace qel

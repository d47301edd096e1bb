// The object statement and what every object statement shares: the object
// dispatcher (which keyword starts which parser), the object modifiers up to
// an object's closing brace, the bounding and clipping lists, the
// transformation statements (also used by textures, media, fog, interiors,
// light groups and the rest) and two small token helpers.
//
// How the statement parsers plug in:
//   - Shapes. Parse_Object reads the keyword and calls the shape's parser
//     (the table in Parse_Object). A shape parser reads "{" with
//     Parse_Begin, then calls Parse_Object_Identifier_Copy: when that
//     returns an object (the statement began with an object identifier) it
//     returns it as it is. Otherwise it builds its object, reads its
//     parameters, runs its set-up and returns Parse_Object_Mods(object),
//     which takes the object over (it frees it when an error ends the parse)
//     and reads up to and including the closing "}". Parse_Object then runs
//     Precompute.
//   - Camera, lights, atmosphere. The frame loop (parser_frame.cpp)
//     dispatches "camera", "background", "fog", "rainbow", "sky_sphere" and
//     "media"; a light source is an object ("light_source" row of
//     Parse_Object) and is collected into the light lists when the frame
//     post-processes it (parser_postprocess.cpp).
//   - Materials. The "texture" and "interior_texture" rows of
//     Parse_Object_Mods read a texture body with Parse_Texture between the
//     braces and put it on top of the object's list with Layer_Textures;
//     "pigment", "normal" and "finish" change the top layer through
//     Parse_Pigment, Parse_Tnormal and Parse_Finish. The "interior" and
//     "material" rows call Parse_Interior and Parse_Material.
#include <cmath>
#include <memory>
#include <utility>

#include "base/safemath.h"
#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/matrix.h"
#include "core/math/transform.h"
#include "core/shape/csg.h"
#include "core/shape/object.h"
#include "core/shape/quadric.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// The limits of a quadric's box search, and of the intersection of the
/// boxes of bounding and clipping objects.
constexpr double kQuadricLimit = 2.0e10;
constexpr float kBoxLimit = 2.0e10f;

/// Objects hold objects (CSG members, bounding and clipping objects, a
/// light's shape and projected-through object) at most this deep: deeper
/// trees, which only identifiers nested over and over can build, would
/// exhaust the stack of every operation that walks them.
constexpr int kMaxObjectNesting = 1000;

/// Whether the tree of objects under `object` is more than `levels` levels
/// deep (the object itself is level 0); never descends further.
bool Nested_Deeper_Than(const ObjectBase* object, int levels)
{
    if (levels < 0)
        return true;
    const auto deeper = [levels](const ObjectList& list)
    {
        for (const ObjectBase* member : list)
            if (member != nullptr && Nested_Deeper_Than(member, levels - 1))
                return true;
        return false;
    };
    if (deeper(object->BoundingObjects) || deeper(object->ClippingObjects))
        return true;
    if (const CompoundObject* compound = As_Compound(object))
        if (deeper(compound->Children))
            return true;
    // Every light source carries LightSourceType.
    if (const LightSource* light =
            object->HasType(LightSourceType) ? dynamic_cast<const LightSource*>(object) : nullptr)
        if (light->ProjectedThrough != nullptr && Nested_Deeper_Than(light->ProjectedThrough.get(), levels - 1))
            return true;
    return false;
}

/// Whether the object is a union, merge or intersection (a difference is an
/// intersection).
bool Is_CSG(const ObjectBase* object)
{
    // Every CSG object carries CsgType from its constructor on.
    return object->HasType(CsgType) && dynamic_cast<const CSG*>(object) != nullptr;
}

/// Narrows the object's box to the intersection of the boxes of the
/// non-inverted members of a bounding or clipping list, when that is
/// smaller than the box the object has.
void Narrow_BBox(ObjectBase* object, const ObjectList& list)
{
    if (list.empty())
        return;
    BBoxVector3d lower(-kBoxLimit);
    BBoxVector3d upper(kBoxLimit);
    for (const ObjectBase* member : list)
    {
        if (member->HasFlag(InvertedFlag))
            continue;
        for (int axis = 0; axis < 3; ++axis)
        {
            const float memberLower = member->BBox.Lower[axis];
            const float memberUpper = memberLower + member->BBox.Size[axis];
            if (memberLower > lower[axis])
                lower[axis] = memberLower;
            if (memberUpper < upper[axis])
                upper[axis] = memberUpper;
        }
    }
    const BBoxVector3d size(upper[0] - lower[0], upper[1] - lower[1], upper[2] - lower[2]);
    const float present = object->BBox.Size[0] * object->BBox.Size[1] * object->BBox.Size[2];
    const float narrowed = size[0] * size[1] * size[2];
    if (present > narrowed)
    {
        object->BBox.Lower = lower;
        object->BBox.Size = size;
    }
}

/// Sets or clears one flag bit.
void Set_Flag(ObjectBase* object, unsigned flag, bool on)
{
    if (on)
        object->Flags |= flag;
    else
        object->Flags &= ~flag;
}

/// Photon flags: target and pass-through together with refraction not
/// switched off cannot all hold.
bool Photon_Conflict(const ObjectBase* object)
{
    return object->HasFlag(PhotonTargetFlag) && object->HasFlag(PhotonPassThroughFlag) &&
           !object->HasFlag(PhotonRefractionOffFlag);
}

void Refraction_Off(ObjectBase* object)
{
    object->Flags &= ~PhotonRefractionOnFlag;
    object->Flags |= PhotonRefractionOffFlag;
}

const char* const kPassThroughOff = "Cannot use pass_through with refraction & target.\nTurning off pass_through.";
const char* const kRefractionOff = "Cannot use pass_through with refraction & target.\nTurning off refraction.";

/// The reader of each statement keyword that starts an object, by token id.
using Object_Parser = ObjectBase* (*)(Parser&);
struct Object_Parser_Table
{
    Object_Parser parse[kTokenIdCount];
};

} // namespace

// --------------------------------------------------------------------------
// Token helpers

bool Parser::Parse_Optional_Comma()
{
    Read_Token();
    if (Token.Token_Id == COMMA_TOKEN)
        return true;
    Unget_Token();
    return false;
}

// --------------------------------------------------------------------------
// The object dispatcher

ObjectBase* Parser::Parse_Object()
{
    // The statement keyword picks its reader from a table indexed by token
    // id; ids without a reader start no object.
    static constexpr Object_Parser_Table kReaders = [] {
        Object_Parser_Table t{};
        t.parse[BOX_TOKEN] = [](Parser& p) { return p.Parse_Box(); };
        t.parse[CONE_TOKEN] = [](Parser& p) { return p.Parse_Cone(); };
        t.parse[CUBIC_TOKEN] = [](Parser& p) { return p.Parse_Poly(3); };
        t.parse[CYLINDER_TOKEN] = [](Parser& p) { return p.Parse_Cylinder(); };
        t.parse[DIFFERENCE_TOKEN] = [](Parser& p) { return p.Parse_CSG(kCsgIntersection | kCsgInvertLater); };
        t.parse[DISC_TOKEN] = [](Parser& p) { return p.Parse_Disc(); };
        t.parse[INTERSECTION_TOKEN] = [](Parser& p) { return p.Parse_CSG(kCsgIntersection); };
        t.parse[LIGHT_GROUP_TOKEN] = [](Parser& p) { return p.Parse_Light_Group(); };
        t.parse[MERGE_TOKEN] = [](Parser& p) { return p.Parse_CSG(kCsgMerge); };
        t.parse[PLANE_TOKEN] = [](Parser& p) { return p.Parse_Plane(); };
        t.parse[POLY_TOKEN] = [](Parser& p) { return p.Parse_Poly(0); };
        t.parse[POLYGON_TOKEN] = [](Parser& p) { return p.Parse_Polygon(); };
        t.parse[POLYNOMIAL_TOKEN] = [](Parser& p) { return p.Parse_Polynomial(); };
        t.parse[QUADRIC_TOKEN] = [](Parser& p) { return p.Parse_Quadric(); };
        t.parse[QUARTIC_TOKEN] = [](Parser& p) { return p.Parse_Poly(4); };
        t.parse[SMOOTH_TRIANGLE_TOKEN] = [](Parser& p) { return p.Parse_Smooth_Triangle(); };
        t.parse[SPHERE_TOKEN] = [](Parser& p) { return p.Parse_Sphere(); };
        t.parse[SUPERELLIPSOID_TOKEN] = [](Parser& p) { return p.Parse_Superellipsoid(); };
        t.parse[TORUS_TOKEN] = [](Parser& p) { return p.Parse_Torus(); };
        t.parse[TRIANGLE_TOKEN] = [](Parser& p) { return p.Parse_Triangle(); };
        t.parse[UNION_TOKEN] = [](Parser& p) { return p.Parse_CSG(kCsgUnion); };
        t.parse[LIGHT_SOURCE_TOKEN] = [](Parser& p) { return p.Parse_Light_Source(); };
        t.parse[BICUBIC_PATCH_TOKEN] = [](Parser& p) { return p.Parse_Bicubic_Patch(); };
        t.parse[BLOB_TOKEN] = [](Parser& p) { return p.Parse_Blob(); };
        t.parse[HEIGHT_FIELD_TOKEN] = [](Parser& p) { return p.Parse_Height_Field(); };
        t.parse[JULIA_FRACTAL_TOKEN] = [](Parser& p) { return p.Parse_Julia_Fractal(); };
        t.parse[LATHE_TOKEN] = [](Parser& p) { return p.Parse_Lathe(); };
        t.parse[OVUS_TOKEN] = [](Parser& p) { return p.Parse_Ovus(); };
        t.parse[PRISM_TOKEN] = [](Parser& p) { return p.Parse_Prism(); };
        t.parse[SOR_TOKEN] = [](Parser& p) { return p.Parse_Sor(); };
        t.parse[SPHERE_SWEEP_TOKEN] = [](Parser& p) { return p.Parse_Sphere_Sweep(); };
        t.parse[MESH_TOKEN] = [](Parser& p) { return p.Parse_Mesh(); };
        t.parse[MESH2_TOKEN] = [](Parser& p) { return p.Parse_Mesh2(); };
        t.parse[TEXT_TOKEN] = [](Parser& p) { return p.Parse_Text(); };
        t.parse[ISOSURFACE_TOKEN] = [](Parser& p) { return p.Parse_Isosurface(); };
        t.parse[PARAMETRIC_TOKEN] = [](Parser& p) { return p.Parse_Parametric(); };
        t.parse[COMPOSITE_TOKEN] = [](Parser& p) {
            p.Version_Warning(150, "Use union instead of composite.");
            return p.Parse_CSG(kCsgUnion);
        };
        // A bare identifier: a plain copy, without modifiers.
        t.parse[OBJECT_IDENTIFIER_TOKEN] = [](Parser& p) {
            return Duplicate_Object(static_cast<ObjectBase*>(p.Token.Data));
        };
        t.parse[OBJECT_TOKEN] = [](Parser& p) {
            p.Parse_Begin();
            ObjectBase* inner = p.Parse_Object();
            if (inner == nullptr)
                p.Expectation_Error("Expected", "object");
            return p.Parse_Object_Mods(inner);
        };
        return t;
    }();

    Read_Token();
    SourceLocation statement = Token_Location();
    const std::int32_t id = Token.Token_Id;
    const Object_Parser read =
        static_cast<std::uint32_t>(id) < static_cast<std::uint32_t>(kTokenIdCount) ? kReaders.parse[id] : nullptr;
    if (read == nullptr)
    {
        Unget_Token();
        return nullptr;
    }
    ObjectBase* object = read(*this);

    if (object == nullptr)
        return nullptr;
    ObjectPtr held(object);
    object->ParsedAt = std::move(statement);
    if (!object->Precompute())
        Possible_Error_At(object->ParsedAt, "Inconsistent object parameters.");
    if (Nested_Deeper_Than(object, kMaxObjectNesting))
        Error_At(object->ParsedAt, "Objects nested too deeply (more than %d levels).", kMaxObjectNesting);
    return held.release();
}

ObjectBase* Parser::Parse_Object_Identifier_Copy()
{
    Read_Token();
    if (Token.Token_Id != OBJECT_IDENTIFIER_TOKEN)
    {
        Unget_Token();
        return nullptr;
    }
    Misplaced_Token_Warning(OBJECT_IDENTIFIER_TOKEN, OBJECT_TOKEN);
    return Parse_Object_Mods(Duplicate_Object(static_cast<ObjectBase*>(Token.Data)));
}

// --------------------------------------------------------------------------
// Object modifiers

bool Parser::Parse_Object_Transformation(ObjectBase* object, Transform& local)
{
    switch (Token.Token_Id)
    {
    case TRANSLATE_TOKEN:
    {
        Vector3d vector;
        Parse_Vector(vector);
        Make_Translation_Transform(&local, vector);
        Apply_Translation(object, vector, &local);
        return true;
    }
    case ROTATE_TOKEN:
    {
        Vector3d angles;
        Parse_Vector(angles);
        Make_Rotation_Transform(&local, angles);
        Apply_Rotation(object, angles, &local);
        return true;
    }
    case SCALE_TOKEN:
    {
        Vector3d factors;
        Parse_Scale_Vector(factors);
        Make_Scaling_Transform(&local, factors);
        Apply_Scale(object, factors, &local);
        return true;
    }
    case TRANSFORM_TOKEN:
        Parse_Transform(&local);
        Apply_Transform(object, &local);
        return true;
    case MATRIX_TOKEN:
        Parse_Matrix_Transform(local);
        Apply_Transform(object, &local);
        return true;
    default:
        return false;
    }
}

ObjectBase* Parser::Parse_Object_Mods(ObjectBase* taken)
{
    ObjectPtr object(taken);
    Transform local;

    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case COLOR_KEYWORD_TOKEN:
        case COLOR_TOKEN:
        case COLOUR_IDENTIFIER_TOKEN:
        {
            Unget_Token();
            qel_base::TransColour colour;
            Parse_Colour_RGBFT(colour);
            Texture_Struct* texture = object->SurfaceTexture.get();
            if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < 150 && texture != nullptr &&
                texture->Type == PLAIN_PATTERN && texture->Pigment != nullptr)
                texture->Pigment->Quick_Colour = colour;
            else
                Warning("Quick color belongs in texture. Color ignored.");
            break;
        }

        case TRANSLATE_TOKEN:
        case ROTATE_TOKEN:
        case SCALE_TOKEN:
        case TRANSFORM_TOKEN:
        case MATRIX_TOKEN:
            Parse_Object_Transformation(object.get(), local);
            break;

        case INVERSE_TOKEN:
            if (object->HasType(PatchObjectType))
                Warning("Cannot invert a patch object.");
            object.reset(object.release()->Invert());
            break;

        case BOUNDED_BY_TOKEN:
        case CLIPPED_BY_TOKEN:
            Parse_Object_Bounds_Clips(object.get());
            break;

        case PIGMENT_TOKEN:
        case NORMAL_TOKEN:
        case FINISH_TOKEN:
            // The items of the top texture layer (the common case: kept here,
            // out of the call below).
            object->TypeBits |= TexturedObjectType;
            Unget_Token();
            Prepare_Top_Texture_Layer(object.get());
            Parse_Top_Layer_Items(object->SurfaceTexture.get());
            break;
        case TEXTURE_TOKEN:
        case INTERIOR_TEXTURE_TOKEN:
        case INTERIOR_TOKEN:
        case MATERIAL_TOKEN:
            Parse_Object_Texture_Item(object.get());
            break;

        case NO_SHADOW_TOKEN:
        case STURM_TOKEN:
        case HIERARCHY_TOKEN:
        case HOLLOW_TOKEN:
        case DOUBLE_ILLUMINATE_TOKEN:
        case NO_IMAGE_TOKEN:
        case NO_REFLECTION_TOKEN:
        case NO_RADIOSITY_TOKEN:
        case UV_MAPPING_TOKEN:
        case CUTAWAY_TEXTURES_TOKEN:
        case SPLIT_UNION_TOKEN:
        case RADIOSITY_TOKEN:
        case PHOTONS_TOKEN:
        case LIGHT_SOURCE_TOKEN:
        case DTAG_TOKEN:
            Parse_Object_Flag(object.get());
            break;

        default:
        {
            Unget_Token();
            Narrow_BBox(object.get(), object->BoundingObjects);
            Narrow_BBox(object.get(), object->ClippingObjects);
            if (object->InsideTexture != nullptr && object->SurfaceTexture == nullptr)
                Error("Interior texture requires an exterior texture.");
            Parse_End();
            return object.release();
        }
        }
    }
}

/// "bounded_by" and "clipped_by", each alone or linked to the other: true
/// when the current token is one.
bool Parser::Parse_Object_Bounds_Clips(ObjectBase* object)
{
    switch (Token.Token_Id)
    {
    case BOUNDED_BY_TOKEN:
    {
        Parse_Begin();
        ObjectList& bounds = object->BoundingObjects;
        ObjectList& clips = object->ClippingObjects;
        if (!bounds.empty() && bounds == clips)
            Error("Cannot add bounds after linking bounds and clips.");
        Read_Token();
        if (Token.Token_Id == CLIPPED_BY_TOKEN)
        {
            if (!bounds.empty())
                Error("Cannot link clips with previous bounds.");
            // Linked: both lists hold the same objects, owned once
            // (through the bounding list; see Clip_Shared_With_Bounds).
            bounds = clips;
        }
        else
        {
            Unget_Token();
            Parse_Bound_Clip(bounds, true);
        }
        Parse_End();
        return true;
    }
    case CLIPPED_BY_TOKEN:
    {
        Parse_Begin();
        ObjectList& bounds = object->BoundingObjects;
        ObjectList& clips = object->ClippingObjects;
        if (!clips.empty() && clips == bounds)
            Error("Cannot add clips after linking bounds and clips.");
        Read_Token();
        if (Token.Token_Id == BOUNDED_BY_TOKEN)
        {
            if (!clips.empty())
                Error("Cannot link bounds with previous clips.");
            clips = bounds;
        }
        else
        {
            Unget_Token();
            Parse_Bound_Clip(clips, true);
            if (Quadric* quadric = dynamic_cast<Quadric*>(object))
            {
                Vector3d lower(-kQuadricLimit), upper(kQuadricLimit);
                quadric->Compute_Quadric_BBox_Within(lower, upper);
            }
        }
        Parse_End();
        return true;
    }
    default:
        return false;
    }
}

/// The textures, interior and material of an object: true when the
/// current token starts one.
bool Parser::Parse_Object_Texture_Item(ObjectBase* object)
{
    switch (Token.Token_Id)
    {
    case TEXTURE_TOKEN:
    case INTERIOR_TEXTURE_TOKEN:
    {
        object->TypeBits |= TexturedObjectType;
        TextureListPtr& list = Token.Token_Id == TEXTURE_TOKEN ? object->SurfaceTexture : object->InsideTexture;
        Parse_Begin();
        TextureListPtr texture = Parse_Texture();
        Parse_End();
        Layer_Textures(list, std::move(texture));
        return true;
    }
    case INTERIOR_TOKEN:
        Parse_Interior(object->MaterialInterior);
        return true;
    case MATERIAL_TOKEN:
    {
        // The material works on the object's own texture, inside texture
        // and interior and gives them back.
        Material_Struct material;
        material.Texture = std::move(object->SurfaceTexture);
        material.Interior_Texture = std::move(object->InsideTexture);
        material.Interior = object->MaterialInterior;
        try
        {
            Parse_Material(&material);
        }
        catch (...)
        {
            object->SurfaceTexture = std::move(material.Texture);
            object->InsideTexture = std::move(material.Interior_Texture);
            throw;
        }
        object->SurfaceTexture = std::move(material.Texture);
        object->InsideTexture = std::move(material.Interior_Texture);
        object->MaterialInterior = material.Interior;
        if (object->SurfaceTexture != nullptr)
            object->TypeBits |= TexturedObjectType;
        return true;
    }
    default:
        return false;
    }
}

/// The flags and the small blocks of an object that change neither its
/// shape nor its textures: true when the current token is one.
bool Parser::Parse_Object_Flag(ObjectBase* object)
{
    switch (Token.Token_Id)
    {
    case NO_SHADOW_TOKEN:
        object->Flags |= NoShadowFlag;
        return true;
    case STURM_TOKEN:
        if (!object->HasType(SturmOkType))
            Not_With_Error("sturm", "this object");
        Set_Flag(object, SturmFlag, Parse_Optional_Float(1.0) > 0.0);
        return true;
    case HIERARCHY_TOKEN:
        if (!object->HasType(HierarchyOkType))
            Not_With_Error("hierarchy", "this object");
        Set_Flag(object, HierarchyFlag, Parse_Optional_Float(1.0) > 0.0);
        return true;
    case HOLLOW_TOKEN:
    {
        const bool hollow = Parse_Optional_Float(1.0) > 0.0;
        Set_Flag(object, HollowFlag, hollow);
        object->Flags |= HollowSetFlag;
        if (Is_CSG(object))
            Set_CSG_Flags_Unless(object, hollow ? HollowFlag : 0u, HollowFlag, HollowSetFlag);
        return true;
    }
    case DOUBLE_ILLUMINATE_TOKEN:
    {
        const bool on = Parse_Optional_Float(1.0) > 0.0;
        Set_Flag(object, DoubleIlluminateFlag, on);
        if (Is_CSG(object))
            Set_CSG_Flags(object, DoubleIlluminateFlag, on);
        return true;
    }
    case NO_IMAGE_TOKEN:
        Set_Flag(object, NoImageFlag, Parse_Optional_Float(1.0) > 0.0);
        return true;
    case NO_REFLECTION_TOKEN:
        Set_Flag(object, NoReflectionFlag, Parse_Optional_Float(1.0) > 0.0);
        return true;
    case NO_RADIOSITY_TOKEN:
        Set_Flag(object, NoRadiosityFlag, Parse_Optional_Float(1.0) > 0.0);
        return true;
    case UV_MAPPING_TOKEN:
        if (object->SurfaceTexture != nullptr)
            Error("uv_mapping must be specified before texture.");
        object->Flags |= UVMappingFlag;
        return true;
    case CUTAWAY_TEXTURES_TOKEN:
    {
        const CSGIntersection* intersection = dynamic_cast<const CSGIntersection*>(object);
        if (intersection == nullptr)
            Error("cutaway_textures can only be used with intersection and difference.");
        object->Flags |= CutawayTexturesFlag;
        return true;
    }
    case SPLIT_UNION_TOKEN:
    {
        CSGUnion* csgUnion = dynamic_cast<CSGUnion*>(object);
        if (csgUnion == nullptr)
            Error("split_union found in non-union object.\n");
        csgUnion->SplitUnion = qel_base::SaturateToInt32(Parse_Float());
        return true;
    }
    case RADIOSITY_TOKEN:
        Parse_Object_Radiosity(object);
        return true;
    case PHOTONS_TOKEN:
        Parse_Object_Photons(object);
        return true;
    case LIGHT_SOURCE_TOKEN:
        Error("Light source must be defined using new syntax.");
    case DTAG_TOKEN:
        Parse_String();
        return true;
    default:
        return false;
    }
}


void Parser::Prepare_Top_Texture_Layer(ObjectBase* object)
{
    // "pigment", "normal" and "finish" change the top layer: an object
    // without texture starts from the default texture, and a patterned top
    // layer gets a copy of the default texture on top of it.
    if (object->SurfaceTexture == nullptr)
        object->SurfaceTexture = Clone_Default_Texture();
    else if (object->SurfaceTexture->Type != PLAIN_PATTERN)
        Layer_Textures(object->SurfaceTexture, Clone_Default_Texture());
}

void Parser::Parse_Top_Layer_Items(Texture_Struct* layer)
{
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case PIGMENT_TOKEN:
            Parse_Begin();
            Parse_Pigment(&layer->Pigment);
            Parse_End();
            continue;
        case NORMAL_TOKEN:
            Parse_Begin();
            Parse_Tnormal(&layer->Tnormal);
            Parse_End();
            continue;
        case FINISH_TOKEN:
            Parse_Finish(&layer->Finish);
            continue;
        default:
            Unget_Token();
            return;
        }
    }
}

void Parser::Parse_Object_Radiosity(ObjectBase* object)
{
    Parse_Begin();
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id != IMPORTANCE_TOKEN)
        {
            Unget_Token();
            break;
        }
        const double importance = Parse_Float();
        if (!(importance > 0.0 && importance <= 1.0))
            Error("Radiosity importance must be greater than 0.0 and at most 1.0.");
        object->RadiosityImportance = importance;
        object->ImportanceSet = true;
    }
    Parse_End();
}

void Parser::Parse_Object_Photons(ObjectBase* object)
{
    Parse_Begin();
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case TARGET_TOKEN:
        {
            const double spacing = Parse_Optional_Float(1.0);
            object->PhotonSpacing = static_cast<float>(spacing);
            if (spacing > 0.0)
            {
                object->Flags |= PhotonTargetFlag;
                if (Photon_Conflict(object))
                {
                    if (object->HasFlag(PhotonRefractionOnFlag))
                    {
                        Warning("%s", kPassThroughOff);
                        object->Flags &= ~PhotonPassThroughFlag;
                    }
                    else
                    {
                        Warning("%s", kRefractionOff);
                        Refraction_Off(object);
                    }
                }
            }
            else
                object->Flags &= ~PhotonTargetFlag;
            break;
        }
        case REFRACTION_TOKEN:
            if (qel_base::SaturateToInt32(Parse_Float()) != 0)
            {
                object->Flags |= PhotonRefractionOnFlag;
                object->Flags &= ~PhotonRefractionOffFlag;
                if (Photon_Conflict(object))
                {
                    Warning("%s", kPassThroughOff);
                    object->Flags &= ~PhotonPassThroughFlag;
                }
            }
            else
                Refraction_Off(object);
            break;
        case REFLECTION_TOKEN:
            if (qel_base::SaturateToInt32(Parse_Float()) != 0)
            {
                object->Flags |= PhotonReflectionOnFlag;
                object->Flags &= ~PhotonReflectionOffFlag;
            }
            else
            {
                object->Flags &= ~PhotonReflectionOnFlag;
                object->Flags |= PhotonReflectionOffFlag;
            }
            break;
        case PASS_THROUGH_TOKEN:
            if (qel_base::SaturateToInt32(Parse_Optional_Float(1.0)) != 0)
            {
                object->Flags |= PhotonPassThroughFlag;
                if (Photon_Conflict(object))
                {
                    Warning("%s", kRefractionOff);
                    Refraction_Off(object);
                }
            }
            else
                object->Flags &= ~PhotonPassThroughFlag;
            break;
        case COLLECT_TOKEN:
            Set_Flag(object, PhotonCollectOffFlag, !(Parse_Optional_Float(1.0) > 0.0));
            break;
        default:
            Unget_Token();
            Parse_End();
            return;
        }
    }
}

// --------------------------------------------------------------------------
// Bounding and clipping lists

void Parser::Parse_Bound_Clip(std::vector<ObjectBase*>& destination, bool check)
{
    // The objects read so far are held here until they reach the
    // destination, so that an error frees them.
    std::vector<ObjectPtr> objects;
    for (;;)
    {
        ObjectPtr object(Parse_Object());
        if (object == nullptr)
            break;
        if (check && object->HasType(PatchObjectType | TexturedObjectType))
            Error("Illegal texture or patch in clip, bound or object pattern.");
        objects.push_back(std::move(object));
    }

    Transform local;
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case ROTATE_TOKEN:
        {
            Vector3d angles;
            Parse_Vector(angles);
            Make_Rotation_Transform(&local, angles);
            for (ObjectPtr& object : objects)
                Apply_Rotation(object.get(), angles, &local);
            continue;
        }
        case SCALE_TOKEN:
        {
            Vector3d factors;
            Parse_Scale_Vector(factors);
            Make_Scaling_Transform(&local, factors);
            for (ObjectPtr& object : objects)
                Apply_Scale(object.get(), factors, &local);
            continue;
        }
        case TRANSLATE_TOKEN:
        {
            Vector3d vector;
            Parse_Vector(vector);
            Make_Translation_Transform(&local, vector);
            for (ObjectPtr& object : objects)
                Apply_Translation(object.get(), vector, &local);
            continue;
        }
        case TRANSFORM_TOKEN:
            Parse_Transform(&local);
            for (ObjectPtr& object : objects)
                Apply_Transform(object.get(), &local);
            continue;
        case MATRIX_TOKEN:
            Parse_Matrix_Transform(local);
            for (ObjectPtr& object : objects)
                Apply_Transform(object.get(), &local);
            continue;
        default:
            break;
        }
        break;
    }
    Unget_Token();

    if (objects.empty())
        Expectation_Error("Expected", "object");
    destination.reserve(destination.size() + objects.size());
    for (ObjectPtr& object : objects)
        destination.push_back(object.release());
}

// --------------------------------------------------------------------------
// Transformations

Transform* Parser::Parse_Transform(Transform* transform)
{
    std::unique_ptr<Transform, void (*)(Transform*)> created(nullptr, &DeleteTransform);
    if (transform == nullptr)
    {
        created.reset(NewTransform());
        transform = created.get();
    }
    Read_Token();
    if (Token.Token_Id == TRANSFORM_IDENTIFIER_TOKEN)
        *transform = *static_cast<const Transform*>(Token.Data);
    else
    {
        Unget_Token();
        Parse_Transform_Block(transform);
    }
    created.release();
    return transform;
}

Transform* Parser::Parse_Transform_Block(Transform* transform)
{
    std::unique_ptr<Transform, void (*)(Transform*)> created(nullptr, &DeleteTransform);
    if (transform == nullptr)
    {
        created.reset(NewTransform());
        transform = created.get();
    }

    // The braces belong to "transform" (the current token may be the "{"
    // that Parse_Transform gave back).
    if (Brace_Index + 1 >= kMaxBraceNesting)
        Error("Too many nested '{' braces.");
    Brace_Stack[++Brace_Index] = TRANSFORM_TOKEN;
    Read_Token();
    if (Token.Token_Id != LEFT_CURLY_TOKEN)
        Expectation_Error("Missing { after", Token_Text(TRANSFORM_TOKEN));
    Matrix_Identity(transform->matrix);
    Matrix_Identity(transform->inverse);

    bool inverse = false;
    Transform local;
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case INVERSE_TOKEN:
            inverse = true;
            continue;
        case ROTATE_TOKEN:
        {
            Vector3d angles;
            Parse_Vector(angles);
            Make_Rotation_Transform(&local, angles);
            break;
        }
        case SCALE_TOKEN:
        {
            Vector3d factors;
            Parse_Scale_Vector(factors);
            Make_Scaling_Transform(&local, factors);
            break;
        }
        case TRANSLATE_TOKEN:
        {
            Vector3d vector;
            Parse_Vector(vector);
            Make_Translation_Transform(&local, vector);
            break;
        }
        case MATRIX_TOKEN:
            Parse_Matrix_Transform(local);
            break;
        case TRANSFORM_IDENTIFIER_TOKEN:
            local = *static_cast<const Transform*>(Token.Data);
            break;
        case TRANSFORM_TOKEN:
            Parse_Transform(&local);
            break;
        default:
            Unget_Token();
            Parse_End();
            if (inverse)
            {
                Invert_Matrix(transform->matrix);
                Invert_Matrix(transform->inverse);
            }
            created.release();
            return transform;
        }
        Compose_Transforms(transform, &local);
    }
}

void Parser::Parse_Matrix(TransformMatrix& matrix)
{
    Get_Expected_Token(LEFT_ANGLE_TOKEN);
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 3; ++column)
        {
            if (row != 0 || column != 0)
                Parse_Comma();
            EXPRESS values;
            const int terms = Parse_Expression(values);
            if (terms != 1)
                Error("Float expected but vector or color expression found.");
            matrix[row][column] = values[0];
        }
        matrix[row][3] = row == 3 ? 1.0 : 0.0;
    }
    Get_Expected_Token(RIGHT_ANGLE_TOKEN);

    for (int column = 0; column < 3; ++column)
    {
        if (std::fabs(matrix[0][column]) < 1.0e-10 && std::fabs(matrix[1][column]) < 1.0e-10 &&
            std::fabs(matrix[2][column]) < 1.0e-10)
        {
            Warning("Illegal matrix column: Scale by 0.0. Changed to 1.0.");
            matrix[column][column] = 1.0;
        }
    }
}

void Parser::Parse_Matrix_Transform(Transform& transform)
{
    Parse_Matrix(transform.matrix);
    Invert_Matrix(transform.inverse, &transform.matrix);
}

void Parser::Invert_Matrix(TransformMatrix& result, const TransformMatrix* source)
{
    try
    {
        MInvers(result, source != nullptr ? *source : result);
    }
    catch (const qel_base::Exception& e)
    {
        if (e.frontendnotified())
            throw;
        Error("%s", e.what());
    }
}

} // namespace qel

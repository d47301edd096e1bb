// What happens to a top-level object once its statement is read: its CSG
// members inherit what their compound objects set (textures, interiors,
// photon and radiosity settings, visibility flags), untextured objects get
// the default texture, interiors are completed, area lights are checked and
// light sources are collected into the scene's light lists; then needless
// bounding objects are dropped, unbounded unions are dissolved into their
// members and the rest is appended to the scene's object list. Also the
// flag passes over whole CSG trees and the layering of texture lists.
#include <cmath>
#include <memory>

#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/subsurface.h"
#include "core/shape/blob.h"
#include "core/shape/csg.h"
#include "core/shape/mesh.h"
#include "core/shape/object.h"
#include "core/shape/poly.h"
#include "core/shape/quadric.h"
#include "core/shape/textshape.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Boxes whose volume exceeds this are unbounded.
constexpr float kInfiniteVolume = 2.0e10f;

const char* const kPassThroughOff = "Cannot use pass_through with refraction & target.\nTurning off pass_through.";
const char* const kRefractionOff = "Cannot use pass_through with refraction & target.\nTurning off refraction.";

float Box_Volume(const BoundingBox& box)
{
    return box.Size[0] * box.Size[1] * box.Size[2];
}

// Every CSG object carries CsgType, every blob and mesh HierarchyOkType,
// from their constructors on: the bits answer most objects without a
// run-time cast.

bool Is_CSG(const ObjectBase* object)
{
    return object->HasType(CsgType) && dynamic_cast<const CSG*>(object) != nullptr;
}

/// A union that is not a merge (a light group is a union too).
CSGUnion* As_Plain_Union(ObjectBase* object)
{
    if (!object->HasType(CsgType) || dynamic_cast<CSGMerge*>(object) != nullptr)
        return nullptr;
    return dynamic_cast<CSGUnion*>(object);
}

void Refraction_Off(ObjectBase* object)
{
    object->Flags &= ~PhotonRefractionOnFlag;
    object->Flags |= PhotonRefractionOffFlag;
}

} // namespace

/// The checks of an area light's settings and of its projected-through
/// object.
static void Check_Light_Source(Parser& parser, LightSource* light)
{
    if (light->Orient)
    {
        if (!light->Circular)
        {
            light->Circular = true;
            parser.Warning_At(light->ParsedAt,
                              "Orient can only be used with circular area lights. This area light is now circular.");
        }
        if (std::fabs(light->AreaAxis1.length() - light->AreaAxis2.length()) > 1.0e-10)
            parser.Warning_At(light->ParsedAt,
                              "When using orient, the two axes of the area light must be of equal length.\n"
                              "Only the length of the first axis will be used.");
        if (light->AreaSamples1 != light->AreaSamples2)
            parser.Warning_At(light->ParsedAt,
                              "When using orient, the two sample sizes for the area light should be equal.");
    }
    if (light->Circular && (light->AreaSamples1 < 2 || light->AreaSamples2 <= 1))
    {
        parser.Warning_At(light->ParsedAt, "Circular area lights must have more than one sample along each axis.");
        light->Circular = false;
    }
    if (ObjectBase* through = light->ProjectedThrough.get())
    {
        if (through->MaterialInterior != nullptr)
        {
            through->MaterialInterior.reset();
            parser.Warning_At(light->ParsedAt, "Projected through objects can not have interior, interior removed.");
        }
        if (through->SurfaceTexture != nullptr)
        {
            through->SurfaceTexture.reset();
            parser.Warning_At(light->ParsedAt, "Projected through objects can not have texture, texture removed.");
        }
    }
}

// --------------------------------------------------------------------------
// Post-processing

void Parser::Post_Process_Object(ObjectBase* object, ObjectBase* parent)
{
    if (object == nullptr)
        return;

    if (object->HasType(LightSourceUnionType))
    {
        if (CompoundObject* compound = dynamic_cast<CompoundObject*>(object))
            for (ObjectBase* child : compound->Children)
                Post_Process_Object(child, object);
        return;
    }

    // Inherit from the compound object.
    if (parent != nullptr)
        Inherit_From_Parent(object, parent);

    if (object->MaterialInterior != nullptr)
        object->MaterialInterior->PostProcess();

    Prepare_Object_Textures(object, parent);

    if (object->HasType(LightSourceType))
    {
        LightSource* light = dynamic_cast<LightSource*>(object);
        if (light != nullptr)
        {
            Check_Light_Source(*this, light);
            if (light->HasType(LightGroupLightType))
                Scene_Data->LightGroupLightSources.push_back(light);
            else
                Scene_Data->LightSources.push_back(light);
        }
    }
    else
        Finish_Object_Interior(object);

    if (object->HasType(CompoundObjectType))
    {
        if (CompoundObject* compound = dynamic_cast<CompoundObject*>(object))
            for (ObjectBase* child : compound->Children)
                Post_Process_Object(child, object);
    }

    if (Box_Volume(object->BBox) > kInfiniteVolume)
        object->Flags |= InfiniteFlag;

    Set_Opacity(object);
}

inline void Parser::Inherit_From_Parent(ObjectBase* object, const ObjectBase* parent)
{
    if (object->SurfaceTexture == nullptr)
    {
        object->SurfaceTexture = Share_Textures(parent->SurfaceTexture.get());
        if (parent->HasFlag(UVMappingFlag))
            object->Flags |= UVMappingFlag;
    }
    if (object->InsideTexture == nullptr)
    {
        object->InsideTexture = Share_Textures(parent->InsideTexture.get());
        if (parent->HasFlag(UVMappingFlag))
            object->Flags |= UVMappingFlag;
    }
    if (object->MaterialInterior == nullptr)
        object->MaterialInterior = parent->MaterialInterior;

    object->Flags |=
        parent->Flags & (NoReflectionFlag | NoRadiosityFlag | NoImageFlag | NoShadowFlag | CutawayTexturesFlag);

    if (!object->ImportanceSet)
    {
        object->RadiosityImportance =
            parent->ImportanceSet ? parent->RadiosityImportance : double(Scene_Data->Radiosity.DefaultImportance);
        object->ImportanceSet = true;
    }

    Inherit_Photon_Flags(object, parent);
}

inline void Parser::Inherit_Photon_Flags(ObjectBase* object, const ObjectBase* parent)
{
    if (parent->HasFlag(PhotonTargetFlag))
    {
        object->Flags |= PhotonTargetFlag;
        object->PhotonSpacing = parent->PhotonSpacing;
        if (object->HasFlag(PhotonPassThroughFlag) && !object->HasFlag(PhotonRefractionOffFlag))
        {
            if (object->HasFlag(PhotonRefractionOnFlag))
            {
                Warning_At(object->ParsedAt, "%s", kPassThroughOff);
                object->Flags &= ~PhotonPassThroughFlag;
            }
            else
            {
                Warning_At(object->ParsedAt, "%s", kRefractionOff);
                Refraction_Off(object);
            }
        }
    }

    if (parent->HasFlag(PhotonPassThroughFlag))
    {
        object->Flags |= PhotonPassThroughFlag;
        if (object->HasFlag(PhotonTargetFlag) && !object->HasFlag(PhotonRefractionOffFlag))
        {
            Warning_At(object->ParsedAt, "%s", kRefractionOff);
            Refraction_Off(object);
        }
    }

    if (parent->HasFlag(PhotonReflectionOnFlag))
    {
        object->Flags |= PhotonReflectionOnFlag;
        object->Flags &= ~PhotonReflectionOffFlag;
    }
    else if (parent->HasFlag(PhotonReflectionOffFlag))
    {
        object->Flags |= PhotonReflectionOffFlag;
        object->Flags &= ~PhotonReflectionOnFlag;
    }

    if (parent->HasFlag(PhotonRefractionOnFlag))
    {
        object->Flags |= PhotonRefractionOnFlag;
        object->Flags &= ~PhotonRefractionOffFlag;
        if (object->HasFlag(PhotonTargetFlag) && object->HasFlag(PhotonPassThroughFlag))
        {
            Warning_At(object->ParsedAt, "%s", kPassThroughOff);
            object->Flags &= ~PhotonPassThroughFlag;
        }
    }
    else if (parent->HasFlag(PhotonRefractionOffFlag))
        Refraction_Off(object);

    object->Flags |= parent->Flags & PhotonCollectOffFlag;
}

inline void Parser::Prepare_Object_Textures(ObjectBase* object, const ObjectBase* parent)
{
    // The default texture, except inside an intersection that cuts its
    // members' textures away.
    if (object->SurfaceTexture == nullptr && !object->HasType(TexturedObjectType | LightSourceType))
    {
        const CSGIntersection* cutaway = dynamic_cast<const CSGIntersection*>(parent);
        if (cutaway == nullptr || !cutaway->HasFlag(CutawayTexturesFlag))
            object->SurfaceTexture = Clone_Default_Texture();
    }

    if (!object->HasType(LightGroupType | LightGroupLightType))
    {
        if (object->SurfaceTexture != nullptr)
            Post_Textures(object->SurfaceTexture.get());
        if (object->InsideTexture != nullptr)
            Post_Textures(object->InsideTexture.get());
    }
    object->SurfaceTexture = Share_Plain_Texture(std::move(object->SurfaceTexture));
    object->InsideTexture = Share_Plain_Texture(std::move(object->InsideTexture));
}

inline void Parser::Finish_Object_Interior(ObjectBase* object)
{
    if (object->MaterialInterior == nullptr)
        object->MaterialInterior = std::make_shared<Interior>();
    Interior& interior = *object->MaterialInterior;
    interior.Hollow = object->HasFlag(HollowFlag) ? 1 : 0;

    // Finishes of old scenes carried interior values.
    const Texture_Struct* texture = object->SurfaceTexture.get();
    if (texture != nullptr && texture->Type == PLAIN_PATTERN && texture->Finish != nullptr)
    {
        const Finish_Struct& finish = *texture->Finish;
        if (finish.Legacy_Ior >= 0.0f)
        {
            interior.IOR = finish.Legacy_Ior;
            interior.Dispersion = finish.Legacy_Dispersion;
        }
        if (finish.Legacy_Caustics >= 0.0f)
            interior.Caustics = finish.Legacy_Caustics;
        interior.Old_Refract = finish.Legacy_Refraction;
    }
    if (interior.IOR == 0.0f)
    {
        interior.IOR = static_cast<float>(Scene_Data->AtmosphereIOR);
        interior.Dispersion = static_cast<float>(Scene_Data->AtmosphereDispersion);
    }
    // Subsurface light reads the albedo table of the interior's index.
    if (Scene_Data->UseSubsurface && (interior.subsurface == nullptr || interior.subsurface->IOR() != interior.IOR))
        interior.subsurface = AcquireSubsurfaceInterior(interior.IOR);
}

inline void Parser::Set_Opacity(ObjectBase* object)
{
    Blob* blob = object->HasType(HierarchyOkType) ? dynamic_cast<Blob*>(object) : nullptr;
    Mesh* mesh = object->HasType(HierarchyOkType) && blob == nullptr ? dynamic_cast<Mesh*>(object) : nullptr;
    if (blob != nullptr)
        blob->IsOpaque();
    else if (mesh != nullptr)
        mesh->IsOpaque();
    else if (object->SurfaceTexture != nullptr && Test_Opacity(object->SurfaceTexture.get()) != 0 &&
             (object->InsideTexture == nullptr || Test_Opacity(object->InsideTexture.get()) != 0))
        object->Flags |= OpaqueFlag;
}

TextureListPtr Parser::Share_Plain_Texture(TextureListPtr list)
{
    // Many objects in a row with the same plain colour (the triangles of a
    // model, each with its own pigment statement) would each keep a copy
    // of the same few records.
    if (list == nullptr || list == Last_Plain_Texture)
        return list;
    if (Same_Plain_Texture(list.get(), Last_Plain_Texture.get()))
    {
        // The given list is released; with no other owner its records
        // serve the next object's copy of the default texture.
        TextureListPtr shared = Share_Textures(Last_Plain_Texture.get());
        if (list->References == 1)
            Spare_Plain_Texture = std::move(list);
        return shared;
    }
    if (Same_Plain_Texture(list.get(), list.get()))
        Last_Plain_Texture = Share_Textures(list.get());
    return list;
}

TextureListPtr Parser::Clone_Default_Texture()
{
    if (Spare_Plain_Texture != nullptr && Reset_Plain_Texture(Spare_Plain_Texture.get(), Default_Texture.get()))
        return std::move(Spare_Plain_Texture);
    return Clone_Textures(Default_Texture.get());
}

// --------------------------------------------------------------------------
// Scene insertion

void Parser::Add_Object_To_Scene(ObjectBase* taken)
{
    if (taken == nullptr)
        return;
    ObjectPtr object(taken);

    // Bounding objects the bounding structure makes needless. Unions,
    // intersections, merges, polynomial surfaces and text keep theirs, and
    // so does a quadric whose box did not come from clipping objects.
    if (!object->BoundingObjects.empty() && Scene_Data->RemoveBounds && !Is_CSG(object.get()) &&
        dynamic_cast<Poly*>(object.get()) == nullptr && dynamic_cast<TrueType*>(object.get()) == nullptr &&
        (dynamic_cast<Quadric*>(object.get()) == nullptr || !object->ClippingObjects.empty()))
    {
        // A bounding object that is also a clipping object (linked lists)
        // stays with the clipping list, which owns it from now on.
        ObjectList bounds;
        bounds.swap(object->BoundingObjects);
        for (ObjectBase* bound : bounds)
        {
            bool clip = false;
            for (const ObjectBase* c : object->ClippingObjects)
                clip = clip || c == bound;
            if (!clip)
                Free_Object(bound);
        }
        Warning_At(object->ParsedAt, "Unnecessary bounding object removed.");
    }

    CSGUnion* csgUnion = As_Plain_Union(object.get());
    if (csgUnion != nullptr)
    {
        bool shadowless = true;
        for (const ObjectBase* child : csgUnion->Children)
            shadowless = shadowless && (child->HasType(LightSourceType) || child->HasFlag(NoShadowFlag));
        if (shadowless)
            csgUnion->Flags |= NoShadowFlag;

        if (csgUnion->ClippingObjects.empty() && csgUnion->SplitUnion != 0)
        {
            bool dissolve = true;
            if (!csgUnion->BoundingObjects.empty())
            {
                bool unbounded = false;
                for (const ObjectBase* child : csgUnion->Children)
                    unbounded = unbounded || Box_Volume(child->BBox) > kInfiniteVolume;
                const bool group = csgUnion->HasType(LightGroupType);
                if (!unbounded && (Scene_Data->SplitUnions || group))
                    Warning_At(object->ParsedAt, "Bounded CSG union split.");
                else if (!unbounded)
                {
                    Warning_At(object->ParsedAt, "CSG union unnecessarily bounded.");
                    dissolve = false;
                }
                else if (group)
                    Warning_At(object->ParsedAt, "Bounded CSG union split.");
                else
                    dissolve = false;
            }
            if (dissolve)
            {
                ObjectList children;
                children.swap(csgUnion->Children);
                object.reset();
                for (std::size_t i = 0; i < children.size(); ++i)
                {
                    ObjectBase* child = children[i];
                    children[i] = nullptr;
                    child->TypeBits &= ~ChildObjectType;
                    Add_Object_To_Scene(child);
                }
                return;
            }
        }
    }

    Scene_Data->Objects.push_back(object.release());
}

// --------------------------------------------------------------------------
// Flags over CSG trees

void Parser::Set_CSG_Flags(ObjectBase* csg, unsigned mask, bool set)
{
    CompoundObject* compound = dynamic_cast<CompoundObject*>(csg);
    if (compound == nullptr)
        return;
    for (ObjectBase* child : compound->Children)
    {
        if (Is_CSG(child))
            Set_CSG_Flags(child, mask, set);
        if (set)
            child->Flags |= mask;
        else
            child->Flags &= ~mask;
    }
}

void Parser::Set_CSG_Flags_Unless(ObjectBase* csg, unsigned value, unsigned mask, unsigned skip)
{
    CompoundObject* compound = dynamic_cast<CompoundObject*>(csg);
    if (compound == nullptr)
        return;
    for (ObjectBase* child : compound->Children)
    {
        if ((child->Flags & skip) != 0)
            continue;
        if (Is_CSG(child))
            Set_CSG_Flags_Unless(child, value, mask, skip);
        else
            child->Flags = (child->Flags & ~mask) | (value & mask);
    }
}

// --------------------------------------------------------------------------
// Texture layering

void Parser::Layer_Textures(TextureListPtr& head, TextureListPtr layers)
{
    if (layers == nullptr)
        return;

    if (head != nullptr && head->Type != PLAIN_PATTERN)
        Error("Cannot layer over a patterned texture.");

    // Scenes of 3.1 and before let layers show through by filter as if it
    // were transmit.
    if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion <= 310)
    {
        for (Texture_Struct* layer = layers.get(); layer != nullptr; layer = layer->Next)
            if (layer->Next != nullptr || head != nullptr)
                Convert_Pigment_Filter_To_Transmit(layer->Pigment);
    }

    // The old list's layers go below the new ones; the new head owns them
    // all.
    Texture_Struct* last = layers.get();
    while (last->Next != nullptr)
        last = last->Next;
    last->Next = head.release();
    head = std::move(layers);

    if (head->Type != PLAIN_PATTERN && head->Next != nullptr)
        Error("Cannot layer a patterned texture over another.");
}

} // namespace qel

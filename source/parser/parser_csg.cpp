// The CSG statements and light groups:
//   union { objects ... modifiers }        (also the old "composite")
//   merge { objects ... modifiers }
//   intersection { objects ... modifiers }
//   difference { objects ... modifiers }   every member after the first
//                                          is inverted
//   light_group { objects and lights ... transformations, photons { },
//                 global_lights [switch] }
// A CSG statement may start with an object identifier instead, whose copy is
// modified. A light group's lights light only the group's members unless
// "global_lights" is on.
#include <memory>

#include "core/lighting/lightsource.h"
#include "core/shape/csg.h"
#include "core/shape/object.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Members that carry this flag keep their own light-group setting.
constexpr unsigned kKeepLightGroupFlag = 0x40000;

} // namespace

ObjectBase* Parser::Parse_CSG(int kind)
{
    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    std::unique_ptr<CSG, ObjectDeleter> csg;
    if ((kind & kCsgUnion) != 0)
        csg.reset(new CSGUnion());
    else if ((kind & kCsgMerge) != 0)
        csg.reset(new CSGMerge());
    else
        csg.reset(new CSGIntersection((kind & kCsgInvertLater) != 0));

    bool allLights = true;
    int count = 0;
    for (;;)
    {
        ObjectPtr member(Parse_Object());
        if (member == nullptr)
            break;
        ++count;
        if ((kind & kCsgIntersection) != 0 && member->HasType(PatchObjectType))
            Warning("Patch objects not allowed in intersection.");
        if ((kind & kCsgInvertLater) != 0 && count > 1)
            member.reset(member.release()->Invert());
        csg->TypeBits |= member->TypeBits & (PatchObjectType | TexturedObjectType);
        member->TypeBits |= ChildObjectType;
        if (!member->HasType(LightSourceType))
            allLights = false;
        csg->Children.push_back(member.release());
    }

    if (allLights)
        csg->TypeBits |= LightSourceUnionType;
    if (count < 2)
        Version_Warning(150, "Should have at least 2 objects in csg.");

    csg->Compute_BBox();
    ObjectBase* result = Parse_Object_Mods(csg.release());
    if ((kind & kCsgInvertLater) != 0)
        result->TypeBits |= DifferenceType;
    return result;
}

ObjectBase* Parser::Parse_Light_Group()
{
    Parse_Begin();

    std::unique_ptr<CSGUnion, ObjectDeleter> group(new CSGUnion());
    group->SplitUnion = 1;
    group->TypeBits |= LightGroupType;
    group->Flags |= LightGroupUnionFlag;

    for (;;)
    {
        ObjectPtr member(Parse_Object());
        if (member == nullptr)
            break;
        if (member->HasType(LightSourceType))
            member->TypeBits |= LightGroupLightType;
        member->TypeBits |= ChildObjectType;
        group->Children.push_back(member.release());
    }

    Make_Group_Lights_Local(group.get());
    group->Compute_BBox();

    Transform local;
    for (;;)
    {
        Read_Token();
        switch (Token.Token_Id)
        {
        case TRANSLATE_TOKEN:
        case ROTATE_TOKEN:
        case SCALE_TOKEN:
        case TRANSFORM_TOKEN:
        case MATRIX_TOKEN:
            Parse_Object_Transformation(group.get(), local);
            continue;
        case PHOTONS_TOKEN:
            Parse_Object_Photons(group.get());
            continue;
        case GLOBAL_LIGHTS_TOKEN:
            if (Parse_Optional_Float(1.0) > 0.5)
                group->Flags &= ~LightGroupUnionFlag;
            else
                group->Flags |= LightGroupUnionFlag;
            continue;
        default:
            break;
        }
        break;
    }
    Unget_Token();

    Set_CSG_Flags_Unless(group.get(), group->Flags & LightGroupUnionFlag, LightGroupUnionFlag, kKeepLightGroupFlag);
    Parse_End();
    return group.release();
}

} // namespace qel

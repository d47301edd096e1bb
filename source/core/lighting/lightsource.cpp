// Light sources as objects, and the spreading of a light group's lights
// over its members.
#include "core/lighting/lightsource.h"

#include "core/shape/csg.h"

namespace qel
{

namespace
{

void SpreadGroupLights(const LightSourceList& lights, const ObjectList& members)
{
    for (ObjectBase* member : members)
    {
        if (member == nullptr)
            continue;
        if (member->GroupLights.empty())
        {
            member->GroupLights = lights;
            if (member->HasType(CompoundObjectType))
                if (const CompoundObject* compound = dynamic_cast<const CompoundObject*>(member))
                    SpreadGroupLights(lights, compound->Children);
        }
        else
        {
            // A group with lights of its own, or a member that has some:
            // append, and leave its members alone.
            member->GroupLights.insert(member->GroupLights.end(), lights.begin(), lights.end());
        }
    }
}

} // namespace

LightSource::LightSource() : CompoundObject(PatchObjectType | CompoundObjectType | LightSourceType)
{
    Flags |= NoShadowFlag;
}

void Make_Group_Lights_Local(CSG* group)
{
    if (group == nullptr || group->Children.empty())
        return;

    LightSourceList lights;
    std::size_t others = 0;
    for (ObjectBase* member : group->Children)
    {
        if (member == nullptr)
            continue;
        if (member->HasType(LightGroupLightType))
        {
            if (LightSource* light = dynamic_cast<LightSource*>(member))
                lights.push_back(light);
        }
        else
        {
            ++others;
        }
    }
    if (lights.empty() || others == 0)
        return;

    group->GroupLights = lights;
    SpreadGroupLights(lights, group->Children);
}

} // namespace qel

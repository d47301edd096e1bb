// Light sources as scene objects, and light groups. A light is a compound
// object whose only child, if any, is its visible "looks_like" shape; inside
// a "light_group" the lights become local lights of the group's other
// members (their GroupLights).
//
// Holds so far what the object model and CSG need: the light's place in the
// class tree with its type bits and flags, and the spreading of a group's
// lights; the light's own record (colour, position, kind, area, fading) and
// its object operations join it with the lighting code.
#ifndef QEL_CORE_LIGHTING_LIGHTSOURCE_H
#define QEL_CORE_LIGHTING_LIGHTSOURCE_H

#include "core/shape/object.h"

namespace qel
{

class CSG;

/// A light source: constructed with PatchObjectType | CompoundObjectType |
/// LightSourceType and NoShadowFlag. Its Children hold the visible shape.
class LightSource : public CompoundObject
{
public:
    LightSource();

protected:
    LightSource(const LightSource&) = default;
    LightSource& operator=(const LightSource&) = default;
};

/// Gives the light members of a light group (those with
/// LightGroupLightType) to the group and to its other members: a member
/// without group lights receives them (and a compound member passes them on
/// to its own members); a member that has some gets them appended. A null
/// group, a group without members, without lights or with only lights is
/// left alone.
void Make_Group_Lights_Local(CSG* group);

} // namespace qel

#endif

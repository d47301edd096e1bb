// Normal records: creation, copying, release and post-processing.
#include "core/material/normal.h"

#include <string>

#include "base/exception.h"

namespace qel
{

Tnormal_Struct* Create_Tnormal()
{
    Tnormal_Struct* normal = new Tnormal_Struct();
    Init_Pattern_Fields(*normal);
    return normal;
}

Tnormal_Struct* Copy_Tnormal(const Tnormal_Struct* normal)
{
    if (normal == nullptr)
        return nullptr;
    Tnormal_Struct* copy = new Tnormal_Struct();
    Copy_Pattern_Fields(*copy, *normal);
    copy->Blend_Map = normal->Blend_Map;
    copy->Amount = normal->Amount;
    copy->Delta = normal->Delta;
    return copy;
}

void Destroy_Tnormal(Tnormal_Struct* normal)
{
    if (normal == nullptr)
        return;
    Destroy_Pattern_Fields(*normal);
    delete normal;
}

void Post_Tnormal(Tnormal_Struct* normal)
{
    if (normal == nullptr || (normal->Flags & PostDoneFlag) != 0)
        return;
    if (normal->Type == NO_PATTERN)
        throw QEL_EXCEPTION("qel::Post_Tnormal", std::string("No normal type given."));
    normal->Flags |= PostDoneFlag;
    if (normal->Blend_Map != nullptr)
        normal->Blend_Map->Post((normal->Flags & DontScaleBumpsFlag) != 0);
}

void Perturb_Normal(Vector3d&, const Tnormal_Struct* tnormal, const Vector3d&, Intersection*, const Ray*,
                    TraceThreadData*)
{
    if (tnormal == nullptr)
        return;
    throw QEL_EXCEPTION("qel::Perturb_Normal", std::string("Normal pattern not yet implemented."));
}

} // namespace qel

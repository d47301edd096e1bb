// The ray record's kind bits and interior stack, and the ray and point
// condition predicates.
#include "core/render/ray.h"

#include "core/material/interior.h"
#include "core/shape/object.h"

namespace qel
{

Ray::Ray(RayTreeState* ticket, const Vector3d& origin, const Vector3d& direction, int kind, bool radiosity)
    : Origin(origin), Direction(direction), mBand(), mTicket(ticket),
      mFlags(static_cast<std::uint8_t>(KindBits(kind) | (radiosity ? RadiosityBit : 0))), mFlags2(HollowBit)
{
}

Ray::Ray(RayTreeState* ticket, int kind) : Ray(ticket, Vector3d(), Vector3d(), kind, false) {}

void Ray::SetKind(int kind, const Ray& parent)
{
    std::uint8_t bits =
        static_cast<std::uint8_t>(parent.mFlags & (ShadowTestBit | PhotonBit | RadiosityBit | SpectralBit));
    if (kind == PrimaryRay)
        bits |= PrimaryBit;
    if (kind == ReflectionRay || (kind == RefractionRay && parent.IsReflectionRay()))
        bits |= ReflectionBit;
    if (kind == RefractionRay || (kind == ReflectionRay && parent.IsRefractionRay()))
        bits |= RefractionBit;
    if (kind == SubsurfaceRay)
        bits |= SubsurfaceBit;
    mFlags = bits;
    mFlags2 = static_cast<std::uint8_t>((mFlags2 & ~PretraceBit) | (parent.mFlags2 & PretraceBit));
}

void Ray::PushInterior(Interior* interior)
{
    mInteriors.push_back(interior);
    if (!interior->Hollow)
        mFlags2 = static_cast<std::uint8_t>(mFlags2 & ~HollowBit);
}

bool Ray::EraseInterior(Interior* interior)
{
    for (RayInteriorVector::iterator it = mInteriors.begin(); it != mInteriors.end(); ++it)
    {
        if (*it != interior)
            continue;
        mInteriors.erase(it);
        if (!interior->Hollow)
        {
            bool hollow = true;
            for (const Interior* remaining : mInteriors)
                hollow = hollow && remaining->Hollow;
            mFlags2 = static_cast<std::uint8_t>(hollow ? (mFlags2 | HollowBit) : (mFlags2 & ~HollowBit));
        }
        return true;
    }
    return false;
}

bool TrueRayObjectCondition::operator()(const Ray&, const ObjectBase*, double) const
{
    return true;
}

bool NoShadowFlagRayObjectCondition::operator()(const Ray&, const ObjectBase* object, double) const
{
    return !object->HasFlag(NoShadowFlag);
}

bool SmallToleranceRayObjectCondition::operator()(const Ray&, const ObjectBase*, double depth) const
{
    return depth > 0.001;
}

bool NoSomethingFlagRayObjectCondition::operator()(const Ray& ray, const ObjectBase* object, double) const
{
    if (object->HasFlag(NoImageFlag) && (ray.IsPrimaryRay() || (ray.IsRefractionRay() && !ray.IsReflectionRay())))
        return false;
    if (object->HasFlag(NoReflectionFlag) && ray.IsReflectionRay())
        return false;
    if (object->HasFlag(NoRadiosityFlag) && ray.IsRadiosityRay())
        return false;
    if (object->HasFlag(NoShadowFlag) && ray.IsPhotonRay())
        return false;
    return true;
}

bool TruePointObjectCondition::operator()(const Vector3d&, const ObjectBase*) const
{
    return true;
}

bool HasInteriorPointObjectCondition::operator()(const Vector3d&, const ObjectBase* object) const
{
    return object->MaterialInterior != nullptr;
}

bool ContainingInteriorsPointObjectCondition::operator()(const Vector3d&, const ObjectBase* object) const
{
    mInteriors.push_back(object->MaterialInterior.get());
    return true;
}

} // namespace qel

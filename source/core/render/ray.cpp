// The ray record's interior stack, and the ray and point condition
// predicates (its constructors and kind bits are inline).
#include "core/render/ray.h"

#include "core/material/interior.h"
#include "core/shape/object.h"

namespace qel
{

// The hollow bit is only ever cleared here: one interior that is not hollow settles it, whatever
// is pushed later.
void Ray::PushInterior(Interior* interior)
{
    mInteriors.push_back(interior);
    if (!interior->Hollow)
        mFlags2 = static_cast<std::uint8_t>(mFlags2 & ~HollowBit);
}

// Takes out one entry per call, so an interior pushed twice is still on the stack after the first
// erase.
bool Ray::EraseInterior(Interior* interior)
{
    for (RayInteriorVector::iterator it = mInteriors.begin(); it != mInteriors.end(); ++it)
    {
        if (*it != interior)
            continue;
        mInteriors.erase(it);
        // Removing a hollow interior cannot change whether all the others are hollow, so the bit
        // is left alone.
        if (!interior->Hollow)
        {
            // The bit keeps no count, so the rest must be scanned: with two non-hollow interiors,
            // erasing one leaves it clear, erasing both sets it again, as an empty stack counts as
            // hollow.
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
    // A depth of exactly 0.001 is rejected.
    return depth > 0.001;
}

bool NoSomethingFlagRayObjectCondition::operator()(const Ray& ray, const ObjectBase* object, double) const
{
    // Kind bits accumulate, so a ray refracted and then reflected carries both and passes this
    // test.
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
    // The list receives a plain pointer and takes no ownership.
    mInteriors.push_back(object->MaterialInterior.get());
    return true;
}

} // namespace qel

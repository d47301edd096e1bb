// The photon shooting task.
#include "backend/lighting/photonshootingtask.h"

#include <algorithm>
#include <cmath>

#include "backend/control/viewdata.h"
#include "backend/control/viewthreaddata.h"
#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/math/constants.h"
#include "core/math/randomsequence.h"
#include "core/render/scenedata.h"
#include "core/support/statistics.h"

namespace qel
{

// Shoots the photons of the units it draws from the shared strategy and leaves them in its own
// thread's maps. Run takes units one by one, ShootPhotons turns each into rings of origins and
// directions with a brightness, and ShootOnePhoton traces a single photon. The thread data carries
// the state between these steps and the tracer, so it is reset per unit, per ring and per photon.
// The tracer is built from mThreadData and mCooperate, which must therefore stay declared before
// it in the class.
PhotonShootingTask::PhotonShootingTask(ViewData* viewData, PhotonShootingStrategy* strategy)
    : RenderTask(viewData, "Photon", std::int32_t(viewData->GetViewId())),
      mThreadData(*static_cast<ViewThreadData*>(GetTaskData())), mStrategy(strategy), mCooperate(*this),
      mTrace(viewData->GetSceneData(), &mThreadData, QualityFlags(viewData->GetQualityFlags()), mCooperate),
      mRandomNumbers(UnitRandomDoubleTable()), mRandomIndex(0),
      mMaxTraceLevel(unsigned(std::max(viewData->GetSceneData()->Photons.MaxTraceLevel, 0))),
      mAdcBailout(viewData->GetSceneData()->Photons.AdcBailout)
{
    mThreadData.qualityFlags = viewData->GetQualityFlags();
}

PhotonShootingTask::~PhotonShootingTask()
{
    // Run uses the tracer and the random table, so its thread must end before these members go.
    StopAndJoin();
}

std::int64_t PhotonShootingTask::ThreadPhotonCount() const
{
    // Counts the photons stored by this thread, not those shot. The first count is widened so that
    // the sum cannot overflow 32 bits.
    return std::int64_t(mThreadData.SurfacePhotonMap->Count) + mThreadData.MediaPhotonMap->Count;
}

void PhotonShootingTask::Run()
{
    const BackendSceneData& scene = *GetSceneData();
    if (!scene.Photons.Enabled || mStrategy == nullptr)
        return;
    // The per-photon ray-tree limits: the photons' own, or the scene's when
    // the render start did not settle them.
    if (scene.Photons.MaxTraceLevel < 0)
        mMaxTraceLevel = unsigned(std::max(scene.MaxTraceLevel, 0));
    if (mAdcBailout < 0.0)
        mAdcBailout = scene.AdcBailout;
    Cooperate();

    // A unit is shot whole by one thread. Threads that draw quick units simply come back for more,
    // which evens out the load.
    for (PhotonShootingUnit* unit = mStrategy->GetNextUnit(); unit != nullptr; unit = mStrategy->GetNextUnit())
        ShootPhotons(*unit);

    // Forced, so that the final count goes out even if the last message was sent just before.
    mProgress.Send(*this, ThreadPhotonCount(), true);
    Cooperate();
}

// Walks theta outwards in rings from StartAngle to ConeSize, phi around each ring, and at each
// position the light's area samples. Theta is an angle from the axis for ordinary lights but a
// distance from the beam's centre line for parallel ones.
void PhotonShootingTask::ShootPhotons(const PhotonShootingUnit& unit)
{
    const BackendSceneData& scene = *GetSceneData();
    const LightSource& light = *unit.Light;
    mThreadData.PhotonLight = const_cast<LightSource*>(unit.Light);
    mThreadData.PhotonTarget = const_cast<ObjectBase*>(unit.Target);
    // A unit without a target skips this test and is shot; the early end of the walk below does
    // not apply to it either.
    if (unit.Target != nullptr && !PhotonPairRefracts(*unit.Target, light) && !PhotonPairReflects(*unit.Target, light))
        return;
    mThreadData.BeamSpacing = unit.Spacing;
    // With a zero step theta would never grow and the ring loop would not end. The negation also
    // catches NaN.
    if (!(unit.AngleStep > 0.0))
        return; // no spacing: nothing to walk

    const double jitter = scene.Photons.Jitter;
    const double maxAngle = unit.ConeSize;
    const bool areaSamples = light.AreaLight && light.PhotonAreaLight && !light.Parallel;
    const int samples1 = areaSamples ? std::max(light.AreaSamples1, 1) : 1;
    const int samples2 = areaSamples ? std::max(light.AreaSamples2, 1) : 1;
    // The samples share the light's brightness: 4 by 4 samples carry 1/16 each. The minimum of 1
    // above keeps this from dividing by zero.
    const double sampleShare = 1.0 / (double(samples1) * double(samples2));

    std::uint64_t photonsOfUnit = 0;
    bool earlierRingHit = false;
    for (double theta = unit.StartAngle; theta < maxAngle; theta += unit.AngleStep)
    {
        Cooperate();
        mProgress.Send(*this, ThreadPhotonCount());
        // Cleared for each ring, so the test after the ring tells whether this ring alone hit the
        // target.
        mThreadData.HitTarget = 0;

        // Keeps photons about one AngleStep apart along the ring, whatever its size. With a step
        // of 0.01 at theta 0.5, phiStep is 0.01 / 0.479 = 0.0209, about 301 photons. At the centre
        // the ring is a point, so one full turn gives one photon and avoids the division by zero.
        const double phiStep = theta < 1e-10    ? 2.0 * kPi
                               : light.Parallel ? unit.AngleStep / theta
                                                : unit.AngleStep / std::sin(theta);
        const double r = NextRandom();
        // One random r turns the whole ring by up to half a step. Both ends move together, so the
        // number of photons does not depend on r: a phiStep of pi / 2 gives 4, a full turn gives
        // 1. Ending half a step early keeps the last photon from falling on the first.
        for (double phi = r * phiStep / 2.0 - kPi; phi < kPi - phiStep / 2.0 + r * phiStep / 2.0; phi += phiStep)
        {
            // With random numbers from 0 to 1 and jitter 1, a photon moves up to half a step
            // either way; jitter 0 keeps the exact grid.
            const double jitteredPhi = (NextRandom() - 0.5) * phiStep * jitter + phi;
            const double jitteredTheta = (NextRandom() - 0.5) * unit.AngleStep * jitter + theta;

            for (int i = 0; i < samples1; ++i)
                for (int j = 0; j < samples2; ++j)
                {
                    // A fresh copy for each sample, so that moving the light point for one sample
                    // does not carry over to the next or into the unit.
                    PhotonTargetGeometry geometry = unit.Geometry;
                    Vector3d origin = light.Location;
                    if (areaSamples)
                        JitterAreaLightPoint(geometry, origin, i, j);

                    Vector3d direction;
                    if (light.Parallel)
                    {
                        // From the plane through the light across the beam: the
                        // target's centre projected onto it, moved out in the
                        // frame turned by phi about the beam.
                        const Vector3d& beam = light.Direction;
                        const Vector3d centre = geometry.Centre - dot(geometry.Centre - light.Location, beam) * beam;
                        const Vector3d side = geometry.Perpendicular;
                        const Vector3d turned =
                            std::cos(jitteredPhi) * side + std::sin(jitteredPhi) * cross(beam, side);
                        // Here theta is a length: 0.3 starts the photon 0.3 units from the beam's
                        // centre line, and all photons run parallel.
                        origin = centre + jitteredTheta * turned;
                        direction = beam;
                    }
                    else
                    {
                        // Leaning theta away from the axis, turned by phi about it.
                        const Vector3d& axis = geometry.Direction;
                        const Vector3d side = geometry.Perpendicular;
                        const Vector3d turned =
                            std::cos(jitteredPhi) * side + std::sin(jitteredPhi) * cross(axis, side);
                        direction = (std::cos(jitteredTheta) * axis + std::sin(jitteredTheta) * turned).Normalized();
                    }

                    double attenuation = 1.0;
                    if (light.LightType == SpotLightSource)
                    {
                        // Cosine of the angle to the spot's axis. At 0 or below the photon would
                        // leave sideways or backwards and gets no light. With tightness 10, a
                        // cosine of 0.9 leaves 0.35 of the brightness.
                        const double c = dot(direction, light.Direction);
                        if (!(c > 0.0))
                            attenuation = 0.0;
                        else
                        {
                            attenuation = std::pow(c, light.Tightness);
                            if (light.Radius > 0.0)
                                attenuation *= Smooth_Falloff(light.Falloff, light.Radius, c);
                        }
                    }
                    else if (light.LightType == CylinderLightSource)
                    {
                        Vector3d offset = origin - light.Location;
                        // Removes the part along the axis, so that d is the distance of the
                        // starting point from the cylinder's axis.
                        offset = offset - dot(offset, light.Direction) * light.Direction;
                        const double d = offset.length();
                        if (!(dot(direction, light.Direction) > 0.0) || !(d < light.Falloff))
                            attenuation = 0.0;
                        else
                        {
                            // Runs from 1 on the axis to 0 at the falloff radius. With falloff 4,
                            // radius 1 and d 2, t is 0.5, and the soft edge covers t from 0 to
                            // 0.75. The test d < Falloff above has already ruled out a falloff of
                            // zero.
                            const double t = 1.0 - d / light.Falloff;
                            attenuation = std::pow(t, light.Tightness);
                            if (light.Radius > 0.0 && d > light.Radius)
                                attenuation *= Smooth_Falloff(0.0, 1.0 - light.Radius / light.Falloff, t);
                        }
                    }
                    attenuation *= sampleShare;

                    // The thread data is reused for every photon, so what the previous one left
                    // must be reset before this one is traced.
                    mThreadData.PhotonDistance = 0.0;
                    mThreadData.PassThrough = 0;
                    mThreadData.PassThroughBefore = 1;
                    mThreadData.PhotonFilter = qel_base::RGBColour(1.0f);
                    // Counted before the brightness test, so photons too dim to trace are included
                    // in the statistic.
                    mThreadData.Stats()[StatPhotonsShot]++;

                    // The sample share is already in the value: 0.0005 spread over 100 samples is
                    // 0.000005 each and is dropped.
                    if (attenuation < 1e-5)
                        continue;
                    ShootOnePhoton(light, origin, direction, attenuation);

                    // True for the 1st, 101st, 201st traced photon and so on, so a long ring still
                    // reacts to a stop and reports progress.
                    if (photonsOfUnit++ % 100 == 0)
                    {
                        Cooperate();
                        mProgress.Send(*this, ThreadPhotonCount());
                    }
                }
        }

        // An empty ring ends the unit only after an earlier ring has hit, and only beyond the
        // autostop share: with autostop 0.5 and a cone of 0.2, rings up to 0.1 are always walked.
        // This keeps a target with a hole in its middle from being given up too early.
        if (earlierRingHit && mThreadData.HitTarget == 0 && unit.Target != nullptr &&
            theta > scene.Photons.Autostop * maxAngle)
            break;
        earlierRingHit = earlierRingHit || mThreadData.HitTarget != 0;
    }
}

void PhotonShootingTask::ShootOnePhoton(const LightSource& light, Vector3d origin, const Vector3d& direction,
                                        double attenuation)
{
    const BackendSceneData& scene = *GetSceneData();
    // A new state for each photon, so the trace level and bailout limits start afresh. The ray
    // points to it, so it must outlive the trace.
    RayTreeState ticket(mMaxTraceLevel, mAdcBailout);
    Ray ray(&ticket, origin, direction);
    ray.SetKind(Ray::OtherRay, false, true, false, false);

    // A photon must pass through the light's projected-through object: it
    // starts just past the last surface of it that it meets.
    if (light.ProjectedThrough != nullptr)
    {
        Intersection isect;
        // A photon that misses the object is dropped.
        if (!mTrace.IntersectObject(light.ProjectedThrough.get(), isect, ray, 1e17))
            return;
        do
        {
            // The small addition carries the origin beyond the surface just found, so that the
            // next test does not meet it again. The steps are added to PhotonDistance, which thus
            // still counts from the light.
            const double step = isect.Depth + 1e-10;
            ray.Origin = ray.Origin + step * ray.Direction;
            mThreadData.PhotonDistance += step;
            isect = Intersection();
        } while (mTrace.IntersectObject(light.ProjectedThrough.get(), isect, ray, 1e17));
    }

    // The interiors the photon starts in.
    for (const ObjectBase* object : scene.Objects)
    {
        // Tested at the moved origin, so this must follow the loop above. The box test comes first
        // to spare most objects the costlier Inside call.
        if (object != nullptr && object->MaterialInterior != nullptr && BBox_Contains_Point(ray.Origin, object->BBox) &&
            object->Inside(ray.Origin, &mThreadData))
            ray.PushInterior(object->MaterialInterior.get());
    }

    qel_base::RGBColour colour = light.Colour * float(attenuation);
    float transparency = 0.0f;
    // The colour and transparency returned here are not used; what counts is what the tracer
    // stores in this thread's maps.
    mTrace.TraceOneRay(ray, colour, transparency, 1.0f, false);
}

} // namespace qel

// The secondary rays of a lit surface: the mirror ray, and the ray that
// passes into, out of or through an object's interior, bent by Snell's law,
// turned back by total internal reflection, or split into wavelength bands
// when the interior disperses light. The ray's interior stack is kept in
// step with the surfaces it crosses.
#include <algorithm>
#include <cmath>

#include "core/material/interior.h"
#include "core/material/texture.h"
#include "core/math/spectralcolour.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

void Trace::ComputeReflection(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& ray,
                              const Vector3d& layerNormal, const Vector3d& rawNormal, qel_base::RGBColour& colour,
                              float weight)
{
    Ray reflected(ray);
    reflected.SetKind(Ray::ReflectionRay, ray);

    // The mirror direction about the layer's normal; a perturbed normal may
    // send it below the real surface, where it is turned back above it.
    const Vector3d& direction = ray.Direction;
    Vector3d mirror = direction - 2.0 * dot(direction, layerNormal) * layerNormal;
    const double below = dot(mirror, rawNormal);
    if (below < 0.0)
    {
        if (dot(mirror, layerNormal) < 0.0)
            mirror = direction - 2.0 * dot(direction, rawNormal) * rawNormal;
        else
            mirror = mirror - 2.0 * below * rawNormal;
    }
    mirror.NormalizeAndGetLength();
    reflected.Origin = ipoint;
    reflected.Direction = mirror;
    threadData->Stats()[StatReflectedRays]++;

    // A reflected background is opaque.
    RayTreeState& ticket = *ray.GetTicket();
    const bool alphaBackground = ticket.alphaBackground;
    ticket.alphaBackground = false;

    float transparency = 0.0f;
    if (!ray.IsPhotonRay() && finish->Irid > 0.0f)
    {
        qel_base::RGBColour seen;
        TraceOneRay(reflected, seen, transparency, weight, false);
        ApplyIridescence(finish, mirror, direction, layerNormal, ipoint, seen);
        colour += seen;
    }
    else
    {
        TraceOneRay(reflected, colour, transparency, weight, false);
    }

    ticket.alphaBackground = alphaBackground;
}

void Select_Refraction_Media(const Ray& ray, const Interior* interior, double atmosphereIor,
                             double atmosphereDispersion, Ray& refracted, double& ior, double& dispersion,
                             int& samples)
{
    // The ray's interiors hold mutable pointers; nothing here changes one.
    Interior* entered = const_cast<Interior*>(interior);
    samples = interior->Disp_Samples;

    // Which medium the ray leaves and which it enters; the ratios are always
    // the index of the medium left over that of the medium entered.
    const RayInteriorVector& inside = ray.Interiors();
    if (inside.empty())
    {
        refracted.PushInterior(entered);
        ior = atmosphereIor / interior->IOR;
        dispersion = atmosphereDispersion / interior->Dispersion;
    }
    else if (inside.back() == interior)
    {
        refracted.EraseInterior(entered);
        if (refracted.Interiors().empty())
        {
            ior = interior->IOR / atmosphereIor;
            dispersion = interior->Dispersion / atmosphereDispersion;
        }
        else
        {
            const Interior* outer = refracted.Interiors().back();
            ior = double(interior->IOR) / double(outer->IOR);
            dispersion = double(interior->Dispersion) / double(outer->Dispersion);
            samples = std::max(samples, int(outer->Disp_Samples));
        }
    }
    else if (ray.ContainsInterior(interior))
    {
        // Leaving an interior that overlaps an inner one: the inner one
        // still decides the medium.
        refracted.EraseInterior(entered);
        ior = 1.0;
        dispersion = 1.0;
    }
    else
    {
        const Interior* outer = inside.back();
        ior = double(outer->IOR) / double(interior->IOR);
        dispersion = double(outer->Dispersion) / double(interior->Dispersion);
        refracted.PushInterior(entered);
    }
}

bool Trace::ComputeRefraction(const Finish_Struct* finish, const Interior* interior, const Vector3d& ipoint,
                              const Ray& ray, const Vector3d& layerNormal, const Vector3d& rawNormal,
                              qel_base::RGBColour& colour, float& transparency, float weight)
{
    Ray refracted(ray);
    refracted.SetKind(Ray::RefractionRay, ray);
    refracted.Origin = ipoint;

    double ior, dispersion;
    int samples = 0;
    Select_Refraction_Media(ray, interior, sceneData->AtmosphereIOR, sceneData->AtmosphereDispersion, refracted, ior,
                            dispersion, samples);

    const bool dispersive = IsDispersive(dispersion);

    // The same medium on both sides: the ray goes on unbent and does not use
    // up a trace level.
    if (std::fabs(ior - 1.0) < 1e-10 && !dispersive)
    {
        threadData->Stats()[StatTransmittedRays]++;
        colour = qel_base::RGBColour();
        transparency = 0.0f;
        TraceOneRay(refracted, colour, transparency, weight, true);
        return false;
    }

    // The normal facing the incoming ray, and the cosine to it.
    double cosine = dot(layerNormal, ray.Direction);
    Vector3d normal = layerNormal;
    if (cosine > 0.0)
        normal = -layerNormal;
    else
        cosine = -cosine;

    if (!dispersive)
        return TraceRefractionRay(finish, ipoint, ray, refracted, ior, cosine, layerNormal, rawNormal, normal, colour,
                                  transparency, weight);

    // A ray that carries one band already is bent for that band only, so
    // that dispersion does not multiply along a path.
    if (ray.IsSpectralRay())
        return TraceRefractionRay(finish, ipoint, ray, refracted, BandIndex(ior, dispersion, ray.GetBand().centre),
                                  cosine, layerNormal, rawNormal, normal, colour, transparency, weight);

    // Split over the spectrum: each band bent by its own index and tinted by
    // its share of the spectrum's colour.
    colour = qel_base::RGBColour();
    transparency = 0.0f;
    const float bandWidth = float(kSpectrumWidth) / float(samples);
    for (int i = 0; i < samples; ++i)
    {
        const double centre = kSpectrumStart + kSpectrumWidth * (i + 0.5) / samples;
        refracted.SetBand(SpectralBand(float(centre), bandWidth));

        qel_base::RGBColour bandColour;
        float bandTransparency = 0.0f;
        TraceRefractionRay(finish, ipoint, ray, refracted, BandIndex(ior, dispersion, centre), cosine, layerNormal,
                           rawNormal, normal, bandColour, bandTransparency, weight);

        const qel_base::RGBColour hue =
            (Wavelength_Band_Colour(centre + bandWidth / 2.0) - Wavelength_Band_Colour(centre - bandWidth / 2.0)) *
            (float(kSpectrumWidth) / bandWidth);
        colour += bandColour * hue;
        transparency += bandTransparency;
    }
    colour /= float(samples);
    transparency /= float(samples);
    return false;
}

bool Trace::TraceRefractionRay(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& ray, Ray& refracted,
                               double ior, double cosine, const Vector3d& layerNormal, const Vector3d& rawNormal,
                               const Vector3d& normal, qel_base::RGBColour& colour, float& transparency, float weight)
{
    // Snell's law: the squared cosine of the refracted ray to the normal.
    const double t2 = (cosine * cosine - 1.0) * ior * ior + 1.0;

    if (t2 < 0.0)
    {
        // Total internal reflection: the light stays inside and is mirrored.
        threadData->Stats()[StatInternalReflectedRays]++;
        qel_base::RGBColour reflected;
        ComputeReflection(finish, ipoint, ray, layerNormal, rawNormal, reflected, weight);
        colour += reflected;
        return true;
    }

    refracted.Direction = ior * ray.Direction + (ior * cosine - std::sqrt(t2)) * normal;
    threadData->Stats()[StatRefractedRays]++;
    colour = qel_base::RGBColour();
    transparency = 0.0f;
    TraceOneRay(refracted, colour, transparency, weight, false);
    return false;
}

} // namespace qel

// Direct illumination: the light of every light source at a shaded point,
// with the diffuse term, the Phong and specular highlights, iridescence,
// area lights that illuminate from every sample point, the per-hit cache of
// shadowed light colours, and the shading of gathered photons.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/lighting/lightsource.h"
#include "core/lighting/photons.h"
#include "core/material/noise.h"
#include "core/material/texture.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/render/scenedata.h"
#include "core/render/shadowfilter.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

inline bool IsBlack(const qel_base::RGBColour& c)
{
    return std::fabs(c[0]) < 1e-10 && std::fabs(c[1]) < 1e-10 && std::fabs(c[2]) < 1e-10;
}

/// Whether every component compares equal to 0 (a NaN never does): the
/// components' bits without their signs, tested at once.
inline bool IsZero(const Vector3d& v)
{
    std::uint64_t bits[3];
    std::memcpy(bits, &v[0], sizeof bits);
    return ((bits[0] | bits[1] | bits[2]) << 1) == 0;
}

/// The turbulence that varies the thickness of an iridescent film.
const GenericTurbulenceWarp& IridescenceTurbulence()
{
    static const TurbulenceWarp turbulence = []
    {
        TurbulenceWarp t;
        t.octaves = 5;
        t.lambda = 2.0f;
        t.omega = 0.5f;
        return t;
    }();
    return turbulence;
}

/// The direction a photon arrived from.
Vector3d PhotonDirection(const Photon& photon)
{
    return DecodePhotonDirection(photon);
}

/// A photon's colour: three mantissa bytes and an exponent biased by 250
/// (0 is black).
qel_base::RGBColour PhotonColour(const Photon& photon)
{
    return PhotonColourFromRGBE(photon.Colour);
}

} // namespace

// --------------------------------------------------------------------------
// All lights, one light
//
// The steps of one light run for every light at every hit, so they are kept
// inside AddAllLights' body (always_inline): as calls, passing their many
// arguments costs more than most of them compute.

void Trace::AddAllLights(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                         const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                         qel_base::RGBColour& colour, double attenuation, const ObjectBase* object, double relativeIor)
{
    // Members of a light group are lit by the group's lights only.
    if (object == nullptr || !object->HasFlag(LightGroupUnionFlag))
    {
        const std::vector<LightSource*>& lights = threadData->LightSources;
        for (std::size_t i = 0; i < lights.size(); ++i)
            AddOneLightInline(*lights[i], finish, ipoint, eye, layerNormal, layerPigmentColour, colour, attenuation,
                              object, relativeIor, int(i));
    }
    if (object != nullptr)
        for (const LightSource* light : object->GroupLights)
            AddOneLight(*light, finish, ipoint, eye, layerNormal, layerPigmentColour, colour, attenuation, object,
                        relativeIor, -1);
}

void Trace::AddOneLight(const LightSource& light, const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                        const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                        qel_base::RGBColour& colour, double attenuation, const ObjectBase* object, double relativeIor,
                        int lightIndex)
{
    AddOneLightInline(light, finish, ipoint, eye, layerNormal, layerPigmentColour, colour, attenuation, object,
                      relativeIor, lightIndex);
}

[[gnu::always_inline]] inline void
Trace::AddOneLightInline(const LightSource& light, const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                         const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                         qel_base::RGBColour& colour, double attenuation, const ObjectBase* object, double relativeIor,
                         int lightIndex)
{
    // The light ray keeps the eye ray's interiors, kind and tree state; the
    // shadow test takes it over as its shadow ray, so its direction is kept
    // apart.
    Ray lightRay(eye);
    double distance = 0.0;
    BuildLightRay(light, distance, lightRay, ipoint, Vector3d());
    const Vector3d lightDirection = lightRay.Direction;
    if (IsZero(lightDirection))
        return; // the point is the light's centre: no direction to light it from

    const bool areaIllumination =
        light.AreaIllumination && light.HasAreaGrid() && (qualityFlags & kQualityAreaLights) != 0;
    const double factor = areaIllumination ? 1.0 : Light_Attenuation(light, lightRay, distance);
    // Most lights do not fade: a factor of 1 leaves each channel as it is.
    qel_base::RGBColour lightColour = light.Colour;
    if (factor != 1.0)
        for (int k = 0; k < 3; ++k)
            lightColour[k] = float(light.Colour[k] * factor);
    if (IsBlack(lightColour))
        return;

    bool backside = false;
    const bool doubleIlluminate = object != nullptr && object->HasFlag(DoubleIlluminateFlag);
    const double lightCosine = dot(lightDirection, layerNormal);
    if (!doubleIlluminate && !light.AreaIllumination && lightCosine < 1e-10)
    {
        if (finish->Diffuse_Back == 0.0f)
            return;
        backside = true;
    }

    if ((qualityFlags & kQualityShadows) != 0 &&
        (light.ProjectedThrough != nullptr || light.LightType != ShadowlessLightSource))
    {
        // One shadow test in the body, for a light of no cache slot or one
        // not tested at this level yet.
        // The entry stays where it is when the shadow test grows the cache:
        // the levels move, each with the entries it holds.
        LightColourCacheEntry* const entry =
            (lightColourCacheIndex >= 0 && lightIndex >= 0)
                ? &lightColourCache[std::size_t(lightColourCacheIndex)][std::size_t(lightIndex)]
                : nullptr;
        if (entry != nullptr && entry->tested)
        {
            lightColour = entry->colour;
        }
        else
        {
            FilterLightByShadowsInline(light, distance, lightRay, ipoint, lightColour);
            if (entry != nullptr)
            {
                entry->colour = lightColour;
                entry->tested = true;
            }
        }
    }
    if (IsBlack(lightColour))
        return;

    if (areaIllumination)
    {
        // The sample rays take only the light ray's interiors and kind,
        // which no sample reads.
        AddAreaIllumination(light, finish, ipoint, eye, lightRay, lightColour, layerNormal, layerPigmentColour, colour,
                            attenuation, object, relativeIor);
        return;
    }

    AddLightTerms(finish, lightDirection, lightCosine, eye, layerNormal, layerPigmentColour, lightColour, ipoint,
                  attenuation, relativeIor, backside, light.LightType != ShadowlessLightSource, colour);
}

[[gnu::always_inline]] inline void Trace::AddLightTerms(const Finish_Struct* finish, const Vector3d& lightDirection,
                                                        double lightCosine, const Ray& eye, const Vector3d& layerNormal,
                                                        const qel_base::RGBColour& layerPigmentColour,
                                                        const qel_base::RGBColour& lightColour, const Vector3d& ipoint,
                                                        double attenuation, double relativeIor, bool backside,
                                                        bool highlights, qel_base::RGBColour& colour)
{
    qel_base::RGBColour term;

    // Subsurface scattering supplies the diffuse light of its finishes.
    if (!(sceneData->UseSubsurface && finish->Use_Subsurface != 0))
        AddDiffuseTerm(finish, lightCosine, eye.Direction, layerNormal, term, lightColour, layerPigmentColour,
                       relativeIor, attenuation, backside);

    if (highlights && !eye.IsRadiosityRay() && !backside)
    {
        if (finish->Phong > 0.0f)
            AddPhongHighlight(finish, lightDirection, eye.Direction, layerNormal, term, lightColour, layerPigmentColour,
                              relativeIor);
        if (finish->Specular > 0.0f)
            AddSpecularHighlight(finish, lightDirection, -eye.Direction, layerNormal, term, lightColour,
                                 layerPigmentColour, relativeIor);
    }

    if (finish->Irid > 0.0f)
        ApplyIridescence(finish, lightDirection, eye.Direction, layerNormal, ipoint, term);

    colour += term;
}

// --------------------------------------------------------------------------
// The terms

[[gnu::always_inline]] inline void Trace::AddDiffuseTerm(const Finish_Struct* finish, double cosine,
                                                         const Vector3d& eyeDirection, const Vector3d& layerNormal,
                                                         qel_base::RGBColour& colour,
                                                         const qel_base::RGBColour& lightColour,
                                                         const qel_base::RGBColour& layerPigmentColour,
                                                         double relativeIor, double attenuation, bool backside)
{
    const double k = double(backside ? finish->Diffuse_Back : finish->Diffuse) * finish->Brilliance_Adjust;
    if (!(k > 0.0))
        return;

    double intensity = finish->Brilliance == 1.0f ? std::fabs(cosine) : std::pow(std::fabs(cosine), finish->Brilliance);
    intensity *= k * attenuation;

    if (finish->Crand > 0.0f)
    {
        crandRandomNumberGenerator = crandRandomNumberGenerator * 1812433253u + 12345u;
        intensity -= (double(crandRandomNumberGenerator) / 4294967295.0) * finish->Crand;
    }

    if (finish->Fresnel == 0)
    {
        // Everything is transmitted: a factor of 1, which changes nothing.
        for (int c = 0; c < 3; ++c)
            colour[c] = float(colour[c] + (layerPigmentColour[c] * intensity) * lightColour[c]);
        return;
    }

    // What enters the surface towards the light and leaves it towards the
    // eye.
    const qel_base::RGBColour black(0.0f), white(1.0f);
    qel_base::RGBColour in, out;
    ComputeFresnel(in, black, white, cosine, relativeIor);
    ComputeFresnel(out, black, white, -dot(eyeDirection, layerNormal), relativeIor);
    const double transmitted = double(in[0]) * out[0];

    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] + transmitted * (layerPigmentColour[c] * intensity) * lightColour[c]);
}

void Trace::AddSpecularHighlight(const Finish_Struct* finish, const Vector3d& lightDirection,
                                 const Vector3d& reversedEyeDirection, const Vector3d& layerNormal,
                                 qel_base::RGBColour& colour, const qel_base::RGBColour& lightColour,
                                 const qel_base::RGBColour& layerPigmentColour, double relativeIor)
{
    const Vector3d half = (lightDirection + reversedEyeDirection) * 0.5;
    const double length = half.length();
    if (!(length > 0.0))
        return;
    const double cosine = dot(half, layerNormal) / length;
    if (!(cosine > 0.0))
        return;
    const double intensity = std::pow(cosine, double(finish->Inverse_Roughness)) * finish->Specular;

    if (finish->Fresnel == 0 && finish->Metallic == 0.0f)
    {
        for (int c = 0; c < 3; ++c)
            colour[c] = float(colour[c] + lightColour[c] * intensity);
        return;
    }
    qel_base::RGBColour tint(1.0f);
    const double cl = std::min(std::max(dot(half, lightDirection) / length, -1.0), 1.0);
    if (finish->Fresnel != 0)
        ComputeFresnel(tint, qel_base::RGBColour(1.0f), qel_base::RGBColour(0.0f), cl, relativeIor);
    ComputeMetallic(tint, finish->Metallic, layerPigmentColour, cl);
    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] + lightColour[c] * intensity * tint[c]);
}

void Trace::AddPhongHighlight(const Finish_Struct* finish, const Vector3d& lightDirection, const Vector3d& eyeDirection,
                              const Vector3d& layerNormal, qel_base::RGBColour& colour,
                              const qel_base::RGBColour& lightColour, const qel_base::RGBColour& layerPigmentColour,
                              double relativeIor)
{
    // The eye ray mirrored at the surface.
    const Vector3d mirrored = eyeDirection - 2.0 * dot(layerNormal, eyeDirection) * layerNormal;
    const double cosine = dot(lightDirection, mirrored);
    if (!(cosine > 0.0))
        return;
    if (finish->Phong_Size >= 60.0f && cosine <= 0.0008)
        return; // negligible for such a sharp highlight
    const double intensity = std::pow(cosine, double(finish->Phong_Size)) * finish->Phong;

    if (finish->Fresnel == 0 && finish->Metallic == 0.0f)
    {
        for (int c = 0; c < 3; ++c)
            colour[c] = float(colour[c] + lightColour[c] * intensity);
        return;
    }
    qel_base::RGBColour tint(1.0f);
    const double cl = std::min(std::max(dot(layerNormal, lightDirection), -1.0), 1.0);
    if (finish->Fresnel != 0)
        ComputeFresnel(tint, qel_base::RGBColour(1.0f), qel_base::RGBColour(0.0f), cl, relativeIor);
    ComputeMetallic(tint, finish->Metallic, layerPigmentColour, cl);
    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] + lightColour[c] * intensity * tint[c]);
}

void Trace::ApplyIridescence(const Finish_Struct* finish, const Vector3d& lightDirection, const Vector3d& eyeDirection,
                             const Vector3d& layerNormal, const Vector3d& ipoint, qel_base::RGBColour& colour)
{
    double thickness = finish->Irid_Thickness;
    if (finish->Irid_Turbulence != 0.0f)
    {
        const double t = Scalar_Turbulence(ipoint, IridescenceTurbulence(), sceneData->NoiseGenerator);
        thickness *= finish->Irid_Turbulence * (2.0 * t - 1.0) + 1.0;
    }
    const float phase =
        float((std::fabs(dot(eyeDirection, layerNormal)) + std::fabs(dot(lightDirection, layerNormal))) * thickness *
              2.0 * kPi);
    for (int c = 0; c < 3; ++c)
        colour[c] =
            float(colour[c] * (1.0 + finish->Irid * std::cos(double(phase) / double(sceneData->IridWavelength[c]))));
}

// --------------------------------------------------------------------------
// Area illumination

void Trace::AddAreaIllumination(const LightSource& light, const Finish_Struct* finish, const Vector3d& ipoint,
                                const Ray& eye, const Ray& lightRay, const qel_base::RGBColour& lightColour,
                                const Vector3d& layerNormal, const qel_base::RGBColour& layerPigmentColour,
                                qel_base::RGBColour& colour, double attenuation, const ObjectBase* object,
                                double relativeIor)
{
    // Only the sample ray's origin and direction change from sample to
    // sample.
    Ray sampleRay(lightRay);
    double distance = 0.0;

    Vector3d axis1 = light.AreaAxis1, axis2 = light.AreaAxis2;
    if (light.Orient)
    {
        BuildLightRay(light, distance, sampleRay, ipoint, Vector3d());
        OrientAreaAxes(light, sampleRay.Direction, axis1, axis2);
    }

    const double share = 1.0 / (double(light.AreaSamples1) * double(light.AreaSamples2));
    const bool doubleIlluminate = object != nullptr && object->HasFlag(DoubleIlluminateFlag);
    const bool highlights = light.LightType != ShadowlessLightSource;
    RandomTableReader random(UnitRandomDoubleTable(), randomNumberIndex);

    for (int i2 = 0; i2 < light.AreaSamples2; ++i2)
        for (int i1 = 0; i1 < light.AreaSamples1; ++i1)
        {
            const Vector3d offset = AreaSampleOffset(light, i1, i2, axis1, axis2, random);
            BuildLightRay(light, distance, sampleRay, ipoint, offset);
            if (IsZero(sampleRay.Direction))
                continue; // the point is this sample point
            const double factor = share * Light_Attenuation(light, sampleRay, distance);
            qel_base::RGBColour sampleColour;
            for (int k = 0; k < 3; ++k)
                sampleColour[k] = float(lightColour[k] * factor);

            bool backside = false;
            const double lightCosine = dot(sampleRay.Direction, layerNormal);
            if (!doubleIlluminate && lightCosine < 1e-10)
            {
                if (finish->Diffuse_Back == 0.0f)
                    continue;
                backside = true;
            }
            AddLightTerms(finish, sampleRay.Direction, lightCosine, eye, layerNormal, layerPigmentColour, sampleColour,
                          ipoint, attenuation, relativeIor, backside, highlights, colour);
        }
}

// --------------------------------------------------------------------------
// Photons

void Trace::AddPhotonLight(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                           const Vector3d& layerNormal, const Vector3d& rawNormal,
                           const qel_base::RGBColour& layerPigmentColour, qel_base::RGBColour& colour,
                           double attenuation, const ObjectBase* object, double relativeIor)
{
    if (!sceneData->Photons.Enabled || sceneData->SurfacePhotonMap.Count <= 0)
        return;
    if (finish->Diffuse == 0.0f && finish->Diffuse_Back == 0.0f && finish->Specular == 0.0f && finish->Phong == 0.0f)
        return;
    threadData->Stats()[StatGatherFunctionCalls]++;

    // One search per Trace, made on first use; the layers of one hit share
    // what it gathered at their point.
    if (surfacePhotonSearch == nullptr)
        surfacePhotonSearch.reset(new PhotonNeighbourSearch(sceneData->Photons, sceneData->SurfacePhotonMap));
    PhotonNeighbourSearch& search = *surfacePhotonSearch;
    const double radius = (search.Gathered() && search.QueryPoint() == ipoint)
                              ? search.FinalRadius()
                              : search.GatherAdaptive(ipoint, &layerNormal, true);
    AddGatheredPhotonLight(finish, ipoint, eye, layerNormal, rawNormal, layerPigmentColour, colour, attenuation, object,
                           relativeIor, search.FoundPhotons(), search.Found(), radius);
}

void Trace::AddGatheredPhotonLight(const Finish_Struct* finish, const Vector3d& ipoint, const Ray& eye,
                                   const Vector3d& layerNormal, const Vector3d& rawNormal,
                                   const qel_base::RGBColour& layerPigmentColour, qel_base::RGBColour& colour,
                                   double attenuation, const ObjectBase* object, double relativeIor,
                                   const Photon* const* photons, int count, double radius)
{
    // No photon lies within a radius of 0 (and there is no area to spread
    // their light over).
    if (!(radius > 0.0))
        return;

    const bool doubleIlluminate = object != nullptr && object->HasFlag(DoubleIlluminateFlag);
    qel_base::RGBColour sum;
    for (int n = 0; n < count; ++n)
    {
        const Photon& photon = *photons[n];
        qel_base::RGBColour photonColour = PhotonColour(photon);
        const Vector3d direction = PhotonDirection(photon);

        // Photons that arrive at a grazing angle carry the light of a
        // larger area.
        const double lambert = std::min(std::max(dot(rawNormal, direction), 0.1), 1.0);
        photonColour *= float(1.0 / lambert);

        bool backside = false;
        const double lightCosine = dot(direction, layerNormal);
        if (!doubleIlluminate && lightCosine < 1e-10)
        {
            if (finish->Diffuse_Back == 0.0f)
                continue;
            backside = true;
        }
        AddLightTerms(finish, direction, lightCosine, eye, layerNormal, layerPigmentColour, photonColour, ipoint,
                      attenuation, relativeIor, backside, true, sum);
    }

    const double area = kPi * radius * radius;
    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] + sum[c] / area);
}

} // namespace qel

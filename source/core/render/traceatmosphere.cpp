// What the atmosphere does to the rays of a Trace: rainbows and fog layers
// seen along rays in hollow space, the sky sphere and background of a ray
// that leaves the scene, and the dimming of a shadow-test ray's light by the
// atmosphere's media and fog.
#include <algorithm>
#include <cmath>

#include "core/material/interior.h"
#include "core/material/pigment.h"
#include "core/render/atmosphere.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

double Grey(double r, double g, double b)
{
    return 0.297 * r + 0.589 * g + 0.114 * b;
}

/// acos of a cosine that rounding may have pushed just outside [-1, 1].
double SafeAcos(double c)
{
    return std::acos(std::min(std::max(c, -1.0), 1.0));
}

} // namespace

void Trace::ApplyRainbow(const Ray& ray, const Intersection& isect, qel_base::RGBColour& colour, float& transparency)
{
    const Vector3d& direction = ray.Direction;
    double sum[3] = {0.0, 0.0, 0.0};
    double product = 1.0;
    int count = 0;

    for (const Rainbow_Data* rainbow = sceneData->Rainbow; rainbow != nullptr; rainbow = rainbow->Next)
    {
        if (rainbow->Pigment == nullptr || rainbow->Distance == 0.0 || rainbow->Width == 0.0)
            continue;

        // Where on the arc the ray looks, measured from Up.
        double x = dot(direction, rainbow->Up);
        const double y = dot(direction, rainbow->Right);
        const double length = x * x + y * y;
        if (length > 0.0)
            x /= std::sqrt(length);
        const double arc = std::fabs(SafeAcos(x));
        if (rainbow->ArcAngle < arc)
            continue;

        // Where across the band.
        const double c = dot(direction, rainbow->Antisolar);
        if (c < 0.0)
            continue;
        double index = (SafeAcos(c) - rainbow->Angle) / rainbow->Width;
        if (rainbow->Jitter > 0.0)
            index += (2.0 * NextRandomNumber() - 1.0) * rainbow->Jitter;
        if (index < 0.0 || index > 0.9999999999)
            continue;

        qel_base::TransColour pigment;
        Compute_Pigment(pigment, rainbow->Pigment.get(), Vector3d(index, 0.0, 0.0), &isect, &ray, threadData);
        const double filter = pigment.filter();
        const double transmit = pigment.transmit();

        // The ends of the arc fade out smoothly.
        double falloff = 0.0;
        if (rainbow->FalloffWidth > 0.0 && arc > rainbow->FalloffAngle)
        {
            const double u = (arc - rainbow->FalloffAngle) / rainbow->FalloffWidth;
            falloff = u * u * (3.0 - 2.0 * u);
        }

        double attenuation = std::exp(-isect.Depth / rainbow->Distance);
        attenuation = std::max(attenuation, (1.0 - transmit) * falloff + transmit);
        const double m = 1.0 - attenuation;
        for (int k = 0; k < 3; ++k)
        {
            const double p = pigment.colour()[k];
            sum[k] += double(colour[k]) * attenuation * (p * filter * m + 1.0 - filter * m) + p * m;
        }
        product *= transmit * attenuation;
        ++count;
    }

    if (count == 0)
        return;
    for (int k = 0; k < 3; ++k)
        colour[k] = float(sum[k] / count);
    transparency = float(double(transparency) * product);
}

void Trace::ApplyFog(const Ray& ray, const Intersection& isect, qel_base::RGBColour& colour, float& transparency)
{
    double sum[3] = {0.0, 0.0, 0.0};
    double factor[3] = {1.0, 1.0, 1.0};
    const bool shadowTest = ray.IsShadowTestRay();

    for (const Fog_Layer* fog = sceneData->Fog; fog != nullptr; fog = fog->Next)
    {
        if (std::fabs(fog->Distance) <= 1e-10)
            continue;
        double t = fog->Type == 2 ? Ground_Fog(ray, 0.0, isect.Depth, *fog, sceneData->NoiseGenerator)
                                  : Constant_Fog(ray, 0.0, isect.Depth, *fog, sceneData->NoiseGenerator);
        t = std::max(t, double(fog->Colour.transmit()));

        const double filter = fog->Colour.filter();
        for (int k = 0; k < 3; ++k)
        {
            const double c = fog->Colour.colour()[k];
            factor[k] *= (c * filter + 1.0 - filter) * t;
            // A shadow-test ray is only dimmed by fog, never brightened.
            if (!shadowTest)
                sum[k] += c * (1.0 - t);
        }
    }

    for (int k = 0; k < 3; ++k)
        colour[k] = float(factor[k] * colour[k] + sum[k]);
    transparency = float(double(transparency) * Grey(factor[0], factor[1], factor[2]));
}

void Trace::ComputeBackgroundColour(const Ray& ray, qel_base::RGBColour& colour, float& transparency)
{
    const qel_base::TransColour& background = sceneData->BackgroundColour;
    const bool alpha = ray.GetTicket()->alphaBackground;
    const Sky_Sphere_Data* sky = sceneData->SkySphere.get();

    // The sky sphere is looked up at the ray's direction, in its own frame.
    Vector3d skyPoint = ray.Direction;
    if (sky != nullptr && sky->Trans != nullptr)
        Inverse_Transform_Point(skyPoint, ray.Direction, sky->Trans.get());

    if (sceneData->LanguageVersionSet && sceneData->LanguageVersion >= 370)
    {
        // The sky's layers are taken from the last listed to the first; each
        // adds its opaque share, weighted by what the layers taken before it
        // let through. The background is the innermost layer; its filter
        // and transmit count only when the output keeps an alpha channel.
        double sum[3] = {0.0, 0.0, 0.0};
        double through[3] = {1.0, 1.0, 1.0};
        if (sky != nullptr)
        {
            for (std::vector<PigmentPtr>::const_reverse_iterator it = sky->Pigments.rbegin();
                 it != sky->Pigments.rend(); ++it)
            {
                qel_base::TransColour layer;
                if (!Compute_Pigment(layer, it->get(), skyPoint, nullptr, nullptr, threadData))
                    continue; // no colour here: the layer lets everything through
                const double opacity = 1.0 - layer.filter() - layer.transmit();
                for (int k = 0; k < 3; ++k)
                {
                    sum[k] += through[k] * (double(layer.colour()[k]) * opacity) * sky->Emission[k];
                    through[k] *= double(layer.colour()[k]) * layer.filter() + layer.transmit();
                }
            }
        }

        const double filter = alpha ? background.filter() : 0.0;
        const double transmit = alpha ? background.transmit() : 0.0;
        const double opacity = 1.0 - filter - transmit;
        for (int k = 0; k < 3; ++k)
        {
            colour[k] = float(sum[k] + through[k] * (double(background.colour()[k]) * opacity));
            through[k] *= double(background.colour()[k]) * filter + transmit;
        }
        transparency = float(std::min(std::fabs(Grey(through[0], through[1], through[2])), 1.0));
        return;
    }

    // Legacy scenes: the background shows only without an alpha channel,
    // and the sky sphere's layers mix by products of their filters and
    // transmits.
    if (alpha)
    {
        colour = qel_base::RGBColour();
        transparency = 1.0f;
        return;
    }
    colour = background.colour();
    transparency = background.transmit();
    if (sky == nullptr)
        return;

    double sum[3] = {0.0, 0.0, 0.0};
    double product[3] = {1.0, 1.0, 1.0};
    double productFilter = 1.0, productTransmit = 1.0, weight = 1.0;
    for (std::vector<PigmentPtr>::const_reverse_iterator it = sky->Pigments.rbegin(); it != sky->Pigments.rend();
         ++it)
    {
        qel_base::TransColour layer;
        if (!Compute_Pigment(layer, it->get(), skyPoint, nullptr, nullptr, threadData))
            continue;
        productTransmit *= layer.transmit();
        productFilter *= layer.filter();
        for (int k = 0; k < 3; ++k)
        {
            sum[k] += double(layer.colour()[k]) * (1.0 - layer.filter() - layer.transmit()) * weight;
            product[k] *= layer.colour()[k];
        }
        weight = std::fabs(productTransmit) + std::fabs(productFilter);
    }
    for (int k = 0; k < 3; ++k)
        colour[k] =
            float(double(colour[k]) * (product[k] * productFilter + productTransmit) + sum[k] * sky->Emission[k]);
    transparency = float(double(transparency) * productTransmit);
}

void Trace::ComputeShadowAtmosphere(Ray& ray, const Intersection& isect, qel_base::RGBColour& filterColour,
                                    bool addAtmosphere)
{
    if (std::fabs(filterColour[0]) < 1e-10 && std::fabs(filterColour[1]) < 1e-10 && std::fabs(filterColour[2]) < 1e-10)
        return;

    Interior* interior = isect.Object != nullptr ? isect.Object->MaterialInterior.get() : nullptr;

    if (addAtmosphere && (qualityFlags & kQualityMedia) != 0 && (ray.IsHollowRay() || interior != nullptr))
    {
        // The shadow-test ray carries no transparency of its own.
        float scratch = 0.0f;
        media.AddMediaOfList(sceneData->AtmosphereMedia, ray, isect, filterColour, scratch);
        if (sceneData->Fog != nullptr && ray.IsHollowRay())
            ApplyFog(ray, isect, filterColour, scratch);
    }

    // The shadow-test ray has entered or left the object.
    if (interior != nullptr && (ray.Interiors().empty() || !ray.EraseInterior(interior)))
        ray.PushInterior(interior);
}

} // namespace qel

// The atmosphere records' copies and release, and the attenuation of light
// along a ray segment through a constant or a ground fog.
#include "core/render/atmosphere.h"

#include <algorithm>
#include <cmath>

#include "core/material/noise.h"
#include "core/material/pigment.h"
#include "core/material/warp.h"
#include "core/render/ray.h"

namespace qel
{

// --------------------------------------------------------------------------
// Fog layers

Fog_Layer::Fog_Layer() = default;

Fog_Layer::Fog_Layer(const Fog_Layer& other)
    : Type(other.Type), Distance(other.Distance), Alt(other.Alt), Offset(other.Offset), Colour(other.Colour),
      Up(other.Up), Turb(other.Turb != nullptr ? other.Turb->Clone() : nullptr), TurbDepth(other.TurbDepth),
      Next(other.Next)
{
}

Fog_Layer::~Fog_Layer() = default;

void Destroy_Fogs(Fog_Layer* fog)
{
    while (fog != nullptr)
    {
        Fog_Layer* next = fog->Next;
        delete fog;
        fog = next;
    }
}

// --------------------------------------------------------------------------
// Rainbows

Rainbow_Data::Rainbow_Data(const Rainbow_Data& other)
    : Distance(other.Distance), Jitter(other.Jitter), Angle(other.Angle), Width(other.Width), ArcAngle(other.ArcAngle),
      FalloffAngle(other.FalloffAngle), FalloffWidth(other.FalloffWidth), Antisolar(other.Antisolar), Up(other.Up),
      Right(other.Right), Pigment(Clone_Pigment(other.Pigment.get())), Next(other.Next)
{
}

void Destroy_Rainbows(Rainbow_Data* rainbow)
{
    while (rainbow != nullptr)
    {
        Rainbow_Data* next = rainbow->Next;
        delete rainbow;
        rainbow = next;
    }
}

// --------------------------------------------------------------------------
// Sky sphere

Sky_Sphere_Data::Sky_Sphere_Data(const Sky_Sphere_Data& other) : Emission(other.Emission)
{
    Pigments.reserve(other.Pigments.size());
    for (const PigmentPtr& pigment : other.Pigments)
        Pigments.push_back(Clone_Pigment(pigment.get()));
    if (other.Trans != nullptr)
        Trans = std::make_unique<qel::Transform>(*other.Trans);
}

void Sky_Sphere_Data::Transform(const qel::Transform* transform)
{
    if (Trans == nullptr)
        Trans.reset(NewTransform());
    Compose_Transforms(Trans.get(), transform);
}

void Sky_Sphere_Data::Translate(const Vector3d& vector)
{
    qel::Transform step;
    Make_Translation_Transform(&step, vector);
    Transform(&step);
}

void Sky_Sphere_Data::Scale(const Vector3d& vector)
{
    qel::Transform step;
    Make_Scaling_Transform(&step, vector);
    Transform(&step);
}

void Sky_Sphere_Data::Rotate(const Vector3d& angles)
{
    qel::Transform step;
    Make_Rotation_Transform(&step, angles);
    Transform(&step);
}

// --------------------------------------------------------------------------
// Fog attenuation

namespace
{

/// Turbulence thins the fog over a segment: the length that counts shrinks
/// by the turbulence at `point`, less so the denser the fog is there.
double TurbulentLength(const Vector3d& point, double length, const Fog_Layer& fog, int noiseGenerator)
{
    const Vector3d q(point[0] * fog.Turb->turbulence[0], point[1] * fog.Turb->turbulence[1],
                     point[2] * fog.Turb->turbulence[2]);
    const double e = std::exp(-length / fog.Distance);
    const double w = std::min(Scalar_Turbulence(q, *fog.Turb, noiseGenerator) * fog.TurbDepth, 1.0);
    return length * (1.0 - w * e);
}

/// The share of a segment from height h1 to h2 (over the offset) that lies
/// below the offset: the mean density of a fog without height scale.
double ShareBelow(double h1, double h2)
{
    if (h1 <= 0.0 && h2 <= 0.0)
        return 1.0;
    if (h1 > 0.0 && h2 > 0.0)
        return 0.0;
    return h1 <= 0.0 ? -h1 / (h2 - h1) : -h2 / (h1 - h2);
}

} // namespace

double Constant_Fog(const Ray& ray, double start, double length, const Fog_Layer& fog, int noiseGenerator)
{
    if (fog.Turb != nullptr)
    {
        start += length / 2.0;
        length = TurbulentLength(ray.Evaluate(start), length, fog, noiseGenerator);
    }
    return std::exp(-length / fog.Distance);
}

double Ground_Fog(const Ray& ray, double start, double length, const Fog_Layer& fog, int noiseGenerator)
{
    const Vector3d p1 = ray.Evaluate(start);
    const Vector3d p2 = p1 + length * ray.Direction;
    const double h1 = dot(p1, fog.Up) - fog.Offset;
    const double h2 = dot(p2, fog.Up) - fog.Offset;

    // The mean density along the segment: 1 below height 0, 1 / (1 + y^2)
    // above it.
    double k;
    if (fog.Alt == 0.0)
    {
        k = ShareBelow(h1, h2);
    }
    else
    {
        const double y1 = h1 / fog.Alt, y2 = h2 / fog.Alt;
        if (y1 <= 0.0 && y2 <= 0.0)
            k = 1.0;
        else if (y1 <= 0.0)
            k = (std::atan(y2) - y1) / (y2 - y1);
        else if (y2 <= 0.0)
            k = (std::atan(y1) - y2) / (y1 - y2);
        else if (std::fabs(y1 - y2) > 1e-10)
            k = (std::atan(y1) - std::atan(y2)) / (y1 - y2);
        else
            k = 1.0 / (1.0 + y1 * y1);
        // A height scale so small that the heights overflow behaves as none.
        if (!std::isfinite(k))
            k = ShareBelow(h1, h2);
    }

    if (fog.Turb != nullptr)
        length = TurbulentLength((p1 + p2) / 2.0, length, fog, noiseGenerator);
    return std::exp(-k * length / fog.Distance);
}

} // namespace qel

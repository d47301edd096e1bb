// Subsurface scattering: the dipole formulas, the per-index albedo tables
// and their pool, and the tracer's subsurface shading. For a layer whose
// finish has "subsurface" the tracer adds, in place of the diffuse term:
// multiple scattering (light entering at sample points around the hit,
// carried to it by the dipole), single scattering along the refracted eye
// ray, and the light that passes straight through the object.
//
// Per hit nothing is allocated: rays and records live on the stack, and the
// random generators of each subsurface recursion depth are made once per
// Trace.
#include "core/render/subsurface.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_map>

#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/texture.h"
#include "core/math/constants.h"
#include "core/math/randomsequencefactory.h"
#include "core/render/scenedata.h"
#include "core/render/trace.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

namespace qel
{

namespace
{

/// Tolerance of the table's solution, in total diffuse reflectance.
constexpr double kTableTolerance = 1e-10;

/// Steps of false position allowed per table entry; a well-formed index
/// converges in far fewer, and a nonsensical one must not hang the parser.
constexpr int kMaxTableIterations = 10000;

/// Depth of the searches inside and out of the object.
constexpr double kSubsurfaceSearchDepth = 2e10;

/// Distance (millimetres) assumed when the refracted eye ray leaves the
/// scene without meeting a surface.
constexpr double kNoExitDistance = 1e17;

inline bool IsBlack(const qel_base::RGBColour& c)
{
    return std::fabs(c[0]) < 1e-10 && std::fabs(c[1]) < 1e-10 && std::fabs(c[2]) < 1e-10;
}

inline bool IsZero(const Vector3d& v)
{
    return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
}

inline double Clamp(double x, double lo, double hi)
{
    return std::min(std::max(x, lo), hi);
}

inline const Interior* InteriorOf(const ObjectBase* object)
{
    return object != nullptr ? object->MaterialInterior.get() : nullptr;
}

/// Lowers the subsurface recursion depth again when the shading ends, also
/// when an exception passes.
class DepthGuard
{
public:
    explicit DepthGuard(unsigned int& depth) : mDepth(depth) { ++mDepth; }
    ~DepthGuard() { --mDepth; }
    DepthGuard(const DepthGuard&) = delete;
    DepthGuard& operator=(const DepthGuard&) = delete;

private:
    unsigned int& mDepth;
};

/// The pool of tables: weak references keyed by the index's bits (so that
/// even a NaN index finds its table again), so that a table lives while
/// some interior holds it.
struct SubsurfaceTablePool
{
    std::mutex mutex;
    std::unordered_map<std::uint32_t, std::weak_ptr<SubsurfaceInterior>> tables;
};

SubsurfaceTablePool& TablePool()
{
    static SubsurfaceTablePool pool;
    return pool;
}

} // namespace

// --------------------------------------------------------------------------
// Formulas

double Diffuse_Fresnel_Term(double x)
{
    if (x < 1.0)
        return x * x - std::pow(x, 2.25);
    const double y = 1.0 - 1.0 / x;
    return (3.0 * std::pow(y, 4.5) + y) / 4.0;
}

double FresnelTransmittance(double angle, double n)
{
    const double c = std::cos(angle);
    const double g2 = c * c + n * n - 1.0;
    if (!(g2 > 0.0))
        return 0.0; // total internal reflection
    const double g = std::sqrt(g2);
    const double a = (g - c) / (g + c);
    const double b = (c * (g + c) - 1.0) / (c * (g - c) + 1.0);
    const double f = Clamp(0.5 * a * a * (1.0 + b * b), 0.0, 1.0);
    return 1.0 - f;
}

bool RefractDirection(const Vector3d& I, const Vector3d& N, double n, Vector3d& out)
{
    const Vector3d i = I.Normalized();
    Vector3d normal = N.Normalized();
    double c = dot(normal, i);
    if (c > 0.0)
        normal = -normal;
    else
        c = -c;
    const double k = n * n * (c * c - 1.0) + 1.0;
    if (k < 0.0)
        return false;
    out = n * i + (n * c - std::sqrt(k)) * normal;
    out.NormalizeAndGetLength();
    return true;
}

double TotalDiffuseReflectance(double albedo, double A)
{
    const double s = std::sqrt(3.0 * (1.0 - albedo));
    return (albedo / 2.0) * (1.0 + std::exp(-(4.0 / 3.0) * A * s)) * std::exp(-s);
}

double DipoleReflectance(const Vector3d& hitPoint, const Vector3d& hitNormal, const Vector3d& exitDirection,
                         const Vector3d& samplePoint, const Vector3d& sampleNormal, const Vector3d& incident,
                         double sigmaS, double sigmaA, double eta, double mmPerUnit)
{
    const double sigmaT = sigmaS + sigmaA;
    if (!std::isfinite(sigmaS) || !std::isfinite(sigmaT) || !(sigmaT > 0.0))
        return 0.0; // no albedo or no mean free path: the channel is absorbed
    const double alpha = sigmaS / sigmaT;
    const double fdr = Diffuse_Fresnel_Term(eta);
    const double A = (1.0 + fdr) / (1.0 - fdr);

    const double cosIn = Clamp(dot(sampleNormal, incident), -1.0, 1.0);
    const double cosOut = Clamp(dot(hitNormal, exitDirection), -1.0, 1.0);

    const double r2 = (samplePoint - hitPoint).lengthSqr() * mmPerUnit * mmPerUnit;

    // The real source below the entry point and its mirror above the
    // boundary.
    const double sigmaTr = std::sqrt(3.0 * sigmaA * sigmaT);
    const double zr = 1.0 / sigmaT;
    const double dr = std::sqrt(zr * zr + r2);
    const double zv = zr * (1.0 + 4.0 * A / 3.0);
    const double dv = std::sqrt(zv * zv + r2);

    const double sources = zv * (1.0 / dv + sigmaTr) * std::exp(-sigmaTr * dv) / (dv * dv) +
                           zr * (1.0 / dr + sigmaTr) * std::exp(-sigmaTr * dr) / (dr * dr);
    return FresnelTransmittance(std::acos(cosOut), eta) * FresnelTransmittance(std::acos(cosIn), eta) * alpha /
           (4.0 * kPi) * sources;
}

// --------------------------------------------------------------------------
// Albedo tables

SubsurfaceInterior::SubsurfaceInterior(float ior) : mIor(ior)
{
    const double fdr = Diffuse_Fresnel_Term(ior);
    const double A = (1.0 + fdr) / (1.0 - fdr);

    struct Point
    {
        double R, a;
    };
    const Point zero{0.0, 0.0};
    Point previous{1.0, 1.0};

    mTable[kTableSize - 1] = 1.0f;
    for (int k = kTableSize - 2; k >= 1; --k)
    {
        const double target = k / 100.0;
        if (std::fabs(previous.R - target) < kTableTolerance)
        {
            mTable[k] = float(previous.a);
            continue;
        }

        // False position between R(0) = 0 and the previous solution.
        Point low = zero, high = previous;
        Point current = previous;
        for (int step = 0; step < kMaxTableIterations; ++step)
        {
            if (high.R == low.R)
                break; // the bracket has collapsed
            current.a = low.a + (target - low.R) / (high.R - low.R) * (high.a - low.a);
            current.R = TotalDiffuseReflectance(current.a, A);
            if (!std::isfinite(current.R) || std::fabs(current.R - target) < kTableTolerance)
                break;
            if (target > current.R)
                low = current;
            else
                high = current;
        }
        mTable[k] = float(current.a);
        previous = current;
    }
    mTable[0] = 0.0f;
}

std::array<double, 3> SubsurfaceInterior::ReducedAlbedo(const qel_base::RGBColour& v) const
{
    std::array<double, 3> result;
    for (int c = 0; c < 3; ++c)
    {
        // NaN and values outside the table's range read its nearest end.
        double x = double(v[c]) * 100.0;
        x = std::isnan(x) ? 0.0 : Clamp(x, 0.0, 100.0);
        const double lo = std::floor(x);
        const double hi = std::ceil(x);
        const double f = x - lo;
        result[c] = mTable[int(hi)] * f + mTable[int(lo)] * (1.0 - f);
    }
    return result;
}

SubsurfaceInteriorPtr AcquireSubsurfaceInterior(float ior)
{
    const float index = ior + 0.0f; // -0 becomes +0
    std::uint32_t key = 0;
    static_assert(sizeof(key) == sizeof(index), "a float index is keyed by its 32 bits");
    std::memcpy(&key, &index, sizeof(key));
    SubsurfaceTablePool& pool = TablePool();
    std::lock_guard<std::mutex> lock(pool.mutex);
    std::weak_ptr<SubsurfaceInterior>& slot = pool.tables[key];
    SubsurfaceInteriorPtr table = slot.lock();
    if (table == nullptr)
    {
        table = std::make_shared<SubsurfaceInterior>(ior);
        slot = table;
    }
    return table;
}

// --------------------------------------------------------------------------
// The tracer's subsurface shading

Hybrid3dGeneratorPtr& Trace::SubsurfaceDirectionGenerator(unsigned int depth)
{
    while (ssltUniformDirectionGenerator.size() <= depth)
        ssltUniformDirectionGenerator.push_back(NewUniformDirectionGenerator());
    return ssltUniformDirectionGenerator[depth];
}

HybridDoubleGeneratorPtr& Trace::SubsurfaceNumberGenerator(unsigned int depth)
{
    while (ssltUniformNumberGenerator.size() <= depth)
        ssltUniformNumberGenerator.push_back(NewPrecomputedUniformRandomGenerator(0.0, 1.0));
    return ssltUniformNumberGenerator[depth];
}

namespace
{

/// The scattering, extinction and absorption coefficients per millimetre of
/// each channel, from the finish's translucency and the reduced albedo of
/// its diffuse reflectance; a channel without albedo or mean free path
/// absorbs all its light (infinite coefficients). False when no channel
/// scatters.
bool ScatteringCoefficients(const Finish_Struct& finish, const qel_base::RGBColour& layerPigmentColour,
                            const Interior& interior, double sigmaS[3], double sigmaT[3], double sigmaA[3])
{
    qel_base::RGBColour reflectance;
    for (int c = 0; c < 3; ++c)
        reflectance[c] = finish.Diffuse * layerPigmentColour[c];
    const std::array<double, 3> alpha = interior.subsurface->ReducedAlbedo(reflectance);
    bool anyChannel = false;
    for (int c = 0; c < 3; ++c)
    {
        sigmaS[c] = 1.0 / double(finish.Subsurface_Translucency[c]);
        sigmaT[c] = sigmaS[c] / alpha[c];
        sigmaA[c] = sigmaT[c] - sigmaS[c];
        if (!(alpha[c] > 0.0) || !std::isfinite(sigmaT[c]) || !(sigmaS[c] > 0.0))
            sigmaS[c] = sigmaT[c] = sigmaA[c] = std::numeric_limits<double>::infinity();
        else
            anyChannel = true;
    }
    return anyChannel;
}

/// The mean free path in scene units, of the channels that scatter.
double MeanFreePath(const double sigmaT[3], double mmPerUnit)
{
    double weightedSigmaT = 0.0;
    constexpr double kGreyWeights[3] = {0.297, 0.589, 0.114};
    for (int c = 0; c < 3; ++c)
        if (std::isfinite(sigmaT[c]))
            weightedSigmaT += kGreyWeights[c] * sigmaT[c];
    return 1.0 / (weightedSigmaT * mmPerUnit);
}

} // namespace

/// What the steps of AddSubsurfaceLight share: the hit the eye ray sees,
/// the relative index and scale, the coefficients per millimetre of each
/// channel and the light gathered so far.
struct Trace::SubsurfaceState
{
    const Intersection& isect;
    const Ray& eye;
    const Interior* interior;
    Vector3d vOut;
    double eta;
    double mmPerUnit;
    double sigmaS[3] = {}, sigmaT[3] = {}, sigmaA[3] = {};
    double acc[3] = {0.0, 0.0, 0.0};
};

void Trace::AddSubsurfaceLight(const Finish_Struct* finish, const qel_base::RGBColour& layerPigmentColour,
                               const Intersection& isect, const Ray& eye, qel_base::RGBColour& colour)
{
    RayTreeState& ticket = *eye.GetTicket();

    // Below the first nesting one sample of each kind; deeper, nothing.
    if (ticket.subsurfaceRecursionDepth > 1)
        return;
    const bool nested = ticket.subsurfaceRecursionDepth == 1;
    const int multipleSamples = nested ? 1 : std::max(sceneData->SubsurfaceSamples[0], 0);
    const int singleSamples = nested ? 1 : std::max(sceneData->SubsurfaceSamples[1], 0);

    const Interior* interior = InteriorOf(isect.Object);
    if (interior == nullptr || interior->subsurface == nullptr)
        return; // no albedo table: the object was not prepared for subsurface light

    const DepthGuard depthGuard(ticket.subsurfaceRecursionDepth);

    SubsurfaceState s{isect, eye, interior, -eye.Direction, ComputeRelativeIOR(eye, interior), sceneData->MmPerUnit};
    if (!std::isfinite(s.eta) || !(s.eta > 0.0))
        return;
    if (!std::isfinite(s.mmPerUnit) || !(s.mmPerUnit > 0.0))
        return; // no scale: the scattering distances have no meaning
    if (!ScatteringCoefficients(*finish, layerPigmentColour, *interior, s.sigmaS, s.sigmaT, s.sigmaA))
        return;

    AddMultipleScattering(s, MeanFreePath(s.sigmaT, s.mmPerUnit), multipleSamples);
    AddSingleScatteringAndPassage(s, singleSamples);

    for (int c = 0; c < 3; ++c)
        colour[c] = float(colour[c] + s.acc[c]);
}

void Trace::AddMultipleScattering(SubsurfaceState& s, double meanFreePath, int samples)
{
    const Intersection& isect = s.isect;
    const Ray& eye = s.eye;
    RayTreeState& ticket = *eye.GetTicket();
    const ObjectBase* object = isect.Object;
    const Vector3d& hitNormal = isect.INormal;
    const bool radiosityOn =
        sceneData->Radiosity.Enabled && sceneData->SubsurfaceUseRadiosity && radiosity.IsRecursionAllowed(ticket);
    const bool groupOnly = object != nullptr && object->HasFlag(LightGroupUnionFlag);

    const Vector3d centre = SubsurfaceSampleCentre(isect, s.vOut, meanFreePath, eye);
    int counted = 0;
    for (int i = 0; i < samples; ++i)
    {
        Intersection sample;
        const double w = PickSubsurfaceSample(centre, eye, sample);
        if (w == 0.0)
            continue;
        ++counted;
        if (InteriorOf(sample.Object) != s.interior)
            continue; // light entering another object does not arrive here

        const Vector3d& n2 = sample.INormal;
        if (radiosityOn)
        {
            qel_base::RGBColour ambient;
            radiosity.ComputeIndirectLight(sample.IPoint, n2, n2, 1.0, ambient, w, ticket);
            for (int c = 0; c < 3; ++c)
                s.acc[c] += double(ambient[c]) * w *
                            DipoleReflectance(isect.IPoint, hitNormal, s.vOut, sample.IPoint, n2, n2, s.sigmaS[c],
                                              s.sigmaA[c], s.eta, s.mmPerUnit);
        }
        if (!groupOnly)
            for (const LightSource* light : threadData->LightSources)
                AddSubsurfaceLightSample(*light, isect, s.vOut, sample, s.acc, s.sigmaS, s.sigmaA, s.eta, w, eye);
        if (object != nullptr)
            for (const LightSource* light : object->GroupLights)
                AddSubsurfaceLightSample(*light, isect, s.vOut, sample, s.acc, s.sigmaS, s.sigmaA, s.eta, w, eye);
    }
    if (counted > 0)
        for (double& a : s.acc)
            a /= counted;
}

void Trace::AddSingleScatteringAndPassage(SubsurfaceState& s, int samples)
{
    const Intersection& isect = s.isect;
    const Ray& eye = s.eye;
    const Vector3d& hitNormal = isect.INormal;
    Vector3d wt;
    if (!RefractDirection(eye.Direction, hitNormal, 1.0 / s.eta, wt))
        return;

    Ray internal(eye.GetTicket(), isect.IPoint, wt, Ray::PrimaryRay);
    Intersection exit;
    const bool exitFound = FindNearestIntersection(exit, internal);
    const double dist = exitFound ? (isect.IPoint - exit.IPoint).length() * s.mmPerUnit : kNoExitDistance;

    const double cosO = dot(hitNormal, s.vOut);
    const double cosR = std::sqrt(std::max(1.0 - (1.0 - cosO * cosO) / (s.eta * s.eta), 0.0));
    const double thetaO = std::acos(Clamp(cosO, -1.0, 1.0));

    for (int i = 0; i < samples; ++i)
        for (int c = 0; c < 3; ++c)
        {
            if (!std::isfinite(s.sigmaT[c]))
                continue;
            qel_base::RGBColour out;
            AddSingleScattering(isect, dist, thetaO, cosR, wt, s.sigmaT[c], s.sigmaS[c], out, s.eta, eye);
            s.acc[c] += double(out[c]) / samples;
        }

    if (exitFound)
        AddPassingLight(s, internal, exit, wt, dist);
}

void Trace::AddPassingLight(SubsurfaceState& s, const Ray& internal, Intersection& exit, const Vector3d& wt,
                            double dist)
{
    double transmitted[3];
    double largest = 0.0;
    for (int c = 0; c < 3; ++c)
    {
        transmitted[c] = std::isfinite(s.sigmaT[c]) ? std::exp(-s.sigmaT[c] * dist) : 0.0;
        largest = std::max(largest, transmitted[c]);
    }
    if (!(largest > s.eye.GetTicket()->adcBailout) || InteriorOf(exit.Object) != s.interior)
        return;

    Vector3d exitNormal;
    exit.Object->Normal(exitNormal, &exit, threadData);
    if (dot(exitNormal, wt) > 0.0)
        exitNormal = -exitNormal;
    Vector3d we;
    if (!RefractDirection(wt, exitNormal, s.eta, we))
        return;

    Ray outgoing(internal);
    outgoing.SetKind(Ray::RefractionRay, internal);
    outgoing.Origin = exit.IPoint;
    outgoing.Direction = we;
    qel_base::RGBColour seen;
    float seenTransparency = 0.0f;
    TraceOneRay(outgoing, seen, seenTransparency, float(largest), false);
    for (int c = 0; c < 3; ++c)
        s.acc[c] += double(seen[c]) * transmitted[c];
}

Vector3d Trace::SubsurfaceSampleCentre(const Intersection& isect, const Vector3d& vOut, double meanFreePath,
                                       const Ray& eye)
{
    Vector3d n = isect.INormal;
    if (dot(n, vOut) > 0.0)
        n = -n; // into the object

    double l = meanFreePath;
    Ray probe(eye.GetTicket(), isect.IPoint, n, Ray::PrimaryRay);
    Intersection hit;
    hit.Depth = 2.0 * l;
    if (FindNearestIntersection(hit, probe))
    {
        // A slab thinner than two mean free paths: sample from its middle.
        if (InteriorOf(hit.Object) == InteriorOf(isect.Object))
            return isect.IPoint + n * (hit.Depth / 2.0);
        l = std::min(l, hit.Depth - 1e-10);
    }
    return isect.IPoint + n * l;
}

double Trace::PickSubsurfaceSample(const Vector3d& centre, const Ray& eye, Intersection& sample)
{
    RayTreeState* ticket = eye.GetTicket();
    const Vector3d d = SubsurfaceDirectionGenerator(ticket->subsurfaceRecursionDepth)->NextValue();

    Ray ray(ticket, centre, d, Ray::SubsurfaceRay);
    sample = Intersection();
    sample.Depth = kSubsurfaceSearchDepth;
    if (!FindNearestIntersection(sample, ray))
        return 0.0;

    Vector3d n2;
    sample.Object->Normal(n2, &sample, threadData);
    sample.INormal = n2;
    sample.PNormal = n2;

    const Vector3d offset = sample.IPoint - centre;
    const double s = offset.length();
    if (!(s > 0.0))
        return 0.0; // a sample at the centre itself carries no area
    const double sMm = s * sceneData->MmPerUnit;
    return sMm * sMm * 4.0 * kPi / std::max(std::fabs(dot(offset / s, n2)), 0.01);
}

void Trace::AddSubsurfaceLightSample(const LightSource& light, const Intersection& isect, const Vector3d& vOut,
                                     const Intersection& sample, double acc[3], const double sigmaS[3],
                                     const double sigmaA[3], double eta, double weight, const Ray& eye)
{
    Ray lightRay(eye.GetTicket(), sample.IPoint, Vector3d(), Ray::PrimaryRay);
    double distance = 0.0;
    BuildLightRay(light, distance, lightRay, sample.IPoint, Vector3d());
    if (IsZero(lightRay.Direction))
        return;

    const double factor = Light_Attenuation(light, lightRay, distance);
    qel_base::RGBColour lc;
    for (int k = 0; k < 3; ++k)
        lc[k] = float(light.Colour[k] * factor);
    if (IsBlack(lc))
        return;

    Vector3d n = sample.INormal;
    double c = dot(lightRay.Direction, n);
    if (c < 0.0)
    {
        n = -n;
        c = -c;
    }
    if (c < 1e-10)
        return;

    if ((qualityFlags & kQualityShadows) != 0 &&
        (light.ProjectedThrough != nullptr || light.LightType != ShadowlessLightSource))
    {
        FilterLightByShadows(light, distance, lightRay, sample.IPoint, lc);
        if (IsBlack(lc))
            return;
    }

    for (int k = 0; k < 3; ++k)
        acc[k] += double(lc[k]) * c * weight *
                  DipoleReflectance(isect.IPoint, isect.INormal, vOut, sample.IPoint, n, lightRay.Direction, sigmaS[k],
                                    sigmaA[k], eta, sceneData->MmPerUnit);
}

void Trace::AddSingleScattering(const Intersection& isect, double dist, double thetaO, double cosR, const Vector3d& wt,
                                double sigmaT, double sigmaS, qel_base::RGBColour& out, double eta, const Ray& eye)
{
    const double xi = SubsurfaceNumberGenerator(eye.GetTicket()->subsurfaceRecursionDepth)->NextValue();
    const double s = std::fabs(std::log(1.0 - xi)) / sigmaT;
    if (s >= dist)
        return;
    const Vector3d ps = isect.IPoint + (s / sceneData->MmPerUnit) * wt;

    const ObjectBase* object = isect.Object;
    if (object == nullptr || !object->HasFlag(LightGroupUnionFlag))
        for (const LightSource* light : threadData->LightSources)
            AddSingleScatteringLight(*light, isect, sigmaT, sigmaS, s, out, eta, ps, thetaO, cosR, eye);
    if (object != nullptr)
        for (const LightSource* light : object->GroupLights)
            AddSingleScatteringLight(*light, isect, sigmaT, sigmaS, s, out, eta, ps, thetaO, cosR, eye);
}

void Trace::AddSingleScatteringLight(const LightSource& light, const Intersection& isect, double sigmaT, double sigmaS,
                                     double s, qel_base::RGBColour& out, double eta, const Vector3d& ps, double thetaO,
                                     double cosR, const Ray& eye)
{
    // Where the light on its way to the scattering point enters the object.
    Ray lightRay(eye.GetTicket(), ps, Vector3d(), Ray::SubsurfaceRay);
    double distance = 0.0;
    BuildLightRay(light, distance, lightRay, ps, Vector3d());
    if (IsZero(lightRay.Direction))
        return;
    Intersection entry;
    entry.Depth = kSubsurfaceSearchDepth;
    if (!FindNearestIntersection(entry, lightRay) || InteriorOf(entry.Object) != InteriorOf(isect.Object))
        return;

    Vector3d normal;
    entry.Object->Normal(normal, &entry, threadData);
    entry.INormal = normal;
    entry.PNormal = normal;

    BuildLightRay(light, distance, lightRay, entry.IPoint, Vector3d());
    if (IsZero(lightRay.Direction))
        return;
    const double factor = Light_Attenuation(light, lightRay, distance);
    qel_base::RGBColour lc;
    for (int k = 0; k < 3; ++k)
        lc[k] = float(light.Colour[k] * factor);
    if (IsBlack(lc))
        return;

    double cosI = dot(lightRay.Direction, normal);
    if (cosI < 0.0)
    {
        normal = -normal;
        cosI = -cosI;
    }
    if (cosI < 1e-10)
        return;

    if ((qualityFlags & kQualityShadows) != 0 &&
        (light.ProjectedThrough != nullptr || light.LightType != ShadowlessLightSource))
    {
        FilterLightByShadows(light, distance, lightRay, entry.IPoint, lc);
        if (IsBlack(lc))
            return;
    }

    const double q = 1.0 - (1.0 - cosI * cosI) / (eta * eta);
    if (q < 0.0)
        return;
    const double cosT = std::sqrt(q);
    if (cosT <= 1e-10)
        return;

    const double f = FresnelTransmittance(std::acos(Clamp(cosI, -1.0, 1.0)), eta) * FresnelTransmittance(thetaO, eta) *
                     sigmaS * 0.25 / (sigmaT + std::fabs(cosR / cosT) * sigmaT);
    const double si = (ps - entry.IPoint).length() * sceneData->MmPerUnit * cosI / cosT;
    const double v = std::min(f * std::exp(-sigmaT * si) * std::exp(-sigmaT * s), std::numeric_limits<double>::max());
    for (int k = 0; k < 3; ++k)
        out[k] = float(out[k] + lc[k] * cosI * v);
}

} // namespace qel

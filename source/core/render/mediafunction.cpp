// Participating media: the lights' reach along a segment, the sampling
// intervals, the three samplers, the phase functions of the scattering
// types and the combination of the intervals into transmittance and added
// light.
#include "core/render/mediafunction.h"

#include <algorithm>
#include <cmath>

#include "core/lighting/lightsource.h"
#include "core/material/interior.h"
#include "core/material/media.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/math/constants.h"
#include "core/math/randomsequence.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/support/statistics.h"

namespace qel
{

using qel_base::RGBColour;

namespace
{

/// Far end of a light's reach when its cone or cylinder does not close.
constexpr double kOpenEnd = 1.0e7;

/// Scattering types of a medium.
enum MediaScatteringType
{
    // PhaseValue switches on Media::Type against these numbers, so they have to match what is
    // stored there. Type 1 has no case of its own and takes the default phase value of 1.
    IsotropicScattering = 1,
    MieHazyScattering = 2,
    MieMurkyScattering = 3,
    RayleighScattering = 4,
    HenyeyGreensteinScattering = 5
};

inline bool IsBlack(const RGBColour& c)
{
    // The test is on absolute values, so a tiny negative channel also counts as black. A channel
    // that is not a number fails the comparison, and the colour is then treated as not black.
    return std::fabs(c[0]) < 1e-10f && std::fabs(c[1]) < 1e-10f && std::fabs(c[2]) < 1e-10f;
}

inline bool IsZero(const Vector3d& v)
{
    // The comparison is exact on purpose: it recognises a direction that has no length at all, not
    // one that is merely short.
    return v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0;
}

/// Where along the ray (origin, unit direction) a spotlight's cone lies:
/// false when the ray misses it.
bool SpotlightInterval(const LightSource& light, const Ray& ray, double& t1Out, double& t2Out)
{
    const Vector3d P = ray.Origin - light.Location;
    const Vector3d& D = ray.Direction;
    const Vector3d& A = light.Direction;
    const double a = light.Falloff;

    const double dist = P.length();
    const double d = dot(P, A);
    const double e = dot(D, A);
    const double f = 1.0 / (a * a);
    // The origin is behind the light's plane and the ray gets no closer to it, so t * e + d can
    // never become positive for t >= 0.
    if (e <= 0.0 && d < 0.0)
        return false;

    // Points on the cone satisfy (d + t*e)^2 = a^2 * |P + t*D|^2, which becomes g*t^2 + 2*h*t + c
    // = 0. Example: with A = (0,0,1), a^2 = 0.5, P = (-2,0,1) and D = (1,0,0), f is 2, g = 1, h =
    // -2 and c = 3, so disc is 1 and the hits are t = 1 and t = 3. This form needs D and A to be
    // unit vectors and a to be non-zero.
    const double g = 1.0 - e * e * f;
    const double h = dot(P, D) - d * e * f;
    const double c = dot(P, P) - d * d * f;
    // Whether the origin lies outside the cone.
    const bool outside = !(dist > 1e-10 && a <= d / dist);

    if (g != 0.0)
    {
        const double disc = h * h - c * g;
        if (disc > 1e-10)
        {
            const double root = std::sqrt(disc);
            double t1 = (root - h) / g;
            double t2 = (-h - root) / g;
            if (t1 > t2)
                std::swap(t1, t2);
            // A hit counts when it lies on the light's side of the double
            // cone.
            const bool front1 = t1 * e + d > 0.0;
            const bool front2 = t2 * e + d > 0.0;
            // With both hits on the lit side, the stretch between them is the reach. It may begin
            // behind the origin; CollectMediaLights clamps it to the segment.
            if (front1 && front2)
            {
                t1Out = t1;
                t2Out = t2;
            }
            else if (front1)
            {
                t1Out = outside ? t1 : 0.0;
                t2Out = outside ? kOpenEnd : t1;
            }
            else if (front2)
            {
                if (outside)
                {
                    t1Out = t2;
                    t2Out = kOpenEnd;
                }
                else
                {
                    t1Out = 0.0;
                    // An origin already inside the cone with its entry hit behind it stays lit
                    // from there on, so the far end is left open.
                    t2Out = t2 > 0.0 ? t2 : kOpenEnd;
                }
            }
            else
            {
                return false;
            }
            return true;
        }
        if (disc > -1e-10)
        {
            // The ray touches the cone.
            const double t = -h / g;
            t1Out = outside ? t : 0.0;
            t2Out = outside ? kOpenEnd : t;
            return true;
        }
        return false;
    }

    if (outside)
        return false;
    t1Out = 0.0;
    t2Out = -c / h;
    return true;
}

/// Where along the ray a cylinder light's beam lies: false when the ray
/// misses it or runs parallel to its axis.
bool CylinderInterval(const LightSource& light, const Ray& ray, double& t1Out, double& t2Out)
{
    const Vector3d P = ray.Origin - light.Location;
    const Vector3d& D = ray.Direction;
    const Vector3d& A = light.Direction;
    const double r = light.Falloff;

    const double d = dot(D, A);
    const double f = dot(P, A);
    // As for the spotlight: a start behind the light's plane without any progress towards it can
    // never enter the beam.
    if (d <= 0.0 && f < 0.0)
        return false;
    const double g = 1.0 - d * d;
    // g is the squared sine of the angle between ray and axis. It divides both roots below, so a
    // parallel ray has to leave here.
    if (g == 0.0)
        return false;

    const double l = dot(P, D) - f * d;
    // This is the discriminant of the ray against an infinite cylinder of radius r around the
    // axis, after removing the components along the axis. A ray that only grazes the surface
    // counts as a miss here.
    const double disc = l * l - (dot(P, P) - f * f - r * r) * g;
    if (disc <= 1e-10)
        return false;

    const double root = std::sqrt(disc);
    double t1 = (root - l) / g;
    double t2 = (-l - root) / g;
    if (t1 > t2)
        std::swap(t1, t2);
    const bool front1 = t1 * d + f > 0.0;
    const bool front2 = t2 * d + f > 0.0;
    if (!front1 && !front2)
        return false;
    if (!front1)
        t1 = 0.0;
    else if (!front2)
        t2 = (kOpenEnd - f) / d;
    t1Out = t1;
    t2Out = t2;
    return true;
}

/// The phase value of a medium for the cosine between the light's and the
/// ray's directions.
double PhaseValue(const Media& medium, double c)
{
    // c is 1 when the ray looks straight towards the light and -1 when the light is behind the
    // viewer. Both Mie curves peak sharply at c = 1, the murky one more narrowly because of its
    // higher power, while Rayleigh is symmetric in c.
    switch (medium.Type)
    {
    case MieHazyScattering:
        return (9.0 * std::pow(0.5 * (1.0 + c), 8.0) + 1.0) * 0.576655375;
    case MieMurkyScattering:
        return (50.0 * std::pow(0.5 * (1.0 + c), 32.0) + 1.0) * 0.495714547;
    case RayleighScattering:
        return (c * c + 1.0) * 0.799372013;
    case HenyeyGreensteinScattering:
    {
        const double g = medium.Eccentricity;
        // An eccentricity of 0 gives 1 in all directions. With g = 0.5 the value is 0.75 / 0.125 =
        // 6 at c = 1 and 0.75 / 3.375, about 0.22, at c = -1, so positive values favour light
        // coming from ahead.
        return (1.0 - g * g) / std::pow(1.0 + g * g - 2.0 * g * c, 1.5);
    }
    default:
        return 1.0;
    }
}

/// A sampling interval of the lit interval's kind and lights.
MediaInterval MakeMediaInterval(const LitInterval& from, double s0, double s1)
{
    MediaInterval interval;
    interval.lit = from.lit;
    // The sums below start empty and are divided by this count at the end. An interval whose count
    // stays 0 is skipped there, which avoids a division by zero.
    interval.samples = 0;
    interval.s0 = s0;
    interval.s1 = s1;
    interval.ds = s1 - s0;
    interval.firstLight = from.firstLight;
    interval.lastLight = from.lastLight;
    for (int k = 0; k < 3; ++k)
    {
        interval.od[k] = 0.0f;
        interval.te[k] = 0.0f;
        interval.te2[k] = 0.0f;
    }
    return interval;
}

/// An unlit stretch referring to no light.
LitInterval UnlitInterval(double s0, double s1)
{
    // The light indices are placeholders: ComputeOneMediaSample looks at them only when the
    // interval is lit.
    return LitInterval{false, s0, s1, s1 - s0, 0, 0};
}

/// Sum of the absolute channel differences.
inline float ColourDistance(const RGBColour& a, const RGBColour& b)
{
    // SubdivideMediaInterval compares this sum with its threshold. For example (1, 0, 0) against
    // (0.5, 0.25, 0) gives 0.75.
    return std::fabs(a[0] - b[0]) + std::fabs(a[1] - b[1]) + std::fabs(a[2] - b[2]);
}

} // namespace

// The gatherer may be null; the first sample that needs media photons then creates one owned by
// this object. Null thread data leaves the scene data null, but sampling dereferences the thread
// data, so it must be present before any media are traced.
MediaFunction::MediaFunction(TraceThreadData* threadDataIn, Trace* traceIn, PhotonNeighbourSearch* gatherer)
    : randomSource(UnitRandomDoubleTable()), randomPosition(0),
      threadData(threadDataIn), trace(traceIn), mediaPhotonGatherer(gatherer),
      sceneData(threadDataIn != nullptr ? threadDataIn->GetSceneData().get() : nullptr)
{
}

// Gathers pointers to the media of all the interiors and treats them as one mixture along the ray.
// The pointers refer into the interiors, which must stay unchanged during the call.
void MediaFunction::AddMediaOfInteriors(const RayInteriorVector& interiors, const Ray& ray, const Intersection& isect,
                                        RGBColour& colour, float& transparency)
{
    if (interiors.empty())
        return;
    MediaVector medias;
    for (const Interior* interior : interiors)
        for (const Media& medium : interior->media)
            medias.push_back(&medium);
    if (!medias.empty())
        AddMediaAlongRay(medias, ray, isect, colour, transparency);
}

// Does the same for a single list of media. The pointers refer to the list's elements, so the list
// must not be resized while this runs.
void MediaFunction::AddMediaOfList(const std::vector<Media>& list, const Ray& ray, const Intersection& isect,
                                   RGBColour& colour, float& transparency)
{
    if (list.empty())
        return;
    MediaVector medias;
    for (const Media& medium : list)
        medias.push_back(&medium);
    AddMediaAlongRay(medias, ray, isect, colour, transparency);
}

// Works in four steps: survey the media, split the segment from 0 to isect.Depth into sampling
// intervals, fill their sums with one of the two samplers, then combine them front to back. The
// colour behind the media goes in through `colour` and comes out dimmed with the media's light
// added.
void MediaFunction::AddMediaAlongRay(MediaVector& medias, const Ray& ray, const Intersection& isect,
                                     RGBColour& colour, float& transparency)
{
    if (medias.empty())
        return;

    // Survey the media: the one with the most intervals sets the sampling.
    const Media* sampling = medias[0];
    double aa = 1e17;
    bool scatter = false;
    bool extinction = false;
    // True only for a shadow-test ray whose media all have plain densities or none. Extinction is
    // then the same at every point, and one sample per interval is enough.
    bool constantShadow = ray.IsShadowTestRay();
    for (const Media* medium : medias)
    {
        // The comparison is strict, so the first medium wins a tie. Its interval count, sampling
        // method, sample limits and jitter then apply to the whole mixture.
        if (medium->Intervals > sampling->Intervals)
            sampling = medium;
        // The smallest threshold wins, so the adaptive sampler is as fine as the most demanding
        // medium asks.
        aa = std::min(aa, medium->AA_Threshold);
        scatter = scatter || medium->use_scattering;
        extinction = extinction || medium->use_extinction;
        if (constantShadow)
            for (const Pigment_Struct* density : medium->Density)
                if (density == nullptr || density->Type != PLAIN_PATTERN)
                    constantShadow = false;
    }

    // Light passes a shadow-test ray unchanged when nothing absorbs or
    // scatters it.
    if (ray.IsShadowTestRay() && !extinction)
        return;

    const double depth = isect.Depth;
    LightSourceEntryVector lights;
    LitIntervalVector litIntervals;
    // A shadow-test ray needs only the transmittance, so the lights are not even collected for it
    // and its segment becomes one unlit stretch.
    if (!ray.IsShadowTestRay())
        ComputeLitIntervals(lights, litIntervals, ray, isect);
    if (litIntervals.empty())
        litIntervals.push_back(UnlitInterval(0.0, depth));

    MediaIntervalVector mediaIntervals;
    ComputeMediaIntervals(litIntervals, mediaIntervals, *sampling);
    // The sampling intervals always cover the whole segment.
    if (mediaIntervals.empty())
        mediaIntervals.push_back(MakeMediaInterval(UnlitInterval(0.0, depth), 0.0, depth));
    // Any stretch added here has to be in place before sampling, because an interval without
    // samples contributes neither light nor extinction. Adding at the front and at the back also
    // keeps the intervals in order along the ray.
    if (mediaIntervals.front().s0 > 0.0)
        mediaIntervals.insert(mediaIntervals.begin(),
                              MakeMediaInterval(UnlitInterval(0.0, mediaIntervals.front().s0), 0.0,
                                                mediaIntervals.front().s0));
    if (mediaIntervals.back().s1 < depth)
        mediaIntervals.push_back(MakeMediaInterval(UnlitInterval(mediaIntervals.back().s1, depth),
                                                   mediaIntervals.back().s1, depth));

    // A shadow-test ray through constant densities takes the regular sampler even for method 3,
    // since refining the interval would find nothing new.
    if (sampling->Sample_Method == 3 && !constantShadow)
        SampleMediaAdaptive(medias, lights, mediaIntervals, ray, *sampling, aa, scatter);
    else
        SampleMediaRegular(medias, lights, mediaIntervals, ray, *sampling, scatter, constantShadow);

    // Each interval adds its light dimmed by the media in front of it.
    float accumulatedDepth[3] = {0.0f, 0.0f, 0.0f};
    float accumulatedLight[3] = {0.0f, 0.0f, 0.0f};
    // The order along the ray matters: light is added before the interval's own depth, because the
    // samplers have already dimmed it within the interval. Example: two intervals of mean light 1
    // and mean depth 0.5 give 1 + exp(-0.5), about 1.61, and a transmittance of exp(-1), about
    // 0.37.
    for (const MediaInterval& interval : mediaIntervals)
    {
        if (interval.samples <= 0)
            continue;
        const float samples = float(interval.samples);
        for (int k = 0; k < 3; ++k)
        {
            accumulatedLight[k] += interval.te[k] / samples * std::exp(-accumulatedDepth[k]);
            accumulatedDepth[k] += interval.od[k] / samples;
        }
    }
    RGBColour transmittance;
    for (int k = 0; k < 3; ++k)
    {
        transmittance[k] = std::exp(-accumulatedDepth[k]);
        colour[k] = colour[k] * transmittance[k] + accumulatedLight[k];
    }
    // The weights sum to 1, so a grey transmittance of 0.5 exactly halves the transparency.
    transparency *= 0.297f * transmittance[0] + 0.589f * transmittance[1] + 0.114f * transmittance[2];
}

// Lists the lights that can reach the segment, each with the part of the ray it covers. A point
// light covers all of it, while spotlights and cylinders cover what their geometry leaves.
void MediaFunction::CollectMediaLights(LightSourceEntryVector& lights, const Ray& ray, const Intersection& isect)
{
    const double depth = isect.Depth;
    auto add = [&](const LightSource& light)
    {
        if (!light.MediaInteraction)
            return;
        double start = 0.0, end = depth;
        switch (light.LightType)
        {
        case PointLightSource:
            break;
        case SpotLightSource:
        case CylinderLightSource:
        {
            const bool found = light.LightType == SpotLightSource ? SpotlightInterval(light, ray, start, end)
                                                                  : CylinderInterval(light, ray, start, end);
            // Reaches that start past the segment or end within 0.001 of the origin are dropped.
            // The negated comparisons also drop bounds that are not numbers, which would otherwise
            // upset the sorting later.
            if (!found || !(start < depth) || !(end > 0.001))
                return;
            break;
        }
        default:
            // Shadowless lights light no medium.
            return;
        }
        // Clamping to the segment is what lets ComputeLitIntervals treat 0 and the depth as the
        // outer limits.
        lights.push_back(LightSourceEntry{std::max(start, 0.0), std::min(end, depth), &light});
    };

    // Members of a light group are lit by the group's lights only.
    const ObjectBase* object = isect.Object;
    if (object == nullptr || !object->HasFlag(LightGroupUnionFlag))
        for (const LightSource* light : threadData->LightSources)
            add(*light);
    // An object without the flag receives its group lights in addition to the scene's lights; one
    // with the flag has skipped the loop above and receives only these.
    if (object != nullptr)
        for (const LightSource* light : object->GroupLights)
            add(*light);
}

// Merges the overlapping reaches of the lights into lit stretches and fills the gaps with unlit
// ones, so that the result covers 0 to the depth without overlap. With no lights both outputs stay
// empty and the caller supplies one unlit stretch.
void MediaFunction::ComputeLitIntervals(LightSourceEntryVector& lights, LitIntervalVector& litIntervals,
                                        const Ray& ray, const Intersection& isect)
{
    CollectMediaLights(lights, ray, isect);
    if (lights.empty())
        return;

    // The starts and the ends of the lights' reach, each list sorted on its
    // own.
    MediaBoundaryVector starts, ends;
    for (const LightSourceEntry& entry : lights)
    {
        starts.push_back(entry.s0);
        ends.push_back(entry.s1);
    }
    // Sorting separately still yields the right union: there is a gap exactly where the next start
    // lies beyond as many ends as there were earlier starts. Example: reaches 0-10, 2-3 and 12-15
    // give starts 0, 2, 12 and ends 3, 10, 15, which merge into lit 0-10, unlit 10-12 and lit
    // 12-15.
    std::sort(starts.begin(), starts.end());
    std::sort(ends.begin(), ends.end());

    const std::size_t n = lights.size();
    const std::size_t last = n - 1;
    // Each stretch refers to the whole light list, from 0 to `last` inclusive. Which lights reach
    // a given point is decided per sample from the light's own entry.
    if (starts[0] > 0.0)
        litIntervals.push_back(LitInterval{false, 0.0, starts[0], 0.0, 0, last});
    litIntervals.push_back(LitInterval{true, starts[0], ends[0], 0.0, 0, last});
    for (std::size_t i = 1; i < n; ++i)
    {
        LitInterval& current = litIntervals.back();
        if (current.s1 < starts[i])
        {
            // The end is copied first because push_back may reallocate the vector and invalidate
            // `current`.
            const double gapStart = current.s1;
            litIntervals.push_back(LitInterval{false, gapStart, starts[i], 0.0, 0, last});
            litIntervals.push_back(LitInterval{true, starts[i], ends[i], 0.0, 0, last});
        }
        else if (ends[i] > current.s1)
        {
            current.s1 = ends[i];
        }
    }
    if (litIntervals.back().s1 < isect.Depth)
    {
        const double gapStart = litIntervals.back().s1;
        litIntervals.push_back(LitInterval{false, gapStart, isect.Depth, 0.0, 0, last});
    }

    // Lengths are filled in last because merging may still move the end of a stretch.
    for (LitInterval& interval : litIntervals)
        interval.ds = interval.s1 - interval.s0;
}

// Turns the lit and unlit stretches into sampling intervals, using the chosen medium's interval
// count as the budget. Each new interval inherits the lit flag and light range of its stretch.
void MediaFunction::ComputeMediaIntervals(const LitIntervalVector& litIntervals, MediaIntervalVector& mediaIntervals,
                                          const Media& sampling)
{
    const std::size_t k = litIntervals.size();
    if (k == 0)
        return;
    // The budget is raised to at least one interval per stretch, so no stretch is lost when there
    // are more of them than the medium asks for.
    const std::int64_t budget = std::max<std::int64_t>(sampling.Intervals, std::int64_t(k));

    // Cuts one lit interval into `count` equal sampling intervals.
    auto cut = [&](const LitInterval& from, std::int64_t count)
    {
        const double step = from.ds / double(count);
        for (std::int64_t j = 0; j < count; ++j)
        {
            const double s0 = from.s0 + double(j) * step;
            // The last piece takes the exact end of the stretch; computing it from the step could
            // leave a rounding gap before the next one.
            const double s1 = (j + 1 == count) ? from.s1 : from.s0 + double(j + 1) * step;
            mediaIntervals.push_back(MakeMediaInterval(from, s0, s1));
        }
    };

    if (k == 1)
    {
        const LitInterval& only = litIntervals[0];
        // An unlit stretch of a constant medium looks the same throughout, so cutting it up would
        // gain nothing.
        if (!only.lit && sampling.is_constant)
            mediaIntervals.push_back(MakeMediaInterval(only, only.s0, only.s1));
        else
            cut(only, budget);
        return;
    }

    // Lit stretches get the weight Ratio, unlit ones 1 - Ratio; each gets a
    // share of the budget, at least one interval, and leaves at least one
    // for every stretch after it.
    double total = 0.0;
    for (const LitInterval& interval : litIntervals)
        total += interval.lit ? sampling.Ratio : 1.0 - sampling.Ratio;
    std::int64_t remaining = budget;
    for (std::size_t i = 0; i < k; ++i)
    {
        const double weight = litIntervals[i].lit ? sampling.Ratio : 1.0 - sampling.Ratio;
        // Equal shares replace the weighted ones when the weights sum to zero, which avoids
        // dividing by it.
        const double share = total > 0.0 ? weight / total : 1.0 / double(k);
        std::int64_t count = std::int64_t(share * double(budget)) + 1;
        // Example: budget 8, Ratio 0.75, one lit and one unlit stretch. The lit one wants 6 + 1 =
        // 7 and may take 8 - 1 = 7; the unlit one wants 2 + 1 = 3 but only 1 is left, so the total
        // stays 8.
        count = std::min(count, remaining - std::int64_t(k - i - 1));
        count = std::max<std::int64_t>(count, 1);
        cut(litIntervals[i], count);
        remaining -= count;
    }
}

// Adds one light's contribution to `emission`, using the plain average of the media's phase
// values, not weighted by density. An isotropic and a Rayleigh medium at c = 0 average (1 + 0.799)
// / 2, about 0.9. The list must not be empty, which AddMediaAlongRay guarantees.
void MediaFunction::AddScatteredLight(const MediaVector& medias, const RGBColour& scattering,
                                      const RGBColour& lightColour, const Vector3d& lightDirection, const Ray& ray,
                                      RGBColour& emission) const
{
    const double c = dot(lightDirection, ray.Direction);
    double phase = 0.0;
    for (const Media* medium : medias)
        phase += PhaseValue(*medium, c);
    phase /= double(medias.size());
    for (int k = 0; k < 3; ++k)
        emission[k] += float(double(scattering[k] * lightColour[k]) * phase);
}

void MediaFunction::AddMediaPhotons(const MediaVector& medias, const Vector3d& point, const RGBColour& scattering,
                                    const Ray& ray, RGBColour& emission)
{
    PhotonNeighbourSearch& search = *mediaPhotonGatherer;
    // The same search object serves one sample after another, so the previous result is cleared
    // before gathering again.
    search.ClearGathered();
    threadData->Stats()[StatGatherFunctionCalls]++;
    const double radius = search.GatherAdaptive(point, nullptr, false);
    // A radius that is zero, negative or not a number ends here, before the volume below is used
    // as a divisor.
    if (!(radius > 0.0))
        return;

    // Each photon is light arriving from its own direction, scattered
    // towards the ray; the sum is spread over the sphere of the radius.
    RGBColour sum;
    for (int n = 0; n < search.Found(); ++n)
    {
        const Photon& photon = *search.FoundPhotons()[n];
        AddScatteredLight(medias, scattering, PhotonColourFromRGBE(photon.Colour), DecodePhotonDirection(photon), ray,
                          sum);
    }
    const double volume = 4.0 * kPi * radius * radius * radius / 3.0;
    for (int k = 0; k < 3; ++k)
        emission[k] = float(emission[k] + sum[k] / volume);
}

// Evaluates the mixture at fraction t of the interval. Methods 1 and 2 add the results to the
// interval's sums; method 3 only returns them through the last two parameters, and the adaptive
// sampler does the summing.
void MediaFunction::ComputeOneMediaSample(const MediaVector& medias, const LightSourceEntryVector& lights,
                                          MediaInterval& interval, const Ray& ray, double t, int method, bool scatter,
                                          RGBColour& sampleLight, RGBColour& sampleOpticalDepth)
{
    threadData->Stats()[StatMediaSamples]++;
    const double x = t * interval.ds + interval.s0;
    const Vector3d point = ray.Origin + x * ray.Direction;
    const bool shadowRay = ray.IsShadowTestRay();

    // Extinction, emission and scattering at the point, scaled by each
    // medium's density.
    RGBColour ext, em, sc;
    for (const Media* medium : medias)
    {
        // A medium without densities counts as having density 1 everywhere.
        const RGBColour density = medium->Density.empty()
                                      ? RGBColour(1.0f, 1.0f, 1.0f)
                                      : Evaluate_Density_Product(medium->Density, point, threadData);
        ext += density * medium->Extinction;
        if (!shadowRay)
        {
            em += density * medium->Emission;
            sc += density * medium->Scattering;
        }
    }

    const float ds = float(interval.ds);
    // One point stands for the whole interval: extinction 0.5 over a length of 4 gives an optical
    // depth of 2. Averaging over the samples happens later, when the sums are divided by their
    // count.
    for (int k = 0; k < 3; ++k)
        sampleOpticalDepth[k] = ext[k] * ds;
    if (method != 3)
        for (int k = 0; k < 3; ++k)
            interval.od[k] += sampleOpticalDepth[k];

    if (!shadowRay && !ray.IsPhotonRay() && scatter)
    {
        if (interval.lit)
        {
            bool collectOff = true;
            // One medium that accepts photons is enough to turn this off. The flag is stored
            // before the lights are evaluated below.
            for (const Media* medium : medias)
                collectOff = collectOff && medium->ignore_photons;
            threadData->photonCollectOff = collectOff;

            const QualityFlags quality = trace->GetQualityFlags();
            for (std::size_t i = interval.firstLight; i <= interval.lastLight && i < lights.size(); ++i)
            {
                const LightSourceEntry& entry = lights[i];
                // The lit stretch is a union of several reaches, so this light may not cover the
                // point even though the interval is lit.
                if (x < entry.s0 || x > entry.s1)
                    continue;
                const LightSource& light = *entry.light;

                // Towards the light's centre; the light ray keeps the ray's
                // interiors, kind and tree state.
                Ray lightRay(ray);
                double distance = 0.0;
                BuildLightRay(light, distance, lightRay, point, Vector3d());
                if (IsZero(lightRay.Direction))
                    continue; // the sample is the light's centre: no direction to light it from

                const bool areaIllumination =
                    light.AreaLight && light.AreaIllumination && (quality & kQualityAreaLights) != 0;
                // For area illumination the colour enters the shadow step without attenuation;
                // other lights are attenuated here by their direction and distance.
                const double factor = areaIllumination ? 1.0 : Light_Attenuation(light, lightRay, distance);
                RGBColour lightColour;
                for (int k = 0; k < 3; ++k)
                    lightColour[k] = float(double(light.Colour[k]) * factor);
                // Lights that contribute nothing leave before the shadow test, which is the costly
                // part.
                if (IsBlack(lightColour))
                    continue;
                if ((quality & kQualityShadows) != 0 &&
                    (light.ProjectedThrough != nullptr || light.LightType != ShadowlessLightSource))
                {
                    trace->FilterLightByShadows(light, distance, lightRay, point, lightColour);
                    if (IsBlack(lightColour))
                        continue;
                }
                AddScatteredLight(medias, sc, lightColour, lightRay.Direction, ray, em);
            }
        }

        // Photons are gathered in unlit intervals too, since this test stands outside the one for
        // `lit`.
        if (sceneData != nullptr && sceneData->Photons.Enabled && sceneData->MediaPhotonMap.Count > 0)
        {
            if (mediaPhotonGatherer == nullptr)
            {
                // Created on first use and kept for later samples. The raw pointer only refers to
                // it; ownMediaPhotonGatherer owns it.
                ownMediaPhotonGatherer.reset(new PhotonNeighbourSearch(sceneData->Photons, sceneData->MediaPhotonMap));
                mediaPhotonGatherer = ownMediaPhotonGatherer.get();
            }
            AddMediaPhotons(medias, point, sc, ray, em);
        }
    }

    if (method == 3)
    {
        // No dimming is applied here because the adaptive sampler does it itself from the mean
        // depths of its slices.
        sampleLight = em * ds;
    }
    else
    {
        for (int k = 0; k < 3; ++k)
        {
            // The light is dimmed by the medium between the interval's start and the sample. With
            // emission 1, extinction 0.5, length 4 and t = 0.5 this is exp(-1) * 4, about 1.47.
            sampleLight[k] = em[k] * std::exp(-ext[k] * float(t) * ds) * ds;
            interval.te[k] += sampleLight[k];
            interval.te2[k] += sampleLight[k] * sampleLight[k];
        }
    }
    ++interval.samples;
}

// Takes the minimum number of samples in every interval first, then goes back and adds random ones
// only where the light is still too noisy.
void MediaFunction::SampleMediaRegular(const MediaVector& medias, const LightSourceEntryVector& lights,
                                       MediaIntervalVector& mediaIntervals, const Ray& ray, const Media& sampling,
                                       bool scatter, bool constantShadow)
{
    RenderStatistics& stats = threadData->Stats();
    stats[StatMediaIntervals] += mediaIntervals.size();

    const int n = sampling.Min_Samples;
    // Every method other than 2 is sampled as method 1, including method 3 when a constant shadow
    // brought it here.
    const int method = sampling.Sample_Method == 2 ? 2 : 1;
    RGBColour light, opticalDepth;
    for (MediaInterval& interval : mediaIntervals)
    {
        // Through constant densities one sample tells a shadow ray all.
        const int count = constantShadow ? std::min(n, 1) : n;
        for (int k = 0; k < count; ++k)
        {
            const double r = NextRandomNumber();
            // Method 2 puts one sample in each of n equal strata and shifts it by the jitter:
            // without jitter, k = 1 of n = 4 lands at 1.5 / 4 = 0.375. Method 1 uses the random
            // number itself as the position.
            const double t = method == 2 ? (double(k) + 0.5 + r * sampling.Jitter) / double(n) : r;
            ComputeOneMediaSample(medias, lights, interval, ray, t, method, scatter, light, opticalDepth);
        }
    }

    // More samples until the variance of the mean light is small enough.
    if (ray.IsShadowTestRay() || sampling.Max_Samples <= n || sampling.Sample_Threshold == nullptr)
        return;
    for (MediaInterval& interval : mediaIntervals)
    {
        while (interval.samples < sampling.Max_Samples)
        {
            const int m = interval.samples;
            // Without any samples there is no mean to test, and m - 1 would index before the
            // table, so a sample is taken first.
            if (m > 0)
            {
                bool settled = true;
                for (int k = 0; k < 3; ++k)
                {
                    const float mean = interval.te[k] / float(m);
                    // Mean of the squares minus square of the mean, divided by m once more for the
                    // variance of the mean. Samples 1 and 3 give te = 4 and te2 = 10, hence (5 -
                    // 4) / 2 = 0.5.
                    const float variance = (interval.te2[k] / float(m) - mean * mean) / float(m);
                    // The table is indexed by samples taken minus one, so it needs entries up to
                    // Max_Samples - 2. Rounding can make the variance slightly negative, hence the
                    // absolute value; a value that is not a number never settles and runs to
                    // Max_Samples.
                    if (!(sampling.Sample_Threshold[m - 1] > std::fabs(variance)))
                        settled = false;
                }
                if (settled)
                    break;
            }
            ComputeOneMediaSample(medias, lights, interval, ray, NextRandomNumber(), 1, scatter, light, opticalDepth);
        }
    }
}

// Splits each interval into n slices, samples their boundaries and lets SubdivideMediaInterval
// refine each slice where the light changes. The results are summed per slice, with the extinction
// of the slices in front applied.
void MediaFunction::SampleMediaAdaptive(const MediaVector& medias, const LightSourceEntryVector& lights,
                                        MediaIntervalVector& mediaIntervals, const Ray& ray, const Media& sampling,
                                        double aa, bool scatter)
{
    RenderStatistics& stats = threadData->Stats();
    // Half the minimum rounded up, because each slice also gets a sample inside it: a minimum of 3
    // gives 2 slices, and 0 or 1 still gives one.
    const int n = std::max((sampling.Min_Samples + 1) / 2, 1);
    const double w = 1.0 / double(n);
    const double jitter = sampling.Jitter;

    RGBColour light0, depth0, light1, depth1, meanLight, meanDepth;
    for (MediaInterval& interval : mediaIntervals)
    {
        stats[StatMediaIntervals]++;
        ComputeOneMediaSample(medias, lights, interval, ray, (NextRandomNumber() - 0.5) * jitter * w, 3, scatter,
                              light0, depth0);
        for (int k = 0; k < 3; ++k)
        {
            interval.od[k] = 0.0f;
            interval.te[k] = 0.0f;
        }

        for (int j = 0; j < n; ++j)
        {
            const double a = double(j) * w;
            const double b = a + w;
            ComputeOneMediaSample(medias, lights, interval, ray, (NextRandomNumber() - 0.5) * jitter * w + b, 3,
                                  scatter, light1, depth1);
            SubdivideMediaInterval(medias, lights, interval, ray, a, b, light0, light1, depth0, depth1,
                                   sampling.AA_Level - 1, jitter, aa, scatter, meanLight, meanDepth);
            for (int k = 0; k < 3; ++k)
            {
                // Depths are stated for the whole interval, so w scales them to a slice, and half
                // of the current depth places the light at the slice's middle. With two slices of
                // depth 1 the exponents are -0.25 and -0.75. The depth must be added only after
                // this line.
                interval.te[k] += std::exp(-(interval.od[k] + meanDepth[k] / 2.0f) * float(w)) * meanLight[k];
                interval.od[k] += meanDepth[k];
            }
            // The sample at the end of this slice becomes the start of the next, so each inner
            // boundary is evaluated once.
            light0 = light1;
            depth0 = depth1;
        }
        // The sums hold one mean per slice, so the divisor has to be n. The count kept by
        // ComputeOneMediaSample also includes boundary and refinement samples and would make the
        // result too dark.
        interval.samples = n;
    }
}

// Returns the mean light and depth between a and b, whose end samples the caller has already
// taken. It adds a middle sample and recurses into a half only where the light differs by more
// than the threshold across it.
void MediaFunction::SubdivideMediaInterval(const MediaVector& medias, const LightSourceEntryVector& lights,
                                           MediaInterval& interval, const Ray& ray, double a, double b,
                                           const RGBColour& light1, const RGBColour& light3, const RGBColour& depth1,
                                           const RGBColour& depth3, int level, double jitter, double threshold,
                                           bool scatter, RGBColour& meanLight, RGBColour& meanDepth)
{
    const double mid = (a + b) / 2.0 + (NextRandomNumber() - 0.5) * (b - a) * jitter;
    RGBColour light2, depth2;
    ComputeOneMediaSample(medias, lights, interval, ray, mid, 3, scatter, light2, depth2);

    // The level bounds the recursion: starting from AA_Level - 1, an AA_Level of 3 takes at most 1
    // + 2 + 4 = 7 inner samples per slice.
    if (level <= 0)
    {
        meanLight = (light1 + light2 + light3) / 3.0f;
        meanDepth = (depth1 + depth2 + depth3) / 3.0f;
        return;
    }

    RGBColour halfLight, halfDepth;
    // Only the light decides on refinement; a change in optical depth alone does not trigger it.
    if (ColourDistance(light1, light2) > threshold)
    {
        SubdivideMediaInterval(medias, lights, interval, ray, a, mid, light1, light2, depth1, depth2, level - 1,
                               jitter, threshold, scatter, halfLight, halfDepth);
        // Each half counts for one half of the mean, whether refined or not, so refining one side
        // does not give it more weight.
        meanLight = halfLight / 2.0f;
        meanDepth = halfDepth / 2.0f;
    }
    else
    {
        // The weights 1/3 and 1/6 sum to the half's share. If neither half is refined, the middle
        // sample collects 1/6 twice and the result equals the plain mean of three used at the
        // deepest level.
        meanLight = light1 / 3.0f + light2 / 6.0f;
        meanDepth = depth1 / 3.0f + depth2 / 6.0f;
    }

    if (ColourDistance(light2, light3) > threshold)
    {
        SubdivideMediaInterval(medias, lights, interval, ray, mid, b, light2, light3, depth2, depth3, level - 1,
                               jitter, threshold, scatter, halfLight, halfDepth);
        meanLight += halfLight / 2.0f;
        meanDepth += halfDepth / 2.0f;
    }
    else
    {
        meanLight += light2 / 6.0f + light3 / 3.0f;
        meanDepth += depth2 / 6.0f + depth3 / 3.0f;
    }
}

} // namespace qel

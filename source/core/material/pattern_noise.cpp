// Raw values of the noise, turbulence and wave-source patterns.
#include "core/material/pattern_noise.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "core/material/blendmap.h"
#include "core/material/noise.h"
#include "core/material/warp.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

/// The noise generator the pattern uses, the scene's default resolved.
inline int Generator(const BasicPattern& pattern, TraceThreadData* thread)
{
    return int(Get_Pattern_Noise_Generator(pattern, thread));
}

/// The noise rescaled for the generators that fill the range better
/// (2n − 0.5 clamped to [0, 1] when the generator is above 1).
inline double RescaledNoise(const Vector3d& point, int generator)
{
    const double n = Noise(point, generator);
    if (generator <= 1)
        return n;
    // This stretches the middle half of the range: 0.25 becomes 0, 0.5 stays 0.5 and 0.75 becomes
    // 1. The clamp flattens whatever lies beyond, so 0.9 also gives 1.
    return std::min(1.0, std::max(0.0, 2.0 * n - 0.5));
}

} // namespace

double BozoPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    return Noise(point, Generator(*this, thread));
}

ColourBlendMapPtr BozoPattern::GetDefaultColourMap() const
{
    // Bozo, bumps and spotted compute the same raw value; of the three, only bozo overrides the
    // default colour map.
    return Get_Builtin_Colour_Map(BuiltinColourMap::Bozo);
}

double BumpsPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    return Noise(point, Generator(*this, thread));
}

double SpottedPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                   TraceThreadData* thread) const
{
    return Noise(point, Generator(*this, thread));
}

double DentsPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    const double n = Noise(point, Generator(*this, thread));
    // Cubing pushes middling noise towards 0: 0.5 becomes 0.125, so only high noise stands out.
    return n * n * n;
}

double WrinklesPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                    TraceThreadData* thread) const
{
    // Resolved once and used for all ten octaves, so they share one generator and one rescaling
    // rule.
    const int generator = Generator(*this, thread);
    double value = RescaledNoise(point, generator);
    double lambda = 2.0;
    double omega = 0.5;
    // The first octave is already in value; the nine here use scales 2 to 512 with weights 1/2 to
    // 1/512. lambda and omega change after use, so their starting values belong to the second
    // octave.
    for (int i = 1; i < 10; ++i)
    {
        value += omega * RescaledNoise(lambda * point, generator);
        lambda *= 2.0;
        omega *= 0.5;
    }
    // The weights add up to 2 - 1/512, so noise of at most 1 gives a result just below 1.
    return value / 2.0;
}

double GranitePattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                   TraceThreadData* thread) const
{
    const int generator = Generator(*this, thread);
    double sum = 0.0;
    // freq takes the values 1, 2, 4, 8, 16 and 32, so the noise is sampled at scales 4 to 128 with
    // weights 1 to 1/32.
    for (double freq = 1.0; freq < 64.0; freq *= 2.0)
    {
        const double n = Noise((4.0 * freq) * point, generator);
        // Both forms are 0 at noise 0.5. Above generator 1 the slope is doubled and capped: 0.4
        // gives 0.2 instead of 0.1, and 0.9 gives 0.5 instead of 0.4. With terms of at most 0.5
        // the sum stays below 0.985.
        const double term = (generator > 1) ? std::min(std::fabs(1.0 - 2.0 * n), 0.5) : std::fabs(0.5 - n);
        sum += term / freq;
    }
    return sum;
}

double MarblePattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    const ClassicTurbulence* turb = Search_Classic_Turbulence(warps);
    if (turb == nullptr)
        return point.x();
    // Only the x amount matters here: x = 0.3, turbulence 0.5 and amount 0.6 give 0.3 + 0.3 = 0.6.
    return point.x() + Scalar_Turbulence(point, *turb, Generator(*this, thread)) * turb->turbulence.x();
}

ColourBlendMapPtr MarblePattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Marble);
}

double WoodPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    double dx = 0.0;
    double dy = 0.0;
    if (const ClassicTurbulence* turb = Search_Classic_Turbulence(warps))
    {
        Vector3d t;
        Vector_Turbulence(t, point, *turb);
        // The amount multiplies the argument of the wave, not its result, so a larger amount makes
        // the displacement vary faster instead of growing larger. z is not displaced.
        dx = Sine_Wave((point.x() + t.x()) * turb->turbulence.x());
        dy = Sine_Wave((point.y() + t.y()) * turb->turbulence.y());
    }
    const double x = point.x() + dx;
    const double y = point.y() + dy;
    // The distance is returned unwrapped and grows without limit away from the axis.
    return std::sqrt(x * x + y * y);
}

ColourBlendMapPtr WoodPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Wood);
}

double AgatePattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    // The scene builder always gives agate a classic turbulence; one built
    // without it has none to add.
    double turb = 0.0;
    // Unlike marble, the turbulence is not multiplied by the warp's own amount; agateTurbScale
    // takes that role below.
    if (const ClassicTurbulence* t = Search_Classic_Turbulence(warps))
        turb = Scalar_Turbulence(point, *t, Generator(*this, thread));

    // The shift and halving map a wave in [-1, 1] to [0, 1].
    const double v = (Sine_Wave(1.1 * point.z() + 1.3 * double(agateTurbScale) * turb) + 1.0) * 0.5;
    // pow with a fractional exponent returns NaN for a negative base, so rounding below 0 must be
    // caught first. A v of 0.5 gives about 0.586.
    if (v < 0.0)
        return 0.0;
    return std::pow(std::min(v, 1.0), 0.77);
}

ColourBlendMapPtr AgatePattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Agate);
}

double WavesPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    // The sources live in the thread data, so thread must not be null here or in RipplesPattern.
    const std::vector<Vector3d>& sources = thread->waveSources;
    const std::vector<double>& frequencies = thread->waveFrequencies;
    // The two tables are read in parallel, so the shorter one limits the loop; the early return
    // also avoids dividing 0 by 0 at the end.
    const std::size_t count = std::min(sources.size(), frequencies.size());
    if (count == 0) // a thread without sources: the value of an empty sum
        return 0.5;

    // Frequency and phase enter each source's wave before the waves are added up.
    const double f = waveFrequency;
    const double phase = wavePhase;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        double r = (point - sources[i]).length();
        if (r == 0.0)
            r = 1.0;
        // Dividing by the source's frequency makes rapid waves weaker; the table must therefore
        // hold no zero.
        sum += Sine_Wave(f * r * frequencies[i] + phase) / frequencies[i];
    }
    // Maps a mean in [-2.5, 2.5] to [0, 1]: 0 gives 0.5 and 0.5 gives 0.6.
    return (sum / double(count) + 2.5) * 0.2;
}

double RipplesPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                   TraceThreadData* thread) const
{
    const std::vector<Vector3d>& sources = thread->waveSources;
    const std::size_t count = sources.size();
    if (count == 0) // a thread without sources: the value of an empty sum
        return 0.5;

    const double f = waveFrequency;
    const double phase = wavePhase;
    double sum = 0.0;
    for (std::size_t i = 0; i < count; ++i)
    {
        double r = (point - sources[i]).length();
        if (r == 0.0)
            r = 1.0;
        // All sources share one frequency and weigh the same, unlike in WavesPattern, so the
        // frequency table is not needed.
        sum += Sine_Wave(f * r + phase);
    }
    // The mean of waves in [-1, 1] stays in that range, so adding 1 and halving gives [0, 1]; a
    // mean of 0 gives 0.5, the same as the early return.
    return (sum / double(count) + 1.0) * 0.5;
}

} // namespace qel

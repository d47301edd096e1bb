// Participating media records: defaults, deep copies of the density pigments
// and thresholds, post-processing into the tracer's sampling thresholds, and
// the density of a medium at a point.
#include "core/material/media.h"

#include "core/material/pigment.h"
#include "core/math/chi2.h"

namespace qel
{

using qel_base::RGBColour;
using qel_base::TransColour;

namespace
{

/// The length of the threshold array of a medium: one entry per sample, and
/// at least one, so that sample counts of 1 or less (which the parser
/// refuses below 1) never leave the tracer an empty array.
std::int32_t ThresholdCount(std::int32_t maxSamples)
{
    // The array carries no length of its own, so allocation and copying both come here for it: 5
    // gives 5, while 1, 0 and negative counts give 1.
    return (maxSamples > 1) ? maxSamples : 1;
}

} // namespace

// The flags start false even with an empty density list, so is_constant means nothing until
// PostProcess has run.
Media::Media()
    : Type(1), Intervals(10), Min_Samples(1), Max_Samples(1), Sample_Method(1), is_constant(false),
      use_absorption(false), use_emission(false), use_extinction(false), use_scattering(false), ignore_photons(false),
      Jitter(0.0), Eccentricity(0.0), sc_ext(1.0), Ratio(0.9), Confidence(0.9), Variance(1.0 / 128.0),
      AA_Threshold(0.1), AA_Level(3)
{
}

// Delegating first gives the assignment a null threshold array and an empty density list to
// release, not indeterminate members.
Media::Media(const Media& source) : Media()
{
    *this = source;
}

Media& Media::operator=(const Media& source)
{
    // Without this test, self-assignment would destroy the very pigments it is about to copy.
    if (this == &source)
        return *this;

    Type = source.Type;
    Intervals = source.Intervals;
    Min_Samples = source.Min_Samples;
    Max_Samples = source.Max_Samples;
    Sample_Method = source.Sample_Method;
    is_constant = source.is_constant;
    use_absorption = source.use_absorption;
    use_emission = source.use_emission;
    use_extinction = source.use_extinction;
    use_scattering = source.use_scattering;
    ignore_photons = source.ignore_photons;
    Jitter = source.Jitter;
    Eccentricity = source.Eccentricity;
    sc_ext = source.sc_ext;
    Absorption = source.Absorption;
    Emission = source.Emission;
    Extinction = source.Extinction;
    Scattering = source.Scattering;
    Ratio = source.Ratio;
    Confidence = source.Confidence;
    Variance = source.Variance;
    AA_Threshold = source.AA_Threshold;
    AA_Level = source.AA_Level;

    // Resetting first means that a copy of a medium not yet post-processed ends with null
    // thresholds, whatever this one held before.
    Sample_Threshold.reset();
    for (Pigment_Struct* pigment : Density)
        Destroy_Pigment(pigment);
    Density.clear();

    // With the room reserved, push_back cannot reallocate and throw, which would leak the pigment
    // just copied.
    Density.reserve(source.Density.size());
    for (const Pigment_Struct* pigment : source.Density)
        Density.push_back(Copy_Pigment(pigment));

    if (source.Sample_Threshold != nullptr)
    {
        // Max_Samples already holds the source's value here. It must not have grown since the
        // source's PostProcess, or the loop would read past the source's array.
        const std::int32_t count = ThresholdCount(Max_Samples);
        Sample_Threshold.reset(new double[count]);
        for (std::int32_t i = 0; i < count; ++i)
            Sample_Threshold[i] = source.Sample_Threshold[i];
    }
    return *this;
}

Media::~Media()
{
    // The list holds raw pointers, so the vector's own destructor would not free the pigments.
    Sample_Threshold.reset();
    for (Pigment_Struct* pigment : Density)
        Destroy_Pigment(pigment);
}

void Media::Transform(const qel::Transform* transform)
{
    Transform_Density(Density, transform);
}

void Transform_Density(DensityList& density, const qel::Transform* transform)
{
    for (Pigment_Struct* pigment : density)
    {
        // Transform_Pattern takes a reference, so null entries must be skipped; they stay in the
        // list.
        if (pigment != nullptr)
            Transform_Pattern(*pigment, transform);
    }
}

void Media::PostProcess()
{
    // Absorption 0.2 and scattering 0.5 with sc_ext 2 give an extinction of 1.2.
    for (int i = 0; i < 3; ++i)
        Extinction[i] = Absorption[i] + float(double(Scattering[i]) * sc_ext);

    // use_extinction follows the two source colours, not the derived one, so a scattering medium
    // keeps it set even when sc_ext is 0.
    is_constant = Density.empty();
    use_absorption = Absorption[0] != 0.0f || Absorption[1] != 0.0f || Absorption[2] != 0.0f;
    use_emission = Emission[0] != 0.0f || Emission[1] != 0.0f || Emission[2] != 0.0f;
    use_scattering = Scattering[0] != 0.0f || Scattering[1] != 0.0f || Scattering[2] != 0.0f;
    use_extinction = use_absorption || use_scattering;

    Sample_Threshold.reset(new double[ThresholdCount(Max_Samples)]);
    if (Max_Samples <= 1)
    {
        Sample_Threshold[0] = 0.0;
    }
    else
    {
        // The scale makes the entry for Max_Samples - 1 equal Variance, up to rounding. With
        // Max_Samples 4, c is chdtri(3, Confidence), so entry 2 is Variance and entry 3 is
        // chdtri(4, Confidence) * scale. A c that is not positive takes the fallback factor
        // instead of dividing.
        const double c = chdtri(double(Max_Samples - 1), Confidence);
        const double scale = (c > 0.0) ? Variance / c : Variance * 1e-10;
        for (std::int32_t i = 0; i < Max_Samples; ++i)
            Sample_Threshold[i] = chdtri(double(i + 1), Confidence) * scale;
    }

    for (Pigment_Struct* pigment : Density)
        Post_Pigment(pigment, nullptr);
}

RGBColour Evaluate_Density_Product(const DensityList& density, const Vector3d& point, TraceThreadData* thread)
{
    RGBColour result(1.0f, 1.0f, 1.0f);
    TransColour sample;
    // The list is walked from last to first. Colours (0.5, 1, 1) and (0.5, 0.2, 1) give (0.25,
    // 0.2, 1).
    for (DensityList::const_reverse_iterator it = density.rbegin(); it != density.rend(); ++it)
    {
        Compute_Pigment(sample, *it, point, nullptr, nullptr, thread);
        result *= sample.colour();
    }
    return result;
}

} // namespace qel

// Focal blur: the lens sampling record (variance thresholds, the built-in
// hexagonal aperture patterns, bokeh-shaped lenses, the lens axes), the
// lens jitter of a camera ray and the pixel loop that traces lens samples in
// batches until their variance test passes.
#include "core/render/focalblur.h"

#include <algorithm>
#include <cmath>

#include "base/colour.h"
#include "base/safemath.h"
#include "core/material/noise.h"
#include "core/material/pigment.h"
#include "core/math/chi2.h"
#include "core/math/constants.h"
#include "core/math/randomsequence.h"
#include "core/math/randomsequencefactory.h"
#include "core/render/camera.h"
#include "core/render/scenedata.h"
#include "core/render/tracepixel.h"

namespace qel
{

namespace
{

/// A built-in aperture pattern: its points in sample order and its list of
/// batch sizes (null: batches of 4).
struct AperturePattern
{
    const double (*points)[2];
    int size;
    const int* batches;
};

// The hexagonal patterns are lattices of spacing 0.288675, 0.19245 and
// 0.144338; the first seven points of each are the centre and the corners
// of its outermost hexagon, the rest fill in.
const double kAperture4[4][2] = {{-0.25, 0.25}, {0.25, 0.25}, {-0.25, -0.25}, {0.25, -0.25}};

const double kAperture7[7][2] = {{-0.288675, 0.0},      {0.0, 0.0},           {0.288675, 0.0},
                                 {-0.144338, 0.25},     {-0.144338, -0.25},   {0.144338, 0.25},
                                 {0.144338, -0.25}};
const int kBatches7[] = {7, 0};

const double kAperture19[19][2] = {
    {-0.19245, 0.333333},  {-0.19245, -0.333333},  {0.19245, 0.333333},   {0.19245, -0.333333},
    {0.3849, 0.0},         {-0.3849, 0.0},         {0.0, 0.0},            {0.0, 0.333333},
    {0.0, -0.333333},      {-0.288675, 0.166667},  {-0.288675, -0.166667}, {0.288675, 0.166667},
    {0.288675, -0.166667}, {-0.096225, 0.166667},  {-0.096225, -0.166667}, {0.096225, 0.166667},
    {0.096225, -0.166667}, {-0.19245, 0.0},        {0.19245, 0.0}};
const int kBatches19[] = {7, 6, 6, 0};

const double kAperture37[37][2] = {
    {0.0, 0.0},          {-0.216506, 0.375},  {0.216506, -0.375},  {-0.216506, -0.375}, {0.216506, 0.375},
    {-0.433013, 0.0},    {0.433013, 0.0},     {-0.144338, 0.25},   {0.144338, -0.25},   {-0.144338, -0.25},
    {0.144338, 0.25},    {-0.288675, 0.0},    {0.288675, 0.0},     {-0.072169, 0.125},  {0.072169, -0.125},
    {-0.072169, -0.125}, {0.072169, 0.125},   {-0.144338, 0.0},    {0.144338, 0.0},     {-0.360844, 0.125},
    {-0.360844, -0.125}, {0.360844, 0.125},   {0.360844, -0.125},  {-0.288675, 0.25},   {-0.288675, -0.25},
    {0.288675, 0.25},    {0.288675, -0.25},   {-0.072169, 0.375},  {-0.072169, -0.375}, {0.072169, 0.375},
    {0.072169, -0.375},  {-0.216506, 0.125},  {-0.216506, -0.125}, {0.216506, 0.125},   {0.216506, -0.125},
    {0.0, 0.25},         {0.0, -0.25}};
const int kBatches37[] = {7, 6, 6, 4, 4, 4, 4, 2, 0};

/// The largest pattern that the sample count fills.
AperturePattern PatternFor(int samples)
{
    if (samples >= 37)
        return AperturePattern{kAperture37, 37, kBatches37};
    if (samples >= 19)
        return AperturePattern{kAperture19, 19, kBatches19};
    if (samples >= 7)
        return AperturePattern{kAperture7, 7, kBatches7};
    return AperturePattern{kAperture4, 4, nullptr};
}

/// The cell of a lens point in a grid of g x g cells over the square.
int GridCell(double c, int g)
{
    const int cell = qel_base::SaturateToInt32((c + 0.5) * double(g));
    return std::min(std::max(cell, 0), g - 1);
}

inline std::uint32_t Hash(std::uint32_t i)
{
    return NoiseHashTable[i & 4095u];
}

} // namespace

FocalBlurSampling::FocalBlurSampling(const Camera& camera, TraceThreadData* threadData)
    : focalDistanceScale(0.0), batchSizes(nullptr), sampleJitter(0.0)
{
    const int n = std::max(camera.BlurSamples, 1);

    // Variance thresholds scaled so that the one for n - 1 samples is the
    // camera's variance.
    if (n < 2)
    {
        varianceThresholds.assign(1, 0.0);
    }
    else
    {
        const double q = camera.Variance / chdtri(double(n - 1), camera.Confidence);
        varianceThresholds.resize(std::size_t(n));
        for (int i = 0; i < n; ++i)
            varianceThresholds[std::size_t(i)] = chdtri(double(i + 1), camera.Confidence) * q;
    }

    samplePoints.assign(std::size_t(n), Vector2d(0.0, 0.0));

    if (camera.Bokeh != nullptr)
    {
        // Halton points of the square, kept with a probability that grows
        // with the pigment's brightness there; the attempt counter makes
        // every sample end.
        sampleJitter = 0.5 / std::sqrt(double(n));
        const Hybrid2dGeneratorPtr halton = NewHalton2dGenerator(-0.5, 0.5, -0.5, 0.5);
        const SequentialDoubleGeneratorPtr uniform = NewUniformRandomGenerator(0.0, 1.0);
        const double nn = double(n) * double(n);
        std::uint64_t attempts = 0;
        for (int i = 0; i < n; ++i)
        {
            Vector2d point;
            double r, g;
            do
            {
                point = halton->NextValue();
                qel_base::TransColour colour;
                Compute_Pigment(colour, camera.Bokeh.get(), Vector3d(point.x() + 0.5, point.y() + 0.5, 0.0), nullptr,
                                nullptr, threadData);
                float luminance = 0.297f * colour.red() + 0.589f * colour.green() + 0.114f * colour.blue();
                if (!std::isfinite(luminance))
                    luminance = 0.0f; // a pigment value that is no number never selects
                g = double(luminance) + double(attempts) / nn;
                ++attempts;
                r = uniform->NextValue();
            } while (!(r <= g));
            samplePoints[std::size_t(i)] = point;
        }
    }
    else
    {
        const AperturePattern pattern = PatternFor(n);
        batchSizes = pattern.batches;
        switch (n)
        {
        case 7:
            sampleJitter = 0.144338;
            break;
        case 19:
            sampleJitter = 0.096225;
            break;
        case 37:
            sampleJitter = 0.0721688;
            break;
        default:
            sampleJitter = 0.5 / std::sqrt(double(n));
            break;
        }

        const int fixed = std::min(n, pattern.size);
        for (int i = 0; i < fixed; ++i)
            samplePoints[std::size_t(i)] = Vector2d(pattern.points[i][0], pattern.points[i][1]);

        if (n > pattern.size)
        {
            // The rest are Halton points of the disc, each in a cell of its
            // own while the budget of tries lasts.
            const int g = 2 * int(std::ceil(std::sqrt(double(n) / kPi))) + 1;
            std::vector<int> occupancy(std::size_t(g) * std::size_t(g), 0);
            auto cellOf = [g](const Vector2d& p)
            { return std::size_t(GridCell(p.y(), g)) * std::size_t(g) + std::size_t(GridCell(p.x(), g)); };
            for (int i = 0; i < pattern.size; ++i)
                ++occupancy[cellOf(samplePoints[std::size_t(i)])];

            std::int64_t budget = 10 * std::int64_t(n);
            const Hybrid2dGeneratorPtr disc = NewHaltonOnDiscGenerator(0.5, std::uint64_t(budget));
            for (int i = pattern.size; i < n; ++i)
            {
                Vector2d point = disc->NextValue();
                std::size_t cell = cellOf(point);
                for (;;)
                {
                    --budget;
                    if ((occupancy[cell] == 0 && point.lengthSqr() <= 0.25) || budget <= std::int64_t(n - i))
                        break;
                    point = disc->NextValue();
                    cell = cellOf(point);
                }
                samplePoints[std::size_t(i)] = point;
                ++occupancy[cell];
            }
        }
    }

    // The lens plane, from the camera's own vectors.
    xPerp = cross(camera.Up, camera.Direction);
    xPerp.NormalizeAndGetLength();
    yPerp = cross(camera.Direction, xPerp);
    yPerp.NormalizeAndGetLength();
    focalDistanceScale = camera.FocalDistance / camera.Direction.length();
}

void TracePixel::JitterCameraRay(Ray& ray, double a, double b, unsigned int rayNumber)
{
    const FocalBlurSampling& blur = *focalBlurData;
    const std::size_t count = blur.samplePoints.size();
    const Vector2d& s = blur.samplePoints[rayNumber < count ? rayNumber : rayNumber % count];
    const double d = 2.0 * blur.sampleJitter;
    const double half = camera.Aperture / 2.0;

    const double px = (double(JitterX(a, b)) * d + s.x()) * half;
    const double py = (double(JitterY(a, b)) * d + s.y()) * half;
    const Vector3d offset = px * blur.xPerp - py * blur.yPerp;

    // Start on the lens and aim at the same point of the focal plane.
    ray.Origin += offset;
    ray.Direction = ray.Direction * blur.focalDistanceScale - offset;
    ray.Direction.NormalizeAndGetLength();
}

void TracePixel::TraceFocalBlurPixel(qel_base::RGBTColour& colour, double x, double y, double width, double height)
{
    const FocalBlurSampling& blur = *focalBlurData;
    const int maxSamples = std::max(camera.BlurSamples, 1);

    // One tree state for all the samples of the pixel.
    RayTreeState ticket(unsigned(std::max(maxTraceLevel, 0)), adcBailout, sceneData->OutputAlpha);

    const std::uint32_t seed = std::uint32_t(qel_base::SaturateToInt32(313.0 * x + 11.0)) +
                               std::uint32_t(qel_base::SaturateToInt32(311.0 * y + 17.0));
    colour = qel_base::RGBTColour(0.0f, 0.0f, 0.0f, 0.0f);
    float squares[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    int count = 0;
    const int* batch = blur.batchSizes;

    for (;;)
    {
        int batchSize = 4;
        if (batch != nullptr && *batch > 0)
            batchSize = *batch++;

        for (int i = 0; i < batchSize && count < maxSamples; ++i)
        {
            // One of 16 x 16 sub-pixel strata, jittered within it.
            const std::uint32_t h1 = Hash(seed + std::uint32_t(count)) & 15u;
            const std::uint32_t h2 = Hash(seed + std::uint32_t(count) + 1u) & 15u;
            const double jx = double(2 * h1 + 1) * 0.03125 - 0.5;
            const double jy = double(2 * h2 + 1) * 0.03125 - 0.5;
            const double px = x + jx + (double(JitterX(jx, jy)) - 0.5) * 0.0625;
            const double py = y + jy + (double(JitterY(jx, jy)) - 0.5) * 0.0625;

            qel_base::RGBTColour sample(0.0f, 0.0f, 0.0f, 1.0f);
            Ray ray(&ticket, Ray::PrimaryRay);
            if (CreateCameraRay(ray, px, py, width, height, unsigned(count)))
            {
                qel_base::RGBColour rayColour;
                float rayTransparency = 0.0f;
                TraceOneRay(ray, rayColour, rayTransparency, 1.0f, false, camera.MaxRayDistance);
                sample = qel_base::RGBTColour(rayColour, rayTransparency);
            }
            colour += sample;
            for (int k = 0; k < 4; ++k)
                squares[k] += sample[k] * sample[k];
            ++count;
        }

        // Stop once the variance of the mean is below the threshold of this
        // sample count in every channel.
        if (count >= camera.BlurSamplesMin)
        {
            const float n = float(count);
            const std::size_t last = std::min(std::size_t(count), blur.varianceThresholds.size()) - 1;
            const double threshold = blur.varianceThresholds[last];
            bool settled = true;
            for (int k = 0; k < 4; ++k)
            {
                const float mean = colour[k] / n;
                const float variance = (squares[k] / n - mean * mean) / n;
                if (!(threshold > std::fabs(variance)))
                    settled = false;
            }
            if (settled)
                break;
        }
        if (count >= maxSamples)
            break;
    }

    colour /= float(count);
}

} // namespace qel

// Focal blur: the lens samples of a camera with an aperture. A pixel of a
// blurred camera is the mean of several camera rays that start at different
// points of the lens and meet in the focal plane, so that only objects at
// the focal distance are sharp. The pixel tracer builds this record once for
// its camera; its camera rays are jittered over the lens by it, and its
// pixels are traced in batches of samples until the variance of their mean
// falls below a confidence-scaled threshold.
//
// Lens points come from hexagonal patterns of 4, 7, 19 or 37 points
// (filled up with points spread over the disc when more samples are asked
// for), or, with a "bokeh" pigment, from a Halton sequence thinned by the
// pigment's brightness, so that the lens takes the pigment's shape.
#ifndef QEL_CORE_RENDER_FOCALBLUR_H
#define QEL_CORE_RENDER_FOCALBLUR_H

#include <vector>

#include "core/math/vector.h"

namespace qel
{

class Camera;
class TraceThreadData;

class FocalBlurSampling
{
public:
    /// Samples for the camera's BlurSamples (at least 1), aperture pattern
    /// or bokeh pigment, and confidence and variance; the thread data
    /// evaluates the bokeh pigment.
    FocalBlurSampling(const Camera& camera, TraceThreadData* threadData);

    /// Camera FocalDistance divided by the length of its Direction.
    double focalDistanceScale;
    /// Stopping threshold of the variance test by samples taken minus one.
    std::vector<double> varianceThresholds;
    /// The sizes of the successive sample batches, ending in 0; null
    /// without a hexagonal pattern, when every batch has 4 samples.
    const int* batchSizes;
    /// Lens positions, nominally in the square from -0.5 to 0.5.
    std::vector<Vector2d> samplePoints;
    /// Half-width of the random displacement of each lens position.
    double sampleJitter;
    /// Unit vectors spanning the lens plane.
    Vector3d xPerp;
    Vector3d yPerp;
};

} // namespace qel

#endif

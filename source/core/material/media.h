// A participating medium (fog, smoke, fire, glow) as the tracer samples it
// along a ray: its absorption, emission and scattering colours, its density
// pigments and its sampling parameters. Interiors hold their media by value;
// the scene's atmosphere uses the same records.
//
// Built, copied and post-processed on the parser thread; read-only while
// rendering, when any number of threads evaluate densities at once.
#ifndef QEL_CORE_MATERIAL_MEDIA_H
#define QEL_CORE_MATERIAL_MEDIA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/math/transform.h"
#include "core/math/vector.h"

namespace qel
{

struct Pigment_Struct;
class TraceThreadData;

/// A list of density pigments; the medium that holds it owns them.
typedef std::vector<Pigment_Struct*> DensityList;

class Media
{
public:
    std::int32_t Type;          ///< scattering type 1 to 5
    std::int32_t Intervals;     ///< ray intervals
    std::int32_t Min_Samples;   ///< samples per interval, minimum
    std::int32_t Max_Samples;   ///< samples per interval, maximum
    std::uint8_t Sample_Method; ///< 1, 2 or 3

    bool is_constant : 1;    ///< no density pigments
    bool use_absorption : 1; ///< some absorption channel is non-zero
    bool use_emission : 1;   ///< some emission channel is non-zero
    bool use_extinction : 1; ///< absorbs or scatters
    bool use_scattering : 1; ///< some scattering channel is non-zero
    bool ignore_photons : 1; ///< "collect" is off

    double Jitter;
    double Eccentricity; ///< of scattering type 5
    double sc_ext;       ///< multiplier of the scattering colour in the extinction

    qel_base::RGBColour Absorption;
    qel_base::RGBColour Emission;
    qel_base::RGBColour Extinction; ///< derived by PostProcess
    qel_base::RGBColour Scattering;

    double Ratio;
    double Confidence;
    double Variance;
    /// Max_Samples thresholds (at least one entry) once PostProcess has run;
    /// null before.
    std::unique_ptr<double[]> Sample_Threshold;
    double AA_Threshold;
    std::int32_t AA_Level;

    DensityList Density; ///< owned

    /// Scattering type 1, 10 intervals, 1 to 1 samples, method 1, no flags,
    /// no jitter or eccentricity, extinction multiplier 1, black colours,
    /// ratio and confidence 0.9, variance 1/128, aa threshold 0.1, aa level
    /// 3, no density and no thresholds.
    Media();
    /// Starts empty and assigns: the copy owns copies of the density
    /// pigments and of the thresholds.
    Media(const Media& source);
    Media& operator=(const Media& source);
    ~Media();

    /// Transforms every density pigment with the medium.
    void Transform(const qel::Transform* transform);

    /// Prepares the medium for rendering: derives the extinction and the
    /// flags, builds the sample thresholds and post-processes the density
    /// pigments.
    void PostProcess();
};

/// Transforms every non-null pigment of a bare density list.
void Transform_Density(DensityList& density, const qel::Transform* transform);

/// The product of the red, green and blue of every density pigment of the
/// list at the point ((1, 1, 1) for an empty list); filter and transmit are
/// ignored.
qel_base::RGBColour Evaluate_Density_Product(const DensityList& density, const Vector3d& point,
                                             TraceThreadData* thread);

} // namespace qel

#endif

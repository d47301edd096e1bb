// Pieces shared by the pattern and normal benchmarks: a pattern that is the
// plain noise of its generator, and a fixed cloud of sample points.
#ifndef QEL_BENCH_BENCHPATTERNS_H
#define QEL_BENCH_BENCHPATTERNS_H

#include <random>
#include <vector>

#include "core/material/noise.h"
#include "core/material/pattern.h"
#include "core/material/pattern_indirect.h"

namespace qelbench
{

/// Noise of the pattern's generator, as the noise patterns use it.
class NoiseValuePattern final : public qel::ContinuousPattern
{
public:
    qel::PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const qel::Vector3d& point, const qel::Intersection*, const qel::Ray*,
                       qel::TraceThreadData* thread) const override
    {
        return qel::Noise(point, int(qel::Get_Pattern_Noise_Generator(*this, thread)));
    }
};

/// 4096 points spread uniformly over [-20, 20)³ from the given seed (the
/// noise tables are set up first, as every caller needs them).
inline std::vector<qel::Vector3d> SamplePoints(unsigned int seed)
{
    qel::Initialise_Noise_Tables();
    std::mt19937 engine(seed);
    std::uniform_real_distribution<double> coordinate(-20.0, 20.0);
    std::vector<qel::Vector3d> result;
    for (int i = 0; i < 4096; ++i)
        result.emplace_back(coordinate(engine), coordinate(engine), coordinate(engine));
    return result;
}

} // namespace qelbench

#endif

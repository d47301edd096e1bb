// The internal functions: known values of the distance and surface
// formulas, the clamping to ±10, the noise functions and their generators,
// the octave weights of the ridged multifractal, and the vector functions
// with and without what they evaluate, run through the interpreter.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "backend/vm/fninternal.h"
#include "backend/vm/fninterpreter.h"
#include "backend/vm/fnqelfpu.h"
#include "core/material/noise.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pigment.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "core/math/spline.h"
#include "core/math/transform.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

namespace
{

using qel::kPi;

class InternalFunctions : public testing::Test
{
protected:
    static void SetUpTestSuite() { qel::Initialise_Noise_Tables(); }

    /// Scalar function n on the parameters (changed in place).
    double Scalar(unsigned n, std::vector<double> parameters)
    {
        parameters.resize(16, 0.0);
        return qel::InternalScalarTable[n].function(&context, parameters.data(), 0);
    }

    qel::FunctionVM vm;
    qel::FPUContext context{&vm, nullptr};
};

TEST_F(InternalFunctions, KnownValues)
{
    struct Row
    {
        unsigned n;
        std::vector<double> parameters;
        double expected;
    };
    const std::vector<Row> rows = {
        {57, {3, 4, 0}, 5},
        {61, {0, 0, 0, 1}, -1},
        {70, {2, 0, 0, 2, 1}, -1},
        {69, {1, 0, 0}, kPi / 2},
        {47, {0, 1, 0}, 0},
        {17, {1, 2, 3, 2, 1, 0.5}, std::sqrt(10.25)},
        {51, {3, 1, 4, 1, 0, 0, 0, 0}, 4},
        {63, {0, 2, 0, 1, 1, 1, 1}, 1},
        {52, {1, 2, 3, 0, 1, 1, 1, 1, 1}, 10000},
        {52, {0, 5, 1, 4, 1, 0, 0, 0, 0}, 0},
        // Inside the inner box of a rounded box: minus the radius.
        {60, {0.1, -0.2, 0.3, 0.1, 1, 1, 1}, -0.1 - 1e-6},
        {60, {3, 0, 0, 0.5, 1, 1, 1}, 2 - 1e-6},
        {27, {0.2, 1.5, 0, 0}, std::sqrt(3.0) / 2 - 0.2},
        {28, {0.2, 1.5, 0, 0}, 0},
        {45, {1, 0, 0, -9.5}, 9.5},
        {6, {0, 0, 0, 0, 1, 0, 1, 0}, -2},
        {7, {0, 0, 0, 100, 1, 1, 3}, 2},
        // The revolve option: x becomes the distance from a circle of
        // radius P6 about the y axis, here for a circle through the point.
        {15, {3, 0, 4, 1, 1, 0, 1, 5, 0}, 0},
    };
    for (const Row& row : rows)
        EXPECT_NEAR(Scalar(row.n, row.parameters), row.expected, 1e-12) << row.n;
}

TEST_F(InternalFunctions, ClampedFormulasStopAtTen)
{
    // Functions ending in the ±10 clamp, at a point where the formula is
    // P3 times a non-zero value.
    const std::vector<std::pair<unsigned, std::vector<double>>> rows = {
        {11, {1, 0, 1}}, {12, {1, 0, 0}}, {45, {1, 0, 0}}, {54, {1, 0, 0}}, {73, {1, 0, 0}}, {38, {0, 1, 0}},
    };
    for (const auto& row : rows)
    {
        std::vector<double> p = row.second;
        p.resize(3);
        p.push_back(1e6);
        const double high = Scalar(row.first, p);
        p[3] = -1e6;
        const double low = Scalar(row.first, p);
        EXPECT_EQ(std::fabs(high), 10.0) << row.first;
        EXPECT_EQ(low, -high) << row.first;
    }
    EXPECT_EQ(Scalar(45, {1, 0, 0, -10}), 10.0);
    EXPECT_EQ(Scalar(45, {1, 0, 0, 10}), -10.0);
}

TEST_F(InternalFunctions, NoiseAndFractalNoise)
{
    const qel::Vector3d p(0.3, 1.7, -2.2);
    // 78 takes the generator from its fourth parameter (its low two bits).
    for (int g = 1; g <= 3; ++g)
        EXPECT_EQ(Scalar(78, {p[0], p[1], p[2], g + 4.5}), qel::Noise(p, g)) << g;

    // 76 takes the generator of the thread's scene.
    std::shared_ptr<qel::SceneData> scene = std::make_shared<qel::SceneData>();
    scene->NoiseGenerator = 3;
    qel::TraceThreadData thread(scene);
    qel::FPUContext sceneContext(&vm, &thread);
    double parameters[3] = {p[0], p[1], p[2]};
    EXPECT_EQ(qel::InternalScalarTable[76].function(&sceneContext, parameters, 0), qel::Noise(p, 3));

    // One octave of each fractal noise.
    const double n1 = qel::Noise(p, 1);
    EXPECT_NEAR(Scalar(29, {p[0], p[1], p[2], 0.5, 2, 1, 0.5, 1, 1}), 2 * n1 - 0.5, 1e-15);
    EXPECT_NEAR(Scalar(58, {p[0], p[1], p[2], 2, 1, 0.5, 0, 0, 1}), n1, 1e-15);
    EXPECT_NEAR(Scalar(59, {p[0], p[1], p[2], 1, 2, 1, 1, 2, 1}), std::pow(1 - std::fabs(2 * n1 - 1), 2), 1e-15);

    // The octave weights P4^(-i P3) follow the parameters of every call.
    for (double h : {0.5, 1.0, 2.0})
    {
        const double e0 = std::pow(1 - std::fabs(2 * n1 - 1), 2);
        const double e1 =
            std::min(1.0, std::max(0.0, e0 * 2)) * std::pow(1 - std::fabs(2 * qel::Noise(p * 3.0, 1) - 1), 2);
        EXPECT_NEAR(Scalar(59, {p[0], p[1], p[2], h, 3, 2, 1, 2, 1}), e0 + e1 * std::pow(3.0, -h), 1e-15) << h;
    }
}

/// A vector function: its program, private data and result count.
struct VectorFunction
{
    VectorFunction(qel::FunctionVM& vm, unsigned n, unsigned results, void* data,
                   qel::FunctionPrivateDestroyCallback destroy)
    {
        qel::CompiledFunction f;
        f.program = {0x3C7u | (n << 12), 0x3C2u};
        f.resultCount = std::uint8_t(results);
        f.parameterCount = std::uint8_t(qel::InternalVectorTable[n].parameterCount);
        f.privateData = data;
        f.destroyCallback = destroy;
        index = vm.AddFunction(std::move(f));
    }
    std::uint32_t index;
};

void Destroy_Pigment_Data(void* data)
{
    qel::Destroy_Pigment(static_cast<qel::Pigment_Struct*>(data));
}
void Destroy_Transform_Data(void* data)
{
    qel::DeleteTransform(static_cast<qel::Transform*>(data));
}

/// Runs the function with the parameters at the given slot (after its
/// results); the first `count` locals after the run.
std::vector<double> Results(qel::FPUContext& context, std::uint32_t f, std::uint32_t first,
                            const std::vector<double>& parameters, unsigned count)
{
    for (std::uint32_t i = 0; i < 8; ++i)
        context.SetLocal(i, -1.0);
    for (std::size_t i = 0; i < parameters.size(); ++i)
        context.SetLocal(first + std::uint32_t(i), parameters[i]);
    qel::ExecuteFunctionCode(&context, f);
    std::vector<double> results;
    for (unsigned i = 0; i < count; ++i)
        results.push_back(context.GetLocal(i));
    return results;
}

TEST_F(InternalFunctions, VectorFunctions)
{
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    pigment->Type = qel::PLAIN_PATTERN;
    pigment->Colour = qel_base::TransColour(0.25f, 0.5f, 0.75f, 0.125f, 1.0f);
    const VectorFunction coloured(vm, 0, 5, pigment, Destroy_Pigment_Data);
    const VectorFunction uncoloured(vm, 0, 5, nullptr, nullptr);
    EXPECT_EQ(Results(context, coloured.index, 5, {1, 2, 3}, 5), (std::vector<double>{0.25, 0.5, 0.75, 0.125, 1}));
    EXPECT_EQ(Results(context, uncoloured.index, 5, {1, 2, 3}, 5), (std::vector<double>{0, 0, 0, 0, 0}));

    qel::Transform* transform = qel::NewTransform();
    qel::Make_Translation_Transform(transform, qel::Vector3d(1, 2, 3));
    const VectorFunction moved(vm, 1, 3, transform, Destroy_Transform_Data);
    const VectorFunction unmoved(vm, 1, 3, nullptr, nullptr);
    EXPECT_EQ(Results(context, moved.index, 3, {1, 1, 1}, 4), (std::vector<double>{2, 3, 4, 1}));
    EXPECT_EQ(Results(context, unmoved.index, 3, {1, 1, 1}, 3), (std::vector<double>{0, 0, 0}));

    // A spline function writes as many results as the spline has terms.
    for (int terms : {2, 3})
    {
        qel::GenericSpline* spline = new qel::LinearSpline();
        const double v0[5] = {0, 0, 0, 0, 0};
        const double v1[5] = {2, 4, 6, 8, 10};
        spline->InsertEntry(0, v0);
        spline->InsertEntry(1, v1);
        spline->SetTerms(terms);
        const VectorFunction f(vm, 2, unsigned(terms), spline, qel::Spline_DeleteCallback);
        std::vector<double> expected = {1, 2, 3};
        if (terms == 2)
            expected[2] = 0.5; // the parameter itself, left alone
        EXPECT_EQ(Results(context, f.index, std::uint32_t(terms), {0.5}, 3), expected) << terms;
    }
    const VectorFunction noSpline(vm, 2, 2, nullptr, nullptr);
    EXPECT_EQ(Results(context, noSpline.index, 2, {0.5}, 4), (std::vector<double>{0, 0, 0, -1}));
}

TEST_F(InternalFunctions, PatternFunctions)
{
    // A gradient along x, seen through a warp that moves it by 0.5.
    qel::Pigment_Struct* pigment = qel::Create_Pigment();
    std::shared_ptr<qel::GradientPattern> gradient = std::make_shared<qel::GradientPattern>();
    gradient->gradient = qel::Vector3d(1, 0, 0);
    std::unique_ptr<qel::TransformWarp> warp(new qel::TransformWarp());
    qel::Make_Translation_Transform(&warp->trans, qel::Vector3d(0.5, 0, 0));
    gradient->warps.push_back(std::move(warp));
    pigment->pattern = gradient;
    pigment->Type = qel::GENERIC_PATTERN;

    qel::CompiledFunction f;
    f.program = {0x3C6u | (77u << 12), 0x3C2u};
    f.parameterCount = 3;
    f.privateData = pigment;
    f.destroyCallback = Destroy_Pigment_Data;
    const std::uint32_t patterned = vm.AddFunction(std::move(f));
    qel::CompiledFunction g;
    g.program = {0x3C6u | (77u << 12), 0x3C2u};
    g.parameterCount = 3;
    const std::uint32_t plain = vm.AddFunction(std::move(g));

    context.SetLocal(0, 0.75);
    context.SetLocal(1, 7.0);
    context.SetLocal(2, -3.0);
    EXPECT_NEAR(qel::ExecuteFunctionCode(&context, patterned), 0.25, 1e-12);
    EXPECT_EQ(qel::ExecuteFunctionCode(&context, plain), 0.0);
}

} // namespace

// Rays per second against the triangle mesh (tree walk and plain list, by
// triangle count), the height field (block walk and one block), the
// bicubic patch (per-ray subdivision and the precomputed tree) and the
// Julia fractal (quaternion and hypercomplex march), so that changes to
// their walks and tests can be compared. Measures only; asserts nothing.
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/bezier.h"
#include "core/shape/fractal.h"
#include "core/shape/heightfield.h"
#include "core/shape/mesh.h"
#include "core/shape/parametric.h"

using qel::Vector3d;

namespace
{

/// Rays from a shell of radius 4 around the origin towards points near it.
std::vector<qel::Ray> RaysAround(double spread)
{
    // The fixed seed makes the rays repeat from run to run, so timings before and after a change
    // are taken over the same set.
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    std::vector<qel::Ray> rays;
    rays.reserve(1024);
    while (rays.size() < 1024)
    {
        Vector3d origin(unit(random), unit(random), unit(random));
        // A point this close to the origin has no dependable direction, and normalising a zero
        // vector would divide by zero; it is drawn again, which is why the loop counts the rays
        // made and not the tries.
        if (origin.length() < 1e-3)
            continue;
        origin = 4.0 * origin.Normalized();
        // Targets fill a cube of half side `spread`. With 0.8 a corner lies about 1.39 from the
        // origin, outside a unit sphere, so the set can hold misses as well as hits.
        const Vector3d target(spread * unit(random), spread * unit(random), spread * unit(random));
        rays.emplace_back(nullptr, origin, (target - origin).Normalized(), qel::Ray::PrimaryRay);
    }
    return rays;
}

// Times one All_Intersections call per iteration, going round the rays. The callers build shape
// and rays before the loop, so that work is not timed, and one item per iteration makes the
// reported rate rays per second.
void RunRays(benchmark::State& state, const qel::ObjectBase& object, const std::vector<qel::Ray>& rays)
{
    qel::TraceThreadData thread(nullptr);
    qel::IntersectionStack stack;
    std::size_t i = 0;
    for (auto _ : state)
    {
        // Hits are pushed on the stack, so without this they would pile up from ray to ray and
        // later iterations would measure a growing stack.
        stack.clear();
        benchmark::DoNotOptimize(object.All_Intersections(rays[i], stack, &thread));
        i = (i + 1) % rays.size();
    }
    state.SetItemsProcessed(state.iterations());
}

/// A closed latitude-longitude sphere of about `triangles` triangles, with
/// an inside vector (every hit reported) or without (nearest only).
std::unique_ptr<qel::Mesh> SphereMesh(int triangles, bool solid, bool hierarchy)
{
    // An n by n grid of quads gives 2n² triangles before the degenerate ones are dropped: 1000
    // asks for n = 22, which is 968. The floor of 4 keeps tiny requests a closed shape.
    const int n = std::max(4, int(std::sqrt(triangles / 2.0)));
    std::unique_ptr<qel::Mesh> mesh(new qel::Mesh());
    // The capacities must state the real sizes of the two arrays allocated below, since they go
    // with the arrays into the hash calls.
    std::int32_t vc = 0, vcap = 256, nc = 0, ncap = 256;
    std::unique_ptr<qel::MeshVector[]> vertices(new qel::MeshVector[256]);
    std::unique_ptr<qel::MeshVector[]> normals(new qel::MeshVector[256]);
    std::vector<qel::MeshTriangle> faces;
    auto point = [n](int r, int s)
    {
        // The modulo brings the seam back to the very same coordinates: s = n gives phi = 0, not a
        // rounded 2 pi, so the last column meets the first exactly.
        const double theta = M_PI * r / n, phi = 2 * M_PI * (s % n) / n;
        return Vector3d(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi));
    };
    mesh->Create_Parse_Hash_Tables();
    for (int r = 0; r < n; ++r)
    {
        for (int s = 0; s < n; ++s)
        {
            const Vector3d quads[2][3] = {{point(r, s), point(r + 1, s), point(r + 1, s + 1)},
                                          {point(r, s), point(r + 1, s + 1), point(r, s + 1)}};
            for (const auto& q : quads)
            {
                Vector3d a = q[0], b = q[1], c = q[2], normal;
                // In the top row point(r, s) and point(r, s + 1) are both the pole, so the quad's
                // second triangle has no area and is left out.
                if (qel::Mesh::Is_Degenerate_Triangle(a, b, c))
                    continue;
                qel::MeshTriangle t;
                qel::Mesh::Clear_Triangle(t);
                t.VertexIndex1 = mesh->Mesh_Hash_Vertex(vc, vcap, vertices, a);
                t.VertexIndex2 = mesh->Mesh_Hash_Vertex(vc, vcap, vertices, b);
                t.VertexIndex3 = mesh->Mesh_Hash_Vertex(vc, vcap, vertices, c);
                // Every corner refers to entry 0, the single UV entry allocated for the shared
                // data below.
                t.UVIndex1 = t.UVIndex2 = t.UVIndex3 = 0;
                // Setup_Triangle has to come before the normal is hashed, because it is what fills
                // `normal`.
                qel::Mesh::Setup_Triangle(t, false, a, b, c, normal);
                t.FaceNormalIndex = mesh->Mesh_Hash_Normal(nc, ncap, normals, normal);
                faces.push_back(t);
            }
        }
    }
    mesh->Destroy_Parse_Hash_Tables();
    auto data = std::make_shared<qel::MeshSharedData>();
    data->Vertices = std::move(vertices);
    data->VertexCount = vc;
    data->Normals = std::move(normals);
    data->NormalCount = nc;
    data->UVs.reset(new qel::MeshUVVector[1]);
    data->UVCount = 1;
    data->Triangles.reset(new qel::MeshTriangle[faces.size()]);
    std::copy(faces.begin(), faces.end(), data->Triangles.get());
    data->TriangleCount = std::int32_t(faces.size());
    // Mesh and local pointer now share one object, so the inside vector written through `data`
    // below still reaches the mesh.
    mesh->SharedData = data;
    if (solid)
    {
        data->InsideVector = Vector3d(0.3, 0.8, 0.5).Normalized();
        mesh->HasInsideVector = true;
    }
    // The flag has to be settled before the tree call below, which is made in either case;
    // BM_MeshList clears it to get the plain list.
    if (!hierarchy)
        mesh->Flags &= ~qel::HierarchyFlag;
    mesh->Compute_BBox();
    mesh->Build_Triangle_Bounding_Tree();
    return mesh;
}

void BM_MeshTree(benchmark::State& state)
{
    const std::unique_ptr<qel::Mesh> mesh = SphereMesh(int(state.range(0)), state.range(1) != 0, true);
    RunRays(state, *mesh, RaysAround(0.8));
}
BENCHMARK(BM_MeshTree)->ArgsProduct({{1000, 16000, 256000}, {0, 1}});

void BM_MeshList(benchmark::State& state)
{
    const std::unique_ptr<qel::Mesh> mesh = SphereMesh(int(state.range(0)), false, false);
    RunRays(state, *mesh, RaysAround(0.8));
}
BENCHMARK(BM_MeshList)->Arg(1000);

void BM_MeshInside(benchmark::State& state)
{
    // Built solid, so that the mesh has the inside vector. The points fill a cube of half side 1.2
    // around the unit sphere, about 30 percent of them inside, so both answers are timed.
    const std::unique_ptr<qel::Mesh> mesh = SphereMesh(int(state.range(0)), true, true);
    qel::TraceThreadData thread(nullptr);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1.2, 1.2);
    std::vector<Vector3d> points;
    for (int i = 0; i < 1024; ++i)
        points.emplace_back(unit(random), unit(random), unit(random));
    std::size_t i = 0;
    for (auto _ : state)
    {
        benchmark::DoNotOptimize(mesh->Inside(points[i], &thread));
        i = (i + 1) % points.size();
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_MeshInside)->Arg(16000);

void BM_HeightField(benchmark::State& state)
{
    const int size = int(state.range(0));
    qel_base::Image* image = qel_base::Image::Create(unsigned(size), unsigned(size), qel_base::Image::Gray16);
    // Heights stay between 10000 and 50000, so the conversion to unsigned never sees a negative
    // value and the result fits 16 bits.
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image->SetGray(
                unsigned(x), unsigned(y),
                unsigned(30000 + 15000 * std::sin(0.05 * x) * std::cos(0.07 * y) + 5000 * std::sin(0.3 * x)));
    qel::Image_Map_Struct* map = qel::Create_Image_Map();
    // The map takes ownership of the image here, so the raw pointer must not be deleted
    // separately.
    map->image.reset(image);
    map->width = map->height = size;

    std::unique_ptr<qel::HField> field(new qel::HField());
    field->LowerCorner = Vector3d(0, 0, 0);
    field->UpperCorner = Vector3d(size - 1, 65536, size - 1);
    qel::Transform scale, move;
    qel::Make_Scaling_Transform(&scale, Vector3d(2.0 / (size - 1), 1.0 / 65536, 2.0 / (size - 1)));
    qel::Make_Translation_Transform(&move, Vector3d(-1, -0.5, -1));
    // Scale first, then move: x and z run from 0 to size - 1, become 0 to 2, then -1 to 1, and a
    // height of 50000 ends near 0.26. In the other order the shift would be scaled down too,
    // leaving the field off centre.
    field->Transform(&scale);
    field->Transform(&move);
    if (state.range(1) == 0)
        field->Flags &= ~qel::HierarchyFlag;
    field->Fill_Heights_From_Image(map);
    field->Compute_BBox();
    qel::Destroy_Image_Map(map);
    RunRays(state, *field, RaysAround(0.8));
}
BENCHMARK(BM_HeightField)->ArgsProduct({{64, 512}, {0, 1}});

void BM_BicubicPatch(benchmark::State& state)
{
    std::unique_ptr<qel::BicubicPatch> patch(new qel::BicubicPatch());
    patch->PatchType = int(state.range(0));
    patch->USteps = patch->VSteps = 4;
    patch->Flatness = 0.01;
    // Columns give x and rows give z, at -1, -1/3, 1/3 and 1; the sine bends the sheet within 0.8
    // of the plane y = 0.
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            patch->ControlPoints[i][j] =
                Vector3d(-1 + 2.0 * j / 3, 0.8 * std::sin(1.3 * i + 0.7 * j), -1 + 2.0 * i / 3);
    // Called for both patch types, after type, steps, flatness and control points are set.
    patch->Build_Subdivision_Tree();
    patch->Compute_BBox();
    RunRays(state, *patch, RaysAround(0.8));
}
BENCHMARK(BM_BicubicPatch)->Arg(0)->Arg(1);

void BM_JuliaFractal(benchmark::State& state)
{
    std::unique_ptr<qel::Fractal> fractal(new qel::Fractal());
    fractal->Algebra = int(state.range(0));
    const double c[4] = {-0.2, 0.6, 0.2, 0.0};
    std::copy(c, c + 4, fractal->JuliaParameter);
    // The algebra and the Julia parameter must be in place before this call prepares the fractal.
    fractal->SetUp_Fractal();
    RunRays(state, *fractal, RaysAround(0.8));
}
BENCHMARK(BM_JuliaFractal)->Arg(0)->Arg(1);

/// One coordinate of the unit sphere in longitude u and latitude v, as a
/// plain function (the subdivision's cost without the function VM's).
class SphereCoordinate final : public qel::GenericScalarFunction
{
public:
    explicit SphereCoordinate(int axis) : mAxis(axis) {}
    // Arguments live in the context, not in the function object, so one context can serve the
    // functions of all three axes in turn. The casts below hold only for contexts of this type.
    struct Arguments : qel::GenericFunctionContext
    {
        double uv[2] = {0, 0};
        unsigned count = 0;
    };
    qel::GenericFunctionContext* NewContext(qel::TraceThreadData*) override { return new Arguments(); }
    // Resets the count alone; old values stay in `uv` until both arguments are pushed again, u
    // first and then v.
    void InitArguments(qel::GenericFunctionContext* c) override { static_cast<Arguments*>(c)->count = 0; }
    void PushArgument(qel::GenericFunctionContext* c, double a) override
    {
        Arguments* arguments = static_cast<Arguments*>(c);
        // Further arguments are dropped, which keeps the write inside the two-element array.
        if (arguments->count < 2)
            arguments->uv[arguments->count++] = a;
    }
    double Execute(qel::GenericFunctionContext* c) override
    {
        const double u = static_cast<Arguments*>(c)->uv[0], v = static_cast<Arguments*>(c)->uv[1];
        // The three axes together give a point at distance 1: u = 0, v = pi / 2 is (1, 0, 0), and
        // v = 0 is the pole (0, 1, 0) for any u.
        switch (mAxis)
        {
        case 0:
            return std::cos(u) * std::sin(v);
        case 1:
            return std::cos(v);
        default:
            return std::sin(u) * std::sin(v);
        }
    }
    GenericCustomFunction* Clone() const override { return new SphereCoordinate(mAxis); }

private:
    int mAxis;
};

/// A parametric unit sphere hit by rays towards its centre region; the
/// argument is the precomputation depth (0: none).
void BM_ParametricSphere(benchmark::State& state)
{
    qel::Parametric sphere;
    for (int axis = 0; axis < 3; ++axis)
        sphere.functions[axis] = std::make_unique<SphereCoordinate>(axis);
    // A full turn in u, and v up to pi, the lower pole.
    sphere.u_max = 2 * M_PI;
    sphere.v_max = M_PI;
    sphere.Compute_BBox();
    // Depth 0 skips the precomputation; otherwise it runs once, before the timed loop and after
    // the functions and limits it depends on are set.
    if (state.range(0) > 0)
    {
        SphereCoordinate::Arguments context;
        sphere.Precompute_Parametric_Values(7, std::int32_t(state.range(0)), &context);
    }
    RunRays(state, sphere, RaysAround(1.2));
}
BENCHMARK(BM_ParametricSphere)->Arg(0)->Arg(12);

} // namespace

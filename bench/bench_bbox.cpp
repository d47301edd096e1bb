// Rays per second of the nearest-hit search through the bounding-box
// hierarchy (with and without an unbounded ground plane, and the shadow
// tests with it) and through the BSP tree over N random spheres, of both
// over a triangle soup, and of a height-field mesh through its own triangle
// tree (camera rays, and shadow rays asked twice as the shadow test asks),
// so that changes to either accelerator, the queue or the shape tests can
// be compared; and the time the hierarchy takes to build.
// Measures only; asserts nothing.
#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/mesh.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "core/shape/triangle.h"

namespace
{

/// N spheres spread through a cube whose side grows with the cube root of N,
/// so that the density (and the hit rate) stays about the same.
class SphereScene
{
public:
    /// With `ground`, an unbounded plane at the cube's floor as well, which
    /// hangs under the root's first child as in most scenes.
    explicit SphereScene(std::size_t count, bool ground = false)
    {
        std::mt19937 random(1234);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        mSide = 10.0 * std::cbrt(double(count));
        for (std::size_t i = 0; i < count; ++i)
        {
            qel::Sphere* sphere = new qel::Sphere();
            sphere->Center = qel::Vector3d(mSide * unit(random), mSide * unit(random), mSide * unit(random));
            sphere->Radius = 0.5 + unit(random);
            sphere->Compute_BBox();
            mObjects.push_back(sphere);
        }
        if (ground)
        {
            qel::Plane* plane = new qel::Plane();
            plane->Flags |= qel::InfiniteFlag;
            plane->Compute_BBox();
            mObjects.push_back(plane);
        }
        std::size_t finite, infinite, lights;
        qel::Build_Scene_BBox_Hierarchy(mRoot, mObjects, finite, infinite, lights);

        // Rays from points inside the cube in random directions.
        for (int i = 0; i < 4096; ++i)
        {
            const qel::Vector3d origin(mSide * unit(random), mSide * unit(random), mSide * unit(random));
            const qel::Vector3d direction(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5);
            mRays.emplace_back(nullptr, origin, direction.Normalized(), qel::Ray::PrimaryRay);
        }
    }
    ~SphereScene()
    {
        qel::Free_BBox_Hierarchy(mRoot);
        qel::Free_Objects(mObjects);
    }
    SphereScene(const SphereScene&) = delete;
    SphereScene& operator=(const SphereScene&) = delete;

    const qel::BBoxNode* root() const { return mRoot; }
    const qel::ObjectList& objects() const { return mObjects; }
    const std::vector<qel::Ray>& rays() const { return mRays; }

private:
    qel::ObjectList mObjects;
    qel::BBoxNode* mRoot = nullptr;
    std::vector<qel::Ray> mRays;
    double mSide = 0;
};

void NearestHitThroughHierarchy(benchmark::State& state, bool ground)
{
    const SphereScene scene(std::size_t(state.range(0)), ground);
    qel::TraceThreadData thread(nullptr);
    qel::BBoxQueue queue;
    const std::vector<qel::Ray>& rays = scene.rays();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        qel::Intersection best;
        best.Depth = 1e17;
        hits += qel::Intersect_BBox_Hierarchy(queue, scene.root(), rays[next], best, &thread) ? 1 : 0;
        benchmark::DoNotOptimize(best.Depth);
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit ratio"] = double(hits) / double(state.iterations());
}

void BM_NearestHitThroughHierarchy(benchmark::State& state)
{
    NearestHitThroughHierarchy(state, false);
}

/// The same with a ground plane: every search enters the root's unbounded
/// child first.
void BM_NearestHitThroughHierarchyWithGroundPlane(benchmark::State& state)
{
    NearestHitThroughHierarchy(state, true);
}

/// Shadow tests through the scene with a ground plane, as the lighting asks
/// them: up to a light's distance, past objects without shadows, hits
/// beyond the small tolerance only.
void BM_ShadowTestThroughHierarchyWithGroundPlane(benchmark::State& state)
{
    const SphereScene scene(std::size_t(state.range(0)), true);
    qel::TraceThreadData thread(nullptr);
    qel::BBoxQueue queue;
    const qel::NoShadowFlagRayObjectCondition precondition;
    const qel::SmallToleranceRayObjectCondition postcondition;
    const std::vector<qel::Ray>& rays = scene.rays();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        qel::Intersection best;
        best.Depth = 20.0;
        hits += qel::Intersect_BBox_Hierarchy_Cond(queue, scene.root(), rays[next], best, precondition, postcondition,
                                                   &thread)
                    ? 1
                    : 0;
        benchmark::DoNotOptimize(best.Depth);
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit ratio"] = double(hits) / double(state.iterations());
}

/// A soup of small randomly oriented triangles (edges up to 2 units) in a
/// cube of side 100, with rays from points inside the cube in random
/// directions: the mesh-like case, many thin objects close together.
class TriangleSoup
{
public:
    explicit TriangleSoup(std::size_t count)
    {
        std::mt19937 random(4321);
        std::uniform_real_distribution<double> unit(0.0, 1.0);
        const double side = 100.0;
        auto corner = [&](const qel::Vector3d& base)
        { return base + qel::Vector3d(2 * unit(random) - 1, 2 * unit(random) - 1, 2 * unit(random) - 1); };
        while (mObjects.size() < count)
        {
            qel::Triangle* triangle = new qel::Triangle();
            const qel::Vector3d base(side * unit(random), side * unit(random), side * unit(random));
            triangle->Vertex1 = corner(base);
            triangle->Vertex2 = corner(base);
            triangle->Vertex3 = corner(base);
            if (!triangle->Compute_Triangle())
            {
                qel::Free_Object(triangle);
                continue;
            }
            mObjects.push_back(triangle);
        }
        for (int i = 0; i < 4096; ++i)
        {
            const qel::Vector3d origin(side * unit(random), side * unit(random), side * unit(random));
            const qel::Vector3d direction(unit(random) - 0.5, unit(random) - 0.5, unit(random) - 0.5);
            mRays.emplace_back(nullptr, origin, direction.Normalized(), qel::Ray::PrimaryRay);
        }
    }
    ~TriangleSoup() { qel::Free_Objects(mObjects); }
    TriangleSoup(const TriangleSoup&) = delete;
    TriangleSoup& operator=(const TriangleSoup&) = delete;

    const qel::ObjectList& objects() const { return mObjects; }
    const std::vector<qel::Ray>& rays() const { return mRays; }

private:
    qel::ObjectList mObjects;
    std::vector<qel::Ray> mRays;
};

/// Builds a BSP tree with the default settings, reporting nowhere.
void BuildBSPTree(qel::BSPTree& tree, const qel::SceneObjects& objects)
{
    struct : qel::BSPTree::Progress
    {
        void operator()(std::size_t) override {}
    } quiet;
    std::uint32_t nodes, splitNodes, objectNodes, emptyNodes, maxObjects, maxDepth, aborts;
    float averageObjects, averageDepth, averageAborts, averageAbortObjects;
    tree.Build(quiet, objects, nodes, splitNodes, objectNodes, emptyNodes, maxObjects, averageObjects, maxDepth,
               averageDepth, aborts, averageAborts, averageAbortObjects);
}

/// Rays through the BSP tree over a scene, searched as the tracer does: a
/// cleared visited set and a nearest-hit functor per ray.
template <typename Scene> void NearestHitThroughBSPTree(benchmark::State& state)
{
    const Scene scene(std::size_t(state.range(0)));
    const qel::SceneObjects objects(scene.objects());
    qel::BSPTree tree;
    BuildBSPTree(tree, objects);
    qel::TraceThreadData thread(nullptr);
    qel::VisitedObjectSet visited(objects.size());
    const std::vector<qel::Ray>& rays = scene.rays();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        qel::Intersection best;
        best.Depth = 1e17;
        visited.Clear();
        qel::BSPIntersectFunctor functor(best, rays[next], objects.finite, &thread);
        hits += tree.TraverseRay(rays[next], functor, visited) ? 1 : 0;
        benchmark::DoNotOptimize(best.Depth);
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit ratio"] = double(hits) / double(state.iterations());
}

/// The sphere scenes of BM_NearestHitThroughHierarchy through the BSP tree.
void BM_NearestHitThroughBSPTree(benchmark::State& state)
{
    NearestHitThroughBSPTree<SphereScene>(state);
}

void BM_NearestHitThroughBSPTreeTriangleSoup(benchmark::State& state)
{
    NearestHitThroughBSPTree<TriangleSoup>(state);
}

/// The triangle soup of the BSP case through the bounding-box hierarchy.
void BM_NearestHitThroughHierarchyTriangleSoup(benchmark::State& state)
{
    const TriangleSoup scene(std::size_t(state.range(0)));
    qel::BBoxNode* root = nullptr;
    std::size_t finite, infinite, lights;
    qel::Build_Scene_BBox_Hierarchy(root, scene.objects(), finite, infinite, lights);
    qel::TraceThreadData thread(nullptr);
    qel::BBoxQueue queue;
    const std::vector<qel::Ray>& rays = scene.rays();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        qel::Intersection best;
        best.Depth = 1e17;
        hits += qel::Intersect_BBox_Hierarchy(queue, root, rays[next], best, &thread) ? 1 : 0;
        benchmark::DoNotOptimize(best.Depth);
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit ratio"] = double(hits) / double(state.iterations());
    qel::Free_BBox_Hierarchy(root);
}

/// A height field of n x n cells, two triangles each, as one mesh with its
/// triangle tree, seen by rays from a camera above and in front of it: the
/// mesh form of the triangle benchmark scenes.
class HeightFieldMesh
{
public:
    explicit HeightFieldMesh(int n)
    {
        mMesh = new qel::Mesh();
        auto height = [n](int i, int j) { return 0.5 * std::sin(0.3 * i) * std::cos(0.2 * j) + 0.02 * ((i * 7 + j * 3) % 5); };
        auto corner = [&](int i, int j) { return qel::Vector3d(8.0 * i / n - 4, height(i, j), 8.0 * j / n - 4); };
        std::int32_t vertexCount = 0, vertexCapacity = 16, normalCount = 0, normalCapacity = 16;
        std::unique_ptr<qel::MeshVector[]> vertices(new qel::MeshVector[16]);
        std::unique_ptr<qel::MeshVector[]> normals(new qel::MeshVector[16]);
        std::vector<qel::MeshTriangle> faces;
        mMesh->Create_Parse_Hash_Tables();
        auto add = [&](qel::Vector3d a, qel::Vector3d b, qel::Vector3d c)
        {
            qel::MeshTriangle face;
            qel::Mesh::Clear_Triangle(face);
            face.VertexIndex1 = mMesh->Mesh_Hash_Vertex(vertexCount, vertexCapacity, vertices, a);
            face.VertexIndex2 = mMesh->Mesh_Hash_Vertex(vertexCount, vertexCapacity, vertices, b);
            face.VertexIndex3 = mMesh->Mesh_Hash_Vertex(vertexCount, vertexCapacity, vertices, c);
            face.UVIndex1 = face.UVIndex2 = face.UVIndex3 = 0;
            qel::Vector3d normal;
            if (!qel::Mesh::Setup_Triangle(face, false, a, b, c, normal))
                return;
            face.FaceNormalIndex = mMesh->Mesh_Hash_Normal(normalCount, normalCapacity, normals, normal);
            faces.push_back(face);
        };
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
            {
                add(corner(i, j), corner(i, j + 1), corner(i + 1, j));
                add(corner(i + 1, j), corner(i, j + 1), corner(i + 1, j + 1));
            }
        mMesh->Destroy_Parse_Hash_Tables();

        auto data = std::make_shared<qel::MeshSharedData>();
        data->Vertices = std::move(vertices);
        data->VertexCount = vertexCount;
        data->Normals = std::move(normals);
        data->NormalCount = normalCount;
        data->UVs.reset(new qel::MeshUVVector[1]);
        data->UVCount = 1;
        data->Triangles.reset(new qel::MeshTriangle[faces.size()]);
        std::copy(faces.begin(), faces.end(), data->Triangles.get());
        data->TriangleCount = std::int32_t(faces.size());
        mMesh->SharedData = data;
        mMesh->Compute_BBox();
        mMesh->Build_Triangle_Bounding_Tree();

        std::mt19937 random(99);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const qel::Vector3d eye(0, 5, -10);
        for (int r = 0; r < 4096; ++r)
        {
            const qel::Vector3d target(4.5 * unit(random), 0, 4.5 * unit(random));
            mRays.emplace_back(nullptr, eye, (target - eye).Normalized(), qel::Ray::PrimaryRay);
        }
    }
    ~HeightFieldMesh() { qel::Free_Object(mMesh); }
    HeightFieldMesh(const HeightFieldMesh&) = delete;
    HeightFieldMesh& operator=(const HeightFieldMesh&) = delete;

    const qel::Mesh& mesh() const { return *mMesh; }
    const std::vector<qel::Ray>& rays() const { return mRays; }
    /// Frees the triangle tree and builds it again.
    void RebuildTree() { mMesh->Build_Triangle_Bounding_Tree(); }

private:
    qel::Mesh* mMesh = nullptr;
    std::vector<qel::Ray> mRays;
};

/// Rays through a height-field mesh's own triangle tree, as the nearest-hit
/// search tests the mesh: its hits pushed on a stack that is then emptied.
void BM_NearestHitThroughMeshTree(benchmark::State& state)
{
    const HeightFieldMesh field(int(state.range(0)));
    qel::TraceThreadData thread(nullptr);
    qel::IntersectionStack stack;
    const std::vector<qel::Ray>& rays = field.rays();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        hits += field.mesh().All_Intersections(rays[next], stack, &thread) ? 1 : 0;
        benchmark::DoNotOptimize(stack.size());
        stack.clear();
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["hit ratio"] = double(hits) / double(state.iterations());
}

/// Shadow rays from the points where the camera rays meet a height-field
/// mesh towards a light, each asked twice as a shadow test asks the object
/// that last blocked the light and then the whole scene.
void BM_ShadowRaysThroughMeshTreeAskedTwice(benchmark::State& state)
{
    const HeightFieldMesh field(int(state.range(0)));
    qel::TraceThreadData thread(nullptr);
    qel::IntersectionStack stack;
    std::vector<qel::Ray> rays;
    const qel::Vector3d light(10, 20, -10);
    for (const qel::Ray& ray : field.rays())
    {
        stack.clear();
        if (!field.mesh().All_Intersections(ray, stack, &thread))
            continue;
        double nearest = stack[0].Depth;
        for (std::size_t i = 1; i < stack.size(); ++i)
            nearest = std::min(nearest, stack[i].Depth);
        const qel::Vector3d point = ray.Evaluate(nearest);
        rays.emplace_back(nullptr, point, (light - point).Normalized());
    }
    stack.clear();
    std::size_t next = 0, hits = 0;

    for (auto _ : state)
    {
        for (int ask = 0; ask < 2; ++ask)
        {
            hits += field.mesh().All_Intersections(rays[next], stack, &thread) ? 1 : 0;
            benchmark::DoNotOptimize(stack.size());
            stack.clear();
        }
        next = (next + 1) % rays.size();
    }
    state.counters["rays/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["blocked"] = double(hits) / double(2 * state.iterations());
}

/// A height-field mesh's triangle tree freed and built again.
void BM_RebuildMeshTree(benchmark::State& state)
{
    HeightFieldMesh field(int(state.range(0)));
    for (auto _ : state)
    {
        field.RebuildTree();
        benchmark::DoNotOptimize(&field.mesh());
    }
    state.counters["triangles/s"] = benchmark::Counter(double(state.iterations()) * 2.0 * double(state.range(0)) *
                                                           double(state.range(0)),
                                                       benchmark::Counter::kIsRate);
}

/// The build of the hierarchy over the triangles of a height field (two
/// triangles per cell, so many equal centres), on one thread and on every
/// processor.
void BM_BuildHierarchyOverHeightField(benchmark::State& state)
{
    const int side = int(state.range(0));
    qel::ObjectList triangles;
    std::mt19937 random(99);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<double> height(std::size_t((side + 1) * (side + 1)));
    for (double& h : height)
        h = unit(random);
    auto at = [&](int x, int z) { return qel::Vector3d(x, height[std::size_t(z * (side + 1) + x)], z); };
    for (int z = 0; z < side; ++z)
        for (int x = 0; x < side; ++x)
            for (int half = 0; half < 2; ++half)
            {
                qel::Triangle* triangle = new qel::Triangle();
                triangle->Vertex1 = at(x + half, z + half);
                triangle->Vertex2 = at(x + 1, z);
                triangle->Vertex3 = at(x, z + 1);
                triangle->Compute_Triangle();
                triangles.push_back(triangle);
            }
    for (auto _ : state)
    {
        qel::BBoxNode* root = nullptr;
        std::size_t finite, infinite, lights;
        qel::Build_Scene_BBox_Hierarchy(root, triangles, finite, infinite, lights, unsigned(state.range(1)));
        benchmark::DoNotOptimize(root);
        qel::Free_BBox_Hierarchy(root);
    }
    state.counters["objects/s"] =
        benchmark::Counter(double(state.iterations()) * double(triangles.size()), benchmark::Counter::kIsRate);
    qel::Free_Objects(triangles);
}

} // namespace

BENCHMARK(BM_NearestHitThroughMeshTree)->Arg(100)->Arg(316)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadowRaysThroughMeshTreeAskedTwice)->Arg(100)->Arg(316)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RebuildMeshTree)->Arg(316)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BuildHierarchyOverHeightField)
    ->Args({316, 1})
    ->Args({316, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_NearestHitThroughHierarchy)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestHitThroughHierarchyWithGroundPlane)->Arg(64)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ShadowTestThroughHierarchyWithGroundPlane)->Arg(64)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestHitThroughBSPTree)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestHitThroughBSPTreeTriangleSoup)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_NearestHitThroughHierarchyTriangleSoup)->Arg(100000)->Unit(benchmark::kMicrosecond);

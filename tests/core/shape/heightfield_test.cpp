// The height field: filling from an image, the block and cell walk checked
// against a test of every triangle on seeded random rays (with and without
// blocks, alone and in CSG), normals, the inside test, the depth window and
// the refusal of images too small to hold a cell.
#include "core/shape/heightfield.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/math/transform.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/shape_test_util.h"

using qel::HField;
using qel::Intersection;
using qel::Vector3d;
using qel_base::Image;
using shapetest::AllHits;
using shapetest::MakeRay;

namespace
{

typedef std::function<unsigned(int x, int z)> HeightFunction;

struct MapDeleter
{
    void operator()(qel::Image_Map_Struct* map) const { qel::Destroy_Image_Map(map); }
};
typedef std::unique_ptr<qel::Image_Map_Struct, MapDeleter> MapPtr;

/// A 16-bit grey image map whose sample (x, z) has the height; z = 0 is the
/// bottom image row.
MapPtr HeightMap(int width, int height, const HeightFunction& heights)
{
    Image* image = Image::Create(unsigned(width), unsigned(height), Image::Gray16);
    for (int z = 0; z < height; ++z)
        for (int x = 0; x < width; ++x)
            image->SetGray(unsigned(x), unsigned(height - 1 - z), heights(x, z));
    MapPtr map(qel::Create_Image_Map());
    map->image.reset(image);
    map->width = width;
    map->height = height;
    return map;
}

/// A height field set up the way the scene statement does: corners over
/// the samples, scaled into the unit cube, then filled.
std::unique_ptr<HField> MakeField(const qel::Image_Map_Struct* map, double water = 0.0, bool smooth = false,
                                  bool hierarchy = true)
{
    std::unique_ptr<HField> field(new HField());
    const double w = map->image->GetWidth(), h = map->image->GetHeight();
    field->LowerCorner = Vector3d(0, water * 65536, 0);
    field->UpperCorner = Vector3d(w - 1, 65536, h - 1);
    qel::Transform scale;
    qel::Make_Scaling_Transform(&scale, Vector3d(1 / (w - 1), 1 / 65536.0, 1 / (h - 1)));
    field->Transform(&scale);
    if (smooth)
        field->Flags |= qel::SmoothNormalsFlag;
    if (!hierarchy)
        field->Flags &= ~qel::HierarchyFlag;
    field->Fill_Heights_From_Image(map);
    field->Compute_BBox();
    return field;
}

unsigned Hills(int x, int z)
{
    return unsigned(30000 + 20000 * std::sin(0.7 * x) * std::cos(0.45 * z) + 9000 * std::sin(2.3 * x + 1.1 * z));
}

/// The nearest depth at which the local ray meets a grid triangle exactly
/// (no edge slack), beyond 1e-6; 2e10 when none.
double NearestByBruteForce(const HField& field, const Vector3d& p, const Vector3d& d)
{
    const qel::HFieldGrid& g = *field.Grid;
    double best = 2e10;
    for (int z = 0; z <= g.MaxCellZ; ++z)
    {
        for (int x = 0; x <= g.MaxCellX; ++x)
        {
            const double h00 = g.Height(x, z), h10 = g.Height(x + 1, z), h01 = g.Height(x, z + 1),
                         h11 = g.Height(x + 1, z + 1);
            for (int second = 0; second < 2; ++second)
            {
                const Vector3d n = second ? Vector3d(h01 - h11, 1, h10 - h11) : Vector3d(h00 - h10, 1, h00 - h01);
                const Vector3d c = second ? Vector3d(x + 1, h11, z + 1) : Vector3d(x, h00, z);
                const double den = dot(n, d);
                if (std::fabs(den) < 1e-12)
                    continue;
                const double t = dot(n, c - p) / den;
                // Within the box: the part below the water level is not
                // shown.
                const double y = p[1] + t * d[1];
                if (t < 1e-6 || t >= best || y < field.LowerCorner[1] || y > field.UpperCorner[1])
                    continue;
                const double u = p[0] + t * d[0] - x, w = p[2] + t * d[2] - z;
                if (second ? (u <= 1 && w <= 1 && u + w >= 1) : (u >= 0 && w >= 0 && u + w <= 1))
                    best = t;
            }
        }
    }
    return best;
}

/// The surface height at an own-space point of the grid.
double SurfaceAt(const HField& field, double x, double z)
{
    const qel::HFieldGrid& g = *field.Grid;
    const int ix = std::min(int(x), g.MaxCellX), iz = std::min(int(z), g.MaxCellZ);
    const double fx = x - ix, fz = z - iz;
    if (fx + fz <= 1)
        return g.Height(ix, iz) + (g.Height(ix + 1, iz) - g.Height(ix, iz)) * fx +
               (g.Height(ix, iz + 1) - g.Height(ix, iz)) * fz;
    return g.Height(ix + 1, iz + 1) + (g.Height(ix, iz + 1) - g.Height(ix + 1, iz + 1)) * (1 - fx) +
           (g.Height(ix + 1, iz) - g.Height(ix + 1, iz + 1)) * (1 - fz);
}

} // namespace

TEST(HeightField, FillsTheGridFromTheImage)
{
    MapPtr map = HeightMap(5, 4, [](int x, int z) { return unsigned(1000 * x + 100 * z + 7); });
    std::unique_ptr<HField> field = MakeField(map.get(), 0.02);
    const qel::HFieldGrid& g = *field->Grid;
    EXPECT_EQ(g.MaxCellX, 3);
    EXPECT_EQ(g.MaxCellZ, 2);
    EXPECT_EQ(g.Height(2, 3), 2307.0) << "z = 0 is the bottom image row";
    EXPECT_EQ(g.MinHeight, 7);
    EXPECT_EQ(g.MaxHeight, 4307);
    EXPECT_DOUBLE_EQ(field->LowerCorner[1], 0.02 * 65536 - 0.001) << "the water level is above the lowest sample";
    EXPECT_DOUBLE_EQ(field->UpperCorner[1], 4307.001);
    EXPECT_NEAR(field->BBox.Size[0], 1.0f, 1e-6);
    EXPECT_NEAR(field->BBox.Lower[1], 0.02f, 1e-6);

    // A large grid is searched in blocks that cover every cell once.
    MapPtr large = HeightMap(40, 30, Hills);
    std::unique_ptr<HField> blocked = MakeField(large.get());
    const qel::HFieldGrid& b = *blocked->Grid;
    ASSERT_GT(b.BlockCountX, 1);
    ASSERT_GT(b.BlockCountZ, 1);
    std::vector<int> covered(std::size_t((b.MaxCellX + 1) * (b.MaxCellZ + 1)), 0);
    for (const qel::HFieldBlock& block : b.Blocks)
    {
        for (int z = block.MinZ; z <= block.MaxZ; ++z)
            for (int x = block.MinX; x <= block.MaxX; ++x)
            {
                ++covered[std::size_t(z * (b.MaxCellX + 1) + x)];
                for (int corner = 0; corner < 4; ++corner)
                {
                    const double h = b.Height(x + corner % 2, z + corner / 2);
                    EXPECT_GE(h, block.MinY);
                    EXPECT_LE(h, block.MaxY);
                }
            }
    }
    EXPECT_TRUE(std::all_of(covered.begin(), covered.end(), [](int n) { return n == 1; }));
    EXPECT_EQ(MakeField(large.get(), 0, false, false)->Grid->Blocks.size(), 1u) << "no hierarchy: one block";
}

TEST(HeightField, WalkFindsTheNearestTriangleHit)
{
    MapPtr map = HeightMap(37, 29, Hills);
    struct Case
    {
        const char* what;
        bool hierarchy;
        double water;
    };
    const Case cases[] = {{"blocks", true, 0.0}, {"one block", false, 0.0}, {"blocks over water", true, 0.4}};
    qel::TraceThreadData thread(nullptr);
    for (const Case& c : cases)
    {
        std::unique_ptr<HField> field = MakeField(map.get(), c.water, false, c.hierarchy);
        qel::Transform turn, move;
        qel::Make_Rotation_Transform(&turn, Vector3d(10, 30, 0));
        qel::Make_Translation_Transform(&move, Vector3d(-0.5, 0, -0.5));
        field->Translate(Vector3d(-0.5, 0, -0.5), &move);
        field->Rotate(Vector3d(10, 30, 0), &turn);

        std::mt19937 random(11);
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        int hits = 0;
        for (int r = 0; r < 1500; ++r)
        {
            const Vector3d origin(2 * unit(random), 2 * unit(random), 2 * unit(random));
            const Vector3d target(0.6 * unit(random), 0.5 + 0.4 * unit(random), 0.6 * unit(random));
            // Every fifth ray straight down or up.
            const Vector3d direction = r % 5 == 0 ? Vector3d(0, r % 10 == 0 ? -1 : 1, 0) : target - origin;
            const qel::Ray ray = MakeRay(origin, direction);
            const std::vector<Intersection> found = AllHits(*field, ray, thread);

            Vector3d p, d;
            qel::Inverse_Transform_Point(p, ray.Origin, field->ShapeTransform.get());
            qel::Inverse_Transform_Direction(d, ray.Direction, field->ShapeTransform.get());
            const double expected = NearestByBruteForce(*field, p, d);
            if (expected > 1e10)
            {
                // Only a hit within the edge slack of a triangle may be
                // found where no exact one is.
                for (const Intersection& hit : found)
                    EXPECT_LT(std::fabs(SurfaceAt(*field, p[0] + hit.Depth * d[0], p[2] + hit.Depth * d[2]) -
                                        (p[1] + hit.Depth * d[1])),
                              20.0)
                        << c.what << ", ray " << r;
                continue;
            }
            // Alone, the walk ends with the first cell that has a hit: one
            // hit, or both triangles of that cell.
            ASSERT_FALSE(found.empty()) << c.what << ", ray " << r;
            ASSERT_LE(found.size(), 2u) << c.what << ", ray " << r;
            ++hits;
            double nearest = 2e10;
            for (const Intersection& hit : found)
            {
                nearest = std::min(nearest, hit.Depth);
                EXPECT_NEAR((hit.IPoint - ray.Evaluate(hit.Depth)).length(), 0.0, 1e-12);
                Vector3d local;
                qel::Inverse_Transform_Point(local, hit.IPoint, field->ShapeTransform.get());
                // Hits within the edge slack of 1e-4 cell lie on the plane of
                // the neighbouring triangle: a few height units off.
                EXPECT_NEAR(local[1], SurfaceAt(*field, local[0], local[2]), 5.0) << c.what << ", ray " << r;
                ASSERT_TRUE(hit.HaveNormal);
                EXPECT_NEAR(hit.INormal.length(), 1.0, 1e-12);
            }
            EXPECT_NEAR(nearest, expected, 1e-6 * (1 + expected)) << c.what << ", ray " << r;
        }
        EXPECT_GT(hits, 300) << c.what;
    }
}

TEST(HeightField, InCsgEveryCrossingIsReported)
{
    MapPtr map = HeightMap(25, 25, Hills);
    std::unique_ptr<HField> field = MakeField(map.get());
    field->TypeBits |= qel::ChildObjectType;
    qel::TraceThreadData thread(nullptr);
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    int multiple = 0;
    for (int r = 0; r < 500; ++r)
    {
        // Low, nearly level rays across the hills.
        const Vector3d origin(-0.5, 0.3 + 0.4 * unit(random), unit(random));
        const qel::Ray ray = MakeRay(origin, Vector3d(1, 0.05 * (unit(random) - 0.5), 0.3 * (unit(random) - 0.5)));
        const std::vector<Intersection> hits = AllHits(*field, ray, thread);
        multiple += hits.size() > 1;
        for (const Intersection& hit : hits)
        {
            const Vector3d p = hit.IPoint;
            if (std::fabs(dot(hit.INormal, ray.Direction)) < 0.05)
                continue;
            EXPECT_NE(field->Inside(p - 1e-5 * ray.Direction, &thread),
                      field->Inside(p + 1e-5 * ray.Direction, &thread))
                << "ray " << r << " at " << hit.Depth;
        }
    }
    EXPECT_GT(multiple, 50) << "the rays cross several hills";
}

TEST(HeightField, VerticalRayTestsOneCell)
{
    MapPtr map = HeightMap(30, 30, Hills);
    std::unique_ptr<HField> field = MakeField(map.get());
    qel::TraceThreadData thread(nullptr);
    const std::vector<Intersection> hits = AllHits(*field, MakeRay(Vector3d(0.4, 2, 0.7), Vector3d(0, -1, 0)), thread);
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(thread.Stats()[qel::StatHeightFieldCellTests].value(), 1u);

    // A ray starting on the surface does not meet it again there.
    const Vector3d onSurface = hits[0].IPoint;
    EXPECT_TRUE(AllHits(*field, MakeRay(onSurface, Vector3d(0, 1, 0)), thread).empty());
    EXPECT_EQ(AllHits(*field, MakeRay(onSurface + Vector3d(0, 1e-3, 0), Vector3d(0, -1, 0)), thread).size(), 1u);
}

TEST(HeightField, InsideIsBelowTheSurfaceOrTheWater)
{
    // Heights 0 on the left half, 40000 on the right half; water at 0.25.
    MapPtr map = HeightMap(11, 11, [](int x, int) { return x < 5 ? 0u : 40000u; });
    std::unique_ptr<HField> field = MakeField(map.get(), 0.25);
    qel::TraceThreadData thread(nullptr);
    const double high = 40000 / 65536.0;
    struct Case
    {
        Vector3d point;
        bool inside;
    };
    const Case cases[] = {
        {{0.1, 0.2, 0.5}, true},                                    // below the water
        {{0.1, 0.3, 0.5}, false},                                   // above the water, over the low ground
        {{0.8, high - 0.01, 0.5}, true},                            // under the high ground
        {{0.8, high + 0.01, 0.5}, false},                           // over it
        {{-0.1, 0.1, 0.5}, false},                                  // beside the grid
        {{0.5, 0.1, 1.2}, false},         {{0.8, 1.1, 0.5}, false}, // above the box
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(field->Inside(c.point, &thread), c.inside) << c.point[0] << ", " << c.point[1];
    }
    field->Invert();
    for (const Case& c : cases)
        EXPECT_EQ(field->Inside(c.point, &thread), !c.inside);
}

TEST(HeightField, SmoothNormalsBlendTheSampleNormals)
{
    // Gentle slopes, as images have them: the stored 16-bit normals are
    // those of the grid's own space, where steep cells leave little of y.
    MapPtr map = HeightMap(9, 9, [](int x, int z) { return unsigned(30000 + 400 * std::sin(0.7 * x + 0.3 * z)); });
    std::unique_ptr<HField> smooth = MakeField(map.get(), 0, true);
    std::unique_ptr<HField> flat = MakeField(map.get(), 0, false);
    qel::TraceThreadData thread(nullptr);

    const qel::Ray ray = MakeRay(Vector3d(0.43, 2, 0.61), Vector3d(0.1, -1, 0.05));
    std::vector<Intersection> smoothHits = AllHits(*smooth, ray, thread);
    std::vector<Intersection> flatHits = AllHits(*flat, ray, thread);
    ASSERT_EQ(smoothHits.size(), 1u);
    ASSERT_EQ(flatHits.size(), 1u);
    EXPECT_DOUBLE_EQ(smoothHits[0].Depth, flatHits[0].Depth);
    EXPECT_FALSE(smoothHits[0].HaveNormal) << "smooth normals are made when asked for";
    Vector3d smoothNormal, flatNormal;
    smooth->Normal(smoothNormal, &smoothHits[0], &thread);
    flat->Normal(flatNormal, &flatHits[0], &thread);
    EXPECT_NEAR(smoothNormal.length(), 1.0, 1e-12);
    EXPECT_GT(dot(smoothNormal, flatNormal), 0.5);
    EXPECT_GT(smoothNormal[1], 0.0) << "faces up";

    // At a sample the blend is the sample's own normal: the mean of the
    // normals of the four triangles around it.
    const qel::HFieldGrid& g = *smooth->Grid;
    const int x = 4, z = 3;
    auto sample = [&](int sx, int sz) { return Vector3d(sx, g.Height(sx, sz), sz); };
    const Vector3d p = sample(x, z);
    const Vector3d sum = cross(sample(x, z + 1) - p, sample(x + 1, z) - p).Normalized() +
                         cross(sample(x - 1, z) - p, sample(x, z + 1) - p).Normalized() +
                         cross(sample(x, z - 1) - p, sample(x - 1, z) - p).Normalized() +
                         cross(sample(x + 1, z) - p, sample(x, z - 1) - p).Normalized();
    Vector3d expected;
    qel::Transform_Normal(expected, sum, smooth->ShapeTransform.get());
    expected.NormalizeAndGetLength();
    Vector3d world;
    qel::Transform_Point(world, p, smooth->ShapeTransform.get());
    Intersection atSample(1.0, world, smooth.get());
    Vector3d normal;
    smooth->Normal(normal, &atSample, &thread);
    EXPECT_NEAR((normal - expected).length(), 0.0, 1e-3) << "stored in 16 bits";
}

TEST(HeightField, ImagesTooSmallForACellAreRefused)
{
    struct Case
    {
        int width, height;
        bool smooth;
        const char* message;
    };
    const Case cases[] = {
        {1, 5, true, "Failed to find any normals at."},
        {5, 1, true, "Failed to find any normals at."},
        {1, 5, false, "Height field image must be at least 2 pixels wide and 2 pixels high."},
        {4, 1, false, "Height field image must be at least 2 pixels wide and 2 pixels high."},
    };
    for (const Case& c : cases)
    {
        MapPtr map = HeightMap(c.width, c.height, Hills);
        HField field;
        if (c.smooth)
            field.Flags |= qel::SmoothNormalsFlag;
        try
        {
            field.Fill_Heights_From_Image(map.get());
            ADD_FAILURE() << c.width << " x " << c.height << " accepted";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.message);
        }
        // Whatever was filled, the shape answers safely.
        qel::TraceThreadData thread(nullptr);
        field.Compute_BBox();
        AllHits(field, MakeRay(Vector3d(0, 5, 0), Vector3d(0.1, -1, 0.1)), thread);
        field.Inside(Vector3d(0, 0, 0), &thread);
    }
}

TEST(HeightField, CopiesShareTheGrid)
{
    MapPtr map = HeightMap(6, 6, Hills);
    std::unique_ptr<HField> source = MakeField(map.get());
    std::weak_ptr<qel::HFieldGrid> grid = source->Grid;
    std::unique_ptr<qel::ObjectBase> copy(qel::Duplicate_Object(source.get()));
    const HField* c = static_cast<const HField*>(copy.get());
    EXPECT_EQ(c->Grid, grid.lock());
    EXPECT_EQ(grid.use_count(), 2);
    EXPECT_NE(c->ShapeTransform.get(), source->ShapeTransform.get());
    source.reset();
    EXPECT_EQ(grid.use_count(), 1);
    qel::TraceThreadData thread(nullptr);
    EXPECT_EQ(AllHits(*copy, MakeRay(Vector3d(0.53, 2, 0.41), Vector3d(0, -1, 0)), thread).size(), 1u);
}

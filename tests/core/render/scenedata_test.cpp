// Scene data: the settings of a scene without global settings, and the
// release of everything the scene owns.
#include "core/render/scenedata.h"

#include <gtest/gtest.h>

#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/shape/shape_test_util.h"

using qel::SceneData;

// Pins the values a scene has straight after construction, before anything sets them, so a changed
// initialiser shows up here.
TEST(SceneData, DefaultsAreThoseOfASceneWithoutGlobalSettings)
{
    const SceneData scene;
    EXPECT_EQ(scene.MaxTraceLevel, 5);
    // One step of an 8-bit channel.
    EXPECT_DOUBLE_EQ(scene.AdcBailout, 1.0 / 255.0);
    EXPECT_EQ(scene.AmbientLight, qel_base::RGBColour(1.0f));
    EXPECT_EQ(scene.IridWavelength, qel_base::RGBColour(0.7f, 0.52f, 0.48f));
    EXPECT_EQ(scene.BackgroundColour, qel_base::TransColour(0.0f, 0.0f, 0.0f, 0.0f, 1.0f));
    EXPECT_EQ(scene.AtmosphereIOR, 1.0);
    EXPECT_EQ(scene.AtmosphereDispersion, 0.0);
    EXPECT_EQ(scene.LanguageVersion, 371);
    // The version number has a default of its own; this flag tells that default from a version
    // that was set explicitly.
    EXPECT_FALSE(scene.LanguageVersionSet);
    EXPECT_EQ(scene.NoiseGenerator, 2);
    EXPECT_EQ(scene.NumberOfWaves, 10);
    EXPECT_EQ(scene.MmPerUnit, 10.0);
    EXPECT_EQ(scene.SubsurfaceSamples[0], 50);
    EXPECT_EQ(scene.SubsurfaceSamples[1], 50);
    EXPECT_EQ(scene.MaxBlobComponents, 1000);
    EXPECT_EQ(scene.MaxLatheSegments, 100);
    EXPECT_EQ(scene.MaxFractalIterations, 0);
    EXPECT_TRUE(scene.RemoveBounds);
    EXPECT_FALSE(scene.SplitUnions);
    EXPECT_FALSE(scene.OutputAlpha);
    EXPECT_EQ(scene.WorkingGamma, nullptr);
    // Stops here on null, while the working gamma above is expected to start out null.
    ASSERT_NE(scene.DefaultFileGamma, nullptr);
    EXPECT_EQ(scene.DefaultFileGamma, qel_base::SharedGammaCurve(qel_base::SRGBGammaCurve::Instance()));
    EXPECT_EQ(scene.Fog, nullptr);
    EXPECT_EQ(scene.SkySphere.get(), nullptr);
    EXPECT_EQ(scene.SurfacePhotonMap.Count, 0);
    // The block capacity is set even though the map holds no photons yet.
    EXPECT_EQ(scene.SurfacePhotonMap.BlockCapacity, 100);
    EXPECT_FALSE(scene.Photons.Enabled);
    EXPECT_EQ(scene.Photons.MaxGatherCount, 100);
    EXPECT_FALSE(scene.Radiosity.Enabled);
    EXPECT_EQ(scene.Radiosity.DefaultImportance, 1.0f);
}

TEST(SceneData, ReleasesItsObjectsAndBoundingStructures)
{
    // The counter is static and shared by tests, so it is reset before the first shape is made.
    shapetest::ScriptedShape::live = 0;
    {
        // The inner block ends the scene's life before the last check, which is what triggers the
        // release.
        SceneData scene;
        for (int i = 0; i < 3; ++i)
        {
            // Handed over as a raw pointer. The scene deletes it, so the test must not.
            shapetest::ScriptedShape* shape = new shapetest::ScriptedShape({1.0});
            shape->BBox = qel::BoundingBox{qel::BBoxVector3d(float(i)), qel::BBoxVector3d(1.0f)};
            scene.Objects.push_back(shape);
        }
        std::size_t finite, infinite, lights;
        qel::Build_Scene_BBox_Hierarchy(scene.BoundingSlabs, scene.Objects, finite, infinite, lights);
        // Makes sure there is a hierarchy to release; otherwise the test would prove less than it
        // claims.
        ASSERT_NE(scene.BoundingSlabs, nullptr);
        scene.BSPTree = std::make_unique<qel::BSPTree>();
        // Building the hierarchy neither copies nor destroys shapes.
        EXPECT_EQ(shapetest::ScriptedShape::live, 3);
    }
    EXPECT_EQ(shapetest::ScriptedShape::live, 0) << "the objects go with the scene";
}

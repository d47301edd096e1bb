// The trace task's sampling: ray counts of the supersampling methods,
// anti-aliasing that changes only the edges of a flat sphere, the jitter's
// independence of threads, and the points of the preview grids; and whether
// a scene has media.
#include "backend/render/tracetask.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <vector>

#include "core/material/interior.h"
#include "core/material/media.h"
#include "scenehelpers.h"
#include "scenerender.h"

using backendtest::Filler;
using backendtest::PixelCollector;
using backendtest::ViewHarness;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

/// A flat sphere in the middle of the picture, about a third of its height
/// across, against the transparent black background.
void AddSphere(ViewHarness& harness)
{
    harness.scene->Objects.push_back(backendtest::FlatSphere(qel::Vector3d(0.0, 0.0, 5.0), 1.0));
    harness.Bound();
}

Filler Antialiasing(int method, int depth, float threshold, bool jitter = true, int threads = 2)
{
    return [=](QELMS_Message& m)
    {
        m.SetBool(QELMSFourCC("Anti"), method != 0);
        m.SetInt(QELMSFourCC("AASM"), method);
        m.SetInt(QELMSFourCC("AADe"), depth);
        m.SetFloat(QELMSFourCC("AATh"), threshold);
        m.SetBool(QELMSFourCC("AAJi"), jitter);
        m.SetInt(QELMSFourCC("MRTh"), threads);
        m.SetInt(QELMSFourCC("RBSi"), 8);
    };
}

/// The image of one render, with its statistics.
struct Rendered
{
    PixelCollector image;
    QELMS_Message statistics;
};

Rendered RenderImage(ViewHarness& harness, unsigned width, unsigned height, const Filler& options)
{
    std::shared_ptr<qel::View> view = harness.NewView(width, height);
    std::vector<QELMS_Message> messages = harness.Render(*view, options);
    Rendered result{PixelCollector(width, height), backendtest::Statistics(messages)};
    result.image.Add(messages);
    EXPECT_TRUE(result.image.EveryPixelFinalOnce());
    return result;
}

/// Whether the (2r + 1)² pixels around (x, y) all have the colour of
/// (x, y).
bool Uniform(const PixelCollector& image, int x, int y, int r)
{
    for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
        {
            const int u = std::clamp(x + dx, 0, int(image.width) - 1);
            const int v = std::clamp(y + dy, 0, int(image.height) - 1);
            for (int c = 0; c < 5; ++c)
                if (image.Channel(unsigned(u), unsigned(v), c) != image.Channel(unsigned(x), unsigned(y), c))
                    return false;
        }
    return true;
}

} // namespace

TEST(TraceTask, SupersamplingRayCountsAtThresholdZero)
{
    // At threshold 0 every pixel counts as differing, whatever the scene:
    // 16 x 8 pixels in two blocks of 8 x 8.
    ViewHarness harness;
    backendtest::OpenSession session;
    AddSphere(harness);
    const struct
    {
        const char* name;
        int method;
        int depth;
        std::int64_t pixelRays;
        std::int64_t samplesPerPixel;
    } rows[] = {
        {"non-adaptive, depth 1: one more ray", 1, 1, 2 * (64 + 8 + 8), 1},
        {"non-adaptive, depth 2", 1, 2, 2 * (64 + 8 + 8), 4},
        {"adaptive, depth 2: the 3 x 3 lattice", 2, 2, 2 * 81, 5},
    };
    for (const auto& row : rows)
    {
        Rendered r = RenderImage(harness, 16, 8, Antialiasing(row.method, row.depth, 0.0f));
        EXPECT_EQ(r.statistics.GetLong(QELMSFourCC("Pixe")), row.pixelRays) << row.name;
        EXPECT_EQ(r.statistics.GetLong(QELMSFourCC("PixS")), 128 * row.samplesPerPixel) << row.name;
    }
}

TEST(TraceTask, AntialiasingChangesOnlyTheEdges)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    AddSphere(harness);
    const unsigned w = 64, h = 48;
    Rendered reference = RenderImage(harness, w, h, Antialiasing(0, 3, 0.1f));
    EXPECT_EQ(reference.statistics.GetLong(QELMSFourCC("PixS")), 0);

    for (int method : {1, 2})
    {
        Rendered smooth = RenderImage(harness, w, h, Antialiasing(method, 3, 0.1f));
        // Method 1 decides by neighbouring pixels, method 2 by the corners
        // of a pixel, whose neighbourhood reaches further.
        const int reach = method == 1 ? 1 : 2;
        std::size_t softened = 0;
        for (unsigned y = 0; y < h; ++y)
            for (unsigned x = 0; x < w; ++x)
            {
                bool same = true;
                for (int c = 0; c < 5; ++c)
                {
                    const float v = smooth.image.Channel(x, y, c);
                    // Between the sphere's colour and the background's.
                    EXPECT_GE(v, 0.0f);
                    EXPECT_LE(v, 1.0f);
                    same = same && v == reference.image.Channel(x, y, c);
                }
                if (Uniform(reference.image, int(x), int(y), reach))
                {
                    EXPECT_TRUE(same) << "method " << method << ": pixel " << x << ", " << y << " is off the edge";
                }
                softened += same ? 0 : 1;
            }
        EXPECT_GT(softened, 20u) << "method " << method << ": the edge is anti-aliased";
        const std::int64_t samples = smooth.statistics.GetLong(QELMSFourCC("PixS"));
        EXPECT_GT(samples, 0) << "method " << method;
        EXPECT_LT(samples, std::int64_t(w * h)) << "method " << method << ": only near the edge";
    }
}

TEST(TraceTask, JitterDependsOnThePositionOnly)
{
    ViewHarness harness;
    backendtest::OpenSession session;
    AddSphere(harness);
    Rendered one = RenderImage(harness, 32, 24, Antialiasing(1, 2, 0.0f, true, 1));
    Rendered three = RenderImage(harness, 32, 24, Antialiasing(1, 2, 0.0f, true, 3));
    Rendered still = RenderImage(harness, 32, 24, Antialiasing(1, 2, 0.0f, false, 1));
    EXPECT_EQ(one.image.colours, three.image.colours) << "the same image on any number of threads";
    EXPECT_NE(one.image.colours, still.image.colours) << "jitter moves the samples";
}

TEST(TraceTask, PreviewGridsLeaveOutTheCoarserPassesPoints)
{
    // Blocks of 16: a grid of 64 traces only each block's top-left point;
    // the grid of 32 leaves out (0, 0), which the grid of 64 traced, so the
    // block that holds only that point sends nothing.
    ViewHarness harness;
    backendtest::OpenSession session;
    std::shared_ptr<qel::View> view = harness.NewView(64, 64);
    std::vector<QELMS_Message> messages = harness.Render(*view,
                                                         [](QELMS_Message& m)
                                                         {
                                                             m.SetInt(QELMSFourCC("PStS"), 64);
                                                             m.SetInt(QELMSFourCC("PEnS"), 32);
                                                             m.SetInt(QELMSFourCC("RBSi"), 16);
                                                         });
    std::map<int, std::size_t> messagesOfSize, pointsOfSize;
    for (QELMS_Message& m : messages)
        if (m.GetIdentifier() == msgid::PixelSet)
        {
            EXPECT_FALSE(m.HasKey(msgkey::PixelId)) << "previews are not final";
            const int size = m.GetInt(msgkey::PixelSize);
            ++messagesOfSize[size];
            pointsOfSize[size] += m.GetIntVector(msgkey::PixelPositions).size() / 2;
        }
    EXPECT_EQ(messagesOfSize[64], 16u);
    EXPECT_EQ(pointsOfSize[64], 16u);
    EXPECT_EQ(messagesOfSize[32], 15u);
    EXPECT_EQ(pointsOfSize[32], 15u);
    PixelCollector image(64, 64);
    image.Add(messages);
    EXPECT_TRUE(image.EveryPixelFinalOnce());
}

namespace
{

struct MediaCase
{
    const char* scene;
    bool hasMedia;
};

} // namespace

TEST(TraceTask, SceneHasMediaSeesEveryWayAParsedSceneGetsThem)
{
    // The answer comes without a walk over the objects when the parser read
    // no media into any interior; each way media reach an object must still
    // be seen.
    const MediaCase cases[] = {
        {"sphere { 0, 1 pigment { rgb 1 } }", false},
        {"media { absorption 1 }", true},
        {"sphere { 0, 1 hollow interior { media { absorption 1 } } }", true},
        {"sphere { 0, 1 hollow material { interior { media { emission 1 } } } }", true},
        {"#declare I = interior { media { absorption 1 } }\nsphere { 0, 1 hollow interior { I } }", true},
        {"#declare M = media { absorption 1 }\nsphere { 0, 1 hollow interior { media { M } } }", true},
        {"#declare S = sphere { 0, 1 hollow interior { media { absorption 1 } } }\nobject { S translate x }", true},
        {"union { sphere { 0, 1 } sphere { x, 1 hollow interior { media { absorption 1 } } } }", true},
        // read, but given to no object
        {"#declare I = interior { media { absorption 1 } }\nsphere { 0, 1 }", false},
    };
    for (const MediaCase& c : cases)
    {
        backendtest::OpenSession session;
        ViewHarness harness;
        ASSERT_EQ(backendtest::ParseIntoHarness(harness, c.scene), "") << c.scene;
        EXPECT_EQ(qel::TraceTask::SceneHasMedia(*harness.scene), c.hasMedia) << c.scene;
    }
}

TEST(TraceTask, SceneHasMediaAsksEveryObjectOfASceneNotParsed)
{
    ViewHarness harness;
    qel::Sphere* sphere = backendtest::FlatSphere(qel::Vector3d(0.0, 0.0, 5.0), 1.0);
    sphere->MaterialInterior = std::make_shared<qel::Interior>();
    harness.scene->Objects.push_back(sphere);
    EXPECT_FALSE(qel::TraceTask::SceneHasMedia(*harness.scene));
    sphere->MaterialInterior->media.emplace_back();
    EXPECT_TRUE(qel::TraceTask::SceneHasMedia(*harness.scene));
}

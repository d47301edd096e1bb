// Scenes built by hand for the back-end tests that work below the parser:
// plain-coloured spheres and planes, probe objects that fail or report at
// the end of a render, and a harness that renders a view of such a scene
// with a recording front end and a back-end context.
#ifndef QEL_TESTS_BACKEND_SCENEHELPERS_H
#define QEL_TESTS_BACKEND_SCENEHELPERS_H

#include <memory>
#include <string>
#include <vector>

#include "backend/control/backendscenedata.h"
#include "backend/control/messagefactory.h"
#include "backend/control/view.h"
#include "backendtesthelpers.h"
#include "base/colour.h"
#include "base/exception.h"
#include "core/bounding/boundingbox.h"
#include "core/material/noise.h"
#include "core/material/pattern.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/plane.h"
#include "core/shape/sphere.h"
#include "testfrontend.h"

namespace backendtest
{

/// A texture of one plain colour lit by its ambient term only, so that a
/// surface looks the same everywhere.
inline qel::Texture_Struct* FlatTexture(float r, float g, float b)
{
    qel::Texture_Struct* texture = qel::Create_Texture();
    texture->Pigment = qel::Create_Pigment();
    texture->Pigment->Type = qel::PLAIN_PATTERN;
    texture->Pigment->Colour = qel_base::TransColour(r, g, b, 0.0f, 0.0f);
    texture->Finish = qel::Create_Finish();
    texture->Finish->Ambient = qel_base::RGBColour(1.0f);
    texture->Finish->Diffuse = 0.0f;
    qel::Post_Textures(texture);
    return texture;
}

/// A sphere of a flat colour; `T` may be a probe derived from Sphere.
template <typename T = qel::Sphere> T* FlatSphere(const qel::Vector3d& centre, double radius)
{
    T* sphere = new T();
    sphere->Center = centre;
    sphere->Radius = radius;
    sphere->SurfaceTexture.reset(FlatTexture(1.0f, 0.5f, 0.25f));
    sphere->Compute_BBox();
    return sphere;
}

inline qel::Plane* FlatPlane()
{
    qel::Plane* plane = new qel::Plane();
    plane->SurfaceTexture.reset(FlatTexture(0.2f, 0.2f, 0.2f));
    plane->Flags |= qel::InfiniteFlag;
    plane->Compute_BBox();
    return plane;
}

/// A sphere whose every intersection test fails.
class FailingSphere : public qel::Sphere
{
public:
    bool All_Intersections(const qel::Ray&, qel::IntersectionStack&, qel::TraceThreadData*) const override
    {
        throw QEL_EXCEPTION("FailingSphere", qel_base::ErrCannotOpenFile, "probe object failed");
    }
};

/// A sphere that says goodbye when the render ends.
class GoodbyeSphere : public qel::Sphere
{
public:
    void SendShutdownMessages(qel::CoreMessenger& messages) override
    {
        messages.SendByKind(qel::CoreMessenger::Warning, "probe says goodbye");
    }
};

/// A view of a scene built by hand, its front end and the back-end context
/// that progress messages go through.
class ViewHarness
{
public:
    ViewHarness() : scene(std::make_shared<qel::BackendSceneData>())
    {
        qel::Initialise_Noise_Tables();
        scene->backendAddress = backend.Address();
        scene->frontendAddress = frontend.Address();
        scene->sceneId = 1;
        // The camera of a scene file without one: at the origin, looking
        // along +z, 4:3.
        scene->ParsedCamera.Location = qel::Vector3d(0.0, 0.0, 0.0);
        scene->ParsedCamera.Direction = qel::Vector3d(0.0, 0.0, 1.0);
        scene->ParsedCamera.Up = qel::Vector3d(0.0, 1.0, 0.0);
        scene->ParsedCamera.Right = qel::Vector3d(4.0 / 3.0, 0.0, 0.0);
        scene->ParsedCamera.Sky = qel::Vector3d(0.0, 1.0, 0.0);
    }

    /// Builds the box hierarchy over the scene's objects, as the bounding
    /// task would.
    void Bound()
    {
        std::size_t finite = 0, infinite = 0, lights = 0;
        qel::Build_Scene_BBox_Hierarchy(scene->BoundingSlabs, scene->Objects, finite, infinite, lights);
        scene->NumberOfFiniteObjects = std::int32_t(finite);
    }

    std::shared_ptr<qel::View> NewView(unsigned int width, unsigned int height)
    {
        return std::make_shared<qel::View>(scene, width, height, ++viewCount);
    }

    /// Starts the render with the options and returns the view's messages up
    /// to its 'Done' or 'Fail'.
    std::vector<QELMS_Message> Render(qel::View& view, const Filler& options = Filler())
    {
        QELMS_Message message(qel::objclass::ControlData, qel::msgclass::ViewControl, qel::msgid::StartRender);
        if (options)
            options(message);
        view.StartRender(message);
        return frontend.Until(
            [](QELMS_Message& m)
            {
                return m.GetClass() == qel::msgclass::ViewOutput &&
                       (m.GetIdentifier() == qel::msgid::Done || m.GetIdentifier() == qel::msgid::Failed);
            });
    }

    BackendContext backend;
    TestFrontend frontend{0};
    std::shared_ptr<qel::BackendSceneData> scene;
    std::int32_t viewCount = 0;
};

/// The render statistics among the messages; an empty object when none.
inline QELMS_Message Statistics(std::vector<QELMS_Message>& messages)
{
    for (QELMS_Message& m : messages)
        if (m.GetClass() == qel::msgclass::ViewOutput && m.GetIdentifier() == qel::msgid::RenderStatistics)
            return m;
    return QELMS_Message(qel::objclass::RenderStatistics, qel::msgclass::ViewOutput, QELMSFourCC("None"));
}

/// The number of trace tasks the statistics timed.
inline int TraceTasks(QELMS_Message statistics)
{
    if (!statistics.HasKey(QELMSFourCC("TraT")))
        return 0;
    QELMS_Object time;
    statistics.Get(QELMSFourCC("TraT"), time);
    return time.GetInt(qel::msgkey::TimeSamples);
}

} // namespace backendtest

#endif

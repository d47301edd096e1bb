// The scene data's defaults and its release of what it owns.
#include "core/render/scenedata.h"

#include "core/bounding/boundingbox.h"
#include "core/bounding/bsptree.h"
#include "core/render/atmosphere.h"
#include "core/shape/object.h"
#include "core/shape/truetype.h"

namespace qel
{

SceneData::SceneData()
    : BackgroundColour(0.0f, 0.0f, 0.0f, 0.0f, 1.0f), AmbientLight(1.0f, 1.0f, 1.0f),
      IridWavelength(0.7f, 0.52f, 0.48f), DefaultFileGamma(qel_base::SRGBGammaCurve::Instance())
{
}

SceneData::~SceneData()
{
    // The lights are objects: they go with the object list.
    LightSources.clear();
    LightGroupLightSources.clear();
    SkySphere.reset();
    Destroy_Fogs(Fog);
    Fog = nullptr;
    Destroy_Rainbows(Rainbow);
    Rainbow = nullptr;
    Free_BBox_Hierarchy(BoundingSlabs);
    BoundingSlabs = nullptr;
    Free_Objects(Objects);
    BSPTree.reset();
}

} // namespace qel

// The parsed scene that every view and render thread shares: the objects,
// the lights, the atmosphere, the cameras, the global settings and the
// structures built from them (box hierarchy or BSP tree, photon maps). The
// parser and the bounding task fill it on their threads, the photon tasks
// fill its photon maps; from the start of tracing on it is only read,
// concurrently and without locks.
//
// Defaults (those of a scene without global settings): max_trace_level 5,
// adc_bailout 1/255, ambient_light 1, irid_wavelength <0.7, 0.52, 0.48>,
// number_of_waves 10, noise_generator 2, mm_per_unit 10, background
// transparent black, language version 3.71.
#ifndef QEL_CORE_RENDER_SCENEDATA_H
#define QEL_CORE_RENDER_SCENEDATA_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/colour.h"
#include "base/image/colourspace.h"
#include "base/stringutilities.h"
#include "core/lighting/photons.h"
#include "core/material/media.h"
#include "core/render/camera.h"

namespace qel
{

struct BBoxNode;
class BSPTree;
class FontFile;
struct Fog_Layer;
class LightSource;
class ObjectBase;
struct Rainbow_Data;
struct Sky_Sphere_Data;

/// The radiosity settings of a scene ("radiosity" block of the global
/// settings and the render options).
struct RadiositySettings
{
    bool Enabled = false;
    double Brightness = 1.0;
    std::int32_t Count = 35;
    std::int32_t DirectionPoolSize = 1600;
    double ErrorBound = 1.8;
    double GrayThreshold = 0.0;
    double LowErrorFactor = 0.5;
    double MinimumReuse = 0.015;
    bool MinimumReuseSet = false;
    double MaximumReuse = 0.2;
    bool MaximumReuseSet = false;
    std::int32_t NearestCount = 5;
    std::int32_t NearestCountAdaptive = 0;
    std::int32_t RecursionLimit = 2;
    double MaxSample = -1.0;
    double AdcBailout = 0.01;
    bool Normal = false;
    bool Media = false;
    double PretraceStart = 0.08;
    double PretraceEnd = 0.04;
    bool AlwaysSample = false;
    bool VainPretrace = false;
    float DefaultImportance = 1.0f;
    bool Subsurface = false;
    bool Brilliance = false;
};

/// The photon settings of a scene ("photons" block of the global settings).
/// The constructor gives the values of a scene without the block; a block
/// starts from its own defaults (see the parser).
struct PhotonSettings
{
    bool Enabled = false;
    double Spacing = 0.1;
    std::int32_t Count = 0;
    double ExpandIncrease = 0.0;       ///< expand_thresholds, first value
    std::int32_t ExpandMinimum = 0;    ///< expand_thresholds, second value
    std::int32_t MinGatherCount = 10;  ///< gather, first value
    std::int32_t MaxGatherCount = 100; ///< gather, second value
    std::int32_t MaxTraceLevel = 10;   ///< -1: the scene's
    double AdcBailout = 0.001;         ///< -1: the scene's
    double Jitter = 0.25;
    double Autostop = 1.0;
    std::string FileName;            ///< load_file or save_file; empty for none
    bool LoadFile = false;           ///< FileName is to be loaded (else saved)
    double MediaSpacingFactor = 0.0; ///< media, second value
    std::int32_t MaxMediaSteps = 0;  ///< media, first value
};

class SceneData
{
public:
    SceneData();
    SceneData(const SceneData&) = delete;
    SceneData& operator=(const SceneData&) = delete;
    /// Releases the scene: the sky sphere, fog and rainbow lists, the objects
    /// (lights included), the box hierarchy and the photon maps.
    virtual ~SceneData();

    /// The scene's objects, finite ones first (NumberOfFiniteObjects of
    /// them), then the infinite ones; owned.
    std::vector<ObjectBase*> Objects;
    /// The global lights (also in Objects) and the lights of light groups
    /// (members of their groups); not owned through these lists.
    std::vector<LightSource*> LightSources;
    std::vector<LightSource*> LightGroupLightSources;
    /// Index of refraction and dispersion of the space outside all objects
    /// (both 1.0 from the start of a frame).
    double AtmosphereIOR = 1.0;
    double AtmosphereDispersion = 0.0;
    /// Media of the scene level.
    std::vector<Media> AtmosphereMedia;
    /// False when no object of the scene can have an interior with media:
    /// the parser clears it when it begins a scene and raises it when it
    /// reads media into an interior, so that a render of a parsed scene
    /// without such media needs no walk over its objects to know. A scene
    /// built any other way keeps true and is asked object by object.
    bool InteriorMediaPossible = true;
    /// False when no object of the scene can have something to say when a
    /// render ends (only isosurfaces do): the parser clears it when it
    /// begins a scene and raises it when it reads an isosurface, so that the
    /// end of a render needs no walk over the objects of a scene without
    /// one. A scene built any other way keeps true.
    bool ShutdownMessagesPossible = true;
    /// "background"; transparent black unless the output has no alpha.
    qel_base::TransColour BackgroundColour;
    qel_base::RGBColour AmbientLight;
    qel_base::RGBColour IridWavelength;
    /// The first fog layer, the first rainbow and the sky sphere
    /// (core/render/atmosphere.h); null when the scene has none; owned.
    Fog_Layer* Fog = nullptr;
    Rainbow_Data* Rainbow = nullptr;
    std::unique_ptr<Sky_Sphere_Data> SkySphere;
    /// The language version x 100 (3.7 is 370); whether an option or
    /// #version gave it; whether the first #version followed other
    /// declarations.
    std::int32_t LanguageVersion = 371;
    bool LanguageVersionSet = false;
    bool LanguageVersionLate = false;
    /// "charset": 0 ascii, 1 utf8, 2 sys.
    std::int32_t StringEncoding = 0;
    /// "noise_generator" of the global settings, 1 to 3: the generator of
    /// every pattern that names none; whether the settings gave it.
    std::int32_t NoiseGenerator = 2;
    bool NoiseGeneratorSet = false;
    /// 0 none (every object in list order), 1 box hierarchy, 2 BSP tree.
    std::int32_t BoundingMethod = 1;
    /// "assumed_gamma"; null when the scene gives none.
    qel_base::SharedGammaCurve WorkingGamma;
    /// Converts from the working gamma to sRGB; null when there is none.
    qel_base::SharedGammaCurve WorkingToSRGBGamma;
    /// Assumed for image files that state no gamma: sRGB.
    qel_base::SharedGammaCurve DefaultFileGamma;
    /// "mm_per_unit": the scale of subsurface scattering.
    double MmPerUnit = 10.0;
    /// The output has an alpha channel; copied into each camera ray's tree
    /// state.
    bool OutputAlpha = false;
    /// Subsurface scattering: on, "samples" and "radiosity" of its block.
    bool UseSubsurface = false;
    std::int32_t SubsurfaceSamples[2] = {50, 50};
    bool SubsurfaceUseRadiosity = false;
    /// "number_of_waves" (at least 1).
    std::int32_t NumberOfWaves = 10;
    /// "max_trace_level" (1 to 256) and "adc_bailout".
    std::int32_t MaxTraceLevel = 5;
    double AdcBailout = 1.0 / 255.0;
    RadiositySettings Radiosity;
    /// Filled by the photon tasks before tracing.
    PhotonMap SurfacePhotonMap;
    PhotonMap MediaPhotonMap;
    PhotonSettings Photons;
    /// The camera of the scene file, and every camera declared (clockless
    /// animation).
    Camera ParsedCamera;
    std::vector<Camera> Cameras;
    /// Largest iteration count of any fractal, component count of any blob
    /// and segment count of any lathe or sor: they size per-thread buffers.
    std::int32_t MaxFractalIterations = 0;
    std::int32_t MaxBlobComponents = 1000;
    /// Whether any blob was made: only then do the render threads make
    /// their blob buffers.
    bool HasBlobs = false;
    /// Patterns that evaluate a user function; each keeps its index in the
    /// per-thread table of evaluation contexts.
    std::int32_t FunctionContextCount = 0;
    std::int32_t MaxLatheSegments = 100;
    /// Root of the box hierarchy; owned.
    BBoxNode* BoundingSlabs = nullptr;
    /// Options 'SplU' and 'RmBd'.
    bool SplitUnions = false;
    bool RemoveBounds = true;
    /// The BSP tree over the finite objects; owned.
    std::unique_ptr<qel::BSPTree> BSPTree;
    /// The leading entries of Objects that the bounding structure holds.
    std::int32_t NumberOfFiniteObjects = 0;
    /// The font cache of the text shape: one entry per font file (and per
    /// use of a built-in font), holding the glyphs that text objects point
    /// to.
    std::vector<std::unique_ptr<FontFile>> Fonts;

    /// Parse options, set by the back end before parsing: the scene file
    /// and include header names, the identifiers declared by option (name
    /// to value text), clockless animation, the real-time ray-tracing loop
    /// and the five BSP tree constants.
    qel_base::UCS2String InputFile;
    qel_base::UCS2String HeaderFile;
    std::map<std::string, std::string> DeclaredVariables;
    bool ClocklessAnimation = false;
    bool RealTimeRaytracing = false;
    std::int32_t BSPMaxDepth = 0;
    float BSPIsectCost = 0.0f;
    float BSPBaseAccessCost = 0.0f;
    float BSPChildAccessCost = 0.0f;
    float BSPMissChance = 0.0f;
};

} // namespace qel

#endif

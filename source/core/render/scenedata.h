// The parsed scene that every view and render thread shares. The parser and
// the bounding task fill it; from the start of rendering on it is only read.
// Holds so far the settings that materials and patterns read (the working
// gamma that colour blending goes through and the default noise generator)
// and what the parser sets and reads: the language version, the character
// set, the cameras, the radiosity settings and the parse options.
#ifndef QEL_CORE_RENDER_SCENEDATA_H
#define QEL_CORE_RENDER_SCENEDATA_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/image/colourspace.h"
#include "base/stringutilities.h"
#include "core/render/camera.h"

namespace qel
{

class ObjectBase;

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

class SceneData
{
public:
    SceneData() : NoiseGenerator(2) {}
    SceneData(const SceneData&) = delete;
    SceneData& operator=(const SceneData&) = delete;
    virtual ~SceneData() = default;

    /// "noise_generator" of the global settings, 1 to 3: the generator of
    /// every pattern that names none.
    std::int32_t NoiseGenerator;
    /// "assumed_gamma"; null when the scene gives none.
    qel_base::SharedGammaCurve WorkingGamma;

    /// The scene's objects; owned.
    std::vector<ObjectBase*> Objects;
    /// Index of refraction and dispersion of the space outside all objects
    /// (1.0 from the start of a frame).
    double AtmosphereIOR = 1.0;
    double AtmosphereDispersion = 0.0;
    /// The language version x 100 (3.7 is 370); whether an option or
    /// #version gave it; whether the first #version followed other
    /// declarations.
    std::int32_t LanguageVersion = 371;
    bool LanguageVersionSet = false;
    bool LanguageVersionLate = false;
    /// "charset": 0 ascii, 1 utf8, 2 sys.
    std::int32_t StringEncoding = 0;
    /// The global settings contain "noise_generator".
    bool NoiseGeneratorSet = false;
    /// Converts from the working gamma to sRGB; null when there is none.
    qel_base::SharedGammaCurve WorkingToSRGBGamma;
    /// "max_trace_level" of the scene (1 to 256).
    std::int32_t MaxTraceLevel = 5;
    RadiositySettings Radiosity;
    /// The camera of the scene file, and every camera declared (clockless
    /// animation).
    Camera ParsedCamera;
    std::vector<Camera> Cameras;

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

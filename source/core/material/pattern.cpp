// The shared part of every pattern: the continuous patterns' wave shaping,
// the operations on pattern heads, the built-in colour maps and the random
// double table.
#include "core/material/pattern.h"

#include <cmath>

#include "base/exception.h"
#include "core/material/blendmap.h"
#include "core/material/noise.h"
#include "core/math/randomsequence.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

// Supplies what patterns share: the shaping of a raw pattern value into a blend position, the
// handling of pattern heads, and the built-in colour maps. ContinuousPattern::Evaluate asks the
// subclass for a raw value, then applies frequency, phase and wave shape. Heads work through the
// pattern object they point to, whose warp list collects the transforms, so a head needs a pattern
// before its noise generator is asked for. The colour maps are built together from constant lists
// on first use and then handed out as shared objects.
static_assert(kNoiseRandomDoubleCount == 0x8000, "the noise table is the shared unit table");

// --------------------------------------------------------------------------
// Type codes

const char* Pattern_Type_Name(int type)
{
    // The cases are generated from the type list, so codes and names cannot drift apart, and a
    // code listed twice would not compile.
    switch (type)
    {
#define QEL_PATTERN_TYPE_CASE(name, code, text)                                                                        \
    case code:                                                                                                         \
        return text;
        QEL_PATTERN_TYPES(QEL_PATTERN_TYPE_CASE)
#undef QEL_PATTERN_TYPE_CASE
    default:
        return "unknown";
    }
}

// --------------------------------------------------------------------------
// Class family

BasicPattern::BasicPattern() : noiseGenerator(0) {}

// The warp list owns its elements through unique pointers and cannot be copied member by member. A
// field added to the class must be copied here by hand.
BasicPattern::BasicPattern(const BasicPattern& source) : noiseGenerator(source.noiseGenerator)
{
    Copy_Warps(warps, source.warps);
}

BasicPattern::~BasicPattern() = default;

ColourBlendMapPtr BasicPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Generic);
}

bool BasicPattern::HandlesOwnTurbulence() const
{
    return false;
}

// With these defaults Evaluate hands a raw value in [0, 1] through unchanged, and exponent 1 makes
// the poly wave equal to the ramp.
ContinuousPattern::ContinuousPattern() : waveType(RampWave), waveFrequency(1.0f), wavePhase(0.0f), waveExponent(1.0f) {}

// For example, frequency 2 and phase 0 turn a raw 0.75 into 1.5, which wraps to 0.49999; the
// triangle wave then gives 0.99998. Frequency 0 skips the wrapping and the phase too, so raw
// values above 1 reach the wave shape as they are.
double ContinuousPattern::Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                                   TraceThreadData* thread) const
{
    double value = EvaluateRaw(point, isect, ray, thread);

    // Frequency and phase; the divisor is 1.00001 so that a raw value of
    // exactly 1 stays 1. A NaN frequency counts as not 0.
    if (waveFrequency != 0.0f)
        value = std::fmod(double(waveFrequency) * value + double(wavePhase), 1.00001);

    // fmod keeps the sign of its first argument, so a negative value is still negative here.
    // Subtracting the floor lifts it into range: -0.25 becomes 0.75.
    if (value < 0.0)
        value -= std::floor(value);

    switch (waveType)
    {
    case RampWave:
        return value;
    case SineWave:
        // Moves the sine from [-1, 1] to [0, 1]: value 0 gives 0.5, 0.25 gives 1 and 0.75 gives 0.
        return (Sine_Wave(value) + 1.0) * 0.5;
    case TriangleWave:
        return Triangle_Wave(value);
    case ScallopWave:
        // Half the value makes one hump per period: 0 at both ends and 1 at 0.5.
        return std::fabs(Sine_Wave(value * 0.5));
    case CubicWave:
        // An S-curve that is level at both ends: 0.25 gives 0.15625 and 0.5 stays 0.5.
        return (3.0 - 2.0 * value) * value * value;
    case PolyWave:
        // The value is no longer negative here, so a fractional exponent cannot give NaN through a
        // negative base. Exponent 2 takes 0.5 to 0.25.
        return std::pow(value, double(waveExponent));
    default:
        throw QEL_EXCEPTION("qel::ContinuousPattern::Evaluate", std::string("Unknown Wave Type."));
    }
}

// Facets have no scalar value; the normal perturbation reads the settings of this class directly,
// so a call here is an internal error.
double FacetsPattern::EvaluateRaw(const Vector3d&, const Intersection*, const Ray*, TraceThreadData*) const
{
    throw QEL_EXCEPTION("qel::FacetsPattern::EvaluateRaw",
                        std::string("Internal Error: FacetsPattern::EvaluateRaw() called."));
}

// --------------------------------------------------------------------------
// Pattern heads

void Init_Pattern_Fields(Pattern_Struct& head)
{
    head.Type = NO_PATTERN;
    head.Flags = 0;
    head.pattern = std::make_shared<PlainPattern>();
}

// The pattern is cloned because Transform_Pattern changes its warps in place; with a shared one,
// moving the copy would move the source. The blend map is left to the caller, as in Copy_Tnormal.
void Copy_Pattern_Fields(Pattern_Struct& destination, const Pattern_Struct& source)
{
    destination.Type = source.Type;
    destination.Flags = source.Flags;
    destination.pattern = (source.pattern != nullptr) ? source.pattern->Clone() : PatternPtr();
}

// The pattern's own generator wins and 0 means the scene's. Only in that second case is the thread
// used, and it must then not be null.
unsigned Get_Pattern_Noise_Generator(const BasicPattern& pattern, TraceThreadData* thread)
{
    if (pattern.noiseGenerator != 0)
        return pattern.noiseGenerator;
    return static_cast<unsigned>(thread->GetSceneData()->NoiseGenerator);
}

unsigned Get_Pattern_Noise_Generator(const Pattern_Struct& head, TraceThreadData* thread)
{
    return Get_Pattern_Noise_Generator(*head.pattern, thread);
}

// Successive transforms are folded into one warp at the end of the list. After a warp of another
// kind a new one is appended, so the order of the warps is kept. A head without a pattern is
// ignored.
void Transform_Pattern(Pattern_Struct& head, const Transform* transform)
{
    if (head.pattern == nullptr)
        return;
    WarpList& warps = head.pattern->warps;
    if (warps.empty() || warps.back()->Kind() != WarpKind::Transform)
        warps.push_back(std::unique_ptr<GenericWarp>(new TransformWarp()));
    // The cast relies on the check above: the last warp is a TransformWarp, either found or just
    // added.
    Compose_Transforms(&static_cast<TransformWarp&>(*warps.back()).trans, transform);
}

void Scale_Pattern(Pattern_Struct& head, const Vector3d& factors)
{
    Transform transform;
    Make_Scaling_Transform(&transform, factors);
    Transform_Pattern(head, &transform);
}

void Translate_Pattern(Pattern_Struct& head, const Vector3d& vector)
{
    Transform transform;
    Make_Translation_Transform(&transform, vector);
    Transform_Pattern(head, &transform);
}

// Looks at the first warp only; a classic turbulence further back is not reported. The pointer is
// borrowed from the list and must not outlive that warp.
const ClassicTurbulence* Search_Classic_Turbulence(const WarpList& warps)
{
    if (warps.empty() || warps.front()->Kind() != WarpKind::ClassicTurbulence)
        return nullptr;
    return static_cast<const ClassicTurbulence*>(warps.front().get());
}

// --------------------------------------------------------------------------
// Built-in colour maps

namespace
{

typedef BlendMapEntry<qel_base::TransColour> ColourEntry;

/// A built-in entry: value, red, green, blue; filter and transmit are 0.
/// Plain constants, so the lists exist before any dynamic initialisation.
struct BuiltinEntry
{
    float value, red, green, blue;
};

constexpr BuiltinEntry E(float value, float red, float green, float blue)
{
    return BuiltinEntry{value, red, green, blue};
}

// N is deduced from the list itself, so entries can be added or removed without keeping a count in
// step.
template <std::size_t N> ColourBlendMapPtr MakeBuiltinMap(const BuiltinEntry (&raw)[N])
{
    ColourEntry entries[N];
    for (std::size_t i = 0; i < N; ++i)
        entries[i] =
            ColourEntry{raw[i].value, qel_base::TransColour(raw[i].red, raw[i].green, raw[i].blue, 0.0f, 0.0f)};
    return std::make_shared<ColourBlendMap>(N, entries);
}

// The entry lists, one per map of QEL_BUILTIN_COLOUR_MAPS. Shared values
// make the colour change abruptly there.
constexpr BuiltinEntry kGenericEntries[] = {E(0.0f, 0.0f, 0.0f, 0.0f), E(1.0f, 1.0f, 1.0f, 1.0f)};
constexpr BuiltinEntry kAgateEntries[] = {E(0.0f, 1.0f, 1.0f, 1.0f), E(0.5f, 0.95f, 0.75f, 0.5f),
                                          E(0.5f, 0.9f, 0.7f, 0.5f), E(0.6f, 0.9f, 0.7f, 0.4f),
                                          E(0.6f, 1.0f, 0.7f, 0.4f), E(1.0f, 0.6f, 0.3f, 0.0f)};
// The doubled values leave flat bands: green from 0.4 to 0.6 and blue from 0.6 to 0.8, with
// nothing blended between them.
constexpr BuiltinEntry kBozoEntries[] = {E(0.4f, 1.0f, 1.0f, 1.0f), E(0.4f, 0.0f, 1.0f, 0.0f),
                                         E(0.6f, 0.0f, 1.0f, 0.0f), E(0.6f, 0.0f, 0.0f, 1.0f),
                                         E(0.8f, 0.0f, 0.0f, 1.0f), E(0.8f, 1.0f, 0.0f, 0.0f)};
constexpr BuiltinEntry kBrickEntries[] = {E(0.0f, 0.5f, 0.5f, 0.5f), E(1.0f, 0.6f, 0.15f, 0.15f)};
constexpr BuiltinEntry kCheckerEntries[] = {E(0.0f, 0.0f, 0.0f, 1.0f), E(1.0f, 0.0f, 1.0f, 0.0f)};
constexpr BuiltinEntry kCubicEntries[] = {E(0.0f, 1.0f, 0.0f, 0.0f), E(1.0f, 0.0f, 1.0f, 0.0f),
                                          E(1.0f, 0.0f, 0.0f, 1.0f), E(1.0f, 1.0f, 1.0f, 0.0f),
                                          E(1.0f, 0.0f, 1.0f, 1.0f), E(2.0f, 1.0f, 0.0f, 1.0f)};
constexpr BuiltinEntry kHexagonEntries[] = {E(0.0f, 0.0f, 0.0f, 1.0f), E(1.0f, 0.0f, 1.0f, 0.0f),
                                            E(2.0f, 1.0f, 0.0f, 0.0f)};
constexpr BuiltinEntry kMandelEntries[] = {E(0.001f, 0.0f, 0.0f, 0.0f), E(0.001f, 0.0f, 1.0f, 1.0f),
                                           E(0.012f, 1.0f, 1.0f, 0.0f), E(0.015f, 1.0f, 0.0f, 1.0f),
                                           E(0.1f, 0.0f, 1.0f, 1.0f)};
constexpr BuiltinEntry kMarbleEntries[] = {E(0.0f, 0.9f, 0.8f, 0.8f), E(0.9f, 0.9f, 0.08f, 0.08f),
                                           E(0.9f, 0.0f, 0.0f, 0.0f)};
// The first and last colours are the same, so there is no visible seam where the pattern wraps
// from 1 to 0.
constexpr BuiltinEntry kRadialEntries[] = {E(0.0f, 0.0f, 1.0f, 1.0f), E(0.333f, 1.0f, 1.0f, 0.0f),
                                           E(0.666f, 1.0f, 0.0f, 1.0f), E(1.0f, 0.0f, 1.0f, 1.0f)};
constexpr BuiltinEntry kSquareEntries[] = {E(0.0f, 1.0f, 0.0f, 0.0f), E(1.0f, 0.0f, 1.0f, 0.0f),
                                           E(1.0f, 0.0f, 0.0f, 1.0f), E(1.0f, 1.0f, 1.0f, 0.0f)};
constexpr BuiltinEntry kTriangularEntries[] = {E(0.0f, 1.0f, 0.0f, 0.0f), E(1.0f, 0.0f, 1.0f, 0.0f),
                                               E(1.0f, 0.0f, 0.0f, 1.0f), E(1.0f, 1.0f, 1.0f, 0.0f),
                                               E(1.0f, 0.0f, 1.0f, 1.0f), E(2.0f, 1.0f, 0.0f, 1.0f)};
// Both entries sit at 0.6, so the list holds a single hard edge and no gradual range.
constexpr BuiltinEntry kWoodEntries[] = {E(0.6f, 0.666f, 0.312f, 0.2f), E(0.6f, 0.4f, 0.1333f, 0.066f)};

// A local static is built on the first call, once even if several threads arrive together, and
// does not depend on the order in which other files initialise their globals.
const ColourBlendMapPtr* BuiltinMaps()
{
    static const struct Maps
    {
        ColourBlendMapPtr maps[std::size_t(BuiltinColourMap::Count)];
        Maps()
        {
// Pastes the map's name into the name of its list, so a map added to QEL_BUILTIN_COLOUR_MAPS needs
// a matching k...Entries list above or the file does not compile.
#define QEL_BUILTIN_COLOUR_MAP_MAKE(name, text)                                                                        \
    maps[std::size_t(BuiltinColourMap::name)] = MakeBuiltinMap(k##name##Entries);
            QEL_BUILTIN_COLOUR_MAPS(QEL_BUILTIN_COLOUR_MAP_MAKE)
#undef QEL_BUILTIN_COLOUR_MAP_MAKE
        }
    } builtins;
    return builtins.maps;
}

} // namespace

// The index is not checked, so it must be below Count. Callers share one map object, and a change
// made through the pointer would show everywhere.
ColourBlendMapPtr Get_Builtin_Colour_Map(BuiltinColourMap which)
{
    return BuiltinMaps()[std::size_t(which)];
}

const char* Builtin_Colour_Map_Name(BuiltinColourMap which)
{
    switch (which)
    {
#define QEL_BUILTIN_COLOUR_MAP_CASE(name, text)                                                                        \
    case BuiltinColourMap::name:                                                                                       \
        return text;
        QEL_BUILTIN_COLOUR_MAPS(QEL_BUILTIN_COLOUR_MAP_CASE)
#undef QEL_BUILTIN_COLOUR_MAP_CASE
    default:
        return "unknown";
    }
}

// Builds the maps ahead of time so that no later lookup has to; further calls do nothing.
void Init_Builtin_Colour_Maps()
{
    BuiltinMaps();
}

} // namespace qel

// The pattern model shared by every procedural and image pattern: the head
// that textures, pigments and normals start with, the pattern type codes,
// the class family rooted at BasicPattern (continuous patterns with their
// frequency, phase and wave shaping; discrete patterns that pick an entry),
// the thirteen built-in colour maps, the process-wide table of random
// doubles, and the small operations that copy, transform and inspect a
// pattern head.
//
// Patterns are built by the parser, held through shared pointers and only
// read while rendering: Evaluate may run on any number of threads at once,
// and everything it changes lives in the caller's TraceThreadData.
//
// Defaults of every pattern: no own noise generator (the scene's), no warps,
// ramp wave, frequency 1, phase 0, poly exponent 1.
#ifndef QEL_CORE_MATERIAL_PATTERN_H
#define QEL_CORE_MATERIAL_PATTERN_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/material/warp.h"
#include "core/math/randomsequence.h"
#include "core/math/transform.h"
#include "core/math/vector.h"

namespace qel
{

class BasicPattern;
class ColourBlendMap;
struct Intersection;
class Ray;
class TraceThreadData;

typedef std::shared_ptr<BasicPattern> PatternPtr;
typedef std::shared_ptr<const BasicPattern> ConstPatternPtr;
typedef std::shared_ptr<ColourBlendMap> ColourBlendMapPtr;

// --------------------------------------------------------------------------
// Type codes

/// The pattern type codes of a pattern head: (enumerator, code, printable
/// name). Pigments treat 0 to 4 specially, normals 2 and 4 to 11; every
/// code above 12 is evaluated through the pattern object alone.
#define QEL_PATTERN_TYPES(X)                                                                                           \
    X(NO_PATTERN, 0, "none")                                                                                           \
    X(PLAIN_PATTERN, 1, "plain")                                                                                       \
    X(AVERAGE_PATTERN, 2, "average")                                                                                   \
    X(UV_MAP_PATTERN, 3, "uv_mapping")                                                                                 \
    X(BITMAP_PATTERN, 4, "bitmap")                                                                                     \
    X(WAVES_PATTERN, 5, "waves")                                                                                       \
    X(RIPPLES_PATTERN, 6, "ripples")                                                                                   \
    X(WRINKLES_PATTERN, 7, "wrinkles")                                                                                 \
    X(BUMPS_PATTERN, 8, "bumps")                                                                                       \
    X(QUILTED_PATTERN, 9, "quilted")                                                                                   \
    X(FACETS_PATTERN, 10, "facets")                                                                                    \
    X(DENTS_PATTERN, 11, "dents")                                                                                      \
    X(UNUSED_PATTERN, 12, "unused")                                                                                    \
    X(OBJECT_PATTERN, 13, "object")                                                                                    \
    X(BRICK_PATTERN, 14, "brick")                                                                                      \
    X(DISCRETE_PATTERN, 15, "checker, cubic, hexagon, square, triangular")                                             \
    X(MARBLE_PATTERN, 16, "marble")                                                                                    \
    X(WOOD_PATTERN, 17, "wood")                                                                                        \
    X(AGATE_PATTERN, 18, "agate")                                                                                      \
    X(JULIA_PATTERN, 19, "julia")                                                                                      \
    X(JULIA3_PATTERN, 20, "julia exponent 3")                                                                          \
    X(JULIA4_PATTERN, 21, "julia exponent 4")                                                                          \
    X(JULIAX_PATTERN, 22, "julia exponent 5 to 33")                                                                    \
    X(MANDEL_PATTERN, 23, "mandel")                                                                                    \
    X(MANDEL3_PATTERN, 24, "mandel exponent 3")                                                                        \
    X(MANDEL4_PATTERN, 25, "mandel exponent 4")                                                                        \
    X(MANDELX_PATTERN, 26, "mandel exponent 5 to 33")                                                                  \
    X(MAGNET1M_PATTERN, 27, "magnet 1 mandel")                                                                         \
    X(MAGNET1J_PATTERN, 28, "magnet 1 julia")                                                                          \
    X(MAGNET2M_PATTERN, 29, "magnet 2 mandel")                                                                         \
    X(MAGNET2J_PATTERN, 30, "magnet 2 julia")                                                                          \
    X(CRACKLE_PATTERN, 31, "crackle")                                                                                  \
    X(DENSITY_FILE_PATTERN, 32, "density_file")                                                                        \
    X(IMAGE_PATTERN, 33, "image_pattern")                                                                              \
    X(PAVEMENT_PATTERN, 34, "pavement")                                                                                \
    X(TILING_PATTERN, 35, "tiling")                                                                                    \
    X(GENERIC_PATTERN, 36, "generic")

enum PatternType : std::int16_t
{
#define QEL_PATTERN_TYPE_ENUM(name, code, text) name = code,
    QEL_PATTERN_TYPES(QEL_PATTERN_TYPE_ENUM)
#undef QEL_PATTERN_TYPE_ENUM
};

/// The printable name of a type code; "unknown" outside the table.
const char* Pattern_Type_Name(int type);

/// Bits of a pattern head's Flags.
constexpr std::uint16_t HasFilterFlag = 1;      ///< can let light through (set by post-processing)
constexpr std::uint16_t PostDoneFlag = 4;       ///< post-processed
constexpr std::uint16_t DontScaleBumpsFlag = 8; ///< normals keep their length through the warps

// --------------------------------------------------------------------------
// Pattern head

/// The fields every texture, pigment and normal record starts with. The
/// blend map, whose class depends on the record, is added by PatternHead.
struct Pattern_Struct
{
    std::int16_t Type;
    std::uint16_t Flags;
    PatternPtr pattern; ///< null only transiently

    Pattern_Struct() : Type(NO_PATTERN), Flags(0) {}
};

/// A pattern head with the blend map of its record's kind: a colour or
/// pigment map for pigments, a normal or slope map for normals, a texture
/// map for textures.
template <typename MapT> struct PatternHead : Pattern_Struct
{
    typedef MapT BlendMapType;
    std::shared_ptr<MapT> Blend_Map;
};

/// Type 0, Flags 0 and a new plain pattern; the blend map is left alone.
void Init_Pattern_Fields(Pattern_Struct& head);

/// Type and Flags copied; the pattern becomes a Clone of the source's (null
/// stays null). The blend map is not touched: callers share or copy it.
void Copy_Pattern_Fields(Pattern_Struct& destination, const Pattern_Struct& source);

/// Releases the blend map, then the pattern.
template <typename MapT> void Destroy_Pattern_Fields(PatternHead<MapT>& head)
{
    head.Blend_Map.reset();
    head.pattern.reset();
}

/// The pattern's own noise generator, or the scene's default when it has
/// none (0).
unsigned Get_Pattern_Noise_Generator(const BasicPattern& pattern, TraceThreadData* thread);
unsigned Get_Pattern_Noise_Generator(const Pattern_Struct& head, TraceThreadData* thread);

/// Composes the transform into the pattern's last warp when that is a
/// TransformWarp, else appends a new TransformWarp holding it. A head
/// without a pattern is left unchanged.
void Transform_Pattern(Pattern_Struct& head, const Transform* transform);
void Scale_Pattern(Pattern_Struct& head, const Vector3d& factors);
void Translate_Pattern(Pattern_Struct& head, const Vector3d& vector);

/// The first warp of the list when it is a ClassicTurbulence, else null.
const ClassicTurbulence* Search_Classic_Turbulence(const WarpList& warps);

// --------------------------------------------------------------------------
// Built-in colour maps

/// The thirteen colour maps used when a scene gives a pattern none:
/// (enumerator, name).
#define QEL_BUILTIN_COLOUR_MAPS(X)                                                                                     \
    X(Generic, "generic")                                                                                              \
    X(Agate, "agate")                                                                                                  \
    X(Bozo, "bozo")                                                                                                    \
    X(Brick, "brick")                                                                                                  \
    X(Checker, "checker")                                                                                              \
    X(Cubic, "cubic")                                                                                                  \
    X(Hexagon, "hexagon")                                                                                              \
    X(Mandel, "mandel")                                                                                                \
    X(Marble, "marble")                                                                                                \
    X(Radial, "radial")                                                                                                \
    X(Square, "square")                                                                                                \
    X(Triangular, "triangular")                                                                                        \
    X(Wood, "wood")

enum class BuiltinColourMap : std::uint8_t
{
#define QEL_BUILTIN_COLOUR_MAP_ENUM(name, text) name,
    QEL_BUILTIN_COLOUR_MAPS(QEL_BUILTIN_COLOUR_MAP_ENUM)
#undef QEL_BUILTIN_COLOUR_MAP_ENUM
        Count
};

/// A new reference to a built-in map. The maps are built on first use and
/// live until the program ends; they must never be changed.
ColourBlendMapPtr Get_Builtin_Colour_Map(BuiltinColourMap which);

/// The map's name, "generic" for Generic.
const char* Builtin_Colour_Map_Name(BuiltinColourMap which);

/// Builds every built-in map now (they are otherwise built on first use);
/// for start-up code that wants them in place before any thread runs.
void Init_Builtin_Colour_Maps();

// --------------------------------------------------------------------------
// Random doubles

constexpr std::size_t kNoiseRandomDoubleCount = 32768;

/// 32768 uniform doubles in [0, 1) from an MT19937 seeded with 5489, in
/// draw order; cells, crackle and the facets normal index it modulo its
/// length. The process's one UnitRandomDoubleTable(), not a copy of it,
/// made on first use.
inline const std::vector<double>& Noise_Random_Doubles()
{
    return UnitRandomDoubleTable();
}

// --------------------------------------------------------------------------
// Class family

/// The base of every pattern: a function of a pattern-space point (and, for
/// a few kinds, of the hit and the ray) to one number. Copying is for Clone
/// only.
class BasicPattern
{
public:
    BasicPattern();
    BasicPattern(const BasicPattern& source); ///< clones every warp
    BasicPattern& operator=(const BasicPattern&) = delete;
    virtual ~BasicPattern();

    /// A new, independent copy of the same class.
    virtual PatternPtr Clone() const = 0;
    /// The pattern value at a point already carried through the warps;
    /// isect and ray are null where there is no surface hit.
    virtual double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                            TraceThreadData* thread) const = 0;
    /// The built-in map used when the scene gives none; the generic map
    /// unless a class says otherwise.
    virtual ColourBlendMapPtr GetDefaultColourMap() const;
    /// The number of entries a discrete pattern indexes; 0 when continuous.
    virtual unsigned int GetDiscreteEntryCount() const = 0;
    /// Whether the pattern applies its classic turbulence itself, so that
    /// Warp_Point must leave it out.
    virtual bool HandlesOwnTurbulence() const;

    std::uint8_t noiseGenerator; ///< 0: the scene's default, else 1 to 3
    WarpList warps;              ///< applied by the caller before Evaluate; owned

protected:
    /// The Clone of every concrete class: its copy constructor in a new
    /// shared pointer.
    template <typename T> static PatternPtr CloneAs(const T& pattern) { return std::make_shared<T>(pattern); }
};

/// A pattern whose value is a real number, normally in [0, 1]: the raw
/// value of EvaluateRaw, scaled by the frequency, shifted by the phase,
/// wrapped and shaped by the wave type.
class ContinuousPattern : public BasicPattern
{
public:
    /// Wave shapes of waveType.
    enum WaveType : std::uint8_t
    {
        RampWave = 0,
        SineWave = 1,
        TriangleWave = 2,
        ScallopWave = 3,
        CubicWave = 4,
        PolyWave = 5
    };

    ContinuousPattern();
    ContinuousPattern(const ContinuousPattern&) = default;

    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const final;
    unsigned int GetDiscreteEntryCount() const final { return 0; }

    /// The unshaped value of the class.
    virtual double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                               TraceThreadData* thread) const = 0;

    std::uint8_t waveType;
    float waveFrequency; ///< 0 leaves the raw value unwrapped
    float wavePhase;
    float waveExponent; ///< of the poly wave
};

/// A pattern whose value is an entry index 0 to N-1 (N its
/// GetDiscreteEntryCount), which picks that entry of the record's map.
class DiscretePattern : public BasicPattern
{
public:
    DiscretePattern() = default;
    DiscretePattern(const DiscretePattern&) = default;
};

/// The pattern of a plain colour, and the one every new head starts with:
/// always entry 0 of one.
class PlainPattern final : public DiscretePattern
{
public:
    PlainPattern() = default;
    PlainPattern(const PlainPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d&, const Intersection*, const Ray*, TraceThreadData*) const override { return 0.0; }
    unsigned int GetDiscreteEntryCount() const override { return 1; }
    bool HandlesOwnTurbulence() const override { return true; }
};

/// The base of the noise patterns (bozo, bumps, spotted).
class NoisePattern : public ContinuousPattern
{
public:
    NoisePattern() = default;
    NoisePattern(const NoisePattern&) = default;
};

/// The base of the two spiral patterns.
class SpiralPattern : public ContinuousPattern
{
public:
    SpiralPattern() : arms(0) {}
    SpiralPattern(const SpiralPattern&) = default;

    std::int16_t arms;
};

/// The base of the Julia, Mandelbrot and magnet patterns. Exterior and
/// interior types choose how points that escape or stay are coloured.
class FractalPattern : public ContinuousPattern
{
public:
    FractalPattern() : maxIterations(0), exteriorFactor(1.0), interiorFactor(1.0), exteriorType(1), interiorType(0) {}
    FractalPattern(const FractalPattern&) = default;

    /// The value of an orbit that escaped in `iteration` (counted from 0)
    /// with the last value re + i·im, by exteriorType.
    double ExteriorColour(int iteration, double re, double im) const;
    /// The value of an orbit that stayed bounded, ending at re + i·im with
    /// the smallest squared modulus minModulus, by interiorType.
    double InteriorColour(double re, double im, double minModulus) const;

    std::int32_t maxIterations;
    double exteriorFactor;
    double interiorFactor;
    std::uint8_t exteriorType;
    std::uint8_t interiorType;
};

/// The base of the Mandelbrot-set patterns (and the magnets' Mandelbrot
/// forms); the conversions between exponents construct from any
/// FractalPattern.
class MandelPattern : public FractalPattern
{
public:
    MandelPattern() = default;
    MandelPattern(const MandelPattern&) = default;
    /// Takes the BasicPattern, ContinuousPattern and FractalPattern parts.
    explicit MandelPattern(const FractalPattern& source) : FractalPattern(source) {}
};

/// The facets normal's parameters. Facets exists only as a normal (type
/// code 10), whose perturbation reads these fields; the pattern itself is
/// never evaluated.
///   size 0.1, coords 0, metric 2
class FacetsPattern final : public ContinuousPattern
{
public:
    FacetsPattern() : facetsSize(0.1), facetsCoords(0.0), facetsMetric(2.0) {}
    FacetsPattern(const FacetsPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    /// Always throws: evaluating facets is an internal error.
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    double facetsSize;
    double facetsCoords;
    double facetsMetric;
};

} // namespace qel

#endif

// Blend maps: value-ordered lists of entries that turn a pattern value into
// what a material needs at a point: a colour (colour_map), a pigment
// (pigment_map, density_map), a normal (normal_map), a slope (slope_map) or a
// texture (texture_map). A lookup finds the two entries around the value and
// blends them; colour and pigment maps blend in one of four modes, three of
// which work through gamma curves.
//
// Maps are built complete by the parser and shared by the records that use
// them; render threads only read them, and the lookups write nothing but
// their outputs. Pigment, normal and texture maps own their entries'
// payloads and release them with the map.
#ifndef QEL_CORE_MATERIAL_BLENDMAP_H
#define QEL_CORE_MATERIAL_BLENDMAP_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "base/image/colourspace.h"
#include "core/material/texturelist.h"
#include "core/math/vector.h"

namespace qel
{

struct Intersection;
struct Pigment_Struct;
class Ray;
struct Tnormal_Struct;
class TraceThreadData;

/// The map kinds: (enumerator, Type value, the scene-language keyword).
#define QEL_BLEND_MAP_KINDS(X)                                                                                         \
    X(PigmentBlendMapType, 0, "pigment_map")                                                                           \
    X(NormalBlendMapType, 1, "normal_map")                                                                             \
    X(TextureBlendMapType, 4, "texture_map")                                                                           \
    X(ColourBlendMapType, 5, "colour_map")                                                                             \
    X(SlopeBlendMapType, 6, "slope_map")                                                                               \
    X(DensityBlendMapType, 7, "density_map")

enum BlendMapTypeCode : std::int32_t
{
#define QEL_BLEND_MAP_KIND_ENUM(name, code, text) name = code,
    QEL_BLEND_MAP_KINDS(QEL_BLEND_MAP_KIND_ENUM)
#undef QEL_BLEND_MAP_KIND_ENUM
};

/// The keyword of a map kind ("colour_map", ...); "unknown" outside the
/// table.
const char* Blend_Map_Kind_Name(int type);

/// One entry: the pattern value at which the payload applies.
template <typename T> struct BlendMapEntry
{
    float value;
    T Vals;
};

/// Which entries a value falls between: the upper (current) entry alone, or
/// the lower (previous) entry with weight `weight` and the upper one with
/// 1 - weight.
template <typename T> struct BlendMapSearch
{
    const BlendMapEntry<T>* previous;
    const BlendMapEntry<T>* current;
    double weight;
    bool blend;
};

/// The common list of entries; lookups assume the values do not decrease.
template <typename T> class BlendMap
{
public:
    typedef BlendMapEntry<T> Entry;
    typedef std::vector<Entry> Vector;

    explicit BlendMap(int type) : Type(type) {}
    BlendMap(const BlendMap&) = delete;
    BlendMap& operator=(const BlendMap&) = delete;
    virtual ~BlendMap() = default;

    /// Finds the entries around x. x at or above the last value, at or below
    /// the first, equal to an entry's value, or NaN uses one entry alone.
    /// The map must have an entry.
    BlendMapSearch<T> Search(double x) const
    {
        const Entry* entries = Blend_Map_Entries.data();
        const std::size_t last = Blend_Map_Entries.size() - 1;
        BlendMapSearch<T> result;
        result.weight = 0.0;
        result.blend = false;
        result.previous = nullptr;
        if (x >= entries[last].value)
        {
            result.current = &entries[last];
            return result;
        }
        std::size_t i = 0;
        while (i < last && entries[i].value < x)
            ++i;
        result.current = &entries[i];
        if (i == 0 || x == entries[i].value)
            return result;
        result.previous = &entries[i - 1];
        // Numerator in double, the difference of the two entry values in
        // single precision, the quotient in double.
        const float span = entries[i].value - entries[i - 1].value;
        result.weight = (double(entries[i].value) - x) / double(span);
        result.blend = true;
        return result;
    }

    std::int32_t Type;
    Vector Blend_Map_Entries;
};

/// How pigments use colour and pigment maps.
class GenericPigmentBlendMap
{
public:
    GenericPigmentBlendMap() : blendMode(0) {}
    GenericPigmentBlendMap(const GenericPigmentBlendMap&) = delete;
    GenericPigmentBlendMap& operator=(const GenericPigmentBlendMap&) = delete;
    virtual ~GenericPigmentBlendMap() = default;

    /// The colour at a pattern value. False when an image map involved had
    /// no colour for the point.
    virtual bool Compute(qel_base::TransColour& out, double value, const Vector3d& point, const Intersection* isect,
                         const Ray* ray, TraceThreadData* thread) const = 0;
    /// The entries averaged with their values as weights. A map whose
    /// weights sum to zero gives black without filter or transmit.
    virtual void ComputeAverage(qel_base::TransColour& out, const Vector3d& point, const Intersection* isect,
                                const Ray* ray, TraceThreadData* thread) const = 0;
    /// The first entry at the hit's surface coordinates.
    virtual bool ComputeUVMapped(qel_base::TransColour& out, const Intersection* isect, const Ray* ray,
                                 TraceThreadData* thread) const = 0;
    /// Turns filter into transmit in every entry (legacy scenes).
    virtual void ConvertFilterToTransmit() = 0;
    /// Post-processes the entries; sets hasFilter when one can let light
    /// through (never clears it).
    virtual void Post(bool& hasFilter) = 0;

    /// Combines c1 with weight w1 and c2 with weight w2 by blendMode, through
    /// the scene's working gamma and blendGamma. out may be c1 or c2.
    void Blend(qel_base::TransColour& out, const qel_base::TransColour& c1, double w1, const qel_base::TransColour& c2,
               double w2, TraceThreadData* thread) const;

    std::int32_t blendMode;                ///< 0 plain, 1 linear light, 2 blend gamma, 3 luminance in blend gamma
    qel_base::SharedGammaCurve blendGamma; ///< working gamma to blend gamma; null when none was given
};

/// How normals use normal and slope maps.
class GenericNormalBlendMap
{
public:
    GenericNormalBlendMap() = default;
    GenericNormalBlendMap(const GenericNormalBlendMap&) = delete;
    GenericNormalBlendMap& operator=(const GenericNormalBlendMap&) = delete;
    virtual ~GenericNormalBlendMap() = default;

    /// Post-processes the entry normals; dontScaleBumps is handed down to
    /// each of them.
    virtual void Post(bool dontScaleBumps) = 0;
    /// Replaces the normal by the entries' perturbations averaged with their
    /// values as weights. A map whose weights sum to zero leaves it as it
    /// was.
    virtual void ComputeAverage(const Vector3d& point, Vector3d& normal, Intersection* isect, const Ray* ray,
                                TraceThreadData* thread) const = 0;
};

class ColourBlendMap final : public BlendMap<qel_base::TransColour>, public GenericPigmentBlendMap
{
public:
    ColourBlendMap();
    /// A map of n entries copied from `entries`, in order.
    ColourBlendMap(std::size_t n, const Entry* entries);

    bool Compute(qel_base::TransColour& out, double value, const Vector3d& point, const Intersection* isect,
                 const Ray* ray, TraceThreadData* thread) const override;
    void ComputeAverage(qel_base::TransColour& out, const Vector3d& point, const Intersection* isect, const Ray* ray,
                        TraceThreadData* thread) const override;
    bool ComputeUVMapped(qel_base::TransColour& out, const Intersection* isect, const Ray* ray,
                         TraceThreadData* thread) const override;
    void ConvertFilterToTransmit() override;
    void Post(bool& hasFilter) override;

    /// Replaces every entry with a copy of `entries`.
    void Set(const Vector& entries);
};

/// A pigment_map (Type 0) or density_map (Type 7); owns its entry pigments.
class PigmentBlendMap final : public BlendMap<Pigment_Struct*>, public GenericPigmentBlendMap
{
public:
    explicit PigmentBlendMap(int type);
    ~PigmentBlendMap() override;

    bool Compute(qel_base::TransColour& out, double value, const Vector3d& point, const Intersection* isect,
                 const Ray* ray, TraceThreadData* thread) const override;
    void ComputeAverage(qel_base::TransColour& out, const Vector3d& point, const Intersection* isect, const Ray* ray,
                        TraceThreadData* thread) const override;
    bool ComputeUVMapped(qel_base::TransColour& out, const Intersection* isect, const Ray* ray,
                         TraceThreadData* thread) const override;
    void ConvertFilterToTransmit() override;
    void Post(bool& hasFilter) override;
};

/// Owns its entry normals.
class NormalBlendMap final : public BlendMap<Tnormal_Struct*>, public GenericNormalBlendMap
{
public:
    NormalBlendMap();
    ~NormalBlendMap() override;

    void Post(bool dontScaleBumps) override;
    void ComputeAverage(const Vector3d& point, Vector3d& normal, Intersection* isect, const Ray* ray,
                        TraceThreadData* thread) const override;
};

/// Entries of (height, slope).
class SlopeBlendMap final : public BlendMap<Vector2d>, public GenericNormalBlendMap
{
public:
    SlopeBlendMap();

    void Post(bool) override {}
    void ComputeAverage(const Vector3d&, Vector3d&, Intersection*, const Ray*, TraceThreadData*) const override {}

    /// Replaces every entry with a copy of `entries`.
    void Set(const Vector& entries);
};

/// Entries of texture lists, each holding one reference that the map drops
/// when it is destroyed.
class TextureBlendMap final : public BlendMap<TextureListPtr>
{
public:
    TextureBlendMap();
};

typedef std::shared_ptr<GenericPigmentBlendMap> GenericPigmentBlendMapPtr;
typedef std::shared_ptr<GenericNormalBlendMap> GenericNormalBlendMapPtr;
typedef std::shared_ptr<PigmentBlendMap> PigmentBlendMapPtr;
typedef std::shared_ptr<NormalBlendMap> NormalBlendMapPtr;
typedef std::shared_ptr<SlopeBlendMap> SlopeBlendMapPtr;
typedef std::shared_ptr<TextureBlendMap> TextureBlendMapPtr;
// ColourBlendMapPtr is declared with the pattern model.
typedef std::shared_ptr<ColourBlendMap> ColourBlendMapPtr;

/// New empty maps; colour and pigment maps start in blend mode 0 without a
/// blend gamma.
ColourBlendMapPtr Create_Colour_Blend_Map();
/// type: PigmentBlendMapType or DensityBlendMapType.
PigmentBlendMapPtr Create_Pigment_Blend_Map(int type);
NormalBlendMapPtr Create_Normal_Blend_Map();
SlopeBlendMapPtr Create_Slope_Blend_Map();
TextureBlendMapPtr Create_Texture_Blend_Map();

/// The slope map's cubic Hermite height at x; x itself without a map.
double Slope_Map_Value(double x, const SlopeBlendMap* map);

} // namespace qel

#endif

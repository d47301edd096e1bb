// Blend-map lookups, the four blend modes, averaging, uv mapping,
// post-processing and the filter-to-transmit conversion of legacy scenes.
#include "core/material/blendmap.h"

#include <cmath>

#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/render/scenedata.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

namespace qel
{

using qel_base::GammaCurve;
using qel_base::SharedGammaCurve;
using qel_base::TransColour;

// Turns a pattern value into a blended colour or a slope-curve height, and averages,
// post-processes and releases map entries. A lookup calls Search, which yields either one entry or
// a pair with the lower entry's weight; colour maps pass the stored pair straight to Blend, while
// pigment maps evaluate the pigments first. Blend picks its formula from blendMode, taking the
// working gamma from the thread's scene data and the blend gamma from the map. Set and
// ConvertFilterToTransmit change the entries, so they must finish before render threads read the
// map. A map needs at least one entry before its first lookup.
const char* Blend_Map_Kind_Name(int type)
{
    switch (type)
    {
#define QEL_BLEND_MAP_KIND_CASE(name, code, text)                                                                      \
    case code:                                                                                                         \
        return text;
        // Expands to one case per row of the kind table, so a row added there is named here too,
        // and two rows with the same code fail to compile.
        QEL_BLEND_MAP_KINDS(QEL_BLEND_MAP_KIND_CASE)
#undef QEL_BLEND_MAP_KIND_CASE
    default:
        return "unknown";
    }
}

namespace
{

/// The filter and transmit of a pigment that may let light through:
/// |channel × filter + transmit| ≥ 1e-10 for red, green or blue, the product
/// in single precision.
inline bool LetsLightThrough(const TransColour& c)
{
    for (int i = 0; i < 3; ++i)
    {
        // A black channel filters nothing: with filter 1 and transmit 0 its product is 0, so only
        // transmit can make it count.
        const float product = c[i] * c.filter();
        if (std::fabs(product + c.transm()) >= 1e-10)
            return true;
    }
    return false;
}

/// transmit := 1 − (1 − filter − transmit) in single precision, filter := 0.
/// Leaves colours that would not change untouched, so that maps shared with
/// other scenes are never written to.
inline void FilterToTransmit(TransColour& c)
{
    // Filter 0.25 and transmit 0.5 give inner 0.25 and transmit 0.75. The two rounded subtractions
    // can differ in the last bit from a direct filter + transmit.
    const float inner = 1.0f - c.filter() - c.transm();
    const float transmit = 1.0f - inner;
    if (c.transm() != transmit)
        c.transm() = transmit;
    if (c.filter() != 0.0f)
        c.filter() = 0.0f;
}

/// Each channel c1·w1 + c2·w2: each product rounded to single precision,
/// then the single-precision sum.
inline void PlainBlend(TransColour& out, const TransColour& c1, double w1, const TransColour& c2, double w2)
{
    // The weights are used as given, not normalised. Each channel is read before it is written, so
    // out may be c1 or c2.
    for (int i = 0; i < 5; ++i)
        out[i] = float(double(c1[i]) * w1) + float(double(c2[i]) * w2);
}

inline bool IsActive(const SharedGammaCurve& curve)
{
    // A missing curve and a neutral one count alike, which spares callers an encode and decode
    // round trip that changes nothing.
    return curve != nullptr && !curve->IsNeutral();
}

inline void DecodeAll(TransColour& c, const GammaCurve& curve)
{
    for (int i = 0; i < 5; ++i)
        c[i] = curve.Decode(c[i]);
}

inline void EncodeAll(TransColour& c, const GammaCurve& curve)
{
    for (int i = 0; i < 5; ++i)
        c[i] = curve.Encode(c[i]);
}

/// Mode 1: all five channels blended in linear light when the working
/// gamma is active.
inline void LinearBlend(TransColour& out, const TransColour& c1, double w1, const TransColour& c2, double w2,
                        const GammaCurve* working)
{
    if (working == nullptr)
    {
        PlainBlend(out, c1, w1, c2, w2);
        return;
    }
    // Decoding works on copies because the inputs are const and out may be one of them.
    TransColour d1(c1), d2(c2);
    DecodeAll(d1, *working);
    DecodeAll(d2, *working);
    PlainBlend(out, d1, w1, d2, w2);
    EncodeAll(out, *working);
}

inline float Luminance(const TransColour& c)
{
    // The factors add up to 1, so a grey keeps its own value as luminance. Filter and transmit
    // play no part.
    return float(0.297 * double(c.red()) + 0.589 * double(c.green()) + 0.114 * double(c.blue()));
}

} // namespace

// --------------------------------------------------------------------------
// Blend modes

void GenericPigmentBlendMap::Blend(TransColour& out, const TransColour& c1, double w1, const TransColour& c2, double w2,
                                   TraceThreadData* thread) const
{
    // Mode 0 and any value outside 1 to 3 end here, so an unknown mode still gives a plain blend.
    if (blendMode < 1 || blendMode > 3)
    {
        PlainBlend(out, c1, w1, c2, w2);
        return;
    }

    // The thread's scene data holds the working gamma for the duration of
    // the call.
    const SceneData* scene = thread != nullptr ? thread->GetSceneData().get() : nullptr;
    const GammaCurve* working =
        (scene != nullptr && IsActive(scene->WorkingGamma)) ? scene->WorkingGamma.get() : nullptr;
    const GammaCurve* blend = IsActive(blendGamma) ? blendGamma.get() : nullptr;

    if (blendMode == 1)
    {
        LinearBlend(out, c1, w1, c2, w2, working);
        return;
    }

    if (blendMode == 2)
    {
        // Without an active blend gamma all five channels are blended plainly, even if a working
        // gamma is active.
        if (blend == nullptr)
        {
            PlainBlend(out, c1, w1, c2, w2);
            return;
        }
        TransColour result;
        for (int i = 0; i < 3; ++i)
            result[i] =
                blend->Decode(float(double(blend->Encode(c1[i])) * w1) + float(double(blend->Encode(c2[i])) * w2));
        // Filter and transmit do not go through the blend gamma; they are mixed in linear light
        // when the working gamma is active, otherwise as stored.
        for (int i = 3; i < 5; ++i)
        {
            float a = c1[i], b = c2[i];
            if (working != nullptr)
            {
                a = working->Decode(a);
                b = working->Decode(b);
            }
            float r = float(double(a) * w1) + float(double(b) * w2);
            result[i] = (working != nullptr) ? working->Encode(r) : r;
        }
        out = result;
        return;
    }

    // Mode 3: the colour blended in linear light, its luminance in the blend
    // gamma.
    if (blend == nullptr && working == nullptr)
    {
        PlainBlend(out, c1, w1, c2, w2);
        return;
    }
    // Both luminances must be taken before LinearBlend runs, because out may be c1 or c2 and would
    // by then hold the blend.
    const float l1 = Luminance(c1);
    const float l2 = Luminance(c2);
    float target;
    if (blend != nullptr)
        target = blend->Decode(float(double(blend->Encode(l1)) * w1) + float(double(blend->Encode(l2)) * w2));
    else
        target = float(double(l1) * w1) + float(double(l2) * w2);
    LinearBlend(out, c1, w1, c2, w2, working);
    const float l = Luminance(out);
    // Scaling moves the blend to the target luminance and keeps its channel ratios: target 0.5
    // over luminance 0.4 gives 1.25, so red 0.32 becomes 0.4. Filter and transmit stay as blended.
    // A luminance near zero skips the step, which would otherwise divide by almost nothing.
    if (std::fabs(l) >= 1e-10)
    {
        const float scale = target / l;
        out.red() *= scale;
        out.green() *= scale;
        out.blue() *= scale;
    }
}

// --------------------------------------------------------------------------
// Colour maps

ColourBlendMap::ColourBlendMap() : BlendMap<TransColour>(ColourBlendMapType) {}

ColourBlendMap::ColourBlendMap(std::size_t n, const Entry* entries) : BlendMap<TransColour>(ColourBlendMapType)
{
    Blend_Map_Entries.reserve(n);
    for (std::size_t i = 0; i < n; ++i)
        Blend_Map_Entries.push_back(entries[i]);
}

bool ColourBlendMap::Compute(TransColour& out, double value, const Vector3d&, const Intersection*, const Ray*,
                             TraceThreadData* thread) const
{
    // For entries at 0.2 and 0.6, value 0.3 gives weight (0.6 − 0.3) / 0.4 = 0.75 for the lower
    // entry and 0.25 for the upper. When s.blend is false, s.previous is null and must not be
    // read.
    const BlendMapSearch<TransColour> s = Search(value);
    if (!s.blend)
        out = s.current->Vals;
    else
        Blend(out, s.previous->Vals, s.weight, s.current->Vals, 1.0 - s.weight, thread);
    return true;
}

// The entry values serve as weights here, not as positions: values 1 and 3 give shares of 0.25 and
// 0.75. The blend mode and gamma curves are not applied.
void ColourBlendMap::ComputeAverage(TransColour& out, const Vector3d&, const Intersection*, const Ray*,
                                    TraceThreadData*) const
{
    TransColour sum;
    float total = 0.0f;
    for (const Entry& e : Blend_Map_Entries)
    {
        for (int i = 0; i < 5; ++i)
            sum[i] += e.Vals[i] * e.value;
        total += e.value;
    }
    if (total == 0.0f)
    {
        // Nothing to average: no colour rather than a division by zero.
        out = TransColour();
        return;
    }
    for (int i = 0; i < 5; ++i)
        out[i] = float(double(sum[i]) / double(total));
}

bool ColourBlendMap::ComputeUVMapped(TransColour& out, const Intersection*, const Ray*, TraceThreadData*) const
{
    // A stored colour is the same at every point, so no surface coordinates are needed. The map
    // must not be empty, as front() has no defined result then.
    out = Blend_Map_Entries.front().Vals;
    return true;
}

void ColourBlendMap::ConvertFilterToTransmit()
{
    for (Entry& e : Blend_Map_Entries)
        FilterToTransmit(e.Vals);
}

void ColourBlendMap::Post(bool& hasFilter)
{
    // One translucent entry settles the answer, so the scan stops there; if none is found,
    // hasFilter keeps the caller's value.
    for (const Entry& e : Blend_Map_Entries)
    {
        if (LetsLightThrough(e.Vals))
        {
            hasFilter = true;
            return;
        }
    }
}

void ColourBlendMap::Set(const Vector& entries)
{
    // The copy is completed before the swap, so a failed allocation leaves the old entries in
    // place, and passing the map's own list works.
    Vector copy;
    copy.reserve(entries.size());
    copy.insert(copy.end(), entries.begin(), entries.end());
    Blend_Map_Entries.swap(copy);
}

// --------------------------------------------------------------------------
// Pigment maps

PigmentBlendMap::PigmentBlendMap(int type) : BlendMap<Pigment_Struct*>(type) {}

PigmentBlendMap::~PigmentBlendMap()
{
    // Each entry's pointer is released once, so a pigment must not be stored in two entries or two
    // maps. The deleted copy operations keep a map copy from sharing them.
    for (Entry& e : Blend_Map_Entries)
        Destroy_Pigment(e.Vals);
}

bool PigmentBlendMap::Compute(TransColour& out, double value, const Vector3d& point, const Intersection* isect,
                              const Ray* ray, TraceThreadData* thread) const
{
    const BlendMapSearch<Pigment_Struct*> s = Search(value);
    // The upper pigment goes straight into out, which is already the final answer when no blend is
    // needed; the lower one is evaluated only for a real pair.
    bool found = Compute_Pigment(out, s.current->Vals, point, isect, ray, thread);
    if (!s.blend)
        return found;
    TransColour lower;
    // The call stands left of || so that it runs even when found is already true; with the
    // operands swapped, lower would stay unevaluated. One pigment with a colour is enough for a
    // true result.
    found = Compute_Pigment(lower, s.previous->Vals, point, isect, ray, thread) || found;
    Blend(out, lower, s.weight, out, 1.0 - s.weight, thread);
    return found;
}

void PigmentBlendMap::ComputeAverage(TransColour& out, const Vector3d& point, const Intersection* isect, const Ray* ray,
                                     TraceThreadData* thread) const
{
    TransColour sum;
    float total = 0.0f;
    for (const Entry& e : Blend_Map_Entries)
    {
        TransColour c;
        // The returned flag is not used, so each entry adds its weight to the total whether or not
        // it found a colour.
        Compute_Pigment(c, e.Vals, point, isect, ray, thread);
        for (int i = 0; i < 5; ++i)
            sum[i] += c[i] * e.value;
        total += e.value;
    }
    if (total == 0.0f)
    {
        // Nothing to average: no colour rather than a division by zero.
        out = TransColour();
        return;
    }
    for (int i = 0; i < 5; ++i)
        out[i] = float(double(sum[i]) / double(total));
}

bool PigmentBlendMap::ComputeUVMapped(TransColour& out, const Intersection* isect, const Ray* ray,
                                      TraceThreadData* thread) const
{
    // The pigment is evaluated at (u, v, 0) instead of the hit point. A hit without an object uses
    // (0, 0, 0), but isect itself must not be null.
    Vector2d uv(0.0, 0.0);
    if (isect->Object != nullptr)
        isect->Object->UVCoord(uv, isect, thread);
    return Compute_Pigment(out, Blend_Map_Entries.front().Vals, Vector3d(uv[0], uv[1], 0.0), isect, ray, thread);
}

void PigmentBlendMap::ConvertFilterToTransmit()
{
    for (Entry& e : Blend_Map_Entries)
        Convert_Pigment_Filter_To_Transmit(e.Vals);
}

void PigmentBlendMap::Post(bool& hasFilter)
{
    // Unlike the colour map's scan, this goes on after hasFilter is set, because each pigment
    // needs its own post-processing.
    for (Entry& e : Blend_Map_Entries)
        Post_Pigment(e.Vals, &hasFilter);
}

// --------------------------------------------------------------------------
// Normal and slope maps

NormalBlendMap::NormalBlendMap() : BlendMap<Tnormal_Struct*>(NormalBlendMapType) {}

NormalBlendMap::~NormalBlendMap()
{
    for (Entry& e : Blend_Map_Entries)
        Destroy_Tnormal(e.Vals);
}

void NormalBlendMap::Post(bool dontScaleBumps)
{
    for (Entry& e : Blend_Map_Entries)
    {
        // The flag has to be set before Post_Tnormal is called, so that it is in place while the
        // entry is processed.
        if (dontScaleBumps && e.Vals != nullptr)
            e.Vals->Flags |= DontScaleBumpsFlag;
        Post_Tnormal(e.Vals);
    }
}

void NormalBlendMap::ComputeAverage(const Vector3d& point, Vector3d& normal, Intersection* isect, const Ray* ray,
                                    TraceThreadData* thread) const
{
    Vector3d sum;
    float total = 0.0f;
    for (const Entry& e : Blend_Map_Entries)
    {
        // Each entry perturbs the same incoming normal rather than the previous entry's result, so
        // normal must stay unwritten until the loop ends. The mean is not brought back to unit
        // length: two unit vectors at right angles with equal weights average to a length of about
        // 0.707.
        Vector3d perturbed = normal;
        Perturb_Normal(perturbed, e.Vals, point, isect, ray, thread);
        sum += double(e.value) * perturbed;
        total += e.value;
    }
    // Weights that sum to zero leave the normal unperturbed.
    if (total != 0.0f)
        normal = sum / double(total);
}

SlopeBlendMap::SlopeBlendMap() : BlendMap<Vector2d>(SlopeBlendMapType) {}

void SlopeBlendMap::Set(const Vector& entries)
{
    Vector copy;
    copy.reserve(entries.size());
    copy.insert(copy.end(), entries.begin(), entries.end());
    Blend_Map_Entries.swap(copy);
}

double Slope_Map_Value(double x, const SlopeBlendMap* map)
{
    if (map == nullptr)
        return x;
    const BlendMapSearch<Vector2d> s = map->Search(x);
    // At or beyond either end of the map, and exactly on an entry, the height is that entry's own
    // and its slope is not used.
    if (!s.blend)
        return s.current->Vals[0];
    // The weight belongs to the lower entry, so t runs from 0 there to 1 at the upper one. The
    // slopes are taken per unit of t, not per unit of x, so the same slope is steeper in x across
    // a narrower interval.
    const double t = 1.0 - s.weight;
    const double h0 = s.previous->Vals[0], s0 = s.previous->Vals[1];
    const double h1 = s.current->Vals[0], s1 = s.current->Vals[1];
    // The cubic gives h0 at t = 0 and h1 at t = 1, with slopes s0 and s1 there, so neighbouring
    // intervals meet in height. Heights 0 and 1 with zero slopes give d = −1 and, at t = 0.25, −2
    // · 0.015625 + 3 · 0.0625 = 0.15625.
    const double d = h0 - h1;
    return (2.0 * d + s0 + s1) * t * t * t - (3.0 * d + 2.0 * s0 + s1) * t * t + s0 * t + h0;
}

// --------------------------------------------------------------------------
// Texture maps

TextureBlendMap::TextureBlendMap() : BlendMap<TextureListPtr>(TextureBlendMapType) {}

// --------------------------------------------------------------------------
// Factories

ColourBlendMapPtr Create_Colour_Blend_Map()
{
    return std::make_shared<ColourBlendMap>();
}

PigmentBlendMapPtr Create_Pigment_Blend_Map(int type)
{
    // The type is stored without a check and does not alter how the map computes; both kinds share
    // the same code.
    return std::make_shared<PigmentBlendMap>(type);
}

NormalBlendMapPtr Create_Normal_Blend_Map()
{
    return std::make_shared<NormalBlendMap>();
}

SlopeBlendMapPtr Create_Slope_Blend_Map()
{
    return std::make_shared<SlopeBlendMap>();
}

TextureBlendMapPtr Create_Texture_Blend_Map()
{
    return std::make_shared<TextureBlendMap>();
}

} // namespace qel

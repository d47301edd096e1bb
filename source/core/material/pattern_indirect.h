// Patterns whose value comes from another part of the scene: the inside of
// an object, a user-defined function, the grey of a pigment, an image.
//
// Keywords and defaults:
//   object { <object> }     0 outside, 1 inside (checker colour map);
//                           0 everywhere without an object
//   function { <expr> }     the function of (x, y, z); values above 1 wrap
//                           to their fraction, 1 itself stays 1
//   pigment_pattern { }     0.297 red + 0.589 green + 0.114 blue;
//                           0 without a pigment or where it has no colour
//   image_pattern { }       the image's value (Image_Pattern_Value),
//                           never wrapped (frequency 0)
#ifndef QEL_CORE_MATERIAL_PATTERN_INDIRECT_H
#define QEL_CORE_MATERIAL_PATTERN_INDIRECT_H

#include <cstdint>
#include <memory>

#include "core/material/pattern.h"
#include "core/math/vector.h"
#include "core/support/customfunction.h"

namespace qel
{

class ObjectBase;
struct Image_Map_Struct;
struct Pigment_Struct;

/// Inside (1) or outside (0) an object; owns the object.
class ObjectPattern final : public DiscretePattern
{
public:
    ObjectPattern() : object(nullptr) {}
    /// Duplicates the object.
    ObjectPattern(const ObjectPattern& source);
    ~ObjectPattern() override;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 2; }

    ObjectBase* object;
};

/// A user-defined function of the point. Each render thread evaluates it in
/// its own context, kept in the thread's table at contextSlot.
class FunctionPattern final : public ContinuousPattern
{
public:
    FunctionPattern() : contextSlot(0) {}
    /// Clones the function; the slot is shared.
    FunctionPattern(const FunctionPattern& source);

    PatternPtr Clone() const override { return CloneAs(*this); }
    /// Needs the thread data: the context lives there. Throws without it.
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    std::unique_ptr<GenericScalarFunction> function;
    /// Index into the thread's function contexts, from a scene-wide count.
    std::uint32_t contextSlot;
};

/// The grey value of a pigment; owns the pigment.
class PigmentPattern final : public ContinuousPattern
{
public:
    PigmentPattern() : pigment(nullptr) {}
    /// Copies the pigment.
    PigmentPattern(const PigmentPattern& source);
    ~PigmentPattern() override;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    Pigment_Struct* pigment;
};

/// The value of an image map; also the pattern of image-map pigments, bump
/// maps and material maps, which read its record. Holds one reference to the
/// record.
class ImagePattern final : public ContinuousPattern
{
public:
    /// Frequency 0: the value is never wrapped.
    ImagePattern();
    /// Shares the record (one reference more).
    ImagePattern(const ImagePattern& source);
    ~ImagePattern() override;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                       TraceThreadData* thread) const override;

    Image_Map_Struct* imageMap;
};

} // namespace qel

#endif

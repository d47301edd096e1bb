// Evaluators of the object, function, pigment and image patterns, and the
// ownership of what they hold.
#include "core/material/pattern_indirect.h"

#include <cmath>
#include <string>

#include "base/exception.h"
#include "core/material/imagemap.h"
#include "core/material/pigment.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

namespace qel
{

// --------------------------------------------------------------------------
// Object

ObjectPattern::ObjectPattern(const ObjectPattern& source)
    : DiscretePattern(source),
      object(source.object != nullptr ? Duplicate_Object(const_cast<ObjectBase*>(source.object)) : nullptr)
{
}

ObjectPattern::~ObjectPattern()
{
    // Each copy holds its own duplicate, so this never frees an object that another pattern still
    // uses. Sharing the pointer in the copy constructor would free it twice.
    Free_Object(object);
}

double ObjectPattern::Evaluate(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData* thread) const
{
    // The result is one of the two entries promised by GetDiscreteEntryCount. This overrides
    // Evaluate itself, not a raw value.
    if (object == nullptr)
        return 0.0;
    return Point_Inside_Object(point, object, thread) ? 1.0 : 0.0;
}

ColourBlendMapPtr ObjectPattern::GetDefaultColourMap() const
{
    return Get_Builtin_Colour_Map(BuiltinColourMap::Checker);
}

// --------------------------------------------------------------------------
// Function

FunctionPattern::FunctionPattern(const FunctionPattern& source)
    : ContinuousPattern(source), function(source.function != nullptr ? source.function->Clone() : nullptr),
      contextSlot(source.contextSlot)
{
}

double FunctionPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*,
                                    TraceThreadData* thread) const
{
    // This test comes before the thread check, so a pattern without a function returns 0 even when
    // no thread data is given.
    if (function == nullptr)
        return 0.0;
    if (thread == nullptr)
        throw QEL_EXCEPTION("qel::FunctionPattern::EvaluateRaw",
                            std::string("A function pattern needs a render thread's data."));

    // The thread's context for this pattern, made on first use; the table
    // grows to the slot only then, so later calls allocate nothing.
    std::vector<std::unique_ptr<GenericFunctionContext>>& contexts = thread->functionContexts;
    // Slot 5 in a table of three entries grows it to six; the new entries are null until their own
    // patterns are first evaluated. Resizing can move the elements, so the reference to the slot
    // is taken afterwards.
    if (contextSlot >= contexts.size())
        contexts.resize(std::size_t(contextSlot) + 1);
    std::unique_ptr<GenericFunctionContext>& context = contexts[contextSlot];
    // Clones share the slot, so the first of them evaluated on a thread makes the context that the
    // others then run in.
    if (context == nullptr)
        context.reset(function->NewContext(thread));

    // The context is reused from call to call, so every evaluation starts its arguments anew, then
    // pushes x, y and z in that order before Execute.
    function->InitArguments(context.get());
    function->PushArgument(context.get(), point[0]);
    function->PushArgument(context.get(), point[1]);
    function->PushArgument(context.get(), point[2]);
    const double value = function->Execute(context.get());
    // 1.75 becomes 0.75 and 2 becomes 0; negative results are passed on unchanged.
    return (value > 1.0) ? std::fmod(value, 1.0) : value;
}

// --------------------------------------------------------------------------
// Pigment

PigmentPattern::PigmentPattern(const PigmentPattern& source)
    : ContinuousPattern(source), pigment(Copy_Pigment(source.pigment))
{
}

PigmentPattern::~PigmentPattern()
{
    // The copy constructor made a separate pigment for each pattern, so only this pattern's copy
    // is destroyed.
    Destroy_Pigment(pigment);
}

double PigmentPattern::EvaluateRaw(const Vector3d& point, const Intersection* isect, const Ray* ray,
                                   TraceThreadData* thread) const
{
    if (pigment == nullptr)
        return 0.0;
    qel_base::TransColour colour;
    // The hit and the ray are handed on because the pigment may itself use a pattern that reads
    // them, such as slope or aoi. On failure the colour is not read.
    if (!Compute_Pigment(colour, pigment, point, isect, ray, thread))
        return 0.0;
    return colour.colour().Greyscale();
}

// --------------------------------------------------------------------------
// Image

ImagePattern::ImagePattern() : imageMap(nullptr)
{
    // The field belongs to the base class, so it is assigned in the body; a member initialiser
    // list cannot name it.
    waveFrequency = 0.0f;
}

ImagePattern::ImagePattern(const ImagePattern& source)
    : ContinuousPattern(source), imageMap(Add_Image_Map_Reference(source.imageMap))
{
}

ImagePattern::~ImagePattern()
{
    // Balances the reference taken when copying: each pattern gives up just its own, leaving those
    // of its copies in place.
    Destroy_Image_Map(imageMap);
}

double ImagePattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    // The value depends on the point and the record alone; the hit, the ray and the thread are not
    // used.
    return Image_Pattern_Value(point, imageMap);
}

} // namespace qel

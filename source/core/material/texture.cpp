// Texture lists and finishes: creation, copying, reference counting,
// release, post-processing, transformation and the opacity test.
#include "core/material/texture.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "base/exception.h"
#include "core/material/imagemap.h"
#include "core/material/normal.h"
#include "core/material/pigment.h"

namespace qel
{

Texture_Struct* Create_Texture()
{
    Texture_Struct* texture = new Texture_Struct();
    Init_Pattern_Fields(*texture);
    // Init_Pattern_Fields leaves the type at 0, as Create_Pigment relies on. A layer needs type 1,
    // or post-processing, transformation and the opacity test would pass over its pigment, normal
    // and finish.
    texture->Type = PLAIN_PATTERN;
    return texture;
}

Texture_Struct* Copy_Textures(const Texture_Struct* list)
{
    // `first` is what the caller gets and `previous` is the tail to link to, so the copy keeps the
    // order of the layers. With an empty list both stay null and null is returned.
    Texture_Struct* first = nullptr;
    Texture_Struct* previous = nullptr;
    for (const Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        // Copy_Pattern_Fields puts a clone in place of the new layer's own
        // plain pattern, so the layer starts bare.
        Texture_Struct* copy = new Texture_Struct();
        // The flags come along with the type and the pattern, so a copy of a processed layer also
        // carries its marks, such as the do-not-scale-bumps bit.
        Copy_Pattern_Fields(*copy, *layer);
        copy->Blend_Map = layer->Blend_Map;

        if (layer->Type == PLAIN_PATTERN)
        {
            copy->Pigment = Copy_Pigment(layer->Pigment);
            copy->Tnormal = Copy_Tnormal(layer->Tnormal);
            copy->Finish = Copy_Finish(layer->Finish);
        }
        else if (layer->Type == BITMAP_PATTERN)
        {
            // Each member list is cloned, not shared, so that transforming or post-processing the
            // copy leaves the source's members alone.
            copy->Materials.reserve(layer->Materials.size());
            for (const TextureListPtr& member : layer->Materials)
                copy->Materials.push_back(Clone_Textures(member.get()));
        }

        if (previous == nullptr)
            first = copy;
        else
            previous->Next = copy;
        previous = copy;
    }
    return first;
}

void Destroy_Textures(Texture_Struct* list)
{
    if (list == nullptr)
        return;
    // A new list starts at 1. After one Share_Textures it stands at 2: the first release brings it
    // to 1 and returns here, the second brings it to 0 and frees the chain.
    if (--list->References > 0)
        return;

    // Every layer of the chain goes, whatever its own count.
    Texture_Struct* layer = list;
    while (layer != nullptr)
    {
        // The link is read before the layer is deleted, as it cannot be read afterwards.
        Texture_Struct* next = layer->Next;
        Destroy_Pigment(layer->Pigment);
        Destroy_Tnormal(layer->Tnormal);
        delete layer->Finish;
        layer->Materials.clear(); // each member list drops its reference
        Destroy_Pattern_Fields(*layer);
        delete layer;
        layer = next;
    }
}

Texture_Struct* Add_Texture_Reference(Texture_Struct* list)
{
    // Each reference added here must be matched by one Destroy_Textures. The argument has to be
    // the head of a list, because the release counts on the head alone.
    if (list != nullptr)
        ++list->References;
    return list;
}

void TextureListDeleter::operator()(Texture_Struct* list) const
{
    Destroy_Textures(list);
}

TextureListPtr Share_Textures(Texture_Struct* list)
{
    return TextureListPtr(Add_Texture_Reference(list));
}

TextureListPtr Clone_Textures(const Texture_Struct* list)
{
    // The copy's head already has References 1, and the handle takes over that one reference.
    // Adding another here would keep the list from ever being freed.
    return TextureListPtr(Copy_Textures(list));
}

void Post_Textures(Texture_Struct* list)
{
    for (Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        if ((layer->Flags & PostDoneFlag) != 0)
            continue;

        const std::uint16_t dontScaleBumps = layer->Flags & DontScaleBumpsFlag;
        Check_Pattern_Image_Map(layer->pattern.get(), "qel::Post_Textures");

        if (layer->Type == PLAIN_PATTERN)
        {
            // The bit has to reach the normal before Post_Tnormal runs on it, so this step cannot
            // move below that call.
            if (layer->Tnormal != nullptr)
                layer->Tnormal->Flags |= dontScaleBumps;
            // Post_Pigment throws for null, so a plain layer must have its pigment by now. The
            // null filter argument is enough because the result also stays in the pigment's flags.
            Post_Pigment(layer->Pigment, nullptr);
            Post_Tnormal(layer->Tnormal);
        }
        else if (layer->Type == BITMAP_PATTERN)
        {
            for (const TextureListPtr& member : layer->Materials)
                Post_Textures(member.get());
        }

        if (layer->Blend_Map != nullptr)
        {
            for (BlendMapEntry<TextureListPtr>& entry : layer->Blend_Map->Blend_Map_Entries)
            {
                // An entry may hold no texture: the bit is then not handed on, and Post_Textures
                // does nothing with a null list.
                if (entry.Vals != nullptr)
                    entry.Vals->Flags |= dontScaleBumps;
                Post_Textures(entry.Vals.get());
            }
        }
        else if (layer->Type == AVERAGE_PATTERN)
        {
            throw QEL_EXCEPTION("qel::Post_Textures", std::string("No texture map in averaged texture."));
        }
    }
}

void Transform_Textures(Texture_Struct* list, const Transform* transform)
{
    // The patterns are changed in place, so every holder of a reference to this list sees the
    // move. A caller that wants to move only its own texture needs a clone first.
    for (Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        if (layer->Type == PLAIN_PATTERN)
        {
            // In a plain layer the layer's own pattern is left as it is, since the colour and the
            // bumps come from the patterns of the pigment and the normal.
            if (layer->Pigment != nullptr)
                Transform_Pattern(*layer->Pigment, transform);
            if (layer->Tnormal != nullptr)
                Transform_Pattern(*layer->Tnormal, transform);
        }
        else
        {
            Transform_Pattern(*layer, transform);
        }
    }
}

int Test_Opacity(const Texture_Struct* list)
{
    // One opaque layer is enough for the whole list. Patterned and averaged layers add nothing to
    // the answer, so a list made only of those gives 0 even if all their entries are opaque.
    int opaque = 0;
    for (const Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        if (layer->Type == PLAIN_PATTERN)
        {
            // The flag is set by Post_Pigment. Before that step a transparent pigment would still
            // lack it and be taken for opaque.
            if (layer->Pigment != nullptr && (layer->Pigment->Flags & HasFilterFlag) == 0)
                opaque = 1;
        }
        else if (layer->Type == BITMAP_PATTERN)
        {
            // A material map whose image is not repeated ("once") is never
            // opaque: points off the image show what lies behind.
            const Image_Map_Struct* map = Pattern_Image_Map(layer->pattern.get());
            // Any member may show at some point of the image, so all of them must be opaque: with
            // two opaque members and one transparent one the layer does not count.
            bool allOpaque = (map == nullptr || !map->once);
            for (const TextureListPtr& member : layer->Materials)
            {
                if (!allOpaque)
                    break;
                if (Test_Opacity(member.get()) == 0)
                    allOpaque = false;
            }
            if (allOpaque)
                opaque = 1;
        }
    }
    return opaque;
}

Finish_Struct* Create_Finish()
{
    return new Finish_Struct();
}

Finish_Struct* Copy_Finish(const Finish_Struct* finish)
{
    return (finish == nullptr) ? nullptr : new Finish_Struct(*finish);
}

namespace
{

template <typename T> bool SameBits(const T& a, const T& b)
{
    // Comparing bytes treats two NaNs of the same pattern as equal and 0.0 and −0.0 as different,
    // the reverse of == in both cases. It suits only types without padding, whose bytes are not
    // defined.
    return std::memcmp(&a, &b, sizeof(T)) == 0;
}

/// A plain pattern without warps: the pattern of a plain head.
bool Bare_Plain_Pattern(const Pattern_Struct& head)
{
    // typeid asks for the exact class, so a class derived from PlainPattern does not pass. A warp
    // rules the pattern out even though the colour would not change.
    const BasicPattern* pattern = head.pattern.get();
    return pattern != nullptr && typeid(*pattern) == typeid(PlainPattern) && pattern->warps.empty();
}

bool Same_Plain_Heads(const Pattern_Struct& a, const Pattern_Struct& b)
{
    // The flags must match as well, so a processed head and an unprocessed one differ even when
    // their colours are the same.
    return a.Type == PLAIN_PATTERN && b.Type == PLAIN_PATTERN && a.Flags == b.Flags && Bare_Plain_Pattern(a) &&
           Bare_Plain_Pattern(b) && a.pattern->noiseGenerator == b.pattern->noiseGenerator;
}

bool Same_Finish(const Finish_Struct& a, const Finish_Struct& b)
{
    // A new field must be compared here too.
    static_assert(sizeof(Finish_Struct) == 172, "compare every field of Finish_Struct");
    // The record is compared field by field because it has padding: 2 bytes after the two Fresnel
    // bytes and 3 at the end, which could differ between equal finishes. The colours are three
    // floats without gaps, so their bytes can be compared whole.
    static_assert(sizeof(qel_base::RGBColour) == 3 * sizeof(float), "colours are three floats");
    return SameBits(a.Diffuse, b.Diffuse) && SameBits(a.Diffuse_Back, b.Diffuse_Back) &&
           SameBits(a.Brilliance, b.Brilliance) && SameBits(a.Brilliance_Out, b.Brilliance_Out) &&
           SameBits(a.Brilliance_Adjust, b.Brilliance_Adjust) &&
           SameBits(a.Brilliance_Adjust_Rad, b.Brilliance_Adjust_Rad) && SameBits(a.Specular, b.Specular) &&
           SameBits(a.Inverse_Roughness, b.Inverse_Roughness) && SameBits(a.Phong, b.Phong) &&
           SameBits(a.Phong_Size, b.Phong_Size) && SameBits(a.Irid, b.Irid) &&
           SameBits(a.Irid_Thickness, b.Irid_Thickness) && SameBits(a.Irid_Turbulence, b.Irid_Turbulence) &&
           SameBits(a.Legacy_Caustics, b.Legacy_Caustics) && SameBits(a.Legacy_Ior, b.Legacy_Ior) &&
           SameBits(a.Legacy_Dispersion, b.Legacy_Dispersion) && SameBits(a.Legacy_Refraction, b.Legacy_Refraction) &&
           SameBits(a.Inverse_Reflection_Exponent, b.Inverse_Reflection_Exponent) && SameBits(a.Crand, b.Crand) &&
           SameBits(a.Metallic, b.Metallic) && SameBits(a.Ambient, b.Ambient) && SameBits(a.Emission, b.Emission) &&
           SameBits(a.Reflection_Max, b.Reflection_Max) && SameBits(a.Reflection_Min, b.Reflection_Min) &&
           SameBits(a.Subsurface_Translucency, b.Subsurface_Translucency) &&
           SameBits(a.Subsurface_Anisotropy, b.Subsurface_Anisotropy) &&
           SameBits(a.Reflection_Falloff, b.Reflection_Falloff) && a.Reflection_Fresnel == b.Reflection_Fresnel &&
           a.Fresnel == b.Fresnel && SameBits(a.Reflection_Metallic, b.Reflection_Metallic) &&
           a.Conserve_Energy == b.Conserve_Energy && a.Use_Subsurface == b.Use_Subsurface;
}

} // namespace

bool Same_Plain_Texture(const Texture_Struct* a, const Texture_Struct* b)
{
    // New fields of these records must be compared here too.
    static_assert(sizeof(Texture_Struct) == 104, "compare every field of Texture_Struct");
    static_assert(sizeof(Pigment_Struct) == 80, "compare every field of Pigment_Struct");
    static_assert(sizeof(BasicPattern) == 40 && sizeof(PlainPattern) == sizeof(BasicPattern),
                  "compare every field of a plain pattern");
    static_assert(sizeof(qel_base::TransColour) == 5 * sizeof(float), "colours are five floats");
    // Two null lists are not the same here: the answer is true only for two existing layers.
    // References is left out of the comparison, since the number of owners does not affect the
    // look.
    if (a == nullptr || b == nullptr || a->Next != nullptr || b->Next != nullptr)
        return false;
    if (!Same_Plain_Heads(*a, *b) || a->Blend_Map != nullptr || b->Blend_Map != nullptr || !a->Materials.empty() ||
        !b->Materials.empty() || a->Tnormal != nullptr || b->Tnormal != nullptr)
        return false;
    const Pigment_Struct* p = a->Pigment;
    const Pigment_Struct* q = b->Pigment;
    // Quick_Colour is why the colours are compared as bits: when unset its red is a NaN, and with
    // == two pigments without a quick colour would never match.
    if (p == nullptr || q == nullptr || !Same_Plain_Heads(*p, *q) || p->Blend_Map != nullptr ||
        q->Blend_Map != nullptr || !SameBits(p->Colour, q->Colour) || !SameBits(p->Quick_Colour, q->Quick_Colour))
        return false;
    // Without a finish on both sides the layers match only if both lack one. A missing finish and
    // one holding every default count as different, though LayerFinish would give the same values
    // for both.
    if (a->Finish == nullptr || b->Finish == nullptr)
        return a->Finish == b->Finish;
    return Same_Finish(*a->Finish, *b->Finish);
}

namespace
{

/// The head as Copy_Pattern_Fields would make it from `source`; a bare
/// plain pattern that only this head holds is kept and set instead of
/// cloned.
void Reset_Pattern_Fields(Pattern_Struct& target, const Pattern_Struct& source)
{
    target.Type = source.Type;
    target.Flags = source.Flags;
    const BasicPattern* from = source.pattern.get();
    BasicPattern* into = target.pattern.get();
    // The pattern is written in place only when this head is its sole holder; with a use count of
    // 2 the change would show in the other holder too. A source pattern that is not plain, or has
    // warps, is cloned instead.
    if (from == nullptr)
        target.pattern.reset();
    else if (into != nullptr && target.pattern.use_count() == 1 && typeid(*into) == typeid(PlainPattern) &&
             typeid(*from) == typeid(PlainPattern) && from->warps.empty())
    {
        into->warps.clear();
        into->noiseGenerator = from->noiseGenerator;
    }
    else
        target.pattern = from->Clone();
}

} // namespace

bool Reset_Plain_Texture(Texture_Struct* target, const Texture_Struct* source)
{
    // Every field of these records is set below.
    static_assert(sizeof(Texture_Struct) == 104, "reset every field of Texture_Struct");
    static_assert(sizeof(Pigment_Struct) == 80, "reset every field of Pigment_Struct");
    static_assert(sizeof(BasicPattern) == 40 && sizeof(PlainPattern) == sizeof(BasicPattern),
                  "reset every field of a plain pattern");
    // Every condition is tested before the first write, which is what leaves the target untouched
    // on false. A target with References 2 is refused because its other owner would see its
    // texture change.
    if (target == nullptr || source == nullptr || target == source || target->References != 1 ||
        target->Next != nullptr || source->Next != nullptr || source->Type != PLAIN_PATTERN ||
        target->Pigment == nullptr || target->Tnormal != nullptr || source->Tnormal != nullptr ||
        !target->Materials.empty() || !source->Materials.empty())
        return false;

    // The layer's head, as Copy_Textures sets it.
    Reset_Pattern_Fields(*target, *source);
    // The target's type is not tested above, so it may have been a patterned layer; this
    // assignment also drops the map it held then.
    target->Blend_Map = source->Blend_Map;

    // The pigment, as Copy_Pigment makes it.
    const Pigment_Struct* pigment = source->Pigment;
    // The source may lack a pigment, though the target may not. The target's own is then released
    // and its pointer cleared, so that Destroy_Textures does not free it a second time.
    if (pigment == nullptr)
    {
        Destroy_Pigment(target->Pigment);
        target->Pigment = nullptr;
    }
    else
    {
        Pigment_Struct& into = *target->Pigment;
        Reset_Pattern_Fields(into, *pigment);
        into.Blend_Map = pigment->Blend_Map;
        // Copy_Pigment leaves Colour at zero unless the pigment is plain. A reused record still
        // holds its old colour, so the zero must be written here, or Post_Pigment could find a
        // filter in the leftover.
        into.Colour = pigment->Type == PLAIN_PATTERN ? pigment->Colour : qel_base::TransColour();
        into.Quick_Colour = pigment->Quick_Colour;
    }

    // The finish, as Copy_Finish makes it.
    if (source->Finish == nullptr)
    {
        delete target->Finish;
        target->Finish = nullptr;
    }
    else if (target->Finish != nullptr)
        *target->Finish = *source->Finish;
    else
        target->Finish = Copy_Finish(source->Finish);
    // All four cases of the finish are covered: none in the source deletes the target's, two are
    // assigned by value, and a missing one in the target is newly allocated.
    return true;
}

} // namespace qel

// Pigment records: creation, copying, release, post-processing and
// evaluation at a point.
#include "core/material/pigment.h"

#include <cmath>
#include <limits>
#include <string>

#include "base/exception.h"
#include "base/image/image.h"
#include "core/material/imagemap.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

using qel_base::TransColour;

namespace
{

/// The quality bit that asks for quick colours.
constexpr std::uint16_t kQuickColourQuality = 0x2;

/// Whether the colour's filter or transmit lets light through: |channel ×
/// filter + transmit| ≥ 1e-10 for red, green or blue (single precision).
bool ColourLetsLightThrough(const TransColour& c)
{
    // The test is made per channel because filtered light is tinted by the colour: black with
    // filter 1 and transmit 0 gives 0 three times and counts as opaque, while (0, 0, 1) with the
    // same filter gives 1 on blue.
    for (int i = 0; i < 3; ++i)
    {
        // The sum keeps its signs until fabs, so a negative transmit can cancel the filter:
        // channel 0.5, filter 0.4 and transmit −0.2 give 0.
        const float product = c[i] * c.filter();
        if (std::fabs(product + c.transm()) >= 1e-10)
            return true;
    }
    return false;
}

} // namespace

Pigment_Struct* Create_Pigment()
{
    Pigment_Struct* pigment = new Pigment_Struct();
    Init_Pattern_Fields(*pigment);
    // The NaN in red is the mark for "unset" that the evaluation tests with std::isnan. Zero could
    // not serve, since black is a valid quick colour.
    pigment->Quick_Colour = TransColour(std::numeric_limits<float>::quiet_NaN(), 0.0f, 0.0f, 0.0f, 0.0f);
    return pigment;
}

Pigment_Struct* Copy_Pigment(const Pigment_Struct* pigment)
{
    if (pigment == nullptr)
        return nullptr;
    Pigment_Struct* copy = new Pigment_Struct();
    Copy_Pattern_Fields(*copy, *pigment);
    // Both records now hold the same map, so converting filter to transmit through one pigment
    // also changes what the other paints.
    copy->Blend_Map = pigment->Blend_Map;
    if (pigment->Type == PLAIN_PATTERN)
        copy->Colour = pigment->Colour;
    copy->Quick_Colour = pigment->Quick_Colour;
    return copy;
}

void Destroy_Pigment(Pigment_Struct* pigment)
{
    if (pigment == nullptr)
        return;
    Destroy_Pattern_Fields(*pigment);
    delete pigment;
}

bool Compute_Pigment_Any(TransColour& colour, const Pigment_Struct* pigment, const Vector3d& point,
                         const Intersection* isect, const Ray* ray, TraceThreadData* thread)
{
    // The quick colour comes before the switch, so it replaces a pigment of any type without
    // evaluating its pattern or looking for its map. A null thread skips it and gives the full
    // colour.
    if (thread != nullptr && (thread->qualityFlags & kQuickColourQuality) != 0 &&
        !std::isnan(pigment->Quick_Colour.red()))
    {
        colour = pigment->Quick_Colour;
        return true;
    }

    switch (pigment->Type)
    {
    case NO_PATTERN:
        colour = TransColour();
        return true;

    // Compute_Pigment passes a plain pigment on to here only when it has a quick colour; this case
    // then answers when the quality flags do not ask for that colour.
    case PLAIN_PATTERN:
        colour = pigment->Colour;
        return true;

    case AVERAGE_PATTERN:
    {
        if (pigment->Blend_Map == nullptr)
            throw QEL_EXCEPTION("qel::Compute_Pigment", std::string("No pigment map in averaged pigment."));
        Vector3d warped;
        Warp_Point(warped, point, pigment->pattern->warps);
        pigment->Blend_Map->ComputeAverage(colour, warped, isect, ray, thread);
        return true;
    }

    case UV_MAP_PATTERN:
        if (isect == nullptr)
            throw QEL_EXCEPTION("qel::Compute_Pigment",
                                std::string("The 'uv_mapping' pattern cannot be used as part of a pigment function!"));
        if (pigment->Blend_Map == nullptr)
            throw QEL_EXCEPTION("qel::Compute_Pigment", std::string("No pigment map in uv-mapped pigment."));
        // The pattern's warps are not applied and `point` is not used: the map is given the hit in
        // place of a position.
        return pigment->Blend_Map->ComputeUVMapped(colour, isect, ray, thread);

    case BITMAP_PATTERN:
    {
        Vector3d warped;
        Warp_Point(warped, point, pigment->pattern->warps);
        colour = TransColour();
        return Image_Map_Colour(warped, pigment, colour);
    }

    default:
    {
        if (pigment->Blend_Map == nullptr)
            throw QEL_EXCEPTION("qel::Compute_Pigment", std::string("No colour map in patterned pigment."));
        Vector3d warped;
        Warp_Point(warped, point, pigment->pattern->warps);
        // The warped point serves twice: the pattern turns it into the value looked up in the map,
        // and the map receives it as well.
        const double value = pigment->pattern->Evaluate(warped, isect, ray, thread);
        return pigment->Blend_Map->Compute(colour, value, warped, isect, ray, thread);
    }
    }
}

void Post_Pigment(Pigment_Struct* pigment, bool* hasFilter)
{
    if (pigment == nullptr)
        throw QEL_EXCEPTION("qel::Post_Pigment", std::string("Missing pigment"));

    // A second visit does no work but must still report the filter; otherwise a caller's answer
    // would depend on who processed the pigment first.
    if ((pigment->Flags & PostDoneFlag) != 0)
    {
        if (hasFilter != nullptr && (pigment->Flags & HasFilterFlag) != 0)
            *hasFilter = true;
        return;
    }

    // An averaged pigment takes its colour from its map alone and gets no
    // built-in one: refuse it here rather than while rendering.
    if (pigment->Type == AVERAGE_PATTERN && pigment->Blend_Map == nullptr)
        throw QEL_EXCEPTION("qel::Post_Pigment", std::string("No pigment map in averaged pigment."));

    // This must come before the built-in map is chosen below, where type 0 would pass for a
    // pattern that lacks a map.
    if (pigment->Type == NO_PATTERN)
    {
        pigment->Type = PLAIN_PATTERN;
        pigment->Colour = TransColour();
    }

    Check_Pattern_Image_Map(pigment->pattern.get(), "qel::Post_Pigment");
    pigment->Flags |= PostDoneFlag;

    if (pigment->Type != PLAIN_PATTERN && pigment->Type != AVERAGE_PATTERN && pigment->Type != BITMAP_PATTERN &&
        pigment->Blend_Map == nullptr && pigment->pattern != nullptr)
        pigment->Blend_Map = pigment->pattern->GetDefaultColourMap();

    // Colour is zero in a pigment that is not plain, so this starts as false there and the image
    // or the map decides.
    bool filtered = ColourLetsLightThrough(pigment->Colour);

    // An image-map pigment lets light through where its image is not
    // repeated, or where the image itself is transparent.
    if (pigment->Type == BITMAP_PATTERN)
    {
        const Image_Map_Struct* map = Pattern_Image_Map(pigment->pattern.get());
        if (map != nullptr && (map->once || (map->image != nullptr && !map->image->IsOpaque())))
            filtered = true;
    }

    if (pigment->Blend_Map != nullptr)
        pigment->Blend_Map->Post(filtered);

    if (filtered)
    {
        // Test_Opacity reads this flag later, so a pigment must have been through here before its
        // texture is tested.
        pigment->Flags |= HasFilterFlag;
        if (hasFilter != nullptr)
            *hasFilter = true;
    }
}

void Convert_Pigment_Filter_To_Transmit(Pigment_Struct* pigment)
{
    if (pigment == nullptr)
        return;
    if (pigment->Type == PLAIN_PATTERN)
    {
        TransColour& c = pigment->Colour;
        // `inner` is the share of light that is neither filtered nor transmitted, and it is kept:
        // filter 0.3 and transmit 0.2 leave 0.5, so transmit becomes 0.5 and filter 0.
        const float inner = 1.0f - c.filter() - c.transm();
        c.transm() = 1.0f - inner;
        c.filter() = 0.0f;
    }
    else if (pigment->Blend_Map != nullptr)
    {
        pigment->Blend_Map->ConvertFilterToTransmit();
    }
}

} // namespace qel

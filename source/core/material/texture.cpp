// Texture lists and finishes: creation, copying, reference counting,
// release, post-processing, transformation and the opacity test.
#include "core/material/texture.h"

#include <string>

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
    texture->Type = PLAIN_PATTERN;
    return texture;
}

Texture_Struct* Copy_Textures(const Texture_Struct* list)
{
    Texture_Struct* first = nullptr;
    Texture_Struct* previous = nullptr;
    for (const Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        // Copy_Pattern_Fields puts a clone in place of the new layer's own
        // plain pattern, so the layer starts bare.
        Texture_Struct* copy = new Texture_Struct();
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
            copy->Materials.reserve(layer->Materials.size());
            for (const Texture_Struct* member : layer->Materials)
                copy->Materials.push_back(Copy_Textures(member));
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
    if (--list->References > 0)
        return;

    // Every layer of the chain goes, whatever its own count.
    Texture_Struct* layer = list;
    while (layer != nullptr)
    {
        Texture_Struct* next = layer->Next;
        Destroy_Pigment(layer->Pigment);
        Destroy_Tnormal(layer->Tnormal);
        delete layer->Finish;
        for (Texture_Struct* member : layer->Materials)
            Destroy_Textures(member);
        Destroy_Pattern_Fields(*layer);
        delete layer;
        layer = next;
    }
}

Texture_Struct* Add_Texture_Reference(Texture_Struct* list)
{
    if (list != nullptr)
        ++list->References;
    return list;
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
            if (layer->Tnormal != nullptr)
                layer->Tnormal->Flags |= dontScaleBumps;
            Post_Pigment(layer->Pigment, nullptr);
            Post_Tnormal(layer->Tnormal);
        }
        else if (layer->Type == BITMAP_PATTERN)
        {
            for (Texture_Struct* member : layer->Materials)
                Post_Textures(member);
        }

        if (layer->Blend_Map != nullptr)
        {
            for (BlendMapEntry<Texture_Struct*>& entry : layer->Blend_Map->Blend_Map_Entries)
            {
                if (entry.Vals != nullptr)
                    entry.Vals->Flags |= dontScaleBumps;
                Post_Textures(entry.Vals);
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
    for (Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        if (layer->Type == PLAIN_PATTERN)
        {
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
    int opaque = 0;
    for (const Texture_Struct* layer = list; layer != nullptr; layer = layer->Next)
    {
        if (layer->Type == PLAIN_PATTERN)
        {
            if (layer->Pigment != nullptr && (layer->Pigment->Flags & HasFilterFlag) == 0)
                opaque = 1;
        }
        else if (layer->Type == BITMAP_PATTERN)
        {
            // A material map whose image is not repeated ("once") is never
            // opaque: points off the image show what lies behind.
            const Image_Map_Struct* map = Pattern_Image_Map(layer->pattern.get());
            bool allOpaque = (map == nullptr || !map->once);
            for (const Texture_Struct* member : layer->Materials)
            {
                if (!allOpaque)
                    break;
                if (Test_Opacity(member) == 0)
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

} // namespace qel

// Textures and finishes. A texture is a list of layers; each layer is plain
// (a pigment, an optional normal and an optional finish), patterned (its
// texture map picks or blends other texture lists by a pattern value),
// averaged (its map's textures blended with weights) or a material map (an
// image picks one of its member lists). A finish holds the lighting
// coefficients of a plain layer.
//
// The parser builds, post-processes and transforms texture lists; owners
// hold them through TextureListPtr (texturelist.h), each handle one
// reference; render threads only read them. The reference count is a plain
// counter, changed on the parser thread only.
//
// Finish defaults: ambient 0.1, diffuse 0.6, brilliance 1, phong 0 with
// phong_size 40, specular 0 with roughness 0.05, reflection 0 with exponent
// 1 and falloff 1, no iridescence, no metallic, no crand, no emission.
#ifndef QEL_CORE_MATERIAL_TEXTURE_H
#define QEL_CORE_MATERIAL_TEXTURE_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/material/blendmap.h"
#include "core/material/pattern.h"
#include "core/material/texturelist.h"
#include "core/math/transform.h"

namespace qel
{

struct Finish_Struct;
struct Pigment_Struct;
struct Tnormal_Struct;

/// One layer of a texture list. Type 1 is a plain layer, 2 an averaged one
/// (the map's values are the weights), 4 a material map; any other type is
/// a patterned layer. A layer owns its pigment, normal, finish and member
/// lists; the list head owns the chain (Next links layers of one list and
/// holds no reference); the texture map is shared.
struct Texture_Struct : PatternHead<TextureBlendMap>
{
    std::int32_t References; ///< owners of the list; meaningful on the head only
    Texture_Struct* Next;
    Pigment_Struct* Pigment;
    Tnormal_Struct* Tnormal;
    Finish_Struct* Finish;
    std::vector<TextureListPtr> Materials; ///< the member lists of a material map, in order

    Texture_Struct() : References(1), Next(nullptr), Pigment(nullptr), Tnormal(nullptr), Finish(nullptr) {}
};

/// The lighting coefficients of a plain layer. Derived fields are set by
/// the parser when the finish block ends.
struct Finish_Struct
{
    float Diffuse = 0.6f;
    float Diffuse_Back = 0.0f;
    float Brilliance = 1.0f;
    float Brilliance_Out = 1.0f;
    float Brilliance_Adjust = 1.0f;
    float Brilliance_Adjust_Rad = 1.0f;
    float Specular = 0.0f;
    float Inverse_Roughness = 20.0f; ///< 1 / roughness
    float Phong = 0.0f;
    float Phong_Size = 40.0f;
    float Irid = 0.0f;
    float Irid_Thickness = 0.0f;
    float Irid_Turbulence = 0.0f;
    float Legacy_Caustics = -1.0f; ///< moved to the interior when 0 or more
    float Legacy_Ior = -1.0f;      ///< moved to the interior when 0 or more
    float Legacy_Dispersion = 1.0f;
    float Legacy_Refraction = 1.0f;
    float Inverse_Reflection_Exponent = 1.0f; ///< 1 / exponent
    float Crand = 0.0f;
    float Metallic = 0.0f;
    qel_base::RGBColour Ambient = qel_base::RGBColour(0.1f, 0.1f, 0.1f);
    qel_base::RGBColour Emission;
    qel_base::RGBColour Reflection_Max; ///< the (grazing) reflection colour
    qel_base::RGBColour Reflection_Min; ///< the facing reflection colour
    qel_base::RGBColour Subsurface_Translucency;
    qel_base::RGBColour Subsurface_Anisotropy;
    float Reflection_Falloff = 1.0f;
    std::uint8_t Reflection_Fresnel = 0;
    std::uint8_t Fresnel = 0;
    float Reflection_Metallic = 0.0f;
    std::int32_t Conserve_Energy = 0;
    std::uint8_t Use_Subsurface = 0;
};

/// The finish of a layer: its own, or every default when it has none.
inline const Finish_Struct& LayerFinish(const Texture_Struct* layer)
{
    static const Finish_Struct defaultFinish;
    return layer->Finish != nullptr ? *layer->Finish : defaultFinish;
}

/// A new plain layer: Type 1, a plain pattern, no map, References 1,
/// nothing attached.
Texture_Struct* Create_Texture();

/// A deep copy of the whole list (null gives null): patterns cloned,
/// pigments, normals, finishes and member lists copied, texture maps
/// shared. The copy's head has References 1.
Texture_Struct* Copy_Textures(const Texture_Struct* list);

/// Drops one reference to the list and frees it when none is left; null is
/// ignored. Owners do not call it: their TextureListPtr does.
void Destroy_Textures(Texture_Struct* list);

/// Adds one reference to the list; returns it (null unchanged). The one
/// place a count goes up; owners reach it through Share_Textures.
Texture_Struct* Add_Texture_Reference(Texture_Struct* list);

/// Prepares a parsed list for rendering: every layer not yet processed
/// post-processes its pigment, normal, members and map entries, handing
/// down its do-not-scale-bumps bit. Throws "No texture map in averaged
/// texture." for an averaged layer without map.
void Post_Textures(Texture_Struct* list);

/// Applies a transformation to the patterns of the list's layers (a plain
/// layer's pigment and normal, any other layer's own pattern). Map entries
/// and material-map members are left alone.
void Transform_Textures(Texture_Struct* list, const Transform* transform);

/// 1 when some layer of the list is certainly opaque, else 0.
int Test_Opacity(const Texture_Struct* list);

/// Whether two lists are each one plain layer with a plain pigment of the
/// same colours, no normal, the same finish and untransformed plain
/// patterns, equal in every field (bit for bit): lists that render the same
/// wherever they are used, so that one can stand for the other.
bool Same_Plain_Texture(const Texture_Struct* a, const Texture_Struct* b);

/// Turns `target` into what Copy_Textures(source) would give, reusing its
/// records: true when done. Both must be one layer without normal or
/// material-map members, the source a plain one, the target held by its
/// one owner and with a pigment; otherwise false, with the target as it
/// was. Saves the allocations of a copy for a list that is released anyway.
bool Reset_Plain_Texture(Texture_Struct* target, const Texture_Struct* source);

/// A finish with every default.
Finish_Struct* Create_Finish();

/// A new finish equal to `finish`; null gives null. Finishes own nothing
/// and are released by deleting them.
Finish_Struct* Copy_Finish(const Finish_Struct* finish);

} // namespace qel

#endif

// An object's inside: its index of refraction and dispersion, attenuation
// with distance, caustics and the participating media that fill it; and the
// material, which bundles a texture, an interior texture and an interior so
// that the scene language can apply all three at once.
//
// Objects share interiors through shared pointers; an interior owns its
// media by value. Interiors are built, transformed and post-processed on the
// parser thread and only read while rendering.
#ifndef QEL_CORE_MATERIAL_INTERIOR_H
#define QEL_CORE_MATERIAL_INTERIOR_H

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/colour.h"
#include "core/material/media.h"
#include "core/material/texturelist.h"
#include "core/math/transform.h"

namespace qel
{

/// The shared per-index subsurface-scattering table that the tracer fills;
/// an interior only holds it.
class SubsurfaceInterior;
typedef std::shared_ptr<SubsurfaceInterior> SubsurfaceInteriorPtr;

class Interior
{
public:
    /// The owning object's "hollow", copied in when the parser completes the
    /// object.
    std::int32_t Hollow = 0;
    std::int32_t Disp_Samples = 7; ///< wavelength samples for dispersion
    float IOR = 0.0f;              ///< index of refraction; 0 is unset
    float Dispersion = 1.0f;
    float Caustics = 0.0f;    ///< 45 times the scene's "caustics"
    float Old_Refract = 1.0f; ///< old-syntax refraction amount
    float Fade_Distance = 0.0f;
    float Fade_Power = 0.0f;
    qel_base::RGBColour Fade_Colour = qel_base::RGBColour(0.0f, 0.0f, 0.0f);
    std::vector<Media> media;
    SubsurfaceInteriorPtr subsurface; ///< shared with copies

    // The implicit copy takes every value, a copy of every medium and the
    // same subsurface data; destruction releases the subsurface data, then
    // the media.

    /// The part of the light left after it travelled `depth` inside, per
    /// channel: from fade power 1000 on exp(-(1 - fade colour) * depth /
    /// fade distance), below fade colour + (1 - fade colour) / (1 + (depth /
    /// fade distance) ^ fade power); all 1 while |fade distance| <= 1e-10.
    /// Shadow and photon rays fade only at a positive fade power, the
    /// refracted ray at any.
    qel_base::RGBColour Fade(double depth) const
    {
        qel_base::RGBColour fade(1.0f);
        if (std::fabs(Fade_Distance) > 1e-10)
        {
            const double ratio = depth / Fade_Distance;
            for (int k = 0; k < 3; ++k)
            {
                const double fadeColour = Fade_Colour[k];
                fade[k] = Fade_Power >= 1000.0f
                              ? float(std::exp(-(1.0 - fadeColour) * ratio))
                              : float(fadeColour + (1.0 - fadeColour) / (1.0 + std::pow(ratio, Fade_Power)));
            }
        }
        return fade;
    }

    /// Post-processes every medium, in order.
    void PostProcess();

    /// Carries the media's density pigments along with the object.
    void Transform(const qel::Transform* transform);
};

typedef std::shared_ptr<Interior> InteriorPtr;

/// What a "material" block gives an object.
struct Material_Struct
{
    TextureListPtr Texture;          ///< or null
    TextureListPtr Interior_Texture; ///< or null
    InteriorPtr Interior;            ///< or null

    Material_Struct() = default;
    /// Deep copies of both texture lists and of the interior.
    Material_Struct(const Material_Struct& other);
    Material_Struct& operator=(const Material_Struct&) = delete;
};

/// An empty material (all null).
Material_Struct* Create_Material();

/// A copy (null gives null): both texture lists copied, the interior copied
/// into a new one (not shared with the source).
Material_Struct* Copy_Material(const Material_Struct* material);

/// Releases both texture lists and the interior, then frees the record;
/// null is ignored.
void Destroy_Material(Material_Struct* material);

} // namespace qel

#endif

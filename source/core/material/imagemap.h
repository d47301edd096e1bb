// Image maps: the projection of space onto an image and the pixel lookups
// behind the "image_map" pigment, the "bump_map" normal, the
// "material_map" texture, the "image_pattern" pattern and height fields.
//
// Keywords of the record and their defaults:
//   map_type     0 planar (1 spherical, 2 cylindrical, 5 torus; any other
//                value projects as planar)
//   interpolate  0 nearest pixel (2 bilinear, 3 bicubic, 4 normalised
//                distance; any other value takes the nearest pixel)
//   once         off: the image repeats
//   use_index / use_colour / use_alpha   use_colour for image_map,
//                bump_map and image_pattern; use_index for material_map
//   repeat, offset, filter all, transmit all
//
// Pixel coordinates run along the columns from the left edge (u) and along
// the rows from the top row (v); scene y = 0 meets the bottom row. The record
// is shared by hand-kept reference count, owns its image, and is only read
// while rendering.
#ifndef QEL_CORE_MATERIAL_IMAGEMAP_H
#define QEL_CORE_MATERIAL_IMAGEMAP_H

#include <cstdint>
#include <memory>

#include "base/colour.h"
#include "base/image/image.h"
#include "core/math/vector.h"

namespace qel
{

class BasicPattern;
struct Pigment_Struct;
struct Texture_Struct;
struct Tnormal_Struct;

struct Image_Map_Struct
{
    /// Projections of mapType.
    enum MapType : std::int32_t
    {
        PlanarMap = 0,
        SphericalMap = 1,
        CylindricalMap = 2,
        TorusMap = 5
    };
    /// Lookups of interpolation.
    enum Interpolation : std::int32_t
    {
        NoInterpolation = 0,
        BilinearInterpolation = 2,
        BicubicInterpolation = 3,
        NormalisedDistanceInterpolation = 4
    };
    /// What of a pixel counts, by use.
    enum UseMode : std::uint8_t
    {
        UseIndex = 0,        ///< "use_index" of image_map and bump_map
        UseColour = 1,       ///< "use_colour"
        UsePatternIndex = 2, ///< "use_index" of image_pattern
        UseAlpha = 3         ///< "use_alpha"
    };

    std::int32_t references = 1;
    std::int32_t mapType = PlanarMap;
    std::int32_t interpolation = NoInterpolation;
    bool once = false;
    std::uint8_t use = UseIndex;
    /// Planar axis roles (x gives u, y gives v); x is also the torus major
    /// radius.
    Vector3d gradient = Vector3d(1.0, -1.0, 0.0);
    /// The image's size in pixels; must equal it (Check_Image_Map).
    std::int32_t width = 0;
    std::int32_t height = 0;
    /// width and height times the factors of "repeat".
    float repeatWidth = 0.0f;
    float repeatHeight = 0.0f;
    /// Added to the projected coordinates, in pixels.
    Vector2d offset = Vector2d(0.0, 0.0);
    /// Added to the filter and transmit of images without a colour map.
    double allFilter = 0.0;
    double allTransmit = 0.0;
    /// The pixels; null until the image is loaded.
    std::unique_ptr<qel_base::Image> image;
};

/// A record with one reference, planar, nearest pixel, repeated, use mode 0,
/// no image.
Image_Map_Struct* Create_Image_Map();

/// Adds one reference (null is left alone); returns the pointer.
Image_Map_Struct* Add_Image_Map_Reference(Image_Map_Struct* map);

/// Drops one reference; the last one deletes the image and the record. Null
/// is ignored.
void Destroy_Image_Map(Image_Map_Struct* map);

/// An owned reference to an image map record, dropped through Destroy_Image_Map.
struct ImageMapDeleter
{
    void operator()(Image_Map_Struct* map) const { Destroy_Image_Map(map); }
};
typedef std::unique_ptr<Image_Map_Struct, ImageMapDeleter> ImageMapPtr;

/// Throws "Image map size does not match its image." (from `functionName`)
/// when the record has an image whose width and height are not the record's
/// (or are 0). The render-time lookups never read outside the image in any
/// case: a record that fails this test gives no colour anywhere.
void Check_Image_Map(const Image_Map_Struct* map, const char* functionName);

/// Check_Image_Map of the record of an image pattern; any other pattern, or
/// null, is accepted.
void Check_Pattern_Image_Map(const BasicPattern* pattern, const char* functionName);

/// The record an image pattern holds, or null for any other pattern.
const Image_Map_Struct* Pattern_Image_Map(const BasicPattern* pattern);

/// Projects a pattern-space point to pixel coordinates (u, v), which the
/// caller sets to 0 first. 0 when they hold a pixel with a colour; 1 when
/// the point gets none (off a "once" image, at a point the projection cannot
/// place, or for a record without a usable image).
int Image_Map_UV(const Vector3d& point, const Image_Map_Struct* map, double& u, double& v);

/// Pixel lookups at (u, v) with the record's interpolation; index is the
/// colour-map index, -1 for images without a colour map. The colour is
/// premultiplied by the opacity when `premultiplied` is asked. The record
/// must have passed Image_Map_UV's test of its image.
void Image_Pixel_At(const Image_Map_Struct* map, double u, double v, qel_base::TransColour& colour, int& index,
                    bool premultiplied);
void Image_Four_Point_At(const Image_Map_Struct* map, double u, double v, qel_base::TransColour& colour, int& index,
                         bool premultiplied);
void Image_Bicubic_At(const Image_Map_Struct* map, double u, double v, qel_base::TransColour& colour, int& index,
                      bool premultiplied);
void Image_Colour_At(const Image_Map_Struct* map, double u, double v, qel_base::TransColour& colour, int& index,
                     bool premultiplied);

/// The colour of an image-map pigment at a warped point; false, with
/// transparent white, where the image gives none.
bool Image_Map_Colour(const Vector3d& point, const Pigment_Struct* pigment, qel_base::TransColour& colour);

/// Tilts `normal` by the brightness (or colour-map index) slope of a bump
/// map at a warped point; the result is not normalised.
void Bump_Map_Normal(const Vector3d& point, const Tnormal_Struct* tnormal, Vector3d& normal);

/// The member list a material map picks at a warped point (the first one
/// where the image gives no colour); null when the map has no members.
const Texture_Struct* Material_Map_Texture(const Vector3d& point, const Texture_Struct* texture);

/// The image pattern's value in [0, 1] at a point; 0 where the image gives
/// no colour.
double Image_Pattern_Value(const Vector3d& point, const Image_Map_Struct* map);

/// The height (0 to 65535) of a height-field image at a pixel, which must
/// lie inside the image.
unsigned Image_Height_At(const Image_Map_Struct* map, int x, int y);

} // namespace qel

#endif

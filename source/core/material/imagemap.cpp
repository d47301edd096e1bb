// Image-map records, the projections of a point to pixel coordinates, the
// pixel lookups with their interpolation kernels, and the evaluators of
// image-map pigments, bump maps, material maps, image patterns and height
// fields.
#include "core/material/imagemap.h"

#include <cmath>
#include <string>
#include <typeinfo>

#include "base/exception.h"
#include "base/image/image.h"
#include "base/safemath.h"
#include "core/material/normal.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/math/constants.h"

namespace qel
{

using qel_base::TransColour;

namespace
{

/// The angle of (a, c) in [0, 2π): 0 on the positive a axis, growing
/// towards negative c. r = sqrt(a² + c²) must be above 0.
double Angle(double a, double c, double r)
{
    if (c == 0.0)
        return (a > 0.0) ? 0.0 : kPi;
    double ratio = a / r;
    if (ratio > 1.0)
        ratio = 1.0;
    else if (ratio < -1.0)
        ratio = -1.0;
    const double theta = std::acos(ratio);
    // acos covers half the circle and the sign of c picks the half: (0, 1) gives π/2 and (0, -1)
    // gives 3π/2.
    return (c < 0.0) ? kTwoPi - theta : theta;
}

/// a brought into [0, n): the remainder, plus n when negative, then 0 when
/// rounding left it at n. A value that is no number lands on 0.
double Wrap(double a, double n)
{
    double r = std::fmod(a, n);
    if (r < 0.0)
        r += n;
    // Both tests are negated so that NaN from fmod is caught as well. The rounding case: a =
    // -1e-20 with n = 10 becomes -1e-20 + 10, which rounds to 10 and is set to 0.
    if (!(r < n) || !(r >= 0.0))
        r = 0.0;
    return r;
}

/// The column (or row) of coordinate c on an axis of n pixels: clamped to
/// the edge pixels when the image is not repeated, wrapped otherwise.
unsigned PixelIndex(double c, int n, bool once)
{
    if (once)
    {
        // The range is settled before the conversion, since converting a double that unsigned
        // cannot hold is undefined. The negated test below sends NaN to 0 along with the
        // negatives.
        if (c >= double(n))
            return unsigned(n - 1);
        if (!(c >= 0.0))
            return 0;
        return unsigned(c);
    }
    const unsigned index = unsigned(Wrap(c, double(n)));
    return (index < unsigned(n)) ? index : unsigned(n - 1);
}

/// Whether the record can be sampled: it has an image at least as large as
/// the sizes it states.
bool Usable(const Image_Map_Struct* map)
{
    // An image larger than the stated sizes passes here, unlike in Check_Image_Map; lookups keep
    // below width and height and so stay inside it. Image_Map_UV runs this test first, which is
    // why the lookups do not repeat it.
    return map != nullptr && map->image != nullptr && map->width > 0 && map->height > 0 &&
           unsigned(map->width) <= map->image->GetWidth() && unsigned(map->height) <= map->image->GetHeight();
}

/// a brought back once into [0, n) by adding or subtracting n.
double BringBack(double a, double n)
{
    if (a < 0.0)
        return a + n;
    if (a >= n)
        return a - n;
    return a;
}

} // namespace

// --------------------------------------------------------------------------
// Records

Image_Map_Struct* Create_Image_Map()
{
    return new Image_Map_Struct();
}

Image_Map_Struct* Add_Image_Map_Reference(Image_Map_Struct* map)
{
    if (map != nullptr)
        ++map->references;
    return map;
}

void Destroy_Image_Map(Image_Map_Struct* map)
{
    if (map == nullptr)
        return;
    if (--map->references > 0)
        return;
    delete map;
}

void Check_Image_Map(const Image_Map_Struct* map, const char* functionName)
{
    if (map == nullptr || map->image == nullptr)
        return;
    if (map->width <= 0 || map->height <= 0 || unsigned(map->width) != map->image->GetWidth() ||
        unsigned(map->height) != map->image->GetHeight())
        throw QEL_EXCEPTION(functionName, std::string("Image map size does not match its image."));
}

const Image_Map_Struct* Pattern_Image_Map(const BasicPattern* pattern)
{
    // Plain patterns, by far the most common, are told apart by their exact
    // type (the class is final) without a run-time cast.
    if (pattern == nullptr || typeid(*pattern) == typeid(PlainPattern))
        return nullptr;
    // The pointer returned is borrowed: no reference is added, so a caller that keeps it must take
    // one with Add_Image_Map_Reference.
    const ImagePattern* image = dynamic_cast<const ImagePattern*>(pattern);
    return (image != nullptr) ? image->imageMap : nullptr;
}

void Check_Pattern_Image_Map(const BasicPattern* pattern, const char* functionName)
{
    Check_Image_Map(Pattern_Image_Map(pattern), functionName);
}

// --------------------------------------------------------------------------
// Projection

int Image_Map_UV(const Vector3d& point, const Image_Map_Struct* map, double& u, double& v)
{
    if (!Usable(map))
        return 1;

    const int W = map->width;
    const int H = map->height;
    const double AW = map->repeatWidth;
    const double AH = map->repeatHeight;
    double x = point[0], y = point[1], z = point[2];

    switch (map->mapType)
    {
    case Image_Map_Struct::SphericalMap:
    {
        // Just the direction of the point counts. The y of the unit vector gives the latitude: -1,
        // 0 and 1 give v = 0, AH / 2 and AH. At the poles r is 0, which Angle cannot take, so u is
        // set to 0.
        const double len = point.length();
        if (len == 0.0)
            return 1;
        x /= len;
        y /= len;
        z /= len;
        if (y > 1.0)
            y = 1.0;
        else if (y < -1.0)
            y = -1.0;
        v = (std::asin(y) / kPi + 0.5) * AH;
        const double r = std::sqrt(x * x + z * z);
        u = (r == 0.0) ? 0.0 : Angle(x, z, r) / kTwoPi * AW;
        break;
    }

    case Image_Map_Struct::CylindricalMap:
    {
        if (map->once && (y < 0.0 || y > 1.0))
            return 1;
        // v is taken before the division by the length, so it follows the true height: y = 2.25
        // with AH = 100 gives 225 mod 100 = 25. x and z are scaled afterwards for the angle.
        v = std::fmod(AH * y, AH);
        const double len = point.length();
        if (len == 0.0)
            return 1;
        x /= len;
        z /= len;
        const double r = std::sqrt(x * x + z * z);
        if (r == 0.0)
            return 1;
        u = Angle(x, z, r) / kTwoPi * AW;
        break;
    }

    case Image_Map_Struct::TorusMap:
    {
        const double r0 = std::sqrt(x * x + z * z);
        if (r0 == 0.0)
            return 1;
        u = Angle(x, z, r0) / kTwoPi * AW;
        // gradient[0] is the major radius and dr the distance outward from the core circle. phi
        // starts on the side facing the axis: with y = 0, a negative dr gives phi = 0 and v = 0,
        // while a positive one gives π and AH / 2.
        const double dr = r0 - map->gradient[0];
        const double len = std::sqrt(y * y + dr * dr);
        // A point on the core circle has no angle around it.
        if (len == 0.0)
            return 1;
        double ratio = -dr / len;
        if (ratio > 1.0)
            ratio = 1.0;
        else if (ratio < -1.0)
            ratio = -1.0;
        double phi = std::acos(ratio);
        // acos cannot tell above from below, so points above the plane take the second half of the
        // turn: straight above the core circle, π/2 becomes 3π/2 and v is 0.75 * AH.
        if (y > 0.0)
            phi = kTwoPi - phi;
        v = phi / kTwoPi * AH;
        break;
    }

    default: // planar
        for (int k = 0; k < 3; ++k)
        {
            // A positive component feeds u, a negative one feeds v, and 0 leaves its axis out,
            // even of the "once" test. With (1, -1, 0), x gives u and y gives v. If two components
            // share a sign the later axis wins, and a coordinate that no axis feeds keeps the
            // caller's value.
            const double g = map->gradient[k];
            if (g == 0.0)
                continue;
            const double p = point[k];
            if (map->once && (p < 0.0 || p > 1.0))
                return 1;
            if (g > 0.0)
                u = std::fmod(p * AW, AW);
            else
                v = std::fmod(p * AH, AH);
        }
        break;
    }

    // The small shift matters at v = 0. With H = 100 and no offset, -1e-10 wraps below to just
    // under 100 and picks row 99, the bottom one; a plain 0 would stay 0 and pick the top row.
    u = map->offset[0] + 1e-10 + u;
    v = map->offset[1] + 1e-10 + v;

    if (map->once && (u >= W || v >= H || u < 0.0 || v < 0.0))
        return 1;

    u = Wrap(u, W);
    v = Wrap(-v, H);
    return 0;
}

// --------------------------------------------------------------------------
// Lookups

void Image_Pixel_At(const Image_Map_Struct* map, double u, double v, TransColour& colour, int& index,
                    bool premultiplied)
{
    const unsigned x = PixelIndex(u, map->width, map->once);
    const unsigned y = PixelIndex(v, map->height, map->once);
    const qel_base::Image* image = map->image.get();

    image->FetchRGBFT(x, y, colour, premultiplied);
    if (image->IsColourMapped())
    {
        index = int(image->GetColourMapIndex(x, y) & 255);
    }
    else
    {
        index = -1;
        colour.filter() = float(double(colour.filter()) + map->allFilter);
        colour.transm() = float(double(colour.transm()) + map->allTransmit);
    }
}

void Image_Four_Point_At(const Image_Map_Struct* map, double u, double v, TransColour& colour, int& index,
                         bool premultiplied)
{
    // Pixel k has its centre at k + 0.5, so after this shift iu - 1 and iu are the columns on
    // either side of the point. u = 3.75 gives U = 4.25, iu = 4 and fu = 0.25: bilinear weighting
    // takes 0.25 of column 4 and 0.75 of column 3.
    const double U = u + 0.5;
    const double V = v + 0.5;
    const double iu = std::trunc(U);
    const double iv = std::trunc(V);
    const double fu = U - iu;
    const double fv = V - iv;

    TransColour samples[4];
    int indices[4];
    Image_Pixel_At(map, iu, iv, samples[0], indices[0], premultiplied);
    Image_Pixel_At(map, iu - 1.0, iv, samples[1], indices[1], premultiplied);
    Image_Pixel_At(map, iu, iv - 1.0, samples[2], indices[2], premultiplied);
    Image_Pixel_At(map, iu - 1.0, iv - 1.0, samples[3], indices[3], premultiplied);

    double w[4];
    if (map->interpolation == Image_Map_Struct::NormalisedDistanceInterpolation)
    {
        const double d[4] = {(1.0 - fu) * (1.0 - fu) + (1.0 - fv) * (1.0 - fv), fu * fu + (1.0 - fv) * (1.0 - fv),
                             (1.0 - fu) * (1.0 - fu) + fv * fv, fu * fu + fv * fv};
        double a[4];
        int coincident = -1;
        for (int i = 0; i < 4; ++i)
        {
            // A distance of 0 gives infinity here, and dividing by an infinite sum would turn
            // weights into NaN, so that case is noted and handled apart.
            a[i] = 1.0 / d[i];
            if (coincident < 0 && !std::isfinite(a[i]))
                coincident = i;
        }
        if (coincident >= 0)
        {
            // The point sits on a sample centre: that sample alone.
            for (int i = 0; i < 4; ++i)
                w[i] = (i == coincident) ? 1.0 : 0.0;
        }
        else
        {
            const double s = a[0] + a[1] + a[2] + a[3];
            for (int i = 0; i < 4; ++i)
                w[i] = a[i] / s;
        }
    }
    else
    {
        w[0] = fu * fv;
        w[1] = (1.0 - fu) * fv;
        w[2] = fu * (1.0 - fv);
        w[3] = (1.0 - fu) * (1.0 - fv);
    }

    for (int c = 0; c < 5; ++c)
    {
        double sum = 0.0;
        for (int i = 0; i < 4; ++i)
            sum += w[i] * samples[i][c];
        colour[c] = float(sum);
    }
    if (map->image->IsColourMapped())
    {
        double sum = 0.0;
        // Indices are blended as numbers and then truncated: equal parts of 10 and 20 give 15,
        // which may be the index of none of the four pixels.
        for (int i = 0; i < 4; ++i)
            sum += w[i] * indices[i];
        index = int(sum);
    }
    else
    {
        index = -1;
    }
}

namespace
{

/// The four bicubic weights of the fraction t.
void BicubicWeights(double t, double w[4])
{
    const double a = 1.0 - t;
    // The weights sum to 1: t = 0 gives 0, 1, 0, 0 and t = 0.5 gives -0.0625, 0.5625, 0.5625,
    // -0.0625. The outer two are negative between pixel centres, so a result can leave the range
    // of its samples.
    w[0] = -0.5 * t * a * a;
    w[1] = ((3.0 * t + 1.0) * a + 1.0) * (a / 2.0);
    w[2] = ((3.0 * a + 1.0) * t + 1.0) * (t / 2.0);
    w[3] = -0.5 * a * t * t;
}

} // namespace

void Image_Bicubic_At(const Image_Map_Struct* map, double u, double v, TransColour& colour, int& index,
                      bool premultiplied)
{
    const double U = u + 0.5;
    const double V = v + 0.5;
    const double iu = std::trunc(U);
    const double iv = std::trunc(V);
    double cw[4], rw[4];
    BicubicWeights(U - iu, cw);
    BicubicWeights(V - iv, rw);

    double sums[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
    double indexSum = 0.0;
    for (int i = 0; i < 4; ++i)
    {
        for (int j = 0; j < 4; ++j)
        {
            TransColour sample;
            int sampleIndex;
            // The offsets put the two middle weights on iu - 1 and iu, the pair that
            // Image_Four_Point_At uses, so both kernels return the pixel itself at its centre.
            // Positions past an edge are wrapped or clamped by PixelIndex.
            Image_Pixel_At(map, iu - 2.0 + i, iv - 2.0 + j, sample, sampleIndex, premultiplied);
            const double weight = cw[i] * rw[j];
            for (int c = 0; c < 5; ++c)
                sums[c] += weight * sample[c];
            indexSum += weight * sampleIndex;
        }
    }
    for (int c = 0; c < 5; ++c)
        colour[c] = float(sums[c]);
    index = map->image->IsColourMapped() ? int(indexSum) : -1;
}

void Image_Colour_At(const Image_Map_Struct* map, double u, double v, TransColour& colour, int& index,
                     bool premultiplied)
{
    index = -1;
    // A premultiplied image is blended in that form even when the caller wants plain colour, so
    // that each pixel counts by its opacity. The division below must therefore come after the
    // blending.
    const bool premul = premultiplied || map->image->IsPremultiplied();

    switch (map->interpolation)
    {
    case Image_Map_Struct::BilinearInterpolation:
    case Image_Map_Struct::NormalisedDistanceInterpolation:
        Image_Four_Point_At(map, u, v, colour, index, premul);
        break;
    case Image_Map_Struct::BicubicInterpolation:
        Image_Bicubic_At(map, u, v, colour, index, premul);
        break;
    default:
        // 0, and every value without a kernel of its own (1 among them):
        // the nearest pixel.
        Image_Pixel_At(map, u, v, colour, index, premul);
        break;
    }

    if (!premultiplied && premul)
    {
        // Opacity here leaves filter out: transmit 0.75 gives 0.25, and a stored red of 0.2
        // becomes 0.8. An opacity of exactly 0 is replaced because it is a divisor.
        float opacity = 1.0f - colour.transm();
        if (opacity == 0.0f)
            opacity = 1e-6f;
        colour.red() /= opacity;
        colour.green() /= opacity;
        colour.blue() /= opacity;
    }
}

// --------------------------------------------------------------------------
// Evaluators

bool Image_Map_Colour(const Vector3d& point, const Pigment_Struct* pigment, TransColour& colour)
{
    const Image_Map_Struct* map = Pattern_Image_Map(pigment->pattern.get());
    double u = 0.0, v = 0.0;
    if (Image_Map_UV(point, map, u, v) != 0)
    {
        colour = TransColour(1.0f, 1.0f, 1.0f, 0.0f, 1.0f);
        return false;
    }
    int index;
    Image_Colour_At(map, u, v, colour, index, false);
    return true;
}

void Bump_Map_Normal(const Vector3d& point, const Tnormal_Struct* tnormal, Vector3d& normal)
{
    const Image_Map_Struct* map = Pattern_Image_Map(tnormal->pattern.get());
    double u = 0.0, v = 0.0;
    if (Image_Map_UV(point, map, u, v) != 0)
        return;

    const double W = map->width;
    const double H = map->height;
    TransColour s[3];
    int index[3];
    Image_Colour_At(map, u, v, s[0], index[0], false);
    // The slope comes from the pixel and its two diagonal neighbours in the next row. Adding 2 to
    // the wrapped ul gives u + 1: with W = 100 and u = 0.3, ul is 99.3, and 101.3 comes back to
    // 1.3.
    const double ul = BringBack(u - 1.0, W);
    const double vb = BringBack(v + 1.0, H);
    Image_Colour_At(map, ul, vb, s[1], index[1], false);
    const double ur = BringBack(ul + 2.0, W);
    Image_Colour_At(map, ur, vb, s[2], index[2], false);

    double h[3];
    const bool byIndex = map->use == Image_Map_Struct::UseIndex && index[0] != -1 && index[1] != -1 && index[2] != -1;
    for (int k = 0; k < 3; ++k)
        h[k] = byIndex ? double(index[k]) : double(s[k].colour().Greyscale());

    const double b = tnormal->Amount;
    // G is the rise between the two neighbours, and J is twice the height of h[0] above their
    // average. (I, J, 2) is then scaled to length 1. Heights 0.5, 0.2, 0.8 with b = 1 give G =
    // 0.6, K = 0.3, I = -0.6 and J = 0, then c ≈ 0.958 and I ≈ -0.287. Equal heights give c = 1
    // and no tilt.
    const double G = h[2] * b - h[1] * b;
    const double K = h[0] * b - h[1] * b;
    double I = -G;
    double J = 2.0 * K - G;
    const double L = std::sqrt(I * I + 4.0 + J * J);
    double c = 2.0;
    if (L != 0.0)
    {
        I /= L;
        J /= L;
        c = 2.0 / L;
    }

    // T is horizontal and perpendicular to the normal, since -nz * nx + nx * nz = 0. A normal
    // along the y axis makes it vanish, so the branch below snaps the normal to that axis and uses
    // x for T.
    Vector3d T(-normal[2], 0.0, normal[0]);
    const double tLength = T.length();
    if (tLength < 1e-10)
    {
        normal = (std::fabs(normal[1] - 1.0) < 1e-10) ? Vector3d(0.0, 1.0, 0.0) : Vector3d(0.0, -1.0, 0.0);
        T = Vector3d(1.0, 0.0, 0.0);
    }
    else
    {
        T /= tLength;
    }
    Vector3d B = cross(T, normal);
    const double bLength = B.length();
    if (bLength != 0.0)
        B /= bLength;

    normal = c * normal + I * T - J * B;
}

const Texture_Struct* Material_Map_Texture(const Vector3d& point, const Texture_Struct* texture)
{
    const std::size_t count = texture->Materials.size();
    if (count == 0)
        return nullptr;

    const Image_Map_Struct* map = Pattern_Image_Map(texture->pattern.get());
    std::int64_t n = 0;
    double u = 0.0, v = 0.0;
    if (Image_Map_UV(point, map, u, v) == 0)
    {
        TransColour colour;
        int index;
        Image_Colour_At(map, u, v, colour, index, false);
        n = (index != -1) ? index : qel_base::SaturatingCast<std::int64_t>(double(colour.red()) * 255.0);
    }
    // The modulo keeps the choice inside the list: index 7 with 3 members picks member 1. It needs
    // a count above 0, hence the early return for an empty list.
    return texture->Materials[std::size_t(std::uint64_t(n) % std::uint64_t(count))].get();
}

double Image_Pattern_Value(const Vector3d& point, const Image_Map_Struct* map)
{
    double u = 0.0, v = 0.0;
    if (Image_Map_UV(point, map, u, v) != 0)
        return 0.0;

    TransColour colour;
    int index;
    Image_Colour_At(map, u, v, colour, index, false);

    double value;
    if (index != -1 && (map->use == Image_Map_Struct::UseIndex || map->use == Image_Map_Struct::UsePatternIndex))
        value = index / 255.0;
    else if (map->use == Image_Map_Struct::UseAlpha)
        value = map->image->CanBeTransparent() ? colour.transm() : colour.red();
    else
        value = colour.colour().Greyscale();

    if (value < 0.0)
        return 0.0;
    if (value > 1.0)
        return 1.0;
    return value;
}

namespace
{

/// A height in 0 to 65535; floating-point images may hold values above 1.
unsigned Height(double value)
{
    const unsigned h = qel_base::SaturatingCast<unsigned>(value);
    return (h > 65535u) ? 65535u : h;
}

} // namespace

unsigned Image_Height_At(const Image_Map_Struct* map, int x, int y)
{
    const qel_base::Image* image = map->image.get();
    const unsigned ux = unsigned(x), uy = unsigned(y);
    if (image->IsColourMapped())
        return unsigned(image->GetColourMapIndex(ux, uy)) * 256u;
    if (image->IsGray())
        return Height(image->GetGray(ux, uy) * 65535.0f);
    qel_base::RGBColour c;
    image->FetchRGB(ux, uy, c);
    // Red holds the high byte and green the low one: bytes 18 and 52 arrive as 18/255 and 52/255
    // and give 18 * 256 + 52 = 4660. Blue is ignored. Grey images have returned above, so their
    // equal channels are not read this way.
    if (image->GetMaxValue() <= 255)
        return Height((double(c.red()) * 256.0 + double(c.green())) * 255.0);
    return Height(c.Greyscale() * 65535.0f);
}

} // namespace qel

// Normal records (creation, copying, release, post-processing) and the
// perturbation of a surface normal: normal maps, the built-in bump
// functions, bump maps and the slope method for every other pattern.
#include "core/material/normal.h"

#include <cmath>
#include <string>

#include "base/exception.h"
#include "base/safemath.h"
#include "core/material/imagemap.h"
#include "core/material/noise.h"
#include "core/material/pattern_geometric.h"
#include "core/material/pattern_noise.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

namespace qel
{

// Builds, copies and releases normal records, and bends a surface normal as a record asks.
// Perturb_Normal takes one of three routes: a normal map, whose entries it perturbs by calling
// itself; a built-in perturbation; or the slope of a pattern. Except for uv-mapped maps, the
// normal and the point are first carried into the pattern's warped space and the normal is carried
// back afterwards. The built-ins change the normal in place. Waves, ripples and facets also need
// the render thread's data: the wave sources must be filled beforehand, while facets keep a cache
// of cell points there.
Tnormal_Struct* Create_Tnormal()
{
    Tnormal_Struct* normal = new Tnormal_Struct();
    Init_Pattern_Fields(*normal);
    return normal;
}

// The flags come along with the pattern fields, so a copy of a post-processed normal counts as
// post-processed too and Post_Tnormal skips it.
Tnormal_Struct* Copy_Tnormal(const Tnormal_Struct* normal)
{
    if (normal == nullptr)
        return nullptr;
    Tnormal_Struct* copy = new Tnormal_Struct();
    Copy_Pattern_Fields(*copy, *normal);
    copy->Blend_Map = normal->Blend_Map;
    copy->Amount = normal->Amount;
    copy->Delta = normal->Delta;
    return copy;
}

void Destroy_Tnormal(Tnormal_Struct* normal)
{
    if (normal == nullptr)
        return;
    Destroy_Pattern_Fields(*normal);
    delete normal;
}

void Post_Tnormal(Tnormal_Struct* normal)
{
    if (normal == nullptr || (normal->Flags & PostDoneFlag) != 0)
        return;
    // Checked before the flag is set, so a record refused here stays unmarked and is refused again
    // on the next call.
    if (normal->Type == NO_PATTERN)
        throw QEL_EXCEPTION("qel::Post_Tnormal", std::string("No normal type given."));
    Check_Pattern_Image_Map(normal->pattern.get(), "qel::Post_Tnormal");
    // Marked before going down into the map: should the map lead back to this record, the inner
    // call returns at once instead of recursing.
    normal->Flags |= PostDoneFlag;
    if (normal->Blend_Map != nullptr)
        normal->Blend_Map->Post((normal->Flags & DontScaleBumpsFlag) != 0);
}

namespace
{

// --------------------------------------------------------------------------
// The built-in perturbations. Each adds to the warped normal N at the warped
// point T.

void Bumps(Vector3d& N, const Vector3d& T, double amount)
{
    Vector3d v;
    Vector_Noise(v, T);
    N += amount * v;
}

// The scalar noise lies in [0, 1] and its cube keeps low values close to nothing: 0.5 becomes
// 0.125, while 0.9 still gives 0.729. Dents therefore show mainly where the noise is high. The
// thread may be null only if the pattern names its own generator.
void Dents(Vector3d& N, const Vector3d& T, double amount, const Tnormal_Struct& tnormal, TraceThreadData* thread)
{
    const double n = Noise(T, int(Get_Pattern_Noise_Generator(tnormal, thread)));
    Vector3d v;
    Vector_Noise(v, T);
    N += (n * n * n * amount) * v;
}

// Sums ten octaves at scales 1 to 512, each divided by its scale, so the weights add up to just
// under 2. The absolute values keep every component of the sum at or above 0, so a positive amount
// pushes the normal towards the positive axes only.
void Wrinkles(Vector3d& N, const Vector3d& T, double amount)
{
    Vector3d sum;
    double scale = 1.0;
    for (int i = 0; i < 10; ++i)
    {
        Vector3d v;
        Vector_Noise(v, scale * T);
        sum += Vector3d(std::fabs(v[0] / scale), std::fabs(v[1] / scale), std::fabs(v[2] / scale));
        scale *= 2.0;
    }
    N += amount * sum;
}

/// The whole part of c as the quilting counts it: at a negative whole
/// number it is c - 1.
double QuiltFloor(double c)
{
    // Both -2.5 and -2.0 give -3, so the fraction taken by Quilted at -2.0 is 1 and not 0.
    return (c >= 0.0) ? std::floor(c) : -std::floor(-c) - 1.0;
}

void Quilted(Vector3d& N, const Vector3d& T, double amount, const Tnormal_Struct& tnormal)
{
    const QuiltedPattern* pattern = dynamic_cast<const QuiltedPattern*>(tnormal.pattern.get());
    if (pattern == nullptr)
        throw QEL_EXCEPTION("qel::quilted", std::string("Invalid pattern type."));
    // The offset from the middle of the unit cell, each component within [-0.5, 0.5]. Its length t
    // runs from 0 at the centre to about 0.866 at a corner.
    const Vector3d f(T[0] - QuiltFloor(T[0]) - 0.5, T[1] - QuiltFloor(T[1]) - 0.5, T[2] - QuiltFloor(T[2]) - 0.5);
    const double t = f.length();
    const double c0 = pattern->control0;
    const double c1 = pattern->control1;
    // A cubic Bezier curve in t from 0 to 1 with c0 and c1 as its inner control values, times the
    // reciprocal of the largest t. With both controls 1 and t = 0.5 the curve gives 0.375 + 0.125
    // + 0.375 = 0.875, and k is about 1.01.
    const double k = (c0 * 3.0 * t * (1.0 - t) * (1.0 - t) + t * t * t + c1 * 3.0 * t * t * (1.0 - t)) * 1.154700538;
    N += (amount * k) * f;
}

// Averages over all sources a push along the line from source to point, its size and sign set by a
// sine of the distance. Waves also scale each source's frequency by its own f and divide its
// strength by f, so slow waves are the high ones: f = 0.1 gives ten times the push of f = 1.
// Ripples use one frequency for all sources.
void Waves(Vector3d& N, const Vector3d& T, double amount, const Tnormal_Struct& tnormal, TraceThreadData* thread,
           bool ripples)
{
    const ContinuousPattern* pattern;
    if (ripples)
        pattern = dynamic_cast<const RipplesPattern*>(tnormal.pattern.get());
    else
        pattern = dynamic_cast<const WavesPattern*>(tnormal.pattern.get());
    if (pattern == nullptr)
        throw QEL_EXCEPTION(ripples ? "qel::ripples" : "qel::waves", std::string("Invalid pattern type."));
    if (thread == nullptr)
        return;

    const std::size_t count = thread->waveSources.size();
    if (count == 0)
        return;
    const double frequency = pattern->waveFrequency;
    const double phase = pattern->wavePhase;
    for (std::size_t i = 0; i < count; ++i)
    {
        const Vector3d D = T - thread->waveSources[i];
        double r = D.length();
        // At the source itself D is zero, so any non-zero r gives no push; dividing by 0 would
        // turn the normal into NaN.
        if (r == 0.0)
            r = 1.0;
        const double f = thread->waveFrequencies[i];
        if (ripples)
        {
            const double s = Sine_Wave(frequency * r + phase);
            N += D * (s * amount / (double(count) * r));
        }
        else
        {
            const double s = Sine_Wave(frequency * r * f + phase);
            N += D * (s * amount / f / (double(count) * r));
        }
    }
}

/// The facets hash of a lattice cell.
std::uint32_t FacetsCellId(double cx, double cy, double cz)
{
    // The cast saturates because converting a double beyond the integer range is undefined. The
    // mask repeats the cells every 4096 along each axis and maps cell -1 to 4095, which keeps the
    // table indices in range.
    const std::uint32_t x = std::uint32_t(qel_base::SaturatingCast<std::int64_t>(cx)) & 4095u;
    const std::uint32_t y = std::uint32_t(qel_base::SaturatingCast<std::int64_t>(cy)) & 4095u;
    const std::uint32_t z = std::uint32_t(qel_base::SaturatingCast<std::int64_t>(cz)) & 4095u;
    return NoiseHashTable[NoiseHashTable[NoiseHashTable[x] ^ y] ^ z];
}

void Facets(Vector3d& N, const Vector3d& T, const Tnormal_Struct& tnormal, TraceThreadData* thread)
{
    const FacetsPattern* pattern = dynamic_cast<const FacetsPattern*>(tnormal.pattern.get());
    if (pattern == nullptr)
        throw QEL_EXCEPTION("qel::facets", std::string("Invalid pattern type."));
    if (thread == nullptr)
        return;

    // Unit length is needed twice: to choose the cell by direction alone when coords is 0, and to
    // remove the part of v along N at the end.
    N.NormalizeAndGetLength();
    const double coords = pattern->facetsCoords;
    const double size = pattern->facetsSize;
    const double metric = pattern->facetsMetric;
    const double scale = (size < 1e-6) ? 1e6 : 1.0 / size;
    const Vector3d Q = ((coords != 0.0) ? T : N) * scale;

    // The small offset puts a whole coordinate such as 3.0 into cell 2. The neighbour loop
    // subtracts the same amount, so its middle cell is this corner.
    const Vector3d corner(std::floor(Q[0] - 1e-10), std::floor(Q[1] - 1e-10), std::floor(Q[2] - 1e-10));
    const std::int32_t id = std::int32_t(FacetsCellId(corner[0], corner[1], corner[2]));

    // The cache holds the points around one cell. Distinct cells may hash to
    // the same id, so the corner is part of the key.
    if (id != thread->facetsLastCell || corner != thread->facetsLastCorner)
    {
        // The points depend on the cell alone, not on size, coords or metric, so different facets
        // normals can share the thread's cache.
        const std::vector<double>& R = Noise_Random_Doubles();
        const std::size_t n = R.size();
        std::uint32_t count = 0;
        for (int i = -2; i <= 2; ++i)
        {
            for (int j = -2; j <= 2; ++j)
            {
                for (int k = -2; k <= 2; ++k)
                {
                    // Leaves out cells that lie on the outer layer in more than one axis. Of the
                    // 125 cells 27 inner and 54 face cells remain, so facetsPoints must hold 81.
                    const int edges = (std::abs(i) == 2) + (std::abs(j) == 2) + (std::abs(k) == 2);
                    if (edges > 1)
                        continue;
                    const Vector3d c(std::floor(Q[0] + i - 1e-10), std::floor(Q[1] + j - 1e-10),
                                     std::floor(Q[2] + k - 1e-10));
                    const std::size_t h = FacetsCellId(c[0], c[1], c[2]);
                    // The cell's hash picks its offset, so a cell has the same point whichever
                    // neighbour looks at it and the facets meet without seams.
                    thread->facetsPoints[count++] = c + Vector3d(R[h % n], R[(h + 1) % n], R[(h + 2) % n]);
                }
            }
        }
        thread->facetsPointCount = count;
        thread->facetsLastCell = id;
        thread->facetsLastCorner = corner;
    }

    const Vector3d* nearest = nullptr;
    double best = 0.0;
    for (std::uint32_t p = 0; p < thread->facetsPointCount; ++p)
    {
        const Vector3d& point = thread->facetsPoints[p];
        const double dx = std::fabs(Q[0] - point[0]);
        const double dy = std::fabs(Q[1] - point[1]);
        const double dz = std::fabs(Q[2] - point[2]);
        double distance;
        // No root is taken, since the distances are only compared with each other. Metrics 2 and 1
        // are the common cases and avoid pow.
        if (metric == 2.0)
            distance = dx * dx + dy * dy + dz * dz;
        else if (metric == 1.0)
            distance = dx + dy + dz;
        else
            distance = std::pow(dx, metric) + std::pow(dy, metric) + std::pow(dz, metric);
        if (nearest == nullptr || distance < best)
        {
            nearest = &point;
            best = distance;
        }
    }
    if (nearest == nullptr)
        return;

    if (coords == 0.0)
    {
        // The whole region nearest to this point gets one normal. The point lies in scaled space,
        // so its length is about 1 / size, near 10 for size 0.1.
        N = *nearest;
        return;
    }
    Vector3d v;
    Vector_Noise(v, *nearest);
    // Keeps only the part of v across the normal, so the facet tilts it. For N = (0, 0, 1), v =
    // (0.3, 0.4, 0.1) and coords 0.5 the result is (0.15, 0.2, 1).
    v -= N * dot(v, N);
    N += coords * v;
}

/// The four directions of the slope method: a regular tetrahedron.
const Vector3d kSlopeDirections[4] = {
    Vector3d(0.942809041, -0.333333333, 0.0),
    Vector3d(-0.471404521, -0.333333333, 0.816496581),
    Vector3d(-0.471404521, -0.333333333, -0.816496581),
    Vector3d(0.0, 1.0, 0.0),
};

void StorePerturbed(const Vector3d& normal, Intersection* isect)
{
    // Nested calls for map entries store their partial results here as well; the outer call stores
    // last, so its value stands.
    if (isect != nullptr)
        isect->PNormal = normal;
}

} // namespace

void Perturb_Normal(Vector3d& normal, const Tnormal_Struct* tnormal, const Vector3d& point, Intersection* isect,
                    const Ray* ray, TraceThreadData* thread)
{
    if (tnormal == nullptr)
        return;

    const BasicPattern& pattern = *tnormal->pattern;
    const WarpList& warps = pattern.warps;
    const bool keepLength = (tnormal->Flags & DontScaleBumpsFlag) != 0;
    const NormalBlendMap* normalMap = dynamic_cast<const NormalBlendMap*>(tnormal->Blend_Map.get());

    // Normal maps: pick or blend the entries' own perturbations.
    if (normalMap != nullptr && tnormal->Type != AVERAGE_PATTERN)
    {
        // A map without entries has nothing to perturb with.
        if (normalMap->Blend_Map_Entries.empty())
            return;
        // Uses only the first entry, with (u, v, 0) as its point. This record's own warps are not
        // applied; those of the entry are.
        if (tnormal->Type == UV_MAP_PATTERN)
        {
            // Surface coordinates exist only at a hit; without one (the
            // camera's normal) the normal stays as it is.
            if (isect == nullptr)
                return;
            Vector2d uv(0.0, 0.0);
            if (isect->Object != nullptr)
                isect->Object->UVCoord(uv, isect, thread);
            Perturb_Normal(normal, normalMap->Blend_Map_Entries.front().Vals, Vector3d(uv[0], uv[1], 0.0), isect, ray,
                           thread);
            normal.NormalizeAndGetLength();
            StorePerturbed(normal, isect);
            return;
        }

        Vector3d T;
        Warp_Point(T, point, warps);
        const double value = pattern.Evaluate(T, isect, ray, thread);
        const BlendMapSearch<Tnormal_Struct*> found = normalMap->Search(value);

        Warp_Normal(normal, normal, warps, keepLength);
        // Taken after the warp and before the first perturbation, because both entries must start
        // from the same normal.
        Vector3d lower = normal;
        Perturb_Normal(normal, found.current->Vals, T, isect, ray, thread);
        if (found.blend)
        {
            Perturb_Normal(lower, found.previous->Vals, T, isect, ray, thread);
            // The weight belongs to the previous entry: 0.25 mixes a quarter of it with three
            // quarters of the current one.
            normal = lower * found.weight + normal * (1.0 - found.weight);
        }
        Unwarp_Normal(normal, normal, warps, keepLength);
        normal.NormalizeAndGetLength();
        StorePerturbed(normal, isect);
        return;
    }

    const double amount = tnormal->Amount;

    if (tnormal->Type <= UNUSED_PATTERN)
    {
        Warp_Normal(normal, normal, warps, keepLength);
        Vector3d T;
        Warp_Point(T, point, warps);

        switch (tnormal->Type)
        {
        case AVERAGE_PATTERN:
            // An average weighs all entries rather than choosing by a pattern value, which is why
            // it bypasses the map route above. Without a map the normal is only warped and
            // unwarped.
            if (tnormal->Blend_Map != nullptr)
                tnormal->Blend_Map->ComputeAverage(T, normal, isect, ray, thread);
            break;
        case BITMAP_PATTERN:
            Bump_Map_Normal(T, tnormal, normal);
            break;
        case WAVES_PATTERN:
            Waves(normal, T, amount, *tnormal, thread, false);
            break;
        case RIPPLES_PATTERN:
            Waves(normal, T, amount, *tnormal, thread, true);
            break;
        case WRINKLES_PATTERN:
            Wrinkles(normal, T, amount);
            break;
        case BUMPS_PATTERN:
            Bumps(normal, T, amount);
            break;
        case QUILTED_PATTERN:
            Quilted(normal, T, amount, *tnormal);
            break;
        case FACETS_PATTERN:
            Facets(normal, T, *tnormal, thread);
            break;
        case DENTS_PATTERN:
            Dents(normal, T, amount, *tnormal, thread);
            break;
        default:
            throw QEL_EXCEPTION("qel::Perturb_Normal", std::string("Normal pattern not yet implemented."));
        }

        Unwarp_Normal(normal, normal, warps, keepLength);
    }
    else
    {
        // The slope method: the pattern sampled at the corners of a small
        // tetrahedron around the point.
        const SlopeBlendMap* slopeMap = dynamic_cast<const SlopeBlendMap*>(tnormal->Blend_Map.get());
        Warp_Normal(normal, normal, warps, keepLength);
        // Dividing by Delta, which must not be 0, cancels the sampling distance: halving it halves
        // the differences between samples but doubles k. Amount 0.5 gives k = -2.5 at Delta 0.02
        // and -5 at 0.01. The minus sign tilts the normal away from rising values.
        const double k = amount * -5.0 * (0.02 / double(tnormal->Delta));
        Vector3d T;
        Warp_Point(T, point, warps);
        const double delta = tnormal->Delta;
        for (const Vector3d& D : kSlopeDirections)
        {
            double v = pattern.Evaluate(T + delta * D, isect, ray, thread);
            v = Slope_Map_Value(v, slopeMap);
            // The four directions add up to zero, so a pattern that is constant around the point
            // leaves the normal as it was.
            normal += (k * v) * D;
        }
        Unwarp_Normal(normal, normal, warps, keepLength);
    }

    StorePerturbed(normal, isect);
}

} // namespace qel

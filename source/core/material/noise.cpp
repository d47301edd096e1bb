// The noise tables, the lattice and gradient noises, turbulence and the wave
// sources.
//
// The lattice noise (generators 1 and 2) hashes the eight corners of the
// unit cell through NoiseHashTable into the value table: each corner gives
// a constant plus a linear ramp along each axis, blended with the cubic
// s-curve weights. The gradient noise (generator 3) is the classic lattice
// of random unit vectors with a permutation of period 2048. Constants and
// the order of operations follow the renderer's historic noise exactly, so
// scenes keep their look.
//
// Coordinates may be anything a scene produces: the integer part of a
// coordinate is taken into a 64-bit integer (saturating beyond its range)
// before it is masked, so huge values wrap into the lattice instead of
// overflowing.
#include "core/material/noise.h"

#include <cstddef>
#include <mutex>

#include "base/safemath.h"
#include "core/material/warp.h"

namespace qel
{

namespace
{

// The constants of the value table's even members, in order.
constexpr double kValueConstants[] = {
    -1.0,       0.604974,  -0.937102,   0.414115,   0.576226,   -0.0161593, 0.432334,  0.103685,  0.590539,   0.0286412,
    0.46981,    -0.84622,  -0.0734112,  -0.304097,  -0.40206,   -0.210132,  -0.919127, 0.652033,  -0.83151,   -0.183948,
    -0.671107,  0.852476,  0.043595,    -0.404532,  0.75494,    -0.335653,  0.618433,  0.605707,  0.708583,   -0.477195,
    0.899474,   0.490623,  0.221729,    -0.400381,  -0.853727,  -0.932586,  0.659113,  0.961303,  0.325948,   -0.750851,
    0.842466,   0.734401,  -0.649866,   0.394491,   -0.466056,  -0.434073,  0.109026,  0.0847028, -0.738857,  0.241505,
    0.16228,    -0.71426,  -0.883665,   -0.150408,  -0.90396,   -0.686549,  -0.785214, 0.488548,  0.0246433,  0.142473,
    -0.602136,  0.375845,  -0.00779736, 0.498955,   -0.268147,  0.856382,   -0.386007, -0.596094, -0.867735,  -0.570977,
    -0.914366,  0.28896,   0.672206,    -0.233783,  0.94815,    0.895262,   0.343252,  -0.173388, -0.767971,  -0.314748,
    0.824308,   -0.342092, 0.721431,    -0.24004,   -0.63653,   0.553277,   0.376272,  0.158984,  -0.452659,  0.396323,
    -0.420676,  -0.454154, 0.122179,    0.295857,   0.0664225,  -0.202075,  -0.724788, 0.453513,  0.224567,   -0.908812,
    0.176349,   -0.320516, -0.697139,   0.742702,   -0.900786,  0.471489,   -0.133532, 0.119127,  -0.889769,  -0.23183,
    -0.669673,  -0.046891, -0.803433,   -0.966735,  0.475578,   -0.652644,  0.0112459, -0.730007, 0.128283,   0.145647,
    -0.619318,  0.272023,  0.392966,    0.646418,   -0.0207675, -0.315908,  0.480797,  0.535668,  -0.250172,  -0.83093,
    -0.653773,  -0.443809, 0.119982,    -0.897642,  0.89453,    0.165789,   0.633875,  -0.886839, 0.930877,   -0.537194,
    0.587732,   0.722011,  -0.209461,   -0.0424659, -0.814267,  -0.919432,  0.280262,  -0.66302,  -0.558099,  -0.537469,
    -0.598779,  0.929656,  -0.170794,   -0.537163,  0.312581,   0.959442,   0.722652,  0.499931,  0.175616,   -0.534874,
    -0.685115,  0.444999,  0.17171,     0.108202,   -0.768704,  -0.463828,  0.254231,  0.546014,  0.869474,   0.875212,
    -0.944427,  0.130724,  -0.110185,   0.312184,   -0.33138,   -0.629206,  0.0606546, 0.722866,  -0.0979477, 0.821561,
    0.0931258,  -0.972808, 0.0318151,   -0.867033,  -0.387228,  0.280995,   -0.218189, -0.539178, -0.427359,  -0.602075,
    0.311971,   0.277974,  0.773159,    0.592493,   -0.0331884, -0.630854,  -0.269947, 0.339132,  0.581079,   0.209461,
    -0.317433,  -0.284993, 0.181323,    0.341634,   0.804959,   -0.229572,  -0.758907, -0.336721, 0.605463,   -0.991272,
    -0.0188754, -0.300191, 0.368307,    -0.176135,  -0.3832,    -0.749569,  0.62356,   -0.573938, 0.278309,   -0.971313,
    0.839994,   -0.830686, 0.439078,    0.66128,    0.694514,   0.0565042,  0.54342,   -0.438804, -0.0228428, -0.687068,
    0.857267,   0.301991,  -0.494255,   -0.941039,  0.775509,   0.410575,   -0.362081, -0.671534, -0.348379,  0.932433,
    0.886442,   0.868681,  -0.225666,   -0.062211,  -0.0976425, -0.641444,  -0.848112, 0.724697,  0.473503,   0.998749,
    0.174701,   0.559625,  -0.029099,   -0.337392,  -0.958129,  -0.659785,  0.236042,  -0.246937, 0.659449,   -0.027512,
    0.821897,   -0.226215, 0.0181735,   0.500481,   -0.420127,  -0.427878,  0.566186

};
static_assert(sizeof(kValueConstants) / sizeof(kValueConstants[0]) == 267, "267 value constants");

struct ValueTableData
{
    double values[534];
};

constexpr ValueTableData MakeValueTable()
{
    ValueTableData table{};
    for (std::size_t k = 0; k < 267; ++k)
    {
        table.values[2 * k] = kValueConstants[k];
        table.values[2 * k + 1] = 0.5 * kValueConstants[k];
    }
    return table;
}

constexpr ValueTableData gValueTable = MakeValueTable();

/// The generator that shuffles the tables: s = s * 1812433253 + 12345 (mod 2^32).
constexpr std::uint32_t NextTableState(std::uint32_t& state)
{
    state = state * 1812433253u + 12345u;
    return state;
}

__extension__ typedef unsigned __int128 Wide;

/// 2^-k for 0 <= k < 1024, exactly.
constexpr double NegativePowerOfTwo(int k)
{
    double result = 1.0, factor = 0.5;
    for (; k > 0; k >>= 1, factor *= factor)
        if ((k & 1) != 0)
            result *= factor;
    return result;
}

/// The square root of a whole number 0 < s < 2^24, rounded to the nearest
/// double: what std::sqrt gives, in a form a constant expression can use.
/// The root of s * 4^f, taken with whole numbers, has 54 bits; its last bit
/// and whether the root is exact round the first 53.
constexpr double RootOfWholeNumber(std::uint64_t s)
{
    int bits = 0;
    while ((s >> bits) != 0)
        ++bits;
    const int f = (107 - bits + 1) / 2;
    const Wide n = Wide(s) << (2 * f); // 2^106 <= n < 2^108
    // Newton's method from above: 2^54 is at least the root.
    Wide root = Wide(1) << 54;
    for (;;)
    {
        const Wide next = (root + n / root) / 2;
        if (next >= root)
            break;
        root = next;
    }
    const bool exact = root * root == n;
    std::uint64_t mantissa = std::uint64_t(root >> 1);
    if ((root & 1u) != 0 && (!exact || (mantissa & 1u) != 0))
        ++mantissa;
    return double(mantissa) * NegativePowerOfTwo(f - 1);
}

/// The tables of both noises, built from their fixed seeds when the program
/// is compiled: a process starts with them in place, with nothing to build
/// or to clear.
struct NoiseTableData
{
    std::uint16_t hash[8192];
    double gradient[4098][3];
    std::int32_t permutation[4098];
};

constexpr NoiseTableData MakeNoiseTables()
{
    NoiseTableData t{};

    // The lattice noise's hash: a shuffle of 0..4095, repeated.
    for (std::uint32_t i = 0; i < 4096; ++i)
        t.hash[i] = static_cast<std::uint16_t>(i);
    std::uint32_t state = 0;
    for (int i = 4095; i >= 0; --i)
    {
        const std::uint32_t j = (NextTableState(state) >> 16) & 4095u;
        const std::uint16_t swap = t.hash[i];
        t.hash[i] = t.hash[j];
        t.hash[j] = swap;
    }
    for (std::size_t i = 0; i < 4096; ++i)
        t.hash[4096 + i] = t.hash[i];

    // The gradient noise's unit vectors: one state serves the vectors and
    // then the permutation. Each component is (n - 2048) / 2048 for a whole
    // n, so the squared length is exactly a whole number times 2^-22, and
    // its root that number's root times 2^-11.
    state = 1;
    std::size_t stored = 0;
    while (stored < 2048)
    {
        std::int64_t n[3] = {0, 0, 0};
        double v[3] = {0.0, 0.0, 0.0};
        for (std::size_t c = 0; c < 3; ++c)
        {
            n[c] = std::int64_t((NextTableState(state) >> 16) & 4095u) - 2048;
            v[c] = double(n[c]) / 2048.0;
        }
        const double lengthSqr = v[0] * v[0] + v[1] * v[1] + v[2] * v[2];
        if (lengthSqr > 1.0 || lengthSqr < 1e-5)
            continue;
        const std::uint64_t whole = std::uint64_t(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
        const double length = RootOfWholeNumber(whole) / 2048.0;
        for (std::size_t c = 0; c < 3; ++c)
            t.gradient[stored][c] = v[c] / length;
        ++stored;
    }

    for (std::int32_t i = 0; i < 2048; ++i)
        t.permutation[i] = i;
    // Slot 2048 joins the shuffle holding 0, so one value appears twice.
    t.permutation[2048] = 0;
    for (int k = 2048; k >= 2; k -= 2)
    {
        const std::uint32_t j = (NextTableState(state) >> 16) & 2047u;
        const std::int32_t swap = t.permutation[k];
        t.permutation[k] = t.permutation[j];
        t.permutation[j] = swap;
    }

    // In increasing order, so that 4096 and 4097 repeat 0 and 1.
    for (std::size_t i = 0; i < 2050; ++i)
    {
        t.permutation[2048 + i] = t.permutation[i];
        for (std::size_t c = 0; c < 3; ++c)
            t.gradient[2048 + i][c] = t.gradient[i][c];
    }
    return t;
}

constexpr NoiseTableData gTables = MakeNoiseTables();
constexpr const std::uint16_t (&gHashTable)[8192] = gTables.hash;
constexpr const double (&gGradientTable)[4098][3] = gTables.gradient;
constexpr const std::int32_t (&gPermutationTable)[4098] = gTables.permutation;

// Below 2^52 a double may have a fraction; from there on it is a whole
// number (or infinite, or NaN) and is its own integer part.
const double kWholeNumbersFrom = 4503599627370496.0;

/// The lattice noise's cell of one coordinate: the integer part towards zero
/// of c, or of c - 0.9999999999 for negative c (so that values just below 0
/// stay in cell 0), its 12-bit cell index and the fraction c - integer part.
inline void LatticeCell(double c, std::uint32_t& index, double& fraction)
{
    const double t = (c >= 0.0) ? c : c - 0.9999999999;
    double whole;
    std::uint64_t cell;
    if (std::fabs(t) < kWholeNumbersFrom)
    {
        const std::int64_t i = static_cast<std::int64_t>(t);
        whole = static_cast<double>(i);
        cell = static_cast<std::uint64_t>(i);
    }
    else
    {
        whole = t;
        cell = static_cast<std::uint64_t>(qel_base::SaturatingCast<std::int64_t>(t));
    }
    fraction = c - whole;
    index = static_cast<std::uint32_t>((cell + 1808u) & 4095u);
}

/// floor(t) as a double and its low bits for the gradient lattice.
inline double FloorCell(double t, std::uint64_t& cell)
{
    if (std::fabs(t) < kWholeNumbersFrom)
    {
        std::int64_t i = static_cast<std::int64_t>(t);
        if (static_cast<double>(i) > t)
            --i;
        cell = static_cast<std::uint64_t>(i);
        return static_cast<double>(i);
    }
    cell = static_cast<std::uint64_t>(qel_base::SaturatingCast<std::int64_t>(t));
    return t;
}

inline double SCurve(double f)
{
    return f * f * (3.0 - 2.0 * f);
}

inline double Clamp01(double n)
{
    if (n < 0.0)
        return 0.0;
    if (n > 1.0)
        return 1.0;
    return n;
}

/// The cell of a point for the lattice noises: the three cell indices, the
/// fractions, the four hashes of the x-y corners and the s-curve weights.
struct LatticeCorners
{
    std::uint32_t z;
    std::uint32_t h00, h10, h01, h11;
    double fx, fy, fz;
    double sx, sy, sz;

    explicit LatticeCorners(const Vector3d& p)
    {
        std::uint32_t x, y;
        LatticeCell(p[0], x, fx);
        LatticeCell(p[1], y, fy);
        LatticeCell(p[2], z, fz);
        const std::uint32_t a0 = gHashTable[x];
        const std::uint32_t a1 = gHashTable[x + 1];
        h00 = gHashTable[a0 ^ y];
        h10 = gHashTable[a1 ^ y];
        h01 = gHashTable[a0 ^ (y + 1)];
        h11 = gHashTable[a1 ^ (y + 1)];
        sx = SCurve(fx);
        sy = SCurve(fy);
        sz = SCurve(fz);
    }

    /// 2j for the corner whose x-y hash is h, on layer z + dz.
    std::uint32_t Entry(std::uint32_t h, std::uint32_t dz) const { return 2u * (gHashTable[(z + dz) ^ h] & 255u); }
};

/// One corner's ramp: r[1] + r[2]·dx + r[4]·dy + r[6]·dz, with r the value
/// table from the corner's entry on.
inline double CornerValue(const double* r, double dx, double dy, double dz)
{
    return r[1] + r[2] * dx + r[4] * dy + r[6] * dz;
}

double PortableNoise(const Vector3d& p, int generator)
{
    if (generator == 3)
        return Clamp01((Solid_Noise(p) * 1.59 + 0.985) * 0.5);

    const LatticeCorners c(p);
    const double* const r = gValueTable.values;
    const double fx1 = c.fx - 1.0, fy1 = c.fy - 1.0, fz1 = c.fz - 1.0;
    const double wx0 = 1.0 - c.sx, wx1 = c.sx;
    const double wy0 = 1.0 - c.sy, wy1 = c.sy;
    const double wz0 = 1.0 - c.sz, wz1 = c.sz;

    double s = CornerValue(r + c.Entry(c.h00, 0), c.fx, c.fy, c.fz) * (wx0 * wy0 * wz0);
    s += CornerValue(r + c.Entry(c.h10, 0), fx1, c.fy, c.fz) * (wx1 * wy0 * wz0);
    s += CornerValue(r + c.Entry(c.h01, 0), c.fx, fy1, c.fz) * (wx0 * wy1 * wz0);
    s += CornerValue(r + c.Entry(c.h11, 0), fx1, fy1, c.fz) * (wx1 * wy1 * wz0);
    s += CornerValue(r + c.Entry(c.h00, 1), c.fx, c.fy, fz1) * (wx0 * wy0 * wz1);
    s += CornerValue(r + c.Entry(c.h10, 1), fx1, c.fy, fz1) * (wx1 * wy0 * wz1);
    s += CornerValue(r + c.Entry(c.h01, 1), c.fx, fy1, fz1) * (wx0 * wy1 * wz1);
    s += CornerValue(r + c.Entry(c.h11, 1), fx1, fy1, fz1) * (wx1 * wy1 * wz1);

    if (generator == 2)
        return Clamp01((s + 1.05242) * 0.48985582);
    return Clamp01(s + 0.5);
}

/// Adds one corner's three ramps, weighted, to the three sums. The y and z
/// components read the value table four and eight pairs further on.
inline void AddVectorCorner(double sum[3], const double* r, double dx, double dy, double dz, double weight)
{
    sum[0] += CornerValue(r, dx, dy, dz) * weight;
    sum[1] += CornerValue(r + 8, dx, dy, dz) * weight;
    sum[2] += CornerValue(r + 16, dx, dy, dz) * weight;
}

void PortableVectorNoise(Vector3d& result, const Vector3d& p)
{
    const LatticeCorners c(p);
    const double* const r = gValueTable.values;
    const double fx1 = c.fx - 1.0, fy1 = c.fy - 1.0, fz1 = c.fz - 1.0;
    const double wx0 = 1.0 - c.sx, wx1 = c.sx;
    const double wy0 = 1.0 - c.sy, wy1 = c.sy;
    const double wz0 = 1.0 - c.sz, wz1 = c.sz;

    double sum[3] = {0.0, 0.0, 0.0};
    AddVectorCorner(sum, r + c.Entry(c.h00, 0), c.fx, c.fy, c.fz, wx0 * wy0 * wz0);
    AddVectorCorner(sum, r + c.Entry(c.h10, 0), fx1, c.fy, c.fz, wx1 * wy0 * wz0);
    AddVectorCorner(sum, r + c.Entry(c.h11, 0), fx1, fy1, c.fz, wx1 * wy1 * wz0);
    AddVectorCorner(sum, r + c.Entry(c.h01, 0), c.fx, fy1, c.fz, wx0 * wy1 * wz0);
    AddVectorCorner(sum, r + c.Entry(c.h01, 1), c.fx, fy1, fz1, wx0 * wy1 * wz1);
    AddVectorCorner(sum, r + c.Entry(c.h11, 1), fx1, fy1, fz1, wx1 * wy1 * wz1);
    AddVectorCorner(sum, r + c.Entry(c.h10, 1), fx1, c.fy, fz1, wx1 * wy0 * wz1);
    AddVectorCorner(sum, r + c.Entry(c.h00, 1), c.fx, c.fy, fz1, wx0 * wy0 * wz1);

    result = Vector3d(sum[0], sum[1], sum[2]);
}

typedef double (*NoiseFunction)(const Vector3d& point, int generator);
typedef void (*VectorNoiseFunction)(Vector3d& result, const Vector3d& point);

// Set before main by constant initialisation, so calls made before the
// selection still reach a working form.
NoiseFunction gNoise = &PortableNoise;
VectorNoiseFunction gVectorNoise = &PortableVectorNoise;

std::once_flag gSelectOnce;

inline double Lerp(double t, double a, double b)
{
    return a + t * (b - a);
}

inline double Gradient(std::int32_t i, double rx, double ry, double rz)
{
    const double* const g = gGradientTable[i];
    return g[0] * rx + g[1] * ry + g[2] * rz;
}

} // namespace

const std::uint16_t (&NoiseHashTable)[8192] = gHashTable;
const double (&NoiseValueTable)[534] = gValueTable.values;
const double (&NoiseGradientTable)[4098][3] = gGradientTable;
const std::int32_t (&NoisePermutationTable)[4098] = gPermutationTable;

void Select_Noise_Implementation()
{
    // Only the portable forms exist; the flag keeps the choice a one-time
    // decision, made before any render thread reads the pointers.
    std::call_once(gSelectOnce,
                   []
                   {
                       gNoise = &PortableNoise;
                       gVectorNoise = &PortableVectorNoise;
                   });
}

void Initialise_Noise_Tables()
{
    Select_Noise_Implementation();
}

double Noise(const Vector3d& point, int generator)
{
    return gNoise(point, generator);
}

void Vector_Noise(Vector3d& result, const Vector3d& point)
{
    gVectorNoise(result, point);
}

double Solid_Noise(const Vector3d& point)
{
    std::uint32_t b0[3], b1[3];
    double r0[3], r1[3];
    for (int k = 0; k < 3; ++k)
    {
        const double t = point[k] + 10000000.023157213;
        std::uint64_t cell;
        const double whole = FloorCell(t, cell);
        b0[k] = static_cast<std::uint32_t>(cell & 2047u);
        b1[k] = (b0[k] + 1u) & 2047u;
        r0[k] = t - whole;
        r1[k] = r0[k] - 1.0;
    }

    const std::int32_t p0 = gPermutationTable[b0[0]];
    const std::int32_t p1 = gPermutationTable[b1[0]];
    const std::int32_t q00 = gPermutationTable[p0 + b0[1]];
    const std::int32_t q10 = gPermutationTable[p1 + b0[1]];
    const std::int32_t q01 = gPermutationTable[p0 + b1[1]];
    const std::int32_t q11 = gPermutationTable[p1 + b1[1]];

    const double sx = SCurve(r0[0]);
    const double sy = SCurve(r0[1]);
    const double sz = SCurve(r0[2]);

    // Near z layer.
    double u00 = Gradient(q00 + b0[2], r0[0], r0[1], r0[2]);
    double u10 = Gradient(q10 + b0[2], r1[0], r0[1], r0[2]);
    double u01 = Gradient(q01 + b0[2], r0[0], r1[1], r0[2]);
    double u11 = Gradient(q11 + b0[2], r1[0], r1[1], r0[2]);
    const double nearLayer = Lerp(sy, Lerp(sx, u00, u10), Lerp(sx, u01, u11));

    // Far z layer.
    u00 = Gradient(q00 + b1[2], r0[0], r0[1], r1[2]);
    u10 = Gradient(q10 + b1[2], r1[0], r0[1], r1[2]);
    u01 = Gradient(q01 + b1[2], r0[0], r1[1], r1[2]);
    u11 = Gradient(q11 + b1[2], r1[0], r1[1], r1[2]);
    const double farLayer = Lerp(sy, Lerp(sx, u00, u10), Lerp(sx, u01, u11));

    return Lerp(sz, nearLayer, farLayer);
}

double Scalar_Turbulence(const Vector3d& point, const GenericTurbulenceWarp& turbulence, int generator)
{
    const double lambda = turbulence.lambda;
    const double omega = turbulence.omega;
    const int octaves = turbulence.octaves;

    double value = Noise(point, generator);
    if (generator > 1)
        value = Clamp01(2.0 * value - 0.5);

    double l = lambda;
    double o = omega;
    for (int i = 2; i <= octaves; ++i)
    {
        double n = Noise(l * point, generator);
        if (generator > 1)
            n = 2.0 * n - 0.5;
        value += o * n;
        if (i < octaves)
        {
            l *= lambda;
            o *= omega;
        }
    }
    return value;
}

void Vector_Turbulence(Vector3d& result, const Vector3d& point, const GenericTurbulenceWarp& turbulence)
{
    const double lambda = turbulence.lambda;
    const double omega = turbulence.omega;
    const int octaves = turbulence.octaves;

    Vector3d sum;
    Vector_Noise(sum, point);

    double l = lambda;
    double o = omega;
    for (int i = 2; i <= octaves; ++i)
    {
        Vector3d octave;
        Vector_Noise(octave, l * point);
        sum += o * octave;
        if (i < octaves)
        {
            l *= lambda;
            o *= omega;
        }
    }
    result = sum;
}

void Init_Wave_Sources(std::vector<double>& frequencies, std::vector<Vector3d>& directions, std::uint32_t count)
{
    frequencies.clear();
    directions.clear();
    frequencies.reserve(count);
    directions.reserve(count);

    std::uint32_t state = 0xDE921401u;
    for (std::uint32_t i = 0; i < count; ++i)
    {
        Vector3d direction;
        Vector_Noise(direction, Vector3d(static_cast<double>(i), 0.0, 0.0));
        direction.NormalizeAndGetLength();
        directions.push_back(direction);

        const std::uint32_t draw = (NextTableState(state) >> 16) & 32767u;
        frequencies.push_back(static_cast<double>(draw) * 3.0518509476e-5 + 0.01);
    }
}

} // namespace qel

// The three pavement evaluators. A point is reduced to a cell of its grid
// (a unit square, or a grid triangle in the frame of the upward reference
// triangle), the cell's flags say which parts of its outline are stone
// borders, and the value is the largest of the distance terms of those
// borders, corners and bends.
//
// The flag tables hold one period of each arrangement: square cells carry 8
// bits (edges +z, +x, −z, −x in bits 0 to 3, inner corners (−x, +z),
// (+x, +z), (+x, −z), (−x, −z) in bits 4 to 7); triangle cells 16 bits in
// the reference frame with corners (0, 0), (1, 0) and the apex (0.5, h3)
// (edges left, right, base in bits 0 to 2; 0x80 switches the inner corners
// off; 0x10 to 0x40 and 0x100 to 0x400 mark the bends; 0x1000 to 0x4000 force
// the inner corner at (1, 0), (0, 0) and the apex).
#include "core/material/pattern_pavement.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "base/safemath.h"

namespace qel
{

namespace
{

constexpr double kS3 = 1.7320508075688772;
constexpr double kH3 = 0.8660254037844386;

// --------------------------------------------------------------------------
// Flag tables

/// Square pavement, 3 tiles: 2 patterns of 6 cells.
const std::uint8_t kSquare3[2][6] = {
    {0x0d, 0x05, 0x07, 0x0d, 0x05, 0x07},
    {0x0e, 0x0d, 0x16, 0x49, 0x07, 0x0b},
};
/// Triangle pavement, 3 tiles: 1 pattern of 6 cells.
const std::uint16_t kTriangle3[1][6] = {
    {0x0215, 0x0344, 0x0126, 0x0126, 0x0344, 0x0215},
};
/// Square pavement, 4 tiles: 5 patterns of 16 cells.
const std::uint8_t kSquare4[5][16] = {
    {0x0d, 0x05, 0x05, 0x07, 0x0d, 0x05, 0x05, 0x07, 0x0d, 0x05, 0x05, 0x07, 0x0d, 0x05, 0x05, 0x07},
    {0x0e, 0x0d, 0x05, 0x16, 0x49, 0x05, 0x07, 0x0b, 0x0e, 0x0d, 0x05, 0x16, 0x49, 0x05, 0x07, 0x0b},
    {0x0d, 0x34, 0x07, 0x0b, 0x07, 0x0b, 0x0d, 0x34, 0x0d, 0x34, 0x07, 0x0b, 0x07, 0x0b, 0x0d, 0x34},
    {0x0c, 0x06, 0x0c, 0x06, 0x09, 0x03, 0x09, 0x03, 0x0c, 0x06, 0x0c, 0x06, 0x09, 0x03, 0x09, 0x03},
    {0x07, 0x2c, 0x07, 0x2c, 0x0d, 0x83, 0x0d, 0x83, 0x2c, 0x07, 0x2c, 0x07, 0x83, 0x0d, 0x83, 0x0d},
};
/// Square pavement, 5 tiles: 12 patterns of 10 cells.
const std::uint8_t kSquare5[12][10] = {
    {0x0d, 0x05, 0x05, 0x05, 0x07, 0x0d, 0x05, 0x05, 0x05, 0x07},
    {0x0e, 0x0d, 0x05, 0x05, 0x16, 0x49, 0x05, 0x05, 0x07, 0x0b},
    {0x07, 0x0c, 0x06, 0x0c, 0x24, 0x0d, 0x81, 0x03, 0x09, 0x03},
    {0x0d, 0x05, 0x34, 0x07, 0x0b, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0d, 0xf0, 0x07, 0x0b, 0x0e, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0e, 0x0a, 0x49, 0x05, 0x07, 0x0d, 0x05, 0x16, 0x0a, 0x0b},
    {0x0b, 0x0e, 0x49, 0x16, 0x49, 0x07, 0x0d, 0x16, 0x49, 0x16},
    {0x2c, 0x05, 0x16, 0x0b, 0x0e, 0x0b, 0x0e, 0x49, 0x05, 0x83},
    {0x0e, 0x49, 0x05, 0x16, 0x0b, 0x0e, 0x49, 0x05, 0x16, 0x0b},
    {0x0e, 0x0d, 0xc1, 0x16, 0x0b, 0x49, 0x34, 0x07, 0x0b, 0x0e},
    {0x07, 0x2c, 0x05, 0x07, 0x2c, 0x0d, 0x83, 0x0d, 0x05, 0x83},
    {0x0d, 0x34, 0x07, 0x0d, 0xc1, 0x07, 0x0a, 0x0b, 0x0e, 0x0a},
};
/// Square pavement, 6 tiles: 35 patterns of 12 cells.
const std::uint8_t kSquare6[35][12] = {
    {0x0d, 0x05, 0x05, 0x05, 0x05, 0x07, 0x0d, 0x05, 0x05, 0x05, 0x05, 0x07},
    {0x2c, 0x05, 0x05, 0x05, 0x07, 0x0e, 0x0b, 0x0d, 0x05, 0x05, 0x05, 0x83},
    {0x0d, 0x34, 0x05, 0x05, 0x07, 0x0e, 0x07, 0x0b, 0x0d, 0x05, 0x05, 0xc1},
    {0x0d, 0x05, 0x34, 0x05, 0x07, 0x0e, 0x05, 0x07, 0x0b, 0x0d, 0x05, 0xc1},
    {0x0d, 0x83, 0x2c, 0x05, 0x05, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0c, 0x24, 0x05, 0x07, 0x0c, 0x06, 0x09, 0x03, 0x0d, 0x05, 0x81, 0x03},
    {0x07, 0x0c, 0x06, 0x0d, 0x14, 0x24, 0x0d, 0x81, 0x41, 0x07, 0x09, 0x03},
    {0x0d, 0x05, 0x83, 0x2c, 0x05, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x07, 0x0c, 0x24, 0x07, 0x0c, 0x24, 0x0d, 0x81, 0x03, 0x0d, 0x81, 0x03},
    {0x0c, 0x04, 0x06, 0x0c, 0x04, 0x06, 0x09, 0x01, 0x03, 0x09, 0x01, 0x03},
    {0x0e, 0x0d, 0x14, 0x06, 0x48, 0x06, 0x09, 0x12, 0x09, 0x41, 0x07, 0x0b},
    {0x0d, 0x05, 0x16, 0x49, 0x16, 0x0b, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0d, 0x34, 0x05, 0x16, 0x0e, 0x0b, 0x0e, 0x0b, 0x49, 0x05, 0xc1, 0x07},
    {0x0d, 0x34, 0x07, 0x16, 0x0a, 0x0d, 0x0a, 0x49, 0x07, 0xc1, 0x07, 0x0d},
    {0x0d, 0x14, 0x82, 0x0e, 0x09, 0x03, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0e, 0x0d, 0xd0, 0x06, 0x09, 0x03, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0d, 0xf0, 0x05, 0x07, 0x0e, 0x0b, 0x0e, 0x0b, 0x0d, 0x05, 0xf0, 0x07},
    {0x0e, 0x0b, 0x0d, 0x05, 0x05, 0x92, 0x68, 0x05, 0x05, 0x07, 0x0e, 0x0b},
    {0x0e, 0x49, 0x05, 0x16, 0x0a, 0x0b, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0b, 0x2c, 0x05, 0x05, 0x83, 0x0e, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0b, 0x0a, 0x2c, 0x05, 0x05, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x2c, 0x05, 0x05, 0x16, 0x0b, 0x0e, 0x0e, 0x0b, 0x05, 0x83, 0x49, 0x05},
    {0x0a, 0x0d, 0xc1, 0x16, 0x49, 0x34, 0x07, 0x0a, 0x0e, 0x0b, 0x0e, 0x0b},
    {0x0d, 0x16, 0x0d, 0x05, 0x92, 0x0b, 0x0e, 0x68, 0x05, 0x07, 0x49, 0x07},
    {0x0d, 0x16, 0x0d, 0x16, 0x16, 0x49, 0x16, 0x49, 0x49, 0x07, 0x49, 0x07},
    {0x0c, 0x06, 0x0c, 0x06, 0x09, 0x12, 0x09, 0x12, 0x07, 0x49, 0x07, 0x49},
    {0x2c, 0x07, 0x2c, 0x07, 0x92, 0x0d, 0x92, 0x0d, 0x49, 0x07, 0x49, 0x07},
    {0x0e, 0x49, 0x05, 0x16, 0x49, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0d, 0x16, 0x0b, 0x0e, 0x49, 0x07, 0x16, 0x49, 0x05, 0x83, 0x2c, 0x05},
    {0x07, 0x0e, 0x49, 0x34, 0x07, 0x49, 0x0d, 0xc1, 0x16, 0x0b, 0x0d, 0x16},
    {0x2c, 0x05, 0xc1, 0x07, 0x0e, 0x0b, 0x0b, 0x0d, 0x34, 0x05, 0x83, 0x0e},
    {0x0e, 0x0b, 0x0d, 0x34, 0xc1, 0x07, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f, 0x0f},
    {0x0d, 0x05, 0x16, 0x2c, 0x07, 0x0a, 0x0a, 0x0d, 0x83, 0x49, 0x05, 0x07},
    {0x2c, 0xc1, 0x05, 0x07, 0x0e, 0x0b, 0x0e, 0x0b, 0x0d, 0x05, 0x34, 0x83},
    {0x0a, 0x0d, 0x05, 0x92, 0x68, 0x05, 0x07, 0x0a, 0x0b, 0x0e, 0x0e, 0x0b},
};
/// Triangle pavement, 4 tiles: 3 patterns of 8 cells.
const std::uint16_t kTriangle4[3][8] = {
    {0x0126, 0x0126, 0x0144, 0x0144, 0x0126, 0x0126, 0x0144, 0x0144},
    {0x0611, 0x0344, 0x0126, 0x0423, 0x0611, 0x0344, 0x0126, 0x0423},
    {0x0005, 0x0000, 0x0006, 0x0003, 0x0000, 0x0005, 0x0003, 0x0006},
};
/// Triangle pavement, 5 tiles: 4 patterns of 10 cells.
const std::uint16_t kTriangle5[4][10] = {
    {0x0215, 0x0244, 0x0004, 0x0144, 0x0126, 0x0126, 0x0144, 0x0004, 0x0244, 0x0215},
    {0x0215, 0x0244, 0x0244, 0x0611, 0x0611, 0x0244, 0x0244, 0x0215, 0x0423, 0x0423},
    {0x0146, 0x0126, 0x0344, 0x0611, 0x0611, 0x0344, 0x0126, 0x0146, 0x0522, 0x0522},
    {0x0005, 0x0000, 0x0244, 0x0215, 0x0003, 0x0003, 0x0215, 0x0244, 0x0000, 0x0005},
};
/// Triangle pavement, 6 tiles: 12 patterns of 12 cells.
const std::uint16_t kTriangle6[12][12] = {
    {0x0215, 0x0244, 0x0004, 0x0004, 0x0244, 0x0215, 0x0215, 0x0244, 0x0004, 0x0004, 0x0244, 0x0215},
    {0x0413, 0x0522, 0x0144, 0x0004, 0x0244, 0x0215, 0x0413, 0x0522, 0x0144, 0x0004, 0x0244, 0x0215},
    {0x0003, 0x0126, 0x0144, 0x0000, 0x0244, 0x0215, 0x0003, 0x0126, 0x0144, 0x0000, 0x0244, 0x0215},
    {0x0215, 0x0244, 0x0004, 0x0000, 0x0006, 0x0003, 0x0004, 0x0244, 0x0215, 0x0003, 0x0006, 0x0000},
    {0x0005, 0x0000, 0x0244, 0x0215, 0x0245, 0x0211, 0x0005, 0x0211, 0x0245, 0x0215, 0x0244, 0x0000},
    {0x0245, 0x0211, 0x0215, 0x0244, 0x0244, 0x0211, 0x0245, 0x0211, 0x0244, 0x0244, 0x0215, 0x0211},
    {0x0215, 0x0244, 0x0244, 0x0611, 0x0522, 0x0146, 0x0146, 0x0522, 0x0611, 0x0244, 0x0244, 0x0215},
    {0x0005, 0x0000, 0x0244, 0x0215, 0x0146, 0x0122, 0x0122, 0x0146, 0x0215, 0x0244, 0x0000, 0x0005},
    {0x0005, 0x0000, 0x0006, 0x0126, 0x0344, 0x0211, 0x0005, 0x0211, 0x0344, 0x0126, 0x0006, 0x0000},
    {0x0215, 0x0344, 0x0122, 0x0122, 0x0344, 0x0215, 0x0215, 0x0344, 0x0122, 0x0122, 0x0344, 0x0215},
    {0x0005, 0x0000, 0x0006, 0x0006, 0x0000, 0x0005, 0x0006, 0x0000, 0x0005, 0x0005, 0x0000, 0x0006},
    {0x0691, 0x03c4, 0x05a2, 0x05a2, 0x03c4, 0x0691, 0x05a2, 0x03c4, 0x0691, 0x0691, 0x03c4, 0x05a2},
};

/// The non-negative remainder of a by n.
inline std::int64_t Mod(std::int64_t a, std::int64_t n)
{
    const std::int64_t r = a % n;
    return (r < 0) ? r + n : r;
}

/// ⌊v⌋ as a cell number, held to ±2^60 so that the grid arithmetic on it
/// (doubling, small offsets) cannot overflow for any coordinate.
inline std::int64_t CellNumber(double v)
{
    const std::int64_t limit = std::int64_t(1) << 60;
    return std::min(std::max(qel_base::SaturatingCast<std::int64_t>(std::floor(v)), -limit), limit);
}

/// The pattern number as an index into a table of `count` patterns; numbers
/// outside 1 to count (which the scene does not give) use the first.
inline int PatternIndex(int number, int count)
{
    return (number >= 1 && number <= count) ? number - 1 : 0;
}

// --------------------------------------------------------------------------
// Square pavement

std::uint8_t SquareFlags(int tiles, int number, std::int64_t column, std::int64_t row)
{
    switch (tiles)
    {
    case 2:
        return Mod(row, 2) == 0 ? 0x0e : 0x0b;
    case 3:
        return kSquare3[PatternIndex(number, 2)][3 * Mod(row, 2) + Mod(column, 3)];
    case 4:
        return kSquare4[PatternIndex(number, 5)][4 * Mod(row, 4) + Mod(column, 4)];
    case 5:
    {
        const int p = PatternIndex(number, 12) + 1;
        std::int64_t cell;
        switch (p)
        {
        case 1:
        case 2:
            cell = 5 * Mod(row, 2) + Mod(column, 5);
            break;
        case 3:
        case 10:
        {
            const std::int64_t q = Mod(row, 10);
            cell = 5 * (q % 2) + Mod(column + 3 * (q / 2), 5);
            break;
        }
        case 4:
        case 5:
            cell = Mod(column + 2 * Mod(row, 5), 5);
            break;
        case 11:
        {
            const std::int64_t q = Mod(row, 10);
            cell = 5 * (q % 2) + Mod(column + 4 * (q / 2), 5);
            break;
        }
        case 6:
        case 7:
        case 9:
            cell = Mod(column + Mod(row, 10), 10);
            break;
        case 8:
            cell = Mod(column + 3 * Mod(row, 10), 10);
            break;
        default: // 12
            cell = Mod(column + 8 * Mod(row, 10), 10);
            break;
        }
        return kSquare5[p - 1][cell];
    }
    case 6:
    {
        const int p = PatternIndex(number, 35) + 1;
        std::int64_t cell;
        switch (p)
        {
        case 1:
        case 2:
        case 3:
        case 4:
        case 6:
        case 7:
        case 9:
        case 10:
            cell = 6 * Mod(row, 2) + Mod(column, 6);
            break;
        case 5:
        case 8:
        case 20:
        case 21:
            cell = Mod(column + 5 * Mod(row, 6), 6);
            break;
        case 11:
        case 13:
        case 22:
        case 23:
        case 25:
        case 26:
        case 27:
            cell = 4 * Mod(row, 3) + Mod(column, 4);
            break;
        case 12:
        case 19:
        case 28:
            cell = Mod(column + Mod(row, 6), 6);
            break;
        case 14:
        case 33:
            cell = 3 * Mod(row, 4) + Mod(column, 3);
            break;
        case 15:
        {
            const std::int64_t q = Mod(row, 6);
            cell = 3 * (q % 2) + Mod(column + 2 * (q / 2), 3);
            break;
        }
        case 16:
        {
            const std::int64_t c6 = Mod(column, 6);
            cell = 2 * Mod(row + c6 / 2, 3) + c6 % 2;
            break;
        }
        case 17:
        case 18:
        {
            const std::int64_t q = Mod(row, 12);
            cell = 6 * (q % 2) + Mod(column + q / 2, 6);
            break;
        }
        case 24:
        case 29:
        {
            const std::int64_t q = Mod(row, 12);
            cell = 6 * (q % 2) + Mod(column + 4 * (q / 2), 6);
            break;
        }
        case 30:
        case 31:
            cell = 6 * Mod(row, 2) + Mod(column + 3 * (Mod(row, 4) / 2), 6);
            break;
        case 32:
            cell = Mod(column + 4 * Mod(row, 3), 6);
            break;
        case 34:
            cell = Mod(column + 7 * Mod(row, 12), 12);
            break;
        default: // 35
        {
            const std::int64_t q = Mod(row, 6);
            cell = 4 * (q % 3) + Mod(column - 2 * (q / 3), 4);
            break;
        }
        }
        return kSquare6[p - 1][cell];
    }
    default:
        return 0x0f;
    }
}

inline bool Has(unsigned flags, unsigned mask)
{
    return (flags & mask) == mask;
}

double SquarePavement(const PavementPattern& p, double x, double z)
{
    const double fx = std::floor(x);
    const double fz = std::floor(z);
    const double u = x - fx;
    const double w = z - fz;
    const unsigned flags = SquareFlags(p.tiles, p.number, CellNumber(x), CellNumber(z));

    // A cell where the stone bends: one line decides, by the form.
    if (p.form <= 2)
    {
        static const unsigned kBends[4] = {0x16, 0x2c, 0x49, 0x83};
        for (int bend = 0; bend < 4; ++bend)
        {
            if (!Has(flags, kBends[bend]))
                continue;
            const double uu = 2.0 * u;
            const double ww = 2.0 * w;
            switch (bend * 3 + p.form)
            {
            case 0:
                return std::max(std::max(uu - 1.0, 1.0 - ww), std::min(ww - 1.0, 1.0 - uu));
            case 1:
                return std::min(std::fabs(uu - ww + 1.0), 1.0);
            case 2:
                return std::min(std::fabs(std::sqrt((2.0 - ww) * (2.0 - ww) + uu * uu) - 1.0), 1.0);
            case 3:
                return std::max(std::max(1.0 - uu, 1.0 - ww), std::min(uu - 1.0, ww - 1.0));
            case 4:
                return std::min(std::fabs((2.0 - ww) - uu + 1.0), 1.0);
            case 5:
                return std::min(std::fabs(std::sqrt((2.0 - ww) * (2.0 - ww) + (2.0 - uu) * (2.0 - uu)) - 1.0), 1.0);
            case 6:
                return std::max(std::max(ww - 1.0, 1.0 - uu), std::min(uu - 1.0, 1.0 - ww));
            case 7:
                return std::min(std::fabs(ww - uu + 1.0), 1.0);
            case 8:
                return std::min(std::fabs(std::sqrt(ww * ww + (2.0 - uu) * (2.0 - uu)) - 1.0), 1.0);
            case 9:
                return std::max(std::max(uu - 1.0, ww - 1.0), std::min(1.0 - ww, 1.0 - uu));
            case 10:
                return std::min(std::fabs(uu - (2.0 - ww) + 1.0), 1.0);
            default:
                return std::min(std::fabs(std::sqrt(ww * ww + uu * uu) - 1.0), 1.0);
            }
        }
    }

    // Border edges.
    double v = 0.0;
    if (flags & 0x01)
        v = std::max(v, 2.0 * w - 1.0);
    if (flags & 0x02)
        v = std::max(v, 2.0 * u - 1.0);
    if (flags & 0x04)
        v = std::max(v, 1.0 - 2.0 * w);
    if (flags & 0x08)
        v = std::max(v, 1.0 - 2.0 * u);

    // Inner corners.
    switch (p.interior)
    {
    case 0:
        if (flags & 0x10)
            v = std::max(v, std::min(1.0 - 2.0 * u, 2.0 * w - 1.0));
        if (flags & 0x20)
            v = std::max(v, std::min(2.0 * u - 1.0, 2.0 * w - 1.0));
        if (flags & 0x40)
            v = std::max(v, std::min(2.0 * u - 1.0, 1.0 - 2.0 * w));
        if (flags & 0x80)
            v = std::max(v, std::min(1.0 - 2.0 * u, 1.0 - 2.0 * w));
        break;
    case 1:
        if (flags & 0x40)
            v = std::max(v, 1.0 - (2.0 * w + (2.0 - 2.0 * u)));
        if (flags & 0x80)
            v = std::max(v, 1.0 - (2.0 * w + 2.0 * u));
        if (flags & 0x10)
            v = std::max(v, 1.0 - ((2.0 - 2.0 * w) + 2.0 * u));
        if (flags & 0x20)
            v = std::max(v, 1.0 - ((2.0 - 2.0 * w) + (2.0 - 2.0 * u)));
        break;
    case 2:
    {
        const double uu = 2.0 * u;
        const double ww = 2.0 * w;
        if (flags & 0x40)
            v = std::max(v, 1.0 - std::sqrt(ww * ww + (2.0 - uu) * (2.0 - uu)));
        if (flags & 0x80)
            v = std::max(v, 1.0 - std::sqrt(ww * ww + uu * uu));
        if (flags & 0x10)
            v = std::max(v, 1.0 - std::sqrt((2.0 - ww) * (2.0 - ww) + uu * uu));
        if (flags & 0x20)
            v = std::max(v, 1.0 - std::sqrt((2.0 - ww) * (2.0 - ww) + (2.0 - uu) * (2.0 - uu)));
        break;
    }
    default:
        break;
    }

    // Outer corners: a pair of adjacent border edges.
    if (p.exterior == 1)
    {
        if (Has(flags, 0x06))
            v = std::max(v, std::min(2.0 - (2.0 * w + (2.0 - 2.0 * u)), 1.0));
        if (Has(flags, 0x0c))
            v = std::max(v, std::min(2.0 - (2.0 * w + 2.0 * u), 1.0));
        if (Has(flags, 0x09))
            v = std::max(v, std::min(2.0 - ((2.0 - 2.0 * w) + 2.0 * u), 1.0));
        if (Has(flags, 0x03))
            v = std::max(v, std::min(2.0 - ((2.0 - 2.0 * w) + (2.0 - 2.0 * u)), 1.0));
    }
    else if (p.exterior == 2)
    {
        const double uc = 2.0 * u - 1.0;
        const double wc = 2.0 * w - 1.0;
        if ((Has(flags, 0x06) && uc >= 0.0 && wc <= 0.0) || (Has(flags, 0x0c) && uc <= 0.0 && wc <= 0.0) ||
            (Has(flags, 0x09) && uc <= 0.0 && wc >= 0.0) || (Has(flags, 0x03) && uc >= 0.0 && wc >= 0.0))
            v = std::max(v, std::min(std::sqrt(uc * uc + wc * wc), 1.0));
    }
    return v;
}

// --------------------------------------------------------------------------
// Triangle cells

/// A grid triangle: its column and row, and the point (b, a) in the frame of
/// the upward reference triangle.
struct TriangleCell
{
    std::int64_t column;
    std::int64_t row;
    double b;
    double a;
};

TriangleCell FindTriangleCell(double x, double z)
{
    TriangleCell cell;
    const double fx = std::floor(x);
    const std::int64_t baseRow = CellNumber(z / kS3);
    cell.column = 2 * CellNumber(x);
    cell.b = x - fx;
    cell.a = z - double(baseRow) * kS3;

    // The upper half of a double row is shifted by half a triangle.
    if (cell.a > kH3)
    {
        if (cell.b > 0.5)
        {
            cell.column += 1;
            cell.b -= 0.5;
        }
        else
        {
            cell.column -= 1;
            cell.b += 0.5;
        }
        cell.row = 2 * baseRow + 1;
        cell.a -= kH3;
    }
    else
        cell.row = 2 * baseRow;

    // The downward triangles on either side, turned into the reference frame.
    if (cell.b == 0.0 || cell.a / cell.b > kS3)
    {
        cell.column -= 1;
        cell.b = 0.5 - cell.b;
        cell.a = kH3 - cell.a;
    }
    if (cell.b == 1.0 || cell.a / (1.0 - cell.b) > kS3)
    {
        cell.column += 1;
        cell.b = 1.5 - cell.b;
        cell.a = kH3 - cell.a;
    }
    return cell;
}

std::uint16_t TriangleFlags(int tiles, int number, std::int64_t column, std::int64_t row)
{
    switch (tiles)
    {
    case 2:
        return 0x0166;
    case 3:
        return kTriangle3[0][Mod(column + 3 * Mod(row, 2), 6)];
    case 4:
        return kTriangle4[PatternIndex(number, 3)][4 * Mod(row, 2) + Mod(row + column, 4)];
    case 5:
    {
        const int p = PatternIndex(number, 4) + 1;
        const std::int64_t cell = (p == 4) ? Mod(column + 3 * Mod(row, 10), 10) : Mod(column + 5 * Mod(row, 2), 10);
        return kTriangle5[p - 1][cell];
    }
    case 6:
    {
        const int p = PatternIndex(number, 12) + 1;
        std::int64_t cell;
        switch (p)
        {
        case 3:
        case 11:
        case 12:
            cell = Mod(column + 3 * Mod(row, 2), 6);
            break;
        case 4:
            cell = 6 * Mod(row, 2) + Mod(column + 14 * (Mod(row, 6) / 2), 6);
            break;
        case 5:
        case 9:
            cell = 6 * Mod(row, 2) + Mod(column + 8 * (Mod(row, 6) / 2), 6);
            break;
        case 6:
            cell = 6 * Mod(row, 2) + Mod(column, 6);
            break;
        case 7:
        case 8:
            cell = 4 * Mod(row, 3) + Mod(column - Mod(row, 12) / 3, 4);
            break;
        default: // 1, 2, 10
            // 5·row cannot overflow: row comes from a saturated 64-bit cell
            // number halved, so it is reduced first.
            cell = Mod(column + 5 * Mod(row, 6), 6);
            break;
        }
        return kTriangle6[p - 1][cell];
    }
    default:
        return 0x0007;
    }
}

/// The hexagon pavement of single hexagons: each grid triangle belongs to
/// the hexagon around the one of its corners that lies on the centre
/// lattice (lattice coordinates i, j of the vertex (i + j / 2, j·h3) with
/// i − j divisible by 3); its border is the triangle's edge opposite that
/// corner, and it has no inner corners.
std::uint16_t HexagonFlags(std::int64_t column, std::int64_t row)
{
    // The reference corner (0, 0) is the left base corner of an upward
    // triangle (column and row of equal parity) and the top right corner of
    // a downward one.
    const bool upward = Mod(column - row, 2) == 0;
    const std::int64_t j = upward ? row : row + 1;
    const std::int64_t twiceX = upward ? column : column + 2;
    const std::int64_t residue = Mod((twiceX - j) / 2 - j, 3);
    // Corner (1, 0) is one lattice residue further than (0, 0) on an upward
    // triangle and one back on a downward one; the apex the other way round.
    if (residue == 0)
        return 0x0082; // the centre at (0, 0): the right edge is the border
    if ((residue == 2) == upward)
        return 0x0081; // the centre at (1, 0): the left edge
    return 0x0084;     // the centre at the apex: the base
}

double TrianglePavement(const PavementPattern& p, const TriangleCell& cell, unsigned flags, bool hexagonal)
{
    const double b = cell.b;
    const double a = cell.a;

    // Border edges.
    double v = 0.0;
    if (flags & 0x1)
        v = std::max(0.0, 1.0 - std::fabs(kS3 * b - a) * kS3);
    if (flags & 0x2)
        v = std::max(v, 1.0 - std::fabs((1.0 - b) * kS3 - a) * kS3);
    if (flags & 0x4)
        v = std::max(v, 1.0 - 2.0 * a * kS3);

    // Inner corners at the vertices without a border edge.
    const bool apex = (flags & 0x83) == 0 || (hexagonal && (flags & 0x4000));
    const bool left = (flags & 0x85) == 0 || (hexagonal && (flags & 0x2000));
    const bool right = (flags & 0x86) == 0 || (hexagonal && (flags & 0x1000));
    switch (p.interior)
    {
    case 0:
        if (apex)
            v = std::max(v, 1.0 - (kH3 - a) * 2.0 * kS3);
        if (left)
            v = std::max(v, 1.0 - std::fabs(kS3 * b + a) * kS3);
        if (right)
            v = std::max(v, 1.0 - std::fabs((b - 1.0) * kS3 - a) * kS3);
        break;
    case 1:
    {
        const double m = std::fabs(a * kS3 + b);
        const double o = std::fabs(a * kS3 - b + 1.0);
        if (apex && 1.0 - m < 0.0 && 1.0 - o < 0.0)
            v = std::max(v, std::min(1.5 * o - 2.0, 1.5 * m - 2.0));
        if (left && 1.0 - m > 0.0 && 1.0 - 2.0 * b > 0.0)
            v = std::max(v, std::min(1.0 - 3.0 * b, 1.0 - 1.5 * m));
        if (right && 1.0 - 2.0 * b < 0.0 && 1.0 - o > 0.0)
            v = std::max(v, std::min(3.0 * b - 2.0, 1.0 - 1.5 * o));
        break;
    }
    case 2:
        if (apex)
            v = std::max(v, 1.0 - 3.0 * std::sqrt((b - 0.5) * (b - 0.5) + (a - kH3) * (a - kH3)));
        if (left)
            v = std::max(v, 1.0 - 3.0 * std::sqrt(b * b + a * a));
        if (right)
            v = std::max(v, 1.0 - 3.0 * std::sqrt((b - 1.0) * (b - 1.0) + a * a));
        break;
    default:
        break;
    }

    // Outer corners (not in hexagonal pavements), relative to the incentre.
    if (!hexagonal)
    {
        const double o = a - 0.28867513459481287;
        const double l = 1.0 - std::fabs(kS3 * b - a) * kS3;
        const double r = 1.0 - std::fabs((1.0 - b) * kS3 - a) * kS3;
        const double bs = 1.0 - 2.0 * a * kS3;
        if (p.exterior == 1)
        {
            if (Has(flags, 0x3) && l >= 0.0 && r >= 0.0)
                v = std::min(std::fabs(2.0 * kS3 * o), 1.0);
            if (Has(flags, 0x6) && r >= 0.0 && bs >= 0.0)
                v = std::min(std::fabs((b - 0.5) * kS3 - o) * kS3, 1.0);
            if (Has(flags, 0x5) && l >= 0.0 && bs >= 0.0)
                v = std::min(std::fabs((b - 0.5) * kS3 + o) * kS3, 1.0);
        }
        else if (p.exterior == 2)
        {
            const double t = 1.0 - std::fabs(a * kS3 + b);
            const double rr = 1.0 - std::fabs(a * kS3 - b + 1.0);
            if ((Has(flags, 0x3) && t <= 0.0 && rr <= 0.0) || (Has(flags, 0x6) && rr >= 0.0 && 1.0 - 2.0 * b <= 0.0) ||
                (Has(flags, 0x5) && t >= 0.0 && 1.0 - 2.0 * b >= 0.0))
                v = std::min(std::sqrt(o * o + (b - 0.5) * (b - 0.5)) * 3.4641016151377544, 1.0);
        }
    }

    // Bends: the first case that holds decides.
    if (p.form == 1 || p.form == 2)
    {
        const double bb = 1.0 - 2.0 * b;
        const double dd = 1.0 - std::fabs(a * kS3 + b);
        const double ee = 1.0 - std::fabs(a * kS3 - b + 1.0);
        int bendCase = 0;
        if (Has(flags, 0x120) && dd < 0.0 && ee < 0.0)
            bendCase = 1;
        else if (Has(flags, 0x140) && dd > 0.0 && bb > 0.0)
            bendCase = 2;
        else if (Has(flags, 0x210) && dd < 0.0 && ee < 0.0)
            bendCase = 3;
        else if (Has(flags, 0x240) && bb < 0.0 && ee > 0.0)
            bendCase = 4;
        else if (Has(flags, 0x410) && dd > 0.0 && bb > 0.0)
            bendCase = 5;
        else if (Has(flags, 0x420) && ee > 0.0 && bb < 0.0)
            bendCase = 6;

        if (bendCase != 0 && p.form == 1)
        {
            static const double kSign[7] = {0.0, -2.0, 2.0, -2.0, 2.0, 2.0, -2.0};
            const double term[7] = {0.0, dd, dd, ee, ee, bb, bb};
            v = kSign[bendCase] * term[bendCase];
        }
        else if (bendCase != 0)
        {
            // Distance to the case's vertex: (0, 0), the apex or (1, 0).
            static const double kVertexB[7] = {0.0, 0.0, 0.5, 1.0, 0.5, 1.0, 0.0};
            static const double kVertexA[7] = {0.0, 0.0, kH3, 0.0, kH3, 0.0, 0.0};
            const double db = b - kVertexB[bendCase];
            const double da = a - kVertexA[bendCase];
            v = std::max((std::sqrt(db * db + da * da) - 0.5773502691896257) * 3.4641016151377544, 0.0);
        }
    }
    return std::min(v, 1.0);
}

} // namespace

double PavementPattern::EvaluateRaw(const Vector3d& point, const Intersection*, const Ray*, TraceThreadData*) const
{
    const double x = point.x();
    const double z = point.z();
    if (sides == 4)
        return SquarePavement(*this, x, z);
    const TriangleCell cell = FindTriangleCell(x, z);
    if (sides == 6)
        return TrianglePavement(*this, cell, HexagonFlags(cell.column, cell.row), true);
    return TrianglePavement(*this, cell, TriangleFlags(tiles, number, cell.column, cell.row), false);
}

} // namespace qel

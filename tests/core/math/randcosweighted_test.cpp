// The legacy direction table: its fixed rows, its quantisation limits and its
// cosine-weighted spread about +y, over the whole table and over a prefix
// (callers that want fewer directions take the first rows).
#include "core/math/constants.h"
#include "core/math/randcosweighted.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include <gtest/gtest.h>

namespace
{

using qel::kPi;

TEST(LegacyCosDirectionTable, KeepsTheFixedRows)
{
    struct Row
    {
        std::size_t index;
        int x, y, z;
    };
    const Row rows[] = {{0, 250, 71, 127}, {1, 116, 251, 109}, {2, 146, 191, 45},
                        {3, 110, 71, 249}, {4, 196, 186, 182}, {1599, 221, 172, 117}};
    for (const Row& r : rows)
    {
        const unsigned char* t = qel::LegacyCosDirectionTable[r.index];
        EXPECT_EQ(t[0], r.x) << r.index;
        EXPECT_EQ(t[1], r.y) << r.index;
        EXPECT_EQ(t[2], r.z) << r.index;
    }
}

TEST(LegacyCosDirectionTable, RowsAreQuantisedUnitDirectionsAboveTheHorizon)
{
    const double k = 1.0 / 255.0;
    for (std::size_t i = 0; i < qel::kLegacyCosDirectionCount; ++i)
    {
        const unsigned char* t = qel::LegacyCosDirectionTable[i];
        ASSERT_GE(t[1], 30) << i;
        const double x = t[0] * k * 2 - 1, y = t[1] * k, z = t[2] * k * 2 - 1;
        const double length = std::sqrt(x * x + y * y + z * z);
        ASSERT_GE(length, 0.995) << i;
        ASSERT_LE(length, 1.005) << i;
    }
}

TEST(LegacyCosDirectionTable, IsCosineWeightedAboutY)
{
    // With density proportional to the cosine, 1 - y*y is uniform on [0, 1)
    // and the angle about +y is uniform; a uniform hemisphere would put a
    // third of the rows into the last quarter of 1 - y*y.
    const double k = 1.0 / 255.0;
    for (std::size_t rows : {qel::kLegacyCosDirectionCount, std::size_t(400)})
    {
        int sineBins[4] = {}, angleBins[8] = {};
        for (std::size_t i = 0; i < rows; ++i)
        {
            const unsigned char* t = qel::LegacyCosDirectionTable[i];
            double x = t[0] * k * 2 - 1, y = t[1] * k, z = t[2] * k * 2 - 1;
            const double length = std::sqrt(x * x + y * y + z * z);
            x /= length;
            y /= length;
            z /= length;
            sineBins[std::min(3, static_cast<int>((1.0 - y * y) * 4))]++;
            const double angle = std::atan2(z, x) + kPi;
            angleBins[std::min(7, static_cast<int>(angle / (2 * kPi) * 8))]++;
        }
        for (int b = 0; b < 4; ++b)
            EXPECT_NEAR(sineBins[b], rows / 4.0, rows / 4.0 * 0.1) << rows << " rows, bin " << b;
        for (int b = 0; b < 8; ++b)
            EXPECT_NEAR(angleBins[b], rows / 8.0, rows / 8.0 * 0.1) << rows << " rows, angle bin " << b;
    }
}

} // namespace

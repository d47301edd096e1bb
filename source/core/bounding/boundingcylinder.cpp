// Bounding cylinders: the set of distinct radii and heights, the crossings
// of a ray with them, and the ordered list of the cylinders a ray enters.
#include "core/bounding/boundingcylinder.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "base/exception.h"

namespace qel
{

namespace
{

constexpr double kEpsilon = 1.0e-10;

/// The index of a value in a list of distinct values (exact equality, the
/// first one met), appending it when it is new. -0 and +0 are one value; a
/// NaN never equals anything and is always appended.
std::uint32_t DistinctIndex(double value, std::vector<double>& values, std::unordered_map<double, std::uint32_t>& index)
{
    if (!std::isnan(value))
    {
        const auto found = index.find(value + 0.0);
        if (found != index.end())
            return found->second;
        index.emplace(value + 0.0, std::uint32_t(values.size()));
    }
    values.push_back(value);
    return std::uint32_t(values.size() - 1);
}

inline bool Within(double value, double lower, double upper)
{
    return value >= lower && value <= upper;
}

} // namespace

std::unique_ptr<BCyl> Create_BCyl(int count, const double* innerRadii, const double* outerRadii,
                                  const double* lowerHeights, const double* upperHeights)
{
    if (count < 0)
        throw QEL_EXCEPTION("qel::Create_BCyl", qel_base::ErrInvalidParameter,
                            std::string("Negative number of bounding cylinders."));

    auto bcyl = std::make_unique<BCyl>();
    const std::size_t n = std::size_t(count);
    std::vector<double> radii, heights;
    radii.reserve(2 * n);
    heights.reserve(2 * n);
    std::unordered_map<double, std::uint32_t> radiusIndex, heightIndex;
    bcyl->Cylinders.resize(n);
    for (std::size_t i = 0; i < n; ++i)
    {
        BCylEntry& entry = bcyl->Cylinders[i];
        entry.InnerRadius = DistinctIndex(innerRadii[i], radii, radiusIndex);
        entry.OuterRadius = DistinctIndex(outerRadii[i], radii, radiusIndex);
        entry.LowerHeight = DistinctIndex(lowerHeights[i], heights, heightIndex);
        entry.UpperHeight = DistinctIndex(upperHeights[i], heights, heightIndex);
    }
    bcyl->CylinderCount = count;
    bcyl->RadiusCount = std::uint32_t(radii.size());
    bcyl->HeightCount = std::uint32_t(heights.size());
    bcyl->RadiiSq.resize(radii.size());
    for (std::size_t i = 0; i < radii.size(); ++i)
        bcyl->RadiiSq[i] = radii[i] * radii[i];
    bcyl->Heights = std::move(heights);
    return bcyl;
}

void BCyl::Intersect_Rings(BCylCrossingVector& radii, BCylCrossingVector& heights, const Vector3d& origin,
                           const Vector3d& direction) const
{
    const double f = direction[0] * direction[0] + direction[2] * direction[2];
    const double g = origin[0] * origin[0] + origin[2] * origin[2];
    const double h = origin[0] * direction[0] + origin[2] * direction[2];

    // The height planes.
    if (std::fabs(direction[1]) > kEpsilon)
    {
        for (std::uint32_t i = 0; i < HeightCount; ++i)
        {
            BCylCrossing& crossing = heights[i];
            const double d = (Heights[i] - origin[1]) / direction[1];
            crossing.Count = 1;
            crossing.Depths[0] = d;
            crossing.Values[0] = (d * f + 2.0 * h) * d + g;
        }
    }
    else
    {
        for (std::uint32_t i = 0; i < HeightCount; ++i)
            heights[i].Count = 0;
    }

    // The cylinder walls.
    for (std::uint32_t i = 0; i < RadiusCount; ++i)
    {
        BCylCrossing& crossing = radii[i];
        crossing.Count = 0;
        const double s = RadiiSq[i];
        if (s > kEpsilon)
        {
            const double disc = h * h - (g - s) * f;
            if (disc > 0.0)
            {
                const double root = std::sqrt(disc);
                crossing.Count = 2;
                crossing.Depths[0] = (root - h) / f;
                crossing.Depths[1] = (-h - root) / f;
                crossing.Values[0] = origin[1] + crossing.Depths[0] * direction[1];
                crossing.Values[1] = origin[1] + crossing.Depths[1] * direction[1];
            }
        }
    }
}

int BCyl::Intersect_Cylinder(const BCylCrossingVector& radii, const BCylCrossingVector& heights, const BCylEntry& entry,
                             double depths[kMaxCylinderDepths]) const
{
    const double innerSq = RadiiSq[entry.InnerRadius];
    const double outerSq = RadiiSq[entry.OuterRadius];
    const double lower = Heights[entry.LowerHeight];
    const double upper = Heights[entry.UpperHeight];
    int n = 0;

    // The end planes, where the ray crosses them between the two walls.
    for (const std::uint32_t plane : {entry.UpperHeight, entry.LowerHeight})
    {
        const BCylCrossing& crossing = heights[plane];
        if (crossing.Count != 0 && Within(crossing.Values[0], innerSq, outerSq))
            depths[n++] = crossing.Depths[0];
    }

    // The walls, where the ray crosses them between the two planes.
    for (const std::uint32_t wall : {entry.InnerRadius, entry.OuterRadius})
    {
        const BCylCrossing& crossing = radii[wall];
        if (crossing.Count == 0)
            continue;
        for (int j = 0; j < 2; ++j)
            if (Within(crossing.Values[j], lower, upper))
                depths[n++] = crossing.Depths[j];
    }

    // Bubble sort, ascending.
    for (int i = 0; i + 1 < n; ++i)
        for (int j = 0; j + 1 < n - i; ++j)
            if (depths[j] > depths[j + 1])
                std::swap(depths[j], depths[j + 1]);
    return n;
}

void BCyl::Insert_Sorted(const BCylCrossing& entry, BCylCrossingVector& hits)
{
    std::size_t i = 0;
    while (i < hits.size() && hits[i].Depths[0] < entry.Depths[0])
        ++i;
    hits.insert(hits.begin() + std::ptrdiff_t(i), entry);
}

int BCyl::Intersect(BCylCrossingVector& hits, BCylCrossingVector& radii, BCylCrossingVector& heights,
                    const Vector3d& origin, const Vector3d& direction) const
{
    if (radii.size() < RadiusCount)
        radii.resize(RadiusCount);
    if (heights.size() < HeightCount)
        heights.resize(HeightCount);

    hits.clear();
    Intersect_Rings(radii, heights, origin, direction);

    auto insert = [&hits](std::int32_t cylinder, double depth)
    {
        BCylCrossing entry{cylinder, {depth, 0.0}, {0.0, 0.0}};
        Insert_Sorted(entry, hits);
    };

    double depths[kMaxCylinderDepths];
    for (std::int32_t i = 0; i < CylinderCount; ++i)
    {
        const int n = Intersect_Cylinder(radii, heights, Cylinders[std::size_t(i)], depths);
        if (n % 2 != 0)
        {
            // A touching ray: listed at its first crossing, whatever its sign.
            insert(i, depths[0]);
            continue;
        }
        // Pairs of entry and exit: the first pair still ahead of the origin
        // decides; an exit ahead with its entry behind means the ray starts
        // inside.
        for (int j = 0; j + 1 < n; j += 2)
        {
            if (depths[j] > kEpsilon)
            {
                insert(i, depths[j]);
                break;
            }
            if (depths[j + 1] > kEpsilon)
            {
                insert(i, 0.0);
                break;
            }
        }
    }
    return int(hits.size());
}

} // namespace qel

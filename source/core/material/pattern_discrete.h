// The discrete patterns that cut space into cells and return the index of
// the cell's entry in the record's list (as a double). They read only the
// point.
//
// Keywords, their entries and the defaults the scene gives them:
//   checker     2 entries   unit cubes
//   square      4 entries   unit squares in the x-z plane
//   triangular  6 entries   triangles of side 1 in the x-z plane
//   hexagon     3 entries   hexagons of side 1 in the x-z plane
//   cubic       6 entries   one pyramid per face direction around the origin
//   brick       2 entries   mortar 0.5, brick_size <8, 3, 4.5>
#ifndef QEL_CORE_MATERIAL_PATTERN_DISCRETE_H
#define QEL_CORE_MATERIAL_PATTERN_DISCRETE_H

#include "core/material/pattern.h"
#include "core/math/vector.h"

namespace qel
{

/// 1 in the cells whose integer coordinates have an odd sum, else 0; a
/// point on a cell face belongs to the cell above it.
class CheckerPattern final : public DiscretePattern
{
public:
    CheckerPattern() = default;
    CheckerPattern(const CheckerPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 2; }
};

/// Four colours of unit squares in the x-z plane: 0 (x and z cell even),
/// 1 (z odd), 3 (x odd), 2 (both odd).
class SquarePattern final : public DiscretePattern
{
public:
    SquarePattern() = default;
    SquarePattern(const SquarePattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 4; }
};

/// The six triangles around each vertex of a grid of unit triangles in the
/// x-z plane.
class TriangularPattern final : public DiscretePattern
{
public:
    TriangularPattern() = default;
    TriangularPattern(const TriangularPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 6; }
};

/// Three colours of regular hexagons in the x-z plane.
class HexagonPattern final : public DiscretePattern
{
public:
    HexagonPattern() = default;
    HexagonPattern(const HexagonPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 3; }
};

/// The six pyramids around the origin: 0 +x, 1 +y, 2 +z, 3 −x, 4 −y, 5 −z;
/// ties go to the earlier one.
class CubicPattern final : public DiscretePattern
{
public:
    CubicPattern() = default;
    CubicPattern(const CubicPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 6; }
};

/// 0 in the mortar, 1 in a brick; successive rows are offset by half a
/// brick, alternately in x and in z.
class BrickPattern final : public DiscretePattern
{
public:
    BrickPattern() : mortar(0.5f), brickSize(8.0, 3.0, 4.5) {}
    BrickPattern(const BrickPattern&) = default;

    PatternPtr Clone() const override { return CloneAs(*this); }
    double Evaluate(const Vector3d& point, const Intersection* isect, const Ray* ray,
                    TraceThreadData* thread) const override;
    ColourBlendMapPtr GetDefaultColourMap() const override;
    unsigned int GetDiscreteEntryCount() const override { return 2; }

    float mortar;       ///< width of the joints
    Vector3d brickSize; ///< size of one brick including its mortar
};

} // namespace qel

#endif

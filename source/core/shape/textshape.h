// The glyph objects of the "text" shape, keyword "text" { ttf "file" |
// internal n, "string", thickness, <offset> }: a text is a CSG union with one
// TrueType object per character, each one glyph of a font extruded along z
// from 0 to its Depth (default 1.0). Glyph coordinates are in em units, so
// one em of text is one unit long before any transform.
//
// Build_Text_Object lays the glyphs of a string out along x with the font's
// advance widths and kerning; the parser's text statement creates the union,
// opens the font and applies the object modifiers afterwards.
//
// The sides are made of straight segments and quadratic Bezier arcs, which a
// ray meets in closed form; the two flat faces and the inside test use the
// crossing parity of the outline. The intersection keeps its state on the
// stack: render threads share the objects and their glyphs read-only.
#ifndef QEL_CORE_SHAPE_TEXTSHAPE_H
#define QEL_CORE_SHAPE_TEXTSHAPE_H

#include "base/stringutilities.h"
#include "core/shape/object.h"

namespace qel
{

class CSGUnion;
class FontFile;
struct Glyph;

class TrueType : public ObjectBase
{
public:
    /// The outline; owned by the font's glyph cache, shared by every object
    /// that shows the glyph.
    const qel::Glyph* Glyph;
    /// The solid spans 0 <= z <= Depth in the object's own coordinates.
    double Depth;

    TrueType();
    /// Deletes the ShapeTransform (in the base); the glyph is not owned.
    ~TrueType() override = default;

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    /// The normal stored in the hit when it was pushed.
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;

protected:
    TrueType(const TrueType&) = default;
    TrueType& operator=(const TrueType&) = delete;
};

/// Pushes the hits of a ray (origin o and direction d in glyph coordinates,
/// the world ray as given) with the solid of `glyph` between z = 0 and
/// z = depth: the faces first, then the sides contour by contour, unsorted.
/// True when anything was pushed.
bool Intersect_Glyph_Solid(const Vector3d& o, const Vector3d& d, const qel::Glyph* glyph, double depth,
                           const Ray& ray, const TrueType* object, IntersectionStack& stack, TraceThreadData* thread);

/// Whether (x, y), in em units, lies inside the outline (crossing parity).
bool Glyph_Contains_Point(double x, double y, const qel::Glyph* glyph);

/// The roots of a s^2 + b s + c = 0 within [lo, hi], at most two, the one
/// with +sqrt first; a touching root (discriminant below 1e-10) is none.
int Quadratic_Roots_In_Interval(double a, double b, double c, double lo, double hi, double roots[2]);

/// Depths of the ray's hits with the faces z = 0 (t0) and z = depth (t1)
/// that lie inside the outline; -1 where there is none.
void Glyph_Cap_Depths(const qel::Glyph* glyph, const Vector3d& o, const Vector3d& d, double depth, double& t0,
                      double& t1);

/// Appends one TrueType per character of the zero-terminated `text` to the
/// union's children, laid out along x by advance widths and kerning, each
/// `thickness` deep, the pen moved by `offset` after every character; then
/// closes the font's stream. The font reader's exceptions pass through.
void Build_Text_Object(CSGUnion* textUnion, FontFile* font, const qel_base::UCS2* text, double thickness,
                       const Vector3d& offset);

} // namespace qel

#endif

// The blob: an implicit surface where the summed field of spherical and
// cylindrical components equals a threshold.
//
//     blob {
//         [threshold T]                                  default 1.0
//         sphere { centre, radius [,] [strength] S  component modifiers }
//         cylinder { end1, end2, radius [,] [strength] S  component modifiers }
//         component S, radius, centre                    a sphere without modifiers
//         [sturm]                                        default off
//         [hierarchy on|off]                             default on
//     }
//
// Each component of strength S and radius R adds S (1 - r²/R²)² within R of
// its centre (a cylinder: of its axis, capped by two half spheres), nothing
// elsewhere. A point is inside where the sum exceeds the threshold. The
// components become one element set with precomputed field coefficients and
// an optional bounding-sphere tree, shared by all copies of the blob; every
// per-ray scratch buffer (tree walk stack, coefficients, ray spans) belongs
// to the calling thread's TraceThreadData.
#ifndef QEL_CORE_SHAPE_BLOB_H
#define QEL_CORE_SHAPE_BLOB_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/material/texture.h"
#include "core/shape/object.h"

namespace qel
{

struct BSphereNode;

/// Kinds of field element; the bit value 1 marks a leaving ray span.
enum BlobElementKind : std::int16_t
{
    BlobSphereElement = 2,    ///< a sphere component without transform, in blob space
    BlobCylinderElement = 4,  ///< the open middle of a cylinder component, local 0 <= z <= Length
    BlobEllipsoidElement = 8, ///< a sphere component with a transform of its own
    BlobLowerCapElement = 16, ///< the half sphere at local z <= 0 of a cylinder
    BlobUpperCapElement = 32  ///< the half sphere at local z >= Length of a cylinder
};

/// One field element: the field is (C0 r² + C1) r² + C2 for r² <= RadiusSquared
/// within the kind's valid region, that is strength (1 - r²/R²)².
struct BlobFieldElement
{
    std::int16_t Kind;
    std::int32_t Index;   ///< position in the element set and in the blob's ElementTextures
    Vector3d Centre;      ///< sphere and ellipsoid (the latter in its local space)
    double Length;        ///< cylinder axis length
    double RadiusSquared; ///< R²
    double C0, C1, C2;    ///< strength / R⁴, -2 strength / R², strength
    /// Local frame (null for a plain sphere). The three elements of one
    /// cylinder share one transform; in an element set it is one of the
    /// set's Transforms.
    qel::Transform* ElementTransform;

    BlobFieldElement()
        : Kind(0), Index(0), Length(0.0), RadiusSquared(0.0), C0(0.0), C1(0.0), C2(0.0), ElementTransform(nullptr)
    {
    }
};

/// A component as the parser builds it: prepended to a singly linked list,
/// so that the list runs from the last component of the scene text to the
/// first. A node owns its Texture and ElementTransform.
struct BlobComponentSpec : BlobFieldElement
{
    /// The component's own texture, or null. The blob's element set holds
    /// none: the blob's textures live in its ElementTextures.
    TextureListPtr Texture;
    BlobComponentSpec* Next = nullptr;
};

/// Frees a component list with everything its nodes own; null does nothing.
void Destroy_Blob_Components(BlobComponentSpec* list);

/// Frees a bounding-sphere tree through Free_BSphere_Tree.
struct BSphereTreeDeleter
{
    void operator()(BSphereNode* root) const;
};

/// The elements of a blob, shared by the blob and its copies; the last
/// copy to go frees the hierarchy, the element transforms and the set.
struct BlobElementSet
{
    double Threshold;
    std::vector<BlobFieldElement> Elements;
    /// The element frames, each once (a cylinder's three elements use one).
    std::vector<std::unique_ptr<qel::Transform>> Transforms;
    std::unique_ptr<BSphereNode, BSphereTreeDeleter> Hierarchy; ///< null when none was built

    explicit BlobElementSet(std::size_t count);
    BlobElementSet(const BlobElementSet&) = delete;
    BlobElementSet& operator=(const BlobElementSet&) = delete;
};

/// One end of an element's span along a ray.
struct BlobRaySpan
{
    std::int32_t Kind; ///< the element's kind when entering, plus 1 when leaving
    double Bound;      ///< distance along the blob-space ray
    const BlobFieldElement* Element;
};

class Blob : public ObjectBase
{
public:
    /// Not const: Make_Blob fills it after the blob exists, and nothing
    /// changes it once copies are made.
    std::shared_ptr<BlobElementSet> ElementSet;
    /// One texture list per element, in element order (null where the
    /// component had none).
    std::vector<TextureListPtr> ElementTextures;

    Blob();

    /// Makes the element set for `count` components (one element per sphere,
    /// three per cylinder) and gives every element a copy of its
    /// component's texture.
    void Create_Blob_Element_Texture_List(const BlobComponentSpec* components, int count);
    /// Fills the element set from the component list, which it consumes
    /// (also when it throws), computes the box, builds the hierarchy when
    /// HierarchyFlag is set and grows the thread's blob buffers; returns the
    /// element count.
    int Make_Blob(double threshold, BlobComponentSpec* components, int count, TraceThreadData* thread);

    /// Component transformations, applied while parsing.
    static void Translate_Component(BlobComponentSpec* component, const Vector3d& vector);
    static void Rotate_Component(BlobComponentSpec* component, const Vector3d& angles);
    static void Scale_Component(BlobComponentSpec* component, const Vector3d& factors);
    static void Transform_Component(BlobComponentSpec* component, const qel::Transform* transform);

    /// Sets OpaqueFlag when the blob's textures (its own and the elements')
    /// are all opaque, clears it otherwise.
    void IsOpaque();

    ObjectBase* Copy() override;
    bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const override;
    bool Inside(const Vector3d& point, TraceThreadData* thread) const override;
    void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const override;
    void Translate(const Vector3d& vector, const qel::Transform* transform) override;
    void Rotate(const Vector3d& angles, const qel::Transform* transform) override;
    void Scale(const Vector3d& factors, const qel::Transform* transform) override;
    void Transform(const qel::Transform* transform) override;
    void Compute_BBox() override;
    /// Appends every element texture whose field is non-zero at the hit,
    /// weighted by the field's magnitude so that the new weights add up to 1.
    void Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                            TraceThreadData* thread) const override;

    /// The blob's field at a point in blob space.
    double Field_Value(const Vector3d& point, TraceThreadData* thread) const;
    /// One element's contribution at a point in blob space.
    static double Element_Field_Value(const BlobFieldElement& element, const Vector3d& point);
    /// One element's share of the outward normal at a point in blob space.
    static void Element_Field_Gradient(const BlobFieldElement& element, const Vector3d& point, Vector3d& normal);
    /// The bounding sphere of an element in blob space.
    static void Element_Bounding_Sphere(const BlobFieldElement& element, Vector3d& centre, double& radiusSquared);

    /// The spans of the ray (blob space, unit direction) inside the elements'
    /// supports, sorted; returns their number.
    int Collect_Ray_Spans(const Vector3d& origin, const Vector3d& direction, double minDepth, BlobRaySpan* spans,
                          TraceThreadData* thread) const;
    /// One element's span; counts the "Blob Component" row.
    static bool Intersect_Element(const Vector3d& origin, const Vector3d& direction, const BlobFieldElement& element,
                                  double minDepth, double& tIn, double& tOut, TraceThreadData* thread);
    /// Inserts an element's entering and leaving spans into the sorted list.
    static void Insert_Ray_Span(const BlobFieldElement* element, double tIn, double tOut, BlobRaySpan* spans,
                                int& count);

    static bool Intersect_Sphere_Element(const Vector3d& origin, const Vector3d& direction,
                                         const BlobFieldElement& element, double minDepth, double& tIn, double& tOut);
    static bool Intersect_Ellipsoid_Element(const Vector3d& origin, const Vector3d& direction,
                                            const BlobFieldElement& element, double minDepth, double& tIn,
                                            double& tOut);
    static bool Intersect_Cylinder_Element(const Vector3d& origin, const Vector3d& direction,
                                           const BlobFieldElement& element, double minDepth, double& tIn, double& tOut);
    static bool Intersect_Cap_Element(const Vector3d& origin, const Vector3d& direction,
                                      const BlobFieldElement& element, double minDepth, double& tIn, double& tOut);

protected:
    /// Base fields member-wise, the same element set, a copy of every
    /// element texture.
    Blob(const Blob& other);
    Blob& operator=(const Blob&) = delete;

private:
    /// The hit point in blob space, cached in the hit.
    const Vector3d& Local_Hit_Point(Intersection* hit) const;
    /// Builds the bounding-sphere tree over the elements.
    void Build_Element_Hierarchy();
    /// Appends one element's weighted texture when its field at p is non-zero.
    void Add_Element_Texture(const BlobFieldElement& element, const Vector3d& p, WeightedTextureVector& textures) const;
    /// Calls visit(element) for every element whose bounding sphere holds
    /// the point (every element without a hierarchy).
    template <typename Visit> void Walk_Elements(const Vector3d& point, TraceThreadData* thread, Visit visit) const;
};

} // namespace qel

#endif

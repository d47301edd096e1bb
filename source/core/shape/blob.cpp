// The blob: building the element set from the parser's components, the
// bounding-sphere tree, the field, inside test, normal and weighted
// textures, and the ray intersection: the spans of the ray inside the
// elements' supports are sorted, and on each piece between consecutive span
// ends the summed field minus the threshold is a quartic in the ray
// parameter, solved only where its Bernstein coefficients change sign.
#include "core/shape/blob.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <string>

#include "base/exception.h"
#include "core/bounding/boundingsphere.h"
#include "core/material/texture.h"
#include "core/math/polynomialsolver.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"

namespace qel
{

namespace
{

// This is in units of field strength, not distance: Inside compares the summed field with the
// threshold less this amount. With a threshold of 0.5, a point whose field is 0.4999995 still
// counts as inside, so a surface point whose field rounds slightly low is not rejected.
constexpr double kInsideTolerance = 1.0e-6;
constexpr double kMinDepth = 0.01;        // of a hit, except for subsurface rays
constexpr double kStartTolerance = 0.001; // a first span nearer than this starts at the origin
// This applies to the scaled ray parameter, in which the spans cover [0, 1], so it is not a
// distance in the scene. When the spans cover 4 units of blob space, pieces shorter than 4e-10
// units are skipped.
constexpr double kDepthTolerance = 1.0e-10;
constexpr double kMaxDepth = 1.0e7;
constexpr double kSolverEpsilon = 1.0e-11;

/// Number of elements of a component list: one per component and two more
/// per cylinder. The list must hold exactly `count` components.
std::size_t Count_Elements(const BlobComponentSpec* components, int count, const char* function)
{
    if (count < 1)
        throw QEL_EXCEPTION(function, std::string("Need at least one component in a blob."));
    // The list is walked to its end rather than for count steps, so a list that is too long is
    // caught as well as one that is too short. Two spheres and a cylinder give listed = 3 and
    // elements = 5. The INT_MAX limit is there because Make_Blob returns the number as an int and
    // numbers the elements with 32 bits.
    std::size_t listed = 0, elements = 0;
    for (const BlobComponentSpec* c = components; c != nullptr; c = c->Next)
    {
        ++listed;
        elements += (c->Kind & BlobCylinderElement) != 0 ? 3 : 1;
    }
    if (listed != std::size_t(count) || elements > std::size_t(INT_MAX))
        throw QEL_EXCEPTION(function, qel_base::ErrInvalidParameter,
                            std::string("Blob component count does not match the component list."));
    return elements;
}

/// Squared distance r² of the point from the element in its local frame, or
/// a negative value outside the element's valid region. Also gives the
/// local offset whose direction the field's gradient takes.
inline double Element_Distance(const BlobFieldElement& e, const Vector3d& p, Vector3d& offset)
{
    // The result is measured in the element's own frame, where ellipsoids and caps are parts of
    // spheres and a cylinder runs along z from 0 to Length. RadiusSquared is not tested here, so
    // callers must reject both a negative result and one above RadiusSquared.
    switch (e.Kind)
    {
    case BlobSphereElement:
        offset = p - e.Centre;
        return offset.lengthSqr();
    case BlobCylinderElement:
        Inverse_Transform_Point(offset, p, e.ElementTransform);
        if (offset[2] < 0.0 || offset[2] > e.Length)
            return -1.0;
        // Only the part across the axis counts for a cylinder. Clearing z also keeps the gradient
        // perpendicular to the axis, since Element_Field_Gradient uses this offset as its
        // direction.
        offset[2] = 0.0;
        return offset[0] * offset[0] + offset[1] * offset[1];
    case BlobEllipsoidElement:
        Inverse_Transform_Point(offset, p, e.ElementTransform);
        offset -= e.Centre;
        return offset.lengthSqr();
    case BlobLowerCapElement:
        Inverse_Transform_Point(offset, p, e.ElementTransform);
        if (offset[2] > 0.0)
            return -1.0;
        return offset.lengthSqr();
    case BlobUpperCapElement:
        Inverse_Transform_Point(offset, p, e.ElementTransform);
        offset[2] -= e.Length;
        if (offset[2] < 0.0)
            return -1.0;
        return offset.lengthSqr();
    default:
        return -1.0;
    }
}

/// The five coefficients (s⁴ first) of the element's field along the ray
/// P + s D, from its squared distance a s² + b s + c; `scale` is |D|.
void Element_Coefficients(const BlobFieldElement& e, const Vector3d& P, const Vector3d& D, double scale, double* q)
{
    double a, b, c;
    Vector3d L, E;
    switch (e.Kind)
    {
    case BlobSphereElement:
        // The frame is the identity for a plain sphere, so a is just the squared length of D,
        // which the caller has already multiplied up to scale. The other kinds must measure the
        // direction again in their own frame, where its length can differ.
        L = P - e.Centre;
        a = scale * scale;
        b = 2.0 * dot(L, D);
        c = L.lengthSqr();
        break;
    case BlobCylinderElement:
        Inverse_Transform_Point(L, P, e.ElementTransform);
        Inverse_Transform_Direction(E, D, e.ElementTransform);
        a = E[0] * E[0] + E[1] * E[1];
        b = 2.0 * (L[0] * E[0] + L[1] * E[1]);
        c = L[0] * L[0] + L[1] * L[1];
        break;
    case BlobEllipsoidElement:
    case BlobLowerCapElement:
    case BlobUpperCapElement:
        Inverse_Transform_Point(L, P, e.ElementTransform);
        Inverse_Transform_Direction(E, D, e.ElementTransform);
        if (e.Kind == BlobEllipsoidElement)
            L -= e.Centre;
        else if (e.Kind == BlobUpperCapElement)
            L[2] -= e.Length;
        a = E.lengthSqr();
        b = 2.0 * dot(L, E);
        c = L.lengthSqr();
        break;
    default:
        throw QEL_EXCEPTION("qel::Blob::All_Intersections",
                            std::string("Unknown blob component in All_Blob_Intersections()."));
    }
    // This is C0 d² + C1 d + C2 with d = a s² + b s + c multiplied out. The s² term, for example,
    // gathers b² + 2ac from d² and a from d. The element's radius and z limits are not part of the
    // quartic, so it holds only between the element's two span ends.
    q[0] = e.C0 * a * a;
    q[1] = 2.0 * e.C0 * a * b;
    q[2] = e.C0 * (b * b + 2.0 * a * c) + e.C1 * a;
    q[3] = (2.0 * e.C0 * c + e.C1) * b;
    q[4] = (e.C0 * c + e.C1) * c + e.C2;
}

inline double Clamp_To_Origin(double t, double minDepth)
{
    // Ends nearer than minDepth, including those behind the origin, all become 0. An interval
    // lying wholly there collapses to two equal ends, which the callers that compare the ends then
    // reject.
    return t < minDepth ? 0.0 : t;
}

/// Grows a walk stack that is full: ⌊(3k + 3) / 2⌋ entries for k.
inline void Grow_Stack(std::vector<BSphereNode*>& stack)
{
    // The sizes run 1, 3, 6, 10 and so on. The added 3 makes even an empty or one-entry stack
    // grow, which a plain factor of one and a half with integer division would not do.
    stack.resize((3 * stack.size() + 3) / 2);
}

/// Where a ray from V (relative to the centre) along the unit direction D
/// is inside the sphere of squared radius `radiusSquared`, as depths along a
/// direction of length `scale`, held to `minDepth`; false when it misses or
/// the interval is empty.
inline bool Sphere_Interval(const Vector3d& V, const Vector3d& D, double radiusSquared, double scale,
                            double minDepth, double& tIn, double& tOut)
{
    // From V = (0, 0, -5) along z with a squared radius of 4, b is -5 and disc is 25 - 25 + 4 = 4,
    // so the ends are at depths 3 and 7. D must have unit length for this short form of the
    // quadratic. A ray that barely grazes the sphere counts as a miss.
    const double b = dot(V, D);
    const double disc = b * b - V.lengthSqr() + radiusSquared;
    if (disc < 1.0e-10)
        return false;
    const double r = std::sqrt(disc);
    tOut = Clamp_To_Origin((-b + r) / scale, minDepth);
    tIn = Clamp_To_Origin((-b - r) / scale, minDepth);
    if (tIn == tOut)
        return false;
    if (tIn > tOut)
        std::swap(tIn, tOut);
    return true;
}

} // namespace

// --------------------------------------------------------------------------
// Components and element sets

void Destroy_Blob_Components(BlobComponentSpec* list)
{
    // Textures and frames are freed along with the component that holds them. Make_Blob therefore
    // clears ElementTransform once it has taken a frame over, and clears Next before it destroys a
    // single component through this function.
    while (list != nullptr)
    {
        BlobComponentSpec* next = list->Next;
        Destroy_Textures(list->Texture);
        DeleteTransform(list->ElementTransform);
        delete list;
        list = next;
    }
}

void BSphereTreeDeleter::operator()(BSphereNode* root) const
{
    Free_BSphere_Tree(root);
}

BlobElementSet::BlobElementSet(std::size_t count) : Threshold(0.0), Elements(count)
{
}

// --------------------------------------------------------------------------
// Construction

Blob::Blob() : ObjectBase(HierarchyOkType | SturmOkType)
{
    Flags |= HierarchyFlag;
}

// The copy shares the element set, with its frames and hierarchy, and owns only its textures. This
// works because Transform changes ShapeTransform and the textures but not the set. Anything that
// writes to the set, as Make_Blob does, shows up in every blob sharing it.
Blob::Blob(const Blob& other) : ObjectBase(other), ElementSet(other.ElementSet)
{
    ElementTextures.reserve(other.ElementTextures.size());
    for (const TextureListPtr& texture : other.ElementTextures)
        ElementTextures.push_back(Clone_Textures(texture.get()));
}

void Blob::Create_Blob_Element_Texture_List(const BlobComponentSpec* components, int count)
{
    // This must run before Make_Blob, which destroys the component list and its textures; that is
    // why they are cloned here. It also starts a fresh element set, so a later call would drop a
    // set that had already been filled.
    const std::size_t n = Count_Elements(components, count, "qel::Blob::Create_Blob_Element_Texture_List");

    ElementSet = std::make_shared<BlobElementSet>(n);

    ElementTextures.clear();
    ElementTextures.reserve(n);
    for (const BlobComponentSpec* c = components; c != nullptr; c = c->Next)
    {
        // A cylinder's texture is cloned for its middle and its two caps. The clones stand in the
        // same order in which Make_Blob lays out the elements, so an element's Index also finds
        // its texture.
        const int copies = (c->Kind & BlobCylinderElement) != 0 ? 3 : 1;
        for (int i = 0; i < copies; ++i)
            ElementTextures.push_back(Clone_Textures(c->Texture));
    }
}

int Blob::Make_Blob(double threshold, BlobComponentSpec* components, int count, TraceThreadData* thread)
{
    // The list is consumed on every path.
    struct ListOwner
    {
        BlobComponentSpec* list;
        ~ListOwner() { Destroy_Blob_Components(list); }
    } owner{components};

    const std::size_t n = Count_Elements(components, count, "qel::Blob::Make_Blob");

    if (ElementSet == nullptr)
        ElementSet = std::make_shared<BlobElementSet>(n);
    ElementSet->Threshold = threshold;
    ElementSet->Elements.resize(n);
    // Every element is filled below, with frames from the components.
    ElementSet->Transforms.clear();
    // Textures already made by Create_Blob_Element_Texture_List stay in place, since both
    // functions count n the same way. Without that earlier call the new entries are null, and
    // Add_Element_Texture falls back to SurfaceTexture.
    ElementTextures.resize(n);

    std::size_t i = 0;
    while (owner.list != nullptr)
    {
        // The component stays at the head of the owner's list until its data has been taken over.
        // If something throws before then, the owner frees it together with the rest of the list.
        BlobComponentSpec* c = owner.list;
        BlobFieldElement& e = ElementSet->Elements[i];
        e = *c;
        // The component's texture is destroyed with the component, so the element must not keep
        // the pointer. Textures are found through ElementTextures and the element's Index instead.
        e.Texture = nullptr;
        if (c->Texture != nullptr)
            Flags |= MultiTextureFlag;

        // The elements with a frame of their own always have one; the set
        // takes the component's.
        if (c->ElementTransform != nullptr || e.Kind == BlobCylinderElement || e.Kind == BlobEllipsoidElement)
        {
            std::unique_ptr<qel::Transform> frame(c->ElementTransform != nullptr ? c->ElementTransform
                                                                                : NewTransform());
            c->ElementTransform = nullptr;
            // Elements hold plain pointers to frames owned by this vector. When the vector grows
            // it moves the owning pointers and not the transforms themselves, so the addresses
            // already given out stay valid.
            ElementSet->Transforms.push_back(std::move(frame));
            e.ElementTransform = ElementSet->Transforms.back().get();
        }

        // A component without extent contributes nothing.
        if (e.RadiusSquared > 0.0 && std::isfinite(e.RadiusSquared))
        {
            // On entry C2 is the strength at the centre. These values make the field C2 (1 -
            // r²/R²)², which falls smoothly to 0 at the radius. With C2 = 1 and R² = 4, C0 is
            // 0.0625 and C1 is -0.5, and at r² = 2 the field is (0.125 - 0.5) * 2 + 1 = 0.25.
            e.C0 = e.C2 / (e.RadiusSquared * e.RadiusSquared);
            e.C1 = -(2.0 * e.C2 / e.RadiusSquared);
        }
        else
        {
            e.RadiusSquared = 0.0;
            e.C0 = e.C1 = e.C2 = 0.0;
        }
        ++i;

        // A cylinder is a capsule: the open middle and two half spheres with
        // the same data.
        if (e.Kind == BlobCylinderElement)
        {
            // The caps are copied after C0 and C1 have been set, so they need no calculation of
            // their own. All three elements point to one frame, which the set owns once. The
            // reference e stays valid because the element vector already has its final size.
            for (const std::int16_t kind : {BlobLowerCapElement, BlobUpperCapElement})
            {
                BlobFieldElement& cap = ElementSet->Elements[i++];
                cap = e;
                cap.Kind = kind;
            }
        }

        owner.list = c->Next;
        c->Next = nullptr;
        Destroy_Blob_Components(c);
    }

    // The index is the element's position in the set. It picks the element's texture and its five
    // coefficients in the thread's buffer, so two elements with the same index would overwrite
    // each other's coefficients during an intersection.
    for (std::size_t k = 0; k < n; ++k)
        ElementSet->Elements[k].Index = std::int32_t(k);

    Compute_BBox();

    // The old tree's leaves point into the element vector, which was resized and refilled above,
    // so the tree must go before a new one is built. Without a tree, the walks visit all elements
    // in order.
    ElementSet->Hierarchy.reset();
    if (HasFlag(HierarchyFlag))
        Build_Element_Hierarchy();

    // This thread's buffers; render threads size theirs from the scene's
    // largest blob.
    if (thread != nullptr)
    {
        // A ray needs five coefficients per element and two span entries per element. The buffers
        // are made somewhat larger than that, 7n and 5n/2, and are not shrunk for a smaller blob.
        if (5 * n >= thread->blobCoefficients.size())
            thread->blobCoefficients.assign(7 * n, 0.0);
        if (2 * n >= thread->blobSpans.size())
            thread->blobSpans.resize(5 * n / 2);
    }
    return int(n);
}

void Blob::Build_Element_Hierarchy()
{
    const std::size_t n = ElementSet->Elements.size();
    if (n == 0)
        return;
    std::vector<BSphereNode*> nodes;
    nodes.reserve(2 * n);
    try
    {
        for (BlobFieldElement& e : ElementSet->Elements)
        {
            std::unique_ptr<BSphereNode> leaf(new BSphereNode());
            // Zero entries mark a leaf. Both tree walks rely on this to read Node as a field
            // element instead of looking for children.
            leaf->Entries = 0;
            Element_Bounding_Sphere(e, leaf->Centre, leaf->RadiusSq);
            // The leaf refers to the element where it lies in the vector. The elements must not be
            // moved or resized while the hierarchy exists.
            leaf->Node = &e;
            // The node is released from its smart pointer only once it is in the list, so it has
            // an owner at every moment. The handler below frees whatever the list holds.
            nodes.push_back(leaf.get());
            leaf.release();
        }
        BSphereNode* root = nullptr;
        Build_BSphere_Tree(root, n, nodes);
        ElementSet->Hierarchy.reset(root);
    }
    catch (...)
    {
        // Every node made so far is in the list exactly once.
        for (BSphereNode* node : nodes)
        {
            if (node->Entries > 0)
                delete[] node->Children();
            delete node;
        }
        throw;
    }
}

void Blob::Translate_Component(BlobComponentSpec* component, const Vector3d& vector)
{
    qel::Transform t;
    Make_Translation_Transform(&t, vector);
    // A component with a frame keeps its centre in local coordinates, so the movement goes into
    // the frame. Adding the vector to Centre as well would move the component twice.
    if (component->ElementTransform != nullptr)
        Compose_Transforms(component->ElementTransform, &t);
    else
        component->Centre += vector;
    Transform_Textures(component->Texture, &t);
}

void Blob::Rotate_Component(BlobComponentSpec* component, const Vector3d& angles)
{
    qel::Transform t;
    Make_Rotation_Transform(&t, angles);
    if (component->ElementTransform != nullptr)
        Compose_Transforms(component->ElementTransform, &t);
    else
        Transform_Point(component->Centre, component->Centre, &t);
    Transform_Textures(component->Texture, &t);
}

void Blob::Scale_Component(BlobComponentSpec* component, const Vector3d& factors)
{
    // Unequal factors turn a sphere into an ellipsoid, which its own centre and radius cannot
    // express, so it gets a frame. Once a component has a frame, equal factors go into the frame
    // too.
    if ((factors[0] != factors[1] || factors[0] != factors[2]) && component->ElementTransform == nullptr)
    {
        component->Kind = BlobEllipsoidElement;
        component->ElementTransform = NewTransform();
    }
    qel::Transform t;
    Make_Scaling_Transform(&t, factors);
    if (component->ElementTransform != nullptr)
        Compose_Transforms(component->ElementTransform, &t);
    else
    {
        // With equal factors the component stays a sphere. A factor of 2 doubles the centre's
        // coordinates and takes a squared radius of 9 to 36.
        component->Centre *= factors[0];
        component->RadiusSquared *= factors[0] * factors[0];
    }
    Transform_Textures(component->Texture, &t);
}

void Blob::Transform_Component(BlobComponentSpec* component, const qel::Transform* transform)
{
    // A general transformation may shear or stretch, so no attempt is made to keep the component a
    // plain sphere, even when the matrix would allow it.
    if (component->ElementTransform == nullptr)
    {
        component->Kind = BlobEllipsoidElement;
        component->ElementTransform = NewTransform();
    }
    Compose_Transforms(component->ElementTransform, transform);
    Transform_Textures(component->Texture, transform);
}

void Blob::IsOpaque()
{
    if (SurfaceTexture == nullptr || Test_Opacity(SurfaceTexture))
        Flags |= OpaqueFlag;
    else
        Flags &= ~OpaqueFlag;

    // The flag was settled from the surface texture above, and this loop can only clear it.
    // Elements without a texture are passed over because they are shown with the surface texture,
    // which has been tested already.
    if (HasFlag(MultiTextureFlag))
        for (const TextureListPtr& texture : ElementTextures)
            if (texture != nullptr && !Test_Opacity(texture.get()))
                Flags &= ~OpaqueFlag;
}

ObjectBase* Blob::Copy()
{
    return new Blob(*this);
}

// --------------------------------------------------------------------------
// Field, inside, normal and textures

template <typename Visit> void Blob::Walk_Elements(const Vector3d& point, TraceThreadData* thread, Visit visit) const
{
    if (ElementSet == nullptr)
        return;
    const BlobElementSet& set = *ElementSet;
    if (set.Hierarchy == nullptr)
    {
        for (const BlobFieldElement& e : set.Elements)
            visit(e);
        return;
    }

    // The walk uses the thread's shared stack from its first entry, so visit must not start
    // another walk on the same thread. The stack keeps its size between calls, and only the local
    // top says how much of it is in use.
    std::vector<BSphereNode*>& stack = thread->blobNodeStack;
    if (stack.empty())
        stack.resize(1);
    std::size_t top = 0;
    stack[top++] = set.Hierarchy.get();
    while (top > 0)
    {
        const BSphereNode* node = stack[--top];
        if (node->Entries == 0)
        {
            visit(*static_cast<const BlobFieldElement*>(node->Node));
            continue;
        }
        BSphereNode* const* children = node->Children();
        for (std::size_t i = 0; i < node->Entries; ++i)
        {
            BSphereNode* child = children[i];
            // A branch is dropped as soon as its sphere does not hold the point. The test is
            // coarse, so visit can still be given elements that do not reach the point, and the
            // visitors check the exact distance themselves.
            if (child->RadiusSq >= (child->Centre - point).lengthSqr())
            {
                if (top == stack.size())
                    Grow_Stack(stack);
                stack[top++] = child;
            }
        }
    }
}

double Blob::Element_Field_Value(const BlobFieldElement& element, const Vector3d& point)
{
    Vector3d offset;
    const double r2 = Element_Distance(element, point, offset);
    // Past the radius the polynomial would rise again instead of staying at 0, so it has to be cut
    // off here.
    if (r2 < 0.0 || r2 > element.RadiusSquared)
        return 0.0;
    return (element.C0 * r2 + element.C1) * r2 + element.C2;
}

void Blob::Element_Field_Gradient(const BlobFieldElement& element, const Vector3d& point, Vector3d& normal)
{
    Vector3d offset;
    const double r2 = Element_Distance(element, point, offset);
    if (r2 < 0.0 || r2 > element.RadiusSquared)
        return;
    // This is the derivative of the field with respect to r², negated, so that positive components
    // give normals pointing outwards. The factor 2 from differentiating r² is left out, since it
    // is common to all elements and Normal scales the sum to unit length. With C2 = 1, R² = 4 and
    // r² = 1 the factor is -0.125 + 0.5 = 0.375.
    const double factor = -2.0 * element.C0 * r2 - element.C1;
    if (element.Kind != BlobSphereElement && element.ElementTransform != nullptr)
        Transform_Normal(offset, offset, element.ElementTransform);
    normal += factor * offset;
}

double Blob::Field_Value(const Vector3d& point, TraceThreadData* thread) const
{
    double sum = 0.0;
    Walk_Elements(point, thread, [&](const BlobFieldElement& e) { sum += Element_Field_Value(e, point); });
    return sum;
}

bool Blob::Inside(const Vector3d& point, TraceThreadData* thread) const
{
    // A blob without elements contains no point, so its inverse contains every point.
    if (ElementSet == nullptr)
        return HasFlag(InvertedFlag);
    Vector3d p = point;
    if (ShapeTransform != nullptr)
        Inverse_Transform_Point(p, point, ShapeTransform.get());
    const bool inside = Field_Value(p, thread) > ElementSet->Threshold - kInsideTolerance;
    return HasFlag(InvertedFlag) ? !inside : inside;
}

const Vector3d& Blob::Local_Hit_Point(Intersection* hit) const
{
    // The local point is worked out once and kept in the hit, where Normal and Determine_Textures
    // share it. A caller that changes IPoint afterwards must also clear HaveLocalPoint.
    if (!hit->HaveLocalPoint)
    {
        if (ShapeTransform != nullptr)
            Inverse_Transform_Point(hit->LocalPoint, hit->IPoint, ShapeTransform.get());
        else
            hit->LocalPoint = hit->IPoint;
        hit->HaveLocalPoint = 1;
    }
    return hit->LocalPoint;
}

void Blob::Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const
{
    const Vector3d p = Local_Hit_Point(hit);
    Vector3d n;
    Walk_Elements(p, thread, [&](const BlobFieldElement& e) { Element_Field_Gradient(e, p, n); });

    const double lengthSqr = n.lengthSqr();
    // The gradients can cancel out, or no element may reach the point. Dividing by a zero length
    // would then spoil the shading, so a fixed unit vector is used.
    if (lengthSqr != 0.0)
        n /= std::sqrt(lengthSqr);
    else
        n = Vector3d(1.0, 0.0, 0.0);

    if (ShapeTransform != nullptr)
    {
        Transform_Normal(n, n, ShapeTransform.get());
        n.NormalizeAndGetLength();
    }
    result = n;
}

void Blob::Add_Element_Texture(const BlobFieldElement& element, const Vector3d& p,
                               WeightedTextureVector& textures) const
{
    // A component of negative strength also shapes the surface, so the size of its field counts as
    // its weight. Elements that do not reach the point have the value 0 and add no texture.
    const double value = std::fabs(Element_Field_Value(element, p));
    if (value > 0.0)
    {
        Texture_Struct* texture =
            std::size_t(element.Index) < ElementTextures.size() ? ElementTextures[std::size_t(element.Index)].get() : nullptr;
        textures.push_back(WeightedTexture(float(value), texture != nullptr ? texture : SurfaceTexture));
    }
}

void Blob::Determine_Textures(Intersection* hit, bool, WeightedTextureVector& textures, TraceThreadData* thread) const
{
    const Vector3d p = Local_Hit_Point(hit);
    // The caller's vector may already hold entries. Only those added from here on are scaled, so
    // that their weights sum to 1: field values of 0.3 and 0.1 become 0.75 and 0.25.
    const std::size_t first = textures.size();
    Walk_Elements(p, thread, [&](const BlobFieldElement& e) { Add_Element_Texture(e, p, textures); });

    if (textures.size() > first)
    {
        float sum = 0.0f;
        for (std::size_t i = first; i < textures.size(); ++i)
            sum += textures[i].weight;
        const float scale = float(1.0 / sum);
        for (std::size_t i = first; i < textures.size(); ++i)
            textures[i].weight *= scale;
    }
}

// --------------------------------------------------------------------------
// Bounds and transformations

void Blob::Element_Bounding_Sphere(const BlobFieldElement& element, Vector3d& centre, double& radiusSquared)
{
    switch (element.Kind)
    {
    case BlobSphereElement:
    case BlobEllipsoidElement:
        centre = element.Centre;
        radiusSquared = element.RadiusSquared;
        break;
    case BlobCylinderElement:
        centre = Vector3d(0.0, 0.0, element.Length / 2.0);
        // This sphere covers only the open middle, since the caps are elements with spheres of
        // their own. It is centred halfway along the axis and reaches the rims: with length 4 and
        // squared radius 1, its squared radius is 4 + 1 = 5.
        radiusSquared = element.Length * element.Length / 4.0 + element.RadiusSquared;
        break;
    case BlobLowerCapElement:
        centre = Vector3d(0.0, 0.0, 0.0);
        radiusSquared = element.RadiusSquared;
        break;
    case BlobUpperCapElement:
        centre = Vector3d(0.0, 0.0, element.Length);
        radiusSquared = element.RadiusSquared;
        break;
    default:
        centre = Vector3d(0.0, 0.0, 0.0);
        radiusSquared = 0.0;
        break;
    }

    if (element.ElementTransform != nullptr)
    {
        Transform_Point(centre, centre, element.ElementTransform);
        // The extent of a cube of side r under the transform bounds its
        // scaling in every direction.
        const float r = float(std::sqrt(radiusSquared));
        BoundingBox box{BBoxVector3d(0.0f), BBoxVector3d(r)};
        Transform_BBox(box, element.ElementTransform);
        const double side = std::max({std::fabs(box.Size[0]), std::fabs(box.Size[1]), std::fabs(box.Size[2])});
        radiusSquared = side * side + 1.0e-10;
    }
}

void Blob::Compute_BBox()
{
    Vector3d lower(2.0e10), upper(-2.0e10);
    if (ElementSet != nullptr)
    {
        for (const BlobFieldElement& e : ElementSet->Elements)
        {
            // Components of negative or zero strength can only lower the field, so they do not
            // extend the region where it reaches a positive threshold. Counting them would only
            // enlarge the box.
            if (!(e.C2 > 0.0))
                continue;
            Vector3d centre;
            double radiusSquared;
            Element_Bounding_Sphere(e, centre, radiusSquared);
            const double r = std::sqrt(radiusSquared);
            for (int a = 0; a < 3; ++a)
            {
                lower[a] = std::min(lower[a], centre[a] - r);
                upper[a] = std::max(upper[a], centre[a] + r);
            }
        }
    }
    BBox.Lower = BBoxVector3d(float(lower[0]), float(lower[1]), float(lower[2]));
    BBox.Size = BBoxVector3d(float(upper[0] - lower[0]), float(upper[1] - lower[1]), float(upper[2] - lower[2]));
    Transform_BBox(BBox, ShapeTransform.get());
}

void Blob::Translate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Blob::Rotate(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Blob::Scale(const Vector3d&, const qel::Transform* transform)
{
    Transform(transform);
}

void Blob::Transform(const qel::Transform* transform)
{
    if (ShapeTransform == nullptr)
        ShapeTransform = MakeTransform();
    Transform_BBox(BBox, transform);
    // The transformation is added to the blob's own matrix, and the element set is left alone
    // because copies may share it. Rays and points are taken back into blob space by the inverse
    // of this matrix.
    Compose_Transforms(ShapeTransform.get(), transform);
    for (const TextureListPtr& texture : ElementTextures)
        Transform_Textures(texture.get(), transform);
}

// --------------------------------------------------------------------------
// Ray intersection

bool Blob::Intersect_Sphere_Element(const Vector3d& P, const Vector3d& D, const BlobFieldElement& e, double minDepth,
                                    double& tIn, double& tOut)
{
    return Sphere_Interval(P - e.Centre, D, e.RadiusSquared, 1.0, minDepth, tIn, tOut);
}

bool Blob::Intersect_Ellipsoid_Element(const Vector3d& P, const Vector3d& D, const BlobFieldElement& e, double minDepth,
                                       double& tIn, double& tOut)
{
    Vector3d L, E;
    Inverse_Transform_Point(L, P, e.ElementTransform);
    Inverse_Transform_Direction(E, D, e.ElementTransform);
    L -= e.Centre;
    // The local direction is no longer of unit length, so it is normalised for the sphere test and
    // the depths are divided by k. Under a frame that doubles sizes, k is 0.5 and a local depth of
    // 3 becomes 6. The negated comparison also turns away a NaN length.
    const double k = E.length();
    if (!(k > 0.0))
        return false;
    E /= k;
    return Sphere_Interval(L, E, e.RadiusSquared, k, minDepth, tIn, tOut);
}

bool Blob::Intersect_Cylinder_Element(const Vector3d& P, const Vector3d& D, const BlobFieldElement& e, double minDepth,
                                      double& tIn, double& tOut)
{
    Vector3d L, E;
    Inverse_Transform_Point(L, P, e.ElementTransform);
    Inverse_Transform_Direction(E, D, e.ElementTransform);
    const double k = E.length();
    if (!(k > 0.0))
        return false;
    E /= k;

    // The limits start the wrong way round, and the points found on the wall and the end planes
    // widen them. If there are none, tIn stays huge while tOut is clamped to 0, so the comparison
    // at the end reports a miss.
    tIn = 2.0e10;
    tOut = -2.0e10;
    auto widen = [&](double t)
    {
        tIn = std::min(tIn, t);
        tOut = std::max(tOut, t);
    };

    // The wall.
    const double w = E[0] * E[0] + E[1] * E[1];
    // Here w is the squared part of the direction across the axis. Near 0 the ray runs along the
    // axis and only the end planes can bound it. For R² = 1 and a ray from (-3, 0, 2) along x, g
    // is -3 and disc is 9 - 8 = 1, giving wall depths of 2 and 4.
    if (w > 1.0e-10)
    {
        const double g = L[0] * E[0] + L[1] * E[1];
        const double disc = g * g - (L[0] * L[0] + L[1] * L[1] - e.RadiusSquared) * w;
        if (disc > 1.0e-10)
        {
            const double r = std::sqrt(disc);
            for (const double t : {(-g - r) / w, (-g + r) / w})
            {
                const double z = L[2] + t * E[2];
                if (z >= 0.0 && z <= e.Length)
                    widen(t);
            }
        }
    }

    // The two end planes.
    if (std::fabs(E[2]) > 1.0e-10)
    {
        for (const double t : {-L[2] / E[2], (e.Length - L[2]) / E[2]})
        {
            const double x = L[0] + t * E[0], y = L[1] + t * E[1];
            if (x * x + y * y <= e.RadiusSquared)
                widen(t);
        }
    }

    tIn = Clamp_To_Origin(tIn / k, minDepth);
    tOut = Clamp_To_Origin(tOut / k, minDepth);
    return tIn < tOut;
}

bool Blob::Intersect_Cap_Element(const Vector3d& P, const Vector3d& D, const BlobFieldElement& e, double minDepth,
                                 double& tIn, double& tOut)
{
    Vector3d L, E;
    Inverse_Transform_Point(L, P, e.ElementTransform);
    Inverse_Transform_Direction(E, D, e.ElementTransform);
    const bool upper = e.Kind == BlobUpperCapElement;
    if (upper)
        L[2] -= e.Length;
    const double k = E.length();
    if (!(k > 0.0))
        return false;
    E /= k;

    const double g = dot(L, E);
    const double disc = g * g - L.lengthSqr() + e.RadiusSquared;
    if (disc < 1.0e-10)
        return false;
    const double r = std::sqrt(disc);
    const double t1 = -g - r, t2 = -g + r;
    auto onSide = [&](double t)
    {
        const double z = L[2] + t * E[2];
        return upper ? z > 0.0 : z < 0.0;
    };
    // A cap is the half of a sphere beyond the cylinder's end, so what matters is which ends of
    // the sphere's span lie in that half. For a lower cap of radius 1 and a ray from (0, 0, -3)
    // along z, the ends are at 2 and 4, only the first is valid, and the flat side at 3 closes the
    // span.
    const bool valid1 = onSide(t1), valid2 = onSide(t2);
    if (!valid1 && !valid2)
        return false;
    if (valid1 && valid2)
    {
        tIn = t1 / k;
        tOut = t2 / k;
        return true;
    }
    // The span ends on the cap's flat side.
    double tp = -L[2] / E[2];
    if (tp < minDepth)
        tp = 0.0;
    if (valid1)
    {
        tIn = t1 / k;
        tOut = tp / k;
    }
    else
    {
        tIn = tp / k;
        tOut = t2 / k;
    }
    return true;
}

bool Blob::Intersect_Element(const Vector3d& origin, const Vector3d& direction, const BlobFieldElement& element,
                             double minDepth, double& tIn, double& tOut, TraceThreadData* thread)
{
    RenderStatistics& stats = thread->Stats();
    stats[StatBlobComponentTests]++;

    tIn = 2.0e10;
    tOut = -2.0e10;
    bool usable;
    switch (element.Kind)
    {
    case BlobSphereElement:
        usable = Intersect_Sphere_Element(origin, direction, element, minDepth, tIn, tOut);
        break;
    case BlobEllipsoidElement:
        usable = Intersect_Ellipsoid_Element(origin, direction, element, minDepth, tIn, tOut);
        break;
    case BlobCylinderElement:
        usable = Intersect_Cylinder_Element(origin, direction, element, minDepth, tIn, tOut);
        break;
    case BlobLowerCapElement:
    case BlobUpperCapElement:
        usable = Intersect_Cap_Element(origin, direction, element, minDepth, tIn, tOut);
        break;
    default:
        usable = false;
        break;
    }
    if (usable)
        stats[StatBlobComponentSucceeded]++;
    return usable;
}

void Blob::Insert_Ray_Span(const BlobFieldElement* element, double tIn, double tOut, BlobRaySpan* spans, int& count)
{
    const BlobRaySpan entering{element->Kind, tIn, element};
    // Adding 1 sets the lowest bit, by which All_Intersections tells leaving from entering. The
    // scheme needs element kinds whose lowest bit is clear.
    const BlobRaySpan leaving{element->Kind + 1, tOut, element};
    auto below = [](const BlobRaySpan& span, double bound) { return span.Bound < bound; };

    // A new span goes before the existing ones with an equal bound.
    BlobRaySpan* end = spans + count;
    // The array is kept sorted by bound with each insertion, so no separate sort is needed. The
    // caller must provide room for two more entries. A span beginning after everything found so
    // far is simply appended.
    BlobRaySpan* at = std::lower_bound(spans, end, tIn, below);
    if (at == end)
    {
        end[0] = entering;
        end[1] = leaving;
        count += 2;
        return;
    }
    std::copy_backward(at, end, end + 1);
    *at = entering;
    ++end;
    // The search begins behind the new entry, so the leaving mark cannot land ahead of its own
    // entering mark. The loop over the pieces depends on that order, as it subtracts coefficients
    // that must have been stored first.
    BlobRaySpan* out = std::lower_bound(at + 1, end, tOut, below);
    std::copy_backward(out, end, end + 1);
    *out = leaving;
    count += 2;
}

int Blob::Collect_Ray_Spans(const Vector3d& origin, const Vector3d& direction, double minDepth, BlobRaySpan* spans,
                            TraceThreadData* thread) const
{
    const BlobElementSet& set = *ElementSet;
    int count = 0;
    double tIn, tOut;

    if (set.Hierarchy == nullptr)
    {
        for (const BlobFieldElement& e : set.Elements)
            if (Intersect_Element(origin, direction, e, minDepth, tIn, tOut, thread))
                Insert_Ray_Span(&e, tIn, tOut, spans, count);
        return count;
    }

    RenderStatistics& stats = thread->Stats();
    std::vector<BSphereNode*>& stack = thread->blobNodeStack;
    if (stack.empty())
        stack.resize(1);
    std::size_t top = 0;
    stack[top++] = set.Hierarchy.get();
    while (top > 0)
    {
        const BSphereNode* node = stack[--top];
        if (node->Entries == 0)
        {
            const BlobFieldElement& e = *static_cast<const BlobFieldElement*>(node->Node);
            if (Intersect_Element(origin, direction, e, minDepth, tIn, tOut, thread))
                Insert_Ray_Span(&e, tIn, tOut, spans, count);
            continue;
        }
        BSphereNode* const* children = node->Children();
        for (std::size_t i = 0; i < node->Entries; ++i)
        {
            BSphereNode* child = children[i];
            stats[StatBlobBoundTests]++;
            // Does the ray's line pass within the child's sphere?
            const Vector3d V = child->Centre - origin;
            // With a unit direction, the squared distance from the centre to the ray's line is
            // |V|² - along². For V = (3, 0, 4) and a ray along z this is 25 - 16 = 9, so a sphere
            // of radius 3 or more passes. Spheres behind the origin pass too, and are left to the
            // test of the element itself.
            const double along = dot(V, direction);
            if (child->RadiusSq >= V.lengthSqr() - along * along)
            {
                stats[StatBlobBoundSucceeded]++;
                if (top == stack.size())
                    Grow_Stack(stack);
                stack[top++] = child;
            }
        }
    }
    return count;
}

bool Blob::All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const
{
    RenderStatistics& stats = thread->Stats();
    const double minDepth = ray.IsSubsurfaceRay() ? 0.0 : kMinDepth;
    stats[StatBlobTests]++;
    if (ElementSet == nullptr || ElementSet->Elements.empty())
        return false;
    const BlobElementSet& set = *ElementSet;
    const std::size_t n = set.Elements.size();

    // Blob space, unit direction.
    Vector3d P = ray.Origin, D = ray.Direction;
    if (ShapeTransform != nullptr)
    {
        Inverse_Transform_Point(P, ray.Origin, ShapeTransform.get());
        Inverse_Transform_Direction(D, ray.Direction, ShapeTransform.get());
    }
    // The spans are measured along a unit direction in blob space, while hits need depths along
    // the original ray. The length is kept so that each root can be divided by it later.
    const double len = D.length();
    if (!(len > 0.0))
        return false;
    D /= len;

    // A thread made before this blob's scene maxima were known gets room
    // now; otherwise nothing here allocates.
    std::vector<double>& coefficients = thread->blobCoefficients;
    std::vector<BlobRaySpan>& spanBuffer = thread->blobSpans;
    if (coefficients.size() < 5 * n)
        coefficients.assign(7 * n, 0.0);
    if (spanBuffer.size() < 2 * n)
        spanBuffer.resize(5 * n / 2);
    // The pointer is taken only after any resizing, which could move the buffer. Both buffers
    // belong to the thread, so another blob intersection on the same thread would overwrite them
    // while this one is still in use.
    BlobRaySpan* spans = spanBuffer.data();

    const int count = Collect_Ray_Spans(P, D, minDepth, spans, thread);
    if (count == 0)
        return false;

    // Move the start to the first span and scale the ray so that the spans
    // cover [0, 1]: the quartics' coefficients stay of comparable size.
    double start = spans[0].Bound;
    if (start < kStartTolerance)
        start = 0.0;
    double scale = -HUGE_VAL;
    // Bounds of 3, 4, 6 and 7 become 0, 1, 3 and 4 after the shift, and 0, 0.25, 0.75 and 1 after
    // division by the scale of 4. The origin and direction are changed to match, so the same s
    // describes both the spans and the quartics.
    for (int i = 0; i < count; ++i)
    {
        spans[i].Bound -= start;
        scale = std::max(scale, spans[i].Bound);
    }
    P += start * D;
    if (scale != 0.0)
    {
        D *= scale;
        for (int i = 0; i < count; ++i)
            spans[i].Bound /= scale;
    }
    else
        scale = 1.0;

    // The polynomial starts as minus the threshold. With the fields of the active elements added,
    // its roots are the points where the total field equals the threshold.
    double q[5] = {0.0, 0.0, 0.0, 0.0, -set.Threshold};
    int active = 0;
    bool found = false;
    double roots[4];

    for (int i = 0; i < count; ++i)
    {
        const BlobRaySpan& span = spans[i];
        double* stored = coefficients.data() + 5 * std::size_t(span.Element->Index);
        if ((span.Kind & 1) != 0)
        {
            --active;
            // The coefficients stored on entry are subtracted again, so nothing has to be
            // recalculated when the ray leaves an element.
            for (int k = 0; k < 5; ++k)
                q[k] -= stored[k];
            // With no element active the field is 0 up to the next span, so there is no surface to
            // look for. Going on would solve a polynomial holding little but the threshold and
            // rounding errors.
            if (active == 0)
                continue;
        }
        else
        {
            ++active;
            Element_Coefficients(*span.Element, P, D, scale, stored);
            for (int k = 0; k < 5; ++k)
                q[k] += stored[k];
        }

        if (i + 1 >= count)
            break;
        const double s0 = span.Bound, s1 = spans[i + 1].Bound;
        if (std::fabs(s1 - s0) < kDepthTolerance)
            continue;

        // The quartic on the piece, as u in [0, 1] with s = s0 + h u, in the
        // Bernstein basis: no sign change, no root.
        const double h = s1 - s0;
        // The values e0 to e4 are the coefficients of the powers of u after substituting s = s0 +
        // h u. On [0, 1] the polynomial is a weighted mean of the five Bernstein values, so it
        // stays between the smallest and the largest. For e0 = 0.5, e1 = 1 and the rest 0 they run
        // from 0.5 to 1.5, and the solver is skipped.
        const double e0 = (((q[0] * s0 + q[1]) * s0 + q[2]) * s0 + q[3]) * s0 + q[4];
        const double e1 = (((4.0 * q[0] * s0 + 3.0 * q[1]) * s0 + 2.0 * q[2]) * s0 + q[3]) * h;
        const double e2 = ((6.0 * q[0] * s0 + 3.0 * q[1]) * s0 + q[2]) * h * h;
        const double e3 = (4.0 * q[0] * s0 + q[1]) * h * h * h;
        const double e4 = q[0] * h * h * h * h;
        const double b[5] = {e0, e0 + e1 / 4.0, e0 + (e1 + e2 / 3.0) / 2.0, e0 + (1.5 * e1 + e2 + e3 / 2.0) / 2.0,
                             e0 + e1 + e2 + e3 + e4};
        bool allAbove = true, allBelow = true;
        for (const double v : b)
        {
            allAbove = allAbove && v >= 0.0;
            allBelow = allBelow && v <= 0.0;
        }
        if (allAbove || allBelow)
            continue;

        const int rootCount = Polynomial_Roots(4, q, roots, HasFlag(SturmFlag), kSolverEpsilon, stats);
        for (int r = 0; r < rootCount; ++r)
        {
            const double s = roots[r];
            // The solver works on the whole line, but this quartic describes the field only
            // between s0 and s1. Roots elsewhere belong to a sum of elements that does not apply
            // there.
            if (!(s >= s0 && s <= s1))
                continue;
            // This undoes the scaling, the shift and the normalisation in reverse order. With
            // scale 4, start 3 and len 2, a root at s = 0.5 lies at 5 in blob space and at depth
            // 2.5 along the original ray.
            const double depth = (s * scale + start) / len;
            if (!(depth > minDepth && depth < kMaxDepth))
                continue;
            const Vector3d point = ray.Evaluate(depth);
            // A clipped hit does not set found, so the search goes on into later pieces and can
            // still report a surface behind the part cut away.
            if (!ClippingObjects.empty() && !Point_Inside_Clips(point, ClippingObjects, thread))
                continue;
            stack.push(Intersection(depth, point, this));
            found = true;
        }

        // The pieces come nearest first: outside CSG the first hits do.
        if (found && !HasType(ChildObjectType))
        {
            stats[StatBlobSucceeded]++;
            return true;
        }
    }

    // This is reached when the loop runs through all pieces, as it does for a child of a CSG
    // object, which needs every crossing. The early return above does its own counting, so a ray
    // is counted once at most.
    if (found)
        stats[StatBlobSucceeded]++;
    return found;
}

} // namespace qel

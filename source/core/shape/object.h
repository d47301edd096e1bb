// The object model: the base class of everything a ray can hit or a point can
// be inside (analytic and complex shapes, CSG, light sources), the compound
// object that owns children, the hit record, the per-ray list of hits and the
// axis-aligned bounding box; and the operations on whole objects built on the
// virtual operations: deep copy and release with everything attached,
// transformation with bounding and clipping objects, textures, mapping
// transform and interior media, the clipping and bounding tests, and the
// nearest-hit search of a ray against one object.
//
// Objects are built and changed only while a scene is parsed; from then on
// render threads call the const operations concurrently, and everything a
// search writes lives in the caller's TraceThreadData or Intersection.
#ifndef QEL_CORE_SHAPE_OBJECT_H
#define QEL_CORE_SHAPE_OBJECT_H

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "core/material/texturelist.h"
#include "core/math/transform.h"
#include "core/math/vector.h"
#include "core/support/simplevector.h"
#include "core/support/sourcelocation.h"

namespace qel
{

struct Texture_Struct;
class Interior;
class LightSource;
class CoreMessenger;
class Ray;
class RayObjectCondition;
class TraceThreadData;
class ObjectBase;

/// Object type bits (ObjectBase::TypeBits), given by the class and the parser.
constexpr int PatchObjectType = 0x0001;      ///< no inside
constexpr int TexturedObjectType = 0x0002;   ///< received a texture, pigment, normal or finish
constexpr int CompoundObjectType = 0x0004;   ///< has Children
constexpr int SturmOkType = 0x0008;          ///< accepts "sturm"
constexpr int LightSourceType = 0x0020;      ///< is a light source
constexpr int ChildObjectType = 0x0100;      ///< is a member of a CSG
constexpr int HierarchyOkType = 0x0200;      ///< accepts "hierarchy"
constexpr int LightSourceUnionType = 0x0400; ///< a CSG whose members are all light sources
constexpr int LightGroupType = 0x0800;       ///< the union built for a light group
constexpr int LightGroupLightType = 0x1000;  ///< a light source inside a light group
constexpr int DifferenceType = 0x2000;       ///< a CSG difference
constexpr int CsgType = 0x4000;              ///< any CSG object

/// Object flags (ObjectBase::Flags), set by the object modifiers of the scene
/// language and by the classes.
constexpr unsigned NoShadowFlag = 0x1;
constexpr unsigned ClosedFlag = 0x2;
constexpr unsigned InvertedFlag = 0x4;
constexpr unsigned CylinderFlag = 0x10;
constexpr unsigned DegenerateFlag = 0x20;
constexpr unsigned SturmFlag = 0x40;
constexpr unsigned OpaqueFlag = 0x80;
constexpr unsigned MultiTextureFlag = 0x100; ///< the tracer asks Determine_Textures for the hit's textures
constexpr unsigned InfiniteFlag = 0x200;     ///< unbounded; kept out of the bounding hierarchies
constexpr unsigned HierarchyFlag = 0x400;
constexpr unsigned HollowFlag = 0x800;
constexpr unsigned HollowSetFlag = 0x1000;
constexpr unsigned UVMappingFlag = 0x2000; ///< transformations leave the textures alone
constexpr unsigned DoubleIlluminateFlag = 0x4000;
constexpr unsigned NoImageFlag = 0x8000;
constexpr unsigned NoReflectionFlag = 0x10000;
constexpr unsigned LightGroupUnionFlag = 0x20000;
constexpr unsigned PhotonTargetFlag = 0x80000;
constexpr unsigned PhotonPassThroughFlag = 0x100000;
constexpr unsigned PhotonReflectionOnFlag = 0x200000;
constexpr unsigned PhotonReflectionOffFlag = 0x400000;
constexpr unsigned PhotonRefractionOnFlag = 0x800000;
constexpr unsigned PhotonRefractionOffFlag = 0x1000000;
constexpr unsigned PhotonCollectOffFlag = 0x2000000;
constexpr unsigned NoRadiosityFlag = 0x8000000;
constexpr unsigned CutawayTexturesFlag = 0x10000000;

/// Half the extent of the box of an unbounded object: its lower corner is
/// -kBoundHuge / 2 and its size kBoundHuge on every axis.
constexpr float kBoundHuge = 2.0e10f;

/// Depth window of the nearest-hit search: hits nearer than this are ignored
/// (except for subsurface rays), and the search never looks beyond the
/// maximum.
constexpr double kMinIsectDepthReturned = 1.0e-4;
constexpr double kMaxIsectDepth = 1.0e17;

typedef GenericVector3d<float> BBoxVector3d;

/// An axis-aligned box in single precision: lower corner and extents (the
/// upper corner is Lower + Size).
struct BoundingBox
{
    BBoxVector3d Lower;
    BBoxVector3d Size;

    /// The box of an unbounded object, (-1e10, -1e10, -1e10) to (1e10, 1e10, 1e10).
    static BoundingBox Unbounded() { return BoundingBox{BBoxVector3d(-kBoundHuge / 2), BBoxVector3d(kBoundHuge)}; }
};

/// One hit of a ray with a surface.
struct Intersection
{
    double Depth;             ///< in units of the ray's direction vector
    Vector3d IPoint;          ///< world-space hit point
    Vector3d INormal;         ///< valid at hit time only with HaveNormal
    Vector3d PNormal;         ///< perturbed normal, filled by the tracer
    Vector2d Iuv;             ///< surface coordinates
    const ObjectBase* Object; ///< the primitive that was hit
    Vector3d LocalPoint;      ///< hit point in the shape's own frame, valid with HaveLocalPoint
    unsigned HaveNormal : 1;
    unsigned HaveLocalPoint : 1;
    unsigned SurfaceBit : 1; ///< a one-bit value of the shape's own
    std::int32_t Index1;     ///< shape-specific (the box side, 1 to 6)
    std::int32_t Index2;     ///< shape-specific (a segment number)
    double Value;            ///< shape-specific (a curve parameter)
    const void* ShapeData;   ///< shape-specific element (a mesh triangle)
    const ObjectBase* Csg;   ///< the CSG through which the hit was reported

    /// Scratch result of a search: depth 2e10, no object, no CSG, the flag
    /// bits, indices and shape data zero. The points, normals, surface
    /// coordinates, local point and Value stay unset: a search that finds a
    /// hit copies a whole hit over them, and without one only Depth and
    /// Object are read.
    Intersection()
        : Depth(2.0e10), IPoint(VectorNoInit()), INormal(VectorNoInit()), PNormal(VectorNoInit()),
          Iuv(VectorNoInit()), Object(nullptr), LocalPoint(VectorNoInit()), HaveNormal(0), HaveLocalPoint(0),
          SurfaceBit(0), Index1(0), Index2(0), ShapeData(nullptr), Csg(nullptr)
    {
    }

    /// A plain hit; Iuv starts as (IPoint x, IPoint y).
    Intersection(double depth, const Vector3d& point, const ObjectBase* object)
        : Depth(depth), IPoint(point), Iuv(point[0], point[1]), Object(object), HaveNormal(0), HaveLocalPoint(0),
          SurfaceBit(0), Index1(0), Index2(0), Value(0.0), ShapeData(nullptr), Csg(nullptr)
    {
    }

    /// A plain hit that already knows its normal.
    Intersection(double depth, const Vector3d& point, const Vector3d& normal, const ObjectBase* object)
        : Intersection(depth, point, object)
    {
        INormal = normal;
        HaveNormal = 1;
    }
};

/// The hits of one ray, appended by All_Intersections and consumed from the
/// end. Stacks are pooled per thread (PooledIntersectionStack), not made per
/// ray.
class IntersectionStack
{
public:
    IntersectionStack() { mHits.reserve(16); }

    void push(const Intersection& hit) { mHits.push_back(hit); }
    /// Pushes a hit built in place from the arguments of an Intersection
    /// constructor.
    template <typename... Args> Intersection& emplace(Args&&... args)
    {
        return mHits.emplace_back(std::forward<Args>(args)...);
    }
    Intersection& top() { return mHits.back(); }
    const Intersection& top() const { return mHits.back(); }
    void pop() { mHits.pop_back(); }
    bool empty() const { return mHits.empty(); }
    std::size_t size() const { return mHits.size(); }
    void clear() { mHits.clear(); }
    Intersection& operator[](std::size_t i) { return mHits[i]; }
    const Intersection& operator[](std::size_t i) const { return mHits[i]; }

private:
    std::vector<Intersection> mHits;
};

/// The stacks not in use; each is owned by the pool until it is borrowed.
typedef std::vector<std::unique_ptr<IntersectionStack>> IntersectionStackPool;

/// Borrows a stack from a pool for as long as it lives (a new empty one when
/// the pool is empty) and gives it back emptied, also when an exception
/// unwinds the borrower.
class PooledIntersectionStack
{
public:
    explicit PooledIntersectionStack(IntersectionStackPool& pool) : mPool(pool)
    {
        if (pool.empty())
        {
            mStack.reset(NewStack());
            return;
        }
        mStack = std::move(pool.back());
        pool.pop_back();
    }
    ~PooledIntersectionStack()
    {
        mStack->clear();
        // The place it was taken from is still there, unless the pool was
        // empty then.
        if (mPool.size() < mPool.capacity())
            mPool.push_back(std::move(mStack));
        else
            GiveBackGrowing();
    }
    PooledIntersectionStack(const PooledIntersectionStack&) = delete;
    PooledIntersectionStack& operator=(const PooledIntersectionStack&) = delete;

    IntersectionStack& operator*() { return *mStack; }
    IntersectionStack* operator->() { return mStack.get(); }

private:
    static IntersectionStack* NewStack();
    /// Gives the stack back to a full pool, or frees it when the pool
    /// cannot grow.
    void GiveBackGrowing() noexcept;

    IntersectionStackPool& mPool;
    std::unique_ptr<IntersectionStack> mStack;
};

/// A texture that applies at a hit, with its weight.
struct WeightedTexture
{
    float weight;
    Texture_Struct* texture;

    WeightedTexture() : weight(0.0f), texture(nullptr) {}
    WeightedTexture(float w, Texture_Struct* t) : weight(w), texture(t) {}
};

typedef FixedSimpleVector<WeightedTexture, 512> WeightedTextureVector;

typedef std::vector<ObjectBase*> ObjectList;
typedef std::vector<LightSource*> LightSourceList;

/// Octant of a ray direction for Intersect_BBox, from the signs of the
/// inverse direction: 4 when x is negative, plus 2 for y, plus 1 for z.
inline int BBoxOctant(const BBoxVector3d& inverseDirection)
{
    return (inverseDirection[0] < 0.0f ? 4 : 0) | (inverseDirection[1] < 0.0f ? 2 : 0) |
           (inverseDirection[2] < 0.0f ? 1 : 0);
}

/// The base of every scene object.
///
/// Ownership: an object owns its textures (one reference each), its bounding
/// and clipping objects (a clipping object that is also in the bounding list
/// is owned once), its MappingTransform and its ShapeTransform; a compound
/// object also owns its Children. Free_Object releases all of it; the
/// destructor itself releases the two transforms and the textures (their
/// types own them), the list storage and the interior reference.
class ObjectBase
{
public:
    struct TakeOverTag
    {
    };

    int TypeBits;
    TextureListPtr SurfaceTexture;
    TextureListPtr InsideTexture; ///< "interior_texture"
    std::shared_ptr<Interior> MaterialInterior;
    ObjectList BoundingObjects;
    ObjectList ClippingObjects;
    LightSourceList GroupLights; ///< not owned
    BoundingBox BBox;            ///< world space
    /// the shape's own placement, for shapes that keep one; null is the
    /// identity. Intersection code reads it through ShapeTransform.get().
    qel::OwnedTransform ShapeTransform;
    qel::OwnedTransform MappingTransform; ///< all transformations applied, for surface mapping
    float PhotonSpacing;
    bool ImportanceSet;
    double RadiosityImportance;
    unsigned Flags;
    SourceLocation ParsedAt; ///< the statement that made the object, when it came from scene text

    explicit ObjectBase(int typeBits);
    /// Takes every base field of `source` except its type bits (which become
    /// CsgType | CompoundObjectType) and empties `source`, so that deleting
    /// it afterwards frees nothing the new object uses.
    ObjectBase(ObjectBase& source, TakeOverTag);
    virtual ~ObjectBase();

    bool HasFlag(unsigned flag) const { return (Flags & flag) != 0; }
    bool HasType(int bits) const { return (TypeBits & bits) != 0; }

    /// A new object of the same class, made by its copy constructor: base
    /// fields copied member-wise, the shape's data copied and the
    /// ShapeTransform duplicated. Duplicate_Object completes the copy.
    virtual ObjectBase* Copy() = 0;
    /// Derives dependent values after parsing; false means inconsistent
    /// parameters.
    virtual bool Precompute() { return true; }
    /// Pushes every hit that lies inside the clipping objects; answers whether
    /// it pushed any.
    virtual bool All_Intersections(const Ray& ray, IntersectionStack& stack, TraceThreadData* thread) const = 0;
    /// Whether a world point is inside (InvertedFlag honoured).
    virtual bool Inside(const Vector3d& point, TraceThreadData* thread) const = 0;
    /// Unit world-space normal at a hit.
    virtual void Normal(Vector3d& result, Intersection* hit, TraceThreadData* thread) const = 0;
    /// Surface coordinates at a hit; by default (IPoint x, IPoint y).
    virtual void UVCoord(Vector2d& result, const Intersection* hit, TraceThreadData* thread) const;
    virtual void Translate(const Vector3d& vector, const qel::Transform* transform) = 0;
    virtual void Rotate(const Vector3d& angles, const qel::Transform* transform) = 0;
    virtual void Scale(const Vector3d& factors, const qel::Transform* transform) = 0;
    /// Applies a general transformation and recomputes BBox.
    virtual void Transform(const qel::Transform* transform) = 0;
    /// Swaps inside and outside; returns the object that now stands in this
    /// one's place (possibly a new one: the caller replaces its pointer).
    virtual ObjectBase* Invert();
    /// Recomputes BBox in world space.
    virtual void Compute_BBox() = 0;
    /// Appends the textures that apply at a hit, with weights.
    virtual void Determine_Textures(Intersection* hit, bool hitInside, WeightedTextureVector& textures,
                                    TraceThreadData* thread) const;
    /// Quick test whether the ray can meet the object between 1e-4 and
    /// maxDepth (single-precision slab test of BBox by default).
    virtual bool Intersect_BBox(int octant, const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                float maxDepth) const;
    /// Intersect_BBox for a ray that no search has prepared: by default the
    /// ray's origin and inverse direction in single precision and their
    /// octant, handed to Intersect_BBox. A class whose box test reads none
    /// of them overrides both, so that a test of one object does not divide
    /// for nothing.
    virtual bool Intersect_BBox_Ray(const Ray& ray, float maxDepth) const;
    /// Lets an object report findings at the end of a render.
    virtual void SendShutdownMessages(CoreMessenger& messages);

protected:
    /// Every base field member-wise, except that the copy owns copies of
    /// the two transforms and deep copies of the textures (so a derived
    /// copy constructor that throws frees only its own); Duplicate_Object
    /// completes the rest.
    ObjectBase(const ObjectBase& other);
    ObjectBase& operator=(const ObjectBase&) = delete;
};

/// An object with children (CSG, light sources).
class CompoundObject : public ObjectBase
{
public:
    ObjectList Children; ///< owned; freed by Free_Object

    explicit CompoundObject(int typeBits) : ObjectBase(typeBits) {}
    CompoundObject(ObjectBase& source, TakeOverTag tag) : ObjectBase(source, tag) {}

    /// Inverts every child, then toggles its own InvertedFlag.
    ObjectBase* Invert() override;

protected:
    /// The base fields as ObjectBase's copy constructor takes them, and a
    /// complete copy (Duplicate_Object) of every child, which the copy owns.
    /// When a child cannot be copied, the copies made so far are freed.
    CompoundObject(const CompoundObject& other);
    CompoundObject& operator=(const CompoundObject&) = delete;
};

/// A shape without an inside (patches): inversion changes nothing.
/// The object as a compound object, or null. Every compound object carries
/// CompoundObjectType from its constructor on, so the bit answers most
/// objects without a run-time cast.
inline CompoundObject* As_Compound(ObjectBase* object)
{
    return object != nullptr && object->HasType(CompoundObjectType) ? dynamic_cast<CompoundObject*>(object) : nullptr;
}
inline const CompoundObject* As_Compound(const ObjectBase* object)
{
    return As_Compound(const_cast<ObjectBase*>(object));
}

class NonsolidObject : public ObjectBase
{
public:
    explicit NonsolidObject(int typeBits) : ObjectBase(typeBits) {}

    ObjectBase* Invert() override { return this; }

protected:
    NonsolidObject(const NonsolidObject&) = default;
    NonsolidObject& operator=(const NonsolidObject&) = delete;
};

/// Replaces a box by the box of its eight transformed corners, clamped to
/// +-1e10; a null transform leaves it unchanged.
void Transform_BBox(BoundingBox& box, const qel::Transform* transform);
/// Whether the point lies in the box, faces included.
bool BBox_Contains_Point(const Vector3d& point, const BoundingBox& box);

/// Whether `clip`, a member of object's clipping list, is the very object of
/// its bounding list as well (and so owned, copied and transformed once, as
/// a bounding object).
bool Clip_Shared_With_Bounds(const ObjectBase* object, const ObjectBase* clip);

/// Deep copy; null gives null.
ObjectBase* Duplicate_Object(ObjectBase* object);
/// A new list of deep copies, in order.
ObjectList Duplicate_Objects(const ObjectList& list);
/// Releases the object and everything it owns; null does nothing.
void Free_Object(ObjectBase* object);
/// Free_Object on each member, then empties the list.
void Free_Objects(ObjectList& list);

/// Frees an object with everything it owns (Free_Object).
struct ObjectDeleter
{
    void operator()(ObjectBase* object) const { Free_Object(object); }
};
/// An owned object, released with Free_Object when its holder goes.
typedef std::unique_ptr<ObjectBase, ObjectDeleter> ObjectPtr;

/// Transform the object together with its bounding and clipping objects,
/// textures (unless UVMappingFlag), mapping transform and interior media.
void Apply_Translation(ObjectBase* object, const Vector3d& vector, const qel::Transform* transform);
void Apply_Rotation(ObjectBase* object, const Vector3d& angles, const qel::Transform* transform);
void Apply_Scale(ObjectBase* object, const Vector3d& factors, const qel::Transform* transform);
void Apply_Transform(ObjectBase* object, const qel::Transform* transform);

/// Whether the point is inside every object of the list (counted on the
/// "Clipping Object" row); an empty list answers true.
bool Point_Inside_Clips(const Vector3d& point, const ObjectList& clips, TraceThreadData* thread);
/// The object's Inside, after its clipping objects.
bool Point_Inside_Object(const Vector3d& point, const ObjectBase* object, TraceThreadData* thread);
/// Whether the ray meets, or starts inside, every object of the list
/// (counted on the "Bounding Object" row); an empty list answers true.
bool Ray_Enters_Bounds(const Ray& ray, const ObjectList& bounds, TraceThreadData* thread);

/// Nearest hit of the ray with the object at depth 1e-4 (any depth for a
/// subsurface ray) up to 1e17; the hit pushed last wins among equal depths.
bool Nearest_Intersection(Intersection* result, const ObjectBase* object, const Ray& ray, TraceThreadData* thread);
/// The same, keeping only hits that the condition accepts.
bool Nearest_Intersection_Cond(Intersection* result, const ObjectBase* object, const Ray& ray,
                               const RayObjectCondition& condition, TraceThreadData* thread);
/// Nearest_Intersection with the box-test data prepared by the caller.
bool Nearest_Intersection_Prepared(Intersection* result, const ObjectBase* object, const Ray& ray, int octant,
                                   const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                   TraceThreadData* thread);
bool Nearest_Intersection_Prepared_Cond(Intersection* result, const ObjectBase* object, const Ray& ray, int octant,
                                        const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                        const RayObjectCondition& condition, TraceThreadData* thread);
/// The prepared search folded into the comparison its callers make: when
/// the object's nearest acceptable hit (the one `Nearest_Intersection_Prepared`,
/// or with a condition `Nearest_Intersection_Prepared_Cond`, finds) lies
/// nearer than best.Depth, it is copied into `best` and the answer is true.
/// `stack` is an empty stack that the caller lends for the object's hits; it
/// is empty again afterwards.
bool Nearer_Intersection_Prepared(Intersection& best, const ObjectBase* object, const Ray& ray, int octant,
                                  const BBoxVector3d& origin, const BBoxVector3d& inverseDirection,
                                  const RayObjectCondition* condition, IntersectionStack& stack,
                                  TraceThreadData* thread);
/// The selection step of the nearest-hit searches, for hits an object
/// pushed onto `stack`: from the top down, a hit is taken when its depth is
/// below `maxDepth` (lowered to each hit taken), is at least 1e-4 unless
/// the ray is a subsurface ray, and the condition (if any) accepts it; so
/// among equal depths the hit pushed last wins. The taken hit is copied
/// into `result` when it also lies below `bound`; answers whether it was.
/// Leaves the stack as it is.
bool Take_Nearest_Hit(Intersection& result, const IntersectionStack& stack, const ObjectBase* object, const Ray& ray,
                      double maxDepth, double bound, const RayObjectCondition* condition);

} // namespace qel

#endif

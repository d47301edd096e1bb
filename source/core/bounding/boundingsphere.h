// The bounding-sphere hierarchy: a tree of spheres over elements that each
// come with a sphere of their own (the blob's field components). Built
// bottom-up in passes like the box hierarchy: each pass sorts a range along
// the axis in which the centres spread most, splits it where a cost over
// squared radii is least, and makes each final group (four or fewer, or one
// that no split improves) a node; the nodes of one pass are grouped by the
// next until one root is left.
//
// The user makes the leaves (Entries 0, Node = its element, which the tree
// never owns) and walks the finished tree itself; it is built once and then
// only read.
#ifndef QEL_CORE_BOUNDING_BOUNDINGSPHERE_H
#define QEL_CORE_BOUNDING_BOUNDINGSPHERE_H

#include <cstddef>
#include <vector>

#include "core/math/vector.h"

namespace qel
{

struct BSphereNode
{
    std::size_t Entries; ///< number of children; 0 for a leaf
    Vector3d Centre;
    double RadiusSq;
    /// Leaf: the element the sphere bounds (not owned). Inner node: an
    /// owned array of Entries child pointers.
    void* Node;

    BSphereNode** Children() const { return static_cast<BSphereNode**>(Node); }
};

/// Builds the tree over the first leafCount entries of `nodes` (the leaves),
/// to which every node made is appended; root becomes the last node made.
/// Answers 1. With no leaves nothing is made and root is not touched.
int Build_BSphere_Tree(BSphereNode*& root, std::size_t leafCount, std::vector<BSphereNode*>& nodes);
/// One pass over nodes [first, last): sorts and splits by cost, appending a
/// node for each range left unsplit (root becomes the last one). Answers 1
/// when the whole range became one node (or was empty), 0 when it split.
int Split_BSphere_Range(BSphereNode*& root, std::vector<BSphereNode*>& nodes, std::size_t first, std::size_t last);
/// The axis (0 x, 1 y, 2 z) along which the centres of [first, last) spread
/// most; ties go to x, then y.
int Choose_BSphere_Split_Axis(const std::vector<BSphereNode*>& nodes, std::size_t first, std::size_t last);
/// Squared radii of the spheres growing from node `from` to node `to`
/// (inclusive, either direction), each stored at its node's position counted
/// from the lower of the two.
void Fill_BSphere_Area_Table(const std::vector<BSphereNode*>& nodes, std::size_t from, std::size_t to,
                             std::vector<double>& table);
/// The node's sphere from its children's, merged in order.
void Compute_BSphere_Node(BSphereNode* node);
/// The smallest sphere of this construction around two spheres.
void Merge_BSpheres(Vector3d& centre, double& radiusSq, const Vector3d& centre1, double radiusSq1,
                    const Vector3d& centre2, double radiusSq2);
/// Frees the node, its descendants and their child arrays, never the
/// elements; null does nothing.
void Free_BSphere_Tree(BSphereNode* node);

/// Order of two nodes by one centre coordinate: -1, 0 (within 1e-10) or 1.
int Compare_BSphere_X(const BSphereNode* a, const BSphereNode* b);
int Compare_BSphere_Y(const BSphereNode* a, const BSphereNode* b);
int Compare_BSphere_Z(const BSphereNode* a, const BSphereNode* b);

} // namespace qel

#endif

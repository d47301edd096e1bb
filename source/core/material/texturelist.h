// The owning handle of a texture list. A list's head counts its owners; a
// TextureListPtr holds one of those references and drops it when it is
// reset or destroyed, so the list is freed when its last owner lets go.
//
// The handle moves but does not copy: an owner that is copied deep-copies
// its lists (Clone_Textures), and the few owners that share one list say so
// with Share_Textures. The count is a plain counter, changed on the parser
// thread only; render threads read lists through raw pointers and never
// take or drop a reference.
//
// Kept apart from texture.h so that records which only own lists (objects,
// interiors, blend maps) need not see the layer record.
#ifndef QEL_CORE_MATERIAL_TEXTURELIST_H
#define QEL_CORE_MATERIAL_TEXTURELIST_H

#include <memory>

namespace qel
{

struct Texture_Struct;

/// Drops the reference a handle holds (Destroy_Textures).
struct TextureListDeleter
{
    void operator()(Texture_Struct* list) const;
};

/// One owned reference to a texture list; null owns nothing.
typedef std::unique_ptr<Texture_Struct, TextureListDeleter> TextureListPtr;

/// One more owner of the same list: adds a reference (null gives null).
TextureListPtr Share_Textures(Texture_Struct* list);

/// An owned deep copy of a list (null gives null).
TextureListPtr Clone_Textures(const Texture_Struct* list);

} // namespace qel

#endif

// Interiors and materials: post-processing and transformation of the media
// an interior holds, and the material records the parser applies to objects.
#include "core/material/interior.h"

#include "core/material/texture.h"

namespace qel
{

void Interior::PostProcess()
{
    for (Media& medium : media)
        medium.PostProcess();
}

void Interior::Transform(const qel::Transform* transform)
{
    for (Media& medium : media)
        medium.Transform(transform);
}

Material_Struct::Material_Struct(const Material_Struct& other)
    : Texture(Clone_Textures(other.Texture.get())), Interior_Texture(Clone_Textures(other.Interior_Texture.get())),
      Interior(other.Interior != nullptr ? std::make_shared<qel::Interior>(*other.Interior) : nullptr)
{
}

Material_Struct* Create_Material()
{
    return new Material_Struct();
}

Material_Struct* Copy_Material(const Material_Struct* material)
{
    if (material == nullptr)
        return nullptr;

    return new Material_Struct(*material);
}

void Destroy_Material(Material_Struct* material)
{
    if (material == nullptr)
        return;
    delete material;
}

} // namespace qel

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

Material_Struct* Create_Material()
{
    return new Material_Struct();
}

Material_Struct* Copy_Material(const Material_Struct* material)
{
    if (material == nullptr)
        return nullptr;

    Material_Struct* result = new Material_Struct();
    result->Texture = Copy_Textures(material->Texture);
    result->Interior_Texture = Copy_Textures(material->Interior_Texture);
    if (material->Interior != nullptr)
        result->Interior = std::make_shared<qel::Interior>(*material->Interior);
    return result;
}

void Destroy_Material(Material_Struct* material)
{
    if (material == nullptr)
        return;
    Destroy_Textures(material->Texture);
    Destroy_Textures(material->Interior_Texture);
    material->Interior.reset();
    delete material;
}

} // namespace qel

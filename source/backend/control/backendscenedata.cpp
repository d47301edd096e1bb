// The scene data's file access: the candidate names of a file type, the
// look-up through the front end, and the opening of files to read and to
// write.
#include "backend/control/backendscenedata.h"

#include "backend/control/renderbackend.h"
#include "base/path.h"

namespace qel
{

namespace
{

/// The extensions tried for each file type, in order (both letter cases,
/// since names are compared exactly).
const char* const kFileTypeExtensions[24][4] = {
    {nullptr},                          // 0 no particular kind
    {".tga", ".TGA"},                   // 1 Targa image
    {".png", ".PNG"},                   // 2 PNG image
    {".ppm", ".PPM"},                   // 3 PPM image
    {".pgm", ".PGM"},                   // 4 PGM image
    {".gif", ".GIF"},                   // 5 GIF image
    {".iff", ".IFF"},                   // 6 IFF image
    {".jpg", ".JPG", ".jpeg", ".JPEG"}, // 7 JPEG image
    {".tif", ".TIF", ".tiff", ".TIFF"}, // 8 TIFF image
    {".bmp", ".BMP"},                   // 9 BMP image
    {".exr", ".EXR"},                   // 10 OpenEXR image
    {".hdr", ".HDR"},                   // 11 Radiance HDR image
    {".bmp", ".BMP"},                   // 12 system image format
    {".qel", ".QEL"},                   // 13 scene file
    {".inc", ".INC"},                   // 14 include file
    {".ini", ".INI"},                   // 15 INI file
    {".csv", ".CSV"},                   // 16 comma-separated data
    {".txt", ".TXT"},                   // 17 text
    {nullptr},                          // 18 data file written by a scene
    {".df3", ".DF3"},                   // 19 density file
    {".rca", ".RCA"},                   // 20 radiosity cache
    {".log", ".LOG"},                   // 21 log
    {".bak", ".BAK"},                   // 22 backup
    {".ttf", ".TTF"},                   // 23 TrueType font
};

} // namespace

std::vector<qel_base::UCS2String> BackendSceneData::FileNameCandidates(const qel_base::UCS2String& name, int fileType)
{
    std::vector<qel_base::UCS2String> candidates;
    const char* const* extensions =
        fileType >= 0 && fileType < 24 ? kFileTypeExtensions[fileType] : kFileTypeExtensions[0];

    bool hasExtension = false;
    const std::size_t point = name.rfind(u'.');
    if (point != qel_base::UCS2String::npos)
    {
        const qel_base::UCS2String tail = name.substr(point);
        for (int i = 0; i < 4 && extensions[i] != nullptr && !hasExtension; ++i)
            hasExtension = tail == qel_base::ConvertASCIIToUCS2(extensions[i]);
    }
    if (hasExtension)
        candidates.push_back(name);
    for (int i = 0; i < 4 && extensions[i] != nullptr; ++i)
        candidates.push_back(name + qel_base::ConvertASCIIToUCS2(extensions[i]));
    if (!hasExtension)
        candidates.push_back(name);
    return candidates;
}

qel_base::UCS2String BackendSceneData::FindFile(QELMSContext* context, const qel_base::UCS2String& name, int fileType)
{
    if (context == nullptr)
        return qel_base::UCS2String();
    return RenderBackend::RequestFindFile(context, sceneId, frontendAddress, FileNameCandidates(name, fileType));
}

std::unique_ptr<qel_base::OStream> BackendSceneData::CreateFile(QELMSContext* context, const qel_base::UCS2String& name,
                                                                bool append)
{
    // Files written by a scene are of the data kind (no default extension).
    std::unique_ptr<qel_base::OStream> stream = qel_base::NewOStream(qel_base::Path(name), 18, append);
    if (stream != nullptr && context != nullptr)
        RenderBackend::NotifyFileCreated(context, sceneId, frontendAddress, name);
    return stream;
}

std::unique_ptr<qel_base::IStream> BackendSceneData::ReadFile(const qel_base::UCS2String& name, int fileType)
{
    return qel_base::NewIStream(qel_base::Path(name), fileType);
}

} // namespace qel

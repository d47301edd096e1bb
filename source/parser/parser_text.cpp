// The text statement:
//   text { ttf "font file" | internal number, "string", thickness, <offset>
//          modifiers }
// Commas are optional. The result is a union of one glyph object per
// character, laid out along x from the origin; it is turned by 0.001 degrees
// about each axis before the modifiers, so that glyph faces never lie
// exactly on an axis plane. Fonts are kept in the scene's font cache: a
// file is read once and re-opened for each later use; every use of a
// built-in font adds its own entry.
#include <memory>
#include <string>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "base/safemath.h"
#include "base/stringutilities.h"
#include "core/math/transform.h"
#include "core/render/scenedata.h"
#include "core/shape/csg.h"
#include "core/shape/textshape.h"
#include "core/shape/truetype.h"
#include "backend/control/backendscenedata.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// The language version below which text strings were read differently.
constexpr int kTextEncodingVersion = 350;
/// "charset ascii".
constexpr std::int32_t kAsciiCharset = 0;

} // namespace

ObjectBase* Parser::Parse_Text()
{
    if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < kTextEncodingVersion &&
        Scene_Data->StringEncoding == kAsciiCharset)
        Possible_Error("Text may not be displayed as expected.\nPlease refer to the user manual regarding changes\n"
                       "in Qelvyne 3.5 and later.");

    Parse_Begin();
    if (ObjectBase* copy = Parse_Object_Identifier_Copy())
        return copy;

    // The font.
    bool fromFile = false;
    std::string fileName;
    int fontNumber = 0;
    Read_Token();
    if (Token.Token_Id == TTF_TOKEN)
    {
        fileName = Parse_C_String(true);
        fromFile = true;
    }
    else if (Token.Token_Id == INTERNAL_TOKEN)
        fontNumber = qel_base::SaturateToInt32(Parse_Float());
    else
        Expectation_Error("Expected", "ttf or internal");

    Parse_Comma();
    std::unique_ptr<qel_base::UCS2[]> text = Parse_String();
    Parse_Comma();
    const double thickness = Parse_Float();
    Parse_Comma();
    Vector3d offset;
    Parse_Vector(offset);

    std::unique_ptr<CSGUnion, ObjectDeleter> textUnion(new CSGUnion());
    textUnion->SplitUnion = 1;
    try
    {
        FontFile* font = OpenFontFile(fromFile ? fileName.c_str() : nullptr, fontNumber);
        Build_Text_Object(textUnion.get(), font, text.get(), thickness, offset);
    }
    catch (const qel_base::Exception& e)
    {
        // A damaged or missing font ends the parse at the statement,
        // keeping the reader's code.
        if (e.frontendnotified())
            throw;
        Raise_At_Token(e);
    }
    text.reset();

    textUnion->Compute_BBox();
    const Vector3d angles(0.001, 0.001, 0.001);
    Transform rotation;
    Make_Rotation_Transform(&rotation, angles);
    Apply_Rotation(textUnion.get(), angles, &rotation);

    return Parse_Object_Mods(textUnion.release());
}

FontFile* Parser::OpenFontFile(const char* fileName, int fontNumber)
{
    std::unique_ptr<qel_base::IStream> stream;
    qel_base::UCS2String found;
    const auto cannot_open = []()
    { return QEL_EXCEPTION("qel::Parser::OpenFontFile", qel_base::ErrCannotOpenFile, "Cannot open font file."); };

    if (fileName != nullptr)
    {
        const qel_base::UCS2String name = qel_base::ConvertASCIIToUCS2(fileName);
        // Built-in fonts sit in the cache under the empty name; a file name
        // never matches them.
        if (!name.empty())
        {
            for (const std::unique_ptr<FontFile>& cached : Scene_Data->Fonts)
            {
                if (cached->FileName.empty() || cached->FileName != name)
                    continue;
                if (cached->Stream == nullptr)
                {
                    qel_base::UCS2String reopened;
                    cached->Stream = Locate_And_Open_File(cached->FileName, qel_base::kFileTypeFont, reopened, false);
                    if (cached->Stream == nullptr)
                        throw cannot_open();
                }
                return cached.get();
            }
            stream = Locate_And_Open_File(name, qel_base::kFileTypeFont, found, false);
        }
        if (stream == nullptr)
            throw cannot_open();
    }
    else
        stream.reset(new qel_base::IMemStream(fontNumber));

    std::unique_ptr<FontFile> font(new FontFile(found, std::move(stream), Scene_Data->StringEncoding));
    ProcessFontFile(font.get());
    Scene_Data->Fonts.push_back(std::move(font));
    return Scene_Data->Fonts.back().get();
}

} // namespace qel

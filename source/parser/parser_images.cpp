// Images in scenes: the image reference that image maps, bump maps, image
// patterns, material maps and height fields share (file type keyword or a
// type guessed from the name, or an image computed from a user function),
// the read options built from the scene's gamma handling, the file look-up
// and read, and the bodies of "image_map", "bump_map" and "image_pattern".
#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "backend/vm/fnqelfpu.h"
#include "backend/vm/fninterpreter.h"
#include "base/image/image.h"
#include "base/safemath.h"
#include "core/material/imagemap.h"
#include "core/material/normal.h"
#include "core/material/pattern.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "parser/parser.h"

namespace qel
{

namespace
{

/// File type of the back end's look-up for each image type bit.
struct ImageFormatRow
{
    // Compared for equality in Read_Image, not as a mask, so a value with several bits set finds
    // no row.
    std::int32_t bit;
    // Number handed to Locate_And_Open_File to pick the look-up. It is not unique: GIF and POT
    // both use 5, so it cannot be turned back into a format.
    int lookupType;
    qel_base::Image::FileFormat format;
};

// The row order is part of the contract: Parse_Image keeps a parallel list of keyword tokens and
// pairs the two by index. A row added or moved here needs the same change there, or a keyword
// would select the wrong reader.
const ImageFormatRow kImageFormats[] = {
    {Parser::kImageGif, 5, qel_base::Image::GIF},   {Parser::kImagePot, 5, qel_base::Image::POT},
    {Parser::kImageSys, 12, qel_base::Image::SYS},  {Parser::kImageIff, 6, qel_base::Image::IFF},
    {Parser::kImageTga, 1, qel_base::Image::TGA},   {Parser::kImagePgm, 4, qel_base::Image::PGM},
    {Parser::kImagePpm, 3, qel_base::Image::PPM},   {Parser::kImagePng, 2, qel_base::Image::PNG},
    {Parser::kImageJpeg, 7, qel_base::Image::JPEG}, {Parser::kImageTiff, 8, qel_base::Image::TIFF},
    {Parser::kImageBmp, 9, qel_base::Image::BMP},   {Parser::kImageExr, 10, qel_base::Image::EXR},
    {Parser::kImageHdr, 11, qel_base::Image::HDR},
};

/// Extensions that name an image type, first match wins.
struct ExtensionRow
{
    // Lower case and with its leading dot, because Image_Type_From_Name compares it with a
    // lower-cased ending that still has the dot.
    const char* extension;
    std::int32_t bit;
};

// POT and SYS have no row, so a file name cannot select them by its ending; they need their
// keyword, or for SYS the output file type.
const ExtensionRow kImageExtensions[] = {
    {".tga", Parser::kImageTga},   {".png", Parser::kImagePng},   {".ppm", Parser::kImagePpm},
    {".pgm", Parser::kImagePgm},   {".gif", Parser::kImageGif},   {".iff", Parser::kImageIff},
    {".jpg", Parser::kImageJpeg},  {".jpeg", Parser::kImageJpeg}, {".tif", Parser::kImageTiff},
    {".tiff", Parser::kImageTiff}, {".bmp", Parser::kImageBmp},   {".exr", Parser::kImageExr},
    {".hdr", Parser::kImageHdr},
};

/// The "TIFF image support" bit of the experimental features.
constexpr std::uint8_t kExperimentalTiff = 1u << 6;

// Tells Parse_Image that a file name comes without a type keyword, so the type has to be guessed.
// It only looks at the token id; the caller gives the token back before Parse_String reads the
// whole expression.
bool Is_String_Start(int tokenId)
{
    switch (tokenId)
    {
    case DATETIME_TOKEN:
    case STRING_LITERAL_TOKEN:
    case STR_TOKEN:
    case VSTR_TOKEN:
    case CONCAT_TOKEN:
    case CHR_TOKEN:
    case SUBSTR_TOKEN:
    case STRUPR_TOKEN:
    case STRLWR_TOKEN:
        return true;
    default:
        return false;
    }
}

// Used to spot old style values ahead of the file reference. Tokens that begin a float count too,
// so a bare map type number is caught as well as a vector in angle brackets.
bool Is_Vector_Start(int tokenId)
{
    switch (tokenId)
    {
    case VECTOR_FUNCTION_TOKEN:
    case LEFT_ANGLE_TOKEN:
    case U_TOKEN:
    case V_TOKEN:
    case UV_VECTOR_IDENTIFIER_TOKEN:
    case VECTOR_4D_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
    case SPLINE_IDENTIFIER_TOKEN:
        return true;
    default:
        return Parser::Is_Float_Start(tokenId);
    }
}

/// The image pattern a pattern head holds; the pattern parser installs it
/// before the image body is read.
ImagePattern* Image_Pattern_Of(Parser& parser, Pattern_Struct& head)
{
    // The cast gives null both for an empty head and for a pattern of another class; in either
    // case a new ImagePattern takes its place.
    ImagePattern* pattern = dynamic_cast<ImagePattern*>(head.pattern.get());
    if (pattern == nullptr)
    {
        std::shared_ptr<ImagePattern> fresh = std::make_shared<ImagePattern>();
        head.pattern = fresh;
        pattern = fresh.get();
    }
    (void)parser;
    // The pointer does not own the pattern. It stays valid only as long as the head keeps this
    // pattern, so the head's pattern must not be replaced while a body is being read.
    return pattern;
}

/// Stores the record into the pattern, replacing (and releasing) an older
/// one.
void Store_Image_Map(ImagePattern& pattern, Image_Map_Struct* map)
{
    // The pattern takes over ownership of the record, which is why callers pass it with release().
    // The record must not be the one already held, since that one is destroyed first.
    if (pattern.imageMap != nullptr)
        Destroy_Image_Map(pattern.imageMap);
    pattern.imageMap = map;
}

/// The image options of the three bodies. `checked` applies the image
/// map's value checks; `pigment` is the image map's owner (filter and
/// transmit), `normal` the bump map's.
enum class ImageBody
{
    // Checks the map_type and interpolate values and accepts filter and transmit, which need the
    // pigment.
    ImageMap,
    // Accepts bump_size, which is written to the normal.
    BumpMap,
    // Accepts use_alpha, and turns use_index into UsePatternIndex instead of UseIndex.
    ImagePattern
};

} // namespace

// Finds the row for the type bit, opens the file through the look-up and hands the stream to the
// reader. Failures are thrown and not reported here, so that Parse_Image can report them at the
// file name. The caller owns the returned image.
qel_base::Image* Parser::Read_Image(std::int32_t formatBit, const qel_base::UCS2* name,
                                    qel_base::ImageReadOptions& options)
{
    const ImageFormatRow* row = nullptr;
    for (const ImageFormatRow& candidate : kImageFormats)
        if (candidate.bit == formatBit)
            row = &candidate;
    if (row == nullptr)
        throw qel_base::Exception("qel::Parser::Read_Image", "source/parser/parser", 0, -19, "Unknown file type.");

    qel_base::UCS2String found;
    // The stream is closed when this function returns, so the image may not depend on it
    // afterwards.
    std::unique_ptr<qel_base::IStream> stream =
        Locate_And_Open_File(qel_base::UCS2String(name), row->lookupType, found, true);
    if (stream == nullptr)
        throw qel_base::Exception("qel::Parser::Read_Image", "source/parser/parser", 0, -8, "Cannot find image file.");
    // The options go in by reference because the reader also uses them to return messages, which
    // Parse_Image then shows as warnings.
    return qel_base::Image::Read(row->format, stream.get(), options);
}

// Reads an image reference up to the first token that is not a gamma or premultiplied item. The
// legal argument is a mask of accepted type bits plus the old style flag; colourImage decides
// whether the scene's gamma handling applies. The caller owns the record returned, and its image
// is set.
Image_Map_Struct* Parser::Parse_Image(std::int32_t legal, bool colourImage)
{
    // Held by a smart pointer until the release at the end, so an exception during parsing does
    // not leak the record.
    ImageMapPtr map(Create_Image_Map());

    if ((legal & kImageOldStyle) != 0)
    {
        // Peeks at one token per round and drops a whole value if one starts there. For <1,-1,0>
        // gif "a" it warns once, discards the vector, and stops with gif still to be read.
        for (;;)
        {
            Read_Token();
            Unget_Token();
            if (!Is_Vector_Start(Token.Token_Id))
                break;
            Version_Warning(150, "Old style orientation vector or map type not supported. Ignoring value.");
            Vector3d ignored;
            Parse_Vector(ignored);
        }
    }

    // Zero means that no file is involved. It stays zero for a function image, which makes the
    // file reading further down be skipped.
    std::int32_t type = 0;
    std::string name;
    Read_Token();
    for (const ImageFormatRow& row : kImageFormats)
    {
        // Must keep the same order and length as kImageFormats.
        static const int kKeywords[] = {GIF_TOKEN, POT_TOKEN,  SYS_TOKEN,  IFF_TOKEN, TGA_TOKEN, PGM_TOKEN, PPM_TOKEN,
                                        PNG_TOKEN, JPEG_TOKEN, TIFF_TOKEN, BMP_TOKEN, EXR_TOKEN, HDR_TOKEN};
        // The row's index picks the keyword: PNG is row 7 in the table and PNG_TOKEN is entry 7
        // here, so the token yields kImagePng.
        if (Token.Token_Id == kKeywords[&row - kImageFormats])
            type = row.bit;
    }
    if (type != 0)
    {
        if (type == kImageTiff)
            Experimental_Flags |= kExperimentalTiff;
        // The current token is the type keyword, already used up, so nothing is given back before
        // the name is parsed.
        name = UCS2_To_String(Parse_String(true).get());
    }
    else if (Is_String_Start(Token.Token_Id))
    {
        // Here the current token is the start of the name itself and has to be given back, or
        // Parse_String would miss it.
        Unget_Token();
        name = UCS2_To_String(Parse_String(true).get());
        // An empty name has no extension, so without this test its type would be taken from the
        // output file type and the mistake would show only at the look-up.
        if (name.empty())
            Error("Invalid path.");
        type = Image_Type_From_Name(name);
    }
    else if (Token.Token_Id == FUNCTION_TOKEN)
    {
        // Fills in the image and the sizes of the record directly; the shared code at the end then
        // reads the sizes back from the image.
        Parse_Function_Image(map.get());
    }
    else
        Expectation_Error("Expected", "map file spec");

    if (type != 0)
    {
        // The test comes after the type is known by either route, so a guessed type is held to the
        // same limits as a keyword.
        if ((type & legal) == 0)
            Error("File type not supported here.");

        // Has to come between the name and the read: the gamma and premultiplied items follow the
        // name in the scene text, and the reader needs their values.
        qel_base::ImageReadOptions options = Parse_Image_Read_Options(type, colourImage);

        // Only the first eight characters are compared, the length of the prefix. A shorter name
        // simply compares as different.
        if (type == kImageSys && name.compare(0, 8, ":vidcap:") == 0)
            Error("Beta-test video capture feature not implemented on this platform.");

        // Kept in a variable because Read_Image receives only a pointer into this string.
        const qel_base::UCS2String wide = qel_base::ConvertASCIIToUCS2(name);
        try
        {
            map->image.reset(Read_Image(type, wide.c_str(), options));
        }
        catch (const qel_base::Exception& e)
        {
            // Reported at the file name, with the reader's or the look-up's
            // text, unless the front end has been told already.
            if (e.frontendnotified())
                throw;
            // The text is passed as an argument and not as the format, so a percent sign in it is
            // printed as it stands.
            Error("%s", e.what());
        }
        for (const std::string& message : options.messages)
            Warning("%s: %s", name.c_str(), message.c_str());
    }

    // Covers both routes: a reader that returned null and a function image that was not created.
    if (map->image == nullptr)
        Error("Cannot read image.");
    map->width = qel_base::SaturateToInt32(double(map->image->GetWidth()));
    map->height = qel_base::SaturateToInt32(double(map->image->GetHeight()));
    // One repeat covers exactly the image by default, the same as giving a repeat of <1,1>. The
    // repeat option later replaces these values.
    map->repeatWidth = float(map->width);
    map->repeatHeight = float(map->height);
    return map.release();
}

/// The file type of an image named without a type keyword: from the
/// extension of its name, or from the output file type when it has none.
std::int32_t Parser::Image_Type_From_Name(const std::string& name)
{
    std::int32_t type = 0;
    // Only the part after the last slash is searched for a dot, so a dot in a directory does not
    // count: "maps.v2/wood" is treated as having no extension.
    const std::size_t slash = name.find_last_of('/');
    const std::string file = slash == std::string::npos ? name : name.substr(slash + 1);
    const std::size_t dot = file.find_last_of('.');
    // An extension that is present but unknown is an error. The output file type is used only when
    // there is no dot at all.
    if (dot != std::string::npos)
    {
        std::string extension = file.substr(dot);
        // Makes ".PNG" match ".png". The lambda takes an unsigned char because std::tolower is
        // undefined for negative values, which a plain char can hold for non-ASCII letters.
        std::transform(extension.begin(), extension.end(), extension.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        for (const ExtensionRow& row : kImageExtensions)
            if (type == 0 && extension == row.extension)
                type = row.bit;
        if (type == 0)
            Error("Could not determine valid image file type from extension.");
    }
    else
    {
        // Values 1 and 2 both give Targa; a value outside 1 to 9 cannot be mapped and is an error.
        switch (Scene_Data->outputFileType)
        {
        case 1:
        case 2:
            type = kImageTga;
            break;
        case 3:
            type = kImagePng;
            break;
        case 4:
            type = kImageJpeg;
            break;
        case 5:
            type = kImagePpm;
            break;
        case 6:
            type = kImageBmp;
            break;
        case 7:
            type = kImageExr;
            break;
        case 8:
            type = kImageHdr;
            break;
        case 9:
            type = kImageSys;
            break;
        default:
            Error("Could not determine valid input file type from output type.");
        }
    }
    return type;
}

/// "function" width, height { body }: an image computed from a user
/// function.
void Parser::Parse_Function_Image(Image_Map_Struct* map)
{
    // The half is added before the size test, so 1.5 becomes 2.0 and is accepted while 1.4 becomes
    // 1.9 and is refused. The negated comparisons below also refuse a NaN.
    const double width = Parse_Float() + 0.5;
    Parse_Comma();
    const double height = Parse_Float() + 0.5;
    // Sizes below 2 would divide by zero in the sample positions (and 0
    // or negative sizes cannot make an image at all).
    if (!(width >= 2.0) || !(height >= 2.0))
        Error("Function image size must be at least 2 by 2 pixels.");
    map->width = qel_base::SaturateToInt32(width);
    map->height = qel_base::SaturateToInt32(height);
    map->repeatWidth = float(map->width);
    map->repeatHeight = float(map->height);
    // The brace is only peeked at, so that a missing one is reported here; it is given back for
    // the function declaration parser.
    Read_Token();
    if (Token.Token_Id != LEFT_CURLY_TOKEN)
        Expectation_Error("Missing { after", "expression");
    Unget_Token();
    std::int32_t kind = 0;
    // The call sets kind to the sort of function that was declared. The handle passes on to
    // Make_Function_Image, which destroys it.
    FunctionHandle* handle = Parse_Function_Declaration(kind, nullptr, false);
    Make_Function_Image(map, handle, kind);
}

/// The read options of an image file: the gamma handling of the scene and
/// the "gamma" and "premultiplied" items after the file name.
qel_base::ImageReadOptions Parser::Parse_Image_Read_Options(std::int32_t type, bool colourImage)
{
    qel_base::ImageReadOptions options;
    // Sets the defaults before any item is read. Data images such as bump maps get no adjustment
    // from the scene in any mode, since their values are not colours to be corrected.
    switch (Scene_Data->gammaMode)
    {
    case 0:
        break;
    case 1:
        if (colourImage)
        {
            options.adjustGamma = true;
            // File and scene gamma are given the same curve in this mode, whereas modes 2 and 3
            // leave the file gamma at the default of the options.
            options.assumedFileGamma = Scene_Data->WorkingGamma;
            options.sceneGamma = Scene_Data->WorkingGamma;
        }
        break;
    case 2:
    case 3:
        if (colourImage)
        {
            options.adjustGamma = true;
            options.sceneGamma = Scene_Data->WorkingGamma;
        }
        break;
    default:
        throw qel_base::Exception("qel::Parser::Parse_Image", "source/parser/parser_materials", 0,
                                  qel_base::ErrCannotParseInput, "Unknown gamma handling mode in Parse_Image()");
    }

    // The items may come in any order, and a repeated one overrides the earlier. The first other
    // token is given back for the caller.
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == GAMMA_TOKEN)
        {
            // An explicit gamma switches adjustment on even in mode 0 and for data images. For the
            // latter the scene side is a default-constructed curve and not the working gamma.
            options.explicitGamma = true;
            options.adjustGamma = true;
            options.assumedFileGamma = Parse_Gamma();
            options.sceneGamma = colourImage ? Scene_Data->WorkingGamma : qel_base::SharedGammaCurve();
        }
        else if (Token.Token_Id == PREMULTIPLIED_TOKEN)
        {
            // Recorded apart from the value, so that "premultiplied off" can be told from no item
            // at all.
            options.premultiplyGiven = true;
            options.premultiplied = qel_base::SaturateToInt32(Parse_Float()) != 0;
        }
        else
        {
            Unget_Token();
            break;
        }
    }

    // Warns only if the adjustment came from the scene's mode and not from a gamma item, and only
    // for PNG. A language version of 360 or an unset one gives the message; 370 does not.
    if (options.adjustGamma && !options.explicitGamma && type == kImagePng &&
        (!Scene_Data->LanguageVersionSet || Scene_Data->LanguageVersion < 370))
        Possible_Error("PNG input image default gamma handling has changed for pre Qelvyne 3.7 scenes;\n"
                       "results may differ from original intention. See the documentation for more\n"
                       "details.");
    return options;
}

// Calls the function once per pixel, with x and y running from 0 to 1 across the image and z fixed
// at 0. The map's width and height must already be set and be at least 2. Ownership of the handle
// passes to this method.
void Parser::Make_Function_Image(Image_Map_Struct* map, FunctionHandle* handle, std::int32_t kind)
{
    FunctionVM& vm = Function_VM();
    // Destroys the handle on each way out, including an exception from running the function or
    // creating the image.
    struct HandleRelease
    {
        FunctionVM& vm;
        FunctionHandle* handle;
        ~HandleRelease() { vm.DestroyFunctionHandle(handle); }
    } release{vm, handle};

    const std::uint32_t index = *handle;
    const CompiledFunction& function = vm.GetFunction(index);
    const unsigned width = unsigned(map->width);
    const unsigned height = unsigned(map->height);
    FPUContext& context = Function_Context();
    // Dividing by the size less one puts the first and last pixels exactly on the edges. A width
    // of 5 gives a step of 0.25 and samples at 0, 0.25, 0.5, 0.75 and 1.
    const double xStep = 1.0 / double(width - 1);
    const double yStep = 1.0 / double(height - 1);

    // A function with a single value: its arguments are locals 0 to 2, its result is the return
    // value, and the image is 16-bit grey.
    if (kind == FUNCTION_IDENTIFIER_TOKEN)
    {
        std::unique_ptr<qel_base::Image> image(qel_base::Image::Create(width, height, qel_base::Image::Gray16));
        for (unsigned i = 0; i < height; ++i)
            for (unsigned j = 0; j < width; ++j)
            {
                // The arguments are written again for each pixel, because a run of the function
                // may overwrite its locals.
                context.SetLocal(0, double(j) * xStep);
                context.SetLocal(1, double(i) * yStep);
                context.SetLocal(2, 0.0);
                image->SetGray(j, i, float(Execute_Function(context, index)));
            }
        map->image = std::move(image);
    }
    else if (kind == VECTOR_FUNCTION_IDENTIFIER_TOKEN && function.resultCount == 5)
    {
        std::unique_ptr<qel_base::Image> image(qel_base::Image::Create(width, height, qel_base::Image::RGBA16));
        image->SetPremultiplied(false);
        for (unsigned i = 0; i < height; ++i)
            for (unsigned j = 0; j < width; ++j)
            {
                // Locals 0 to 4 receive the five results, so the arguments start at local 5. The
                // return value is not used; the results are fetched from the locals.
                context.SetLocal(5, double(j) * xStep);
                context.SetLocal(6, double(i) * yStep);
                context.SetLocal(7, 0.0);
                Execute_Function(context, index);
                image->SetRGBFT(j, i, float(context.GetLocal(0)), float(context.GetLocal(1)),
                                float(context.GetLocal(2)), float(context.GetLocal(3)), float(context.GetLocal(4)));
            }
        map->image = std::move(image);
    }
    else
        Error("Unsupported function type in function image.");
}

namespace
{

/// The options of the three image bodies until another token (given back).
void Parse_Image_Options(Parser& parser, Image_Map_Struct* map, ImageBody body, Pigment_Struct* pigment,
                         Tnormal_Struct* normal)
{
    // Options may come in any order, and a later one overrides an earlier one of its kind. The
    // pigment is used only for image maps and the normal only for bump maps, so callers pass null
    // for the one that does not apply.
    for (;;)
    {
        parser.Read_Token();
        switch (parser.Token.Token_Id)
        {
        case MAP_TYPE_TOKEN:
        {
            // The value is checked only for image maps; the other two bodies store the number as
            // given. The same holds for interpolate.
            const std::int32_t type = qel_base::SaturateToInt32(parser.Parse_Float());
            if (body == ImageBody::ImageMap && type != Image_Map_Struct::PlanarMap &&
                type != Image_Map_Struct::SphericalMap && type != Image_Map_Struct::CylindricalMap &&
                type != Image_Map_Struct::TorusMap)
                parser.Error("Invalid map_type value.");
            map->mapType = type;
            break;
        }
        case INTERPOLATE_TOKEN:
        {
            const std::int32_t kind = qel_base::SaturateToInt32(parser.Parse_Float());
            if (body == ImageBody::ImageMap && kind != Image_Map_Struct::BilinearInterpolation &&
                kind != Image_Map_Struct::BicubicInterpolation &&
                kind != Image_Map_Struct::NormalisedDistanceInterpolation)
                parser.Error("Invalid interpolate value.");
            map->interpolation = kind;
            break;
        }
        case ONCE_TOKEN:
            map->once = true;
            break;
        case USE_COLOR_TOKEN:
            map->use = Image_Map_Struct::UseColour;
            break;
        case USE_INDEX_TOKEN:
            map->use = body == ImageBody::ImagePattern ? Image_Map_Struct::UsePatternIndex : Image_Map_Struct::UseIndex;
            break;
        case USE_ALPHA_TOKEN:
            // Outside an image pattern the keyword ends the options; it is given back and meets
            // the caller's Parse_End. BUMP_SIZE_TOKEN is handled likewise outside a bump map.
            if (body != ImageBody::ImagePattern)
            {
                parser.Unget_Token();
                return;
            }
            map->use = Image_Map_Struct::UseAlpha;
            break;
        case OFFSET_TOKEN:
        {
            double uv[2];
            parser.Parse_UV_Vect(uv);
            // Turned into pixels with the sign reversed: <0.25,0.5> on a 640 by 480 image is
            // stored as (-160,-240). This relies on the sizes set by Parse_Image.
            map->offset = Vector2d(-double(map->width) * uv[0], -double(map->height) * uv[1]);
            break;
        }
        case REPEAT_TOKEN:
        {
            double uv[2];
            parser.Parse_UV_Vect(uv);
            // Written as negated comparisons so that a NaN is refused along with zero and negative
            // values.
            if (!(uv[0] > 0.0) || !(uv[1] > 0.0))
                parser.Error("Zero or Negative Image Repeat Vector.");
            // Scales the repeat to pixels: <2,1> on a 640 by 480 image gives 1280 by 480.
            map->repeatWidth = float(double(map->width) * uv[0]);
            map->repeatHeight = float(double(map->height) * uv[1]);
            break;
        }
        case BUMP_SIZE_TOKEN:
            if (body != ImageBody::BumpMap)
            {
                parser.Unget_Token();
                return;
            }
            normal->Amount = float(parser.Parse_Float());
            break;
        case COLOR_KEYWORD_TOKEN:
        {
            // Filter and transmit share one token id with other colour keywords and differ only in
            // Function_Id. In an image map another colour keyword is an error; elsewhere it ends
            // the options.
            if (body != ImageBody::ImageMap ||
                (parser.Token.Function_Id != FILTER_TOKEN && parser.Token.Function_Id != TRANSMIT_TOKEN))
            {
                if (body == ImageBody::ImageMap)
                    parser.Expectation_Error("Expected", "filter or transmit");
                parser.Unget_Token();
                return;
            }
            // Has to be saved before the next Read_Token, which overwrites the token.
            const bool filter = parser.Token.Function_Id == FILTER_TOKEN;
            qel_base::Image* image = map->image.get();
            std::vector<qel_base::Image::MapEntryRGBFT> entries;
            parser.Read_Token();
            if (parser.Token.Token_Id == ALL_TOKEN)
            {
                const double value = parser.Parse_Float();
                (filter ? map->allFilter : map->allTransmit) = value;
                // The value is kept in the record for the whole image and, if there is a colour
                // map, also written into its entries.
                if (image->IsColourMapped() || image->ColourMapSize() > 0)
                {
                    image->CopyColourMap(entries);
                    // Changes only the capacity, not the number of entries, so the loop below
                    // touches just the colours the image has.
                    entries.reserve(std::max<std::size_t>(entries.size(), 256));
                    for (qel_base::Image::MapEntryRGBFT& entry : entries)
                        (filter ? entry.filter : entry.transm) = float(value);
                    image->ReplaceColourMap(entries);
                }
            }
            else
            {
                parser.Unget_Token();
                // The small addition lifts a computed value such as 2.999999 over 3, so that
                // rounding noise does not select the register below.
                const int reg = qel_base::SaturateToInt32(parser.Parse_Float() + 0.01);
                parser.Parse_Comma();
                const double value = parser.Parse_Float();
                if (image->ColourMapSize() == 0)
                    parser.Not_With_Error(filter ? "filter" : "transmit", "non color-mapped image");
                // The negative test comes first, because the cast would turn -1 into a huge
                // number. A map of 256 colours accepts 0 to 255.
                if (reg < 0 || unsigned(reg) >= image->ColourMapSize())
                    parser.Error(filter ? "FILTER color register value out of range."
                                        : "TRANSMIT color register value out of range.");
                // The colour map is copied out, changed in one entry and put back, which leaves
                // the other entries as they were.
                image->CopyColourMap(entries);
                (filter ? entries[unsigned(reg)].filter : entries[unsigned(reg)].transm) = float(value);
                image->ReplaceColourMap(entries);
            }
            // Set for transmit as well as filter, and whatever the value, even 0.
            pigment->Flags |= HasFilterFlag;
            break;
        }
        default:
            parser.Unget_Token();
            return;
        }
    }
}

} // namespace

// The image has to be read before the options, since offset, repeat and filter depend on its size
// and colour map. The image is read as colour data, so the scene's gamma handling applies.
void Parser::Parse_Image_Map(Pigment_Struct* pigment)
{
    Parse_Begin();
    ImagePattern* pattern = Image_Pattern_Of(*this, *pigment);
    ImageMapPtr map(Parse_Image(kImageAllButPot | kImageOldStyle, true));
    // Set before the options so that use_index can override it.
    map->use = Image_Map_Struct::UseColour;
    Parse_Image_Options(*this, map.get(), ImageBody::ImageMap, pigment, nullptr);
    // Stored only once the options are read; if an exception is thrown earlier, the pattern keeps
    // its former record.
    Store_Image_Map(*pattern, map.release());
    Parse_End();
}

// Follows the same steps as Parse_Image_Map, but reads the image as data without the scene's gamma
// adjustment, and passes the normal so that bump_size can set its amount.
void Parser::Parse_Bump_Map(Tnormal_Struct* normal)
{
    Parse_Begin();
    ImagePattern* pattern = Image_Pattern_Of(*this, *normal);
    ImageMapPtr map(Parse_Image(kImageAllButPot | kImageOldStyle, false));
    map->use = Image_Map_Struct::UseColour;
    Parse_Image_Options(*this, map.get(), ImageBody::BumpMap, nullptr, normal);
    Store_Image_Map(*pattern, map.release());
    Parse_End();
}

// Works on a bare pattern head, with neither pigment nor normal. The image is read as data, as for
// bump maps.
void Parser::Parse_Image_Pattern(Pattern_Struct* head)
{
    Parse_Begin();
    ImagePattern* pattern = Image_Pattern_Of(*this, *head);
    ImageMapPtr map(Parse_Image(kImageAllButPot | kImageOldStyle, false));
    map->use = Image_Map_Struct::UseColour;
    Parse_Image_Options(*this, map.get(), ImageBody::ImagePattern, nullptr, nullptr);
    Store_Image_Map(*pattern, map.release());
    Parse_End();
}

} // namespace qel

// Strings of the scene language: the conversion of string literals with their
// backslash escapes, the conversion of the scene's 8-bit text to 16-bit
// strings by the scene's character set (ascii, utf8, sys), the reading of a
// string expression, and the small operations on zero-terminated 16-bit
// strings.
#include "parser/parser.h"

#include <cstring>

namespace qel
{

using qel_base::UCS2;

namespace
{

std::unique_ptr<UCS2[]> EmptyUCS2()
{
    std::unique_ptr<UCS2[]> result(new UCS2[1]);
    result[0] = 0;
    return result;
}

int HexDigitValue(UCS2 unit)
{
    const unsigned int c = unit & 0xFF;
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<int>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<int>(c - 'A' + 10);
    return -1;
}

} // namespace

// --------------------------------------------------------------------------
// 16-bit string helpers

std::size_t UCS2_Length(const UCS2* text)
{
    std::size_t length = 0;
    while (text[length] != 0)
        ++length;
    return length;
}

int UCS2_Compare(const UCS2* a, const UCS2* b)
{
    while (*a == *b && *a != 0)
    {
        ++a;
        ++b;
    }
    return static_cast<int>(static_cast<unsigned int>(*a)) - static_cast<int>(static_cast<unsigned int>(*b));
}

UCS2* UCS2_Duplicate(const UCS2* text)
{
    const std::size_t length = UCS2_Length(text);
    UCS2* copy = new UCS2[length + 1];
    std::memcpy(copy, text, (length + 1) * sizeof(UCS2));
    return copy;
}

// --------------------------------------------------------------------------
// Encodings

std::vector<UCS2> Parser::Convert_UTF8_To_UCS2(const unsigned char* bytes, std::size_t count)
{
    // Offsets that remove the marker bits of a sequence of 1 to 6 bytes.
    static const std::uint32_t kOffsets[6] = {0x00000000u, 0x00003080u, 0x000E2080u,
                                              0x03C82080u, 0xFA082080u, 0x82082080u};
    std::vector<UCS2> units;
    units.reserve(count);
    std::size_t i = 0;
    while (i < count)
    {
        const unsigned char lead = bytes[i];
        const int extra = lead < 0xC0 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : lead < 0xF8 ? 3 : lead < 0xFC ? 4 : 5;
        std::uint32_t value = 0;
        // A sequence cut short by the end of the text decodes what is there.
        int taken = 0;
        for (; taken <= extra && i < count; ++taken, ++i)
        {
            if (taken > 0)
                value <<= 6;
            value += bytes[i];
        }
        value -= kOffsets[taken - 1];
        units.push_back(value > 0xFFFFu ? UCS2(0xFFFD) : static_cast<UCS2>(value));
    }
    return units;
}

std::vector<UCS2> Parser::Convert_To_Units(const char* text, std::size_t length)
{
    const unsigned char* bytes = reinterpret_cast<const unsigned char*>(text);
    switch (Scene_Data->StringEncoding)
    {
    case 0:
    {
        std::vector<UCS2> units(length);
        const bool legacy = Effective_Version() < 350;
        for (std::size_t i = 0; i < length; ++i)
        {
            if (bytes[i] >= 128 && !legacy)
            {
                units[i] = ' ';
                Possible_Error("Non-ASCII character has been replaced by space character.");
            }
            else
                units[i] = bytes[i];
        }
        return units;
    }
    case 1:
        return Convert_UTF8_To_UCS2(bytes, length);
    case 2:
        Error("Cannot convert system specific text format to Unicode.");
    default:
        Error("Unsupported text encoding format.");
    }
}

std::unique_ptr<UCS2[]> Parser::String_Literal_To_UCS2(const char* text, bool pathname)
{
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return EmptyUCS2();

    const std::vector<UCS2> units = Convert_To_Units(text, length);
    std::unique_ptr<UCS2[]> result(new UCS2[units.size() + 1]);
    std::size_t out = 0;
    const bool escapesInNames = Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion > 370;
    for (std::size_t i = 0; i < units.size(); ++i)
    {
        if (units[i] != '\\')
        {
            result[out++] = units[i];
            continue;
        }
        if (pathname)
        {
            if (!escapesInNames)
            {
                Warning("Backslash encountered while parsing for a filename. In legacy (pre-3.71) scenes, this is "
                        "NOT interpreted as the start of an escape sequence. However, for future compatibility it "
                        "is recommended to use a forward slash as path separator instead.");
                result[out++] = units[i];
                continue;
            }
            Warning("Backslash encountered while parsing for a filename. As of version 3.71, this is interpreted "
                    "as an escape sequence just like in any other string literal. If this is supposed to be a "
                    "path separator, use a forward slash instead.");
        }
        if (i + 1 >= units.size())
            Error("Unexpected end of escape sequence in text string.");
        const UCS2 escaped = units[++i];
        switch (escaped)
        {
        case '"':
        case '\'':
        case '\\':
            result[out++] = escaped;
            break;
        case 'a':
            result[out++] = 7;
            break;
        case 'b':
            result[out++] = 8;
            break;
        case 'f':
            result[out++] = 12;
            break;
        case 'n':
            result[out++] = 10;
            break;
        case 'r':
            result[out++] = 13;
            break;
        case 't':
            result[out++] = 9;
            break;
        case 'v':
            result[out++] = 11;
            break;
        case 'u':
        {
            if (i + 4 >= units.size())
                Error("Unexpected end of escape sequence in text string.");
            unsigned int value = 0;
            for (int digit = 1; digit <= 4; ++digit)
            {
                const int v = HexDigitValue(units[i + static_cast<std::size_t>(digit)]);
                if (v < 0)
                    break;
                value = value * 16 + static_cast<unsigned int>(v);
            }
            i += 4;
            result[out++] = static_cast<UCS2>(value);
            break;
        }
        default:
            Error("Illegal escape sequence in string.");
        }
    }
    result[out] = 0;
    return result;
}

std::unique_ptr<UCS2[]> Parser::Convert_String_To_UCS2(const char* text)
{
    const std::size_t length = std::strlen(text);
    if (length == 0)
        return EmptyUCS2();
    const std::vector<UCS2> units = Convert_To_Units(text, length);
    std::unique_ptr<UCS2[]> result(new UCS2[units.size() + 1]);
    std::memcpy(result.get(), units.data(), units.size() * sizeof(UCS2));
    result[units.size()] = 0;
    return result;
}

std::string Parser::UCS2_To_String(const UCS2* text)
{
    const bool legacy = Effective_Version() < 350;
    std::string result;
    for (const UCS2* p = text; *p != 0; ++p)
        result += *p < 128 || legacy ? static_cast<char>(*p & 0xFF) : ' ';
    return result;
}

// --------------------------------------------------------------------------
// String expressions

std::unique_ptr<UCS2[]> Parser::Parse_String(bool pathname, bool require)
{
    Read_Token();
    switch (Token.Token_Id)
    {
    case STRING_LITERAL_TOKEN:
        return String_Literal_To_UCS2(Token.Token_String, pathname);
    case STRING_IDENTIFIER_TOKEN:
        if (Token.Data == nullptr)
            return EmptyUCS2();
        return std::unique_ptr<UCS2[]>(UCS2_Duplicate(static_cast<const UCS2*>(Token.Data)));
    case CONCAT_TOKEN:
    case CHR_TOKEN:
    case DATETIME_TOKEN:
    case STR_TOKEN:
    case SUBSTR_TOKEN:
    case STRLWR_TOKEN:
    case STRUPR_TOKEN:
    case VSTR_TOKEN:
        Error("The string function '%s' is not supported yet.", Token_Text(Token.Token_Id));
    default:
        if (require)
            Expectation_Error("Expected", "string expression");
        Unget_Token();
        return nullptr;
    }
}

std::string Parser::Parse_C_String(bool pathname)
{
    std::unique_ptr<UCS2[]> text = Parse_String(pathname, true);
    return UCS2_To_String(text.get());
}

} // namespace qel

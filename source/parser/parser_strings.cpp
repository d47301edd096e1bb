// Strings of the scene language: the conversion of string literals with their
// backslash escapes, the conversion of the scene's 8-bit text to 16-bit
// strings by the scene's character set (ascii, utf8, sys), the reading of a
// string expression, and the small operations on zero-terminated 16-bit
// strings.
//
// String expressions: a literal, a string identifier, or a function:
//   concat(s, [,] s ...)    the strings joined
//   chr(n)                  the one-unit string of code unit n (0 to 65535)
//   datetime(t [, format])  days since 2000-01-01 UTC as calendar text (UTC),
//                           "%Y-%m-%d %H:%M:%SZ" unless a format is given
//   str(x, width, prec)     x as "%f" text; a negative width fills with zeros,
//                           a negative precision is the default one
//   substr(s, start, len)   len units from the 1-based position start
//   strlwr(s), strupr(s)    ASCII letters in lower or upper case
//   vstr(n, v, sep, width, prec)  n (2 to 5) components of v as str does,
//                           joined by sep
#include "parser/parser.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <locale.h>
#include <time.h>

#include "base/safemath.h"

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

/// The longest number text of str() and of each vstr() component; a longer
/// one falls back to the "g" conversion, then to "<invalid>".
constexpr std::int64_t kMaxNumberText = 254;
/// Precisions beyond this one change no result: a double's exact decimal
/// expansion is shorter, "%f" text that long exceeds kMaxNumberText anyway,
/// and "%g" drops the trailing zeros. Clamping keeps absurd precisions from
/// costing time and memory in the C library.
constexpr std::int32_t kMaxUsefulPrecision = 1100;

/// Days from 1970-01-01 to 2000-01-01.
constexpr double kEpoch2000Days = 10957.0;

std::unique_ptr<UCS2[]> UnitsToString(const std::vector<UCS2>& units)
{
    std::unique_ptr<UCS2[]> result(new UCS2[units.size() + 1]);
    if (!units.empty())
        std::memcpy(result.get(), units.data(), units.size() * sizeof(UCS2));
    result[units.size()] = 0;
    return result;
}

void AppendUnits(std::vector<UCS2>& units, const UCS2* text)
{
    units.insert(units.end(), text, text + UCS2_Length(text));
}

/// snprintf of one number with one of the four conversions of str().
int PrintNumber(char* buffer, std::size_t size, bool general, bool zeroFill, int width, int precision, double value)
{
    if (general)
        return zeroFill ? std::snprintf(buffer, size, "%0*.*g", width, precision, value)
                        : std::snprintf(buffer, size, "%*.*g", width, precision, value);
    return zeroFill ? std::snprintf(buffer, size, "%0*.*f", width, precision, value)
                    : std::snprintf(buffer, size, "%*.*f", width, precision, value);
}

/// `value` in one conversion: "f" or "g", with `width` (negative: filled
/// with zeros to -width) and `precision` (negative: the default one). False
/// when the text would be longer than kMaxNumberText or cannot be made.
bool FormatNumberAs(bool general, double value, std::int32_t width, std::int32_t precision, std::string& text)
{
    const bool zeroFill = width < 0;
    const std::int64_t field = zeroFill ? -static_cast<std::int64_t>(width) : width;
    // A field that wide can only give a text that is too long.
    if (field > kMaxNumberText)
        return false;
    const int w = static_cast<int>(field);
    const int p = precision > kMaxUsefulPrecision ? kMaxUsefulPrecision : precision;
    // A negative precision counts as none given.
    const int length = PrintNumber(nullptr, 0, general, zeroFill, w, p, value);
    if (length < 0 || length > kMaxNumberText)
        return false;
    text.assign(static_cast<std::size_t>(length), '\0');
    PrintNumber(&text[0], static_cast<std::size_t>(length) + 1, general, zeroFill, w, p, value);
    return true;
}

/// The text of one number of str() and vstr().
std::string FormatNumber(double value, std::int32_t width, std::int32_t precision)
{
    std::string text;
    if (FormatNumberAs(false, value, width, precision, text) || FormatNumberAs(true, value, width, precision, text))
        return text;
    return "<invalid>";
}

/// Whole seconds since 1970 as UTC calendar text by the strftime format, in
/// at most 199 characters. The user's time locale is used through a locale
/// object of this call, so the process-wide locale stays as it is. "" when
/// the format gives nothing or more than fits; false when the time cannot be
/// represented.
bool FormatCalendarTime(double seconds, const char* format, std::string& text)
{
    text.clear();
    if (!std::isfinite(seconds))
        return false;
    const std::time_t time = qel_base::SaturatingCast<std::time_t>(seconds);
    if (static_cast<double>(time) != seconds)
        return false;
    std::tm calendar;
    if (gmtime_r(&time, &calendar) == nullptr)
        return false;

    locale_t locale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (locale == static_cast<locale_t>(0))
        locale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    char buffer[200];
    std::size_t length = 0;
    if (locale != static_cast<locale_t>(0))
    {
        length = strftime_l(buffer, sizeof(buffer), format, &calendar, locale);
        freelocale(locale);
    }
    text.assign(buffer, length);
    return true;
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

void UCS2_Copy(UCS2* target, const UCS2* source)
{
    std::memcpy(target, source, (UCS2_Length(source) + 1) * sizeof(UCS2));
}

void UCS2_Copy_N(UCS2* target, const UCS2* source, std::size_t count)
{
    std::size_t i = 0;
    for (; i < count && source[i] != 0; ++i)
        target[i] = source[i];
    target[i] = 0;
}

void UCS2_Append(std::unique_ptr<UCS2[]>& text, const UCS2* tail)
{
    const std::size_t head = text != nullptr ? UCS2_Length(text.get()) : 0;
    const std::size_t more = UCS2_Length(tail);
    std::unique_ptr<UCS2[]> joined(new UCS2[head + more + 1]);
    if (head > 0)
        std::memcpy(joined.get(), text.get(), head * sizeof(UCS2));
    std::memcpy(joined.get() + head, tail, (more + 1) * sizeof(UCS2));
    text = std::move(joined);
}

bool UCS2_To_Lower(UCS2* text)
{
    bool nonASCII = false;
    for (UCS2* p = text; *p != 0; ++p)
    {
        if (*p >= 'A' && *p <= 'Z')
            *p = static_cast<UCS2>(*p - 'A' + 'a');
        else if (*p >= 128)
            nonASCII = true;
    }
    return nonASCII;
}

bool UCS2_To_Upper(UCS2* text)
{
    bool nonASCII = false;
    for (UCS2* p = text; *p != 0; ++p)
    {
        if (*p >= 'a' && *p <= 'z')
            *p = static_cast<UCS2>(*p - 'a' + 'A');
        else if (*p >= 128)
            nonASCII = true;
    }
    return nonASCII;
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
        return Parse_String_Function(Token.Token_Id, pathname);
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

std::unique_ptr<UCS2[]> Parser::Parse_String_Function(int functionId, bool pathname)
{
    // String functions nest through their arguments: bound the nesting as
    // that of expressions.
    Expression_Guard guard(*this);
    switch (functionId)
    {
    case CONCAT_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        std::vector<UCS2> units;
        AppendUnits(units, Parse_String(pathname, true).get());
        for (;;)
        {
            Read_Token();
            if (Token.Token_Id == RIGHT_PAREN_TOKEN)
                break;
            if (Token.Token_Id != COMMA_TOKEN)
                Unget_Token();
            AppendUnits(units, Parse_String(pathname, true).get());
        }
        return UnitsToString(units);
    }

    case CHR_TOKEN:
    {
        const std::int32_t unit = qel_base::SaturateToInt32(Parse_Float_Param());
        if (unit < 0 || unit > 65535)
            Error("Value %d cannot be used in chr(...).", static_cast<int>(unit));
        // chr(0) ends the string at once: the empty string.
        std::unique_ptr<UCS2[]> result(new UCS2[2]);
        result[0] = static_cast<UCS2>(unit);
        result[1] = 0;
        return result;
    }

    case DATETIME_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        const double days = Parse_Float();
        Parse_Comma();
        std::string format = "%Y-%m-%d %H:%M:%SZ";
        Read_Token();
        if (Token.Token_Id != RIGHT_PAREN_TOKEN)
        {
            Unget_Token();
            std::unique_ptr<UCS2[]> given = Parse_String(pathname, true);
            format = UCS2_To_String(given.get());
            if (format.empty())
                Error("Empty format string.");
            if (format.size() > 200)
                Error("Format string too long.");
            Get_Expected_Token(RIGHT_PAREN_TOKEN);
        }
        const double seconds = std::floor((days + kEpoch2000Days) * 86400.0 + 0.5);
        std::string text;
        if (!FormatCalendarTime(seconds, format.c_str(), text))
            Error("Time value %g cannot be used in datetime(...).", days);
        if (text.empty())
            Error("Invalid formatting code in format string, or resulting string too long.");
        return Convert_String_To_UCS2(text.c_str());
    }

    case STR_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        const double value = Parse_Float();
        Parse_Comma();
        const std::int32_t width = qel_base::SaturateToInt32(Parse_Float());
        Parse_Comma();
        const std::int32_t precision = qel_base::SaturateToInt32(Parse_Float());
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return Convert_String_To_UCS2(FormatNumber(value, width, precision).c_str());
    }

    case VSTR_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        const double components = Parse_Float();
        Parse_Comma();
        EXPRESS vector;
        const int given = Parse_Expression(vector);
        Parse_Comma();
        std::unique_ptr<UCS2[]> separator = Parse_String(pathname, true);
        Parse_Comma();
        const std::int32_t width = qel_base::SaturateToInt32(Parse_Float());
        Parse_Comma();
        const std::int32_t precision = qel_base::SaturateToInt32(Parse_Float());
        Get_Expected_Token(RIGHT_PAREN_TOKEN);

        std::int32_t count = qel_base::SaturateToInt32(components);
        count = count < 2 ? 2 : (count > 5 ? 5 : count);
        std::vector<UCS2> units;
        for (std::int32_t i = 0; i < count; ++i)
        {
            if (i > 0)
                AppendUnits(units, separator.get());
            // Components the value does not have are written as 0.
            const double component = i < given ? vector[i] : 0.0;
            AppendUnits(units, Convert_String_To_UCS2(FormatNumber(component, width, precision).c_str()).get());
        }
        return UnitsToString(units);
    }

    case SUBSTR_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        std::unique_ptr<UCS2[]> text = Parse_String(pathname, true);
        Parse_Comma();
        const std::int64_t start = qel_base::SaturateToInt32(Parse_Float());
        Parse_Comma();
        const std::int64_t length = qel_base::SaturateToInt32(Parse_Float());
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        const std::int64_t available = static_cast<std::int64_t>(UCS2_Length(text.get()));
        if (start < 1 || length < 0 || start + length - 1 > available)
            Error("Illegal parameters in substr.");
        std::unique_ptr<UCS2[]> result(new UCS2[static_cast<std::size_t>(length) + 1]);
        UCS2_Copy_N(result.get(), text.get() + (start - 1), static_cast<std::size_t>(length));
        return result;
    }

    case STRLWR_TOKEN:
    case STRUPR_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        std::unique_ptr<UCS2[]> text = Parse_String(pathname, true);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        if (functionId == STRLWR_TOKEN)
        {
            if (UCS2_To_Lower(text.get()))
                Warning("Non-ASCII charcater in string, strlwr may not work as expected.");
        }
        else if (UCS2_To_Upper(text.get()))
            Warning("Non-ASCII charcater in string, strupr may not work as expected.");
        return text;
    }

    default:
        Expectation_Error("Expected", "string expression");
    }
}

} // namespace qel

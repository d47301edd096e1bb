// The token reader: characters of the scene file, its include files and
// macro bodies become tokens. It skips white space and comments, reads
// punctuation, numbers, string literals, reserved words and identifiers
// (following identifiers to their values and array elements), hands every
// "#" to the directive parser, pops finished include files, counts tokens and
// every 2500 tokens reports progress and lets the task pause or stop. Also
// the brace checks of the statement parsers and the opening and closing of
// the scene file.
#include "parser/parser.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>
#include <system_error>

#include "base/safemath.h"

namespace qel
{

using qel_base::ITextStream;
using qel_base::TextStreamPosition;
using qel_base::UCS2String;

namespace
{

constexpr bool IsWhiteSpace(int c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

constexpr bool IsDigit(int c)
{
    return c >= '0' && c <= '9';
}

constexpr bool IsSymbolStart(int c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

constexpr bool IsSymbolChar(int c)
{
    return IsDigit(c) || IsSymbolStart(c);
}

/// White space other than a line end, which needs the stream's folding.
constexpr bool IsBlank(int c)
{
    return c == ' ' || c == '\t' || c == '\v' || c == '\f';
}

constexpr bool IsLineEnd(int c)
{
    return c == '\n' || c == '\r';
}

/// The classes of the bytes of a buffer, for the scanning loops (the same
/// sets as the tests above).
enum ByteClass : std::uint8_t
{
    kDigitByte = 1,
    kLetterByte = 2, ///< a letter or "_"
    kBlankByte = 4,
    kLineEndByte = 8,
    kSymbolByte = kDigitByte | kLetterByte,
    kWhiteByte = kBlankByte | kLineEndByte
};

struct ByteClasses
{
    std::uint8_t of[256];

    constexpr ByteClasses() : of{}
    {
        for (int c = 0; c < 256; ++c)
            of[c] = std::uint8_t((IsDigit(c) ? kDigitByte : 0) | (IsSymbolStart(c) ? kLetterByte : 0) |
                                 (IsBlank(c) ? kBlankByte : 0) | (IsLineEnd(c) ? kLineEndByte : 0));
    }
};
constexpr ByteClasses kByteClasses;

inline bool ByteIs(unsigned char c, std::uint8_t classes)
{
    return (kByteClasses.of[c] & classes) != 0;
}

/// The token of each character that is a token on its own (0 for the
/// others): the punctuation that no second character can extend.
struct SinglePunctuation
{
    std::int16_t id[128];

    constexpr SinglePunctuation() : id{}
    {
        std::int16_t* table = id;
        table[int('$')] = DOLLAR_TOKEN;
        table[int('%')] = PERCENT_TOKEN;
        table[int('&')] = AMPERSAND_TOKEN;
        table[int('\'')] = SINGLE_QUOTE_TOKEN;
        table[int('(')] = LEFT_PAREN_TOKEN;
        table[int(')')] = RIGHT_PAREN_TOKEN;
        table[int('*')] = STAR_TOKEN;
        table[int('+')] = PLUS_TOKEN;
        table[int(',')] = COMMA_TOKEN;
        table[int('-')] = DASH_TOKEN;
        table[int(':')] = COLON_TOKEN;
        table[int(';')] = SEMI_COLON_TOKEN;
        table[int('=')] = EQUALS_TOKEN;
        table[int('?')] = QUESTION_TOKEN;
        table[int('@')] = AT_TOKEN;
        table[int('[')] = LEFT_SQUARE_TOKEN;
        table[int('\\')] = BACK_SLASH_TOKEN;
        table[int(']')] = RIGHT_SQUARE_TOKEN;
        table[int('^')] = HAT_TOKEN;
        table[int('`')] = BACK_QUOTE_TOKEN;
        table[int('{')] = LEFT_CURLY_TOKEN;
        table[int('|')] = BAR_TOKEN;
        table[int('}')] = RIGHT_CURLY_TOKEN;
        table[int('~')] = TILDE_TOKEN;
    }
};
constexpr SinglePunctuation kSinglePunctuation;

inline int Single_Punctuation_Token(int c)
{
    return c >= 0 && c < 128 ? kSinglePunctuation.id[c] : 0;
}

/// The token of "!", "<" or ">", alone or followed by "=".
inline int Comparison_Token(int c, bool equals)
{
    if (c == '!')
        return equals ? REL_NE_TOKEN : EXCLAMATION_TOKEN;
    if (c == '<')
        return equals ? REL_LE_TOKEN : LEFT_ANGLE_TOKEN;
    return equals ? REL_GE_TOKEN : RIGHT_ANGLE_TOKEN;
}

/// 10^0 .. 10^22, every one exact in a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

/// The value of a number of the token reader (a digit first, then digits,
/// at most one period and an exponent whose digits may be missing, which
/// leaves the exponent out), correctly rounded to the nearest double, built
/// as its characters come. Numbers of at most 19 significant digits whose
/// value is digits times or over an exact power of ten take one exactly
/// rounded operation; the rest go through the library's conversion of the
/// text. Beyond the range of doubles the result is an infinity, below it
/// zero.
class DecimalValue
{
public:
    /// A digit of the integer part, then one of the fraction.
    void IntegerDigit(int c)
    {
        if (c == '0' && !mSignificant)
            return;
        mSignificant = true;
        ++mLead;
        if (mDigits < 19)
        {
            mMantissa = mMantissa * 10 + std::uint64_t(c - '0');
            ++mDigits;
        }
        else
        {
            mExact = mExact && c == '0';
            ++mScale;
        }
    }
    void FractionDigit(int c)
    {
        if (c == '0' && !mSignificant)
        {
            --mLead;
            --mScale;
            return;
        }
        mSignificant = true;
        if (mDigits < 19)
        {
            mMantissa = mMantissa * 10 + std::uint64_t(c - '0');
            ++mDigits;
            --mScale;
        }
        else
            mExact = mExact && c == '0';
    }
    void ExponentSign(int c) { mNegativeExponent = c == '-'; }
    void ExponentDigit(int c) { mExponent = std::min<std::int64_t>(mExponent * 10 + (c - '0'), 100000000); }

    /// The value; `text` is the whole number, for the library's conversion.
    double Value(const char* text, std::size_t length) const
    {
        const std::int64_t exponent = mNegativeExponent ? -mExponent : mExponent;
        if (mMantissa == 0 && mExact)
            return 0.0;
        const std::int64_t power = mScale + exponent;
        if (mExact && mMantissa <= (std::uint64_t(1) << 53) && power >= -22 && power <= 22)
            return power >= 0 ? double(mMantissa) * kExactPowersOfTen[power]
                              : double(mMantissa) / kExactPowersOfTen[-power];
        double value = 0.0;
        const std::from_chars_result result = std::from_chars(text, text + length, value);
        if (result.ec == std::errc::result_out_of_range)
            // Too large or too small for a double: mLead + exponent is the
            // power of ten just above the value.
            value = mLead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
        return value;
    }

    /// The value of a whole text.
    static double Of(const char* text, std::size_t length)
    {
        DecimalValue number;
        std::size_t i = 0;
        for (; i < length && IsDigit(text[i]); ++i)
            number.IntegerDigit(text[i]);
        if (i < length && text[i] == '.')
            for (++i; i < length && IsDigit(text[i]); ++i)
                number.FractionDigit(text[i]);
        if (i + 1 < length && (text[i] == 'e' || text[i] == 'E'))
        {
            std::size_t j = i + 1;
            if (text[j] == '+' || text[j] == '-')
                number.ExponentSign(text[j++]);
            for (; j < length && IsDigit(text[j]); ++j)
                number.ExponentDigit(text[j]);
        }
        return number.Value(text, length);
    }

private:
    std::uint64_t mMantissa = 0;
    int mDigits = 0;    // significant digits taken into the mantissa
    bool mExact = true; // the mantissa holds every significant digit
    bool mSignificant = false;
    bool mNegativeExponent = false;
    std::int64_t mScale = 0; // the power of ten of the mantissa's last digit
    std::int64_t mLead = 0;  // digits before the point, after the leading zeros
    std::int64_t mExponent = 0;
};

/// The time between two progress reports (ms of task time).
constexpr std::int64_t kProgressInterval = 1000;

/// One pin on an array while its subscripts are read (Parser::ArrayPins).
class SubscriptPin
{
public:
    SubscriptPin(Parser& parser, Parser::ArrayRecord* array) : mParser(parser), mArray(Parser::Pin_Array(array)) {}
    ~SubscriptPin()
    {
        try
        {
            mParser.Unpin_Array(mArray);
        }
        catch (...)
        {
            // Only a broken count can fail here; the parse ends anyway.
        }
    }
    SubscriptPin(const SubscriptPin&) = delete;
    SubscriptPin& operator=(const SubscriptPin&) = delete;

private:
    Parser& mParser;
    Parser::ArrayRecord* mArray;
};

} // namespace

// --------------------------------------------------------------------------
// Characters

void Parser::Unread_Char(int c)
{
    if (Column > 0)
        --Column;
    if (End_Of_Stream_Seen && c == '\n')
    {
        // The line feed that ends the stream was never the stream's: it is
        // read once more instead, and the stream's line count stays right.
        End_Of_Stream_Seen = false;
        return;
    }
    ITextStream* stream = Current_Stream();
    if (stream != nullptr)
        stream->UngetChar(c);
}

bool Parser::Skip_White_Space()
{
    for (;;)
    {
        // Runs of blanks straight from the buffer; a line end and the end of
        // a block go through Read_Char. A character left unread here reads
        // as the old read-and-push-back did.
        ITextStream* stream = Current_Stream();
        if (stream != nullptr)
        {
            std::size_t available;
            const unsigned char* text = stream->Peek(available);
            std::size_t n = 0;
            while (n < available && ByteIs(text[n], kBlankByte))
                ++n;
            const bool found = n < available && !ByteIs(text[n], kWhiteByte);
            if (n > 0)
            {
                Column += std::int32_t(n);
                stream->Skip(n);
            }
            if (found)
                return true;
            if (n > 0)
                continue;
        }
        const int c = Read_Char();
        if (c < 0)
            return false;
        if (!IsWhiteSpace(c))
        {
            Unread_Char(c);
            return true;
        }
    }
}

void Parser::Mark_Token_Start(int column)
{
    // Errors found while a token is read point at the line and column of
    // the token's start (the offset they carry is where reading stopped).
    ITextStream* stream = Current_Stream();
    if (stream != nullptr)
        Token.Token_Line_No = stream->line();
    Token.Token_Col_No = column;
    Token.Source_Stream = stream;
}

// --------------------------------------------------------------------------
// Token text

void Parser::Store_Char(int c)
{
    if (Token_Length >= kTokenBufferSize - 1)
        Error("String too long.");
    Token_Buffer[Token_Length++] = static_cast<char>(c);
    Token_Buffer[Token_Length] = '\0';
}

void Parser::End_Token_Text()
{
    // The terminator of a string literal needs a free place of its own.
    if (Token_Free <= 0)
        Error("String too long.");
    --Token_Free;
    Token_Buffer[Token_Length] = '\0';
}

// --------------------------------------------------------------------------
// Read_Token

// The steps of Read_Token run for every token, so they are kept inside its
// body (always_inline): as calls they cost more, and even the end of a
// stream, outside, makes the loop around it slower.

[[gnu::always_inline]] inline void Parser::Start_Token_Text(int c, int column)
{
    Token_Buffer = Inline_Buffer;
    Token_Length = 0;
    Inline_Buffer[0] = static_cast<char>(c);
    Inline_Buffer[1] = '\0';
    Mark_Token_Start(column);
}

[[gnu::always_inline]] inline bool Parser::Read_Buffered_Token(ITextStream* stream, int column)
{
    std::size_t available;
    const int first = *stream->Peek(available);
    if (available > 0 && (IsSymbolChar(first) || first == '.'))
    {
        // Numbers and names read their first character themselves: it stays
        // in the buffer, as if read and pushed back.
        Start_Token_Text(first, column);
        if (IsSymbolStart(first))
        {
            Read_Symbol(column);
            if (Token.Function_Id == LOCAL_TOKEN && !Reading_Directive)
                Read_Local_Name();
        }
        else if (!Read_Number_In_Buffer(column))
            Read_Number(column);
        return true;
    }
    if ((first == '!' || first == '<' || first == '>') && available >= 2 && !IsLineEnd(stream->Peek(available)[1]))
    {
        // The character after the sign is in the buffer and stays
        // unread unless it is "=" (a line end goes the slow way).
        const bool equals = stream->Peek(available)[1] == '=';
        stream->Skip(1);
        ++Column;
        Start_Token_Text(first, column);
        if (equals)
        {
            stream->Skip(1);
            ++Column;
        }
        Set_Token(Comparison_Token(first, equals), column);
        return true;
    }
    const int single = available > 0 ? Single_Punctuation_Token(first) : 0;
    if (single != 0)
    {
        // Taken from the buffer as GetChar would take it.
        stream->Skip(1);
        ++Column;
        Start_Token_Text(first, column);
        Set_Token(single, column);
        return true;
    }
    return false;
}

[[gnu::always_inline]] inline Parser::Stream_End Parser::End_Stream(ITextStream* stream, int column)
{
    if (!End_Of_Stream_Seen)
    {
        End_Of_Stream_Seen = true;
        Column = 0;
        return Stream_End::Line_End;
    }
    if (Current_Include->End_Of_Data)
    {
        Token.End_Of_File = true;
        Set_Token(END_OF_FILE_TOKEN, column);
        return Stream_End::End_Of_Input;
    }
    if (Include_Depth > 0)
    {
        // The include file ends: back to the file that included it.
        const bool wasSource = Token.Source_Stream == stream;
        if (wasSource)
            Token.Source_Stream = nullptr;
        Current_Include->Stream.reset();
        End_Of_Stream_Seen = false;
        --Table_Level;
        Destroy_Table(Table_Level + 1);
        --Include_Depth;
        Current_Include = &Include_Stack[Include_Depth];
        if (wasSource)
            Token.Source_Stream = Current_Stream();
        return Stream_End::Next_Token;
    }
    if (CS_Index > 0)
        Error("End of file reached but #end expected.");
    Token.End_Of_File = true;
    Set_Token(END_OF_FILE_TOKEN, column);
    return Stream_End::End_Of_Input;
}

[[gnu::always_inline]] inline void Parser::Read_Char_Token(int c, int column)
{
    Start_Token_Text(c, column);

    if (c > 126)
        Error("Illegal character in input file, value is %02x.", static_cast<unsigned int>(c));

    switch (c)
    {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case 26:
        break;

    case '!':
    case '<':
    case '>':
    {
        const int next = Read_Char();
        if (next == '=')
            Set_Token(Comparison_Token(c, true), column);
        else
        {
            Unread_Char(next);
            Set_Token(Comparison_Token(c, false), column);
        }
        break;
    }

    case '/':
    {
        const int next = Read_Char();
        if (next == '/')
            Skip_Line_Comment();
        else if (next == '*')
            Skip_Block_Comment();
        else
        {
            Unread_Char(next);
            Set_Token(SLASH_TOKEN, column);
        }
        break;
    }

    case '"':
        Read_String_Literal(column);
        break;

    case '#':
        Parse_Directive(true);
        break;

    default:
        if (Single_Punctuation_Token(c) != 0)
            Set_Token(Single_Punctuation_Token(c), column);
        else if (c == '.' || IsDigit(c))
        {
            Unread_Char(c);
            Read_Number(column);
        }
        else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_')
        {
            Unread_Char(c);
            Read_Symbol(column);
            if (Token.Function_Id == LOCAL_TOKEN && !Reading_Directive)
                Read_Local_Name();
        }
        else
            Error("Illegal character in input file, value is %02x.", static_cast<unsigned int>(c));
        break;
    }
}

void Parser::Read_New_Token()
{
    if (Token.End_Of_File)
        return;

    Token.Token_Id = END_OF_FILE_TOKEN;
    Token.is_array_elem = false;

    while (Token.Token_Id == END_OF_FILE_TOKEN)
    {
        ITextStream* stream = Current_Stream();
        {
            std::size_t available;
            const unsigned char* text = stream != nullptr ? stream->Peek(available) : nullptr;
            if (text == nullptr || available == 0 || ByteIs(text[0], kWhiteByte))
            {
                // Mostly one blank before the token: taken here as
                // Skip_White_Space would take it.
                if (text != nullptr && available >= 2 && ByteIs(text[0], kBlankByte) && !ByteIs(text[1], kWhiteByte))
                {
                    ++Column;
                    stream->Skip(1);
                }
                else
                    Skip_White_Space();
            }
        }
        const int column = Column;
        stream = Current_Stream();
        if (stream != nullptr && Read_Buffered_Token(stream, column))
            continue;

        int c = stream != nullptr ? stream->GetChar() : -1;
        if (c < 0)
        {
            const Stream_End end = End_Stream(stream, column);
            if (end == Stream_End::End_Of_Input)
                return;
            if (end == Stream_End::Next_Token)
                continue;
            c = '\n';
        }
        else if (c == '\n')
            Column = 0;
        else
            ++Column;

        Read_Char_Token(c, column);
    }

    Count_Token();
}

void Parser::Check_Progress()
{
    Tokens_Since_Check = 0;
    if (ElapsedRealTime() - Last_Progress_Time <= kProgressInterval)
        return;
    Report_Progress();
    Cooperate();
    Last_Progress_Time = ElapsedRealTime();
}

// --------------------------------------------------------------------------
// Numbers, strings, comments

void Parser::Read_Number(int column)
{
    Token_Length = 0;
    Inline_Buffer[0] = '\0';
    int state = 0;
    for (;;)
    {
        if (state != 0 && Scan_Number_Run(state))
            break;
        const int c = Read_Char();
        if (c < 0)
            Error("Unexpected end of file.");

        bool accepted = false;
        switch (state)
        {
        case 0:
            if (IsDigit(c))
            {
                state = 1;
                accepted = true;
            }
            else if (c == '.')
            {
                const int next = Read_Char();
                if (next < 0)
                    Error("Unexpected end of file");
                if (!IsDigit(next))
                {
                    Unread_Char(next);
                    Store_Char('.');
                    Set_Token(PERIOD_TOKEN, column);
                    return;
                }
                Store_Char('0');
                Store_Char('.');
                Store_Char(next);
                state = 2;
                continue;
            }
            else
                Error("Invalid decimal number");
            break;
        case 1:
            if (IsDigit(c))
                accepted = true;
            else if (c == '.')
            {
                state = 2;
                accepted = true;
            }
            else if (c == 'e' || c == 'E')
            {
                state = 3;
                accepted = true;
            }
            break;
        case 2:
            if (IsDigit(c))
                accepted = true;
            else if (c == 'e' || c == 'E')
            {
                state = 3;
                accepted = true;
            }
            break;
        case 3:
            if (IsDigit(c) || c == '+' || c == '-')
            {
                state = 4;
                accepted = true;
            }
            break;
        default:
            accepted = IsDigit(c);
            break;
        }

        if (accepted)
        {
            Store_Char(c);
            continue;
        }
        if (c == '.' && state >= 2)
            Error("Unexpected additional '.' in floating-point number");

        Unread_Char(c);
        break;
    }

    // The text always starts with a digit; a trailing exponent mark without
    // digits ("1e", "1e+") is not part of the value.
    const double value = DecimalValue::Of(Token_Buffer, std::size_t(Token_Length));
    Set_Token(FLOAT_CONSTANT_TOKEN, column);
    Token.Token_Float = value;
}

namespace
{

/// The number at the start of `text` (a digit, or a period before a digit,
/// read as "0."), scanned as the states of Read_Number from 1 on take it:
/// integer digits, a period and fraction digits (state 2), an exponent mark
/// (3), its sign or first digit (4) and its digits. Returns the bytes it
/// takes, or 0 when the slow way must read it: it does not end inside the
/// block at a character that stays unread (a line end, a second period and
/// the block's end do not), or it is too long for the token text. `exact`
/// tells whether `value` was set: up to 19 significant digits times or over
/// an exact power of ten; any other text needs DecimalValue::Of.
/// The decimal digits that start the eight bytes at `text` (all eight must be
/// readable): their count, and in `value` the number they spell. Each byte is
/// tested at once for a high nibble of 3 and for staying under 0x3A: a carry
/// of the added 6 only reaches the bytes after one that is no digit.
inline int Leading_Digits_Of_Eight(const unsigned char* text, std::uint64_t& value)
{
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
    std::uint64_t word;
    std::memcpy(&word, text, sizeof(word));
    const std::uint64_t high =
        ((word & (0xF0 * kOnes)) ^ (0x30 * kOnes)) | (((word + 0x06 * kOnes) & (0xF0 * kOnes)) ^ (0x30 * kOnes));
    // The top bit of each byte of `high` that is not zero, without carries.
    const std::uint64_t other = (((high & (0x7F * kOnes)) + 0x7F * kOnes) | high) & (0x80 * kOnes);
    const int count = other == 0 ? 8 : __builtin_ctzll(other) >> 3;
    if (count == 0)
    {
        value = 0;
        return 0;
    }
    // The digits moved to the top bytes (the low bytes read as leading
    // zeros), then joined in pairs, fours and eights.
    const int shift = 64 - 8 * count;
    std::uint64_t digits = (word << shift) - ((0x30 * kOnes) << shift);
    digits = digits * 10 + (digits >> 8);
    digits = (((digits & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
              (((digits >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
             32;
    value = digits;
    return count;
}

/// Scan_Buffered_Number's common form, with the same results: at most seven
/// integer digits, perhaps a period and at most seven fraction digits, no
/// exponent, with at least 17 bytes in the block. Returns false, with nothing
/// set, for any other text.
[[gnu::always_inline]] inline bool Scan_Short_Number(const unsigned char* text, std::size_t available,
                                                     std::size_t& length, double& value)
{
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    static constexpr std::uint64_t kPowersOfTen[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
    if (available < 17)
        return false;
    // The integer part is mostly a digit or two: taken one by one.
    std::uint64_t mantissa = 0;
    std::size_t n = 0;
    for (; n < 8 && IsDigit(text[n]); ++n)
        mantissa = mantissa * 10 + std::uint64_t(text[n] - '0');
    if (n == 8 || (n == 0 && text[0] != '.'))
        return false;
    const bool whole = n > 0;
    int fractionDigits = 0;
    bool fraction = false;
    if (text[n] == '.')
    {
        std::uint64_t part;
        fractionDigits = Leading_Digits_Of_Eight(text + n + 1, part);
        if (fractionDigits == 8 || (!whole && fractionDigits == 0))
            return false;
        fraction = true;
        mantissa = mantissa * kPowersOfTen[fractionDigits] + part;
        n += 1 + std::size_t(fractionDigits);
    }
    const int c = text[n];
    if ((c | 0x20) == 'e' || IsLineEnd(c) || (c == '.' && fraction))
        return false;
    // At most 14 digits: the value is exact as digits over a power of ten.
    value = mantissa == 0 ? 0.0 : double(mantissa) / kExactPowersOfTen[fractionDigits];
    length = n;
    return true;
#else
    (void)text;
    (void)available;
    (void)length;
    (void)value;
    return false;
#endif
}

std::size_t Scan_Buffered_Number(const unsigned char* text, std::size_t available, double& value, bool& exact)
{
    static_assert(Parser::kTokenBufferSize > 17, "a short number fits the token text");
    std::size_t shortLength;
    if (Scan_Short_Number(text, available, shortLength, value))
    {
        exact = true;
        return shortLength;
    }
    const std::size_t prefix = text[0] == '.' ? 1 : 0;
    if (prefix != 0 && (available < 2 || !IsDigit(text[1])))
        return 0;

    std::uint64_t mantissa = 0;
    int digits = 0;
    exact = true;
    std::int64_t scale = 0;
    std::int64_t exponent = 0;
    bool negativeExponent = false;
    int state = 1;
    std::size_t n = 0;
    for (; n < available && ByteIs(text[n], kDigitByte); ++n)
    {
        exact = exact && digits < 19;
        mantissa = digits < 19 ? mantissa * 10 + std::uint64_t(text[n] - '0') : mantissa;
        ++digits;
    }
    if (n < available && text[n] == '.')
    {
        state = 2;
        for (++n; n < available && ByteIs(text[n], kDigitByte); ++n)
        {
            exact = exact && digits < 19;
            if (digits < 19)
            {
                mantissa = mantissa * 10 + std::uint64_t(text[n] - '0');
                --scale;
            }
            ++digits;
        }
    }
    if (n < available && (text[n] == 'e' || text[n] == 'E'))
    {
        state = 3;
        ++n;
        if (n < available && (IsDigit(text[n]) || text[n] == '+' || text[n] == '-'))
        {
            state = 4;
            negativeExponent = text[n] == '-';
            if (IsDigit(text[n]))
                exponent = text[n] - '0';
            for (++n; n < available && IsDigit(text[n]); ++n)
                exponent = std::min<std::int64_t>(exponent * 10 + (text[n] - '0'), 100000000);
        }
    }
    if (n >= available || IsLineEnd(text[n]) || (text[n] == '.' && state >= 2) ||
        prefix + n > std::size_t(Parser::kTokenBufferSize - 1))
        return 0;

    const std::int64_t power = scale + (negativeExponent ? -exponent : exponent);
    exact = exact && mantissa <= (std::uint64_t(1) << 53) && power >= -22 && power <= 22;
    if (exact)
        value = mantissa == 0 ? 0.0
                : power >= 0  ? double(mantissa) * kExactPowersOfTen[power]
                              : double(mantissa) / kExactPowersOfTen[-power];
    return n;
}

} // namespace

bool Parser::Read_Number_In_Buffer(int column)
{
    ITextStream* stream = Current_Stream();
    std::size_t available;
    const unsigned char* text = stream->Peek(available);
    double value = 0.0;
    bool exact = false;
    const std::size_t n = Scan_Buffered_Number(text, available, value, exact);
    if (n == 0)
        return false;

    const std::size_t prefix = text[0] == '.' ? 1 : 0;
    if (prefix != 0)
        Inline_Buffer[0] = '0';
    std::memcpy(Inline_Buffer + prefix, text, n);
    const std::size_t length = prefix + n;
    Inline_Buffer[length] = '\0';
    Token_Length = std::int32_t(length);
    Column += std::int32_t(n);
    stream->Skip(n);

    if (!exact)
        value = DecimalValue::Of(Inline_Buffer, length);
    Set_Token(FLOAT_CONSTANT_TOKEN, column);
    Token.Token_Float = value;
    return true;
}

bool Parser::Read_Buffered_Vector_Literal(EXPRESS& values, int& terms, bool withLeftAngle)
{
    // Parse_Vector_Literal's reads for its common form, after "<": two to
    // five float constants, each perhaps negated, between commas (one may
    // follow the last), then ">", with blanks between, all in the block. A
    // component is then what Parse_Float gives for its tokens; each token
    // is counted and the stream, the column and the current token (">",
    // holding the last constant's value) end as the token-by-token reads
    // leave them. Anything else (a line end, a comment, a name, a missing
    // comma, an inexact constant, an old version's factor reading, nesting
    // near its limit) is left to those reads, with nothing taken.
    //
    // With `withLeftAngle` the "<" is still to be read: from the blanks and
    // "<" at the start of the block, which Read_Token would read alone (the
    // byte after it neither "=" nor a line end). Its token, counted, is then
    // replaced by the literal's as a read of it would have been.
    if (Token.Unget_Token || Expression_Depth + 2 >= kMaxExpressionDepth)
        return false;
    if (withLeftAngle ? Token.End_Of_File : Token.Token_Id != LEFT_ANGLE_TOKEN)
        return false;
    ITextStream* stream = Current_Stream();
    if (stream == nullptr)
        return false;
    std::size_t available;
    const unsigned char* text = stream->Peek(available);
    if (available == 0)
        return false;

    double parsed[5];
    double last = 0.0;
    int count = 0;
    int tokens = 0;
    std::size_t n = 0;
    auto blanks = [&]()
    {
        while (n < available && ByteIs(text[n], kBlankByte))
            ++n;
        return n < available;
    };
    if (withLeftAngle)
    {
        if (!blanks() || text[n] != '<' || n + 1 >= available || text[n + 1] == '=' || IsLineEnd(text[n + 1]))
            return false;
        ++n;
        ++tokens;
    }
    if (Effective_Version() < 150)
        return false;
    for (;;)
    {
        if (!blanks())
            return false;
        const bool negative = text[n] == '-';
        if (negative)
        {
            ++n;
            ++tokens;
            if (!blanks())
                return false;
        }
        if (!IsDigit(text[n]) && text[n] != '.')
            return false;
        double value = 0.0;
        bool exact = true;
        std::size_t length;
        if (!Scan_Short_Number(text + n, available - n, length, value))
            length = Scan_Buffered_Number(text + n, available - n, value, exact);
        if (length == 0 || !exact)
            return false;
        n += length;
        ++tokens;
        last = value;
        parsed[count++] = negative ? -value : value;
        if (!blanks())
            return false;
        if (text[n] == ',')
        {
            ++n;
            ++tokens;
            if (!blanks())
                return false;
        }
        else if (text[n] != '>')
            return false;
        if (text[n] == '>')
        {
            if (count < 2)
                return false;
            break;
        }
        if (count == 5)
            return false;
    }
    // ">" is read alone when the byte after it is in the block and is
    // neither "=" nor a line end.
    if (n + 1 >= available || text[n + 1] == '=' || IsLineEnd(text[n + 1]))
        return false;

    const int column = Column + std::int32_t(n);
    Column += std::int32_t(n + 1);
    stream->Skip(n + 1);
    Token.is_array_elem = false;
    Start_Token_Text('>', column);
    Set_Token(Comparison_Token('>', false), column);
    Token.Token_Float = last;
    for (int i = 0; i < count; ++i)
        values[i] = parsed[i];
    terms = count;
    Count_Tokens(tokens + 1);
    return true;
}

bool Parser::Scan_Number_Run(int& state)
{
    ITextStream* stream = Current_Stream();
    if (stream == nullptr)
        return false;
    std::size_t available;
    const unsigned char* text = stream->Peek(available);
    // Characters that fit before the text is too long; the one after them
    // goes the slow way, which reports it.
    const std::size_t room = std::size_t(kTokenBufferSize - 1 - Token_Length);
    std::size_t n = 0;
    int s = state;
    bool ended = false;
    for (; n < available; ++n)
    {
        // The transitions of the number's states (see Read_Number).
        const int c = text[n];
        int next = -1;
        if (IsDigit(c))
            next = s == 3 ? 4 : s;
        else if (c == '.')
            next = s == 1 ? 2 : -1;
        else if (c == 'e' || c == 'E')
            next = s == 1 || s == 2 ? 3 : -1;
        else if (c == '+' || c == '-')
            next = s == 3 ? 4 : -1;
        if (next < 0)
        {
            // A period here is an error and a line end must be read through
            // the stream: both go the slow way. Anything else ends the
            // number and stays unread.
            ended = !IsLineEnd(c) && !(c == '.' && s >= 2);
            break;
        }
        if (n >= room)
            break;
        s = next;
    }
    if (n > 0)
    {
        std::memcpy(Token_Buffer + Token_Length, text, n);
        Token_Length += std::int32_t(n);
        Token_Buffer[Token_Length] = '\0';
        Column += std::int32_t(n);
        stream->Skip(n);
    }
    state = s;
    return ended;
}

void Parser::Read_String_Literal(int column)
{
    Token_Buffer = Inline_Buffer;
    Token_Length = 0;
    Token_Free = kTokenBufferSize;
    Inline_Buffer[0] = '\0';
    for (;;)
    {
        int c = Read_Char();
        if (c < 0)
            Error("No end quote for string.");
        if (c == '"')
            break;
        Store_Literal_Char(c);
        if (c == '\\')
        {
            // The escaped character is kept with its backslash; escapes are
            // interpreted when the literal is converted.
            c = Read_Char();
            if (c < 0)
                Error("No end quote for string.");
            Store_Literal_Char(c);
        }
    }
    End_Token_Text();
    Set_Token(STRING_LITERAL_TOKEN, column);
}

void Parser::Store_Literal_Char(int c)
{
    if (Token_Free <= 0)
        Error("String too long.");
    --Token_Free;
    Token_Buffer[Token_Length++] = static_cast<char>(c);
    Token_Buffer[Token_Length] = '\0';
}

void Parser::Skip_Block_Comment()
{
    // Nested comments are counted rather than followed recursively, so no
    // input can exhaust the stack.
    std::int64_t depth = 1;
    for (;;)
    {
        const int c = Read_Char();
        if (c < 0)
            Error("No */ closing comment found.");
        if (c == '*')
        {
            const int next = Read_Char();
            if (next == '/')
            {
                if (--depth == 0)
                    return;
            }
            else
                Unread_Char(next);
        }
        else if (c == '/')
        {
            const int next = Read_Char();
            if (next == '*')
                ++depth;
            else
                Unread_Char(next);
        }
    }
}

// --------------------------------------------------------------------------
// Identifiers and reserved words

void Parser::Read_Symbol(int column)
{
    Token_Buffer = Inline_Buffer;
    Token_Length = 0;
    Inline_Buffer[0] = '\0';
    for (;;)
    {
        if (Scan_Symbol_Run())
            break;
        const int c = Read_Char();
        if (c < 0)
            Error("Unexpected end of file.");
        if (!IsSymbolChar(c))
        {
            Unread_Char(c);
            break;
        }
        Store_Char(c);
    }

    // Level 0 first: a reserved word can never be shadowed.
    SymbolEntry* entry = Find_Reserved_Word(Token_Buffer, Token_Length);
    if (entry != nullptr)
    {
        if (!Testing_Defined)
        {
            Set_Token(entry->Token_Number, column);
            return;
        }
        if (entry->Token_Number == LOCAL_TOKEN && Effective_Version() >= 371)
        {
            Set_Token(LOCAL_TOKEN, column);
            return;
        }
        Warning("Tried to test whether a reserved keyword is defined. Test result may not be what you expect.");
    }

    if (Skipping)
    {
        Set_Token(UNDECLARED_IDENTIFIER_TOKEN, column);
        return;
    }

    for (int level = Table_Level; level > 0; --level)
    {
        entry = Find_Symbol(level, Token_Buffer);
        if (entry == nullptr)
        {
            if (Local_Lookup_Only)
                break;
            continue;
        }

        if (entry->deprecated && !(entry->deprecatedOnce && entry->deprecatedShown))
        {
            Warning("%s", entry->Deprecation_Message != nullptr ? entry->Deprecation_Message : "");
            if (entry->deprecatedOnce)
                entry->deprecatedShown = 1;
        }

        if (entry->Token_Number == MACRO_IDENTIFIER_TOKEN && !Testing_Defined)
        {
            // With directives on the macro is called at once and its body
            // continues the token stream; after "#" the directive parser
            // calls it.
            Set_Token(MACRO_IDENTIFIER_TOKEN, column);
            Token.Data = entry->Data;
            Token.Table_Index = level;
            if (Ok_To_Declare && !Reading_Directive)
                Invoke_Macro();
            return;
        }

        std::int32_t* kindField = &entry->Token_Number;
        void** valueField = &entry->Data;
        // A parameter stands for the symbol passed to the macro.
        for (int hops = 0; *kindField == PARAMETER_IDENTIFIER_TOKEN && *valueField != nullptr && hops < kMaxTableLevels;
             ++hops)
        {
            const ParameterReference* reference = static_cast<const ParameterReference*>(*valueField);
            kindField = reference->NumberPtr;
            valueField = reference->DataPtr;
        }

        bool isElement = false;
        ArrayRecord* elementArray = nullptr;
        if (*kindField == ARRAY_IDENTIFIER_TOKEN)
            isElement = Read_Array_Subscripts(kindField, valueField, &elementArray);

        Set_Token(*kindField, column);
        Token.NumberPtr = kindField;
        Token.DataPtr = valueField;
        Token.Data = *valueField;
        Token.is_array_elem = isElement;
        Token.Element_Array = isElement ? elementArray : nullptr;
        Token.Table_Index = level;
        return;
    }

    Set_Token(UNDECLARED_IDENTIFIER_TOKEN, column);
}

bool Parser::Scan_Symbol_Run()
{
    ITextStream* stream = Current_Stream();
    if (stream == nullptr)
        return false;
    std::size_t available;
    const unsigned char* text = stream->Peek(available);
    const std::size_t room = std::size_t(kTokenBufferSize - 1 - Token_Length);
    std::size_t n = 0;
    while (n < available && n < room && ByteIs(text[n], kSymbolByte))
        ++n;
    // The name ends at a character in the buffer that is no line end; the
    // rest (a line end, the block's end, a name too long) goes the slow way.
    const bool ended = n < available && !IsSymbolChar(text[n]) && !IsLineEnd(text[n]);
    if (n > 0)
    {
        std::memcpy(Token_Buffer + Token_Length, text, n);
        Token_Length += std::int32_t(n);
        Token_Buffer[Token_Length] = '\0';
        Column += std::int32_t(n);
        stream->Skip(n);
    }
    return ended;
}

void Parser::Skip_Line_Comment()
{
    for (;;)
    {
        // The comment's text straight from the buffer, up to its line end.
        ITextStream* stream = Current_Stream();
        if (stream != nullptr)
        {
            std::size_t available;
            const unsigned char* text = stream->Peek(available);
            std::size_t n = 0;
            while (n < available && !ByteIs(text[n], kLineEndByte))
                ++n;
            if (n > 0)
            {
                Column += std::int32_t(n);
                stream->Skip(n);
            }
        }
        const int d = Read_Char();
        if (d == '\n')
            return;
        if (d < 0)
        {
            Unread_Char(d);
            return;
        }
    }
}

bool Parser::Peek_Left_Square()
{
    Skip_White_Space();
    const int c = Read_Char();
    Unread_Char(c);
    return c == '[';
}

bool Parser::Read_Array_Subscripts(std::int32_t*& kindField, void**& valueField, ArrayRecord** elementArray)
{
    // The subscripts are ordinary expressions: a defined() test or a
    // local() name applies to the element, not to the names in them.
    const bool testingDefined = Testing_Defined;
    const bool localLookupOnly = Local_Lookup_Only;
    bool isElement = false;
    while (*kindField == ARRAY_IDENTIFIER_TOKEN && *valueField != nullptr && Peek_Left_Square())
    {
        Testing_Defined = false;
        Local_Lookup_Only = false;
        ArrayRecord* array = static_cast<ArrayRecord*>(*valueField);
        // A subscript can call a macro that removes or redefines the array
        // (or the array that holds it): the pin keeps it readable meanwhile.
        const SubscriptPin pin(*this, array);
        std::int64_t index = 0;
        for (int dimension = 0; dimension <= array->maxDim; ++dimension)
        {
            Get_Expected_Token(LEFT_SQUARE_TOKEN);
            const double value = Parse_Float();
            const std::int32_t subscript = qel_base::SaturateToInt32(value + 1.0e-10);
            if (subscript < 0 || value < -1.0e-10)
                Error("Negative subscript");
            if (subscript >= array->Sizes[dimension])
                Error("Array subscript out of range");
            index += static_cast<std::int64_t>(subscript) * array->Mags[dimension];
            Get_Expected_Token(RIGHT_SQUARE_TOKEN);
        }
        if (index >= static_cast<std::int64_t>(array->DataPtrs.size()))
            Error("Array subscript out of range");
        if (array->Pins.orphaned)
            Error("Array removed or redefined while its subscripts were read.");
        Testing_Defined = testingDefined;
        Local_Lookup_Only = localLookupOnly;
        kindField = &array->Type_;
        const std::size_t slot = static_cast<std::size_t>(index);
        if (array->DataPtrs.Get(slot) == nullptr && !Allow_Uninit_Elements)
        {
            if (!Testing_Defined)
                Error("Attempt to access uninitialized array element.");
            // defined() only looks: an element that was never set keeps
            // taking no storage.
            Unset_Array_Element = nullptr;
            valueField = &Unset_Array_Element;
        }
        else
            valueField = &array->DataPtrs.Slot(slot);
        isElement = true;
        if (elementArray != nullptr)
            *elementArray = array;
    }
    return isElement;
}

void Parser::Read_Local_Name()
{
    if (!Skip_White_Space())
        Error("Expected '(', end of file reached instead");
    int c = Read_Char();
    if (c != '(')
        Error("Expected '(', found '%c' instead", c);
    if (!Skip_White_Space())
        Error("Expected 'identifier', end of file reached instead");
    Local_Lookup_Only = true;
    Read_Symbol(Column);
    Local_Lookup_Only = false;
    if (!Skip_White_Space())
        Error("Expected ')', end of file reached instead");
    c = Read_Char();
    if (c != ')')
        Error("Expected ')', found '%c' instead", c);
}

// --------------------------------------------------------------------------
// Helpers of the statement parsers

void Parser::Get_Expected_Token(int id)
{
    Read_Token();
    if (Token.Token_Id != id)
        Expected_Token_Error(id);
}

void Parser::Parse_Comma()
{
    Read_Token();
    if (Token.Token_Id != COMMA_TOKEN)
        Unget_Token();
}

void Parser::Parse_Begin()
{
    // The depth counts open braces and indexes the stack from 1; a brace
    // beyond the stack's capacity is refused rather than overwriting the
    // keyword that the matching "}" reports.
    if (Brace_Index + 1 >= kMaxBraceNesting)
        Error("Too many nested '{' braces.");
    Brace_Stack[++Brace_Index] = Token.Token_Id;
    Read_Token();
    if (Token.Token_Id != LEFT_CURLY_TOKEN)
        Expectation_Error("Missing { after", Token_Text(Brace_Stack[Brace_Index]));
}

void Parser::Parse_End()
{
    Read_Token();
    if (Token.Token_Id == RIGHT_CURLY_TOKEN)
    {
        if (Brace_Index <= 0)
            Warning("Possible '}' brace missmatch.");
        else
            --Brace_Index;
        return;
    }
    Expectation_Error("No matching } in", Token_Text(Brace_Index > 0 ? Brace_Stack[Brace_Index] : 0));
}

// --------------------------------------------------------------------------
// Life cycle

void Parser::Init_Tokenizer()
{
    Token.Token_Id = END_OF_FILE_TOKEN;
    Token.Function_Id = END_OF_FILE_TOKEN;
    Token.Token_File_Pos = 0;
    Token.Token_Line_No = 0;
    Token.Token_Col_No = 0;
    Token.Table_Index = 0;
    Token.Token_String = nullptr;
    Token.Token_Float = 0.0;
    Token.Unget_Token = false;
    Token.End_Of_File = false;
    Token.Source_Stream = nullptr;
    Token.Data = nullptr;
    Token.NumberPtr = nullptr;
    Token.DataPtr = nullptr;
    Token.is_array_elem = false;

    Token_Count = 0;
    Tokens_Since_Check = 0;
    Include_Depth = 0;
    Column = 0;
    Default_Texture = nullptr;
    Brace_Stack.reset();
    Brace_Index = 0;
    Cond_Stack.reset();
    CS_Index = 0;
    Reading_Directive = false;
    Table_Level = -1;
    Current_Include = &Include_Stack[0];
    Include_Stack[0].Stream.reset();
    Include_Stack[0].End_Of_Data = false;
    Token_Buffer = Inline_Buffer;
    Token_Length = 0;
    Inline_Buffer[0] = '\0';

    std::memcpy(Category_Table, detail::kToken_Categories.category, sizeof(Category_Table));
}

void Parser::Open_Scene_File()
{
    Init_Tokenizer();

    UCS2String found;
    std::unique_ptr<qel_base::IStream> stream =
        Locate_And_Open_File(Scene_Data->InputFile, kFileTypeScene, found, true);
    if (stream == nullptr)
        Error("Cannot open input file.");
    Include_Stack[0].Stream.reset(new ITextStream(found, std::move(stream)));
    Scene_Data->InputFile = found;
    Include_Stack[0].End_Of_Data = false;
    End_Of_Stream_Seen = false;

    Cond_Stack.reset(new CondStackEntry[kMaxCondNesting]);
    CS_Index = 0;
    Cond_Stack[0].Cond_Type = 0;

    Init_Reserved_Words();

    Max_Trace_Level = 5;
    Max_Trace_Level_Given = false;

    // Only a real UTF-8 byte-order mark is skipped; any other leading byte
    // above 127 stays and is reported by the token reader.
    ITextStream* text = Current_Stream();
    const TextStreamPosition start = text->Tell();
    const int first = text->GetChar();
    if (first != 0xEF)
        text->UngetChar(first);
    else if (text->GetChar() == 0xBB && text->GetChar() == 0xBF)
        Scene_Data->StringEncoding = 1;
    else if (!text->Seek(start))
        Error("Illegal character in input file, value is %02x.", 0xEFu);
}

void Parser::Terminate_Tokenizer()
{
    Token.Source_Stream = nullptr;
    while (Table_Level >= 0)
    {
        --Table_Level;
        Destroy_Table(Table_Level + 1);
    }
    for (int depth = Include_Depth; depth >= 0; --depth)
    {
        Include_Stack[depth].Stream.reset();
        Include_Stack[depth].End_Of_Data = false;
    }
    Include_Depth = 0;
    Current_Include = &Include_Stack[0];
    // The caller streams that open macro calls hold go with their entries.
    Cond_Stack.reset();
    CS_Index = 0;
    Token_Buffer = Inline_Buffer;
    Token_Length = 0;
    Inline_Buffer[0] = '\0';
}

std::unique_ptr<qel_base::IStream> Parser::Locate_And_Open_File(const UCS2String& name, int fileType,
                                                                UCS2String& foundName, bool report)
{
    const UCS2String found = Scene_Data->FindFile(GetContext(), name, fileType);
    if (found.empty())
    {
        if (report)
            Possible_Error("Cannot find file '%s', even after trying to append file type extension.",
                           qel_base::ConvertUCS2ToASCII(name).c_str());
        return nullptr;
    }
    std::unique_ptr<qel_base::IStream> stream;
    try
    {
        stream = Scene_Data->ReadFile(found, fileType);
    }
    catch (const qel_base::Exception& e)
    {
        // A read the session refuses ends the parse at the token that asked
        // for the file; the restriction's text names it.
        Raise_At_Token(e);
    }
    if (stream == nullptr)
    {
        if (report)
        {
            // A file that is there but unreadable says why, rather than
            // that it merely failed to open.
            const std::string why = qel_base::Path(found).ReadFailure();
            if (!why.empty())
                Possible_Error("Cannot read file '%s': %s.", qel_base::ConvertUCS2ToASCII(found).c_str(),
                               why.c_str());
            else
                Possible_Error("Cannot open file '%s'.", qel_base::ConvertUCS2ToASCII(found).c_str());
        }
        return nullptr;
    }
    foundName = found;
    return stream;
}

} // namespace qel

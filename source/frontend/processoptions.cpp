// The option processor (see processoptions.h): the readers of command-line
// strings and INI files, the application of values by type and the INI
// writer.
#include "frontend/processoptions.h"

#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "base/exception.h"
#include "base/filewrite.h"
#include "base/path.h"
#include "base/platformbase.h"

namespace qel_base
{

namespace
{

// Turns command-line strings and INI files into typed entries of a QELMS object, and writes such
// an object back as INI text. The readers split their input into switches, key settings and bare
// strings; the first two are looked up in the constructor's tables and converted by
// ParseTypedValue, while bare strings and special rows go to overridable hooks. A result of 0
// means go on, 1 from a special hook makes the reader take the token as a bare string, and other
// codes stop it. mOpenIniFiles and mBareBefore carry state between nested reads.
const char* const kUnquotedSpacesMessage =
    "Most likely detected an unquoted string with spaces in INI file. Assuming string ends at the of the line.\n"
    "Make sure all strings with spaces are properly quoted in the INI file.\n"
    "Use either \" or ' to quote strings. For details, please check the user manual!";
// Used for rows whose key and type are both 0. The name is still recognised, so the setting gets
// this message and is passed over instead of failing as an unknown key.
const char* const kObsoleteMessage =
    "INI option '%s' is no longer used and will result in an error in future versions of Qelvyne.";

// Stands for the end of the input. The command-line reader casts bytes to unsigned char, so a byte
// 0xFF arrives as 255 and is not mistaken for it.
constexpr int kEnd = -1;

// Character classes. A blank is any white-space character.
bool IsBlank(int c)
{
    // std::isspace is defined only for unsigned char values and EOF, so negative values are turned
    // away before the call.
    return c >= 0 && std::isspace(c) != 0;
}
bool IsQuote(int c)
{
    return c == '"' || c == '\'';
}
bool IsCommandLineValueDelimiter(int c)
{
    // '=', '[' and ']' do not end a value, so "a=b" and "file.ini[Low]" each stay one word.
    return IsBlank(c) || c == '"' || c == '#' || c == '\'' || c == ';';
}
bool IsIniValueDelimiter(int c)
{
    // The comma separates several values of one INI key. On the command line it is an ordinary
    // character, so "1,2" is one value there and two here.
    return IsCommandLineValueDelimiter(c) || c == ',';
}
bool IsCommandLineNameDelimiter(int c)
{
    // A name also stops at '=' and at brackets: from "file.ini[Low]" only "file.ini" is looked up.
    // When that is no key, the readers go back and take the whole word as a bare string.
    return IsCommandLineValueDelimiter(c) || c == '=' || c == '[' || c == ']';
}
bool IsIniNameDelimiter(int c)
{
    return IsCommandLineNameDelimiter(c) || c == ',';
}
bool IsSwitchPrefix(int c)
{
    return c == '+' || c == '-' || c == '/';
}
bool StartsKey(int c)
{
    return c >= 0 && (std::isalnum(c) != 0 || c == '_');
}

bool StartsWithNoCase(const std::string& text, const char* prefix)
{
    std::size_t i = 0;
    for (; prefix[i] != '\0'; ++i)
    {
        // The length test comes first, so a text shorter than the prefix fails without a read past
        // its end. An empty prefix matches any text.
        if (i >= text.size() ||
            std::toupper(static_cast<unsigned char>(text[i])) != std::toupper(static_cast<unsigned char>(prefix[i])))
            return false;
    }
    return true;
}

std::string UpperCase(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

/// The rows that read their value raw: the shell-out command keys.
bool IsRawValueKey(const ProcessOptions::IniKeyTable* row)
{
    static const char kSuffix[] = "_command";
    const std::size_t n = std::strlen(row->keyName);
    const std::size_t s = sizeof(kSuffix) - 1;
    // `n > s` asks for something before the suffix and keeps the offset inside the name:
    // "pre_scene_command" has 17 characters and the suffix 8, so the comparison starts at offset
    // 9.
    return row->type == ProcessOptions::kTypeSpecial && n > s && CompareNoCase(row->keyName + n - s, kSuffix) == 0;
}

/// The identity of an INI file being read: its canonical name when the file
/// exists on disk, else the name it was opened under, plus the section.
std::string IniIdentity(const ITextStream& stream, const std::string& section, bool hasSection)
{
    const std::string name = ConvertUCS2ToASCII(stream.name());
    std::error_code ec;
    // This overload reports a missing file through `ec` instead of throwing. For an existing one
    // it resolves links and "..", so two spellings of one path give one identity.
    const std::filesystem::path canonical = std::filesystem::canonical(name, ec);
    std::string identity = ec ? name : canonical.string();
    // Upper case, because sections are matched without regard to case. With the section in the
    // identity, a file may read another section of itself, but not the one already being read.
    if (hasSection)
        identity += "\n[" + UpperCase(section) + "]";
    return identity;
}

// The 0 in the attribute says that the arguments come as a va_list, so only the format string can
// be checked.
__attribute__((format(printf, 1, 0))) void VPrintLine(const char* format, va_list args)
{
    // Longer messages are cut to 1023 characters.
    char text[1024];
    std::vsnprintf(text, sizeof(text), format, args);
    std::fprintf(stderr, "%s\n", text);
}

} // namespace

// ---------------------------------------------------------------------------
// UTF-8

UCS2String ConvertUTF8ToUCS2(const std::string& text)
{
    UCS2String result;
    // Each step consumes at least one byte and adds one unit, so the result never has more units
    // than the text has bytes.
    result.reserve(text.size());
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n)
    {
        const unsigned char lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t value = 0;
        std::uint32_t minimum = 0;
        if (lead < 0x80)
        {
            result.push_back(lead);
            ++i;
            continue;
        }
        // 0x80 to 0xC1 and 0xF5 to 0xFF cannot start a sequence. They match none of the ranges, so
        // `length` stays 0 and the byte is treated as invalid.
        if (lead >= 0xC2 && lead <= 0xDF)
        {
            length = 2;
            value = lead & 0x1Fu;
            minimum = 0x80;
        }
        else if (lead >= 0xE0 && lead <= 0xEF)
        {
            length = 3;
            value = lead & 0x0Fu;
            minimum = 0x800;
        }
        else if (lead >= 0xF0 && lead <= 0xF4)
        {
            length = 4;
            value = lead & 0x07u;
            minimum = 0x10000;
        }
        // Checked before the loop, so a sequence cut short by the end of the text is refused
        // without reading past it.
        bool valid = length != 0 && i + length <= n;
        for (std::size_t k = 1; valid && k < length; ++k)
        {
            const unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0u) == 0x80u;
            // Each continuation byte adds six bits. For 0xC3 0xA9 the lead leaves 3, and (3 << 6)
            // | 0x29 gives 0xE9.
            value = (value << 6) | (next & 0x3Fu);
        }
        // The minimum refuses overlong forms, such as 0xE0 0x80 0x80, which would decode to 0.
        // Surrogates and values above 0x10FFFF are refused too.
        valid = valid && value >= minimum && value <= 0x10FFFF && !(value >= 0xD800 && value <= 0xDFFF);
        if (!valid)
        {
            // Not UTF-8: take the byte as Latin-1.
            result.push_back(lead);
            // Only the one byte is consumed, so a valid sequence right behind it is still decoded.
            ++i;
            continue;
        }
        // A character beyond 0xFFFF does not fit one unit and becomes a single U+FFFD; writing the
        // text back does not restore it.
        result.push_back(value > 0xFFFF ? UCS2(0xFFFD) : static_cast<UCS2>(value));
        i += length;
    }
    return result;
}

std::string ConvertUCS2ToUTF8(const UCS2String& text)
{
    std::string result;
    result.reserve(text.size());
    for (const UCS2 unit : text)
    {
        const std::uint32_t c = unit;
        // The thresholds pick the shortest form. 0xE9 takes the two-byte branch and gives 0xC3
        // 0xA9, which ConvertUTF8ToUCS2 turns back into 0xE9.
        if (c < 0x80)
            result.push_back(static_cast<char>(c));
        else if (c < 0x800)
        {
            result.push_back(static_cast<char>(0xC0 | (c >> 6)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
        else
        {
            result.push_back(static_cast<char>(0xE0 | (c >> 12)));
            result.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            result.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// The INI reader: the token readers over one INI file's text stream.

class ProcessOptions::IniReader
{
public:
    // Keeps references only, so the owner, the stream and the object must outlive the reader. The
    // methods hand over to each other through the stream's position.
    IniReader(ProcessOptions& owner, ITextStream& stream, QELMS_Object& object)
        : mOwner(owner), mStream(stream), mObject(object)
    {
    }

    /// Skips blanks and line ends; the next character, left unread.
    int SkipBlanks()
    {
        int c = mStream.GetChar();
        while (IsBlank(c))
            c = mStream.GetChar();
        // kEnd goes through UngetChar as well when the file is used up, here and in the other
        // readers, so the stream has to accept it.
        mStream.UngetChar(c);
        return c;
    }

    /// Skips spaces and tabs within the line; the next character, unread.
    int SkipSpaces()
    {
        // A line end is not skipped, so the '=' or comma of a key is never looked for on the next
        // line.
        int c = mStream.GetChar();
        while (c == ' ' || c == '\t')
            c = mStream.GetChar();
        mStream.UngetChar(c);
        return c;
    }

    int Peek()
    {
        const int c = mStream.GetChar();
        mStream.UngetChar(c);
        return c;
    }

    void SkipToLineEnd()
    {
        // The '\n' itself is consumed, so reading goes on at the start of the next line.
        int c = mStream.GetChar();
        while (c != kEnd && c != '\n')
            c = mStream.GetChar();
    }

    /// A section header; the '[' is next. Reads the name up to ']' or the
    /// end of the file and skips the rest of the line.
    std::string ReadSectionHeader()
    {
        mStream.GetChar();
        std::string name;
        int c = mStream.GetChar();
        while (c != kEnd && c != ']')
        {
            Append(name, c);
            c = mStream.GetChar();
        }
        if (c == ']')
            SkipToLineEnd();
        return name;
    }

    /// Whether a '/' that is next starts a path such as "/home/x.qel"
    /// rather than a switch: the word it starts holds another '/'.
    bool SlashStartsPath()
    {
        // Looks ahead and seeks back. "/home/x.qel" counts as a path because of its second '/',
        // while "/W640" is a switch, and so is "/x.qel" with its single slash. The search stops at
        // '=', so a slash in a value does not count.
        const TextStreamPosition start = mStream.Tell();
        mStream.GetChar();
        bool path = false;
        int c = mStream.GetChar();
        while (c != kEnd && !IsIniNameDelimiter(c))
        {
            path = path || c == '/';
            c = mStream.GetChar();
        }
        mStream.Seek(start);
        return path;
    }

    /// One token of an applying line; the next character is not a blank.
    int ParseToken()
    {
        const int c = Peek();
        if (c == '#' || c == ';')
        {
            SkipToLineEnd();
            return 0;
        }
        if (IsSwitchPrefix(c) && !(c == '/' && SlashStartsPath()))
        {
            const TextStreamPosition start = mStream.Tell();
            const int err = ParseSwitch();
            // A result of 1 means that the token was no switch after all; it is read again from
            // its prefix as a bare string.
            if (err != 1)
                return err;
            mStream.Seek(start);
            return ParseBareString();
        }
        if (StartsKey(c))
            return ParseKey();
        return ParseBareString();
    }

private:
    void Append(std::string& text, int c)
    {
        // Characters beyond the limit are dropped but still read, so the stream ends up at the
        // true end of the token and only the text is cut short.
        if (text.size() < kMaxValueLength)
            text.push_back(static_cast<char>(c));
    }

    /// A quoted text; the opening quote is next. It ends at the matching
    /// quote, or (unmatched) at the end of the line.
    std::string ReadQuoted()
    {
        const int quote = mStream.GetChar();
        std::string text;
        int c = mStream.GetChar();
        while (c != kEnd && c != quote && c != '\n')
        {
            Append(text, c);
            c = mStream.GetChar();
        }
        // The line end goes back so that the SkipToLineEnd after a key's value stops at this line
        // and does not swallow the next one.
        if (c == '\n')
            mStream.UngetChar(c);
        return text;
    }

    /// Characters up to an INI value delimiter, nothing more.
    std::string ReadPlain()
    {
        std::string text;
        int c = mStream.GetChar();
        while (c != kEnd && !IsIniValueDelimiter(c))
        {
            Append(text, c);
            c = mStream.GetChar();
        }
        mStream.UngetChar(c);
        return text;
    }

    /// Up to a line end, '#' or ';' (blanks included; trailing ones dropped).
    void ReadToRawLineDelimiter(std::string& text)
    {
        int c = mStream.GetChar();
        while (c != kEnd && c != '\n' && c != '#' && c != ';')
        {
            Append(text, c);
            c = mStream.GetChar();
        }
        mStream.UngetChar(c);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
            text.pop_back();
    }

    /// Whether a value ends at the blank that is next: looks past the
    /// blanks for a comment, a comma, the end of the line or file, a switch
    /// or another key. The stream is left where it was.
    bool ValueEndsAtBlank()
    {
        const TextStreamPosition start = mStream.Tell();
        int c = mStream.GetChar();
        while (IsBlank(c) && c != '\n')
            c = mStream.GetChar();
        bool ends;
        if (c == kEnd || c == '\n' || c == '#' || c == ',' || c == ';')
            ends = true;
        else if (IsSwitchPrefix(c))
        {
            const int next = mStream.GetChar();
            // A prefix counts only with a letter behind it: after "10", the text " +W640" ends the
            // value, while " -5" belongs to it.
            ends = next >= 0 && std::isalpha(next) != 0;
        }
        else
        {
            std::string word;
            while (c != kEnd && !IsIniNameDelimiter(c))
            {
                Append(word, c);
                c = mStream.GetChar();
            }
            // Only a word from the key table ends the value; no '=' is asked for behind it. In "my
            // file.txt" the word "file.txt" is no key, so the value goes on.
            ends = !word.empty() && mOwner.FindIniKey(word.c_str()) != nullptr;
        }
        mStream.Seek(start);
        return ends;
    }

    /// An unquoted value: characters up to an INI value delimiter; at a
    /// space or tab the value may go on to the end of the line (see
    /// ValueEndsAtBlank).
    std::string ReadUnquoted()
    {
        std::string text;
        for (;;)
        {
            const int c = mStream.GetChar();
            if (c == ' ' || c == '\t')
            {
                mStream.UngetChar(c);
                if (ValueEndsAtBlank())
                    return text;
                // This is a notice, not a failure: the rest of the line joins what was read so
                // far, so "my file.txt # old" gives "my file.txt".
                mOwner.ParseErrorAt(&mStream, "%s", kUnquotedSpacesMessage);
                ReadToRawLineDelimiter(text);
                return text;
            }
            if (c == kEnd || IsIniValueDelimiter(c))
            {
                // The delimiter stays unread because ParseKey looks at it next: a comma there
                // announces another value.
                mStream.UngetChar(c);
                return text;
            }
            Append(text, c);
        }
    }

    /// A raw value: everything up to the line end, or up to '#' or ';'
    /// outside quotes. Quotes and backslashes are kept; a backslash makes
    /// the next quote or backslash ordinary.
    std::string ReadRaw()
    {
        std::string text;
        bool inSingle = false;
        bool inDouble = false;
        int c = mStream.GetChar();
        while (c != kEnd && c != '\n')
        {
            // In `"a # b" # c` the first '#' is inside quotes and kept, and the second ends the
            // value. Blanks before the second one stay in the text.
            if ((c == '#' || c == ';') && !inSingle && !inDouble)
                break;
            Append(text, c);
            if (c == '\\')
            {
                const int next = mStream.GetChar();
                if (next == '\\' || IsQuote(next))
                {
                    Append(text, next);
                    c = mStream.GetChar();
                    continue;
                }
                // The character after an ordinary backslash goes through the loop's own tests, so
                // a line end there still ends the value and a '#' can still start a comment.
                c = next;
                continue;
            }
            if (c == '"' && !inSingle)
                inDouble = !inDouble;
            else if (c == '\'' && !inDouble)
                inSingle = !inSingle;
            c = mStream.GetChar();
        }
        mStream.UngetChar(c);
        // Unbalanced quotes only cause a message; the text read is returned and used.
        if (inSingle || inDouble)
            mOwner.ParseErrorAt(&mStream, "Possible unbalanced quotes detected in INI option being parsed in raw mode");
        return text;
    }

    int ApplyKey(const IniKeyTable* row, const std::string& value)
    {
        // Returning 0 leaves the object unchanged and lets the rest of the file be read.
        if (row->key == 0 && row->type == 0)
        {
            mOwner.ParseErrorAt(&mStream, kObsoleteMessage, row->keyName);
            return 0;
        }
        return mOwner.ParseKeyValue(row, value.c_str(), mObject);
    }

    /// A key line; a letter, digit or '_' is next.
    int ParseKey()
    {
        // Kept so that a line which proves to be no key setting can be read again from its first
        // character.
        const TextStreamPosition start = mStream.Tell();
        std::string name;
        int c = mStream.GetChar();
        while (c != kEnd && !IsIniNameDelimiter(c))
        {
            Append(name, c);
            c = mStream.GetChar();
        }
        mStream.UngetChar(c);
        const IniKeyTable* row = mOwner.FindIniKey(name.c_str());
        if (row == nullptr)
        {
            // The word may still be a file name, so it gets a second reading. "scene.qel" then
            // goes to HandleUnknownString, while "Foo=1" fails in ParseBareString because of its
            // '='. The message is printed in both cases.
            mOwner.ParseErrorAt(&mStream, "Unknown key '%s' in INI file.", name.c_str());
            mStream.Seek(start);
            return ParseBareString();
        }
        SkipSpaces();
        if (mStream.GetChar() != '=')
        {
            // A known key without '=' is read as a bare string too, here without a message.
            mStream.Seek(start);
            return ParseBareString();
        }
        c = SkipSpaces();
        std::string value;
        // Raw keys are tested before quotes: a command that begins with a quoted program name must
        // keep its quotes and the arguments behind them.
        if (IsRawValueKey(row))
            value = ReadRaw();
        else if (IsQuote(c))
            value = ReadQuoted();
        else
            value = ReadUnquoted();
        int err = ApplyKey(row, value);
        if (err == 1)
        {
            mStream.Seek(start);
            return ParseBareString();
        }
        // Further values of the same key, separated by commas.
        while (err == 0 && SkipSpaces() == ',')
        {
            // Each further value goes through ApplyKey with the same row, in order, so a special
            // hook gets "a,b" as two calls. These values stop at a blank, without the rest-of-line
            // reading that the first one may get.
            mStream.GetChar();
            c = SkipSpaces();
            value = IsQuote(c) ? ReadQuoted() : ReadPlain();
            err = ApplyKey(row, value);
            // The first value has already been applied, so the line can no longer be read as a
            // bare string; 1 just means go on with the next value.
            if (err == 1)
                err = 0;
        }
        // Drops what is left of the line, such as a comment. After a failure the stream stays
        // where it stopped, and ParseIniStream takes the line number from there.
        if (err == 0)
            SkipToLineEnd();
        return err;
    }

    /// A switch; its prefix is next.
    int ParseSwitch()
    {
        const int prefix = mStream.GetChar();
        std::string token;
        int c = mStream.GetChar();
        while (c != kEnd && !IsIniNameDelimiter(c))
        {
            Append(token, c);
            c = mStream.GetChar();
        }
        mStream.UngetChar(c);
        std::string quotedValue;
        // A quoted value has to touch the switch name, as in +I"my file". After a blank the quotes
        // would start a token of their own.
        const bool quoted = IsQuote(c);
        if (quoted)
            quotedValue = ReadQuoted();
        std::string value;
        const SwitchTable* row = mOwner.MatchSwitch(token, quoted, quotedValue, value);
        if (row == nullptr)
        {
            if (quoted)
                mOwner.ParseErrorAt(&mStream, "Unknown switch '%s' with value '%s' in INI file.", token.c_str(),
                                    quotedValue.c_str());
            else
                mOwner.ParseErrorAt(&mStream, "Unknown switch '%s' in INI file.", token.c_str());
            return ErrCannotParseInput;
        }
        // '+' and '/' both count as on and '-' as off. ParseTypedValue stores this under the row's
        // flag key, if it has one.
        return mOwner.ParseSwitchValue(row, value.c_str(), mObject, prefix != '-');
    }

    /// A bare string: quoted, or read like an unquoted value.
    int ParseBareString()
    {
        std::string text;
        if (IsQuote(Peek()))
            text = ReadQuoted();
        else
        {
            text = ReadUnquoted();
            // An unquoted '=' means a key setting that was not understood. Within quotes it is
            // ordinary text and gets through.
            if (text.find('=') != std::string::npos)
                return ErrCannotParseInput;
            // A ',' on its own gives an empty text without moving the stream; unless it is
            // consumed here, the loop in ParseIniStream would meet it again without end. An empty
            // pair of quotes has already been consumed.
            if (text.empty())
                mStream.GetChar(); // a lone delimiter: step over it
        }
        return mOwner.HandleUnknownString(text.c_str(), mObject);
    }

    ProcessOptions& mOwner;
    ITextStream& mStream;
    QELMS_Object& mObject;
};

// ---------------------------------------------------------------------------
// The command-line reader: the token readers over one command-line string.

class ProcessOptions::CommandLineReader
{
public:
    // `text` is kept by reference, so the string must outlive the reader; ParseCommandLine
    // declares its copy before the reader for that reason.
    CommandLineReader(ProcessOptions& owner, const std::string& text, QELMS_Object& object)
        : mOwner(owner), mText(text), mObject(object), mPos(0)
    {
    }

    /// Reads every token; the position of the failing token's end (or, for
    /// a bare string with '=', its start) is left in `rest`.
    int Run(std::size_t& rest)
    {
        int err = 0;
        while (err == 0)
        {
            // Other white space, such as a line end, is left to ParseBareString, which steps over
            // it as a lone delimiter.
            while (mPos < mText.size() && (mText[mPos] == ' ' || mText[mPos] == '\t'))
                ++mPos;
            if (mPos >= mText.size())
                break;
            const std::size_t start = mPos;
            const int c = static_cast<unsigned char>(mText[mPos]);
            // Saved and cleared before the token is read, so a switch or key setting between two
            // bare strings keeps them from counting as neighbours.
            const bool afterBare = mLastWasBare;
            mLastWasBare = false;
            bool bare = false;
            if (IsSwitchPrefix(c) && !(c == '/' && SlashStartsPath()))
            {
                err = ParseSwitch();
                bare = err == 1;
            }
            else if (StartsKey(c))
            {
                bool notKey = false;
                err = ParseKey(notKey);
                bare = notKey || err == 1;
            }
            else
                bare = true;
            if (bare)
            {
                // The failed attempt has moved the position, so it is put back to let the whole
                // word be read, prefix and brackets included.
                mPos = start;
                err = ParseBareString(afterBare);
            }
        }
        rest = mPos;
        return err;
    }

private:
    int At(std::size_t i) const { return i < mText.size() ? static_cast<unsigned char>(mText[i]) : kEnd; }

    bool SlashStartsPath() const
    {
        for (std::size_t i = mPos + 1; i < mText.size() && !IsCommandLineNameDelimiter(At(i)); ++i)
        {
            if (mText[i] == '/')
                return true;
        }
        return false;
    }

    /// A quoted text; the opening quote is at the position. An unmatched
    /// quote takes the rest of the string.
    std::string ReadQuoted()
    {
        const char quote = mText[mPos++];
        const std::size_t end = mText.find(quote, mPos);
        const std::size_t stop = end == std::string::npos ? mText.size() : end;
        std::string text = mText.substr(mPos, stop - mPos);
        mPos = end == std::string::npos ? mText.size() : end + 1;
        return text;
    }

    std::string ReadWhile(bool (*delimiter)(int))
    {
        const std::size_t start = mPos;
        while (mPos < mText.size() && !delimiter(At(mPos)))
            ++mPos;
        return mText.substr(start, mPos - start);
    }

    int ParseSwitch()
    {
        const char prefix = mText[mPos++];
        const std::string token = ReadWhile(IsCommandLineNameDelimiter);
        std::string quotedValue;
        const bool quoted = IsQuote(At(mPos));
        if (quoted)
            quotedValue = ReadQuoted();
        std::string value;
        const SwitchTable* row = mOwner.MatchSwitch(token, quoted, quotedValue, value);
        if (row == nullptr)
        {
            // Both forms stop the reading. The position is already behind the token, so the token
            // is named here and the text shown by ParseCommandLine begins after it.
            if (quoted)
                mOwner.ParseError("Unknown switch '%s' with value '%s' on command-line.", token.c_str(),
                                  quotedValue.c_str());
            else
                mOwner.ParseError("Unknown switch '%s' on command-line.", token.c_str());
            return ErrCannotParseInput;
        }
        return mOwner.ParseSwitchValue(row, value.c_str(), mObject, prefix != '-');
    }

    /// A key, which must be followed at once by '=' and its value.
    /// `notKey` is set when the token is no key setting at all.
    int ParseKey(bool& notKey)
    {
        const std::string name = ReadWhile(IsCommandLineNameDelimiter);
        const IniKeyTable* row = mOwner.FindIniKey(name.c_str());
        // No message is given for an unknown name, since it may be a plain file name. A blank
        // before '=' is not accepted here as it is in INI files: "Width =5" becomes two words, and
        // the second fails because of its '='.
        if (row == nullptr || At(mPos) != '=')
        {
            notKey = true;
            return ErrCannotParseInput;
        }
        ++mPos;
        // An unquoted value ends at the first blank, so one with spaces needs quotes. It may hold
        // '=' itself: "A=b=c" gives the value "b=c".
        const std::string value = IsQuote(At(mPos)) ? ReadQuoted() : ReadWhile(IsCommandLineValueDelimiter);
        if (row->key == 0 && row->type == 0)
        {
            mOwner.ParseError(kObsoleteMessage, row->keyName);
            return 0;
        }
        return mOwner.ParseKeyValue(row, value.c_str(), mObject);
    }

    /// `afterBare`: the token before this one was a bare string too.
    int ParseBareString(bool afterBare)
    {
        const std::size_t start = mPos;
        std::string text;
        if (IsQuote(At(mPos)))
            text = ReadQuoted();
        else
        {
            text = ReadWhile(IsCommandLineValueDelimiter);
            if (text.find('=') != std::string::npos)
            {
                mPos = start; // reported at the token
                return ErrCannotParseInput;
            }
            if (text.empty())
                ++mPos; // a lone delimiter: step over it
        }
        // Lent to the hook for this one call. With "scene.ini [Low]" the hook gets "[Low]" while
        // mBareBefore holds "scene.ini", so a ParseIniFile call made from the hook can name both
        // in its message.
        if (afterBare)
            mOwner.mBareBefore = mLastBare;
        const int err = mOwner.HandleUnknownString(text.c_str(), mObject);
        // Cleared even when the hook did not use it, so that a later ParseIniFile call does not
        // blame an unrelated word.
        mOwner.mBareBefore.clear();
        mLastBare = text;
        mLastWasBare = true;
        return err;
    }

    ProcessOptions& mOwner;
    const std::string& mText;
    QELMS_Object& mObject;
    std::size_t mPos;
    /// The last bare string, and whether the last token was one.
    std::string mLastBare;
    bool mLastWasBare = false;
};

// ---------------------------------------------------------------------------
// ProcessOptions

ProcessOptions::ProcessOptions(const IniKeyTable* iniTable, const SwitchTable* switchTable)
    : mIniTable(iniTable), mSwitchTable(switchTable)
{
}

ProcessOptions::~ProcessOptions() = default;

bool ProcessOptions::ScanInteger(const char* text, std::int32_t& value, const char** end)
{
    char* stop = nullptr;
    // Reading stops at the first character that is no digit, so "12abc" gives 12 and "3.7" gives
    // 3; `end` shows where. Numbers too large for long long come back as its limits, which the
    // clamping below then reduces to the 32-bit ones.
    const long long v = std::strtoll(text, &stop, 10);
    if (end != nullptr)
        *end = stop;
    // Without a number `value` is left as it was.
    if (stop == text)
        return false;
    if (v > std::numeric_limits<std::int32_t>::max())
        value = std::numeric_limits<std::int32_t>::max();
    else if (v < std::numeric_limits<std::int32_t>::min())
        value = std::numeric_limits<std::int32_t>::min();
    else
        value = static_cast<std::int32_t>(v);
    return true;
}

bool ProcessOptions::ScanDouble(const char* text, double& value)
{
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    // As in ScanInteger, `value` is untouched when there is no number, and text behind a number is
    // ignored.
    if (end == text)
        return false;
    value = v;
    return true;
}

float ProcessOptions::ToFloat(double value)
{
    // Converting a double outside float's range is undefined, so such values become infinity
    // first; 1e40 is one. NaN fails both comparisons and takes the cast.
    if (value > FLT_MAX)
        return std::numeric_limits<float>::infinity();
    if (value < -FLT_MAX)
        return -std::numeric_limits<float>::infinity();
    return static_cast<float>(value);
}

bool ProcessOptions::IsTrue(const char* value)
{
    static const char* const kTrueWords[] = {"on", "true", "yes", "1"};
    if (value == nullptr)
        return false;
    for (const char* word : kTrueWords)
    {
        std::size_t i = 0;
        while (value[i] != '\0' && word[i] != '\0' &&
               std::tolower(static_cast<unsigned char>(value[i])) == static_cast<unsigned char>(word[i]))
            ++i;
        // The comparison ends with the shorter of the two texts, so "y" and "yes!" both match
        // "yes", and an empty value counts as true. "off" differs from "on" at its second letter
        // and matches no other word, so it is false.
        if (value[i] == '\0' || word[i] == '\0')
            return true;
    }
    return false;
}

const ProcessOptions::IniKeyTable* ProcessOptions::FindIniKey(const char* name) const
{
    if (mIniTable == nullptr || name == nullptr)
        return nullptr;
    // The table must end with a row whose name is null. When a name occurs twice, the first row
    // wins.
    for (const IniKeyTable* row = mIniTable; row->keyName != nullptr; ++row)
    {
        if (CompareNoCase(row->keyName, name) == 0)
            return row;
    }
    return nullptr;
}

const ProcessOptions::SwitchTable* ProcessOptions::MatchSwitch(const std::string& token, bool quoted,
                                                               const std::string& quotedValue, std::string& value) const
{
    if (mSwitchTable == nullptr)
        return nullptr;
    for (const SwitchTable* row = mSwitchTable; row->switchName != nullptr; ++row)
    {
        // The switch name is a prefix of the token: with a row "W", the token "W640" leaves "640"
        // as its value. The first row that fits wins, so a longer name such as "WT" has to stand
        // before a "W" that takes a value, or it is not reached.
        if (!StartsWithNoCase(token, row->switchName))
            continue;
        const std::string rest = token.substr(std::strlen(row->switchName));
        // With a quoted value the name must fill the whole token, so WX"a" does not match a row
        // "W".
        if (quoted && !rest.empty())
            continue;
        const std::string& candidate = quoted ? quotedValue : rest;
        const bool empty = candidate.empty() || static_cast<unsigned char>(candidate[0]) <= ' ';
        // Rows of null type want no value and the others want one, so one name can have two rows,
        // with and without a value. A mismatch only moves the search to the next row.
        if (empty != (row->type == kQELMSTypeNull))
            continue;
        value = candidate;
        return row;
    }
    return nullptr;
}

template <typename Other>
int ProcessOptions::ParseTypedValue(QELMSType key, QELMSType type, QELMSType flagKey, bool flag, const char* kind,
                                    const char* name, const char* value, QELMS_Object& object, Other other)
{
    try
    {
        // Stored before the value is converted, so the flag stays in the object even when the
        // value is then refused.
        if (flagKey != kQELMSTypeNull)
            object.SetBool(flagKey, flag);
        switch (type)
        {
        case kQELMSTypeBool:
            // A boolean cannot fail: a word that IsTrue does not know is stored as false.
            object.SetBool(key, IsTrue(value));
            return 0;
        case kQELMSTypeInt4:
        {
            std::int32_t i = 0;
            if (!ScanInteger(value, i))
            {
                ParseError("Integer parameter expected for %s '%s', found '%s'.", kind, name, value);
                return ErrCannotParseInput;
            }
            object.SetInt(key, i);
            return 0;
        }
        case kQELMSTypeFloat4:
        {
            double d = 0.0;
            if (!ScanDouble(value, d))
            {
                ParseError("Floating-point parameter expected for %s '%s', found '%s'.", kind, name, value);
                return ErrCannotParseInput;
            }
            object.SetFloat(key, ToFloat(d));
            return 0;
        }
        case kQELMSTypeUCS2String:
            object.SetUCS2String(key, ConvertUTF8ToUCS2(value).c_str());
            return 0;
        case kQELMSTypeCString:
            object.SetString(key, value);
            return 0;
        default:
            // The types that keys and switches treat differently are left to the caller's
            // function. It runs inside the try block, so an exception from a special hook also
            // ends as a message and an error code.
            return other();
        }
    }
    catch (const Exception& e)
    {
        ParseError("%s", e.what());
        return e.code(ErrInvalidParameter);
    }
}

int ProcessOptions::ParseKeyValue(const IniKeyTable* row, const char* value, QELMS_Object& object)
{
    // Keys have no on or off prefix; the null flag key skips that step.
    return ParseTypedValue(row->key, row->type, kQELMSTypeNull, false, "option", row->keyName, value, object,
                           [&]
                           {
                               if (row->type == kTypeSpecial)
                                   return ParseSpecialIniOption(row, value, object);
                               return int(ErrCannotParseInput);
                           });
}

int ProcessOptions::ParseSwitchValue(const SwitchTable* row, const char* value, QELMS_Object& object, bool flag)
{
    return ParseTypedValue(row->key, row->type, row->flagKey, flag, "switch", row->switchName, value, object,
                           [&]
                           {
                               // A switch without a value has done its work once the flag is
                               // stored.
                               if (row->type == kQELMSTypeNull)
                                   return 0;
                               if (row->type == kTypeSpecial)
                                   return ParseSpecialSwitch(row, value, object, flag);
                               return int(ErrCannotParseInput);
                           });
}

int ProcessOptions::ParseCommandLine(const char* text, QELMS_Object& object)
{
    if (text == nullptr || *text == '\0')
        return 0;
    const std::string line(text);
    CommandLineReader reader(*this, line, object);
    std::size_t rest = 0;
    const int err = reader.Run(rest);
    if (err != 0)
    {
        // With "+W640 Foo=1 +H480" and a known "W", the text shown is "Foo=1 +H480". When nothing
        // is left behind the failing token, the message without a position is used.
        while (rest < line.size() && (line[rest] == ' ' || line[rest] == '\t'))
            ++rest;
        if (rest < line.size())
            ParseError("Cannot process command-line at '%s' due to a parse error.\n"
                       "This is not a valid command-line. Check the command-line for syntax errors, correct them, "
                       "and try again.\n"
                       "Valid command-line switches are explained in detail in the reference part of the "
                       "documentation.",
                       line.c_str() + rest);
        else
            ParseError("Cannot process command-line due to a parse error.\n"
                       "This is not a valid command-line. Check the command-line for syntax errors, correct them, "
                       "and try again.\n"
                       "Valid command-line switches are explained in detail in the reference part of the "
                       "documentation.");
    }
    return err;
}

int ProcessOptions::ParseIniFile(const char* name, QELMS_Object& object)
{
    // Taken at once: the INI files this one reads have no word before them.
    const std::string wordBefore = std::move(mBareBefore);
    // A moved-from string has an unspecified content, so it is emptied explicitly.
    mBareBefore.clear();
    if (name == nullptr)
        return ErrInvalidParameter;
    // file[section]
    std::string file(name);
    std::string section;
    bool hasSection = false;
    const std::size_t open = file.find('[');
    if (open != std::string::npos)
    {
        const std::size_t close = file.find(']', open + 1);
        if (close == std::string::npos)
            return ErrInvalidParameter;
        section = file.substr(open + 1, close - open - 1);
        // "a.ini[Low]" becomes the file "a.ini" and the section "Low"; anything behind the ']' is
        // dropped.
        file.erase(open);
        hasSection = true;
        // A section names no file of its own: given apart from its file name
        // (a blank between them makes two words), say which file and which
        // section could not be used.
        if (file.empty())
        {
            if (!wordBefore.empty())
                ParseError("Cannot use INI section '[%s]' given apart from '%s': a section must follow its "
                           "file name without a blank, as in '%s[%s]'.",
                           section.c_str(), wordBefore.c_str(), wordBefore.c_str(), section.c_str());
            else
                ParseError("Cannot use INI section '[%s]': no INI file name comes before it, as in "
                           "'file.ini[%s]'.",
                           section.c_str(), section.c_str());
            return ErrCannotOpenFile;
        }
    }

    // Tested before the file is opened. It also stops a long chain of different files, which the
    // identity check below would let through.
    if (mOpenIniFiles.size() >= static_cast<std::size_t>(kMaxIniNesting))
    {
        ParseError("Cannot open INI file '%s': INI files are nested more than %d levels deep.", file.c_str(),
                   kMaxIniNesting);
        return ErrNestingLimit;
    }
    std::unique_ptr<ITextStream> stream = OpenIniForRead(file.c_str(), object);
    if (stream == nullptr)
    {
        ParseError("Cannot open INI file '%s'.", file.c_str());
        return ErrCannotOpenFile;
    }
    // Built from the opened stream's name, which need not be the name asked for, so this check can
    // only follow the opening.
    const std::string identity = IniIdentity(*stream, section, hasSection);
    for (const std::string& open_ : mOpenIniFiles)
    {
        if (open_ == identity)
        {
            ParseError("INI file '%s' includes itself.", name);
            return ErrCannotParseInput;
        }
    }

    // Keep the list right however the file's reading ends.
    struct Pop
    {
        std::vector<std::string>& files;
        ~Pop() { files.pop_back(); }
    };
    // The entry is added before Pop exists, so Pop removes exactly this one, also when reading
    // ends in an exception. Files read from within this one find it in the list.
    mOpenIniFiles.push_back(identity);
    Pop pop{mOpenIniFiles};
    return ParseIniStream(*stream, file.c_str(), section, hasSection, object);
}

int ProcessOptions::ParseIniStream(ITextStream& stream, const char* fileName, const std::string& section,
                                   bool hasSection, QELMS_Object& object)
{
    IniReader reader(*this, stream, object);
    // Starts as true, so lines above the first header apply whether or not a section was asked
    // for.
    bool applying = true;
    bool headerSeen = false;
    std::string lastSection;
    int err = 0;
    while (err == 0)
    {
        const int c = reader.SkipBlanks();
        if (c == kEnd)
            break;
        if (c == '[')
        {
            lastSection = reader.ReadSectionHeader();
            headerSeen = true;
            // Without a requested section the first header ends the applying part for good. With
            // one, each section of that name applies, even if it comes twice.
            applying = hasSection && CompareNoCase(lastSection.c_str(), section.c_str()) == 0;
            continue;
        }
        if (!applying)
        {
            // Lines of other sections are skipped unread, so errors in them do not stop the file.
            reader.SkipToLineEnd();
            continue;
        }
        err = reader.ParseToken();
    }
    if (err != 0)
    {
        const int line = static_cast<int>(stream.line());
        if (headerSeen)
            ParseErrorAt(&stream,
                         "Cannot continue to process INI file '%s' due to a parse error in line %d section '%s'.\n"
                         "This is not a valid INI file. Check the file for syntax errors, correct them, and try "
                         "again!\n"
                         "Valid options in INI files are explained in detail in the reference part of the "
                         "documentation.",
                         fileName, line, lastSection.c_str());
        else
            ParseErrorAt(&stream,
                         "Cannot continue to process INI file '%s' due to a parse error in line %d.\n"
                         "This is not a valid INI file. Check the file for syntax errors, correct them, and try "
                         "again!\n"
                         "Valid options in INI files are explained in detail in the reference part of the "
                         "documentation.",
                         fileName, line);
    }
    return err;
}

int ProcessOptions::WriteIniFile(const char* name, QELMS_Object& object)
{
    if (name == nullptr)
        return ErrCannotOpenFile;
    // "stdout" is compared with its exact case and skips the path check; OpenIniForWrite is still
    // asked for the stream.
    if (std::strcmp(name, "stdout") != 0)
    {
        try
        {
            if (!CheckWriteAccess(ConvertASCIIToUCS2(name)))
            {
                WriteError("%s", WriteRefusedText(name).c_str());
                return ErrCannotOpenFile;
            }
        }
        catch (const Exception&)
        {
            return ErrCannotOpenFile; // not a valid path, or no session
        }
    }
    std::unique_ptr<OTextStream> file = OpenIniForWrite(name, object);
    if (file == nullptr)
        return ErrCannotOpenFile;
    // Lines come out in table order. A row that cannot be written does not keep the later ones
    // from being tried, and a missing table gives a file without options.
    for (const IniKeyTable* row = mIniTable; row != nullptr && row->keyName != nullptr; ++row)
    {
        if (IniOptionIsWritable(row))
            WriteOption(row, object, *file);
    }
    // A file that did not take every line is not reported written.
    file->Flush();
    if (!file->Close())
        return ErrFileAccess;
    return 0;
}

int ProcessOptions::WriteOption(const IniKeyTable* row, QELMS_Object& object, OTextStream& file)
{
    // An option missing from the object gives no line, so the file holds only what is set.
    // Obsolete rows have no value to write.
    if (row == nullptr || (row->key == 0 && row->type == 0) || !object.HasKey(row->key))
        return 0;
    try
    {
        switch (row->type)
        {
        case kQELMSTypeBool:
            file.Printf(object.GetBool(row->key) ? "%s=On\n" : "%s=Off\n", row->keyName);
            return 0;
        case kQELMSTypeInt4:
            file.Printf("%s=%d\n", row->keyName, object.GetInt(row->key));
            return 0;
        case kQELMSTypeFloat4:
            // %g keeps six significant digits, so the float nearest to 0.1 is written as 0.1 and
            // not with the extra digits of its double value.
            file.Printf("%s=%g\n", row->keyName, static_cast<double>(object.GetFloat(row->key)));
            return 0;
        case kQELMSTypeCString:
            file.Printf("%s=\"%s\"\n", row->keyName, object.GetString(row->key).c_str());
            return 0;
        case kQELMSTypeUCS2String:
            // Written as UTF-8, which ParseTypedValue decodes when the file is read again.
            file.Printf("%s=\"%s\"\n", row->keyName, ConvertUCS2ToUTF8(object.GetUCS2String(row->key)).c_str());
            return 0;
        case kTypeSpecial:
            return WriteSpecialIniOption(row, object, file);
        default:
            WriteError("Ignoring unknown INI option.");
            return 0;
        }
    }
    catch (const Exception& e)
    {
        return e.code(ErrInvalidParameter);
    }
}

int ProcessOptions::ParseSpecialIniOption(const IniKeyTable*, const char*, QELMS_Object&)
{
    // Without an override a special key is accepted and its value ignored; the same holds for
    // special switches below.
    return 0;
}

int ProcessOptions::ParseSpecialSwitch(const SwitchTable*, const char*, QELMS_Object&, bool)
{
    return 0;
}

int ProcessOptions::WriteSpecialIniOption(const IniKeyTable*, QELMS_Object&, OTextStream&)
{
    return 0;
}

bool ProcessOptions::IniOptionIsWritable(const IniKeyTable*)
{
    // A derived class can keep single rows out of the written file by returning false for them.
    return true;
}

bool ProcessOptions::HandleUnknownSwitch()
{
    return false;
}

int ProcessOptions::HandleUnknownString(const char*, QELMS_Object&)
{
    // Bare strings are accepted and ignored unless a derived class overrides this. A nonzero
    // result stops the reader that called it.
    return 0;
}

void ProcessOptions::ParseError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintLine(format, args);
    va_end(args);
}

void ProcessOptions::ParseErrorAt(ITextStream* file, const char* format, ...)
{
    char text[1024];
    va_list args;
    va_start(args, format);
    // Formatted separately so that the place can follow it. The finished text is printed through
    // "%s", so a '%' that came in with a file name or value is not taken for a format.
    std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    // Without a stream there is no place to name, so the message is printed alone.
    if (file == nullptr)
    {
        std::fprintf(stderr, "%s\n", text);
        return;
    }
    // Stream names hold the file name's bytes one unit each.
    std::fprintf(stderr, "%s\nFile '%s' at line '%u'\n", text, ConvertUCS2ToASCII(file->name()).c_str(),
                 static_cast<unsigned int>(file->line()));
}

void ProcessOptions::WriteError(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VPrintLine(format, args);
    va_end(args);
}

} // namespace qel_base

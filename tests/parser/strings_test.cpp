// String expressions and text encodings: the string functions with their
// errors, the escapes of string literals and of file names by language
// version, the three character sets, and the small 16-bit string helpers.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "valuetesthelpers.h"

namespace
{

using parsertest::MemorySceneData;

// Evaluates one string expression at a time and compares the text, the error and the reports with
// what is expected. Read_String runs Parse_String in a harness, after an optional setup has
// changed scene data such as the language version or encoding, and returns everything in a
// StringResult. Check_Rows does this for tables where only the text or the error matters; tests
// that need warnings, file-name rules or settings call Read_String directly. The last test skips
// the parser and calls the 16-bit string helpers on their own.
struct StringResult
{
    bool ok = false;
    std::string text; ///< the string read, non-ASCII units as \uXXXX
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
};

// `pathname` selects the rules for file names, which treat backslashes differently depending on
// the language version. By default `setup` is an empty function, so the scene data stays as the
// harness makes it.
StringResult Read_String(const std::string& scene, bool pathname = false,
                         const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    parsertest::ParserHarness harness(scene, setup);
    StringResult result;
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            // Defined before parsing so that a scene can use S as a string identifier; its value
            // is "id".
            p.Add_Symbol(1, "S", qel::STRING_IDENTIFIER_TOKEN)->Data = qel::UCS2_Duplicate(u"id");
            std::unique_ptr<qel_base::UCS2[]> text = p.Parse_String(pathname, true);
            // Converted while still inside the callback, because the array is freed at its end. If
            // Parse_String does not return, the text stays empty.
            result.text = parsertest::UCS2_Text(text.get());
        });
    result.error = harness.error;
    result.warnings = harness.Texts(qel::msgid::Warning);
    result.possibleErrors = harness.Texts(qel::msgid::PossibleError);
    return result;
}

struct Row
{
    std::string scene;
    // A string that itself begins with "!" cannot be expected this way; one that has it further
    // in, like "id!1", is compared as text.
    std::string expected; ///< the string, or the error when it starts with "!"
};

void Check_Rows(const std::vector<Row>& rows)
{
    for (const Row& row : rows)
    {
        const StringResult result = Read_String(row.scene);
        if (!row.expected.empty() && row.expected[0] == '!')
        {
            EXPECT_FALSE(result.ok) << row.scene;
            EXPECT_EQ(result.error, row.expected.substr(1)) << row.scene;
        }
        else
        {
            EXPECT_TRUE(result.ok) << row.scene << ": " << result.error;
            EXPECT_EQ(result.text, row.expected) << row.scene;
        }
    }
}

// Positions in substr count from 1: (2, 3) of "abcdef" is "bcd". Starting one past the end with
// length 0 is allowed, but 2 with length 3 would need a fourth character of "abc". The pair of
// 2147483647 would overflow a 32-bit sum and must still be refused. In str a negative width pads
// with zeros, so -6 gives "0003.1", and a width of 254 works while 255 gives "<invalid>".
TEST(StringExpression, Functions)
{
    // The number of terms in vstr is held between 2 and 5: asking for 1 gives two, asking for 9
    // gives five, with 0 for components that the vector lacks. A single float fills only the
    // first, so 7 with an empty separator reads "70000". The argument of datetime counts days from
    // the start of 2000: 0.5 is hour 12, -10957 reaches 1970-01-01, and as 2000 had 366 days, 366
    // + 1 / 86400 is one second into 2001.
    Check_Rows({
        {"\"plain\"", "plain"},
        {"S", "id"},
        {"concat(\"ab\", \"cd\", \"e\")", "abcde"},
        {"concat(\"ab\" \"cd\" \"e\")", "abcde"},
        {"concat(\"ab\")", "ab"},
        {"concat(S, chr(33), str(1, 0, 0))", "id!1"},
        {"substr(\"abcdef\", 2, 3)", "bcd"},
        {"substr(\"abcdef\" 1 6)", "abcdef"},
        {"substr(\"abc\", 4, 0)", ""},
        {"substr(\"abc\", 2, 3)", "!Illegal parameters in substr."},
        {"substr(\"abc\", 0, 1)", "!Illegal parameters in substr."},
        {"substr(\"abc\", 1, -1)", "!Illegal parameters in substr."},
        {"substr(\"abc\", 2147483647, 2147483647)", "!Illegal parameters in substr."},
        {"chr(65)", "A"},
        {"chr(65.9)", "A"},
        {"chr(233)", "\\u00E9"},
        {"concat(\"a\", chr(0), \"b\")", "ab"},
        {"chr(65536)", "!Value 65536 cannot be used in chr(...)."},
        {"chr(-1)", "!Value -1 cannot be used in chr(...)."},
        {"strupr(\"abc\")", "ABC"},
        {"strlwr(\"AbC-1\")", "abc-1"},
        {"str(3.14159, 0, 2)", "3.14"},
        {"str(3.14159, -6, 1)", "0003.1"},
        {"str(-2.5, 6, 1)", "  -2.5"},
        {"str(2, 0, -1)", "2.000000"},
        {"str(1e300, 0, 0)", "1e+300"},
        // The "g" fallback gives the exact expansion at any large precision.
        {"str(0.1, 0, 2000)", "0.1000000000000000055511151231257827021181583404541015625"},
        {"str(1, 254, 0)", std::string(253, ' ') + "1"},
        {"str(1, 255, 0)", "<invalid>"},
        {"str(1, -2147483648, 0)", "<invalid>"},
        {"str(1e300, 0, 1e30)", "<invalid>"},
        {"vstr(3, <1, 2, 3>, \", \", 0, 1)", "1.0, 2.0, 3.0"},
        {"vstr(1, <1, 2, 3>, \", \", 0, 1)", "1.0, 2.0"},
        {"vstr(9, <1, 2, 3>, \", \", 0, 1)", "1.0, 2.0, 3.0, 0.0, 0.0"},
        {"vstr(2 <1, 2> \"/\" -4 0)", "0001/0002"},
        {"vstr(5, 7, \"\", 0, 0)", "70000"},
        // A selected component is a float: the vector's other components are
        // not part of it.
        {"vstr(3, <1, 2, 3>.x * 1, \",\", 0, 0)", "1,0,0"},
        {"vstr(3, <1, 2, 3>.y, \",\", 0, 0)", "2,0,0"},
        {"vstr(2, <1, 2, 3>.z, \",\", 0, 0)", "3,0"},
        {"vstr(5, -(<1, 2, 3, 4, 5>.filter), \",\", 0, 0)", "-4,0,0,0,0"},
        {"vstr(3, <1, 2, 3>.y + <1, 1, 1>, \",\", 0, 0)", "3,3,3"},
        // Every component may take its full width: no fixed buffer for the whole.
        {"vstr(5, <1, 2, 3, 4, 5>, \";\", 250, 0)",
         std::string(249, ' ') + "1;" + std::string(249, ' ') + "2;" + std::string(249, ' ') + "3;" +
             std::string(249, ' ') + "4;" + std::string(249, ' ') + "5"},
        {"datetime(0)", "2000-01-01 00:00:00Z"},
        {"datetime(0, )", "2000-01-01 00:00:00Z"},
        {"datetime(0.5, \"%H\")", "12"},
        {"datetime(-10957, \"%Y-%m-%d\")", "1970-01-01"},
        {"datetime(366 + 1 / 86400, \"%Y-%j %H:%M:%S\")", "2001-001 00:00:01"},
        {"datetime(0, \"\")", "!Empty format string."},
        {"datetime(0, \"" + std::string(201, 'x') + "\")", "!Format string too long."},
        {"datetime(0, \"" + std::string(200, 'x') + "\")",
         "!Invalid formatting code in format string, or resulting string too long."},
        {"datetime(0, \"%p\" S)", "!Expected ')', string identifier found instead"},
        {"datetime(1e300)", "!Time value 1e+300 cannot be used in datetime(...)."},
        {"123", "!Expected 'string expression', float function 'float constant' found instead"},
        {"concat(\"a\", 1)", "!Expected 'string expression', float function 'float constant' found instead"},
        {"strlwr \"a\"", "!Expected '(', string literal found instead"},
        {[] {
             std::string nested;
             // Deep enough that plain recursion could use up the stack. The parentheses are never
             // closed, so the expected message also shows that the parser gave up on the way in,
             // before it could miss them.
             for (int i = 0; i < 100000; ++i)
                 nested += "strupr(";
             return nested + "\"a\"";
         }(),
         "!Expression nested too deeply."},
    });
}

TEST(StringExpression, EscapesInLiterals)
{
    Check_Rows({
        {"\"a\\tb\"", "a\\u0009b"},
        {"\"\\a\\b\\f\\n\\r\\v\"", "\\u0007\\u0008\\u000C\\u000A\\u000D\\u000B"},
        {"\"\\\"q\\' \\\\\"", "\"q' \\"},
        {"\"\\u0041\\u00e9\\u20AC\"", "A\\u00E9\\u20AC"},
        {"\"x\\u00zzy\"", "x"},
        {"\"a\\qb\"", "!Illegal escape sequence in string."},
        {"\"\\u004\"", "!Unexpected end of escape sequence in text string."},
        {"\"\"", ""},
    });
}

TEST(StringExpression, BackslashesInFileNamesByVersion)
{
    const char* const legacy =
        "Backslash encountered while parsing for a filename. In legacy (pre-3.71) scenes, this is NOT interpreted "
        "as the start of an escape sequence. However, for future compatibility it is recommended to use a forward "
        "slash as path separator instead.";
    const char* const modern =
        "Backslash encountered while parsing for a filename. As of version 3.71, this is interpreted as an escape "
        "sequence just like in any other string literal. If this is supposed to be a path separator, use a forward "
        "slash instead.";

    // With no version set, the backslash stays an ordinary character and the advice is given as a
    // warning.
    StringResult result = Read_String("\"C:\\dir\"", true);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, "C:\\dir");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{legacy}));

    // Declaring version 370 gives the same text as declaring none.
    result = Read_String("\"C:\\dir\"", true, parsertest::With_Version(370));
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, "C:\\dir");

    // From 371 on, "\d" is read as an escape, and there is no such escape. The warning is expected
    // along with the error, so that the user learns why a path fails.
    result = Read_String("\"C:\\dir\"", true, parsertest::With_Version(371));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Illegal escape sequence in string.");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{modern}));

    result = Read_String("\"a\\\\b\"", true, parsertest::With_Version(371));
    ASSERT_TRUE(result.ok) << result.error;
    // A doubled backslash is a valid escape and leaves a single one in the name.
    EXPECT_EQ(result.text, "a\\b");

    // Outside file names a backslash is always an escape.
    result = Read_String("\"C:\\dir\"", false);
    // The same literal that passes as a file name fails as a plain string, and without the advice
    // about path separators.
    EXPECT_EQ(result.error, "Illegal escape sequence in string.");
    EXPECT_TRUE(result.warnings.empty());
}

TEST(StringExpression, CharacterSets)
{
    const char* const replaced = "Non-ASCII character has been replaced by space character.";
    // A literal's raw bytes, the settings to read it under, and the text or, after "!", the error.
    struct CharsetRow
    {
        std::string literal;
        int charset; ///< 0 ascii, 1 utf8, 2 sys
        int version; ///< 0: none set
        const char* expected;
        std::vector<std::string> possibleErrors;
    };
    // In the ASCII set the byte E9 becomes a blank with one report for each byte, also when no
    // version is set, but version 310 keeps it as 00E9. As UTF-8, C3 A9 joins into 00E9 and E2 82
    // AC into 20AC. The four-byte sequence lies beyond 16 bits, so one FFFD replaces all of it and
    // the "!" after it is read normally. Sets 2 and 7 fail even for plain "abc".
    const std::vector<CharsetRow> rows = {
        {"caf\xE9", 0, 370, "caf ", {replaced}},
        {"\xE9\xE9", 0, 0, "  ", {replaced, replaced}},
        {"caf\xE9", 0, 310, "caf\\u00E9", {}},
        {"caf\xC3\xA9", 1, 370, "caf\\u00E9", {}},
        {"\xE2\x82\xAC", 1, 370, "\\u20AC", {}},
        {"\xF0\x9F\x98\x80!", 1, 370, "\\uFFFD!", {}},
        {"abc", 2, 370, "!Cannot convert system specific text format to Unicode.", {}},
        {"abc", 7, 370, "!Unsupported text encoding format.", {}},
    };
    for (const CharsetRow& row : rows)
    {
        const StringResult result = Read_String("\"" + row.literal + "\"", false,
                                                [&](MemorySceneData& data)
                                                {
                                                    data.StringEncoding = row.charset;
                                                    if (row.version != 0)
                                                    {
                                                        // The number and the mark that a version was set
                                                        // belong together. Rows with 0 touch neither and so
                                                        // keep the defaults of the harness.
                                                        data.LanguageVersion = row.version;
                                                        data.LanguageVersionSet = true;
                                                    }
                                                });
        if (row.expected[0] == '!')
            EXPECT_EQ(result.error, row.expected + 1) << row.charset;
        else
        {
            EXPECT_TRUE(result.ok) << result.error;
            EXPECT_EQ(result.text, row.expected) << row.charset << " " << row.version;
        }
        // Checked for failing rows too, which must not report replaced characters.
        EXPECT_EQ(result.possibleErrors, row.possibleErrors) << row.charset << " " << row.version;
    }

    // Back to 8 bits: non-ASCII units become blanks, before 3.50 their low
    // bytes.
    parsertest::ParserHarness modern("");
    std::string text;
    ASSERT_TRUE(modern.Open([&](qel::Parser& p) { text = p.UCS2_To_String(u"a\u00e9\u20ac"); }));
    // Each 16-bit unit gives exactly one byte, so the length stays 3.
    EXPECT_EQ(text, "a  ");
    parsertest::ParserHarness legacy("", parsertest::With_Version(300));
    ASSERT_TRUE(legacy.Open([&](qel::Parser& p) { text = p.UCS2_To_String(u"a\u00e9\u20ac"); }));
    // Only the low byte is kept: 00E9 becomes E9 and 20AC becomes AC.
    EXPECT_EQ(text, "a\xE9\xAC");
}

TEST(StringExpression, CaseConversionWarnsAboutNonASCII)
{
    // The doubled backslash leaves the escape to the scene parser, which turns it into one
    // non-ASCII unit before strlwr sees it. A and B are lowered, the unit between them stays as it
    // was, and a single warning says so.
    StringResult result = Read_String("strlwr(\"A\\u00C9B\")");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, "a\\u00C9b");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"Non-ASCII charcater in string, strlwr may not work as expected."}));

    // The same in the other direction: the small accented letter is not raised.
    result = Read_String("strupr(\"a\\u00e9b\")");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.text, "A\\u00E9B");
    EXPECT_EQ(result.warnings,
              (std::vector<std::string>{"Non-ASCII charcater in string, strupr may not work as expected."}));
}

TEST(StringExpression, DatetimeLeavesTheProcessLocaleAlone)
{
    // Were the parser to adopt the user's locale process-wide, LC_TIME would
    // change from "C" to the environment's locale here.
    const char* saved = std::getenv("LC_ALL");
    // Copied because the setenv below may overwrite or move the text that getenv pointed to.
    // Afterwards the old pointer serves only to tell whether the variable was set at all.
    const std::string savedValue = saved != nullptr ? saved : "";
    ::setenv("LC_ALL", "C.UTF-8", 1);
    // Gives the comparison at the end a known starting point.
    std::setlocale(LC_TIME, "C");

    const StringResult result = Read_String("datetime(0, \"%A %B\")");
    // With a null name setlocale only asks for the current setting. The answer is copied, since a
    // later call may overwrite it.
    const std::string after = std::setlocale(LC_TIME, nullptr);

    // The environment is restored before the first ASSERT, which leaves the test when it fails and
    // would otherwise pass the changed LC_ALL on to later tests. A variable that was not set
    // before is removed, not set to an empty text.
    if (saved != nullptr)
        ::setenv("LC_ALL", savedValue.c_str(), 1);
    else
        ::unsetenv("LC_ALL");
    ASSERT_TRUE(result.ok) << result.error;
    // Day 0 is 2000-01-01, which was a Saturday.
    EXPECT_EQ(result.text, "Saturday January");
    EXPECT_EQ(after, "C");
}

TEST(StringExpression, SixteenBitHelpers)
{
    qel_base::UCS2 buffer[8];
    qel::UCS2_Copy(buffer, u"abc");
    EXPECT_EQ(std::u16string(buffer), u"abc");
    // The buffer still holds "abc", so this passes only if a terminator is written after the two
    // copied units, over the old "c".
    qel::UCS2_Copy_N(buffer, u"abcdef", 2);
    EXPECT_EQ(std::u16string(buffer), u"ab");
    // A source shorter than the limit ends the copy at its own terminator.
    qel::UCS2_Copy_N(buffer, u"a", 5);
    EXPECT_EQ(std::u16string(buffer), u"a");

    std::unique_ptr<qel_base::UCS2[]> text(qel::UCS2_Duplicate(u"ab"));
    // The owning pointer itself is passed, so the array may be exchanged for a larger one. The
    // text is therefore fetched with get() only after both calls; a pointer taken earlier could be
    // stale. Appending an empty string must change nothing.
    qel::UCS2_Append(text, u"cd");
    qel::UCS2_Append(text, u"");
    EXPECT_EQ(std::u16string(text.get()), u"abcd");

    // A string sorts before a longer one that begins with it.
    EXPECT_LT(qel::UCS2_Compare(u"ab", u"abc"), 0);
    // Units are compared by their number, not by alphabet: 00E9 is 233 and "z" is 122, so the
    // accented letter comes later.
    EXPECT_GT(qel::UCS2_Compare(u"\u00e9", u"z"), 0);
}

} // namespace

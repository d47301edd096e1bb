// The token reader on scene fragments: numbers, punctuation, comments,
// string literals, reserved words and identifiers, the reader's errors with
// their positions, the byte-order mark, include files and the brace checks.
#include <charconv>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/parsertesthelpers.h"

namespace
{

using namespace qel;
using parsertest::ParserHarness;

/// The tokens of the scene up to End of File, one word each: "num:<value>",
/// "str:<text>", "id:<name>" for undeclared identifiers, the text of the id
/// otherwise. On an error, "error: <text>".
std::string Tokens(const std::string& scene)
{
    // Runs the reader alone over the scene: the callback only calls Read_Token, so no statement is
    // parsed and any sequence of tokens can be tried.
    ParserHarness harness(scene);
    std::string out;
    // Open returns false when an error ends the reading. The words gathered up to then are
    // dropped, so a row such as "1 \x7f" expects only the error text.
    const bool ok = harness.Open(
        [&](Parser& p)
        {
            for (;;)
            {
                p.Read_Token();
                // Tested before the separator is added, so the result has no trailing blank and an
                // empty scene gives an empty string.
                if (p.Token.Token_Id == END_OF_FILE_TOKEN)
                    break;
                if (!out.empty())
                    out += ' ';
                char number[64];
                // Function_Id is the exact token, while Token_Id can be a wider category: a number
                // has FLOAT_FUNCTION_TOKEN in Token_Id and FLOAT_CONSTANT_TOKEN here.
                switch (p.Token.Function_Id)
                {
                case FLOAT_CONSTANT_TOKEN:
                    // 17 significant digits tell any two doubles apart, while a value such as
                    // 1.5e+3 still prints as 1500. An overflowing number prints as inf.
                    std::snprintf(number, sizeof(number), "num:%.17g", p.Token.Token_Float);
                    out += number;
                    break;
                case STRING_LITERAL_TOKEN:
                    // The text is taken as the reader leaves it: in "a\"b" the backslash is still
                    // there, because this token does not resolve escapes.
                    out += "str:" + std::string(p.Token.Token_String);
                    break;
                case UNDECLARED_IDENTIFIER_TOKEN:
                    out += "id:" + std::string(p.Token.Token_String);
                    break;
                default:
                    out += Parser::Token_Text(p.Token.Function_Id);
                    break;
                }
            }
        });
    return ok ? out : "error: " + harness.error;
}

TEST(TokenReader, ReadsTokensOfFragments)
{
    // 255 characters is the longest text accepted; the error rows with 256 characters check the
    // other side of the limit for strings, names and numbers.
    const std::string literal255 = std::string(255, 'a');
    const struct
    {
        // A std::string with an explicit length, so that the row with control bytes can hold a
        // NUL: its 8 bytes run from '1' to '2', and a plain literal would end after the tab.
        std::string scene;
        std::string tokens;
    } rows[] = {
        {"1.5e+3 .5 5. 1e", "num:1500 num:0.5 num:5 num:1"},
        {"1.e5 007 2E-2", "num:100000 num:7 num:0.02"},
        {"1ex 1e+y", "num:1 x num:1 y"},
        {"2e308 1e-400 -1e400", "num:inf num:0 - num:inf"},
        {"a.b", "id:a . (period) id:b"},
        {"colour color COLOUR", "color color id:COLOUR"},
        {"<= >= != < > ! = -", "<= >= != < > ! = -"},
        {"$%&'()*+,/:;?@[\\]^`{|}~", "$ % & ' ( ) * + ,  / : ; ? @ [ \\ ] ^ ` { | } ~"},
        {"/* a /* b */ c */ 1", "num:1"},
        {"1 // comment\n2 // last", "num:1 num:2"},
        {"\"a\\\"b\" 3", "str:a\\\"b num:3"},
        {"\"" + literal255 + "\"", "str:" + literal255},
        {std::string("1\t\0\x1a\r\v\f2", 8), "num:1 num:2"},
        {"sphere 9", "sphere num:9"},
        // Names of one length with the same first, second and last letters.
        {"pigment pigxxnt pigment piGment pigment", "pigment id:pigxxnt pigment id:piGment pigment"},
        {"\xEF\xBB\xBF"
         "7",
         "num:7"},
        {"#sphere A=1", "sphere id:A = num:1"},
        {"", ""},
        // Errors
        {"1.2.3", "error: Unexpected additional '.' in floating-point number"},
        {"#declare A=1.2.3;", "error: Unexpected additional '.' in floating-point number"},
        {"1e5.", "error: Unexpected additional '.' in floating-point number"},
        {"\x01", "error: Illegal character in input file, value is 01."},
        {"1 \x7f", "error: Illegal character in input file, value is 7f."},
        {"\xEF 1", "error: Illegal character in input file, value is ef."},
        {"\xEF\xBB 1", "error: Illegal character in input file, value is ef."},
        {"\"" + std::string(256, 'a') + "\"", "error: String too long."},
        {"\"" + std::string(300, 'a') + "\"", "error: String too long."},
        {std::string(256, 'a'), "error: String too long."},
        {std::string(300, '1'), "error: String too long."},
        {"\"abc", "error: No end quote for string."},
        {"/* never closed", "error: No */ closing comment found."},
        {"/* /* */", "error: No */ closing comment found."},
        {"local", "error: Expected '(', end of file reached instead"},
        {"local A", "error: Expected '(', found 'A' instead"},
        {"local(A]", "error: Expected ')', found ']' instead"},
        {"local(", "error: Expected 'identifier', end of file reached instead"},
        {"## #\n#sphere", "sphere"},
        {std::string(100000, '#'), "error: Directives nested too deeply."},
    };
    // Non-fatal, so one run reports every row that differs.
    for (const auto& row : rows)
        EXPECT_EQ(Tokens(row.scene), row.tokens) << row.scene;
}

TEST(TokenReader, CategoriesAndExactIds)
{
    ParserHarness harness("x 1 red F");
    // The value is set in the scene data before Open; the callback then turns it into an
    // identifier ahead of the first read.
    harness.sceneData->DeclaredVariables["F"] = "2.5";
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            p.Declare_Option_Identifiers();
            // Pairs of category and exact id. The constant 1 and the declared F share the category
            // FLOAT_FUNCTION_TOKEN and differ only in the second id.
            const int expected[][2] = {{VECTOR_FUNCTION_TOKEN, X_TOKEN},
                                       {FLOAT_FUNCTION_TOKEN, FLOAT_CONSTANT_TOKEN},
                                       {COLOR_KEYWORD_TOKEN, RED_TOKEN},
                                       {FLOAT_FUNCTION_TOKEN, FLOAT_IDENTIFIER_TOKEN}};
            for (const auto& ids : expected)
            {
                p.Read_Token();
                EXPECT_EQ(p.Token.Token_Id, ids[0]);
                EXPECT_EQ(p.Token.Function_Id, ids[1]);
            }
        }));
}

TEST(TokenReader, ErrorsPointAtTheTokenInTheFile)
{
    ParserHarness harness("1\n2\n  3.4.5");
    EXPECT_FALSE(harness.Open(
        [](Parser& p)
        {
            // There is no check for End of File: the loop is left through the error that the third
            // number raises.
            for (;;)
                p.Read_Token();
        }));
    const std::vector<parsertest::Report>& reports = harness.Collect();
    // Guards the call of back(); the last report must be the error that ended the parse.
    ASSERT_FALSE(reports.empty());
    const parsertest::Report& error = reports.back();
    EXPECT_EQ(error.identifier, msgid::Error);
    EXPECT_EQ(error.text, "Unexpected additional '.' in floating-point number");
    EXPECT_EQ(error.file, "scene.qel");
    EXPECT_EQ(error.line, 3);
    // Columns count from 0, and the position is the start of the token: the 3 follows two blanks,
    // so it is at 2, while the second '.' would be at 5.
    EXPECT_EQ(error.column, 2);
    EXPECT_EQ(harness.code, qel_base::ErrCannotParseInput);
}

TEST(TokenReader, LastTokenOfAFileWithoutLineFeedKeepsItsLine)
{
    // A name, a number and a string, each touching the end of the file, where the reader meets the
    // end while it is still at the token or just behind it.
    for (const char* scene : {"1\nab", "1\n2.5", "1\n\"s\""})
    {
        ParserHarness harness(scene);
        ASSERT_TRUE(harness.Open(
            [](Parser& p)
            {
                p.Read_Token();
                p.Read_Token();
                EXPECT_EQ(p.Token.Token_Line_No, 2);
                // One more read must give End of File, so the last token is neither lost nor
                // delivered twice.
                p.Read_Token();
                EXPECT_EQ(p.Token.Token_Id, END_OF_FILE_TOKEN);
            }))
            << scene;
    }
}

TEST(TokenReader, ByteOrderMarkSelectsUtf8)
{
    // The literal is split because a hex escape takes every hex digit that follows; "\xBF1" would
    // be read as one escape.
    ParserHarness withMark("\xEF\xBB\xBF"
                           "1");
    // The callback reads no token, so the encoding must already be set by opening the scene.
    ASSERT_TRUE(withMark.Open([](Parser&) {}));
    EXPECT_EQ(withMark.sceneData->StringEncoding, 1);

    ParserHarness without("1");
    ASSERT_TRUE(without.Open([](Parser&) {}));
    EXPECT_EQ(without.sceneData->StringEncoding, 0);
}

TEST(TokenReader, LocalNameSearchesOnlyTheInnermostLevel)
{
    ParserHarness harness("local(A) local(B)");
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            // A goes into level 1, New_Table opens level 2, and B goes there. The level numbers
            // passed to Add_Symbol have to agree with this order.
            p.Add_Symbol(1, "A", FLOAT_IDENTIFIER_TOKEN)->Data = new double(1.0);
            p.New_Table();
            p.Add_Symbol(2, "B", FLOAT_IDENTIFIER_TOKEN)->Data = new double(2.0);
            // A single read takes in the whole local(A) and yields one token for the name. A
            // exists at level 1, yet it comes back as undeclared because level 2 does not hold it.
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, UNDECLARED_IDENTIFIER_TOKEN);
            EXPECT_STREQ(p.Token.Token_String, "A");
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, FLOAT_IDENTIFIER_TOKEN);
            EXPECT_EQ(p.Token.Table_Index, 2);
        }));
}

TEST(TokenReader, IncludeHeaderIsReadFirstAndItsLevelEndsWithIt)
{
    ParserHarness harness("3",
                          [](parsertest::MemorySceneData& data)
                          {
                              // The name is given without an extension, while the stored file is
                              // head.inc; the lookup has to add the ".inc".
                              data.HeaderFile = u"head";
                              data.files[u"head.inc"] = "1 2";
                          });
    std::vector<int> levels;
    std::vector<double> values;
    ASSERT_TRUE(harness.Open(
        [&](Parser& p)
        {
            // Opened before the first read, so 1 and 2 from the header come ahead of the scene's
            // own 3.
            p.Open_Include_Header(harness.sceneData->HeaderFile);
            for (;;)
            {
                p.Read_Token();
                if (p.Token.Token_Id == END_OF_FILE_TOKEN)
                    break;
                values.push_back(p.Token.Token_Float);
                // The level is noted after each read: 2 for both header tokens, and 1 for the 3,
                // which shows that the header's level is gone by then.
                levels.push_back(p.Table_Level_Now());
            }
            EXPECT_EQ(p.Table_Level_Now(), 1);
        }));
    EXPECT_EQ(values, (std::vector<double>{1, 2, 3}));
    EXPECT_EQ(levels, (std::vector<int>{2, 2, 1}));
}

TEST(TokenReader, BraceStackKeepsItsTopAndRefusesOverflow)
{
    // 199 braces fit; the 200th is refused instead of overwriting the top.
    std::string scene = "sphere";
    // Writes exactly kMaxBraceNesting braces, one for each Parse_Begin below, so the last call is
    // the refused one and the trailing 1 is not reached.
    for (int i = 0; i < Parser::kMaxBraceNesting; ++i)
        scene += " {";
    ParserHarness harness(scene + " 1");
    EXPECT_FALSE(harness.Open(
        [](Parser& p)
        {
            // The test supplies the stack itself, since it calls Parse_Begin directly; it must
            // exist before the first brace is recorded.
            p.Brace_Stack.reset(new std::int32_t[Parser::kMaxBraceNesting]);
            p.Read_Token();
            for (int i = 0; i < Parser::kMaxBraceNesting; ++i)
                p.Parse_Begin();
        }));
    EXPECT_EQ(harness.error, "Too many nested '{' braces.");

    // The first '}' matches the brace of sphere. The second finds no open brace and only warns, so
    // reading goes on to cone, where the 1 in place of '{' ends the parse.
    ParserHarness mismatched("sphere { } } cone 1");
    EXPECT_FALSE(mismatched.Open(
        [](Parser& p)
        {
            p.Brace_Stack.reset(new std::int32_t[Parser::kMaxBraceNesting]);
            p.Read_Token();
            p.Parse_Begin();
            p.Parse_End();
            p.Parse_End();
            p.Read_Token();
            p.Parse_Begin();
        }));
    EXPECT_EQ(mismatched.Texts(msgid::Warning), (std::vector<std::string>{"Possible '}' brace missmatch."}));
    EXPECT_EQ(mismatched.error, "Missing { after 'cone', float function 'float constant' found instead");
}

TEST(TokenReader, NumbersReadAsTheNearestDouble)
{
    // Random decimal texts of every length and scale, each read to the
    // double the library's correctly rounded conversion gives.
    std::mt19937 random(8128);
    // Both bounds are inclusive. The fixed seed makes runs repeatable with one standard library,
    // but the distribution's results may differ between libraries.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    std::vector<std::string> texts;
    for (int i = 0; i < 20000; ++i)
    {
        std::string text;
        // Up to 26 digits, well past the 17 that identify a double, so the rounding of surplus
        // digits is tested too.
        const int digits = pick(1, 26);
        for (int d = 0; d < digits; ++d)
            text += char('0' + (d == 0 && pick(0, 3) != 0 ? pick(1, 9) : pick(0, 9)));
        // -1 and 0 mean no point, so no text starts with one. For "1234", 2 gives "12.34" and 4
        // gives "1234.", with the point at the end.
        const int point = pick(-1, digits);
        if (point >= 1)
            text.insert(std::size_t(point), ".");
        // About one text in three gets an exponent of at most two digits. Values stay below 1e66
        // and nonzero ones are no smaller than 1e-65, so the expected conversion neither overflows
        // nor underflows.
        if (pick(0, 2) == 0)
            text += (pick(0, 1) == 0 ? "e" : "E") +
                    std::string(pick(0, 2) == 0   ? "-"
                                : pick(0, 1) == 0 ? "+"
                                                  : "") +
                    std::to_string(pick(0, 40));
        texts.push_back(text);
    }
    // The blank after each text keeps neighbours from joining into one number. A text has at most
    // 31 characters, far below the reader's limit.
    std::string scene;
    for (const std::string& text : texts)
        scene += text + " ";
    ParserHarness harness(scene);
    ASSERT_TRUE(harness.Open(
        [&](Parser& p)
        {
            for (const std::string& text : texts)
            {
                p.Read_Token();
                ASSERT_EQ(p.Token.Function_Id, FLOAT_CONSTANT_TOKEN) << text;
                // Comparing the text as well shows that the reader and the list are still in step,
                // so a wrong value cannot come from a shifted token.
                ASSERT_EQ(std::string(p.Token.Token_String), text) << text;
                double expected = 0.0;
                std::from_chars(text.data(), text.data() + text.size(), expected);
                // Compares the bytes of the two doubles, with no tolerance: a result one unit off
                // in the last place fails.
                ASSERT_EQ(std::memcmp(&p.Token.Token_Float, &expected, sizeof(double)), 0)
                    << text << " read as " << p.Token.Token_Float << " instead of " << expected;
            }
        }));
}

} // namespace

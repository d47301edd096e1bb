// The factor: component selectors, vector literals, the built-in float and
// vector functions with their domain checks, the random streams, the array
// queries and the inside() and trace() queries on objects.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/noise.h"
#include "core/material/warp.h"
#include "core/math/constants.h"
#include "parser/expressiontesthelpers.h"

namespace
{

using namespace parsertest;

// One table entry: an expression, the reader that takes it and the outcome Check compares with
// what Evaluate returns.
struct Row
{
    // Has to hold exactly one expression, because Check also wants the end of the text right after
    // it.
    std::string text;
    Reader reader;
    std::vector<double> values; ///< expected result; empty when an error is expected
    // The complete error text. Left empty, it says that the read must succeed, and only then are
    // the values looked at.
    std::string error;
    // Compared as a whole and in order, also in rows that expect an error, so an extra warning
    // fails the row.
    std::vector<std::string> warnings;
};

// Evaluate builds a new harness for each row, so random streams, declared identifiers and reports
// of one row cannot reach the next. The setup function is handed on to every row of the table.
void Check(const std::vector<Row>& rows,
           const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.text);
        const Evaluation result = Evaluate(row.text, row.reader, setup);
        EXPECT_EQ(result.error, row.error);
        // Success and an error text have to agree: a row without an expected error must be ok, and
        // a row with one must not be.
        EXPECT_EQ(result.ok, row.error.empty());
        if (row.error.empty())
        {
            // The loop below indexes both vectors, so their sizes must match first. A mismatch
            // leaves Check at once, and the remaining rows of the table are not run.
            ASSERT_EQ(result.values.size(), row.values.size());
            // The tolerance is absolute near zero and relative for large values: about 1e-9 for an
            // expected 0, but about 2 for 2147483647 and 1e8 for 1e17.
            for (std::size_t i = 0; i < row.values.size(); ++i)
                EXPECT_NEAR(result.values[i], row.values[i], 1e-9 * (1.0 + std::fabs(row.values[i]))) << i;
            // Evaluate gives an empty string at the end of the text, so a token that the
            // expression should have taken, but left behind, shows up in this comparison.
            EXPECT_EQ(result.next, "");
        }
        EXPECT_EQ(result.warnings, row.warnings);
    }
}

using qel::kPi;

// The reader decides what a single number means. AsVector spreads V.x = 1 to <1, 1, 1>, and it
// accepts "(3).y" because the 3 has become a vector by then, while AsFloat refuses the same text.
TEST(Factor, SelectorsAndVectorLiterals)
{
    // The fixtures give the numbers: V.z + V.y is 3 + 2 = 5, and C.transmit + C.red is 0.5 + 1 =
    // 1.5. UV has two components, so .v works and .z is an error. Literals of one and of six
    // components are refused, and the commas between components may be left out.
    Check({
        {"V.x", AsVector, {1, 1, 1}, "", {}},
        {"-V.x", AsVector, {-1, -1, -1}, "", {}},
        {"V.z + V.y", AsFloat, {5}, "", {}},
        {"(3).y", AsFloat, {}, "Bad operands for period operator.", {}},
        {"(3).y", AsVector, {3, 3, 3}, "", {}},
        {"C.gray", AsFloat, {0.297}, "", {}},
        {"C.transmit + C.red", AsFloat, {1.5}, "", {}},
        {"UV.v", AsFloat, {5}, "", {}},
        {"UV.z", AsFloat, {}, "Bad operands for period operator.", {}},
        {"V.q", AsFloat, {}, "Expected 'x, y, z or color component', undeclared identifier 'q' found instead", {}},
        {"V.vcross", AsFloat, {}, "Expected 'x, y, or z', vector function 'vcross' found instead", {}},
        {"V.rgb",
         AsFloat,
         {},
         "Expected 'red, green, blue, filter, or transmit', color keyword 'rgb' found instead",
         {}},
        {"<1, 2>", AsExpression, {1, 2}, "", {}},
        {"<1, 2, 3, 4, 5>", AsExpression, {1, 2, 3, 4, 5}, "", {}},
        {"<1 2 3>", AsExpression, {1, 2, 3}, "", {}},
        {"<1, 2, 3, 4, 5, 6>", AsExpression, {}, "Expected '>', float function 'float constant' found instead", {}},
        {"<1>", AsExpression, {}, "Expected 'numeric expression', > found instead", {}},
        {"<1, 2, }", AsExpression, {}, "Expected '>', } found instead", {}},
    });
}

/// What reading one expression left: its value, the tokens counted, the
/// token after it and every report with its place.
struct LiteralRead
{
    bool ok = false;
    std::vector<double> values;
    // Stays at -1 when the expression could not be read, so two failed reads compare equal.
    std::int64_t tokens = -1;
    // The token's text followed by " @line:column:position".
    std::string next;
    // Each is the report's text with the same kind of suffix as the next token; progress reports
    // are left out.
    std::vector<std::string> reports;
};

// Reads one expression of any size with the fixtures declared. The results are stored only after
// Parse_Expression has returned, so for a text it refuses the values stay empty and only the
// reports tell what happened.
LiteralRead ReadLiteral(const std::string& text)
{
    ParserHarness harness(text);
    LiteralRead read;
    read.ok = harness.Open(
        [&](qel::Parser& p)
        {
            DeclareFixtures(p);
            qel::Parser::EXPRESS values;
            const int terms = p.Parse_Expression(values);
            read.values.assign(values, values + terms);
            // Taken before the next token is asked for below, so that read cannot change the
            // count.
            read.tokens = p.Token_Count;
            p.Read_Token();
            read.next = p.Token.Token_String + std::string(" @") + std::to_string(p.Token.Token_Line_No) + ":" +
                        std::to_string(p.Token.Token_Col_No) + ":" + std::to_string(p.Token.Token_File_Pos);
        });
    // Reports are collected after the parse has ended, whether it succeeded or not, so the error
    // of a refused literal is among them.
    for (const Report& report : harness.Collect())
        if (report.identifier != qel::msgid::Progress)
            read.reports.push_back(report.text + " @" + std::to_string(report.line) + ":" +
                                   std::to_string(report.column) + ":" + std::to_string(report.position));
    return read;
}

// Every row is read twice, and the two texts differ in one character: a blank or a line end after
// the literal. Both are one character long, so every later token keeps its file offset and only
// its line and column move.
TEST(Factor, VectorLiteralsOnOneLineReadAsTokenByToken)
{
    // A literal whose ">" is followed by a blank can be read whole from the
    // buffer; followed by a line end it is read token by token. Both must
    // give the same bits, count, next token and reports (the reports point
    // at the same places up to the line end). The parenthesis before it
    // leaves the stream with nothing pushed back.
    const struct
    {
        const char* literal;
        // Follows the literal and closes the parenthesis opened before it. Some rows go on with a
        // selector or an operator, to show that the token after ">" is still understood.
        const char* rest;
    } rows[] = {
        {"<1, 2, 3>", ")"},
        {"<-4, 0.658123, -4>", ")"},
        {"< - 4 ,0.5,.25 >", ")"},
        {"<1,2,>", ")"},
        {"<1, 2, 3, 4, 5>", ")"},
        {"<1,2,3,4,5,>", ")"},
        {"<-0, 0, -0.0>", ")"},
        {"<1e3, 2E-2, 3e>", ")"},
        {"<1.5e+2,7.,8>", ")"},
        {"<1, 2, 3>", ".y)"},
        {"<1, 2, 3>", "* 2)"},
        {"<1, 2, 3>", "- <3, 2, 1>)"},
        {"<1, 2, 3>", "= <1, 2, 3>)"},
        {"<1, 2, 3>", "> 2)"},
        {"<1.2.3, 4>", ")"},
        {"<1, 2, 3, 4, 5, 6>", ")"},
        {"<1>", ")"},
        {"<1,>", ")"},
        {"<1 2 3>", ")"},
        {"<12345678901234567890, 1, 2>", ")"},
        {"<0.1, 1e-30, 2>", ")"},
        {"<1, 2 /* c */, 3>", ")"},
        {"<F, 1, 2>", ")"},
        {"<1, -F, 2>", ")"},
        {"<1, --2, 3>", ")"},
        {"<1, +2, 3>", ")"},
        {"<1..2, 3>", ")"},
        {"<1234567.1234567, 12345678.5, 1.12345678>", ")"},
        {"<7., .5, 0000007.0000007, 00000000.00000000>", ")"},
        {"<1.e5, 2.5E1, 3.>", ")"},
        {"<= 2", ")"},
        {"<\n1, 2, 3>", ")"},
    };
    // After "(" the "<" is read before the literal; where a vector is
    // expected, perhaps after blanks, the literal's read takes it too.
    for (const char* before : {"(", "vnormalize(", "vnormalize( \t "})
    {
        for (const auto& row : rows)
        {
            SCOPED_TRACE(before + std::string(row.literal) + row.rest);
            const LiteralRead whole = ReadLiteral(before + std::string(row.literal) + " " + row.rest + " ;");
            const LiteralRead split = ReadLiteral(before + std::string(row.literal) + "\n" + row.rest + " ;");
            EXPECT_EQ(whole.ok, split.ok);
            // A failed assertion ends the test here, since the loop indexes both vectors.
            ASSERT_EQ(whole.values.size(), split.values.size());
            // Compares the bits and not the values, because -0.0 == 0.0 holds; the row "<-0, 0,
            // -0.0>" would otherwise pass with a lost sign.
            for (std::size_t i = 0; i < whole.values.size(); ++i)
                EXPECT_EQ(std::memcmp(&whole.values[i], &split.values[i], sizeof(double)), 0) << i;
            EXPECT_EQ(whole.tokens, split.tokens);
            // Only the text in front of " @" is compared, since the line end gives the next token
            // another line and column. After a failed read both strings are empty, and substr
            // takes them as they are.
            EXPECT_EQ(whole.next.substr(0, whole.next.find(" @")), split.next.substr(0, split.next.find(" @")));
            if (before[0] == '(')
                EXPECT_EQ(whole.reports, split.reports);
            else
            {
                // A vector's checks report at the next token, which the line
                // end moves to a line of its own: the offsets stay the same.
                auto offsets = [](std::vector<std::string> reports)
                {
                    // Cuts the line and column out of the suffix and keeps the offset: "text
                    // @1:23:24" becomes "text @24". The erased part starts behind " @" and ends
                    // with the last colon.
                    for (std::string& report : reports)
                        report.erase(report.rfind(" @") + 2, report.rfind(':') - report.rfind(" @") - 1);
                    return reports;
                };
                EXPECT_EQ(offsets(whole.reports), offsets(split.reports));
            }
        }
    }
    // What a literal read whole leaves: its value, the count and the place
    // of the next token.
    const LiteralRead read = ReadLiteral("(<-4, 0.658123, -.5> ) ;");
    ASSERT_TRUE(read.ok);
    EXPECT_EQ(read.values, (std::vector<double>{-4.0, 0.658123, -0.5}));
    // Eleven tokens run from the first parenthesis to the last, with each minus sign counted on
    // its own; the semicolon that the expression looks at to find its end makes twelve.
    EXPECT_EQ(read.tokens, 12);
    // Counted from 0, the semicolon is character 23 of the text, which is its column; the file
    // position 24 is the place just behind it.
    EXPECT_EQ(read.next, "; @1:23:24");
}

TEST(Factor, VectorLiteralComponentsReadAsTheNearestDouble)
{
    // Literals of random numbers of up to ten digits on each side of the
    // period, read whole, give the library's correctly rounded values.
    std::mt19937 random(2718);
    // Both bounds are included, so pick(0, 9) can give each digit and pick(0, 3) gives 0 in one of
    // four draws on average.
    auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(random); };
    auto digits = [&](int count)
    {
        // The digits may start with zeros, so numbers such as 007.5 are covered too.
        std::string text;
        for (int i = 0; i < count; ++i)
            text += char('0' + pick(0, 9));
        return text;
    };
    for (int i = 0; i < 300; ++i)
    {
        std::vector<std::string> texts;
        std::string literal = "(<";
        for (int c = 0; c < 3; ++c)
        {
            // With 0 the number has nothing in front of the period and starts with it.
            const int whole = pick(0, 10);
            std::string text = digits(whole);
            // A number without whole digits always gets a period and at least one digit, as a lone
            // "." is no number. The others get a period in about three of four cases, perhaps with
            // no digit after it, as in "12.".
            if (whole == 0 || pick(0, 3) != 0)
                text += "." + digits(std::max(whole == 0 ? 1 : 0, pick(0, 10)));
            texts.push_back(text);
            literal += (c > 0 ? ", " : "") + text;
        }
        // The blank behind ">" is what allows the literal to be read whole.
        literal += "> ) ;";
        SCOPED_TRACE(literal);
        const LiteralRead read = ReadLiteral(literal);
        ASSERT_TRUE(read.ok);
        ASSERT_EQ(read.values.size(), 3u);
        for (int c = 0; c < 3; ++c)
        {
            double expected = 0.0;
            // The same characters go to the library, so both sides convert identical text, and the
            // bitwise comparison below notices a difference in the last place.
            std::from_chars(texts[c].data(), texts[c].data() + texts[c].size(), expected);
            EXPECT_EQ(std::memcmp(&read.values[c], &expected, sizeof(double)), 0) << texts[c];
        }
    }
}

// Bad arguments fall into two groups. Some give a limit value and a warning: acos(2) counts as
// acos(1) = 0, asin(-3) as asin(-1), and 1 / 0 gives 1e17. Others, such as atan2(0, 0), pow(0, 0),
// ln(0) and sqrt(-1), end the read with an error.
TEST(Factor, FloatFunctionsAndDomainChecks)
{
    // Integer results are cut towards zero and held in the 32-bit range: div(7, -2) is -3, and
    // int(1e20) + int(-1e20) is 2147483647 - 2147483648 = -1. The bitwise functions cut their
    // arguments too, so 12.9 counts as 12 and 12 | 1 is 13, but a single argument comes back
    // unchanged as 12.9. The four-argument select picks its third argument for zero and its fourth
    // for a positive value.
    Check({
        {"acos(2)", AsFloat, {0}, "", {"Domain error in acos."}},
        {"asin(-3)", AsFloat, {-kPi / 2}, "", {"Domain error in asin."}},
        {"acos(0.5) + asin(0.5)", AsFloat, {kPi / 2}, "", {}},
        {"atan2(0, 0)", AsFloat, {}, "Domain error in atan2!", {}},
        {"atan2(1 0)", AsFloat, {kPi / 2}, "", {}},
        {"pow(0, 0)", AsFloat, {}, "Domain error.", {}},
        {"pow(0, 1) + pow(2, 10)", AsFloat, {1024}, "", {}},
        {"ln(0)", AsFloat, {}, "ln of negative number 0.000000", {}},
        {"log(-2)", AsFloat, {}, "log of negative number -2.000000", {}},
        {"ln(exp(2)) + log(1000)", AsFloat, {5}, "", {}},
        {"sqrt(0)", AsFloat, {0}, "", {}},
        {"sqrt(-1)", AsFloat, {}, "sqrt of negative number -1.000000", {}},
        {"int(-2.7)", AsFloat, {-2}, "", {}},
        {"div(7, -2)", AsFloat, {-3}, "", {}},
        {"mod(-7, 2)", AsFloat, {-1}, "", {}},
        {"int(1e20) + int(-1e20)", AsFloat, {-1}, "", {}},
        {"div(1, 0)", AsFloat, {2147483647}, "", {}},
        {"int(1e300 * 1e300)", AsFloat, {2147483647}, "", {}},
        {"max(3)", AsFloat, {3}, "", {}},
        {"max(1, 5, 2)", AsFloat, {5}, "", {}},
        {"min(4, 2, 8)", AsFloat, {2}, "", {}},
        {"max(1 2)", AsFloat, {}, "Expected ')', float function 'float constant' found instead", {}},
        {"bitwise_and(12, 10)", AsFloat, {8}, "", {}},
        {"bitwise_or(12.9, 1)", AsFloat, {13}, "", {}},
        {"bitwise_xor(5, 1, 8)", AsFloat, {12}, "", {}},
        {"bitwise_or(12.9)", AsFloat, {12.9}, "", {}},
        {"select(-1, 10, 20)", AsFloat, {10}, "", {}},
        {"select(0, 10, 20)", AsFloat, {20}, "", {}},
        {"select(0, 10, 20, 30)", AsFloat, {20}, "", {}},
        {"select(1, 10, 20, 30)", AsFloat, {30}, "", {}},
        {"abs(-2) + ceil(1.2) + floor(-1.2) + sqr(3)", AsFloat, {11}, "", {}},
        {"degrees(pi) + radians(180)", AsFloat, {180 + kPi}, "", {}},
        {"sin(0) + cos(0) + tan(0) + atan(0) + cosh(0) + sinh(0) + tanh(0)", AsFloat, {2}, "", {}},
        {"true + yes + on + false + no + off", AsFloat, {3}, "", {}},
        {"clock + clock_on", AsFloat, {0}, "", {}},
        {"version", AsFloat, {3.71}, "", {}},
        {"F", AsFloat, {2.5}, "", {}},
        {"sum(1)", AsFloat, {}, "Keyword 'sum' can only be used in a function statement.", {}},
        {"1 / 0", AsFloat, {1e17}, "", {"Divide by zero."}},
    });
}

// Operands of different size are brought to the larger one. A number is repeated, so V + 1 is <2,
// 3, 4>, while a vector added to a colour is filled up with zeros, so C + x changes only red and
// keeps transmit at 0.5.
TEST(Factor, VectorFunctions)
{
    // The axis of vaxis_rotate need not have unit length: <0, 0, 2> turns x into y just as a unit
    // axis would.
    Check({
        {"x + 2 * y + 3 * z", AsVector, {1, 2, 3}, "", {}},
        {"vcross(x, y)", AsVector, {0, 0, 1}, "", {}},
        {"vcross(<1, 2, 3> <4, 5, 6>)", AsVector, {-3, 6, -3}, "", {}},
        {"vdot(<1, 2, 3>, <4, 5, 6>)", AsFloat, {32}, "", {}},
        {"vlength(<3, 4, 0>)", AsFloat, {5}, "", {}},
        {"vnormalize(<3, 0, 4>)", AsVector, {0.6, 0, 0.8}, "", {}},
        {"vnormalize(<0, 0, 0>)", AsVector, {0, 0, 0}, "", {"Normalizing zero-length vector."}},
        {"vrotate(<1, 0, 0>, <0, 0, 90>)", AsVector, {0, 1, 0}, "", {}},
        {"vaxis_rotate(<1, 0, 0>, <0, 0, 2>, 90)", AsVector, {0, 1, 0}, "", {}},
        {"V + 1", AsExpression, {2, 3, 4}, "", {}},
        {"C + x", AsExpression, {2, 0, 0, 0, 0.5}, "", {}},
    });
    // Older scenes normalise a zero vector silently.
    Check({{"vnormalize(<0, 0, 0>)", AsVector, {0, 0, 0}, "", {}}},
          [](MemorySceneData& data)
          {
              // The setup runs before the parser is made, so the version already holds when the
              // expression is read.
              data.LanguageVersion = 310;
              data.LanguageVersionSet = true;
          });
}

// The expected vector comes from calling Vector_Turbulence directly with lambda, omega and octaves
// set by name, so two arguments swapped by the parser would give another result.
TEST(Factor, TurbulenceTakesItsArgumentsInOrder)
{
    // The direct call below needs the noise tables, and it comes before this test makes its first
    // parser.
    qel::Initialise_Noise_Tables();
    // The same numbers are written out in the format string below; the two have to be changed
    // together.
    const qel::Vector3d point(0.3, 1.7, -2.2);
    // Octaves are clamped to 1 to 10.
    for (const auto& args : {std::vector<double>{2, 0.5, 0}, std::vector<double>{1.5, 0.7, 30}})
    {
        qel::TurbulenceWarp turbulence;
        turbulence.lambda = static_cast<float>(args[0]);
        // The conversion to float matters: 0.7 as a float is off by about 1e-8, which is more than
        // the tolerance of Check.
        turbulence.omega = static_cast<float>(args[1]);
        // Fits just the two sets above, where 0 becomes 1 and 30 becomes 10. A count within the
        // range would have to be passed on as it is.
        turbulence.octaves = args[2] < 1 ? 1 : 10;
        qel::Vector3d expected;
        qel::Vector_Turbulence(expected, point, turbulence);

        char text[128];
        // %g prints six significant digits, so arguments with more digits would reach the parser
        // rounded and no longer match the expected vector.
        std::snprintf(text, sizeof(text), "vturbulence(%g, %g, %g, <0.3, 1.7, -2.2>)", args[0], args[1], args[2]);
        Check({{text, AsVector, {expected[0], expected[1], expected[2]}, "", {}}});
    }
}

// seed() returns the number of the new stream, counted from 0. Two calls give 0 + 10 * 1 = 10, and
// after two calls rand(2) is still an error.
TEST(Factor, RandomStreams)
{
    Check({
        {"seed(5) + 10 * seed(5)", AsFloat, {10}, "", {}},
        {"rand(seed(0))", AsFloat, {12345.0 / 4294967295.0}, "", {}},
        {"seed(1) + seed(2) + rand(2)", AsFloat, {}, "Illegal random number generator.", {}},
        {"rand(-1)", AsFloat, {}, "Illegal random number generator.", {}},
        {"rand(0)", AsFloat, {}, "Illegal random number generator.", {}},
    });

    // Two streams with the same seed give the same sequence; every value
    // lies in [0, 1].
    ParserHarness harness("seed(42) seed(42) rand(0) rand(1) rand(0) rand(1) (1 ? rand(0) : rand(1)) rand(1)");
    ASSERT_TRUE(harness.Open(
        [](qel::Parser& p)
        {
            // The two seed() calls have to be read first, as they create the streams 0 and 1 that
            // the rest of the text uses.
            p.Parse_Float();
            p.Parse_Float();
            double values[4];
            for (double& value : values)
            {
                // The text alternates between the streams, so even indices hold values of stream 0
                // and odd ones those of stream 1.
                value = p.Parse_Float();
                EXPECT_GE(value, 0.0);
                EXPECT_LE(value, 1.0);
            }
            EXPECT_EQ(values[0], values[1]);
            EXPECT_EQ(values[2], values[3]);
            EXPECT_NE(values[0], values[2]);
            // Both branches of a conditional are read, so both streams
            // advance.
            p.Parse_Float();
            // Stream 0 is asked directly and stream 1 through the last rand(1) of the text. With
            // equal seeds the two agree only if both have advanced equally often, three times each
            // so far.
            EXPECT_EQ(p.Next_Random(0), p.Parse_Float());
        }));
}

// Several queries share one sum, with weights that keep them apart: defined(F) + 2 * defined(Q) is
// 1 only if F is declared and Q is not.
TEST(Factor, StringAndIdentifierQueries)
{
    // strlen gives 3, asc("A") 65 and asc("") 0, which makes 68. Dimensions are numbered from 1
    // and unknown ones have size 0, so the 2 x 3 array gives 2 + 10 * 3 = 32. Subscripts count
    // from 0, which puts A[2][0] out of range.
    Check({
        {"strlen(\"abc\") + asc(\"A\") + asc(\"\")", AsFloat, {68}, "", {}},
        {"strcmp(\"a\", \"b\")", AsFloat, {-1}, "", {}},
        {"strcmp(\"b\" \"b\")", AsFloat, {0}, "", {}},
        {"val(\"2.5x\") + val(\"x\")", AsFloat, {2.5}, "", {}},
        {"strlen(1)", AsFloat, {}, "Expected 'string expression', float function 'float constant' found instead", {}},
        {"file_exists(\"scene.qel\") + 2 * file_exists(\"nothing\")", AsFloat, {1}, "", {}},
        {"defined(F) + 2 * defined(Q)", AsFloat, {1}, "", {}},
        {"defined(pi)",
         AsFloat,
         {0},
         "",
         {"Tried to test whether a reserved keyword is defined. Test result may not be what you expect."}},
        {"dimensions(A)", AsFloat, {2}, "", {}},
        {"dimension_size(A, 0) + dimension_size(A, 9)", AsFloat, {0}, "", {}},
        {"dimension_size(A, 1) + 10 * dimension_size(A 2)", AsFloat, {32}, "", {}},
        {"dimensions(F)",
         AsFloat,
         {},
         "Expected 'array identifier', float function 'float identifier' found instead",
         {}},
        {"A[0][1]", AsFloat, {}, "Attempt to access uninitialized array element.", {}},
        {"A[2][0]", AsFloat, {}, "Array subscript out of range", {}},
        {"A[-1][0]", AsFloat, {}, "Negative subscript", {}},
    });
}

// The direction given to trace() need not have unit length: <0, 0, 3> still hits the unit sphere
// at <0, 0, -1>. A ray that misses gives <0, 0, 0>. P is a sphere as well, but its patch mark
// makes inside() refuse it.
TEST(Factor, ObjectQueries)
{
    Check({
        {"inside(S, <0, 0, 0>) + 2 * inside(S <2, 0, 0>)", AsFloat, {1}, "", {}},
        {"inside(P, <0, 0, 0>)", AsFloat, {}, "Solid object identifier expected.", {}},
        {"inside(F, <0, 0, 0>)", AsFloat, {}, "Object identifier expected.", {}},
        {"trace(S, <0, 0, -5>, <0, 0, 3>)", AsVector, {0, 0, -1}, "", {}},
        {"trace(S, <0, 5, -5>, z)", AsVector, {0, 0, 0}, "", {}},
        {"min_extent(S)", AsVector, {-1, -1, -1}, "", {}},
        {"max_extent(S)", AsVector, {1, 1, 1}, "", {}},
        {"max_extent(F)", AsVector, {}, "Expected ')', float function 'float identifier' found instead", {}},
    });

    // The normal at the hit replaces the value of a vector identifier.
    ParserHarness harness("trace(S, <-5, 0, 0>, x, N) N");
    ASSERT_TRUE(harness.Open(
        [](qel::Parser& p)
        {
            // This test uses the harness directly and not through Evaluate, so it has to declare S
            // and N itself.
            DeclareFixtures(p);
            qel::Vector3d hit, normal;
            p.Parse_Vector(hit);
            EXPECT_EQ(hit, qel::Vector3d(-1, 0, 0));
            // N was declared as <9, 9, 9>, so this second read shows that trace() stored the
            // normal. It must follow the read of trace(), which does the storing.
            p.Parse_Vector(normal);
            EXPECT_EQ(normal, qel::Vector3d(-1, 0, 0));
        }));
}

TEST(Factor, NowCountsDaysSince2000)
{
    const Evaluation result = Evaluate("now", AsFloat);
    // The value below exists only after a successful read.
    ASSERT_TRUE(result.ok);
    // 2020-01-01 is day 7305; no test runs a century later.
    EXPECT_GT(result.values[0], 7305.0);
    // The limits are 20 * 365 + 5 = 7305 and 100 * 365 + 25 = 36525 days, leap days included. The
    // test therefore depends on the clock of the machine being set to a date between them.
    EXPECT_LT(result.values[0], 36525.0);
}

} // namespace

// Float and vector expressions: operator levels, promotion and widening of
// operands of different sizes, comparisons, the conditional operator, the
// entry points and their errors, the language-version dependence and the
// nesting limit.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/expressiontesthelpers.h"

namespace
{

using namespace parsertest;

// One expression and what reading it must give. An empty error means that the expression has to
// succeed; only then are values and next compared. The warnings are compared in both cases, so a
// row without any also demands that none are given.
struct Row
{
    std::string text;
    Reader reader;
    std::vector<double> values; ///< expected result; empty when an error is expected
    std::string error;
    std::vector<std::string> warnings;
    std::string next; ///< the token left after the expression
};

void Check(const Row& row, const Evaluation& result)
{
    SCOPED_TRACE(row.text);
    EXPECT_EQ(result.error, row.error);
    EXPECT_EQ(result.ok, row.error.empty());
    if (row.error.empty())
    {
        // The sizes must agree before the loop indexes both lists by the expected count. On a
        // mismatch ASSERT leaves the function at once, and the remaining checks of the row are not
        // made.
        ASSERT_EQ(result.values.size(), row.values.size());
        // The tolerance grows with the expected value: 1e-12 around 0, but about 1e5 around the
        // 1e17 that a division by zero gives.
        for (std::size_t i = 0; i < row.values.size(); ++i)
            EXPECT_NEAR(result.values[i], row.values[i], 1e-12 * (1.0 + std::fabs(row.values[i]))) << i;
        EXPECT_EQ(result.next, row.next);
    }
    EXPECT_EQ(result.warnings, row.warnings);
}

const std::string kFloatExpected = "Float expected but vector or color expression found.";

TEST(Expressions, EvaluateWithPromotionAndWidening)
{
    // A float meeting a vector is copied to every component, while a shorter vector is filled up
    // with zeros: <1, 2> + <1, 2, 3> is <2, 4, 3>. The reverse does not happen: a vector read as a
    // float, or a color read as a vector, is an error. Dividing by a zero component gives 1e17
    // with one warning for each, so <1, 0, 2> / <0, 1, 0> warns twice. Operators of one level
    // group from the left, so 10 - 2 - 3 is 5.
    const Row rows[] = {
        {"2", AsVector, {2, 2, 2}, "", {}, ""},
        {"<1, 2, 3>", AsFloat, {}, kFloatExpected, {}, ""},
        {"3 + <1, 2, 3>", AsFloat, {}, kFloatExpected, {}, ""},
        {"3 + <1, 2, 3>", AsVector, {4, 5, 6}, "", {}, ""},
        {"<1, 2> + <1, 2, 3>", AsExpression, {2, 4, 3}, "", {}, ""},
        {"<1, 2, 3> - 1", AsExpression, {0, 1, 2}, "", {}, ""},
        {"2 * <1, 2> * <1, 1, 1>", AsExpression, {2, 4, 0}, "", {}, ""},
        {"<1, 0, 2> / <0, 1, 0>", AsExpression, {1e17, 0, 1e17}, "", {"Divide by zero.", "Divide by zero."}, ""},
        {"1 + 2 * 3 - 4 / 2", AsFloat, {5}, "", {}, ""},
        {"10 - 2 - 3", AsFloat, {5}, "", {}, ""},
        {"-2 * -3", AsFloat, {6}, "", {}, ""},
        {"!0 + !2", AsFloat, {1}, "", {}, ""},
        {"+ + 4", AsFloat, {4}, "", {}, ""},
        {"V", AsExpression, {1, 2, 3}, "", {}, ""},
        {"UV + 1", AsExpression, {5, 6}, "", {}, ""},
        {"C", AsExpression, {1, 0, 0, 0, 0.5}, "", {}, ""},
        {"C", AsVector, {}, "Vector expected but color expression found.", {}, ""},
        {"u + v + t", AsExpression, {1, 1, 0, 1}, "", {}, ""},
        {"1, 2", AsFloat, {1}, "", {}, ","},
        {"1 }", AsFloat, {1}, "", {}, "}"},
    };
    for (const Row& row : rows)
        Check(row, Evaluate(row.text, row.reader));
}

TEST(Expressions, ComparisonsLogicAndConditional)
{
    // Comparisons are read only inside parentheses: a bare "1 < 2" yields 1 and leaves "<" unread.
    // Numbers 1e-11 apart count as equal and 1e-9 apart do not, so 5 >= 5 + 1e-11 holds and that
    // row sums to 1 + 1 + 0 + 1 = 3. Vectors compare by component. The result of a conditional has
    // the size of the chosen branch, so the vector in the other branch does not disturb AsFloat.
    const Row rows[] = {
        {"(1 = 1 + 1e-11)", AsFloat, {1}, "", {}, ""},
        {"(1 != 1 + 1e-9)", AsFloat, {1}, "", {}, ""},
        {"(0.5 & 2)", AsFloat, {1}, "", {}, ""},
        {"(0 | 1e-11)", AsFloat, {0}, "", {}, ""},
        {"(2 < 3) + (3 <= 3) + (4 > 5) + (5 >= 5 + 1e-11)", AsFloat, {3}, "", {}, ""},
        {"(<1, 2, 3> = <1, 0, 3>)", AsExpression, {1, 0, 1}, "", {}, ""},
        {"(1 < <0, 2, 3>)", AsExpression, {0, 1, 1}, "", {}, ""},
        {"(1 ? 2 : <1, 2, 3>)", AsFloat, {2}, "", {}, ""},
        {"(1 ? 2 : <1, 2, 3>)", AsVector, {2, 2, 2}, "", {}, ""},
        {"(0 ? 2 : <1, 2, 3>)", AsExpression, {1, 2, 3}, "", {}, ""},
        {"(0 ? 1 : 0 ? 2 : 3)", AsFloat, {3}, "", {}, ""},
        {"(<1, 0, 0> ? 1 : 2)", AsFloat, {}, "Conditional must evaluate to a float.", {}, ""},
        {"(1 ? 2 3)", AsFloat, {}, "Expected ':', float function 'float constant' found instead", {}, ""},
        {"1 < 2", AsFloat, {1}, "", {}, "<"},
        {"(\"abc\" < \"abd\")", AsFloat, {1}, "", {}, ""},
        {"(\"ab\" < \"abc\")", AsFloat, {1}, "", {}, ""},
        {"(\"b\" >= \"abc\") + (\"x\" = \"x\") + (\"x\" != \"x\")", AsFloat, {2}, "", {}, ""},
        {"(\"ab\" + 1)", AsFloat, {}, "Expected 'string comparison operator', + found instead", {}, ""},
        {"(\"ab\" < 1)",
         AsFloat,
         {},
         "Expected 'string expression', float function 'float constant' found instead",
         {},
         ""},
    };
    for (const Row& row : rows)
        Check(row, Evaluate(row.text, row.reader));
}

TEST(Expressions, EntryPointsAndTheirErrors)
{
    // AsOptional gives 1 and leaves the token when no expression follows, but a color keyword is
    // an error and not an absent value. AsSigned skips leading plus signs and then wants a
    // constant, at most with a minus directly before it, so "- + 3" and an identifier fail.
    // AsScale turns zero components into 1 with a warning for each.
    const Row rows[] = {
        {"}", AsOptional, {1}, "", {}, "}"},
        {"3 }", AsOptional, {3}, "", {}, "}"},
        {"rgb", AsOptional, {}, "Expected 'numeric expression', color keyword 'rgb' found instead", {}, ""},
        {"+ + -3", AsSigned, {-3}, "", {}, ""},
        {"7", AsSigned, {7}, "", {}, ""},
        {"- + 3", AsSigned, {}, "Expected 'float constant', + found instead", {}, ""},
        {"F", AsSigned, {}, "Expected 'float constant', float function 'float identifier' found instead", {}, ""},
        {"<0, 2, 0>",
         AsScale,
         {1, 2, 1},
         "",
         {"Illegal Value: Scale X by 0.0. Changed to 1.0.", "Illegal Value: Scale Z by 0.0. Changed to 1.0."},
         ""},
        {"(", AsFloat, {}, "Expected 'numeric expression', End of File found instead", {}, ""},
        {"(1", AsFloat, {}, "Expected ')', End of File found instead", {}, ""},
        {"sphere", AsFloat, {}, "Expected 'numeric expression', sphere found instead", {}, ""},
        {"undefined",
         AsFloat,
         {},
         "Expected 'numeric expression', undeclared identifier 'undefined' found instead",
         {},
         ""},
    };
    for (const Row& row : rows)
        Check(row, Evaluate(row.text, row.reader));
}

TEST(Expressions, OldLanguageVersionsReadOneFactor)
{
    const auto version = [](int v)
    {
        // The inner function is called after version has returned, so it has to hold v by value.
        return [v](MemorySceneData& data)
        {
            data.LanguageVersion = v;
            data.LanguageVersionSet = true;
        };
    };
    // At version 1.0 the expression ends after its first factor and the "+" is left over. At 1.5
    // the whole sum is read, and parentheses bring the full expression back even at 1.0.
    Check({"1 + 2", AsFloat, {1}, "", {}, "+"}, Evaluate("1 + 2", AsFloat, version(100)));
    Check({"1 + 2", AsFloat, {3}, "", {}, ""}, Evaluate("1 + 2", AsFloat, version(150)));
    Check({"(1 + 2)", AsFloat, {3}, "", {}, ""}, Evaluate("(1 + 2)", AsFloat, version(100)));
}

TEST(Expressions, NestingIsBoundedWithALocatedError)
{
    const std::string tooDeep = "Expression nested too deeply.";
    const std::string open(100, '('), close(100, ')');
    Check({"100 parentheses", AsFloat, {1}, "", {}, ""}, Evaluate(open + "1" + close, AsFloat));

    const struct
    {
        std::string text;
    } deep[] = {
        {std::string(5000, '(') + "1"},
        {std::string(5000, '-') + "1"},
        {"(" +
         []
         {
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "1?";
             return s;
         }()},
        {std::string(5000, '<') + "1"},
        {[]
         {
             std::string s;
             for (int i = 0; i < 5000; ++i)
                 s += "abs(";
             return s;
         }()},
    };
    // Each text nests through another construct: parentheses, signs, conditionals, vectors and
    // function calls. All of them must reach the limit and end in an ordinary error before the
    // recursion uses up the stack. None is closed, because the parse has to stop long before the
    // end of the text.
    for (const auto& row : deep)
    {
        ParserHarness harness(row.text);
        EXPECT_FALSE(harness.Open([](qel::Parser& p) { p.Parse_Float(); }));
        EXPECT_EQ(harness.error, tooDeep);
        // The error carries the place where the nesting went too deep.
        const std::vector<Report>& reports = harness.Collect();
        // The list must not be empty, since back() is undefined on an empty vector.
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().file, "scene.qel");
        EXPECT_EQ(reports.back().line, 1);
    }

    // Every sign is a factor of its own: the chain stops at the same depth
    // with or without a constant at its end.
    const struct
    {
        std::string text;
        bool ok;
        double value;
    } signs[] = {
        {std::string(255, '-') + "1", true, -1.0},
        {std::string(256, '-') + "1", false, 0.0},
        {"(" + std::string(253, '-') + "2)", true, -2.0},
        {"(" + std::string(254, '-') + "2)", false, 0.0},
        {std::string(254, '-') + "pi", true, 3.141592653589793},
        {std::string(256, '-') + "pi", false, 0.0},
    };
    // The limit is pinned from both sides: 255 signs before a constant pass and 256 fail. Inside
    // parentheses 253 pass and 254 fail, so the pair costs two levels. An odd number of signs
    // negates, hence -1 and -2, while the 254 before pi cancel out.
    for (const auto& row : signs)
    {
        ParserHarness harness(row.text);
        double value = 0.0;
        EXPECT_EQ(harness.Open([&](qel::Parser& p) { value = p.Parse_Float(); }), row.ok) << row.text.size();
        if (row.ok)
            EXPECT_EQ(value, row.value) << row.text.size();
        else
            EXPECT_EQ(harness.error, tooDeep) << row.text.size();
    }
}

} // namespace

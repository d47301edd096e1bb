// The factor, innermost level of the expression evaluator: numbers,
// identifiers of every numeric kind, vector literals, parenthesised
// expressions, unary prefixes, one component selector, and the built-in
// float and vector functions and constants of the language, with the scene's
// random-number streams and the inside() and trace() queries on objects.
//
// Keywords and their arguments (float functions):
//   abs acos acosh asin asinh atan atanh cos cosh sin sinh tan tanh ceil
//   floor exp int ln log sqrt sqr degrees radians: (x)
//   atan2 div mod pow: (a, b)          max min bitwise_and/or/xor: (list)
//   select (a, b, c [, d])             seed (x) rand (x)
//   asc strlen val file_exists (string) strcmp (string, string)
//   vdot (v, v) vlength (v)             defined (identifier)
//   dimensions (array) dimension_size (array, n)
//   clock clock_on now pi version true yes on false no off   inside (...)
// Vector functions: x y z vaxis_rotate vcross vnormalize vrotate vturbulence
//   trace min_extent max_extent.
// Spline identifiers are called as S(t) or S(t, kind).
#include "core/math/constants.h"
#include "parser/parser.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/image/image.h"
#include "base/safemath.h"
#include "core/material/imagemap.h"
#include "core/material/noise.h"
#include "core/material/pattern_indirect.h"
#include "core/material/pigment.h"
#include "core/material/warp.h"
#include "core/math/transform.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/object.h"

namespace qel
{

using qel_base::SaturateToInt32;

namespace
{

// Tolerance within which a value counts as zero. "!" uses it to decide truth, so !1.0e-11 gives 1
// while !0.001 gives 0, and atan2 uses it to refuse two vanishing arguments.
constexpr double kTruthEpsilon = 1.0e-10;

/// The random streams: state := state x 1812433253 + 12345 (mod 2^32).
constexpr std::uint32_t kRandomMultiplier = 1812433253u;
constexpr std::uint32_t kRandomIncrement = 12345u;
// This is 2^32 - 1, the largest state a stream can hold, so the quotient runs from 0 to 1 with
// both ends included.
constexpr double kRandomDivisor = 4294967295.0;

/// Grey of a colour's red, green and blue.
constexpr double kGreyRed = 0.297;
// The three weights add up to 1, so a colour with equal red, green and blue keeps its level: <1,
// 1, 1> gives 1, and pure red gives 0.297.
constexpr double kGreyGreen = 0.589;
constexpr double kGreyBlue = 0.114;

/// Seconds from 1970-01-01 to 2000-01-01 00:00:00 UTC.
constexpr std::int64_t kEpoch2000Seconds = 946684800;

/// A scene value narrowed to single precision; values beyond the float
/// range become the largest float of their sign.
inline float To_Float(double value)
{
    // The limit is applied before the cast because converting a double outside the float range is
    // undefined behaviour in C++. A NaN fails both comparisons and passes through as NaN.
    const double limit = std::numeric_limits<float>::max();
    return static_cast<float>(value > limit ? limit : (value < -limit ? -limit : value));
}

/// A float result fills every requested component.
inline void Store_Float(Parser::EXPRESS& values, int terms, double value)
{
    // Here terms is the count the caller asked for, so a float promotes itself: 5 read where three
    // components are wanted becomes <5, 5, 5>.
    for (int i = 0; i < terms; ++i)
        values[i] = value;
}

/// A vector result fills three components and raises the count to 3.
inline void Store_Vector(Parser::EXPRESS& values, int& terms, const Vector3d& v)
{
    // Components 3 and 4 are left as they were. The count is raised but not lowered, so a caller
    // that asked for 5 still sees 5 and finds its own earlier contents in the last two.
    values[0] = v[0];
    values[1] = v[1];
    values[2] = v[2];
    if (terms < 3)
        terms = 3;
}

} // namespace

// --------------------------------------------------------------------------
// Parse_Factor

void Parser::Parse_Factor(EXPRESS& values, int& terms)
{
    // Counts this factor towards the nesting depth until the method returns, including the early
    // return after a unary prefix.
    Expression_Guard guard(*this);

    // On entry terms is the number of components wanted; the cases below overwrite it with the
    // number found. The request is kept here because a component selector has to shrink or spread
    // its result to it.
    const int calledTerms = terms;
    const bool savedOkToDeclare = Ok_To_Declare;
    // The flag is raised for this factor and put back on both ways out: before the recursion of a
    // unary prefix, and ahead of the selector at the end.
    Ok_To_Declare = true;
    Read_Token();

    // Unary prefixes; the operand applies its own component selector.
    while (Token.Token_Id == PLUS_TOKEN)
        Read_Token();
    // A leading "+" has been skipped by now, and the recursion deals with further prefixes, so "+
    // - + 3" arrives at -3. Since the recursive call also reads the selector, -V.y means -(V.y).
    if (Token.Token_Id == DASH_TOKEN || Token.Token_Id == EXCLAMATION_TOKEN)
    {
        const bool negate = Token.Token_Id == DASH_TOKEN;
        Ok_To_Declare = savedOkToDeclare;
        Parse_Factor(values, terms);
        // The loop runs to the count the operand returned, not the count requested, so a negated
        // vector has all its components negated. For "!" the result is per component: !<0, 2, 0>
        // gives <1, 0, 1>.
        for (int i = 0; i < terms; ++i)
            values[i] = negate ? -values[i] : (std::fabs(values[i]) <= kTruthEpsilon ? 1.0 : 0.0);
        return;
    }

    // Each case leaves its value in values and its component count in terms. Cases that take their
    // value from the token must do so before reading another token, as that would replace it.
    switch (Token.Token_Id)
    {
    case FLOAT_FUNCTION_TOKEN:
        Store_Float(values, terms, Parse_Float_Function(Token.Function_Id));
        break;

    case SQR_TOKEN:
    {
        const double x = Parse_Float_Param();
        Store_Float(values, terms, x * x);
        break;
    }

    case VECTOR_FUNCTION_TOKEN:
    {
        Vector3d v;
        Parse_Vector_Function(Token.Function_Id, v);
        Store_Vector(values, terms, v);
        break;
    }

    // The slots run red, green, blue, filter, transmit, which is the numbering
    // Parse_Component_Selector relies on. An identifier without data reads as zeros.
    case COLOUR_IDENTIFIER_TOKEN:
    {
        const qel_base::TransColour* colour = static_cast<const qel_base::TransColour*>(Token.Data);
        for (int i = 0; i < 5; ++i)
            values[i] = colour != nullptr ? (*colour)[i] : 0.0;
        terms = 5;
        break;
    }

    case LEFT_ANGLE_TOKEN:
        Parse_Vector_Literal(values, terms);
        break;

    // The inner expression sets terms itself. The selector is read after the closing parenthesis,
    // so (A + B).x selects from the finished sum.
    case LEFT_PAREN_TOKEN:
        Parse_Conditional_Expression(values, terms);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        break;

    case U_TOKEN:
        values[0] = 1.0;
        values[1] = 0.0;
        terms = 2;
        break;

    case V_TOKEN:
        values[0] = 0.0;
        values[1] = 1.0;
        terms = 2;
        break;

    // "t" is the unit vector of the fourth component, which matches the index 3 that ".t" selects.
    case T_TOKEN:
        values[0] = 0.0;
        values[1] = 0.0;
        values[2] = 0.0;
        values[3] = 1.0;
        terms = 4;
        break;

    case UV_VECTOR_IDENTIFIER_TOKEN:
    {
        const Vector2d* v = static_cast<const Vector2d*>(Token.Data);
        values[0] = v != nullptr ? (*v)[0] : 0.0;
        values[1] = v != nullptr ? (*v)[1] : 0.0;
        terms = 2;
        break;
    }

    case VECTOR_4D_IDENTIFIER_TOKEN:
    {
        const double* v = static_cast<const double*>(Token.Data);
        for (int i = 0; i < 4; ++i)
            values[i] = v != nullptr ? v[i] : 0.0;
        terms = 4;
        break;
    }

    case FUNCTION_IDENTIFIER_TOKEN:
        Store_Float(values, terms, Parse_Float_Function_Call());
        break;

    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
        Parse_Vector_Function_Call(values, terms);
        break;

    // Zeroing first means that any component the spline call does not write reads as 0 rather than
    // as a leftover of an earlier expression.
    case SPLINE_IDENTIFIER_TOKEN:
        for (double& component : values)
            component = 0.0;
        terms = 5;
        Parse_Spline_Call(values, terms);
        break;

    default:
        Expectation_Error("Expected", "numeric expression");
    }

    // The caller's flag is restored before the selector is looked for, because that lookahead
    // token may already belong to whatever follows the factor.
    Ok_To_Declare = savedOkToDeclare;
    Parse_Component_Selector(values, terms, calledTerms);
}

bool Parser::Parse_Constant_Factor(EXPRESS& values, int& terms)
{
    // Parse_Factor's own steps for these two forms: the same reads under
    // the same flags and nesting depth.
    Expression_Guard guard(*this);
    // A shortcut for a literal number, with or without minus signs. A false return means that the
    // token has been put back and values and terms are untouched, so the caller can go on with
    // Parse_Factor as if nothing had been read.
    const int calledTerms = terms;
    const bool savedOkToDeclare = Ok_To_Declare;
    Ok_To_Declare = true;
    Read_Token();
    if (Token.Token_Id == DASH_TOKEN)
    {
        // The sign's operand is a factor with a frame of its own.
        Ok_To_Declare = savedOkToDeclare;
        // When the operand is no literal, the inner call has returned its token, so Parse_Factor
        // reads the same operand from its start. The sign itself is already consumed, which is why
        // this branch ends in true either way: -3 takes the short path and -V the long one.
        if (!Parse_Constant_Factor(values, terms))
            Parse_Factor(values, terms);
        for (int i = 0; i < terms; ++i)
            values[i] = -values[i];
        return true;
    }
    Ok_To_Declare = savedOkToDeclare;
    // Anything but a literal number is declined here, including "+" and "!" prefixes, which
    // Parse_Factor handles.
    if (Token.Token_Id != FLOAT_FUNCTION_TOKEN || Token.Function_Id != FLOAT_CONSTANT_TOKEN)
    {
        Unget_Token();
        return false;
    }
    Store_Float(values, terms, Token.Token_Float);
    Parse_Component_Selector(values, terms, calledTerms);
    return true;
}

bool Parser::Parse_Buffered_Vector_Factor(EXPRESS& values, int& terms)
{
    // Parse_Constant_Factor would read the "<" and give it back, then
    // Parse_Factor read it again and the literal after it, one level deeper
    // (this margin keeps every depth check of theirs from firing).
    if (Expression_Depth + 3 >= kMaxExpressionDepth)
        return false;
    const int calledTerms = terms;
    // A token that was put back is still the current one and has to be "<" for the shortcut to
    // apply. Clearing the flag consumes it; if the literal cannot be taken from the buffer the
    // flag is set again, so a false return leaves the input as it was found.
    if (Token.Unget_Token)
    {
        if (Token.Token_Id != LEFT_ANGLE_TOKEN)
            return false;
        Token.Unget_Token = false;
        if (!Read_Buffered_Vector_Literal(values, terms))
        {
            Token.Unget_Token = true;
            return false;
        }
    }
    else if (!Read_Buffered_Vector_Literal(values, terms, true))
        return false;
    // The literal is complete; the guard gives the selector the same nesting level that it has
    // inside Parse_Factor.
    Expression_Guard guard(*this);
    Parse_Component_Selector(values, terms, calledTerms);
    return true;
}

void Parser::Parse_Component_Selector(EXPRESS& values, int& terms, int calledTerms)
{
    // One token of lookahead decides: without a period it is put back, and both the value and its
    // count stay as the factor left them.
    Read_Token();
    if (Token.Token_Id != PERIOD_TOKEN)
    {
        Unget_Token();
        return;
    }

    Read_Token();
    // The value -1 stands for no component chosen. The error branches below rely on their error
    // calls not returning, since -1 would otherwise be used as an index.
    int component = -1;
    double selected = 0.0;
    bool grey = false;
    // Several names share a slot: x, red and u are 0, y, green and v are 1, z and blue are 2, and
    // filter and t are both 3. The value does not remember its kind, so a colour may be asked for
    // .x and a vector for .red.
    switch (Token.Token_Id)
    {
    case VECTOR_FUNCTION_TOKEN:
        switch (Token.Function_Id)
        {
        case X_TOKEN:
            component = 0;
            break;
        case Y_TOKEN:
            component = 1;
            break;
        case Z_TOKEN:
            component = 2;
            break;
        default:
            Expectation_Error("Expected", "x, y, or z");
        }
        break;
    case COLOR_KEYWORD_TOKEN:
        switch (Token.Function_Id)
        {
        case RED_TOKEN:
            component = 0;
            break;
        case GREEN_TOKEN:
            component = 1;
            break;
        case BLUE_TOKEN:
            component = 2;
            break;
        case FILTER_TOKEN:
            component = 3;
            break;
        case TRANSMIT_TOKEN:
            component = 4;
            break;
        case GRAY_TOKEN:
            grey = true;
            break;
        default:
            Expectation_Error("Expected", "red, green, blue, filter, or transmit");
        }
        break;
    case U_TOKEN:
        component = 0;
        break;
    case V_TOKEN:
        component = 1;
        break;
    case T_TOKEN:
        component = 3;
        break;
    default:
        Expectation_Error("Expected", "x, y, z or color component");
    }

    if (grey)
        selected = kGreyRed * values[0] + kGreyGreen * values[1] + kGreyBlue * values[2];
    else
    {
        // Compares with the count actually found, so <1, 2>.z is an error even when the caller
        // asked for three components or more.
        if (component >= terms)
            Error("Bad operands for period operator.");
        selected = values[component];
    }
    // The selected float replaces the whole value: the components the
    // vector had beyond the requested count are no longer part of it.
    Store_Float(values, calledTerms, selected);
    // For <7, 8, 9>.y with one component requested, values becomes 8, 0, 0, 0, 0 and terms becomes
    // 1; with three requested it becomes 8, 8, 8, 0, 0 and terms 3.
    for (int i = calledTerms; i < 5; ++i)
        values[i] = 0.0;
    terms = calledTerms;
}

void Parser::Parse_Vector_Literal(EXPRESS& values, int& terms)
{
    // The buffered reader is tried first. The token path below depends on a failed attempt having
    // left the input in place, as it starts again at the first component.
    if (Read_Buffered_Vector_Literal(values, terms))
        return;
    values[0] = Parse_Float();
    Parse_Comma();
    values[1] = Parse_Float();
    Parse_Comma();
    terms = 2;
    // Two components are required and up to three more are optional. In <1, 2, 3> the loop peeks
    // at 3, stores it and sets terms to 3, then peeks at ">" and stops. Parse_Comma is also called
    // after the last component, so it has to accept a missing comma.
    for (int component = 2; component < 5; ++component)
    {
        Read_Token();
        Unget_Token();
        // The token has been put back but its id can still be inspected, so the test costs no
        // input and Parse_Float reads the component from its beginning.
        if (!Starts_Numeric_Expression(Token.Token_Id))
            break;
        values[component] = Parse_Float();
        Parse_Comma();
        terms = component + 1;
    }
    Get_Expected_Token(RIGHT_ANGLE_TOKEN);
}

// --------------------------------------------------------------------------
// Float functions

void Parser::Parse_Float_List(int functionId, double& result)
{
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    result = Parse_Float();
    for (;;)
    {
        // The comma is tested here rather than through Parse_Comma because its presence decides
        // whether another operand follows.
        Read_Token();
        if (Token.Token_Id != COMMA_TOKEN)
        {
            Unget_Token();
            break;
        }
        const double next = Parse_Float();
        switch (functionId)
        {
        case MAX_TOKEN:
            if (next > result)
                result = next;
            break;
        case MIN_TOKEN:
            if (next < result)
                result = next;
            break;
        default:
        {
            // Bitwise operations work on the values truncated to 32-bit
            // integers; a single value is returned unchanged.
            std::int32_t bits = SaturateToInt32(result);
            const std::int32_t operand = SaturateToInt32(next);
            if (functionId == BITWISE_AND_TOKEN)
                bits &= operand;
            else if (functionId == BITWISE_OR_TOKEN)
                bits |= operand;
            else
                bits ^= operand;
            result = bits;
            break;
        }
        }
    }
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
}

double Parser::Parse_Float_Function(int functionId)
{
    // The keyword is already read. Constants and identifiers take their value from that current
    // token; the functions go on to read their own argument list, parentheses included.
    switch (functionId)
    {
    case FLOAT_CONSTANT_TOKEN:
        return Token.Token_Float;
    case FLOAT_IDENTIFIER_TOKEN:
        return Token.Data != nullptr ? *static_cast<const double*>(Token.Data) : 0.0;

    case SEED_TOKEN:
        return Create_Random_Stream(SaturateToInt32(Parse_Float_Param()));
    case RAND_TOKEN:
        return Next_Random(SaturateToInt32(Parse_Float_Param()));

    case CLOCK_TOKEN:
        return Clock_Value;
    case CLOCK_ON_TOKEN:
        return Clock_Given ? 1.0 : 0.0;
    case PI_TOKEN:
        return kPi;
    case VERSION_TOKEN:
        // The language version is kept as a whole number of hundredths, so 350 is reported as 3.5.
        return Scene_Data->LanguageVersion / 100.0;
    case TRUE_TOKEN:
    case YES_TOKEN:
    case ON_TOKEN:
        return 1.0;
    case FALSE_TOKEN:
    case NO_TOKEN:
    case OFF_TOKEN:
        return 0.0;
    case NOW_TOKEN:
    {
        const std::int64_t microseconds =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count() -
            kEpoch2000Seconds * 1000000;
        // The result is in days, with the time of day as its fraction: noon UTC on 2 January 2000
        // is 129600 seconds after the epoch and gives 1.5.
        return microseconds * 1.0e-6 / 86400.0;
    }
    case DEFINED_TOKEN:
        return Parse_Ifdef_Condition() ? 1.0 : 0.0;
    case INSIDE_TOKEN:
        return Parse_Inside();

    case SUM_TOKEN:
    case PROD_TOKEN:
        Only_In_Error(Token_Text(functionId), "function");

    default:
        // The three groups are asked in turn. Each tests the function id before it reads anything,
        // so a group that declines leaves the argument list untouched for the next one.
        if (const std::optional<double> value = Parse_Math_Function(functionId))
            return *value;
        if (const std::optional<double> value = Parse_String_Float_Function(functionId))
            return *value;
        if (const std::optional<double> value = Parse_Vector_Array_Float_Function(functionId))
            return *value;
        Expectation_Error("Expected", "numeric expression");
    }
}

/// The arithmetic functions and "select": none when the function is not one.
std::optional<double> Parser::Parse_Math_Function(int functionId)
{
    double a = 0.0;
    double b = 0.0;
    switch (functionId)
    {
    case ABS_TOKEN:
        return std::fabs(Parse_Float_Param());
    case ACOS_TOKEN:
    case ASIN_TOKEN:
    {
        a = Parse_Float_Param();
        // Values outside the domain, often the product of rounding, are pulled to the nearer end
        // with a warning instead of yielding NaN: acos(1.2) becomes acos(1), which is 0.
        if (a > 1.0 || a < -1.0)
        {
            Warning(functionId == ACOS_TOKEN ? "Domain error in acos." : "Domain error in asin.");
            a = a > 1.0 ? 1.0 : -1.0;
        }
        return functionId == ACOS_TOKEN ? std::acos(a) : std::asin(a);
    }
    case ACOSH_TOKEN:
        return std::acosh(Parse_Float_Param());
    case ASINH_TOKEN:
        return std::asinh(Parse_Float_Param());
    case ATANH_TOKEN:
        return std::atanh(Parse_Float_Param());
    case COSH_TOKEN:
        return std::cosh(Parse_Float_Param());
    case SINH_TOKEN:
        return std::sinh(Parse_Float_Param());
    case TANH_TOKEN:
        return std::tanh(Parse_Float_Param());
    case ATAN_TOKEN:
        return std::atan(Parse_Float_Param());
    case ATAN2_TOKEN:
        Parse_Float_Pair(a, b);
        // std::atan2 would return a value for two zeros, but no direction is defined there, so the
        // scene is stopped instead.
        if (std::fabs(a) <= kTruthEpsilon && std::fabs(b) <= kTruthEpsilon)
            Error("Domain error in atan2!");
        return std::atan2(a, b);
    case CEIL_TOKEN:
        return std::ceil(Parse_Float_Param());
    case FLOOR_TOKEN:
        return std::floor(Parse_Float_Param());
    case EXP_TOKEN:
        return std::exp(Parse_Float_Param());
    case SIN_TOKEN:
        return std::sin(Parse_Float_Param());
    case COS_TOKEN:
        return std::cos(Parse_Float_Param());
    case TAN_TOKEN:
        return std::tan(Parse_Float_Param());
    case INT_TOKEN:
        return SaturateToInt32(Parse_Float_Param());
    case LN_TOKEN:
        a = Parse_Float_Param();
        // Zero is refused as well, despite the wording of the message, because its logarithm is
        // minus infinity. The square root below does accept zero.
        if (a <= 0.0)
            Error("ln of negative number %lf", a);
        return std::log(a);
    case LOG_TOKEN:
        a = Parse_Float_Param();
        if (a <= 0.0)
            Error("log of negative number %lf", a);
        return std::log10(a);
    case SQRT_TOKEN:
        a = Parse_Float_Param();
        if (a < 0.0)
            Error("sqrt of negative number %lf", a);
        return std::sqrt(a);
    case DEGREES_TOKEN:
        return Parse_Float_Param() / kDegreesToRadians;
    case RADIANS_TOKEN:
        return Parse_Float_Param() * kDegreesToRadians;
    case DIV_TOKEN:
        Parse_Float_Pair(a, b);
        // The quotient is formed in floating point and then cut to an integer, so div(7, 2) goes
        // through 3.5 to 3.
        return SaturateToInt32(a / b);
    case MOD_TOKEN:
        Parse_Float_Pair(a, b);
        // The remainder takes the sign of the first argument: mod(-7, 3) is -1, not 2.
        return std::fmod(a, b);
    case POW_TOKEN:
        Parse_Float_Pair(a, b);
        // std::pow(0, 0) would return 1 without complaint; the language treats it as an error.
        if (a == 0.0 && b == 0.0)
            Error("Domain error.");
        return std::pow(a, b);
    case MAX_TOKEN:
    case MIN_TOKEN:
    case BITWISE_AND_TOKEN:
    case BITWISE_OR_TOKEN:
    case BITWISE_XOR_TOKEN:
        Parse_Float_List(functionId, a);
        return a;

    case SELECT_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        // All the alternatives are parsed whichever one is chosen, so a rand() in an unused one
        // still advances its stream.
        const double selector = Parse_Float();
        Parse_Comma();
        const double negative = Parse_Float();
        Parse_Comma();
        const double third = Parse_Float();
        Read_Token();
        double result;
        if (Token.Token_Id == COMMA_TOKEN)
        {
            const double positive = Parse_Float();
            // With four arguments zero has a value of its own: select(0, 10, 20, 30) is 20 and
            // select(2, 10, 20, 30) is 30. With three, zero and positive selectors share the last
            // one, so select(2, 10, 20) is 20.
            result = selector < 0.0 ? negative : (selector == 0.0 ? third : positive);
        }
        else
        {
            Unget_Token();
            result = selector < 0.0 ? negative : third;
        }
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return result;
    }
    default:
        return std::nullopt;
    }
}

/// The functions of strings and file names: none when the function is not one.
std::optional<double> Parser::Parse_String_Float_Function(int functionId)
{
    switch (functionId)
    {
    case ASC_TOKEN:
    case STRLEN_TOKEN:
    case VAL_TOKEN:
    case FILE_EXISTS_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        double result = 0.0;
        if (functionId == VAL_TOKEN || functionId == FILE_EXISTS_TOKEN)
        {
            const std::string text = Parse_C_String(functionId == FILE_EXISTS_TOKEN);
            // strtod takes the leading number and ignores the rest, so val("12abc") is 12; text
            // that does not start with a number gives 0.
            if (functionId == VAL_TOKEN)
                result = std::strtod(text.c_str(), nullptr);
            else
            {
                qel_base::UCS2String found;
                result = Locate_And_Open_File(qel_base::ConvertASCIIToUCS2(text), kFileTypeAny, found, false) != nullptr
                             ? 1.0
                             : 0.0;
            }
        }
        else
        {
            std::unique_ptr<qel_base::UCS2[]> text = Parse_String(false, true);
            result = functionId == ASC_TOKEN ? static_cast<double>(text[0]) : UCS2_Length(text.get());
        }
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return result;
    }
    case STRCMP_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        std::unique_ptr<qel_base::UCS2[]> first = Parse_String(false, true);
        Parse_Comma();
        std::unique_ptr<qel_base::UCS2[]> second = Parse_String(false, true);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return UCS2_Compare(first.get(), second.get());
    }
    default:
        return std::nullopt;
    }
}

/// The functions of vectors and of array sizes: none when the function is not one.
std::optional<double> Parser::Parse_Vector_Array_Float_Function(int functionId)
{
    switch (functionId)
    {
    case VDOT_TOKEN:
    {
        Vector3d u, v;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Parse_Vector(u);
        Parse_Comma();
        Parse_Vector(v);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return u[0] * v[0] + u[1] * v[1] + u[2] * v[2];
    }
    case VLENGTH_TOKEN:
    {
        Vector3d v;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Parse_Vector(v);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    }

    case DIMENSIONS_TOKEN:
    case DIMENSION_SIZE_TOKEN:
    {
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Read_Token();
        if (Token.Token_Id != ARRAY_IDENTIFIER_TOKEN)
            Expected_Token_Error(ARRAY_IDENTIFIER_TOKEN);
        const ArrayRecord* array = static_cast<const ArrayRecord*>(Token.Data);
        double result = 0.0;
        // maxDim is the highest index into Sizes, so an array with two dimensions holds 1 there
        // and reports 2.
        if (functionId == DIMENSIONS_TOKEN)
            result = array != nullptr ? array->maxDim + 1 : 0;
        else
        {
            Parse_Comma();
            // Scenes count dimensions from 1 and Sizes from 0. The subtraction is done in 64 bits
            // because the smallest 32-bit integer minus 1 would overflow. A dimension that does
            // not exist gives 0 rather than an error.
            const std::int64_t n = static_cast<std::int64_t>(SaturateToInt32(Parse_Float())) - 1;
            if (array != nullptr && n >= 0 && n <= array->maxDim)
                result = array->Sizes[n];
        }
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        return result;
    }
    default:
        return std::nullopt;
    }
}


// --------------------------------------------------------------------------
// Vector functions

void Parser::Parse_Vector_Function(int functionId, Vector3d& result)
{
    switch (functionId)
    {
    case VECTOR_IDENTIFIER_TOKEN:
        result = Token.Data != nullptr ? *static_cast<const Vector3d*>(Token.Data) : Vector3d();
        return;
    case X_TOKEN:
        result = Vector3d(1.0, 0.0, 0.0);
        return;
    case Y_TOKEN:
        result = Vector3d(0.0, 1.0, 0.0);
        return;
    case Z_TOKEN:
        result = Vector3d(0.0, 0.0, 1.0);
        return;

    case VAXIS_ROTATE_TOKEN:
    {
        Vector3d v, axis;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Parse_Vector(v);
        Parse_Comma();
        Parse_Vector(axis);
        Parse_Comma();
        // The scene gives the angle in degrees and it is converted here, whereas vrotate below
        // hands its angles on as they were written.
        const double angle = Parse_Float() * kDegreesToRadians;
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        Transform rotation;
        Make_Axis_Rotation_Transform(&rotation, axis, angle);
        Transform_Point(result, v, &rotation);
        return;
    }
    case VCROSS_TOKEN:
    {
        Vector3d a, b;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Parse_Vector(a);
        Parse_Comma();
        Parse_Vector(b);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        // The order of the operands sets the sign: vcross(x, y) is <0, 0, 1> and vcross(y, x) is
        // <0, 0, -1>.
        result = Vector3d(a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]);
        return;
    }
    case VNORMALIZE_TOKEN:
    {
        Vector3d v;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Parse_Vector(v);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        // A zero vector is caught before the division by its length, which would give NaN in all
        // three components. Scenes of language version 350 or later also get a message; older ones
        // pass silently.
        if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0)
        {
            if (Effective_Version() >= 350)
                Possible_Error("Normalizing zero-length vector.");
            result = Vector3d();
            return;
        }
        const double length = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        // For <3, 0, 4> the length is 5 and the result is <0.6, 0, 0.8>.
        result = Vector3d(v[0] / length, v[1] / length, v[2] / length);
        return;
    }
    case VROTATE_TOKEN:
    {
        Vector3d v, angles;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        Parse_Vector(v);
        Parse_Comma();
        Parse_Vector(angles);
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        Transform rotation;
        Make_Rotation_Transform(&rotation, angles);
        Transform_Point(result, v, &rotation);
        return;
    }
    case VTURBULENCE_TOKEN:
    {
        Vector3d point;
        Get_Expected_Token(LEFT_PAREN_TOKEN);
        const double lambda = Parse_Float();
        Parse_Comma();
        const double omega = Parse_Float();
        Parse_Comma();
        const double octaves = Parse_Float();
        Parse_Comma();
        Parse_Vector(point);
        Parse_Comma();
        Get_Expected_Token(RIGHT_PAREN_TOKEN);
        TurbulenceWarp turbulence;
        turbulence.lambda = To_Float(lambda);
        turbulence.omega = To_Float(omega);
        std::int32_t count = SaturateToInt32(octaves);
        // The octave count is held between 1 and 10: 0.5 is cut to 0 and raised to 1, and 25 is
        // lowered to 10.
        turbulence.octaves = count < 1 ? 1 : (count > 10 ? 10 : count);
        Vector_Turbulence(result, point, turbulence);
        return;
    }
    case TRACE_TOKEN:
        Parse_Trace(result);
        return;
    case MIN_EXTENT_TOKEN:
    case MAX_EXTENT_TOKEN:
        Parse_Extent(functionId == MAX_EXTENT_TOKEN, result);
        return;
    default:
        Expectation_Error("Expected", "numeric expression");
    }
}

void Parser::Parse_Extent(bool upper, Vector3d& result)
{
    // The result is set first because several paths below leave it alone, such as an identifier
    // without data or a pigment without an image map.
    result = Vector3d();
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    Read_Token();
    if (Token.Token_Id == OBJECT_IDENTIFIER_TOKEN)
    {
        const ObjectBase* object = static_cast<const ObjectBase*>(Token.Data);
        if (object != nullptr)
        {
            const BoundingBox& box = object->BBox;
            // The box stores its lower corner and its size, so the upper corner is their sum,
            // rounded to single precision before it is widened to the result.
            for (int axis = 0; axis < 3; ++axis)
                result[axis] = upper ? static_cast<float>(box.Lower[axis] + box.Size[axis]) : box.Lower[axis];
        }
    }
    else if (upper && Token.Token_Id == PIGMENT_IDENTIFIER_TOKEN)
    {
        // Just max_extent takes a pigment; in min_extent the same token falls through to the last
        // branch, where the check for ")" meets it.
        const Pigment_Struct* pigment = static_cast<const Pigment_Struct*>(Token.Data);
        if (pigment == nullptr || pigment->Type != BITMAP_PATTERN)
            Error("The parameter to max_extent must be an image map pigment identifier");
        // The size of the map's image in pixels.
        const ImagePattern* pattern = dynamic_cast<const ImagePattern*>(pigment->pattern.get());
        const Image_Map_Struct* map = pattern != nullptr ? pattern->imageMap : nullptr;
        // The loaded image is the first choice for the size; without one, the width and height
        // recorded in the map itself are used. A 640 by 480 image gives <640, 480, 0>.
        if (map != nullptr && map->image != nullptr)
            result = Vector3d(double(map->image->GetWidth()), double(map->image->GetHeight()), 0.0);
        else if (map != nullptr)
            result = Vector3d(double(map->width), double(map->height), 0.0);
    }
    else
        Unget_Token();
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
}

// --------------------------------------------------------------------------
// User functions, objects

bool Parser::Parse_Call_Open_Paren()
{
    // True means that "(" has been consumed and the arguments follow. False is possible only where
    // a function may be named without a call; the next token is then put back and the flag tells
    // that a bare name was met.
    if (Allow_Bare_Function_Identifier)
    {
        Read_Token();
        if (Token.Token_Id == LEFT_PAREN_TOKEN)
        {
            Bare_Function_Identifier_Seen = false;
            return true;
        }
        Unget_Token();
        Bare_Function_Identifier_Seen = true;
        return false;
    }
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    return true;
}

const ObjectBase* Parser::Parse_Object_Identifier_Argument(bool rejectPatch)
{
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    Read_Token();
    if (Token.Token_Id != OBJECT_IDENTIFIER_TOKEN)
    {
        Unget_Token();
        Error("Object identifier expected.");
    }
    // The pointer is taken before Parse_Comma, which may replace the current token. It refers to
    // the identifier's own object, not to a copy, so callers only look at it.
    const ObjectBase* object = static_cast<const ObjectBase*>(Token.Data);
    if (object == nullptr)
        Error("Object identifier expected.");
    // inside() sets this switch because it needs an object with an interior; trace() accepts
    // patches too, as a ray can hit a surface without one.
    if (rejectPatch && object->HasType(PatchObjectType))
        Error("Solid object identifier expected.");
    Parse_Comma();
    return object;
}

int Parser::Parse_Inside()
{
    const ObjectBase* object = Parse_Object_Identifier_Argument(true);
    Vector3d point;
    Parse_Vector(point);
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
    return Point_Inside_Object(point, object, mThreadData) ? 1 : 0;
}

void Parser::Parse_Trace(Vector3d& result)
{
    const ObjectBase* object = Parse_Object_Identifier_Argument(false);
    Vector3d start, direction;
    Parse_Vector(start);
    Parse_Comma();
    Parse_Vector(direction);
    // The direction is brought to unit length before the ray is built, so the length written in
    // the scene does not affect the query.
    direction.NormalizeAndGetLength();
    Parse_Comma();

    // The ray is given the address of this state, so it is declared first and stays in scope for
    // the whole query.
    RayTreeState ticket(5, 1.0 / 255.0);
    Ray ray(&ticket, start, direction);
    Intersection hit;
    Vector3d normal;
    // On a miss both the result and the normal keep their default vectors, and no error is raised.
    result = Vector3d();
    if (Nearest_Intersection(&hit, object, ray, mThreadData))
    {
        result = hit.IPoint;
        // The normal and the inverted flag are taken from the object recorded in the hit, which
        // need not be the one named in the call. An inverted object has its normal turned round.
        hit.Object->Normal(normal, &hit, mThreadData);
        if (hit.Object->HasFlag(InvertedFlag))
            normal = Vector3d(-normal[0], -normal[1], -normal[2]);
    }

    Read_Token();
    // The last argument is optional and must be a vector identifier, since it is written to. It
    // receives the normal after a miss as well, so an old value does not survive the call.
    if (Token.Token_Id == VECTOR_FUNCTION_TOKEN && Token.Function_Id == VECTOR_IDENTIFIER_TOKEN)
    {
        // DataPtr leads to the identifier's own storage slot. An empty slot gets a new vector that
        // then belongs to the identifier; an existing vector is overwritten in place, so its
        // address stays valid.
        if (*Token.DataPtr == nullptr)
            *Token.DataPtr = new Vector3d(normal);
        else
            *static_cast<Vector3d*>(*Token.DataPtr) = normal;
    }
    else
        Unget_Token();
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
}

// --------------------------------------------------------------------------
// Random streams

std::uint32_t Parser::Create_Random_Stream(std::int32_t seed)
{
    // A negative seed wraps modulo 2^32, so -1 starts the stream at 4294967295. The seed itself is
    // not returned as a number; the first rand() steps past it.
    Random_States.push_back(static_cast<std::uint32_t>(seed));
    // The handle given to the scene is the index of the new stream: the first seed() gives 0 and
    // the second 1, even when both use the same seed.
    return static_cast<std::uint32_t>(Random_States.size() - 1);
}

double Parser::Next_Random(std::int32_t stream)
{
    // The handle comes from scene text and may be any integer, so it is checked before it is used
    // as an index. The sign is tested first because the cast would turn a negative handle into a
    // huge one.
    if (stream < 0 || static_cast<std::size_t>(stream) >= Random_States.size())
        Error("Illegal random number generator.");
    // A reference, so that the step is stored back into the stream; with a copy, rand() would
    // return the same number every time.
    std::uint32_t& state = Random_States[static_cast<std::size_t>(stream)];
    // The unsigned product wraps modulo 2^32, which the generator depends on. A stream seeded with
    // 1 moves to 1812445598 and returns about 0.42199.
    state = state * kRandomMultiplier + kRandomIncrement;
    return state / kRandomDivisor;
}

void Parser::Free_Random_Streams()
{
    // Swapping with an empty vector gives the memory back, which clear() need not do. Handles
    // issued earlier are invalid afterwards, and numbering starts at 0 again.
    std::vector<std::uint32_t>().swap(Random_States);
}

} // namespace qel

// Float and vector expressions, evaluated while they are read: no tree is
// built, each operator is applied as soon as its right operand is known, and
// a value is at most five doubles with a component count beside it. A float
// is promoted where a larger value is asked for; operands of different sizes
// are widened to the larger one. The entry points read the additive level,
// so comparisons, logical operators and the conditional operator need
// parentheses (or a caller that asks for the conditional level itself).
#include "parser/parser.h"

#include <cmath>
#include <cstring>

namespace qel
{

namespace
{

/// Truth and equality tolerance of the language.
constexpr double kTruthEpsilon = 1.0e-10;

/// Keeps the bare-function-identifier flag cleared while an entry point
/// works, and restores it when the entry point returns normally.
class BareIdentifierScope
{
public:
    // Scopes can nest: in Parse_Float_Pair the outer one saves the caller's flag, while those
    // inside Parse_Float save and restore false.
    explicit BareIdentifierScope(bool& flag) : mFlag(flag), mSaved(flag) { mFlag = false; }
    void Restore() { mFlag = mSaved; }

private:
    bool& mFlag;
    bool mSaved;
};

} // namespace

// --------------------------------------------------------------------------
// Helpers

void Parser::Expression_Too_Deep()
{
    Error("Expression nested too deeply.");
}

// Grows a value and leaves one that is already large enough untouched. A float is repeated, so 2
// widened to three terms is <2,2,2>; a vector is filled with zeros, so <1,2> widened to four is
// <1,2,0,0>.
void Parser::Widen_Terms(EXPRESS& values, int& terms, int newTerms)
{
    if (terms >= newTerms)
        return;
    const double fill = terms == 1 ? values[0] : 0.0;
    for (int i = terms; i < newTerms; ++i)
        values[i] = fill;
    terms = newTerms;
}

bool Parser::Starts_Numeric_Expression(int tokenId)
{
    return Token_Starts(tokenId, kStartsNumeric);
}

void Parser::Parse_Entry_Level(EXPRESS& values, int& terms)
{
    // Scenes older than 1.50 read a single factor where later ones read a
    // whole sum.
    if (Effective_Version() < 150)
        Parse_Factor(values, terms);
    else
        Parse_Additive_Expression(values, terms);
}

// --------------------------------------------------------------------------
// Entry points

double Parser::Parse_Float()
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
    // The count goes in as the size wanted and comes back as the size found, which is why it is
    // tested after the call. The other entry points use it in the same way.
    int terms = 1;
    Parse_Entry_Level(values, terms);
    if (terms > 1)
        Error("Float expected but vector or color expression found.");
    scope.Restore();
    return values[0];
}

void Parser::Parse_UV_Vect(double result[2])
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
    int terms = 2;
    Parse_Entry_Level(values, terms);
    if (terms > 2)
        Error("UV_Vector expected but vector or color expression found.");
    result[0] = values[0];
    result[1] = values[1];
    scope.Restore();
}

void Parser::Parse_Vector(double result[3])
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
    int terms = 3;
    Parse_Entry_Level(values, terms);
    if (terms > 3)
        Error("Vector expected but color expression found.");
    result[0] = values[0];
    result[1] = values[1];
    result[2] = values[2];
    scope.Restore();
}

void Parser::Parse_Vector(Vector3d& result)
{
    double v[3];
    Parse_Vector(v);
    result = Vector3d(v[0], v[1], v[2]);
}

void Parser::Parse_Vector4D(double result[4])
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
    int terms = 4;
    Parse_Entry_Level(values, terms);
    if (terms > 4)
        Error("Vector expected but color expression found.");
    for (int i = 0; i < 4; ++i)
        result[i] = values[i];
    scope.Restore();
}

// Accepts a value of whatever size is found and returns its component count. The optional seen
// reports whether a bare function identifier was met.
int Parser::Parse_Expression(EXPRESS& result, bool allowBareFunctionIdentifier, bool* seen)
{
    for (double& component : result)
        component = 0.0;
    const bool savedAllow = Allow_Bare_Function_Identifier;
    // The seen flag is saved as well, so that an expression read inside another one does not
    // disturb the answer for the outer one.
    const bool savedSeen = Bare_Function_Identifier_Seen;
    Allow_Bare_Function_Identifier = allowBareFunctionIdentifier;
    Bare_Function_Identifier_Seen = false;
    int terms = 1;
    Parse_Entry_Level(result, terms);
    // Copied out before the saved value is put back.
    if (seen != nullptr)
        *seen = Bare_Function_Identifier_Seen;
    Allow_Bare_Function_Identifier = savedAllow;
    Bare_Function_Identifier_Seen = savedSeen;
    return terms;
}

double Parser::Parse_Float_Param()
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
    int terms = 1;
    // The surrounding parentheses allow the conditional level, so "(a > b)" works here, whereas
    // Parse_Float would stop before the ">".
    Parse_Conditional_Expression(values, terms);
    if (terms != 1)
        Error("Float expected but vector or color expression found.");
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
    scope.Restore();
    return values[0];
}

void Parser::Parse_Float_Pair(double& a, double& b)
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    a = Parse_Float();
    Parse_Comma();
    b = Parse_Float();
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
    scope.Restore();
}

double Parser::Parse_Optional_Float(double defaultValue)
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    Read_Token();
    // The token is given back but its kind is still examined below; this looks ahead without
    // consuming anything. In "#for(I,0,3)" the closing parenthesis starts no number, so the
    // default step is used.
    Unget_Token();
    const double value = Starts_Numeric_Expression(Token.Token_Id) ? Parse_Float() : defaultValue;
    scope.Restore();
    return value;
}

// When no vector follows, the result keeps the value the caller put there and false is returned.
bool Parser::Parse_Optional_Vector(Vector3d& result)
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    Read_Token();
    Unget_Token();
    const bool found = Starts_Numeric_Expression(Token.Token_Id);
    if (found)
        Parse_Vector(result);
    scope.Restore();
    return found;
}

void Parser::Parse_Scale_Vector(Vector3d& result)
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    Parse_Vector(result);
    static const char* const kAxisWarnings[3] = {"Illegal Value: Scale X by 0.0. Changed to 1.0.",
                                                 "Illegal Value: Scale Y by 0.0. Changed to 1.0.",
                                                 "Illegal Value: Scale Z by 0.0. Changed to 1.0."};
    for (int axis = 0; axis < 3; ++axis)
    {
        // Just an exact zero is replaced; a tiny factor such as 1e-12 is kept.
        if (result[axis] == 0.0)
        {
            result[axis] = 1.0;
            Warning("%s", kAxisWarnings[axis]);
        }
    }
    scope.Restore();
}

// Reads a constant with an optional sign, not an expression. Leading plus signs are passed over in
// any number, but a minus must be followed directly by the constant.
double Parser::Parse_Signed_Number()
{
    BareIdentifierScope scope(Allow_Bare_Function_Identifier);
    bool negative = false;
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == PLUS_TOKEN)
            continue;
        if (Token.Token_Id == DASH_TOKEN)
        {
            negative = true;
            Read_Token();
            break;
        }
        if (Token.Token_Id == FLOAT_FUNCTION_TOKEN)
            break;
        Expected_Token_Error(FLOAT_CONSTANT_TOKEN);
    }
    // Constants and float functions share one token kind, and Function_Id separates them.
    if (Token.Function_Id != FLOAT_CONSTANT_TOKEN)
        Expected_Token_Error(FLOAT_CONSTANT_TOKEN);
    scope.Restore();
    return negative ? -Token.Token_Float : Token.Token_Float;
}

// --------------------------------------------------------------------------
// Operator levels

void Parser::Parse_Conditional_Expression(EXPRESS& values, int& terms)
{
    Expression_Guard guard(*this);

    // The condition is read as a single term whatever size the caller wants. Otherwise a float
    // condition could be promoted to a vector and then be refused by the test below.
    int conditionTerms = 1;
    Parse_Logical_Expression(values, conditionTerms);

    Read_Token();
    if (Token.Token_Id == QUESTION_TOKEN)
    {
        if (conditionTerms != 1)
            Error("Conditional must evaluate to a float.");
        const double condition = values[0];

        // Both branches are always read with all their effects.
        EXPRESS first = {0.0, 0.0, 0.0, 0.0, 0.0};
        EXPRESS second = {0.0, 0.0, 0.0, 0.0, 0.0};
        int firstTerms = terms;
        int secondTerms = terms;
        // Both branches are read at this same level, so "a ? b : c ? d : e" groups as a ? b : (c ?
        // d : e).
        Parse_Conditional_Expression(first, firstTerms);
        Get_Expected_Token(COLON_TOKEN);
        Parse_Conditional_Expression(second, secondTerms);

        const bool takeFirst = std::fabs(condition) > kTruthEpsilon;
        std::memcpy(values, takeFirst ? first : second, sizeof(EXPRESS));
        terms = takeFirst ? firstTerms : secondTerms;
        return;
    }

    Unget_Token();
    // Without a "?" the value was read as one term and is brought to the wanted size now: 0.5 with
    // three terms wanted becomes <0.5,0.5,0.5>. A larger value passes on with its own count for
    // the caller to judge.
    if (terms > conditionTerms)
        Widen_Terms(values, conditionTerms, terms);
    else
        terms = conditionTerms;
}

// "&" and "|" share one level and are applied from left to right, so 1 | 0 & 0 is (1 | 0) & 0,
// which gives 0. The right operand is read with its effects even when the left one already decides
// the result.
void Parser::Parse_Logical_Expression(EXPRESS& values, int& terms)
{
    Parse_Relational_Expression(values, terms);
    int rightTerms = terms;
    for (;;)
    {
        Read_Token();
        const int op = Token.Token_Id;
        if (op != AMPERSAND_TOKEN && op != BAR_TOKEN)
        {
            Unget_Token();
            return;
        }
        EXPRESS right = {0.0, 0.0, 0.0, 0.0, 0.0};
        Parse_Relational_Expression(right, rightTerms);
        if (terms < rightTerms)
            Widen_Terms(values, terms, rightTerms);
        for (int i = 0; i < terms; ++i)
        {
            const bool l = std::fabs(values[i]) > kTruthEpsilon;
            const bool r = std::fabs(right[i]) > kTruthEpsilon;
            values[i] = (op == AMPERSAND_TOKEN ? (l && r) : (l || r)) ? 1.0 : 0.0;
        }
    }
}

void Parser::Parse_Relational_Expression(EXPRESS& values, int& terms)
{
    // A string on the left makes this one string comparison.
    const bool savedOkToDeclare = Ok_To_Declare;
    Ok_To_Declare = true;
    // A null result means that no string starts here, and the numeric comparison below goes on.
    std::unique_ptr<qel_base::UCS2[]> left = Parse_String(false, false);
    if (left != nullptr)
    {
        Parse_String_Comparison(left.get(), values, terms);
        Ok_To_Declare = savedOkToDeclare;
        return;
    }
    Ok_To_Declare = savedOkToDeclare;

    Parse_Additive_Expression(values, terms);
    int rightTerms = terms;
    // Comparisons chain from left to right on their 0 or 1 results: 3 > 2 > 1 first gives 1, then
    // 1 > 1 gives 0.
    for (;;)
    {
        Read_Token();
        const int op = Token.Token_Id;
        if (op != EQUALS_TOKEN && op != LEFT_ANGLE_TOKEN && op != RIGHT_ANGLE_TOKEN && op != REL_GE_TOKEN &&
            op != REL_LE_TOKEN && op != REL_NE_TOKEN)
        {
            Unget_Token();
            return;
        }
        EXPRESS right = {0.0, 0.0, 0.0, 0.0, 0.0};
        Parse_Additive_Expression(right, rightTerms);
        if (terms < rightTerms)
            Widen_Terms(values, terms, rightTerms);
        for (int i = 0; i < terms; ++i)
        {
            const double l = values[i];
            const double r = right[i];
            // The tolerance serves =, !=, >= and <=. Plain < and > compare exactly, so 1 and 1 +
            // 1e-12 are equal and yet the first is also less than the second.
            const bool equal = std::fabs(l - r) <= kTruthEpsilon;
            bool result = false;
            switch (op)
            {
            case EQUALS_TOKEN:
                result = equal;
                break;
            case REL_NE_TOKEN:
                result = !equal;
                break;
            case LEFT_ANGLE_TOKEN:
                result = l < r;
                break;
            case RIGHT_ANGLE_TOKEN:
                result = l > r;
                break;
            case REL_GE_TOKEN:
                result = l >= r || equal;
                break;
            default:
                result = l <= r || equal;
                break;
            }
            values[i] = result ? 1.0 : 0.0;
        }
    }
}

void Parser::Parse_String_Comparison(const qel_base::UCS2* left, EXPRESS& values, int terms)
{
    Read_Token();
    const int op = Token.Token_Id;
    // A string has no numeric value of its own, so it must be followed by a comparison operator.
    if (op != EQUALS_TOKEN && op != LEFT_ANGLE_TOKEN && op != RIGHT_ANGLE_TOKEN && op != REL_GE_TOKEN &&
        op != REL_LE_TOKEN && op != REL_NE_TOKEN)
        Expectation_Error("Expected", "string comparison operator");

    std::unique_ptr<qel_base::UCS2[]> right = Parse_String(false, true);
    const int difference = UCS2_Compare(left, right.get());
    bool result = false;
    switch (op)
    {
    case EQUALS_TOKEN:
        result = difference == 0;
        break;
    case REL_NE_TOKEN:
        result = difference != 0;
        break;
    case LEFT_ANGLE_TOKEN:
        result = difference < 0;
        break;
    case RIGHT_ANGLE_TOKEN:
        result = difference > 0;
        break;
    case REL_GE_TOKEN:
        result = difference >= 0;
        break;
    default:
        result = difference <= 0;
        break;
    }
    // The one truth value fills as many components as the caller asked for. The count itself is
    // passed by value and stays unchanged.
    for (int i = 0; i < terms; ++i)
        values[i] = result ? 1.0 : 0.0;
}

void Parser::Parse_Additive_Expression(EXPRESS& values, int& terms)
{
    // A float constant and a vector literal of them, the most common
    // operands, are read as their factor without the multiplicative level's
    // call in between.
    if (!Parse_Buffered_Vector_Factor(values, terms) && !Parse_Constant_Factor(values, terms))
        Parse_Factor(values, terms);
    Parse_Multiplicative_Rest(values, terms);
    int rightTerms = terms;
    for (;;)
    {
        // When the token given back is already known to be neither sign, the sum ends without
        // reading that token and giving it back again.
        if (Given_Back_Token_Is_Not(PLUS_TOKEN, DASH_TOKEN))
            return;
        Read_Token();
        const int op = Token.Token_Id;
        if (op != PLUS_TOKEN && op != DASH_TOKEN)
        {
            Unget_Token();
            return;
        }
        EXPRESS right = {0.0, 0.0, 0.0, 0.0, 0.0};
        if (!Parse_Constant_Factor(right, rightTerms))
            Parse_Factor(right, rightTerms);
        // The right operand takes its own products first: in 1 + 2 * 3 it starts as 2 and becomes
        // 6 before the addition.
        Parse_Multiplicative_Rest(right, rightTerms);
        // Whichever side is smaller is widened, so <1,2,3> + 1 gives <2,3,4>.
        Widen_Terms(values, terms, rightTerms);
        Widen_Terms(right, rightTerms, terms);
        for (int i = 0; i < terms; ++i)
            values[i] = op == PLUS_TOKEN ? values[i] + right[i] : values[i] - right[i];
    }
}

void Parser::Parse_Multiplicative_Expression(EXPRESS& values, int& terms)
{
    Parse_Factor(values, terms);
    Parse_Multiplicative_Rest(values, terms);
}

// Continues from a first factor that the caller has already read into values, which lets the
// additive level fetch that factor by a shorter way.
void Parser::Parse_Multiplicative_Rest(EXPRESS& values, int& terms)
{
    int rightTerms = terms;
    for (;;)
    {
        if (Given_Back_Token_Is_Not(STAR_TOKEN, SLASH_TOKEN))
            return;
        Read_Token();
        const int op = Token.Token_Id;
        if (op != STAR_TOKEN && op != SLASH_TOKEN)
        {
            Unget_Token();
            return;
        }
        EXPRESS right = {0.0, 0.0, 0.0, 0.0, 0.0};
        // One factor is read per operator, so equal ranks group from the left: 8 / 4 * 2 is 2 * 2,
        // which gives 4.
        Parse_Factor(right, rightTerms);
        Widen_Terms(values, terms, rightTerms);
        Widen_Terms(right, rightTerms, terms);
        for (int i = 0; i < terms; ++i)
        {
            if (op == STAR_TOKEN)
                values[i] *= right[i];
            else if (right[i] == 0.0)
            {
                // A zero divisor does not stop the parse. The component gets this fixed large
                // value whatever the sign or size of the dividend: <4,6> / <2,0> gives <2,1e17>
                // and one warning.
                values[i] = 1.0e17;
                Warning("Divide by zero.");
            }
            else
                values[i] /= right[i];
        }
    }
}

} // namespace qel

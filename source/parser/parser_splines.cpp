// Spline definitions and spline calls of the scene language.
//
// spline { [spline identifier] [linear_spline | quadratic_spline |
//          cubic_spline | natural_spline]... parameter [,] value [,] ... }
// builds a new spline: a copy of the identifier's (as a linear spline unless
// a kind keyword follows), with the entries added or replaced. A value is
// any expression of up to five components; a float gives two equal terms.
//
// S(t) and S(t, kind) evaluate the spline of identifier S at t, the second
// form through a temporary spline of that kind with S's entries. The
// identifier's own spline is never changed by either.
//
// The identifier's spline is shared while a definition or a call reads it:
// the parameter or the tokens read meanwhile may redefine or undefine the
// identifier, and the spline must outlive that until the reader is done.
// Every temporary copy is made before the spline it replaces is let go.
#include "parser/parser.h"

#include "core/math/spline.h"

namespace qel
{

namespace
{

bool Is_Spline_Kind(int tokenId)
{
    return tokenId == LINEAR_SPLINE_TOKEN || tokenId == QUADRATIC_SPLINE_TOKEN || tokenId == CUBIC_SPLINE_TOKEN ||
           tokenId == NATURAL_SPLINE_TOKEN;
}

/// A new spline of the kind named by the keyword, with the entries and terms
/// of `from`, or empty with 2 terms when there is none.
GenericSpline* New_Spline(int kind, const GenericSpline* from)
{
    switch (kind)
    {
    case QUADRATIC_SPLINE_TOKEN:
        return from != nullptr ? new QuadraticSpline(*from) : new QuadraticSpline();
    case CUBIC_SPLINE_TOKEN:
        return from != nullptr ? new CatmullRomSpline(*from) : new CatmullRomSpline();
    case NATURAL_SPLINE_TOKEN:
        return from != nullptr ? new NaturalSpline(*from) : new NaturalSpline();
    default:
        return from != nullptr ? new LinearSpline(*from) : new LinearSpline();
    }
}

/// Tokens that can start an entry's parameter.
bool Starts_Spline_Entry(int tokenId)
{
    switch (tokenId)
    {
    case FLOAT_FUNCTION_TOKEN:
    case DASH_TOKEN:
    case LEFT_PAREN_TOKEN:
    case EXCLAMATION_TOKEN:
    case PLUS_TOKEN:
    case FUNCTION_IDENTIFIER_TOKEN:
        return true;
    default:
        return false;
    }
}

} // namespace

std::unique_ptr<GenericSpline> Parser::Parse_Spline()
{
    const bool savedAllow = Allow_Bare_Function_Identifier;
    Allow_Bare_Function_Identifier = false;

    // The base is shared with its identifier while the kinds are read, so
    // that nothing read meanwhile can take it away.
    SharedSpline base;
    int terms = 2;
    std::size_t entries = 0;
    Read_Token();
    if (Token.Token_Id == SPLINE_IDENTIFIER_TOKEN && Token.Data != nullptr)
    {
        base = *static_cast<const SharedSpline*>(Token.Data);
        entries = base->EntryCount();
        terms = base->Terms();
    }
    else if (Token.Token_Id != SPLINE_IDENTIFIER_TOKEN)
        Unget_Token();

    // Every kind keyword makes a new spline from the current one; the copy
    // is made before the current one is let go.
    std::unique_ptr<GenericSpline> building;
    bool kindGiven = false;
    for (;;)
    {
        Read_Token();
        if (!Is_Spline_Kind(Token.Token_Id))
            break;
        building.reset(New_Spline(Token.Token_Id, building != nullptr ? building.get() : base.get()));
        base.reset();
        kindGiven = true;
    }
    Unget_Token();
    if (!kindGiven)
        building.reset(New_Spline(LINEAR_SPLINE_TOKEN, base.get()));
    base.reset();

    for (;;)
    {
        Read_Token();
        if (!Starts_Spline_Entry(Token.Token_Id))
            break;
        Unget_Token();
        const double parameter = Parse_Float();
        Parse_Comma();
        // A float value gives two equal terms, a vector its own size.
        EXPRESS values = {0.0, 0.0, 0.0, 0.0, 0.0};
        int count = 2;
        Parse_Conditional_Expression(values, count);
        Parse_Comma();
        building->InsertEntry(parameter, values);
        if (count > terms)
            terms = count;
        ++entries;
    }
    Unget_Token();
    if (entries == 0)
        Error("Spline must have at least one entry.");

    building->SetTerms(terms);
    Allow_Bare_Function_Identifier = savedAllow;
    return building;
}

void Parser::Parse_Spline_Call(EXPRESS& values, int& terms)
{
    SharedSpline spline;
    if (Token.Data != nullptr)
        spline = *static_cast<const SharedSpline*>(Token.Data);

    // A bare identifier where one is allowed: five zeros.
    if (!Parse_Call_Open_Paren())
        return;

    const double parameter = Parse_Float();
    Read_Token();
    if (Token.Token_Id == COMMA_TOKEN)
    {
        Read_Token();
        if (!Is_Spline_Kind(Token.Token_Id))
            Error("linear_spline, quadratic_spline, natural_spline, or cubic_spline expected.");
        // A temporary spline of that kind; the identifier's stays as it is.
        spline.reset(New_Spline(Token.Token_Id, spline.get()));
    }
    else
        Unget_Token();
    Get_Expected_Token(RIGHT_PAREN_TOKEN);

    if (spline == nullptr)
        return;
    terms = spline->Terms();
    spline->Evaluate(parameter, values);
}

} // namespace qel

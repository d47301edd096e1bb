// The directives that follow "#". The token reader hands every "#" here;
// an executed directive leaves the End of File token current as the sign
// that nothing was produced, otherwise a token is current and the reader
// returns it. Also the defined-identifier test and the opening of include
// files.
//
// Executed so far: #undef. Every other word after "#" is given back and
// read as that word.
#include "parser/parser.h"

namespace qel
{

namespace
{

/// Whether #undef may remove an identifier of this token (category and
/// exact id).
bool Can_Undefine(int tokenId, int functionId)
{
    switch (tokenId)
    {
    case FLOAT_FUNCTION_TOKEN:
        return functionId == FLOAT_IDENTIFIER_TOKEN;
    case VECTOR_FUNCTION_TOKEN:
        return functionId == VECTOR_IDENTIFIER_TOKEN;
    case COLOUR_IDENTIFIER_TOKEN:
    case CAMERA_IDENTIFIER_TOKEN:
    case COLOUR_MAP_IDENTIFIER_TOKEN:
    case FINISH_IDENTIFIER_TOKEN:
    case OBJECT_IDENTIFIER_TOKEN:
    case PIGMENT_IDENTIFIER_TOKEN:
    case TEXTURE_IDENTIFIER_TOKEN:
    case NORMAL_IDENTIFIER_TOKEN:
    case TRANSFORM_IDENTIFIER_TOKEN:
    case PIGMENT_MAP_IDENTIFIER_TOKEN:
    case NORMAL_MAP_IDENTIFIER_TOKEN:
    case SLOPE_MAP_IDENTIFIER_TOKEN:
    case TEXTURE_MAP_IDENTIFIER_TOKEN:
    case RAINBOW_IDENTIFIER_TOKEN:
    case FOG_IDENTIFIER_TOKEN:
    case SKY_SPHERE_IDENTIFIER_TOKEN:
    case STRING_IDENTIFIER_TOKEN:
    case MEDIA_IDENTIFIER_TOKEN:
    case DENSITY_IDENTIFIER_TOKEN:
    case INTERIOR_IDENTIFIER_TOKEN:
    case MACRO_IDENTIFIER_TOKEN:
    case PARAMETER_IDENTIFIER_TOKEN:
    case ARRAY_IDENTIFIER_TOKEN:
    case FILE_IDENTIFIER_TOKEN:
    case DENSITY_MAP_IDENTIFIER_TOKEN:
    case MATERIAL_IDENTIFIER_TOKEN:
    case UV_VECTOR_IDENTIFIER_TOKEN:
    case VECTOR_4D_IDENTIFIER_TOKEN:
    case FUNCTION_IDENTIFIER_TOKEN:
    case VECTOR_FUNCTION_IDENTIFIER_TOKEN:
    case SPLINE_IDENTIFIER_TOKEN:
        return true;
    default:
        return false;
    }
}

} // namespace

void Parser::Parse_Directive(bool fromReader)
{
    // With directives off "#" is an ordinary token; this is how the
    // expression and declaration parsers meet the next directive.
    if (!Ok_To_Declare)
    {
        if (fromReader)
            Set_Token(HASH_TOKEN, Token.Token_Col_No);
        Token.Unget_Token = false;
        return;
    }

    // The word after "#" may itself start with "#": bound the chain.
    struct DepthScope
    {
        std::int32_t& depth;
        explicit DepthScope(std::int32_t& d) : depth(d) { ++depth; }
        ~DepthScope() { --depth; }
    } scope(Directive_Depth);
    if (Directive_Depth > kMaxDirectiveDepth)
        Error("Directives nested too deeply.");

    Reading_Directive = true;
    Read_Token();
    Reading_Directive = false;

    if (Token.Token_Id != UNDEF_TOKEN || Skipping)
    {
        // Given back: the reader returns the word as an ordinary token.
        Token.Unget_Token = false;
        return;
    }

    Undefine_Identifier();
    // Executed: the reader goes on with the next token.
    Token.Unget_Token = false;
    Token.Token_Id = END_OF_FILE_TOKEN;
}

void Parser::Undefine_Identifier()
{
    Ok_To_Declare = false;
    Read_Token();
    if (Can_Undefine(Token.Token_Id, Token.Function_Id))
        Remove_Symbol(Token.Table_Index, Token.Token_String, Token.is_array_elem, Token.DataPtr, Token.Token_Id);
    else if (Token.Token_Id == UNDECLARED_IDENTIFIER_TOKEN)
        Warning("Attempt to undef unknown identifier");
    else
        Expectation_Error("Expected", "undeclared identifier");
    Ok_To_Declare = true;
}

bool Parser::Parse_Ifdef_Condition()
{
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    Testing_Defined = true;
    Read_Token();
    Ifdef_Text = Token.Token_String != nullptr ? Token.Token_String : "";
    Testing_Defined = false;
    const bool defined = Token.is_array_elem ? (Token.DataPtr != nullptr && *Token.DataPtr != nullptr)
                                             : Token.Token_Id != UNDECLARED_IDENTIFIER_TOKEN;
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
    Ifdef_Text.clear();
    return defined;
}

void Parser::Open_Include_Header(const qel_base::UCS2String& name)
{
    if (name.empty())
        return;
    if (Include_Depth + 1 >= kMaxIncludeDepth)
        Error("Too many nested include files.");
    qel_base::UCS2String found;
    std::unique_ptr<qel_base::IStream> stream = Locate_And_Open_File(name, kFileTypeInclude, found, true);
    if (stream == nullptr)
        Error("Cannot open include header file %s.", qel_base::ConvertUCS2ToASCII(name).c_str());

    ++Include_Depth;
    Current_Include = &Include_Stack[Include_Depth];
    Current_Include->Stream.reset(new qel_base::ITextStream(found, std::move(stream)));
    Current_Include->End_Of_Data = false;
    Column = 0;
    End_Of_Stream_Seen = false;
    New_Table();
    Set_Token(END_OF_FILE_TOKEN, 0);
}

} // namespace qel

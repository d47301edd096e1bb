// The directives that follow "#". The token reader hands every "#" here;
// an executed directive leaves the End of File token current as the sign
// that nothing was produced, otherwise a token is current and the reader
// returns it.
//
// Conditionals, loops, macro calls and macro definitions are entries of the
// conditional stack. Skipped text is read token by token with Skipping set,
// so that the directives in it keep the stack balanced; a directive that
// changes the state a running skip waits for makes "#" the current token as
// the sign to stop. Loops repeat by seeking the input back to where their
// condition starts. Also the defined-identifier test, #include and the file
// look-up behind every file the scene reads.
#include "parser/parser.h"

#include <cctype>
#include <cmath>

#include "base/safemath.h"

namespace qel
{

using qel_base::ITextStream;
using qel_base::UCS2String;

namespace
{

/// Truth and equality tolerance of the language.
constexpr double kTruthEpsilon = 1.0e-10;

/// Texts of #warning and #error longer than this are cut to their first
/// kMessageKeep characters and "..."; #debug texts likewise.
constexpr std::size_t kMessageLimit = 160;
// A text of 160 characters passes whole; one of 161 is cut to 124 characters plus the three dots,
// 127 in all.
constexpr std::size_t kMessageKeep = 124;
constexpr std::size_t kDebugLimit = 200;
// Same rule with the larger limits: 200 characters pass whole, 201 become 156 plus the dots, 159
// in all.
constexpr std::size_t kDebugKeep = 156;

/// The directives that still act while text is skipped, so that the
/// conditional stack stays balanced.
bool Acts_While_Skipping(int tokenId)
{
    // The openers are listed because they push an entry that their own #end pops. Without them a
    // nested #end would close the conditional being skipped. #else, #elseif, #case and #range can
    // end the skip. A macro call is absent, so a macro named in skipped text is not run.
    switch (tokenId)
    {
    case IF_TOKEN:
    case IFDEF_TOKEN:
    case IFNDEF_TOKEN:
    case SWITCH_TOKEN:
    case WHILE_TOKEN:
    case FOR_TOKEN:
    case ELSE_TOKEN:
    case ELSEIF_TOKEN:
    case END_TOKEN:
    case CASE_TOKEN:
    case RANGE_TOKEN:
    case MACRO_TOKEN:
    case BREAK_TOKEN:
        return true;
    default:
        return false;
    }
}

// The word must be given in lower case, since the conversion is applied to the text alone. A null
// text matches nothing. The cast is needed because std::tolower is undefined for negative char
// values.
bool Equals_Ignoring_Case(const char* text, const char* word)
{
    if (text == nullptr)
        return false;
    for (; *text != '\0' && *word != '\0'; ++text, ++word)
        if (std::tolower(static_cast<unsigned char>(*text)) != *word)
            return false;
    // Both strings must end together, so a mere prefix such as "unoff" does not match
    // "unofficial".
    return *text == '\0' && *word == '\0';
}

} // namespace

// --------------------------------------------------------------------------
// Ways out of a directive

void Parser::Directive_Done()
{
    Reading_Directive = false;
    // A set flag means the directive left a token to hand out. Clearing it makes that token the
    // current one; with the flag clear, the End of File token reports that nothing was produced.
    if (Token.Unget_Token)
        Token.Unget_Token = false;
    else
        Set_Token(END_OF_FILE_TOKEN, Token.Token_Col_No);
}

// The flag is set before Directive_Done is called, because Directive_Done would otherwise replace
// the "#" with the End of File token.
void Parser::Directive_Changed()
{
    Set_Token(HASH_TOKEN, Token.Token_Col_No);
    Token.Unget_Token = true;
    Directive_Done();
}

// Run after a skip has stopped. The "#" was just the sign to stop, so it is turned into the End of
// File token. Another token is real input read past the skip and is marked as given back, so that
// Directive_Done passes it on.
void Parser::Settle_Skipped_Token()
{
    if (Token.Token_Id == HASH_TOKEN)
    {
        Set_Token(END_OF_FILE_TOKEN, Token.Token_Col_No);
        Token.Unget_Token = false;
        Token.is_array_elem = false;
    }
    else
        Token.Unget_Token = true;
}

// --------------------------------------------------------------------------
// The conditional stack

void Parser::Push_Conditional()
{
    // Tested before the index moves, so a refused push leaves the stack as it was and the index
    // stays below kMaxCondNesting.
    if (CS_Index + 1 >= kMaxCondNesting)
        Error("Too many nested conditionals or macros.");
    CondStackEntry& entry = Cond_Stack[++CS_Index];
    // The entry starts as kCondRoot, a type that #else, #case and #end reject. The caller sets the
    // real type once the directive's head has been read.
    entry.Cond_Type = kCondRoot;
    entry.Switch_Value = 0.0;
    entry.Loop_File = nullptr;
    // Pop_Conditional lowers the index without clearing the slot, so what an earlier use left here
    // is released now.
    entry.Macro_Return_File.reset();
    entry.Macro_Return_Name = nullptr;
    entry.Macro_Same_Flag = false;
    entry.Switch_Case_Ok_Flag = false;
    entry.PMac = nullptr;
    entry.Loop_Identifier.clear();
}

void Parser::Pop_Conditional()
{
    // Entry 0 is the bottom of the stack and belongs to no directive, so an #end that reaches it
    // has no partner.
    if (CS_Index <= 0)
        Error("Mis-matched '#end'.");
    --CS_Index;
}

// Reads and drops tokens until the entry on top at the call is popped or leaves the given state.
// The work is done by the directives met on the way, which run inside Read_Token and change the
// stack.
void Parser::Skip_To_End(int state)
{
    // The level is remembered because nested conditionals push above it. With a false #if at level
    // 3, a nested #if uses level 4 and its #end returns to 3 with the state unchanged, so skipping
    // goes on; an #else at level 3 changes the state and stops it.
    const std::int32_t level = CS_Index;
    const bool skipping = Skipping;
    Skipping = true;
    // The index is compared first, since a slot above the top still holds the state of a popped
    // entry.
    while (CS_Index >= level && Cond_Stack[level].Cond_Type == state)
    {
        Read_Token();
        if (Token.End_Of_File)
        {
            // Only a data file ends this way; a scene's end reports itself.
            Skipping = skipping;
            Error("End of file reached but #end expected.");
        }
    }
    // The earlier value is put back rather than false, so a skip inside skipped text leaves the
    // outer skip running.
    Skipping = skipping;
    Settle_Skipped_Token();
}

void Parser::Skip_Rest_To_End()
{
    // The state is changed before skipping. In this state #else, #elseif, #case and #range at the
    // same level do nothing, so the matching #end is what finishes the skip.
    Cond_Stack[CS_Index].Cond_Type = kCondSkipToEnd;
    Skip_To_End(kCondSkipToEnd);
}

// Works in two steps: it first skips out of the conditionals opened inside the nearest loop,
// running case or macro call, then deals with that entry itself.
void Parser::Break_Directive()
{
    const bool skipping = Skipping;
    Skipping = true;
    // Enclosing #if branches end with their own #end while the rest of the
    // text is skipped.
    for (;;)
    {
        // In a #while at level 1 holding an #if at level 2, the #end of the #if pops to level 1,
        // and the loop entry found there stops the search.
        const std::int32_t state = Cond_Stack[CS_Index].Cond_Type;
        if (CS_Index <= 0 || state == kCondWhile || state == kCondFor || state == kCondCaseTrue ||
            state == kCondMacroCall)
            break;
        Read_Token();
        if (Token.End_Of_File)
        {
            Skipping = skipping;
            Error("End of file reached but #end expected.");
        }
    }
    // The bottom was reached without a loop, case or macro call around the #break.
    if (CS_Index <= 0)
    {
        Skipping = skipping;
        Error("Invalid context for #break");
    }

    // In a macro body #break acts as a return: the call is ended here and the rest of the body is
    // not skipped token by token.
    if (Cond_Stack[CS_Index].Cond_Type == kCondMacroCall)
    {
        Skipping = skipping;
        Return_From_Macro();
        Pop_Conditional();
        Set_Token(END_OF_FILE_TOKEN, Token.Token_Col_No);
        Token.Unget_Token = false;
        return;
    }

    // Taking the loop type away makes the coming #end pop the entry instead of seeking back for
    // another pass.
    Cond_Stack[CS_Index].Cond_Type = kCondSkipToEnd;
    Skip_To_End(kCondSkipToEnd);
    Skipping = skipping;
    // Skip_To_End has already turned the "#" into the End of File token. This call marks that
    // token as given back, and Directive_Done then leaves it current.
    Settle_Skipped_Token();
}

// --------------------------------------------------------------------------
// Conditions

double Parser::Parse_Cond_Float()
{
    const bool okToDeclare = Ok_To_Declare;
    const bool skipping = Skipping;
    // With directives off, a "#" inside the condition is read as an ordinary token and is not
    // executed.
    Ok_To_Declare = false;
    // The condition of an #elseif or #case can be read while the skip that waits for it is
    // running, so Skipping is cleared for the expression and put back afterwards.
    Skipping = false;
    // The parentheses hold a full expression, comparisons included.
    const double value = Parse_Float_Param();
    Ok_To_Declare = okToDeclare;
    Skipping = skipping;
    return value;
}

bool Parser::Parse_Ifdef_Condition()
{
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    // The flag covers the reading of the name alone; the parentheses around it are read normally.
    Testing_Defined = true;
    Read_Token();
    Ifdef_Text = Token.Token_String != nullptr ? Token.Token_String : "";
    Testing_Defined = false;
    // An array element counts as defined when its slot holds a value, because the token's kind
    // alone does not tell. For other names it is enough that the token is not an undeclared
    // identifier.
    const bool defined = Token.is_array_elem ? (Token.DataPtr != nullptr && *Token.DataPtr != nullptr)
                                             : Token.Token_Id != UNDECLARED_IDENTIFIER_TOKEN;
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
    Ifdef_Text.clear();
    return defined;
}

// Tells whether the value stored by #switch meets the #case or #range whose parentheses come next.
// They are consumed either way, so reading can go on after them.
bool Parser::Parse_Switch_Case(bool range)
{
    const double value = Cond_Stack[CS_Index].Switch_Value;
    if (!range)
        return std::fabs(Parse_Cond_Float() - value) < kTruthEpsilon;

    // The flags are handled as in Parse_Cond_Float, but two values are read here. Parse_Float
    // reads the additive level, so a comparison used as a bound needs its own parentheses.
    const bool okToDeclare = Ok_To_Declare;
    const bool skipping = Skipping;
    const bool allowBare = Allow_Bare_Function_Identifier;
    Ok_To_Declare = false;
    Skipping = false;
    Allow_Bare_Function_Identifier = false;
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    const double low = Parse_Float();
    Parse_Comma();
    const double high = Parse_Float();
    Get_Expected_Token(RIGHT_PAREN_TOKEN);
    Ok_To_Declare = okToDeclare;
    Skipping = skipping;
    Allow_Bare_Function_Identifier = allowBare;
    // Both bounds belong to the range and no tolerance is applied: #range(1,3) takes 1 and 3,
    // while #range(3,1) takes nothing.
    return low <= value && value <= high;
}

// Reads the whole head of a #for, creates or reuses the variable, and records in the top entry
// what End_Directive needs for the next pass. Returns false when the body must not run even once;
// the caller then skips it.
bool Parser::Begin_For_Loop()
{
    Get_Expected_Token(LEFT_PAREN_TOKEN);

    // The variable: a macro name is taken as a name here, not called.
    Allow_Uninit_Elements = true;
    const bool okToDeclare = Ok_To_Declare;
    Ok_To_Declare = false;
    Read_Token();
    Ok_To_Declare = okToDeclare;
    if (Token.is_array_elem)
        Error("#for loop variable must not be an array element");
    const int id = Token.Token_Id;
    // A function name is refused instead of being overwritten with a number.
    if (id == FUNCTION_IDENTIFIER_TOKEN || id == VECTOR_FUNCTION_IDENTIFIER_TOKEN)
        Error("Redeclaring functions is not allowed - #undef the function first!");
    if (id != UNDECLARED_IDENTIFIER_TOKEN && !Is_Identifier_Token(id, Token.Function_Id))
        Expectation_Error("Expected", "undeclared identifier");
    // Copied now, because the reads that follow replace the current token.
    const std::string name = Token.Token_String;

    std::int32_t* kindField;
    void** valueField;
    // A name found in another table is left alone and a new symbol is added at the current level,
    // so a loop in a macro or include file hides an outer variable of that name instead of
    // changing it.
    if (id == UNDECLARED_IDENTIFIER_TOKEN || Token.Table_Index != Table_Level)
    {
        SymbolEntry* entry = Add_Symbol(Table_Level, name.c_str(), UNDECLARED_IDENTIFIER_TOKEN);
        kindField = &entry->Token_Number;
        valueField = &entry->Data;
    }
    else if (id == MACRO_IDENTIFIER_TOKEN)
    {
        // The reader gives a macro's value but not its fields.
        SymbolEntry* entry = Find_Symbol(Table_Level, name.c_str());
        if (entry == nullptr)
            Error("Tried to free undefined symbol");
        kindField = &entry->Token_Number;
        valueField = &entry->Data;
    }
    else
    {
        kindField = Token.NumberPtr;
        valueField = Token.DataPtr;
    }
    Allow_Uninit_Elements = false;

    // Kind and value are kept aside because both fields are overwritten before Check_Redefinition
    // is given the old ones.
    const int oldKind = *kindField;
    void* oldValue = *valueField;
    *valueField = nullptr;
    *kindField = FLOAT_IDENTIFIER_TOKEN;
    Check_Redefinition(oldKind, kindField, oldValue, true);
    *valueField = new double(0.0);

    // The values. The start is stored before the end is read, so that the
    // end may name the variable; the variable is found again by its name,
    // since a macro called in the start value may have removed it.
    Parse_Comma();
    const double start = Parse_Float();
    double* variable = Find_Loop_Variable(name);
    if (variable == nullptr)
        Error("#for loop variable must remain defined and numerical during loop.");
    *variable = start;
    Parse_Comma();
    // End and step are evaluated once. Changing the variables they came from inside the body does
    // not alter the number of passes.
    const double end = Parse_Float();
    Parse_Comma();
    const double step = Parse_Optional_Float(1.0);
    // With a step this small the variable would practically stand still and the loop would not
    // reach its end.
    if (std::fabs(step) < kTruthEpsilon)
        Error("#for loop increment must be non-zero.");
    Get_Expected_Token(RIGHT_PAREN_TOKEN);

    CondStackEntry& loop = Cond_Stack[CS_Index];
    loop.Loop_File = Current_Stream();
    // The position lies just after the closing parenthesis, so a new pass starts with the body and
    // the head is not read again.
    loop.Pos = Current_Stream()->Tell();
    loop.Loop_Identifier = name;
    loop.For_Loop_End = end;
    loop.For_Loop_Step = step;
    // The end value is included. From 1 to 1 with step 1 the test is 1 + 1e-10 > 1, which gives
    // one pass; from 2 to 1 with step 1 it fails and the body is skipped.
    return (step > 0.0 && end + kTruthEpsilon > start) || (step < 0.0 && start > end - kTruthEpsilon);
}

// Looks the variable up afresh, since the body may have removed or redeclared it and a stored
// pointer would then be stale. Null means that it is gone or no longer a float, which the callers
// report as an error.
double* Parser::Find_Loop_Variable(const std::string& name)
{
    SymbolEntry* entry = Find_Symbol(Table_Level, name.c_str());
    if (entry == nullptr)
        return nullptr;
    const std::int32_t* kind = &entry->Token_Number;
    void* const* value = &entry->Data;
    // A macro parameter stands for the caller's variable.
    for (int hops = 0; *kind == PARAMETER_IDENTIFIER_TOKEN && *value != nullptr && hops < kMaxTableLevels; ++hops)
    {
        const ParameterReference* reference = static_cast<const ParameterReference*>(*value);
        kind = reference->NumberPtr;
        value = reference->DataPtr;
    }
    // Checked after the last hop, so it is the caller's variable and not the parameter that must
    // be a float with storage.
    if (*kind != FLOAT_IDENTIFIER_TOKEN || *value == nullptr)
        return nullptr;
    return static_cast<double*>(*value);
}

// --------------------------------------------------------------------------
// Parse_Directive

void Parser::Parse_Directive(bool fromReader)
{
    // The "#" just after the body of the running macro returns from it.
    ITextStream* stream = Current_Stream();
    // Taken before the word after "#" is read. End_Directive stores an offset taken at this same
    // point as Macro_End, which is why Return_At_Macro_End can test for equality.
    const std::int64_t hashOffset = stream != nullptr ? stream->Tell().offset : -1;
    if (Return_At_Macro_End(stream, hashOffset))
        return;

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
        // The destructor lowers the count on each way out, an exception included.
        ~DepthScope() { --depth; }
    } scope(Directive_Depth);
    if (Directive_Depth > kMaxDirectiveDepth)
        Error("Directives nested too deeply.");

    // A directive that ends by giving back "#" (#version, #declare) has the
    // next directive's word read at once.
    while (Run_Directive(hashOffset))
    {
    }
}

// Returns true when this "#" ended the running macro; the word after it is then not read here. The
// call must be the top entry, so a conditional still open in the body prevents the return.
bool Parser::Return_At_Macro_End(ITextStream* stream, std::int64_t hashOffset)
{
    if (CS_Index <= 0 || Cond_Stack[CS_Index].Cond_Type != kCondMacroCall || Current_Include->End_Of_Data)
        return false;
    const MacroRecord* macro = Cond_Stack[CS_Index].PMac;
    // The file name is compared too, since another file can have a "#" at the same offset.
    if (macro == nullptr || hashOffset != macro->Macro_End || stream->name() != macro->Macro_File_Name)
        return false;
    // The return comes before the pop, while the entry of the call is still on top of the stack.
    Return_From_Macro();
    Pop_Conditional();
    Set_Token(END_OF_FILE_TOKEN, Token.Token_Col_No);
    Token.Unget_Token = false;
    return true;
}

// Reads and runs one directive. The result is true when the "#" of the following directive has
// already been consumed, and Parse_Directive then calls again for its word.
bool Parser::Run_Directive(std::int64_t hashOffset)
{
    Reading_Directive = true;
    Read_Token();
    Reading_Directive = false;

    const int word = Token.Token_Id;
    if (word == RENDER_TOKEN || word == STATISTICS_TOKEN)
        Warning("#render and #statistics streams are no longer available.\nRedirecting output to #debug "
                "stream.");
    // The word is handed back as an ordinary token, which the running skip drops.
    if (Skipping && !Acts_While_Skipping(word))
    {
        Token.Unget_Token = true;
        Directive_Done();
        return false;
    }

    // The directives of the first group end themselves; those of the
    // second end here.
    switch (word)
    {
    // The version word arrives as a float function and is told from the others by its Function_Id.
    case FLOAT_FUNCTION_TOKEN:
        if (Token.Function_Id != VERSION_TOKEN)
            Expectation_Error("Expected", "object or directive.");
        return Version_Directive();
    case DECLARE_TOKEN:
    case LOCAL_TOKEN:
        return Declare_Directive(word == LOCAL_TOKEN);
    case IF_TOKEN:
    case IFDEF_TOKEN:
    case IFNDEF_TOKEN:
        If_Directive(word);
        return false;
    case ELSE_TOKEN:
        Else_Directive();
        return false;
    case ELSEIF_TOKEN:
        Elseif_Directive();
        return false;
    case END_TOKEN:
        End_Directive(hashOffset);
        return false;
    case SWITCH_TOKEN:
        Switch_Directive();
        return false;
    case CASE_TOKEN:
    case RANGE_TOKEN:
        Case_Directive(word == RANGE_TOKEN);
        return false;
    case ERROR_TOKEN:
    {
        const std::string text = Parse_Message_Text(kMessageLimit, kMessageKeep);
        Error("Parse halted by #error directive: %s", text.c_str());
    }

    case INCLUDE_TOKEN:
        Open_Include();
        break;
    case WHILE_TOKEN:
        While_Directive();
        break;
    case FOR_TOKEN:
        Push_Conditional();
        // The entry is pushed even in skipped text so that the loop's #end finds it. Skipping is
        // tested first, which keeps the head of a skipped loop from being evaluated or creating
        // its variable.
        if (Skipping || !Begin_For_Loop())
            Skip_Rest_To_End();
        else
            Cond_Stack[CS_Index].Cond_Type = kCondFor;
        break;
    case BREAK_TOKEN:
        if (!Skipping)
            Break_Directive();
        break;
    case MACRO_TOKEN:
        Macro_Directive();
        break;
    case MACRO_IDENTIFIER_TOKEN:
        Invoke_Macro();
        break;
    case UNDEF_TOKEN:
        Undefine_Identifier();
        break;
    case FOPEN_TOKEN:
        Parse_Fopen();
        break;
    case FCLOSE_TOKEN:
        Parse_Fclose();
        break;
    case WRITE_TOKEN:
        Parse_Write();
        break;
    case READ_TOKEN:
        Parse_Read();
        break;
    case WARNING_TOKEN:
    {
        const std::string text = Parse_Message_Text(kMessageLimit, kMessageKeep);
        // The text is passed as an argument and not as the format, so percent signs in it are
        // printed as they stand.
        Warning("%s", text.c_str());
        break;
    }
    case DEBUG_TOKEN:
    case RENDER_TOKEN:
    case STATISTICS_TOKEN:
    {
        const std::string text = Parse_Message_Text(kDebugLimit, kDebugKeep);
        Debug_Output("%s", text.c_str());
        break;
    }
    default:
        // Not a directive: "#" followed by a word reads as that word.
        Token.Unget_Token = true;
        break;
    }
    Directive_Done();
    return false;
}

bool Parser::Version_Directive()
{
    Parse_Version();
    // Parse_Version looks one token past the number for a semicolon with directives off. In
    // "#version 3.7 #declare" that token is the next "#", already taken from the input.
    if (Token.Unget_Token && Token.Token_Id == HASH_TOKEN)
    {
        Token.Unget_Token = false;
        return true;
    }
    Directive_Done();
    return false;
}

bool Parser::Declare_Directive(bool isLocal)
{
    Parse_Declare(isLocal, true);
    if (Token.Unget_Token && Token.Token_Id == HASH_TOKEN)
    {
        Token.Unget_Token = false;
        return true;
    }
    // A macro name given back by the declaration is called here. Clearing the flag leaves the name
    // current, the same state in which Run_Directive calls Invoke_Macro.
    if (Token.Unget_Token && Token.Token_Id == MACRO_IDENTIFIER_TOKEN)
    {
        Token.Unget_Token = false;
        Invoke_Macro();
    }
    Directive_Done();
    return false;
}

void Parser::If_Directive(int word)
{
    Push_Conditional();
    // The condition of an #if in skipped text is not evaluated, so it may name things that do not
    // exist.
    if (Skipping)
        Skip_Rest_To_End();
    else
    {
        // For #ifndef the right-hand comparison is with false: an undeclared name gives false ==
        // false, and the branch is taken.
        const bool taken = word == IF_TOKEN ? std::fabs(Parse_Cond_Float()) > kTruthEpsilon
                                            : Parse_Ifdef_Condition() == (word == IFDEF_TOKEN);
        Enter_Branch(taken, kCondIfTrue, kCondIfFalse);
    }
    Directive_Done();
}

// A branch not taken is skipped at once. The skip waits on the same state that is stored here, so
// a later #else, #elseif or matching case ends it by changing that state.
void Parser::Enter_Branch(bool taken, std::int32_t takenState, std::int32_t skippedState)
{
    Cond_Stack[CS_Index].Cond_Type = taken ? takenState : skippedState;
    if (!taken)
        Skip_To_End(skippedState);
}

// Returns true when it has already ended the directive; the caller must then return without
// calling Directive_Done again, which would replace the "#" with the End of File token.
bool Parser::Take_Case()
{
    Cond_Stack[CS_Index].Cond_Type = kCondCaseTrue;
    if (!Skipping)
        return false;
    Directive_Changed();
    return true;
}

void Parser::Else_Directive()
{
    switch (Cond_Stack[CS_Index].Cond_Type)
    {
    case kCondIfTrue:
        Skip_Rest_To_End();
        break;
    case kCondIfFalse:
        // The separate state makes a second #else or a later #elseif in this conditional a
        // mismatch error.
        Cond_Stack[CS_Index].Cond_Type = kCondElse;
        Directive_Changed();
        return;
    case kCondCaseTrue:
        // A running case goes on through the #else.
        break;
    case kCondCaseFalse:
        // The #else of a #switch is taken when no case matched.
        if (Take_Case())
            return;
        break;
    case kCondSkipToEnd:
        break;
    default:
        Error("Mis-matched '#else'.");
    }
    Directive_Done();
}

void Parser::Elseif_Directive()
{
    switch (Cond_Stack[CS_Index].Cond_Type)
    {
    case kCondIfTrue:
        Skip_Rest_To_End();
        break;
    // A condition is evaluated here as long as no earlier branch was taken. A false one leaves the
    // state unchanged, so the running skip continues to the next branch.
    case kCondIfFalse:
        if (std::fabs(Parse_Cond_Float()) > kTruthEpsilon)
        {
            // From now on the conditional looks like a plain taken #if, so further #elseif and
            // #else parts are skipped.
            Cond_Stack[CS_Index].Cond_Type = kCondIfTrue;
            Directive_Changed();
            return;
        }
        break;
    case kCondSkipToEnd:
        break;
    default:
        Error("Mis-matched '#elseif'.");
    }
    Directive_Done();
}

void Parser::Switch_Directive()
{
    Push_Conditional();
    if (Skipping)
        Skip_Rest_To_End();
    else
    {
        Cond_Stack[CS_Index].Switch_Value = Parse_Cond_Float();
        Cond_Stack[CS_Index].Cond_Type = kCondSwitch;
        // The flag proves that the word came from a directive. The read below runs Case_Directive,
        // which sees kCondSwitch, sets the flag and leaves its word current; the bare word "case"
        // without "#" leaves the flag clear and is refused.
        Cond_Stack[CS_Index].Switch_Case_Ok_Flag = false;
        // The #case or #range sets the flag and gives its word back.
        Read_Token();
        const bool isCase = Token.Token_Id == CASE_TOKEN;
        if ((!isCase && Token.Token_Id != RANGE_TOKEN) || !Cond_Stack[CS_Index].Switch_Case_Ok_Flag)
            Error("#switch not followed by #case or #range.");
        Enter_Branch(Parse_Switch_Case(!isCase), kCondCaseTrue, kCondCaseFalse);
    }
    Directive_Done();
}

void Parser::Case_Directive(bool range)
{
    switch (Cond_Stack[CS_Index].Cond_Type)
    {
    case kCondSwitch:
        Cond_Stack[CS_Index].Switch_Case_Ok_Flag = true;
        Token.Unget_Token = true;
        break;
    case kCondCaseTrue:
        // A running case falls through: the value is read and ignored.
        Parse_Switch_Case(range);
        break;
    case kCondCaseFalse:
        if (Parse_Switch_Case(range) && Take_Case())
            return;
        break;
    case kCondSkipToEnd:
        break;
    default:
        Error("Mis-matched '#case' or '#range'.");
    }
    Directive_Done();
}

void Parser::While_Directive()
{
    Push_Conditional();
    if (Skipping)
    {
        // Run_Directive calls Directive_Done after this method, so none of the paths here does.
        Skip_Rest_To_End();
        return;
    }
    // The condition is read again from here at every #end.
    Cond_Stack[CS_Index].Loop_File = Current_Stream();
    // This position is before the opening parenthesis, unlike that of #for, so the condition
    // itself is evaluated again on a new pass.
    Cond_Stack[CS_Index].Pos = Current_Stream()->Tell();
    if (std::fabs(Parse_Cond_Float()) > kTruthEpsilon)
        Cond_Stack[CS_Index].Cond_Type = kCondWhile;
    else
        Skip_Rest_To_End();
}

void Parser::Macro_Directive()
{
    MacroRecord* macro = nullptr;
    // A definition in skipped text is not parsed. It still gets an entry, with a null record, so
    // that its #end is matched.
    if (!Skipping)
    {
        if (Declaring_Macro)
            Error("Cannot nest macro definitions");
        Declaring_Macro = true;
        macro = Parse_Macro();
        Declaring_Macro = false;
    }
    Push_Conditional();
    Cond_Stack[CS_Index].Cond_Type = kCondMacroDefinition;
    Cond_Stack[CS_Index].PMac = macro;
    // The body is passed over without being run. Its #end stores where it stops in the record kept
    // in the entry.
    Skip_To_End(kCondMacroDefinition);
}

void Parser::End_Directive(std::int64_t hashOffset)
{
    CondStackEntry& top = Cond_Stack[CS_Index];
    switch (top.Cond_Type)
    {
    case kCondWhile:
    {
        // The saved position has a meaning in that one stream, so the loop must end in the file
        // where it began.
        if (Current_Stream() != top.Loop_File)
            Error("#while loop did not end in file where it started.");
        // The read ahead may have met the end of the file; the flag is cleared because reading
        // resumes further back.
        End_Of_Stream_Seen = false;
        if (!Current_Stream()->Seek(top.Pos))
            Error("Unable to seek in input file for #while directive.");
        // When the condition fails the input stands before the body again. The body is skipped
        // once more, and the same #end, now met in the skip state, pops the entry.
        if (std::fabs(Parse_Cond_Float()) <= kTruthEpsilon)
            Skip_Rest_To_End();
        Directive_Done();
        return;
    }

    case kCondFor:
    {
        if (Current_Stream() != top.Loop_File)
            Error("#for loop did not end in file where it started.");
        End_Of_Stream_Seen = false;
        if (!Current_Stream()->Seek(top.Pos))
            Error("Unable to seek in input file for #for directive.");
        double* variable = Find_Loop_Variable(top.Loop_Identifier);
        if (variable == nullptr)
            Error("#for loop variable must remain defined and numerical during loop.");
        *variable += top.For_Loop_Step;
        // The tolerance absorbs rounding. Counting from 0 to 0.3 by 0.1 reaches
        // 0.30000000000000004, which is above 0.3 but still gets its pass.
        if ((top.For_Loop_Step > 0.0 && *variable > top.For_Loop_End + kTruthEpsilon) ||
            (top.For_Loop_Step < 0.0 && *variable < top.For_Loop_End - kTruthEpsilon))
        {
            top.Loop_Identifier.clear();
            Skip_Rest_To_End();
        }
        Directive_Done();
        return;
    }

    case kCondIfFalse:
        Set_Token(HASH_TOKEN, Token.Token_Col_No);
        Token.Unget_Token = true;
        [[fallthrough]];
    case kCondIfTrue:
    case kCondElse:
    case kCondCaseTrue:
    case kCondCaseFalse:
    case kCondSkipToEnd:
    case kCondMacroDefinition:
        // The offset of this "#" marks the end of the body for later calls. A null record belongs
        // to a skipped definition and gets nothing.
        if (top.Cond_Type == kCondMacroDefinition && top.PMac != nullptr)
            top.PMac->Macro_End = hashOffset;
        Pop_Conditional();
        // While text is skipped, the pop may be what the skip waits for, so the "#" sign is given.
        // Otherwise the #end simply produces nothing.
        if (Skipping)
            Directive_Changed();
        else
            Directive_Done();
        return;

    case kCondMacroCall:
        Return_From_Macro();
        Pop_Conditional();
        Directive_Done();
        return;

    default:
        Error("Mis-matched '#end'.");
    }
}

// --------------------------------------------------------------------------
// #version, #undef and the message directives

void Parser::Parse_Version()
{
    if (!Scene_Data->LanguageVersionSet && Tokens_Since_Check > 1)
        Scene_Data->LanguageVersionLate = true;
    Scene_Data->LanguageVersionSet = true;

    // With directives off, a "#" right after the number stays a token that can be given back.
    Ok_To_Declare = false;
    Read_Token();
    if (!Equals_Ignoring_Case(Token.Token_String, "unofficial"))
        Unget_Token();
    // Stored in hundredths, with a half added for rounding: 3.7 becomes 370.5 and then 370.
    const std::int32_t version = qel_base::SaturateToInt32(Parse_Float() * 100.0 + 0.5);
    Scene_Data->LanguageVersion = version;

    // A noise generator that was set explicitly is kept; otherwise it follows the version.
    if (!Scene_Data->NoiseGeneratorSet)
        Scene_Data->NoiseGenerator = version < 350 ? 1 : 2;

    // The modes form two pairs, 0 with 3 and 1 with 2, and the version picks the member. Mode 1
    // becomes 2 at version 370 and goes back to 1 at 360. Other values are left alone.
    std::int32_t& gammaMode = Scene_Data->gammaMode;
    if (gammaMode == 0 || gammaMode == 3)
        gammaMode = version >= 370 ? 3 : 0;
    else if (gammaMode == 1 || gammaMode == 2)
        gammaMode = version >= 370 ? 2 : 1;

    Read_Token();
    if (Token.Token_Id != SEMI_COLON_TOKEN)
    {
        Unget_Token();
        if (version >= 310)
            Possible_Error("All #version and #declares of float, vector, and color require semi-colon ';' at end.");
    }

    if (version > 371)
        Error("Your scene file requires Qelvyne version %g or later!\n", version / 100.0);
    // Setting true restores the caller's state, since Parse_Directive runs a directive only when
    // the flag is on.
    Ok_To_Declare = true;
}

void Parser::Undefine_Identifier()
{
    // With the flag off a macro's name is read as a name and not called, so macros can be removed
    // too.
    Ok_To_Declare = false;
    Read_Token();
    if (Is_Identifier_Token(Token.Token_Id, Token.Function_Id))
        Remove_Symbol(Token.Table_Index, Token.Token_String, Token.is_array_elem, Token.DataPtr, Token.Token_Id);
    else if (Token.Token_Id == UNDECLARED_IDENTIFIER_TOKEN)
        Warning("Attempt to undef unknown identifier");
    else
        Expectation_Error("Expected", "undeclared identifier");
    Ok_To_Declare = true;
}

std::string Parser::Parse_Message_Text(std::size_t limit, std::size_t keep)
{
    std::string text = Parse_C_String();
    if (text.size() > limit)
    {
        text.resize(keep);
        text += "...";
    }
    return text;
}

// --------------------------------------------------------------------------
// Include files and the file look-up

void Parser::Open_Include()
{
    if (!Skip_White_Space())
        Error("Expecting a string after INCLUDE.");
    const std::string text = Parse_C_String(true);
    const UCS2String name = qel_base::ConvertASCIIToUCS2(text);

    // The depth limit also ends a file that includes itself.
    if (Include_Depth + 1 >= kMaxIncludeDepth)
        Error("Too many nested include files.");
    // Opened before the depth is raised, so a missing file leaves the include stack unchanged.
    std::unique_ptr<ITextStream> stream = Open_Text_File(name, kFileTypeInclude);
    if (stream == nullptr)
        Error("Cannot open include file %s.", text.c_str());

    ++Include_Depth;
    Current_Include = &Include_Stack[Include_Depth];
    Current_Include->Stream = std::move(stream);
    Current_Include->End_Of_Data = false;
    Column = 0;
    End_Of_Stream_Seen = false;
    // The included file gets a symbol table of its own, one level above that of the including
    // file, whose stream stays in its own stack entry.
    New_Table();
    Set_Token(END_OF_FILE_TOKEN, 0);
}

void Parser::Open_Include_Header(const UCS2String& name)
{
    // An empty name means that no header was asked for.
    if (name.empty())
        return;
    if (Include_Depth + 1 >= kMaxIncludeDepth)
        Error("Too many nested include files.");
    std::unique_ptr<ITextStream> stream = Open_Text_File(name, kFileTypeInclude);
    if (stream == nullptr)
        Error("Cannot open include header file %s.", qel_base::ConvertUCS2ToASCII(name).c_str());

    ++Include_Depth;
    Current_Include = &Include_Stack[Include_Depth];
    Current_Include->Stream = std::move(stream);
    Current_Include->End_Of_Data = false;
    Column = 0;
    End_Of_Stream_Seen = false;
    New_Table();
    Set_Token(END_OF_FILE_TOKEN, 0);
}

void Parser::Raise_At_Token(const qel_base::Exception& e)
{
    // The exception keeps its own code (a refused access is -8); the front
    // end sees its text at the current token.
    UCS2String file;
    std::int64_t line, column, offset;
    if (Message_Position(file, line, column, offset))
        messageFactory.RaiseError(e, file, line, column, offset, "%s", e.what());
    messageFactory.RaiseError(e, "%s", e.what());
}

// Returns null when the file cannot be opened and leaves the error text to the caller. The new
// stream takes over the opened one and carries the located name, not the one asked for.
std::unique_ptr<ITextStream> Parser::Open_Text_File(const UCS2String& name, int fileType)
{
    UCS2String found;
    std::unique_ptr<qel_base::IStream> stream = Locate_And_Open_File(name, fileType, found, true);
    if (stream == nullptr)
        return nullptr;
    return std::unique_ptr<ITextStream>(new ITextStream(found, std::move(stream)));
}

} // namespace qel

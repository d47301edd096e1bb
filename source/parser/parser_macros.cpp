// Macros: named pieces of scene text with parameters. A definition records
// in which file and where its body lies and skips the body; a call binds the
// arguments to the parameters in a new symbol level, pushes a macro-call
// entry on the conditional stack and moves the input to the body, which may
// lie in another file; the "#" of the body's closing #end (or a #break) moves
// the input back to just after the call. Macros expand by re-reading their
// text, so a call costs no copy of its body.
#include "parser/parser.h"

namespace qel
{

using qel_base::ITextStream;

namespace
{

/// The argument entries of a call until they go into the call's level;
/// whatever is left when the call fails is released.
class ArgumentEntries
{
public:
    explicit ArgumentEntries(Parser& parser) : mParser(parser) {}
    ~ArgumentEntries()
    {
        for (Parser::SymbolEntry* entry : entries)
        {
            if (entry == nullptr)
                continue;
            try
            {
                mParser.Release_Entry(true, entry);
            }
            catch (...)
            {
                // The call fails anyway; a value that cannot be destroyed
                // is left behind rather than thrown from here.
            }
        }
    }
    ArgumentEntries(const ArgumentEntries&) = delete;
    ArgumentEntries& operator=(const ArgumentEntries&) = delete;

    std::vector<Parser::SymbolEntry*> entries;

private:
    Parser& mParser;
};

} // namespace

void Parser::Check_Macro_Version()
{
    if (Scene_Data->LanguageVersionSet && Scene_Data->LanguageVersion < 310)
    {
        const std::int32_t version = Scene_Data->LanguageVersion;
        Error("Macros require #version 3.1 or later but #version %x.%02d is set.",
              static_cast<unsigned int>(version / 100), version % 100);
    }
}

void Parser::Destroy_Macro(MacroRecord* macro)
{
    if (macro == nullptr)
        return;
    // A call that is still running reads the record when it returns.
    if (macro->Active_Calls > 0)
        Retired_Macros.emplace_back(macro);
    else
        delete macro;
}

// --------------------------------------------------------------------------
// Definition

Parser::MacroRecord* Parser::Parse_Macro()
{
    const bool okToDeclare = Ok_To_Declare;
    Check_Macro_Version();
    Ok_To_Declare = false;

    // The name: a new one, or a macro that is redefined.
    Read_Token();
    if (Token.Token_Id != UNDECLARED_IDENTIFIER_TOKEN && Token.Token_Id != MACRO_IDENTIFIER_TOKEN)
        Expectation_Error("Expected", "undeclared identifier");
    const std::string name = Token.Token_String;
    if (Token.Token_Id == MACRO_IDENTIFIER_TOKEN)
        Remove_Symbol(1, name.c_str(), false, nullptr, MACRO_IDENTIFIER_TOKEN);
    SymbolEntry* entry = Add_Symbol(1, name.c_str(), UNFINISHED_MACRO_DECLARATION_TOKEN);
    MacroRecord* macro = new MacroRecord;
    macro->Macro_Name = name;
    entry->Data = macro;

    Read_Token();
    if (Token.Token_Id == UNFINISHED_MACRO_DECLARATION_TOKEN)
        Error("Can't invoke a macro while declaring its parameters");
    if (Token.Token_Id != LEFT_PAREN_TOKEN)
        Expectation_Error("Expected", "identifier");

    // The parameters up to ")".
    bool optional = false;
    for (;;)
    {
        Read_Token();
        const int id = Token.Token_Id;
        if (id == OPTIONAL_TOKEN)
        {
            optional = true;
            continue;
        }
        if (id == RIGHT_PAREN_TOKEN && !optional)
            break;
        if (id == UNFINISHED_MACRO_DECLARATION_TOKEN)
            Error("Can't invoke a macro while declaring its parameters");
        if (id != UNDECLARED_IDENTIFIER_TOKEN && !Is_Identifier_Token(id, Token.Function_Id))
            Expectation_Error("Expected", "identifier");
        macro->parameters.push_back(MacroParameter{Token.Token_String, optional});
        optional = false;
        Parse_Comma();
    }

    // The body starts just after the ")", which the skip reads again.
    Unget_Token();
    entry->Token_Number = MACRO_IDENTIFIER_TOKEN;
    ITextStream* stream = Current_Stream();
    macro->Macro_File_Name = stream->name();
    macro->Macro_File_Pos = stream->Tell();
    Ok_To_Declare = okToDeclare;
    return macro;
}

// --------------------------------------------------------------------------
// Call and return

void Parser::Invoke_Macro()
{
    MacroRecord* macro = static_cast<MacroRecord*>(Token.Data);
    if (macro == nullptr)
        Error("Error in Invoke_Macro");
    Check_Macro_Version();
    Get_Expected_Token(LEFT_PAREN_TOKEN);

    // The arguments: each parameter gets an entry of its own, bound by
    // reference to a plain variable of the caller and holding a copy of any
    // other value. An argument may itself call a macro, so calls nested in
    // arguments count as nested expressions.
    Expression_Guard nesting(*this);
    ArgumentEntries arguments(*this);
    const int count = static_cast<int>(macro->parameters.size());
    bool commaBefore = true; // the "(" counts as one
    for (int i = 0; i < count; ++i)
    {
        const MacroParameter& parameter = macro->parameters[static_cast<std::size_t>(i)];
        SymbolEntry* entry = Create_Entry(true, const_cast<char*>(parameter.name.c_str()), UNDECLARED_IDENTIFIER_TOKEN);
        arguments.entries.push_back(entry);
        if (!Parse_RValue(UNDECLARED_IDENTIFIER_TOKEN, &entry->Token_Number, &entry->Data, entry, true, false, false,
                          true, true, Table_Level))
        {
            Read_Token();
            switch (Token.Token_Id)
            {
            case COMMA_TOKEN:
                if (!parameter.optional)
                    Error("Cannot omit non-optional macro parameter %d.", i + 1);
                Unget_Token();
                break;
            case UNDECLARED_IDENTIFIER_TOKEN:
                if (!parameter.optional)
                    Error("Cannot pass uninitialized identifier as non-optional macro parameter.");
                break;
            case RIGHT_PAREN_TOKEN:
                if (i + 1 < count || !commaBefore)
                    Error("Expected %d parameters but only %d found.", count, i);
                if (!parameter.optional)
                    Error("Cannot omit non-optional macro parameter %d.", i + 1);
                Unget_Token();
                break;
            default:
                Expectation_Error("Expected", "macro parameter");
            }
            // An omitted parameter is simply undefined in the body.
            arguments.entries.back() = nullptr;
            Release_Entry(true, entry);
        }
        Read_Token();
        commaBefore = Token.Token_Id == COMMA_TOKEN;
        if (!commaBefore)
            Unget_Token();
    }
    Get_Expected_Token(RIGHT_PAREN_TOKEN);

    // The call: the way back, then the parameters' level.
    ITextStream* caller = Current_Stream();
    Push_Conditional();
    CondStackEntry& call = Cond_Stack[CS_Index];
    call.Cond_Type = kCondMacroCall;
    call.Pos = caller->Tell();
    call.Macro_Return_Name = &caller->name();
    call.PMac = macro;
    New_Table();
    for (SymbolEntry*& entry : arguments.entries)
    {
        if (entry == nullptr)
            continue;
        Add_Entry(Table_Level, entry);
        entry = nullptr;
    }
    ++macro->Active_Calls;

    // The body, in the caller's file or in its own.
    if (macro->Macro_File_Name == caller->name())
        call.Macro_Same_Flag = true;
    else
    {
        call.Macro_Same_Flag = false;
        call.Macro_Return_File = std::move(Current_Include->Stream);
        End_Of_Stream_Seen = false;
        Current_Include->End_Of_Data = false;
        std::unique_ptr<ITextStream> body = Open_Text_File(macro->Macro_File_Name, kFileTypeInclude);
        if (body == nullptr)
            Error("Cannot open macro file '%s'.", qel_base::ConvertUCS2ToASCII(macro->Macro_File_Name).c_str());
        Current_Include->Stream = std::move(body);
    }
    End_Of_Stream_Seen = false;
    if (!Current_Stream()->Seek(macro->Macro_File_Pos))
        Error("Unable to file seek in macro.");
    Set_Token(END_OF_FILE_TOKEN, Token.Token_Col_No);
    Token.Unget_Token = false;
}

void Parser::Return_From_Macro()
{
    Check_Macro_Version();
    CondStackEntry& call = Cond_Stack[CS_Index];
    if (!call.Macro_Same_Flag)
    {
        if (call.Macro_Return_File == nullptr)
            Error("Error in Invoke_Macro");
        const bool wasSource = Token.Source_Stream == Current_Stream();
        if (wasSource)
            Token.Source_Stream = nullptr;
        Current_Include->Stream = std::move(call.Macro_Return_File);
        Current_Include->End_Of_Data = false;
        if (wasSource)
            Token.Source_Stream = Current_Stream();
    }
    End_Of_Stream_Seen = false;
    if (!Current_Stream()->Seek(call.Pos))
        Error("Unable to file seek in return from macro.");
    if (call.PMac != nullptr)
        --call.PMac->Active_Calls;

    // The parameters and the #local identifiers of the call.
    --Table_Level;
    Destroy_Table(Table_Level + 1);
}

} // namespace qel

// The user file directives: #fopen, #fclose, #read and #write. Reading puts
// the data file in place of the current input stream while one value is
// read, so data files follow the scene's lexical rules (numbers, vectors in
// angle brackets, string literals, comments); nothing in a data file is
// looked up, called or executed. Files to read are found like every other
// input; files to write are created through the back end, which applies the
// session's write restrictions and tells the front end about them.
#include "parser/parser.h"

#include <algorithm>
#include <cmath>

#include "base/safemath.h"

namespace qel
{

using qel_base::ITextStream;
using qel_base::OTextStream;
using qel_base::UCS2String;

namespace
{

/// The file kind of the files that #fopen reads (no default extension).
constexpr int kFileTypeData = 18;

/// The binary formats of #write: bytes, byte order and range.
struct BinaryFormat
{
    int token;
    int bytes;
    bool bigEndian;
    double minimum;
    double maximum;
};

constexpr BinaryFormat kBinaryFormats[] = {
    {SINT8_TOKEN, 1, false, -128.0, 127.0},
    {UINT8_TOKEN, 1, false, 0.0, 255.0},
    {SINT16BE_TOKEN, 2, true, -32768.0, 32767.0},
    {SINT16LE_TOKEN, 2, false, -32768.0, 32767.0},
    {UINT16BE_TOKEN, 2, true, 0.0, 65535.0},
    {UINT16LE_TOKEN, 2, false, 0.0, 65535.0},
    {SINT32BE_TOKEN, 4, true, -2147483648.0, 2147483647.0},
    {SINT32LE_TOKEN, 4, false, -2147483648.0, 2147483647.0},
};

const BinaryFormat* Find_Binary_Format(int tokenId)
{
    for (const BinaryFormat& format : kBinaryFormats)
        if (format.token == tokenId)
            return &format;
    return nullptr;
}

/// Tokens that start a value #write writes as numbers.
bool Starts_Written_Expression(int tokenId)
{
    return Token_Starts(tokenId, kStartsBareNumeric);
}

/// Tokens that start a string #write writes as text.
bool Starts_Written_String(int tokenId)
{
    switch (tokenId)
    {
    case STRING_LITERAL_TOKEN:
    case STRING_IDENTIFIER_TOKEN:
    case DATETIME_TOKEN:
    case STR_TOKEN:
    case VSTR_TOKEN:
    case CONCAT_TOKEN:
    case CHR_TOKEN:
    case SUBSTR_TOKEN:
    case STRUPR_TOKEN:
    case STRLWR_TOKEN:
        return true;
    default:
        return false;
    }
}

/// Tokens of a data file that start a number.
bool Starts_Data_Number(int tokenId, int functionId)
{
    return (tokenId == FLOAT_FUNCTION_TOKEN && functionId == FLOAT_CONSTANT_TOKEN) || tokenId == DASH_TOKEN ||
           tokenId == PLUS_TOKEN;
}

} // namespace

// --------------------------------------------------------------------------
// #fopen and #fclose

void Parser::Parse_Fopen()
{
    Read_Token();
    if (Token.Token_Id != UNDECLARED_IDENTIFIER_TOKEN)
        Expectation_Error("Expected", "undeclared identifier");
    SymbolEntry* entry = Add_Symbol(1, Token.Token_String, FILE_IDENTIFIER_TOKEN);
    UserFileRecord* file = new UserFileRecord;
    entry->Data = file;

    const std::string text = Parse_C_String(true);
    const UCS2String name = qel_base::ConvertASCIIToUCS2(text);

    Read_Token();
    switch (Token.Token_Id)
    {
    case WRITE_TOKEN:
    case APPEND_TOKEN:
    {
        const bool append = Token.Token_Id == APPEND_TOKEN;
        std::unique_ptr<qel_base::OStream> stream;
        try
        {
            stream = Scene_Data->CreateFile(GetContext(), name, append);
        }
        catch (const qel_base::Exception& e)
        {
            // A refused path: the restriction's own text names the file.
            Raise_At_Token(e);
        }
        if (stream == nullptr)
        {
            if (append)
                Error("Cannot open user file %s (append).", text.c_str());
            Error("Cannot open user file %s (write).", text.c_str());
        }
        file->Out_File.reset(new OTextStream(name, std::move(stream)));
        break;
    }
    case READ_TOKEN:
        file->In_File = Open_Text_File(name, kFileTypeData);
        if (file->In_File == nullptr)
            Error("Cannot open user file %s (read).", text.c_str());
        file->R_Flag = true;
        break;
    default:
        Expectation_Error("Expected", "read or write");
    }
}

void Parser::Parse_Fclose()
{
    Read_Token();
    if (Token.Token_Id != FILE_IDENTIFIER_TOKEN)
        return;
    const std::string name = Token.Token_String;
    UserFileRecord* file = static_cast<UserFileRecord*>(Token.Data);
    // What the C library still holds must reach the file; a failure there
    // is a failed write like any other.
    bool failed = false;
    UCS2String fileName;
    if (file != nullptr && file->Out_File != nullptr)
    {
        file->Out_File->Flush();
        failed = file->Out_File->fail();
        fileName = file->Out_File->name();
    }
    if (file != nullptr)
    {
        file->In_File.reset();
        file->Out_File.reset();
    }
    End_Of_Stream_Seen = false;
    Remove_Symbol(1, name.c_str(), false, nullptr, FILE_IDENTIFIER_TOKEN);
    if (failed)
        Error("Cannot write to user file %s.", qel_base::ConvertUCS2ToASCII(fileName).c_str());
}

Parser::UserFileRecord* Parser::Parse_File_Identifier(std::string& name)
{
    Get_Expected_Token(LEFT_PAREN_TOKEN);
    Get_Expected_Token(FILE_IDENTIFIER_TOKEN);
    name = Token.Token_String;
    UserFileRecord* file = static_cast<UserFileRecord*>(Token.Data);
    if (file == nullptr)
        Error("Tried to free undefined symbol");
    return file;
}

// --------------------------------------------------------------------------
// #read

void Parser::Parse_Read()
{
    std::string name;
    UserFileRecord* file = Parse_File_Identifier(name);
    if (file->In_File == nullptr)
    {
        const UCS2String fileName = file->Out_File != nullptr ? file->Out_File->name() : UCS2String();
        Error("Cannot read from file %s because the file is open for writing only.",
              qel_base::ConvertUCS2ToASCII(fileName).c_str());
    }
    Parse_Comma();

    Allow_Uninit_Elements = true;
    bool ended = false;
    for (;;)
    {
        Read_Token();
        const int id = Token.Token_Id;
        if (id == RIGHT_PAREN_TOKEN)
            break;
        // Once the data has ended, the remaining targets keep no value.
        if (ended && id == COMMA_TOKEN)
            continue;

        const bool isFloat = id == FLOAT_FUNCTION_TOKEN && Token.Function_Id == FLOAT_IDENTIFIER_TOKEN;
        const bool isVector = id == VECTOR_FUNCTION_TOKEN && Token.Function_Id == VECTOR_IDENTIFIER_TOKEN;
        const bool isEmptyElement = id == EMPTY_ARRAY_TOKEN && Token.is_array_elem;
        std::int32_t* kindField = nullptr;
        void** valueField = nullptr;
        if (isFloat || isVector || isEmptyElement || id == STRING_IDENTIFIER_TOKEN)
        {
            kindField = Token.NumberPtr;
            valueField = Token.DataPtr;
        }
        else if (id != UNDECLARED_IDENTIFIER_TOKEN)
            Expectation_Error("Expected", "undeclared identifier");
        if (ended)
            continue;
        if (id == UNDECLARED_IDENTIFIER_TOKEN)
        {
            SymbolEntry* entry = Add_Symbol(1, Token.Token_String, UNDECLARED_IDENTIFIER_TOKEN);
            kindField = &entry->Token_Number;
            valueField = &entry->Data;
        }
        ended = Parse_Read_Value(file, *kindField, kindField, valueField, Token.is_array_elem);
        Parse_Comma();
    }
    Allow_Uninit_Elements = false;

    if (ended)
    {
        // The file has ended: it is closed and its identifier goes.
        file->In_File.reset();
        End_Of_Stream_Seen = false;
        Remove_Symbol(1, name.c_str(), false, nullptr, FILE_IDENTIFIER_TOKEN);
    }
}

// The data file becomes the innermost stream while the value is read; the
// scene's stream and reading state come back however the read ends. The
// data is only read: no name in it is looked up and no "#" or macro in it
// runs.
class Parser::DataFileScope
{
public:
    DataFileScope(Parser& parser, UserFileRecord* record) : mParser(parser), mRecord(record)
    {
        IncludeEntry& include = *parser.Current_Include;
        mStream = std::move(include.Stream);
        mEndOfData = include.End_Of_Data;
        mEndOfStreamSeen = parser.End_Of_Stream_Seen;
        mColumn = parser.Column;
        mOkToDeclare = parser.Ok_To_Declare;
        mSkipping = parser.Skipping;
        include.Stream = std::move(record->In_File);
        include.End_Of_Data = record->R_Flag;
        parser.End_Of_Stream_Seen = false;
        parser.Column = 0;
        parser.Ok_To_Declare = false;
        parser.Skipping = true;
        parser.Token.Unget_Token = false;
    }
    ~DataFileScope()
    {
        IncludeEntry& include = *mParser.Current_Include;
        mRecord->In_File = std::move(include.Stream);
        include.Stream = std::move(mStream);
        include.End_Of_Data = mEndOfData;
        mParser.End_Of_Stream_Seen = mEndOfStreamSeen;
        mParser.Column = mColumn;
        mParser.Ok_To_Declare = mOkToDeclare;
        mParser.Skipping = mSkipping;
        mParser.Token.Unget_Token = false;
        mParser.Token.End_Of_File = false;
        // Later messages point into the scene again, never at the data
        // file, which the #read may close.
        mParser.Token.Source_Stream = include.Stream.get();
    }
    DataFileScope(const DataFileScope&) = delete;
    DataFileScope& operator=(const DataFileScope&) = delete;

private:
    Parser& mParser;
    UserFileRecord* mRecord;
    std::unique_ptr<ITextStream> mStream;
    bool mEndOfData;
    bool mEndOfStreamSeen;
    std::int32_t mColumn;
    bool mOkToDeclare;
    bool mSkipping;
};

bool Parser::Parse_Read_Value(UserFileRecord* file, int oldKind, std::int32_t* kindField, void** valueField,
                              bool isArrayElement)
{
    DataFileScope scope(*this, file);

    // The value, held here until it is stored.
    PendingValue pending(*this);

    Read_Token();
    if (Starts_Data_Number(Token.Token_Id, Token.Function_Id))
    {
        Unget_Token();
        const double number = Parse_Signed_Number();
        pending.kind = FLOAT_IDENTIFIER_TOKEN;
        pending.value = new double(number);
    }
    else if (Token.Token_Id == LEFT_ANGLE_TOKEN)
        Read_Data_Vector(pending);
    else if (Token.Token_Id == STRING_LITERAL_TOKEN)
    {
        pending.kind = STRING_IDENTIFIER_TOKEN;
        pending.value = String_Literal_To_UCS2(Token.Token_String).release();
    }
    else if (Token.Token_Id != END_OF_FILE_TOKEN)
        Expectation_Error("Expected", "float, vector, or string literal");

    if (pending.value != nullptr)
        Store_Read_Value(pending, oldKind, kindField, valueField, isArrayElement);
    return Token.Token_Id == END_OF_FILE_TOKEN;
}

void Parser::Read_Data_Vector(PendingValue& pending)
{
    double components[5];
    int count = 0;
    components[count++] = Parse_Signed_Number();
    Parse_Comma();
    components[count++] = Parse_Signed_Number();
    Parse_Comma();
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == RIGHT_ANGLE_TOKEN)
            break;
        if (!Starts_Data_Number(Token.Token_Id, Token.Function_Id))
            Expectation_Error("Expected", "vector");
        if (count == 5)
            Error("Vector data too long");
        Unget_Token();
        components[count++] = Parse_Signed_Number();
        Parse_Comma();
    }
    switch (count)
    {
    case 2:
        pending.kind = UV_VECTOR_IDENTIFIER_TOKEN;
        pending.value = new Vector2d(components[0], components[1]);
        break;
    case 3:
        pending.kind = VECTOR_IDENTIFIER_TOKEN;
        pending.value = new Vector3d(components[0], components[1], components[2]);
        break;
    case 4:
        pending.kind = VECTOR_4D_IDENTIFIER_TOKEN;
        pending.value = new double[4]{components[0], components[1], components[2], components[3]};
        break;
    default:
        pending.kind = COLOUR_IDENTIFIER_TOKEN;
        pending.value = new qel_base::TransColour(static_cast<float>(components[0]), static_cast<float>(components[1]),
                                                  static_cast<float>(components[2]), static_cast<float>(components[3]),
                                                  static_cast<float>(components[4]));
        break;
    }
}

void Parser::Store_Read_Value(PendingValue& pending, int oldKind, std::int32_t* kindField, void** valueField,
                              bool isArrayElement)
{
    // The old value goes by its kind; an array element keeps the kind of
    // its array, since every element of an array shares one kind.
    void* oldValue = *valueField;
    *kindField = pending.kind;
    Check_Redefinition(oldKind, kindField, oldValue, !isArrayElement);
    *valueField = pending.value;
    pending.value = nullptr;

    // One separator: a comma is consumed; the next value is left where it
    // is, so values separated by blanks alone are all read.
    ITextStream* data = Current_Stream();
    const qel_base::TextStreamPosition before = data->Tell();
    const bool endOfStreamSeen = End_Of_Stream_Seen;
    const std::int32_t column = Column;
    Read_Token();
    if (Token.Token_Id != COMMA_TOKEN && Token.Token_Id != END_OF_FILE_TOKEN)
    {
        End_Of_Stream_Seen = endOfStreamSeen;
        Column = column;
        if (!data->Seek(before))
            Error("Unable to seek in user file %s.", qel_base::ConvertUCS2ToASCII(data->name()).c_str());
    }
}

// --------------------------------------------------------------------------
// #write

void Parser::Parse_Write()
{
    std::string name;
    UserFileRecord* file = Parse_File_Identifier(name);
    if (file->Out_File == nullptr)
    {
        const UCS2String fileName = file->In_File != nullptr ? file->In_File->name() : UCS2String();
        Error("Cannot write to file %s because the file is open for reading only.",
              qel_base::ConvertUCS2ToASCII(fileName).c_str());
    }
    OTextStream& out = *file->Out_File;
    Parse_Comma();

    for (;;)
    {
        Read_Token();
        const int id = Token.Token_Id;
        if (id == RIGHT_PAREN_TOKEN)
            break;

        if (Starts_Written_Expression(id))
        {
            Unget_Token();
            EXPRESS value;
            switch (Parse_Expression(value))
            {
            case 1:
                out.Printf("%g", value[0]);
                break;
            case 2:
                out.Printf("<%g,%g> ", value[0], value[1]);
                break;
            case 3:
                out.Printf("<%g,%g,%g> ", value[0], value[1], value[2]);
                break;
            case 4:
                out.Printf("<%g,%g,%g,%g> ", value[0], value[1], value[2], value[3]);
                break;
            case 5:
                out.Printf("<%g,%g,%g,%g,%g> ", value[0], value[1], value[2], value[3], value[4]);
                break;
            default:
                Expectation_Error("Expected", "expression");
            }
        }
        else if (Starts_Written_String(id))
        {
            Unget_Token();
            const std::string text = Parse_C_String();
            // One formatted write holds at most 1023 characters.
            constexpr std::size_t kPiece = 512;
            for (std::size_t start = 0; start < text.size(); start += kPiece)
                out.Printf("%.*s", static_cast<int>(std::min(kPiece, text.size() - start)), text.c_str() + start);
        }
        else if (const BinaryFormat* format = Find_Binary_Format(id))
            Write_Binary_Values(out, format - kBinaryFormats);
        else
            Expectation_Error("Expected", "string");

        Check_User_File_Written(out);
        Parse_Comma();
    }
}

void Parser::Write_Binary_Values(OTextStream& out, int formatIndex)
{
    const BinaryFormat& format = kBinaryFormats[formatIndex];
    // The expressions that follow directly, up to the next "," or ")".
    for (;;)
    {
        Read_Token();
        if (Token.Token_Id == COMMA_TOKEN || Token.Token_Id == RIGHT_PAREN_TOKEN)
        {
            Unget_Token();
            return;
        }
        if (!Starts_Written_Expression(Token.Token_Id))
            Expectation_Error("Expected", "expression");
        Unget_Token();
        EXPRESS value;
        const int terms = Parse_Expression(value);
        for (int i = 0; i < terms; ++i)
        {
            const double v = value[i];
            const std::int64_t n = v <= format.minimum   ? static_cast<std::int64_t>(format.minimum)
                                   : v >= format.maximum ? static_cast<std::int64_t>(format.maximum)
                                                         : qel_base::SaturatingCast<std::int64_t>(std::floor(v + 0.5));
            const std::uint32_t bits = static_cast<std::uint32_t>(n);
            for (int b = 0; b < format.bytes; ++b)
            {
                const int shift = 8 * (format.bigEndian ? format.bytes - 1 - b : b);
                out.PutChar(static_cast<int>((bits >> shift) & 0xFFu));
            }
        }
    }
}

void Parser::Check_User_File_Written(const OTextStream& out)
{
    if (out.fail())
        Error("Cannot write to user file %s.", qel_base::ConvertUCS2ToASCII(out.name()).c_str());
}

} // namespace qel

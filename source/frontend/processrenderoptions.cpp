// The render option vocabulary (see processrenderoptions.h): the key and
// switch tables, the special keys and switches, bare strings and the INI
// file search.
#include "frontend/processrenderoptions.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "base/exception.h"
#include "base/path.h"
#include "base/platformbase.h"
#include "qelms/messagecatalogue.h"

namespace qel_frontend
{

using qel_base::ConvertASCIIToUCS2;
using qel_base::ConvertUCS2ToUTF8;
using qel_base::ConvertUTF8ToUCS2;
using qel_base::ITextStream;
using qel_base::OTextStream;

namespace msgkey = qel::msgkey;

namespace
{

// Short names for the type column of the two tables below. Rows marked kSpecial hold values that
// the ParseSpecial and WriteSpecial methods further down convert by key. In the switch table kNull
// fills a column that a row does not use.
constexpr QELMSType kNull = kQELMSTypeNull;
constexpr QELMSType kSpecial = qel_base::ProcessOptions::kTypeSpecial;
constexpr QELMSType kBool = kQELMSTypeBool;
constexpr QELMSType kInt = kQELMSTypeInt4;
constexpr QELMSType kFloat = kQELMSTypeFloat4;
constexpr QELMSType kText = kQELMSTypeUCS2String;

} // namespace

// One row per INI name: name, message key, value type, ended by a null name. Several names may
// share a key: both spellings of Bits_Per_Color do, and so does each _Command and _Return pair, so
// code that gets such a row must look at its name as well as its key. Rows with key 0 and type 0
// list a name that has no message key.
const qel_base::ProcessOptions::IniKeyTable RenderIniKeyTable[] = {
    {"All_Console", msgkey::AllConsole, kBool},
    {"All_File", msgkey::AllFile, kText},
    {"Antialias_Depth", msgkey::AntialiasDepth, kInt},
    {"Antialias", msgkey::Antialias, kBool},
    {"Antialias_Threshold", msgkey::AntialiasThreshold, kFloat},
    {"Antialias_Gamma", msgkey::AntialiasGamma, kFloat},
    {"Append_File", msgkey::AppendFile, kBool},
    {"Bits_Per_Color", msgkey::BitsPerColour, kInt},
    {"Bits_Per_Colour", msgkey::BitsPerColour, kInt},
    {"Bounding", msgkey::Bounding, kBool},
    {"Bounding_Method", msgkey::BoundingMethod, kInt},
    {"Bounding_Threshold", msgkey::BoundingThreshold, kInt},
    {"BSP_BaseAccessCost", msgkey::BSPBaseAccessCost, kFloat},
    {"BSP_ChildAccessCost", msgkey::BSPChildAccessCost, kFloat},
    {"BSP_ISectCost", msgkey::BSPISectCost, kFloat},
    {"BSP_MaxDepth", msgkey::BSPMaxDepth, kInt},
    {"BSP_MissChance", msgkey::BSPMissChance, kFloat},
    {"Buffer_Output", 0, 0},
    {"Buffer_Size", 0, 0},
    {"Clock", msgkey::Clock, kFloat},
    {"Clockless_Animation", msgkey::ClocklessAnimation, kBool},
    {"Compression", msgkey::Compression, kInt},
    {"Continue_Trace", msgkey::ContinueTrace, kBool},
    {"Create_Continue_Trace_Log", msgkey::CreateContinueTraceLog, kBool},
    {"Create_Histogram", 0, 0},
    {"Create_Ini", msgkey::CreateIni, kText},
    {"Cyclic_Animation", msgkey::CyclicAnimation, kBool},
    {"Debug_Console", msgkey::DebugConsole, kBool},
    {"Debug_File", msgkey::DebugFile, kText},
    {"Declare", msgkey::Declare, kSpecial},
    {"Display", msgkey::Display, kBool},
    {"Display_Gamma", msgkey::DisplayGamma, kSpecial},
    {"Dither", msgkey::Dither, kBool},
    {"Dither_Method", msgkey::DitherMethod, kSpecial},
    {"Draw_Vistas", msgkey::DrawVistas, kBool},
    {"End_Column", msgkey::Right, kFloat},
    {"End_Row", msgkey::Bottom, kFloat},
    {"Fatal_Console", msgkey::FatalConsole, kBool},
    {"Fatal_Error_Command", msgkey::FatalErrorCommand, kSpecial},
    {"Fatal_Error_Return", msgkey::FatalErrorCommand, kSpecial},
    {"Fatal_File", msgkey::FatalFile, kText},
    {"Field_Render", msgkey::FieldRender, kBool},
    {"File_Gamma", msgkey::FileGamma, kSpecial},
    {"Final_Clock", msgkey::FinalClock, kFloat},
    {"Final_Frame", msgkey::FinalFrame, kInt},
    {"Frame_Step", msgkey::FrameStep, kInt},
    {"Grayscale_Output", msgkey::GrayscaleOutput, kBool},
    {"Height", msgkey::Height, kInt},
    {"High_Reproducibility", msgkey::HighReproducibility, kBool},
    {"Histogram_Name", 0, 0},
    {"Histogram_Grid_Size", 0, 0},
    {"Histogram_Type", 0, 0},
    {"Initial_Clock", msgkey::InitialClock, kFloat},
    {"Initial_Frame", msgkey::InitialFrame, kInt},
    {"Input_File_Name", msgkey::InputFileName, kText},
    {"Include_Header", msgkey::IncludeHeader, kText},
    {"Include_Ini", msgkey::IncludeIni, kSpecial},
    {"Jitter_Amount", msgkey::JitterAmount, kFloat},
    {"Jitter", msgkey::Jitter, kBool},
    {"Library_Path", msgkey::LibraryPath, kSpecial},
    {"Light_Buffer", msgkey::LightBuffer, kBool},
    {"Max_Image_Buffer_Memory", msgkey::MaxImageBufferMemory, kInt},
    {"Odd_Field", msgkey::OddField, kBool},
    {"Output_Alpha", msgkey::OutputAlpha, kBool},
    {"Output_File_Name", msgkey::OutputFileName, kText},
    {"Output_File_Type", msgkey::OutputFileType, kSpecial},
    {"Output_To_File", msgkey::OutputToFile, kBool},
    {"Palette", msgkey::Palette, kSpecial},
    {"Pause_When_Done", msgkey::PauseWhenDone, kBool},
    {"Post_Frame_Command", msgkey::PostFrameCommand, kSpecial},
    {"Post_Frame_Return", msgkey::PostFrameCommand, kSpecial},
    {"Post_Scene_Command", msgkey::PostSceneCommand, kSpecial},
    {"Post_Scene_Return", msgkey::PostSceneCommand, kSpecial},
    {"Preview_End_Size", msgkey::PreviewEndSize, kInt},
    {"Preview_Start_Size", msgkey::PreviewStartSize, kInt},
    {"Pre_Frame_Command", msgkey::PreFrameCommand, kSpecial},
    {"Pre_Frame_Return", msgkey::PreFrameCommand, kSpecial},
    {"Pre_Scene_Command", msgkey::PreSceneCommand, kSpecial},
    {"Pre_Scene_Return", msgkey::PreSceneCommand, kSpecial},
    {"Quality", msgkey::Quality, kInt},
    {"Radiosity_File_Name", msgkey::RadiosityFileName, kText},
    {"Radiosity_From_File", msgkey::RadiosityFromFile, kBool},
    {"Radiosity_To_File", msgkey::RadiosityToFile, kBool},
    {"Radiosity_Vain_Pretrace", msgkey::RadiosityVainPretrace, kBool},
    {"Real_Time_Raytracing", msgkey::RealTimeRaytracing, kBool},
    {"Remove_Bounds", msgkey::RemoveBounds, kBool},
    {"Render_Block_Size", msgkey::RenderBlockSize, kInt},
    {"Render_Block_Step", msgkey::RenderBlockStep, kInt},
    {"Render_Console", msgkey::RenderConsole, kBool},
    {"Render_File", msgkey::RenderFile, kText},
    {"Render_Pattern", msgkey::RenderPattern, kInt},
    {"Sampling_Method", msgkey::SamplingMethod, kInt},
    {"Split_Unions", msgkey::SplitUnions, kBool},
    {"Start_Column", msgkey::Left, kFloat},
    {"Start_Row", msgkey::Top, kFloat},
    {"Statistic_Console", msgkey::StatisticConsole, kBool},
    {"Statistic_File", msgkey::StatisticFile, kText},
    {"Subset_End_Frame", msgkey::SubsetEndFrame, kFloat},
    {"Subset_Start_Frame", msgkey::SubsetStartFrame, kFloat},
    {"Test_Abort_Count", msgkey::TestAbortCount, kInt},
    {"Test_Abort", msgkey::TestAbort, kBool},
    {"User_Abort_Command", msgkey::UserAbortCommand, kSpecial},
    {"User_Abort_Return", msgkey::UserAbortCommand, kSpecial},
    {"Verbose", msgkey::Verbose, kBool},
    {"Version", msgkey::Version, kFloat},
    {"Video_Mode", msgkey::VideoMode, kSpecial},
    {"Vista_Buffer", msgkey::VistaBuffer, kBool},
    {"Warning_Console", msgkey::WarningConsole, kBool},
    {"Warning_File", msgkey::WarningFile, kText},
    {"Warning_Level", msgkey::WarningLevel, kInt},
    {"Width", msgkey::Width, kInt},
    {"Work_Threads", msgkey::WorkThreads, kInt},
    {nullptr, 0, 0},
};

// Columns are the switch name, the key and type of its value, and the key of its on/off setting. A
// longer name stands before any shorter one it begins with (KFF and KFI, then KF, then K), and
// where a name has two rows the one taking a value comes before the bare one. Keep that order when
// adding rows, since a prefix match from the top would otherwise stop at the shorter name. EF0 and
// SF0 fill the same keys as EF and SF, but as a float instead of an integer.
const qel_base::ProcessOptions::SwitchTable RenderSwitchTable[] = {
    {"AG", msgkey::AntialiasGamma, kFloat, kNull},
    {"AM", msgkey::SamplingMethod, kInt, kNull},
    {"A0", msgkey::AntialiasThreshold, kFloat, msgkey::Antialias},
    {"A", kNull, kNull, msgkey::Antialias},
    {"BM", msgkey::BoundingMethod, kInt, kNull},
    {"BS", msgkey::RenderBlockSize, kInt, kNull},
    {"B", kNull, kNull, msgkey::Bounding},
    {"CC", kNull, kNull, msgkey::CreateContinueTraceLog},
    {"C", kNull, kNull, msgkey::ContinueTrace},
    {"D", msgkey::Display, kSpecial, msgkey::Display},
    {"D", kNull, kNull, msgkey::Display},
    {"EC", msgkey::Right, kFloat, kNull},
    {"EF0", msgkey::SubsetEndFrame, kFloat, kNull},
    {"EF", msgkey::SubsetEndFrame, kInt, kNull},
    {"EP", msgkey::PreviewEndSize, kInt, kNull},
    {"ER", msgkey::Bottom, kFloat, kNull},
    {"F", msgkey::OutputFileType, kSpecial, msgkey::OutputToFile},
    {"F", kNull, kNull, msgkey::OutputToFile},
    {"GA", msgkey::AllFile, kText, msgkey::AllConsole},
    {"GA", kNull, kNull, msgkey::AllConsole},
    {"GD", msgkey::DebugFile, kText, msgkey::DebugConsole},
    {"GD", kNull, kNull, msgkey::DebugConsole},
    {"GF", msgkey::FatalFile, kText, msgkey::FatalConsole},
    {"GF", kNull, kNull, msgkey::FatalConsole},
    {"GI", msgkey::CreateIni, kText, kNull},
    {"GP", kNull, kNull, msgkey::AppendFile},
    {"GR", msgkey::RenderFile, kText, msgkey::RenderConsole},
    {"GR", kNull, kNull, msgkey::RenderConsole},
    {"GS", msgkey::StatisticFile, kText, msgkey::StatisticConsole},
    {"GS", kNull, kNull, msgkey::StatisticConsole},
    {"GW", msgkey::WarningFile, kText, msgkey::WarningConsole},
    {"GW", kNull, kNull, msgkey::WarningConsole},
    {"HI", msgkey::IncludeHeader, kText, kNull},
    {"HR", kNull, kNull, msgkey::HighReproducibility},
    {"H", msgkey::Height, kInt, kNull},
    {"I", msgkey::InputFileName, kText, kNull},
    {"J", msgkey::JitterAmount, kFloat, msgkey::Jitter},
    {"J", kNull, kNull, msgkey::Jitter},
    {"KC", kNull, kNull, msgkey::CyclicAnimation},
    {"KI", msgkey::InitialClock, kFloat, kNull},
    {"KFF", msgkey::FinalFrame, kInt, kNull},
    {"KFI", msgkey::InitialFrame, kInt, kNull},
    {"KF", msgkey::FinalClock, kFloat, kNull},
    {"KLA", kNull, kNull, msgkey::ClocklessAnimation},
    {"K", msgkey::Clock, kFloat, kNull},
    {"L", msgkey::LibraryPath, kSpecial, kNull},
    {"MB", msgkey::BoundingThreshold, kInt, msgkey::Bounding},
    {"MB", kNull, kNull, msgkey::Bounding},
    {"MI", msgkey::MaxImageBufferMemory, kInt, kNull},
    {"MV", msgkey::Version, kFloat, kNull},
    {"O", msgkey::OutputFileName, kText, kNull},
    {"P", kNull, kNull, msgkey::PauseWhenDone},
    {"Q", msgkey::Quality, kInt, kNull},
    {"RFI", kNull, kNull, msgkey::RadiosityFromFile},
    {"RFO", kNull, kNull, msgkey::RadiosityToFile},
    {"RF", msgkey::RadiosityFileName, kText, kNull},
    {"RS", msgkey::RenderBlockStep, kInt, kNull},
    {"RP", msgkey::RenderPattern, kInt, kNull},
    {"RTR", kNull, kNull, msgkey::RealTimeRaytracing},
    {"RVP", kNull, kNull, msgkey::RadiosityVainPretrace},
    {"R", msgkey::AntialiasDepth, kInt, kNull},
    {"SC", msgkey::Left, kFloat, kNull},
    {"SF0", msgkey::SubsetStartFrame, kFloat, kNull},
    {"SF", msgkey::SubsetStartFrame, kInt, kNull},
    {"SP", msgkey::PreviewStartSize, kInt, kNull},
    {"SR", msgkey::Top, kFloat, kNull},
    {"STP", msgkey::FrameStep, kInt, kNull},
    {"SU", kNull, kNull, msgkey::SplitUnions},
    {"TH", msgkey::DitherMethod, kSpecial, msgkey::Dither},
    {"TH", kNull, kNull, msgkey::Dither},
    {"UA", kNull, kNull, msgkey::OutputAlpha},
    {"UD", kNull, kNull, msgkey::DrawVistas},
    {"UF", kNull, kNull, msgkey::FieldRender},
    {"UL", kNull, kNull, msgkey::LightBuffer},
    {"UO", kNull, kNull, msgkey::OddField},
    {"UR", kNull, kNull, msgkey::RemoveBounds},
    {"UV", kNull, kNull, msgkey::VistaBuffer},
    {"V", kNull, kNull, msgkey::Verbose},
    {"WL", msgkey::WarningLevel, kInt, kNull},
    {"WT", msgkey::WorkThreads, kInt, kNull},
    {"W", msgkey::Width, kInt, kNull},
    {"X", msgkey::TestAbortCount, kSpecial, msgkey::TestAbort},
    {"X", kNull, kNull, msgkey::TestAbort},
    {nullptr, 0, 0, 0},
};

// Names accepted in place of a gamma number. The value 3 is a gamma type, next to the 1 and 2 that
// ParseSpecialIniOption gives to numbers. Names must be in upper case here, because
// LookupNameTable raises the input before comparing.
const NameTableEntry GammaNameTable[] = {
    {"SRGB", 3},
    {nullptr, 0},
};

// Shared by the Dither_Method key and the TH switch, so both accept the same names. Write new
// names in upper case and give them values of 0 or more, since a negative result means not found.
const NameTableEntry DitherMethodTable[] = {
    {"B2", 4}, {"B3", 5}, {"B4", 6}, {"D1", 1}, {"D2", 2}, {"FS", 3}, {nullptr, 0},
};

// The first column is the letter in upper case, as ParseOutputFileType compares it. A key of 0 in
// the second column lets the row match under any option key. The fourth column tells whether the
// grayscale modifier of the F switch is accepted, which holds for N and P. Letter 0 ends the
// table.
const OutputFileTypeEntry OutputFileTypeTable[] = {
    {'T', 0, qel::outputtype::Targa, false, true},   {'C', 0, qel::outputtype::RunLengthTarga, false, true},
    {'N', 0, qel::outputtype::PNG, true, true},      {'J', 0, qel::outputtype::JPEG, false, false},
    {'P', 0, qel::outputtype::PPM, true, false},     {'B', 0, qel::outputtype::BMP, false, false},
    {'E', 0, qel::outputtype::OpenEXR, false, true}, {'H', 0, qel::outputtype::RadianceHDR, false, false},
    {'S', 0, qel::outputtype::System, false, false}, {0, 0, 0, false, false},
};

// Indexed by extension kind, so the order of the rows must follow the kExtension constants. The
// slots of a row are tried from left to right and null ones are skipped. Both cases are listed
// because a file system may tell them apart.
const DefaultExtensionEntry DefaultExtensionTable[kExtensionKinds] = {
    {{".qel", ".QEL", nullptr, nullptr}}, // scene
    {{".inc", ".INC", nullptr, nullptr}}, // include
    {{".ini", ".INI", nullptr, nullptr}}, // INI
    {{".csv", ".CSV", nullptr, nullptr}},   {{".txt", ".TXT", nullptr, nullptr}},
    {{nullptr, nullptr, nullptr, nullptr}}, {{".df3", ".DF3", nullptr, nullptr}}, // density files
    {{".rca", ".RCA", nullptr, nullptr}},                                         // radiosity cache
    {{".log", ".LOG", nullptr, nullptr}},   {{".bak", ".BAK", nullptr, nullptr}},
    {{".ttf", ".TTF", nullptr, nullptr}}, // fonts
};

namespace
{

/// A gamma key and the key of its gamma type.
struct GammaKeys
{
    // Receives the number as a float, or 0 when the setting was given by name.
    QELMSType value;
    // Receives 1 for a gamma of exactly 1, 2 for another positive number, or the value from
    // GammaNameTable for a name.
    QELMSType type;
};
// ParseSpecialIniOption goes through these pairs before it tests any other key.
constexpr GammaKeys kGammaKeys[] = {
    {msgkey::AntialiasGamma, msgkey::AntialiasGammaType},
    {msgkey::DisplayGamma, msgkey::DisplayGammaType},
    {msgkey::FileGamma, msgkey::FileGammaType},
};

/// The six shell-out events' keys; each holds an object with the command
/// and the return action.
constexpr QELMSType kShelloutKeys[] = {
    msgkey::FatalErrorCommand, msgkey::PostFrameCommand, msgkey::PostSceneCommand,
    msgkey::PreFrameCommand,   msgkey::PreSceneCommand,  msgkey::UserAbortCommand,
};

// Lets the parser and the writer treat the six events in one branch each. A new event needs its
// key in the list above as well as its two rows in the INI table.
bool IsShelloutKey(QELMSType key)
{
    for (QELMSType k : kShelloutKeys)
    {
        if (k == key)
            return true;
    }
    return false;
}

/// The _Command row of a shell-out event (its name ends in "D"), as
/// opposed to its _Return row.
bool IsCommandRow(const char* name)
{
    // The length test keeps name[n - 1] inside the string when the name is empty.
    const std::size_t n = std::strlen(name);
    return n > 0 && std::toupper(static_cast<unsigned char>(name[n - 1])) == 'D';
}

// Returns a pointer into the same text. For an empty or all-blank text it points at the
// terminator, so callers that read one character get 0.
const char* SkipBlanks(const char* text)
{
    // The cast is needed because isspace is undefined for negative values, which bytes above 127
    // have where char is signed.
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)) != 0)
        ++text;
    return text;
}

// Gives the letter as an int, ready to be stored as a character code. The cast keeps bytes above
// 127 out of the undefined negative range of tolower.
int Lower(char c)
{
    return std::tolower(static_cast<unsigned char>(c));
}
// Counterpart of Lower, with the same cast for the same reason.
int Upper(char c)
{
    return std::toupper(static_cast<unsigned char>(c));
}

/// Takes the list under the key (a new one when absent): 0, -19 when the
/// key holds something else, -15 when the object cannot be read.
int TakeList(QELMS_Object& object, QELMSType key, QELMS_List& list)
{
    // With no such key the caller's list stays as it was passed in, which for the callers here is
    // a freshly made one.
    if (!object.HasKey(key))
        return 0;
    try
    {
        object.Get(key, list);
    }
    catch (const qel_base::Exception&)
    {
        return qel_base::ErrObjectAccess;
    }
    // The type is tested after the read, because a key holding something else need not make Get
    // throw. On a mismatch callers must not use the list.
    return list.GetValueType() == kQELMSTypeList ? 0 : qel_base::ErrDataTypeMismatch;
}

// Takes the list, adds the item at the end and sets the list under the key again, which also
// creates the key for the first item. When the list cannot be taken the error code is returned and
// the object is left unchanged. The template serves both text attributes and whole objects.
template <class Item> int AppendToList(QELMS_Object& object, QELMSType key, Item& item)
{
    QELMS_List list;
    const int err = TakeList(object, key, list);
    if (err != 0)
        return err;
    list.Append(item);
    object.Set(key, list);
    return 0;
}

// Stores the text as a UCS2 string attribute, the type that the library path search and the INI
// writer test for. Nothing looks for duplicates, so a repeated text is listed twice.
int AppendText(QELMS_Object& object, QELMSType key, const char* text)
{
    QELMS_Attribute item(ConvertUTF8ToUCS2(text));
    return AppendToList(object, key, item);
}

/// The sub-object under a key, or a new one when the key holds none.
QELMS_Object TakeObject(QELMS_Object& object, QELMSType key)
{
    QELMS_Object sub;
    if (object.HasKey(key))
    {
        // A value of another type is passed over here, and the caller's later Set then puts the
        // new object in its place.
        object.Get(key, sub);
        if (sub.GetValueType() == kQELMSTypeObject)
            return sub;
    }
    // The new object is not yet part of the parent; the caller has to Set it under the key.
    return QELMS_Object(qel_base::ProcessOptions::kTypeSpecial);
}

/// A character code that an INI line can carry (a visible ASCII letter).
bool IsWritableCode(std::int32_t code)
{
    // Passes codes 33 to 126, so 0, control characters, the space (32) and DEL (127) are refused.
    return code > ' ' && code < 127;
}

} // namespace

// Raises the text to upper case in place and then needs a match of the whole name, so a trailing
// blank makes it fail. Callers therefore pass a copy, and their error messages show the name in
// upper case. Returns -1 when nothing matches.
int LookupNameTable(const NameTableEntry* table, std::string& text)
{
    for (char& c : text)
        c = static_cast<char>(Upper(c));
    for (; table->name != nullptr; ++table)
    {
        if (text == table->name)
            return table->value;
    }
    return -1;
}

// The base class gets the two tables of this file; the rest of the class handles what the tables
// alone cannot express.
ProcessRenderOptions::ProcessRenderOptions() : ProcessOptions(RenderIniKeyTable, RenderSwitchTable) {}

ProcessRenderOptions::~ProcessRenderOptions() = default;

// Turns a format letter of either case into its type id: 'n' becomes 'N' and gives the PNG id with
// grayscale set to true. Returns -1 for an unknown letter and for 0, which ends the table. The
// grayscale output may be null and is written only on a match, so the caller has to initialize it.
int ProcessRenderOptions::ParseOutputFileType(char letter, QELMSType key, bool* grayscale)
{
    const int upper = Upper(letter);
    for (const OutputFileTypeEntry* row = OutputFileTypeTable; row->letter != 0; ++row)
    {
        if (row->letter == upper && (row->key == 0 || row->key == key))
        {
            if (grayscale != nullptr)
                *grayscale = row->grayscale;
            return row->typeId;
        }
    }
    return -1;
}

// The reverse of ParseOutputFileType, used to get the letter back when writing. The result points
// into the static table and must not be freed; it is null for an id that no row has.
const OutputFileTypeEntry* ProcessRenderOptions::FindOutputFileType(int typeId)
{
    for (const OutputFileTypeEntry* row = OutputFileTypeTable; row->letter != 0; ++row)
    {
        if (row->typeId == typeId)
            return row;
    }
    return nullptr;
}

// Picks a branch by the row's key, converts the text and stores the result in the object. Returns
// 0 or an error code, and a key that no branch claims also gives 0 with nothing stored. The row is
// passed rather than the key alone because the shell-out branch needs the name to tell _Command
// from _Return.
int ProcessRenderOptions::ParseSpecialIniOption(const IniKeyTable* row, const char* value, QELMS_Object& object)
{
    const QELMSType key = row->key;

    for (const GammaKeys& gamma : kGammaKeys)
    {
        if (gamma.value != key)
            continue;
        double x = 0.0;
        // A value that does not scan as a number counts as 0, which sends it to the name lookup
        // below.
        if (!ProcessOptions::ScanDouble(value, x))
            x = 0.0;
        int type;
        // For example, "1.0" gives type 1, "2.2" gives type 2, and "srgb" leaves x at 0 and gets
        // type 3 from the table. Zero and negative numbers also reach the lookup and are refused
        // there, as no name matches them.
        if (x == 1.0)
            type = 1;
        else if (x > 0.0)
            type = 2;
        else
        {
            std::string name(value);
            type = LookupNameTable(GammaNameTable, name);
            if (type < 0)
            {
                ParseError("Unrecognized gamma setting '%s'.", name.c_str());
                return qel_base::ErrInvalidParameter;
            }
        }
        // The number and its type are stored together, and only after the value was accepted, so a
        // refused setting changes neither.
        object.SetFloat(gamma.value, ProcessOptions::ToFloat(std::fabs(x)));
        object.SetInt(gamma.type, type);
        return 0;
    }

    if (key == msgkey::Declare)
    {
        // identifier=value; a value with a double quote is the text between
        // the first two, any other value a number.
        const std::string declaration(value);
        // Only the first '=' separates the two parts, so the value may contain more of them.
        const std::size_t equals = declaration.find('=');
        // The second test catches a declaration that ends with the sign: "x=" has size 2 and the
        // sign at 1, and 2 >= 2 drops it.
        if (equals == std::string::npos || equals + 1 >= declaration.size())
            return 0; // no value: dropped
        const std::string identifier = declaration.substr(0, equals);
        const std::string text = declaration.substr(equals + 1);
        QELMS_Object item(kTypeSpecial);
        item.SetString(msgkey::Identifier, identifier.c_str());
        const std::size_t open = text.find('"');
        if (open != std::string::npos)
        {
            const std::size_t close = text.find('"', open + 1);
            // For the text "abc" in quotes, open is 0 and close is 4, so 4 - 0 - 1 = 3 characters
            // are taken. Without a closing quote the value runs to the end of the text.
            item.SetString(
                msgkey::Value,
                text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1).c_str());
        }
        else
        {
            double number = 0.0;
            ProcessOptions::ScanDouble(text.c_str(), number);
            item.SetFloat(msgkey::Value, ProcessOptions::ToFloat(number));
        }
        // Declarations pile up in the order they are read; one with an identifier already listed
        // is added, not merged.
        return AppendToList(object, msgkey::Declare, item);
    }

    if (key == msgkey::DitherMethod)
    {
        // Leading blanks are dropped here because the lookup compares the whole text.
        std::string name(SkipBlanks(value));
        const int method = LookupNameTable(DitherMethodTable, name);
        if (method < 0)
        {
            ParseError("Unrecognized dither method '%s'.", name.c_str());
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(msgkey::DitherMethod, method);
        return 0;
    }

    if (IsShelloutKey(key))
    {
        // The command and the return action of an event share one object. Starting from the stored
        // one lets the _Command and _Return lines come in either order without the second erasing
        // the first.
        QELMS_Object setting = TakeObject(object, key);
        if (IsCommandRow(row->keyName))
            setting.SetString(msgkey::Command, value);
        else
        {
            // A leading '-' or '!' negates the action: acting on success,
            // stored in upper case.
            const bool negated = value[0] == '-' || value[0] == '!';
            // "s" and "S" are both stored as 's' (115), while "!s" and "-s" are stored as 'S'
            // (83), so the case of the stored code carries the negation. An empty value, or a lone
            // sign, stores 0, which WriteSpecialIniOption leaves out.
            setting.SetInt(msgkey::ReturnAction, negated ? Upper(value[1]) : Lower(value[0]));
        }
        object.Set(key, setting);
        return 0;
    }

    if (key == msgkey::IncludeIni)
    {
        // The named file is read into the same object first. Its name joins the list only when
        // that succeeds, so a file that failed is not recorded.
        const int err = ParseIniFile(value, object);
        return err != 0 ? err : AppendText(object, msgkey::IncludeIni, value);
    }

    // Each line adds one folder, and the order of the lines is the order in which
    // OpenFileWithExtension searches them.
    if (key == msgkey::LibraryPath)
        return AppendText(object, msgkey::LibraryPath, value);

    if (key == msgkey::OutputFileType)
    {
        // Only the first character that is not blank counts: "png" selects the P row, which is
        // PPM, and PNG needs a value starting with 'n'. A blank value gives 0, which no row
        // matches, and so ends in the error below.
        const char letter = *SkipBlanks(value);
        const int type = ParseOutputFileType(letter, key, nullptr);
        if (type < 0)
        {
            ParseError("Unrecognized output file format %c.", letter);
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(msgkey::OutputFileType, type);
        return 0;
    }

    if (key == msgkey::Palette || key == msgkey::VideoMode)
    {
        // Only the first character that is not blank is kept, in lower case, whereas the D switch
        // stores these two keys in upper case. A blank value is stored as 0.
        object.SetInt(key, Lower(*SkipBlanks(value)));
        return 0;
    }
    return 0;
}

// Converts the text that follows a switch, branching on the row's value key. The row's on/off key
// is not touched here and the last parameter is ignored, so only the value part of a switch is
// handled. Unlike the INI form, the F switch can carry a modifier after its letter.
int ProcessRenderOptions::ParseSpecialSwitch(const SwitchTable* row, const char* value, QELMS_Object& object, bool)
{
    const QELMSType key = row->key;

    if (key == msgkey::Display)
    {
        // The value is up to two letters, the video mode and then the palette: "gt" stores 'G' and
        // 'T'. With one letter the palette keeps whatever it had.
        object.SetInt(msgkey::VideoMode, Upper(value[0]));
        // The first character is tested before the second, so that an empty value is not read past
        // its terminator.
        if (value[0] != '\0' && value[1] != '\0')
            object.SetInt(msgkey::Palette, Upper(value[1]));
        return 0;
    }

    if (key == msgkey::DitherMethod)
    {
        // Same lookup as for the INI key: "fs" becomes "FS" and stores 3.
        std::string name(SkipBlanks(value));
        const int method = LookupNameTable(DitherMethodTable, name);
        if (method < 0)
        {
            ParseError("Unrecognized dither method '%s'.", name.c_str());
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(msgkey::DitherMethod, method);
        return 0;
    }

    if (key == msgkey::LibraryPath)
        return AppendText(object, msgkey::LibraryPath, value);

    if (key == msgkey::OutputFileType)
    {
        // Blanks are not skipped here, so the format letter must follow the switch name directly.
        const char letter = value[0];
        bool grayscale = false;
        const int type = ParseOutputFileType(letter, key, &grayscale);
        if (type < 0)
        {
            ParseError("Unrecognized output file format %c.", letter);
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(msgkey::OutputFileType, type);
        // This stays within the string, because an empty value has letter 0 and was refused above.
        // The type is already stored at this point, so an error in the modifier leaves the new
        // type in the object.
        const char* modifier = value + 1;
        // The end of the text, a blank or a control character means there is no modifier. Without
        // the cast, bytes above 127 could be negative, pass this test and be ignored instead of
        // refused.
        if (static_cast<unsigned char>(*modifier) <= ' ')
            return 0;
        if (*modifier == 'g' || *modifier == 'G')
        {
            // Decided by the table column for the letter: "ng" is accepted for PNG, while "tg" is
            // refused for Targa.
            if (!grayscale)
            {
                ParseError("Grayscale not currently supported with output file format '%c'.", letter);
                return qel_base::ErrInvalidParameter;
            }
            object.SetBool(msgkey::GrayscaleOutput, true);
            if (modifier[1] != '\0')
            {
                ParseError("Unexpected '%s' following grayscale flag in +F%c option.", modifier + 1, letter);
                return qel_base::ErrInvalidParameter;
            }
            return 0;
        }
        // Starting only on a digit sends a signed number such as "n-8" to the invalid modifier
        // error at the end.
        if (std::isdigit(static_cast<unsigned char>(*modifier)) != 0)
        {
            std::int32_t bits = 0;
            const char* end = nullptr;
            // The end pointer shows where the number stopped. "n16" stores 16 bits and ends at the
            // terminator; "n16x" also stores 16 but then fails on the remaining "x".
            if (!ProcessOptions::ScanInteger(modifier, bits, &end))
            {
                ParseError("Invalid bits per color '%s' found in +F%c option.", modifier, letter);
                return qel_base::ErrInvalidParameter;
            }
            object.SetInt(msgkey::BitsPerColour, bits);
            if (*end != '\0')
            {
                ParseError("Unexpected '%s' following bits per color in +F%c option.", end, letter);
                return qel_base::ErrInvalidParameter;
            }
            return 0;
        }
        ParseError("Invalid modifier '%s' following +F%c option.", modifier, letter);
        return qel_base::ErrInvalidParameter;
    }

    if (key == msgkey::TestAbortCount)
    {
        std::int32_t count = 0;
        // The empty value is tested separately, so that a count is stored only when there is text
        // to scan.
        if (value[0] == '\0' || !ProcessOptions::ScanInteger(value, count))
        {
            ParseError("No or integer parameter expected for switch '%s', found '%s'.", row->switchName, value);
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(msgkey::TestAbortCount, count);
        return 0;
    }
    return 0;
}

// Writes the lines for one special row in a form the INI parser reads. Every path returns 0: a
// missing key or a value that cannot be expressed produces no line and no error.
int ProcessRenderOptions::WriteSpecialIniOption(const IniKeyTable* row, QELMS_Object& object, OTextStream& file)
{
    const QELMSType key = row->key;
    if (!object.HasKey(key))
        return 0;

    if (key == msgkey::Declare)
    {
        QELMS_List list;
        if (TakeList(object, key, list) != 0)
            return 0;
        const int count = list.GetListSize();
        // List items are numbered from 1, so the loop includes count itself.
        for (int i = 1; i <= count; ++i)
        {
            QELMS_Object item;
            list.GetNth(i, item);
            if (item.GetValueType() != kQELMSTypeObject || !item.HasKey(msgkey::Value) ||
                !item.HasKey(msgkey::Identifier))
                continue;
            QELMS_Attribute valueAttribute;
            item.Get(msgkey::Value, valueAttribute);
            const QELMSType type = valueAttribute.GetValueType();
            // The line is written with a number format, so declarations holding text are left out.
            if (type != kQELMSTypeFloat4 && type != kQELMSTypeInt4)
                continue;
            // Gives lines such as Declare=Size=2.5. The %g format keeps six significant digits, so
            // 0.1234567 is written as 0.123457.
            file.Printf("%s=%s=%g\n", row->keyName, item.GetString(msgkey::Identifier).c_str(),
                        static_cast<double>(item.GetFloat(msgkey::Value)));
        }
        return 0;
    }

    if (IsShelloutKey(key))
    {
        QELMS_Object setting;
        object.Get(key, setting);
        if (setting.GetValueType() != kQELMSTypeObject)
            return 0;
        // The _Command and _Return rows share a key, so each call writes only its own half and
        // skips it when that half was not set.
        if (IsCommandRow(row->keyName))
        {
            if (setting.HasKey(msgkey::Command))
                file.Printf("%s=%s\n", row->keyName, setting.GetString(msgkey::Command).c_str());
            return 0;
        }
        if (!setting.HasKey(msgkey::ReturnAction))
            return 0;
        const std::int32_t action = setting.GetInt(msgkey::ReturnAction);
        // An action that acts on success (upper case, or a negative code) is
        // written negated, so that it reads back the same.
        const std::int32_t letter = action < 0 ? -action : action;
        // Drops the code 0 left by an empty setting. It must also come before isupper, which is
        // defined only for values that fit an unsigned char (or EOF).
        if (!IsWritableCode(letter))
            return 0;
        // Both 'S' (83) and -115 are written as "!s", which the parser turns into 83; a plain 's'
        // is written as "s" and returns as 115.
        if (action < 0 || std::isupper(letter) != 0)
            file.Printf("%s=!%c\n", row->keyName, Lower(static_cast<char>(letter)));
        else
            file.Printf("%s=%c\n", row->keyName, static_cast<char>(letter));
        return 0;
    }

    if (key == msgkey::LibraryPath)
    {
        QELMS_List list;
        if (TakeList(object, key, list) != 0)
            return 0;
        const int count = list.GetListSize();
        for (int i = 1; i <= count; ++i)
        {
            QELMS_Attribute item;
            list.GetNth(i, item);
            // One quoted line per folder, in list order, which preserves the search order when the
            // file is read again. Items that are not text are skipped.
            if (item.GetValueType() == kQELMSTypeUCS2String)
                file.Printf("%s=\"%s\"\n", row->keyName, ConvertUCS2ToUTF8(item.GetUCS2String()).c_str());
        }
        return 0;
    }

    if (key == msgkey::OutputFileType)
    {
        // An id without a table row produces no line. Only the letter is written here, since the
        // grayscale flag and the bits per color are stored under keys of their own.
        const OutputFileTypeEntry* type = FindOutputFileType(object.GetInt(key));
        if (type != nullptr)
            file.Printf("%s=%c\n", row->keyName, type->letter);
        return 0;
    }

    if (key == msgkey::Palette || key == msgkey::VideoMode)
    {
        const std::int32_t code = object.GetInt(key);
        // Code 0, stored for a blank value, is left out, and the upper limit keeps the code within
        // a single byte.
        if (code > ' ' && code < 256)
            file.Printf("%s=%c\n", row->keyName, static_cast<char>(code));
        return 0;
    }
    return 0; // the gamma keys, Dither_Method and Include_Ini write nothing
}

// Both spellings share one key, so writing both rows would give the same setting twice; only
// Bits_Per_Color is written, and both can still be read. The shell-out pairs also share keys, but
// need both rows because each writes a different half.
bool ProcessRenderOptions::IniOptionIsWritable(const IniKeyTable* row)
{
    return std::strcmp(row->keyName, "Bits_Per_Colour") != 0;
}

// Decides by its ending what a bare string is: "scene.qel" becomes the input file, "inc/" a
// library path, and anything else, such as "fast", is read as an INI file. A later scene name
// replaces an earlier one, while library paths and INI names add up. Exceptions are reported and
// returned as an error code.
int ProcessRenderOptions::HandleUnknownString(const char* text, QELMS_Object& object)
{
    if (text == nullptr || *text == '\0')
    {
        ParseError("Expected filename, nothing was found.");
        return qel_base::ErrInvalidParameter;
    }
    try
    {
        // The last dot starts the ending, and the comparison ignores case, so "scene.QEL" counts
        // as a scene too. For "a.qel/" the ending is ".qel/", which does not match, and the string
        // goes on to the folder test.
        const char* dot = std::strrchr(text, '.');
        if (dot != nullptr && qel_base::CompareNoCase(dot, ".qel") == 0)
        {
            object.SetUCS2String(msgkey::InputFileName, ConvertUTF8ToUCS2(text).c_str());
            return 0;
        }
        // The text is not empty here, as checked at the top, so the index cannot fall below 0.
        const char last = text[std::strlen(text) - 1];
        if (last == '\\' || last == '/')
            return AppendText(object, msgkey::LibraryPath, text);
        // As with Include_Ini, the name is recorded only after the file was read successfully.
        const int err = ParseIniFile(text, object);
        return err != 0 ? err : AppendText(object, msgkey::IncludeIni, text);
    }
    catch (const qel_base::Exception& e)
    {
        ParseError("%s", e.what());
        return e.code(qel_base::ErrInvalidParameter);
    }
}

// Gives INI reading the extension and library path search; null means that no file could be
// opened.
std::unique_ptr<ITextStream> ProcessRenderOptions::OpenIniForRead(const char* name, QELMS_Object& object)
{
    return OpenFileWithExtension(name, object);
}

// Looks for the name itself first and then in each library folder held by the object, returning
// the first file that opens, or null. Only folders already stored before the call are searched, so
// a library path has to be given ahead of the INI file that depends on it.
std::unique_ptr<ITextStream> ProcessRenderOptions::OpenFileWithExtension(const char* name, QELMS_Object& object)
{
    const std::string file(name != nullptr ? name : "");
    if (file.size() > kMaxFileNameLength)
    {
        ParseError("INI file name '%s' is too long.", file.c_str());
        return nullptr;
    }
    // An extension is a '.' and at most three more characters at the end of
    // the file name.
    const std::size_t dot = file.rfind('.');
    const std::size_t slash = file.rfind('/');
    // The dot must follow the last slash and have at most three characters after it. "a.ini" has
    // size 5 and its dot at 1, and 5 - 1 = 4 passes; "a.conf" gives 5 and fails. In "v1.2/fast"
    // the dot belongs to a folder and does not count.
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) && file.size() - dot <= 4;

    // Asked for the name as given, before any candidate is tried; a refusal ends the search at
    // once.
    if (!qel_base::GetCurrentSession().TestAccessAllowed(qel_base::Path(ConvertASCIIToUCS2(file)), false))
        return nullptr;

    // File names go to the file system as the bytes they were given in.
    const auto open = [](const std::string& candidate) -> std::unique_ptr<ITextStream>
    {
        // Tested again because an extension or a folder may have been added since the first length
        // check. Null only skips this candidate, and the search goes on.
        if (candidate.size() > kMaxFileNameLength)
            return nullptr; // too long for a file name: refused
        const qel_base::UCS2String wide = ConvertASCIIToUCS2(candidate);
        if (!qel_base::Path(wide).FileExists())
            return nullptr;
        // A file that exists but cannot be opened is treated like a missing one, so that the next
        // candidate gets its turn.
        try
        {
            return std::unique_ptr<ITextStream>(new ITextStream(wide));
        }
        catch (const qel_base::Exception&)
        {
            return nullptr;
        }
    };
    // With "fast" it tries fast.ini and then fast.INI; with "fast.cfg" it tries fast.cfg itself
    // first, then fast.cfg.ini and fast.cfg.INI. A name without a recognized extension is never
    // opened bare, so "a.conf" can only find a.conf.ini or a.conf.INI.
    const auto withExtensions = [&](const std::string& stem) -> std::unique_ptr<ITextStream>
    {
        std::unique_ptr<ITextStream> stream;
        if (hasExtension)
            stream = open(stem);
        for (const char* extension : DefaultExtensionTable[kExtensionIni].extensions)
        {
            // The null test on the stream keeps the first file found; without it a later extension
            // would replace it.
            if (stream == nullptr && extension != nullptr)
                stream = open(stem + extension);
        }
        return stream;
    };

    std::unique_ptr<ITextStream> stream = withExtensions(file);
    // A file found under the plain name wins over the library folders. With no library path
    // stored, the result is returned as it is, even when null.
    if (stream != nullptr || !object.HasKey(msgkey::LibraryPath))
        return stream;

    QELMS_List paths;
    if (TakeList(object, msgkey::LibraryPath, paths) == 0)
    {
        const int count = paths.GetListSize();
        // Items count from 1, and the loop stops at the first folder that yields a file.
        for (int i = 1; i <= count && stream == nullptr; ++i)
        {
            QELMS_Attribute item;
            paths.GetNth(i, item);
            if (item.GetValueType() != kQELMSTypeUCS2String)
                continue;
            std::string folder = ConvertUCS2ToUTF8(item.GetUCS2String());
            // Adds the separator only where it is missing, so "inc" and "inc/" both lead to
            // inc/fast.ini for the name "fast".
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            stream = withExtensions(folder + file);
        }
    }
    if (stream == nullptr)
        ParseError("Could not find file '%s%s'", file.c_str(), ".ini");
    return stream;
}

// Uses the name exactly as given, with no extension added and no library path search, so the
// object is not needed. A failure to open is reported through WriteError and returned as null, not
// thrown.
std::unique_ptr<OTextStream> ProcessRenderOptions::OpenIniForWrite(const char* name, QELMS_Object&)
{
    // Written whole: a reader sees the old file or the complete new one.
    try
    {
        return std::unique_ptr<OTextStream>(
            new OTextStream(ConvertASCIIToUCS2(name), ITextStream::kFileType, qel_base::OutputMode::kReplace));
    }
    catch (const qel_base::Exception& e)
    {
        WriteError("%s", e.what());
        return nullptr;
    }
}

} // namespace qel_frontend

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

namespace qel_frontend
{

using qel_base::ConvertASCIIToUCS2;
using qel_base::ConvertUCS2ToUTF8;
using qel_base::ConvertUTF8ToUCS2;
using qel_base::ITextStream;
using qel_base::OTextStream;

namespace
{

constexpr QELMSType kNull = kQELMSTypeNull;
constexpr QELMSType kSpecial = qel_base::ProcessOptions::kTypeSpecial;
constexpr QELMSType kBool = kQELMSTypeBool;
constexpr QELMSType kInt = kQELMSTypeInt4;
constexpr QELMSType kFloat = kQELMSTypeFloat4;
constexpr QELMSType kText = kQELMSTypeUCS2String;

} // namespace

const qel_base::ProcessOptions::IniKeyTable RenderIniKeyTable[] = {
    {"All_Console", QELMSFourCC("ACon"), kBool},
    {"All_File", QELMSFourCC("AFNa"), kText},
    {"Antialias_Depth", QELMSFourCC("AADe"), kInt},
    {"Antialias", QELMSFourCC("Anti"), kBool},
    {"Antialias_Threshold", QELMSFourCC("AATh"), kFloat},
    {"Antialias_Gamma", QELMSFourCC("AAGa"), kFloat},
    {"Append_File", QELMSFourCC("ACFi"), kBool},
    {"Bits_Per_Color", QELMSFourCC("BPCo"), kInt},
    {"Bits_Per_Colour", QELMSFourCC("BPCo"), kInt},
    {"Bounding", QELMSFourCC("Boun"), kBool},
    {"Bounding_Method", QELMSFourCC("BdMe"), kInt},
    {"Bounding_Threshold", QELMSFourCC("BdTh"), kInt},
    {"BSP_BaseAccessCost", QELMSFourCC("BspB"), kFloat},
    {"BSP_ChildAccessCost", QELMSFourCC("BspC"), kFloat},
    {"BSP_ISectCost", QELMSFourCC("BspI"), kFloat},
    {"BSP_MaxDepth", QELMSFourCC("BspD"), kInt},
    {"BSP_MissChance", QELMSFourCC("BspM"), kFloat},
    {"Buffer_Output", 0, 0},
    {"Buffer_Size", 0, 0},
    {"Clock", QELMSFourCC("Clck"), kFloat},
    {"Clockless_Animation", QELMSFourCC("Ckla"), kBool},
    {"Compression", QELMSFourCC("OFCo"), kInt},
    {"Continue_Trace", QELMSFourCC("ConT"), kBool},
    {"Create_Continue_Trace_Log", QELMSFourCC("BacT"), kBool},
    {"Create_Histogram", 0, 0},
    {"Create_Ini", QELMSFourCC("CIni"), kText},
    {"Cyclic_Animation", QELMSFourCC("CylA"), kBool},
    {"Debug_Console", QELMSFourCC("DCon"), kBool},
    {"Debug_File", QELMSFourCC("DFNa"), kText},
    {"Declare", QELMSFourCC("Decl"), kSpecial},
    {"Display", QELMSFourCC("Disp"), kBool},
    {"Display_Gamma", QELMSFourCC("DGam"), kSpecial},
    {"Dither", QELMSFourCC("Dith"), kBool},
    {"Dither_Method", QELMSFourCC("DitM"), kSpecial},
    {"Draw_Vistas", QELMSFourCC("DrVi"), kBool},
    {"End_Column", QELMSFourCC("Righ"), kFloat},
    {"End_Row", QELMSFourCC("Bott"), kFloat},
    {"Fatal_Console", QELMSFourCC("FCon"), kBool},
    {"Fatal_Error_Command", QELMSFourCC("FErC"), kSpecial},
    {"Fatal_Error_Return", QELMSFourCC("FErC"), kSpecial},
    {"Fatal_File", QELMSFourCC("FFNa"), kText},
    {"Field_Render", QELMSFourCC("FldR"), kBool},
    {"File_Gamma", QELMSFourCC("FGam"), kSpecial},
    {"Final_Clock", QELMSFourCC("FClk"), kFloat},
    {"Final_Frame", QELMSFourCC("FFrm"), kInt},
    {"Frame_Step", QELMSFourCC("FStp"), kInt},
    {"Grayscale_Output", QELMSFourCC("GOut"), kBool},
    {"Height", QELMSFourCC("Heig"), kInt},
    {"High_Reproducibility", QELMSFourCC("HRep"), kBool},
    {"Histogram_Name", 0, 0},
    {"Histogram_Grid_Size", 0, 0},
    {"Histogram_Type", 0, 0},
    {"Initial_Clock", QELMSFourCC("IClk"), kFloat},
    {"Initial_Frame", QELMSFourCC("IFrm"), kInt},
    {"Input_File_Name", QELMSFourCC("IFNa"), kText},
    {"Include_Header", QELMSFourCC("IncH"), kText},
    {"Include_Ini", QELMSFourCC("IncI"), kSpecial},
    {"Jitter_Amount", QELMSFourCC("AAJA"), kFloat},
    {"Jitter", QELMSFourCC("AAJi"), kBool},
    {"Library_Path", QELMSFourCC("LibP"), kSpecial},
    {"Light_Buffer", QELMSFourCC("LBuf"), kBool},
    {"Max_Image_Buffer_Memory", QELMSFourCC("MIBM"), kInt},
    {"Odd_Field", QELMSFourCC("OddF"), kBool},
    {"Output_Alpha", QELMSFourCC("OAlp"), kBool},
    {"Output_File_Name", QELMSFourCC("OFNa"), kText},
    {"Output_File_Type", QELMSFourCC("OFTy"), kSpecial},
    {"Output_To_File", QELMSFourCC("OToF"), kBool},
    {"Palette", QELMSFourCC("Palt"), kSpecial},
    {"Pause_When_Done", QELMSFourCC("PWDo"), kBool},
    {"Post_Frame_Command", QELMSFourCC("PoFC"), kSpecial},
    {"Post_Frame_Return", QELMSFourCC("PoFC"), kSpecial},
    {"Post_Scene_Command", QELMSFourCC("PoSc"), kSpecial},
    {"Post_Scene_Return", QELMSFourCC("PoSc"), kSpecial},
    {"Preview_End_Size", QELMSFourCC("PEnS"), kInt},
    {"Preview_Start_Size", QELMSFourCC("PStS"), kInt},
    {"Pre_Frame_Command", QELMSFourCC("PrFC"), kSpecial},
    {"Pre_Frame_Return", QELMSFourCC("PrFC"), kSpecial},
    {"Pre_Scene_Command", QELMSFourCC("PrSC"), kSpecial},
    {"Pre_Scene_Return", QELMSFourCC("PrSC"), kSpecial},
    {"Quality", QELMSFourCC("Qual"), kInt},
    {"Radiosity_File_Name", QELMSFourCC("RaFN"), kText},
    {"Radiosity_From_File", QELMSFourCC("RaFF"), kBool},
    {"Radiosity_To_File", QELMSFourCC("RaTF"), kBool},
    {"Radiosity_Vain_Pretrace", QELMSFourCC("RaVP"), kBool},
    {"Real_Time_Raytracing", QELMSFourCC("RTRa"), kBool},
    {"Remove_Bounds", QELMSFourCC("RmBd"), kBool},
    {"Render_Block_Size", QELMSFourCC("RBSi"), kInt},
    {"Render_Block_Step", QELMSFourCC("RBSt"), kInt},
    {"Render_Console", QELMSFourCC("RCon"), kBool},
    {"Render_File", QELMSFourCC("RFNa"), kText},
    {"Render_Pattern", QELMSFourCC("RPat"), kInt},
    {"Sampling_Method", QELMSFourCC("AASM"), kInt},
    {"Split_Unions", QELMSFourCC("SplU"), kBool},
    {"Start_Column", QELMSFourCC("Left"), kFloat},
    {"Start_Row", QELMSFourCC("Top "), kFloat},
    {"Statistic_Console", QELMSFourCC("SCon"), kBool},
    {"Statistic_File", QELMSFourCC("SFNa"), kText},
    {"Subset_End_Frame", QELMSFourCC("SEnF"), kFloat},
    {"Subset_Start_Frame", QELMSFourCC("SStF"), kFloat},
    {"Test_Abort_Count", QELMSFourCC("TsAC"), kInt},
    {"Test_Abort", QELMSFourCC("TstA"), kBool},
    {"User_Abort_Command", QELMSFourCC("UAbC"), kSpecial},
    {"User_Abort_Return", QELMSFourCC("UAbC"), kSpecial},
    {"Verbose", QELMSFourCC("Verb"), kBool},
    {"Version", QELMSFourCC("Vers"), kFloat},
    {"Video_Mode", QELMSFourCC("VMod"), kSpecial},
    {"Vista_Buffer", QELMSFourCC("VBuf"), kBool},
    {"Warning_Console", QELMSFourCC("WCon"), kBool},
    {"Warning_File", QELMSFourCC("WFNa"), kText},
    {"Warning_Level", QELMSFourCC("WLev"), kInt},
    {"Width", QELMSFourCC("Widt"), kInt},
    {"Work_Threads", QELMSFourCC("MRTh"), kInt},
    {nullptr, 0, 0},
};

const qel_base::ProcessOptions::SwitchTable RenderSwitchTable[] = {
    {"AG", QELMSFourCC("AAGa"), kFloat, kNull},
    {"AM", QELMSFourCC("AASM"), kInt, kNull},
    {"A0", QELMSFourCC("AATh"), kFloat, QELMSFourCC("Anti")},
    {"A", kNull, kNull, QELMSFourCC("Anti")},
    {"BM", QELMSFourCC("BdMe"), kInt, kNull},
    {"BS", QELMSFourCC("RBSi"), kInt, kNull},
    {"B", kNull, kNull, QELMSFourCC("Boun")},
    {"CC", kNull, kNull, QELMSFourCC("BacT")},
    {"C", kNull, kNull, QELMSFourCC("ConT")},
    {"D", QELMSFourCC("Disp"), kSpecial, QELMSFourCC("Disp")},
    {"D", kNull, kNull, QELMSFourCC("Disp")},
    {"EC", QELMSFourCC("Righ"), kFloat, kNull},
    {"EF0", QELMSFourCC("SEnF"), kFloat, kNull},
    {"EF", QELMSFourCC("SEnF"), kInt, kNull},
    {"EP", QELMSFourCC("PEnS"), kInt, kNull},
    {"ER", QELMSFourCC("Bott"), kFloat, kNull},
    {"F", QELMSFourCC("OFTy"), kSpecial, QELMSFourCC("OToF")},
    {"F", kNull, kNull, QELMSFourCC("OToF")},
    {"GA", QELMSFourCC("AFNa"), kText, QELMSFourCC("ACon")},
    {"GA", kNull, kNull, QELMSFourCC("ACon")},
    {"GD", QELMSFourCC("DFNa"), kText, QELMSFourCC("DCon")},
    {"GD", kNull, kNull, QELMSFourCC("DCon")},
    {"GF", QELMSFourCC("FFNa"), kText, QELMSFourCC("FCon")},
    {"GF", kNull, kNull, QELMSFourCC("FCon")},
    {"GI", QELMSFourCC("CIni"), kText, kNull},
    {"GP", kNull, kNull, QELMSFourCC("ACFi")},
    {"GR", QELMSFourCC("RFNa"), kText, QELMSFourCC("RCon")},
    {"GR", kNull, kNull, QELMSFourCC("RCon")},
    {"GS", QELMSFourCC("SFNa"), kText, QELMSFourCC("SCon")},
    {"GS", kNull, kNull, QELMSFourCC("SCon")},
    {"GW", QELMSFourCC("WFNa"), kText, QELMSFourCC("WCon")},
    {"GW", kNull, kNull, QELMSFourCC("WCon")},
    {"HI", QELMSFourCC("IncH"), kText, kNull},
    {"HR", kNull, kNull, QELMSFourCC("HRep")},
    {"H", QELMSFourCC("Heig"), kInt, kNull},
    {"I", QELMSFourCC("IFNa"), kText, kNull},
    {"J", QELMSFourCC("AAJA"), kFloat, QELMSFourCC("AAJi")},
    {"J", kNull, kNull, QELMSFourCC("AAJi")},
    {"KC", kNull, kNull, QELMSFourCC("CylA")},
    {"KI", QELMSFourCC("IClk"), kFloat, kNull},
    {"KFF", QELMSFourCC("FFrm"), kInt, kNull},
    {"KFI", QELMSFourCC("IFrm"), kInt, kNull},
    {"KF", QELMSFourCC("FClk"), kFloat, kNull},
    {"KLA", kNull, kNull, QELMSFourCC("Ckla")},
    {"K", QELMSFourCC("Clck"), kFloat, kNull},
    {"L", QELMSFourCC("LibP"), kSpecial, kNull},
    {"MB", QELMSFourCC("BdTh"), kInt, QELMSFourCC("Boun")},
    {"MB", kNull, kNull, QELMSFourCC("Boun")},
    {"MI", QELMSFourCC("MIBM"), kInt, kNull},
    {"MV", QELMSFourCC("Vers"), kFloat, kNull},
    {"O", QELMSFourCC("OFNa"), kText, kNull},
    {"P", kNull, kNull, QELMSFourCC("PWDo")},
    {"Q", QELMSFourCC("Qual"), kInt, kNull},
    {"RFI", kNull, kNull, QELMSFourCC("RaFF")},
    {"RFO", kNull, kNull, QELMSFourCC("RaTF")},
    {"RF", QELMSFourCC("RaFN"), kText, kNull},
    {"RS", QELMSFourCC("RBSt"), kInt, kNull},
    {"RP", QELMSFourCC("RPat"), kInt, kNull},
    {"RTR", kNull, kNull, QELMSFourCC("RTRa")},
    {"RVP", kNull, kNull, QELMSFourCC("RaVP")},
    {"R", QELMSFourCC("AADe"), kInt, kNull},
    {"SC", QELMSFourCC("Left"), kFloat, kNull},
    {"SF0", QELMSFourCC("SStF"), kFloat, kNull},
    {"SF", QELMSFourCC("SStF"), kInt, kNull},
    {"SP", QELMSFourCC("PStS"), kInt, kNull},
    {"SR", QELMSFourCC("Top "), kFloat, kNull},
    {"STP", QELMSFourCC("FStp"), kInt, kNull},
    {"SU", kNull, kNull, QELMSFourCC("SplU")},
    {"TH", QELMSFourCC("DitM"), kSpecial, QELMSFourCC("Dith")},
    {"TH", kNull, kNull, QELMSFourCC("Dith")},
    {"UA", kNull, kNull, QELMSFourCC("OAlp")},
    {"UD", kNull, kNull, QELMSFourCC("DrVi")},
    {"UF", kNull, kNull, QELMSFourCC("FldR")},
    {"UL", kNull, kNull, QELMSFourCC("LBuf")},
    {"UO", kNull, kNull, QELMSFourCC("OddF")},
    {"UR", kNull, kNull, QELMSFourCC("RmBd")},
    {"UV", kNull, kNull, QELMSFourCC("VBuf")},
    {"V", kNull, kNull, QELMSFourCC("Verb")},
    {"WL", QELMSFourCC("WLev"), kInt, kNull},
    {"WT", QELMSFourCC("MRTh"), kInt, kNull},
    {"W", QELMSFourCC("Widt"), kInt, kNull},
    {"X", QELMSFourCC("TsAC"), kSpecial, QELMSFourCC("TstA")},
    {"X", kNull, kNull, QELMSFourCC("TstA")},
    {nullptr, 0, 0, 0},
};

const NameTableEntry GammaNameTable[] = {
    {"SRGB", 3},
    {nullptr, 0},
};

const NameTableEntry DitherMethodTable[] = {
    {"B2", 4}, {"B3", 5}, {"B4", 6}, {"D1", 1}, {"D2", 2}, {"FS", 3}, {nullptr, 0},
};

const OutputFileTypeEntry OutputFileTypeTable[] = {
    {'T', 0, 1, false, true},  // Targa
    {'C', 0, 2, false, true},  // run-length Targa
    {'N', 0, 3, true, true},   // PNG
    {'J', 0, 4, false, false}, // JPEG
    {'P', 0, 5, true, false},  // PPM
    {'B', 0, 6, false, false}, // BMP
    {'E', 0, 7, false, true},  // OpenEXR
    {'H', 0, 8, false, false}, // Radiance HDR
    {'S', 0, 9, false, false}, // the platform's own format
    {0, 0, 0, false, false},
};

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

// Attribute keys of the special keys and switches and of what they store.
constexpr QELMSType kKeyDeclare = QELMSFourCC("Decl");
constexpr QELMSType kKeyIdentifier = QELMSFourCC("Iden");
constexpr QELMSType kKeyValue = QELMSFourCC("Valu");
constexpr QELMSType kKeyDitherMethod = QELMSFourCC("DitM");
constexpr QELMSType kKeyIncludeIni = QELMSFourCC("IncI");
constexpr QELMSType kKeyLibraryPath = QELMSFourCC("LibP");
constexpr QELMSType kKeyOutputFileType = QELMSFourCC("OFTy");
constexpr QELMSType kKeyPalette = QELMSFourCC("Palt");
constexpr QELMSType kKeyVideoMode = QELMSFourCC("VMod");
constexpr QELMSType kKeyDisplay = QELMSFourCC("Disp");
constexpr QELMSType kKeyGrayscale = QELMSFourCC("GOut");
constexpr QELMSType kKeyBitsPerColour = QELMSFourCC("BPCo");
constexpr QELMSType kKeyTestAbortCount = QELMSFourCC("TsAC");
constexpr QELMSType kKeyInputFile = QELMSFourCC("IFNa");
constexpr QELMSType kKeyCommand = QELMSFourCC("ComS");
constexpr QELMSType kKeyReturnAction = QELMSFourCC("RAct");

/// A gamma key and the key of its gamma type.
struct GammaKeys
{
    QELMSType value;
    QELMSType type;
};
constexpr GammaKeys kGammaKeys[] = {
    {QELMSFourCC("AAGa"), QELMSFourCC("AAGT")},
    {QELMSFourCC("DGam"), QELMSFourCC("DGaT")},
    {QELMSFourCC("FGam"), QELMSFourCC("FGaT")},
};

/// The six shell-out events' keys; each holds an object with the command
/// and the return action.
constexpr QELMSType kShelloutKeys[] = {
    QELMSFourCC("FErC"), QELMSFourCC("PoFC"), QELMSFourCC("PoSc"),
    QELMSFourCC("PrFC"), QELMSFourCC("PrSC"), QELMSFourCC("UAbC"),
};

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
    const std::size_t n = std::strlen(name);
    return n > 0 && std::toupper(static_cast<unsigned char>(name[n - 1])) == 'D';
}

const char* SkipBlanks(const char* text)
{
    while (*text != '\0' && std::isspace(static_cast<unsigned char>(*text)) != 0)
        ++text;
    return text;
}

int Lower(char c)
{
    return std::tolower(static_cast<unsigned char>(c));
}
int Upper(char c)
{
    return std::toupper(static_cast<unsigned char>(c));
}

/// Takes the list under the key (a new one when absent): 0, -19 when the
/// key holds something else, -15 when the object cannot be read.
int TakeList(QELMS_Object& object, QELMSType key, QELMS_List& list)
{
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
    return list.GetValueType() == kQELMSTypeList ? 0 : qel_base::ErrDataTypeMismatch;
}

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
        object.Get(key, sub);
        if (sub.GetValueType() == kQELMSTypeObject)
            return sub;
    }
    return QELMS_Object(qel_base::ProcessOptions::kTypeSpecial);
}

/// A character code that an INI line can carry (a visible ASCII letter).
bool IsWritableCode(std::int32_t code)
{
    return code > ' ' && code < 127;
}

} // namespace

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

ProcessRenderOptions::ProcessRenderOptions() : ProcessOptions(RenderIniKeyTable, RenderSwitchTable) {}

ProcessRenderOptions::~ProcessRenderOptions() = default;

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

const OutputFileTypeEntry* ProcessRenderOptions::FindOutputFileType(int typeId)
{
    for (const OutputFileTypeEntry* row = OutputFileTypeTable; row->letter != 0; ++row)
    {
        if (row->typeId == typeId)
            return row;
    }
    return nullptr;
}

int ProcessRenderOptions::ParseSpecialIniOption(const IniKeyTable* row, const char* value, QELMS_Object& object)
{
    const QELMSType key = row->key;

    for (const GammaKeys& gamma : kGammaKeys)
    {
        if (gamma.value != key)
            continue;
        double x = 0.0;
        if (!ProcessOptions::ScanDouble(value, x))
            x = 0.0;
        int type;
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
        object.SetFloat(gamma.value, ProcessOptions::ToFloat(std::fabs(x)));
        object.SetInt(gamma.type, type);
        return 0;
    }

    if (key == kKeyDeclare)
    {
        // identifier=value; a value with a double quote is the text between
        // the first two, any other value a number.
        const std::string declaration(value);
        const std::size_t equals = declaration.find('=');
        if (equals == std::string::npos || equals + 1 >= declaration.size())
            return 0; // no value: dropped
        const std::string identifier = declaration.substr(0, equals);
        const std::string text = declaration.substr(equals + 1);
        QELMS_Object item(kTypeSpecial);
        item.SetString(kKeyIdentifier, identifier.c_str());
        const std::size_t open = text.find('"');
        if (open != std::string::npos)
        {
            const std::size_t close = text.find('"', open + 1);
            item.SetString(
                kKeyValue,
                text.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1).c_str());
        }
        else
        {
            double number = 0.0;
            ProcessOptions::ScanDouble(text.c_str(), number);
            item.SetFloat(kKeyValue, ProcessOptions::ToFloat(number));
        }
        return AppendToList(object, kKeyDeclare, item);
    }

    if (key == kKeyDitherMethod)
    {
        std::string name(SkipBlanks(value));
        const int method = LookupNameTable(DitherMethodTable, name);
        if (method < 0)
        {
            ParseError("Unrecognized dither method '%s'.", name.c_str());
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(kKeyDitherMethod, method);
        return 0;
    }

    if (IsShelloutKey(key))
    {
        QELMS_Object setting = TakeObject(object, key);
        if (IsCommandRow(row->keyName))
            setting.SetString(kKeyCommand, value);
        else
        {
            // A leading '-' or '!' negates the action: acting on success,
            // stored in upper case.
            const bool negated = value[0] == '-' || value[0] == '!';
            setting.SetInt(kKeyReturnAction, negated ? Upper(value[1]) : Lower(value[0]));
        }
        object.Set(key, setting);
        return 0;
    }

    if (key == kKeyIncludeIni)
    {
        const int err = ParseIniFile(value, object);
        return err != 0 ? err : AppendText(object, kKeyIncludeIni, value);
    }

    if (key == kKeyLibraryPath)
        return AppendText(object, kKeyLibraryPath, value);

    if (key == kKeyOutputFileType)
    {
        const char letter = *SkipBlanks(value);
        const int type = ParseOutputFileType(letter, key, nullptr);
        if (type < 0)
        {
            ParseError("Unrecognized output file format %c.", letter);
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(kKeyOutputFileType, type);
        return 0;
    }

    if (key == kKeyPalette || key == kKeyVideoMode)
    {
        object.SetInt(key, Lower(*SkipBlanks(value)));
        return 0;
    }
    return 0;
}

int ProcessRenderOptions::ParseSpecialSwitch(const SwitchTable* row, const char* value, QELMS_Object& object, bool)
{
    const QELMSType key = row->key;

    if (key == kKeyDisplay)
    {
        object.SetInt(kKeyVideoMode, Upper(value[0]));
        if (value[0] != '\0' && value[1] != '\0')
            object.SetInt(kKeyPalette, Upper(value[1]));
        return 0;
    }

    if (key == kKeyDitherMethod)
    {
        std::string name(SkipBlanks(value));
        const int method = LookupNameTable(DitherMethodTable, name);
        if (method < 0)
        {
            ParseError("Unrecognized dither method '%s'.", name.c_str());
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(kKeyDitherMethod, method);
        return 0;
    }

    if (key == kKeyLibraryPath)
        return AppendText(object, kKeyLibraryPath, value);

    if (key == kKeyOutputFileType)
    {
        const char letter = value[0];
        bool grayscale = false;
        const int type = ParseOutputFileType(letter, key, &grayscale);
        if (type < 0)
        {
            ParseError("Unrecognized output file format %c.", letter);
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(kKeyOutputFileType, type);
        const char* modifier = value + 1;
        if (static_cast<unsigned char>(*modifier) <= ' ')
            return 0;
        if (*modifier == 'g' || *modifier == 'G')
        {
            if (!grayscale)
            {
                ParseError("Grayscale not currently supported with output file format '%c'.", letter);
                return qel_base::ErrInvalidParameter;
            }
            object.SetBool(kKeyGrayscale, true);
            if (modifier[1] != '\0')
            {
                ParseError("Unexpected '%s' following grayscale flag in +F%c option.", modifier + 1, letter);
                return qel_base::ErrInvalidParameter;
            }
            return 0;
        }
        if (std::isdigit(static_cast<unsigned char>(*modifier)) != 0)
        {
            std::int32_t bits = 0;
            const char* end = nullptr;
            if (!ProcessOptions::ScanInteger(modifier, bits, &end))
            {
                ParseError("Invalid bits per color '%s' found in +F%c option.", modifier, letter);
                return qel_base::ErrInvalidParameter;
            }
            object.SetInt(kKeyBitsPerColour, bits);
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

    if (key == kKeyTestAbortCount)
    {
        std::int32_t count = 0;
        if (value[0] == '\0' || !ProcessOptions::ScanInteger(value, count))
        {
            ParseError("No or integer parameter expected for switch '%s', found '%s'.", row->switchName, value);
            return qel_base::ErrInvalidParameter;
        }
        object.SetInt(kKeyTestAbortCount, count);
        return 0;
    }
    return 0;
}

int ProcessRenderOptions::WriteSpecialIniOption(const IniKeyTable* row, QELMS_Object& object, OTextStream& file)
{
    const QELMSType key = row->key;
    if (!object.HasKey(key))
        return 0;

    if (key == kKeyDeclare)
    {
        QELMS_List list;
        if (TakeList(object, key, list) != 0)
            return 0;
        const int count = list.GetListSize();
        for (int i = 1; i <= count; ++i)
        {
            QELMS_Object item;
            list.GetNth(i, item);
            if (item.GetValueType() != kQELMSTypeObject || !item.HasKey(kKeyValue) || !item.HasKey(kKeyIdentifier))
                continue;
            QELMS_Attribute valueAttribute;
            item.Get(kKeyValue, valueAttribute);
            const QELMSType type = valueAttribute.GetValueType();
            if (type != kQELMSTypeFloat4 && type != kQELMSTypeInt4)
                continue;
            file.Printf("%s=%s=%g\n", row->keyName, item.GetString(kKeyIdentifier).c_str(),
                        static_cast<double>(item.GetFloat(kKeyValue)));
        }
        return 0;
    }

    if (IsShelloutKey(key))
    {
        QELMS_Object setting;
        object.Get(key, setting);
        if (setting.GetValueType() != kQELMSTypeObject)
            return 0;
        if (IsCommandRow(row->keyName))
        {
            if (setting.HasKey(kKeyCommand))
                file.Printf("%s=%s\n", row->keyName, setting.GetString(kKeyCommand).c_str());
            return 0;
        }
        if (!setting.HasKey(kKeyReturnAction))
            return 0;
        const std::int32_t action = setting.GetInt(kKeyReturnAction);
        // An action that acts on success (upper case, or a negative code) is
        // written negated, so that it reads back the same.
        const std::int32_t letter = action < 0 ? -action : action;
        if (!IsWritableCode(letter))
            return 0;
        if (action < 0 || std::isupper(letter) != 0)
            file.Printf("%s=!%c\n", row->keyName, Lower(static_cast<char>(letter)));
        else
            file.Printf("%s=%c\n", row->keyName, static_cast<char>(letter));
        return 0;
    }

    if (key == kKeyLibraryPath)
    {
        QELMS_List list;
        if (TakeList(object, key, list) != 0)
            return 0;
        const int count = list.GetListSize();
        for (int i = 1; i <= count; ++i)
        {
            QELMS_Attribute item;
            list.GetNth(i, item);
            if (item.GetValueType() == kQELMSTypeUCS2String)
                file.Printf("%s=\"%s\"\n", row->keyName, ConvertUCS2ToUTF8(item.GetUCS2String()).c_str());
        }
        return 0;
    }

    if (key == kKeyOutputFileType)
    {
        const OutputFileTypeEntry* type = FindOutputFileType(object.GetInt(key));
        if (type != nullptr)
            file.Printf("%s=%c\n", row->keyName, type->letter);
        return 0;
    }

    if (key == kKeyPalette || key == kKeyVideoMode)
    {
        const std::int32_t code = object.GetInt(key);
        if (code > ' ' && code < 256)
            file.Printf("%s=%c\n", row->keyName, static_cast<char>(code));
        return 0;
    }
    return 0; // the gamma keys, Dither_Method and Include_Ini write nothing
}

bool ProcessRenderOptions::IniOptionIsWritable(const IniKeyTable* row)
{
    return std::strcmp(row->keyName, "Bits_Per_Colour") != 0;
}

int ProcessRenderOptions::HandleUnknownString(const char* text, QELMS_Object& object)
{
    if (text == nullptr || *text == '\0')
    {
        ParseError("Expected filename, nothing was found.");
        return qel_base::ErrInvalidParameter;
    }
    try
    {
        const char* dot = std::strrchr(text, '.');
        if (dot != nullptr && qel_base::CompareNoCase(dot, ".qel") == 0)
        {
            object.SetUCS2String(kKeyInputFile, ConvertUTF8ToUCS2(text).c_str());
            return 0;
        }
        const char last = text[std::strlen(text) - 1];
        if (last == '\\' || last == '/')
            return AppendText(object, kKeyLibraryPath, text);
        const int err = ParseIniFile(text, object);
        return err != 0 ? err : AppendText(object, kKeyIncludeIni, text);
    }
    catch (const qel_base::Exception& e)
    {
        ParseError("%s", e.what());
        return e.code(qel_base::ErrInvalidParameter);
    }
}

std::unique_ptr<ITextStream> ProcessRenderOptions::OpenIniForRead(const char* name, QELMS_Object& object)
{
    return OpenFileWithExtension(name, object);
}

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
    const bool hasExtension =
        dot != std::string::npos && (slash == std::string::npos || dot > slash) && file.size() - dot <= 4;

    if (!qel_base::GetCurrentSession().TestAccessAllowed(qel_base::Path(ConvertASCIIToUCS2(file)), false))
        return nullptr;

    // File names go to the file system as the bytes they were given in.
    const auto open = [](const std::string& candidate) -> std::unique_ptr<ITextStream>
    {
        if (candidate.size() > kMaxFileNameLength)
            return nullptr; // too long for a file name: refused
        const qel_base::UCS2String wide = ConvertASCIIToUCS2(candidate);
        if (!qel_base::Path(wide).FileExists())
            return nullptr;
        try
        {
            return std::unique_ptr<ITextStream>(new ITextStream(wide));
        }
        catch (const qel_base::Exception&)
        {
            return nullptr;
        }
    };
    const auto withExtensions = [&](const std::string& stem) -> std::unique_ptr<ITextStream>
    {
        std::unique_ptr<ITextStream> stream;
        if (hasExtension)
            stream = open(stem);
        for (const char* extension : DefaultExtensionTable[kExtensionIni].extensions)
        {
            if (stream == nullptr && extension != nullptr)
                stream = open(stem + extension);
        }
        return stream;
    };

    std::unique_ptr<ITextStream> stream = withExtensions(file);
    if (stream != nullptr || !object.HasKey(kKeyLibraryPath))
        return stream;

    QELMS_List paths;
    if (TakeList(object, kKeyLibraryPath, paths) == 0)
    {
        const int count = paths.GetListSize();
        for (int i = 1; i <= count && stream == nullptr; ++i)
        {
            QELMS_Attribute item;
            paths.GetNth(i, item);
            if (item.GetValueType() != kQELMSTypeUCS2String)
                continue;
            std::string folder = ConvertUCS2ToUTF8(item.GetUCS2String());
            if (folder.empty() || folder.back() != '/')
                folder += '/';
            stream = withExtensions(folder + file);
        }
    }
    if (stream == nullptr)
        ParseError("Could not find file '%s%s'", file.c_str(), ".ini");
    return stream;
}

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

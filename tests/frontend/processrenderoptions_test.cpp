/*
 * Feeds option text to the render option parser, as command lines and as INI files, and checks the
 * attributes, return codes and messages that come out. The table-driven tests parse each row into
 * a fresh 'ROpt' object and compare the attributes as text through Show. The recording options
 * object is shared by all rows of a test, so its message list has to be emptied before a row whose
 * messages are checked. The later tests use real files in a temporary folder: they look up INI
 * files, write one and read it back, and try a session that refuses access.
 */
#include "frontend/processrenderoptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "options_test_support.h"
#include "support/test_support.h"

using qeltest::Show;

namespace
{

// Members are built in the order they are declared and destroyed in reverse, so the session exists
// before the options and the object and outlives both. Keep it first when adding members.
class RenderOptionsTest : public ::testing::Test
{
protected:
    qeltest::TestSession session;
    // Messages raised while parsing collect in `messages`. Text stored in `files` under a name is
    // what ParseIniFile reads for that name, so an INI test needs no file on disk.
    qeltest::RecordingOptions options;
    QELMS_Object object{QELMSFourCC("ROpt")};
};

/// "Widt=320 Top_=0.5": space-separated key=value pairs; '_' in a key
/// stands for a blank.
void ExpectAttributes(QELMS_Object& object, const std::string& expected, const std::string& context)
{
    // The pairs are split at white space, so an expected value cannot contain a blank. Tests with
    // such values, like the shellout commands, call Show directly.
    std::istringstream pairs(expected);
    std::string pair;
    while (pairs >> pair)
    {
        // The key is a fixed four characters, the '=' is at index 4 and the value starts at index
        // 5. The value may therefore hold '=' itself: "Decl=[Ratio=1.5]" gives key "Decl" and
        // value "[Ratio=1.5]". A pair shorter than five characters would make substr(5) throw.
        std::string key = pair.substr(0, 4);
        for (char& c : key)
            c = c == '_' ? ' ' : c;
        EXPECT_EQ(Show(object, key.c_str()), pair.substr(5)) << context << " key '" << key << "'";
    }
}

// Gives the decimal character code as text, because single-letter settings are stored as integers:
// 'X' becomes "88" and '0' becomes "48".
std::string Code(char c)
{
    return std::to_string(static_cast<int>(c));
}

} // namespace

// Checks switches and their values. "(absent)" entries matter as much as the values: "+WT4" must
// set the thread count without also being read as 'W' with a value, and "+A" must not invent a
// threshold.
TEST_F(RenderOptionsTest, SwitchVocabulary)
{
    struct Case
    {
        const char* text;
        std::string expected;
    };
    // A sign and a value act independently: "-A0.1" stores the threshold 0.1 yet turns
    // antialiasing off, and "+R4 +J0.5 -J" keeps the jitter amount 0.5 while clearing the flag.
    // Letters after 'D' are stored in upper case, so "+Dxp" gives 'X' and 'P'. 'SF' and 'EF'
    // accept whole numbers and fractions alike.
    const Case cases[] = {
        {"+W320", "Widt=320"},
        {"+w320 +H240", "Widt=320 Heig=240"},
        {"+WT4", "MRTh=4 Widt=(absent)"},
        {"+WL5", "WLev=5 Widt=(absent)"},
        {"+A0.3", "AATh=0.3 Anti=true"},
        {"+A", "Anti=true AATh=(absent)"},
        {"-A0.1", "AATh=0.1 Anti=false"},
        {"+AM2 +AG2.2", "AASM=2 AAGa=2.2"},
        {"+R4 +J0.5 -J", "AADe=4 AAJA=0.5 AAJi=false"},
        {"+FN8", "OToF=true OFTy=3 BPCo=8"},
        {"+FNg", "OToF=true OFTy=3 GOut=true"},
        {"+Fc", "OFTy=2"},
        {"-F", "OToF=false OFTy=(absent)"},
        {"+D0", "Disp=true VMod=" + Code('0') + " Palt=(absent)"},
        {"+Dxp", "VMod=" + Code('X') + " Palt=" + Code('P')},
        {"-D", "Disp=false VMod=(absent)"},
        {"+THb2", "Dith=true DitM=4"},
        {"-TH", "Dith=false DitM=(absent)"},
        {"+L/usr/inc/ +Llib", "LibP=[/usr/inc/|lib]"},
        {"+Iscene.qel +Oout.png", "IFNa=scene.qel OFNa=out.png"},
        {"+HIhead.inc +HR", "IncH=head.inc HRep=true"},
        {"+K0.5 +KI0.1 +KF0.9 +KFI2 +KFF10 +KC +KLA", "Clck=0.5 IClk=0.1 FClk=0.9 IFrm=2 FFrm=10 CylA=true Ckla=true"},
        {"+SR0.5 +ER10 +SC0.25 +EC20", "Top_=0.5 Bott=10 Left=0.25 Righ=20"},
        {"+SF3 +EF5", "SStF=3 SEnF=5"},
        {"+SF0.5 +EF0.9", "SStF=0.5 SEnF=0.9"},
        {"+SP8 +EP2 +STP3 +SU", "PStS=8 PEnS=2 FStp=3 SplU=true"},
        {"+X", "TstA=true TsAC=(absent)"},
        {"+X100", "TstA=true TsAC=100"},
        {"+MB25 +BM2 +BS16", "BdTh=25 Boun=true BdMe=2 RBSi=16"},
        {"-MB", "Boun=false BdTh=(absent)"},
        {"-B +C +CC", "Boun=false ConT=true BacT=true"},
        {"+GA -GW +GIout.ini +GP", "ACon=true WCon=false CIni=out.ini ACFi=true"},
        {"+GAall.txt +GDd.txt +GFf.txt +GRr.txt +GSs.txt +GWw.txt",
         "AFNa=all.txt ACon=true DFNa=d.txt DCon=true FFNa=f.txt FCon=true RFNa=r.txt RCon=true SFNa=s.txt "
         "SCon=true WFNa=w.txt WCon=true"},
        {"+MI64 +MV3.7 +P +Q5", "MIBM=64 Vers=3.7 PWDo=true Qual=5"},
        {"+RFI +RFO +RFcache.rca", "RaFF=true RaTF=true RaFN=cache.rca"},
        {"+RS2 +RP3 +RTR +RVP", "RBSt=2 RPat=3 RTRa=true RaVP=true"},
        {"+UA +UD +UF +UL +UO -UR +UV +V",
         "OAlp=true DrVi=true FldR=true LBuf=true OddF=true RmBd=false VBuf=true Verb=true"},
    };
    for (const Case& c : cases)
    {
        // A fresh object for each row, since a value left by an earlier row would break the
        // "(absent)" checks or hide a switch that sets nothing.
        QELMS_Object o(QELMSFourCC("ROpt"));
        options.messages.clear();
        EXPECT_EQ(options.ParseCommandLine(c.text, o), 0) << c.text;
        // The streamed text is evaluated only when the check fails, that is when the list has an
        // element, so front() is not called on an empty list.
        EXPECT_TRUE(options.messages.empty()) << c.text << ": " << options.messages.front();
        ExpectAttributes(o, c.expected, c.text);
    }
}

TEST_F(RenderOptionsTest, KeyVocabulary)
{
    struct Case
    {
        const char* text;
        std::string expected;
    };
    // Key names ignore case, and an empty boolean counts as on. Unlike the 'D' switch, Video_Mode
    // and Palette store lower case: "X" gives the code of 'x'. A Declare with nothing after its
    // second '=' is dropped without a message. Words with no '=' are sorted by their ending:
    // ".QEL" makes an input file, a trailing slash or backslash a library path. A ';' inside
    // quotes stays part of the value.
    const Case cases[] = {
        {"Width=640 Height=480 Work_Threads=8", "Widt=640 Heig=480 MRTh=8"},
        {"Antialias=on", "Anti=true"},
        {"Antialias=off", "Anti=false"},
        {"Antialias=Yes", "Anti=true"},
        {"Antialias=0", "Anti=false"},
        {"Antialias=", "Anti=true"},
        {"antialias_THRESHOLD=0.2 Sampling_Method=2", "AATh=0.2 AASM=2"},
        {"Start_Row=0.5 End_Column=100", "Top_=0.5 Righ=100"},
        {"Bits_Per_Colour=16", "BPCo=16"},
        {"Output_File_Type=j", "OFTy=4"},
        {"Output_File_Type=E", "OFTy=7"},
        {"Display_Gamma=sRGB", "DGam=0 DGaT=3"},
        {"Display_Gamma=2.2", "DGam=2.2 DGaT=2"},
        {"File_Gamma=1.0", "FGam=1 FGaT=1"},
        {"Dither_Method=fs", "DitM=3"},
        {"Video_Mode=X Palette=G", "VMod=" + Code('x') + " Palt=" + Code('g')},
        {"Declare=Ratio=1.5", "Decl=[Ratio=1.5]"},
        {"Declare='Name=\"hello\"'", "Decl=[Name=hello]"},
        {"Declare=NoValue=", "Decl=(absent)"},
        {"Library_Path=/a Library_Path=b/", "LibP=[/a|b/]"},
        {"Pre_Frame_Return=!q", "PrFC={}"},
        {"scene.QEL", "IFNa=scene.QEL"},
        {"include\\ lib/", "LibP=[include\\|lib/]"},
        {"Create_Ini=out.ini Input_File_Name=\"a;b.qel\"", "CIni=out.ini IFNa=a;b.qel"},
    };
    for (const Case& c : cases)
    {
        QELMS_Object o(QELMSFourCC("ROpt"));
        options.messages.clear();
        EXPECT_EQ(options.ParseCommandLine(c.text, o), 0) << c.text;
        EXPECT_TRUE(options.messages.empty()) << c.text << ": " << options.messages.front();
        ExpectAttributes(o, c.expected, c.text);
    }
}

TEST_F(RenderOptionsTest, EveryTableRowIsReachable)
{
    // Each plain key sets its attribute, and every switch row is matched by
    // its own name (no earlier row shadows it) and sets its flag.
    for (const auto* row = qel_frontend::RenderIniKeyTable; row->keyName != nullptr; ++row)
    {
        // The value is picked by the row's type so that the parser accepts it. Rows of any other
        // type keep the null pointer and are skipped, so this loop proves nothing about them.
        const char* value = nullptr;
        if (row->type == kQELMSTypeBool)
            value = "on";
        else if (row->type == kQELMSTypeInt4 || row->type == kQELMSTypeFloat4)
            value = "7";
        else if (row->type == kQELMSTypeUCS2String)
            value = "x";
        if (value == nullptr)
            continue;
        QELMS_Object o(QELMSFourCC("ROpt"));
        ASSERT_EQ(options.ParseCommandLine((std::string(row->keyName) + "=" + value).c_str(), o), 0) << row->keyName;
        EXPECT_TRUE(o.HasKey(row->key)) << row->keyName;
    }
    for (const auto* row = qel_frontend::RenderSwitchTable; row->switchName != nullptr; ++row)
    {
        // The null type marks a switch that is a bare flag; such a row is tried without a value.
        const bool takesValue = row->type != kQELMSTypeNull;
        // A value that cannot continue the name of any other switch.
        const std::string value = row->type == kQELMSTypeUCS2String         ? "9x"
                                  : std::strcmp(row->switchName, "D") == 0  ? "0"
                                  : std::strcmp(row->switchName, "TH") == 0 ? "fs"
                                  : std::strcmp(row->switchName, "F") == 0  ? "t"
                                                                            : "9";
        // A row 'W' is tried as "+W9". 'F' and 'TH' read their value as a file type letter and a
        // dither method and reject unknown text, as ErrorMessages shows, so they get "t" and "fs"
        // instead.
        const std::string text = std::string("+") + row->switchName + (takesValue ? value : "");
        QELMS_Object o(QELMSFourCC("ROpt"));
        options.messages.clear();
        ASSERT_EQ(options.ParseCommandLine(text.c_str(), o), 0) << text;
        // The null type constant also stands for "no flag" in this column.
        if (row->flagKey != kQELMSTypeNull)
        {
            EXPECT_EQ(o.GetBool(row->flagKey), true) << text;
        }
        if (takesValue)
        {
            // The row for 'D' carries the key 'Disp', but its value is stored under 'VMod', so
            // that attribute is checked instead. "+D0" in SwitchVocabulary shows the same split.
            EXPECT_TRUE(o.HasKey(row->key == QELMSFourCC("Disp") ? QELMSFourCC("VMod") : row->key)) << text;
        }
    }
}

// Each event has a nested object holding its command in 'ComS' and its return action in 'RAct'.
// The two are set by separate INI keys, and either may be missing.
TEST_F(RenderOptionsTest, ShelloutActionsAndCommands)
{
    // An unquoted command keeps its blanks, and the two quoted words of the last command keep
    // their quotes. In an action, a leading '!' or '-' goes with an upper-case code and a plain
    // letter with a lower-case one: "!q" gives 'Q' (81), "q" gives 'q' (113).
    options.files["t.ini"] = "Pre_Frame_Command=render.sh %s\n"
                             "Pre_Frame_Return=!q\n"
                             "Post_Frame_Return=q\n"
                             "User_Abort_Return=-F\n"
                             "Fatal_Error_Command=\"/bin/notify\" \"it failed\"\n";
    ASSERT_EQ(options.ParseIniFile("t.ini", object), 0);
    struct Case
    {
        const char* key;
        const char* command;
        std::string action;
    };
    const Case cases[] = {
        {"PrFC", "render.sh %s", Code('Q')},
        {"PoFC", "(absent)", Code('q')},
        {"UAbC", "(absent)", Code('F')},
        {"FErC", "\"/bin/notify\" \"it failed\"", "(absent)"},
    };
    for (const Case& c : cases)
    {
        QELMS_Object setting;
        object.Get(qeltest::FourCC(c.key), setting);
        EXPECT_EQ(Show(setting, "ComS"), c.command) << c.key;
        EXPECT_EQ(Show(setting, "RAct"), c.action) << c.key;
    }
}

TEST_F(RenderOptionsTest, ErrorMessages)
{
    struct Case
    {
        bool ini;
        std::string text;
        int code;
        std::string message; // the first message
    };
    const Case cases[] = {
        {false, "Width=abc", -7, "Integer parameter expected for option 'Width', found 'abc'."},
        {false, "Clock=fast", -7, "Floating-point parameter expected for option 'Clock', found 'fast'."},
        {false, "+Wabc", -7, "Integer parameter expected for switch 'W', found 'abc'."},
        {false, "+Kx", -7, "Floating-point parameter expected for switch 'K', found 'x'."},
        {false, "+A.3", -7, "Unknown switch 'A.3' on command-line."},
        {false, "+Z\"abc\"", -7, "Unknown switch 'Z' with value 'abc' on command-line."},
        {false, "+W\"640\"", 0, ""},
        {true, "+Z", -7, "Unknown switch 'Z' in INI file. @t.ini:1"},
        {true, "\n+Zz'x'", -7, "Unknown switch 'Zz' with value 'x' in INI file. @t.ini:2"},
        {false, "Display_Gamma=xyz", -1, "Unrecognized gamma setting 'XYZ'."},
        {false, "Dither_Method=zz", -1, "Unrecognized dither method 'ZZ'."},
        {false, "+THq", -1, "Unrecognized dither method 'Q'."},
        {false, "+Fx", -1, "Unrecognized output file format x."},
        {false, "Output_File_Type=Q", -1, "Unrecognized output file format Q."},
        {false, "+FJg", -1, "Grayscale not currently supported with output file format 'J'."},
        {false, "+FNgx", -1, "Unexpected 'x' following grayscale flag in +FN option."},
        {false, "+FN16b", -1, "Unexpected 'b' following bits per color in +FN option."},
        {false, "+FN-", -1, "Invalid modifier '-' following +FN option."},
        {false, "+Xabc", -1, "No or integer parameter expected for switch 'X', found 'abc'."},
        {false, "\"\"", -1, "Expected filename, nothing was found."},
        {false, "missing.ini", -8, "Cannot open INI file 'missing.ini'."},
        {false, "Library_Path=/nonexistent/qel missing", -8, "Could not find file 'missing.ini'"},
        {false, "+I" + std::string(2000, 'x') + " " + std::string(2000, 'y'), -8,
         "INI file name '" + std::string(2000, 'y') + "' is too long."},
    };
    for (const Case& c : cases)
    {
        QELMS_Object o(QELMSFourCC("ROpt"));
        options.messages.clear();
        int code;
        if (c.ini)
        {
            options.files["t.ini"] = c.text;
            code = options.ParseIniFile("t.ini", o);
        }
        else
            code = options.ParseCommandLine(c.text.c_str(), o);
        EXPECT_EQ(code, c.code) << c.text;
        // An empty expected message means that no message at all may be raised, not that the text
        // is ignored.
        if (c.message.empty())
            EXPECT_TRUE(options.messages.empty()) << c.text;
        else
        {
            ASSERT_FALSE(options.messages.empty()) << c.text;
            // Only the first message counts, as one failure can raise several. The longest
            // expected text here has 2029 characters, so the cut at 4000 leaves all rows whole.
            EXPECT_EQ(options.messages.front(), c.message.substr(0, 4000)) << c.text;
        }
    }
}

// ---------------------------------------------------------------------------
// INI files on disk

TEST_F(RenderOptionsTest, IniFilesAreFoundWithExtensionAndOnLibraryPaths)
{
    // Three ways to find a file are covered. "opts" needs both the added extension and a library
    // path, "upper.INI" has its extension and needs only the path, and "here" is given with its
    // folder and needs only the extension.
    qeltest::TempDir dir;
    std::filesystem::create_directories(dir.file("first"));
    std::filesystem::create_directories(dir.file("second"));
    // The first library folder holds an INI file of another name, so the search has to go on to
    // the second folder.
    dir.write("first/other.ini", "");
    const std::string second = dir.path() + "/second";
    dir.write("second/opts.ini", "Width=12\n");
    dir.write("second/upper.INI", "Height=34\n");
    dir.write("here.ini", "Quality=5\n");
    const std::string lib = "Library_Path=\"" + dir.path() + "/first\" Library_Path=\"" + second + "\"";
    ASSERT_EQ(options.ParseCommandLine((lib + " opts upper.INI " + dir.file("here")).c_str(), object), 0)
        << options.messages.front();
    EXPECT_EQ(Show(object, "Widt"), "12");
    EXPECT_EQ(Show(object, "Heig"), "34");
    EXPECT_EQ(Show(object, "Qual"), "5");
    // The list keeps the names as they were given, without the added extension or the folder where
    // the file was found.
    EXPECT_EQ(Show(object, "IncI"), "[opts|upper.INI|" + dir.file("here") + "]");

    EXPECT_EQ(options.ParseCommandLine("nowhere", object), qel_base::ErrCannotOpenFile);
    // The list was not cleared after the first command line, so the count of three also shows that
    // the successful parse raised no message.
    ASSERT_EQ(options.messages.size(), 3u);
    EXPECT_EQ(options.messages[0], "Could not find file 'nowhere.ini'");
    EXPECT_EQ(options.messages[1], "Cannot open INI file 'nowhere'.");
}

TEST_F(RenderOptionsTest, IniReadIsRefusedWithoutMessageWhenTheSessionForbidsIt)
{
    qeltest::TempDir dir;
    dir.write("secret.ini", "Width=1\n");
    // While this second session, made with the folder's path, is alive, reading there is refused
    // although the file exists.
    qeltest::TestSession denying(dir.path());
    EXPECT_EQ(options.ParseIniFile(dir.file("secret.ini").c_str(), object), qel_base::ErrCannotOpenFile);
    // Comparing the whole list rules out any further message beside the plain "cannot open" one.
    EXPECT_EQ(options.messages, std::vector<std::string>{"Cannot open INI file '" + dir.file("secret.ini") + "'."});
    EXPECT_EQ(Show(object, "Widt"), "(absent)");
}

TEST_F(RenderOptionsTest, WrittenIniReadsBackTheSame)
{
    // The order of the settings matters. "+Dxp" turns the display on and sets mode and palette,
    // then the last "-D" turns it off but leaves both, so Display=Off is written along with
    // Video_Mode=X. Likewise the final file type 'E' replaces the type from "+FN16" while the 16
    // bits stay.
    const char* settings = "+W320 +H240 +A0.25 +FN16 -D +L/usr/share/inc/ +Llib +Iscene.qel Clock=0.5 "
                           "Declare=Ratio=1.5 Pre_Frame_Return=!q Post_Frame_Return=s +Dxp -D Output_File_Type=E";
    ASSERT_EQ(options.ParseCommandLine(settings, object), 0) << options.messages.front();
    // The command comes from an INI file while the return action was set on the command line. Both
    // must end up in the same 'PrFC' object, so the second parse may not replace it.
    options.files["t.ini"] = "Pre_Frame_Command=run.sh \"%o\"\n";
    ASSERT_EQ(options.ParseIniFile("t.ini", object), 0);

    qeltest::TempDir dir;
    const std::string name = dir.file("out.ini");
    ASSERT_EQ(options.WriteIniFile(name.c_str(), object), 0);
    const std::string written = qeltest::ReadFile(name);
    // Each piece is searched for separately, so the order of entries is left open, except inside
    // the strings that join two lines. Lines end in CR LF, and a list is written as one line for
    // each element.
    const char* lines[] = {
        "Antialias=On\r\n",
        "Antialias_Threshold=0.25\r\n",
        "Bits_Per_Color=16\r\n",
        "Clock=0.5\r\n",
        "Declare=Ratio=1.5\r\n",
        "Display=Off\r\n",
        "Height=240\r\n",
        "Input_File_Name=\"scene.qel\"\r\n",
        "Library_Path=\"/usr/share/inc/\"\r\nLibrary_Path=\"lib\"\r\n",
        "Output_File_Type=E\r\n",
        "Output_To_File=On\r\n",
        "Palette=P\r\n",
        "Post_Frame_Return=s\r\n",
        "Pre_Frame_Command=run.sh \"%o\"\r\nPre_Frame_Return=!q\r\n",
        "Video_Mode=X\r\n",
        "Width=320\r\n",
    };
    for (const char* line : lines)
        EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
    // Both spellings set 'BPCo', so the setting must be written under one of them only.
    EXPECT_EQ(written.find("Bits_Per_Colour"), std::string::npos);

    QELMS_Object back(QELMSFourCC("ROpt"));
    ASSERT_EQ(options.ParseIniFile(name.c_str(), back), 0) << options.messages.front();
    for (const char* key :
         {"Widt", "Heig", "AATh", "Anti", "BPCo", "Clck", "Disp", "IFNa", "LibP", "OFTy", "OToF", "Decl"})
        EXPECT_EQ(Show(back, key), Show(object, key)) << key;
    // Show prints a nested object as "{}" whatever its action, so these two are compared member by
    // member.
    for (const char* key : {"PrFC", "PoFC"})
    {
        QELMS_Object was;
        QELMS_Object now;
        object.Get(qeltest::FourCC(key), was);
        back.Get(qeltest::FourCC(key), now);
        EXPECT_EQ(Show(now, "RAct"), Show(was, "RAct")) << key;
        EXPECT_EQ(Show(now, "ComS"), Show(was, "ComS")) << key;
    }
}

TEST_F(RenderOptionsTest, WritingIsRefusedWhereTheSessionForbidsIt)
{
    qeltest::TempDir dir;
    qeltest::TestSession denying(dir.path());
    object.SetInt(QELMSFourCC("Widt"), 1);
    EXPECT_EQ(options.WriteIniFile(dir.file("out.ini").c_str(), object), qel_base::ErrCannotOpenFile);
    // Besides the error code, the file must have no content: a refused write may not leave a
    // partial INI file.
    EXPECT_EQ(qeltest::ReadFile(dir.file("out.ini")), "");
}

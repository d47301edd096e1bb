/*
 * Checks how option text becomes attributes of an options object, from the command line and from
 * INI files, and which messages come out on failure. Input goes through `ParseCommandLine` or
 * `ParseIniFile` on a processor that serves INI text from memory, and the result is read back as
 * plain text with `Show`. The same processor collects messages in one growing list, so a test that
 * looks at them per case clears the list first. The remaining tests cover the spellings of
 * booleans, the UTF-8 conversions and the writing of an option of unknown type.
 */
#include "frontend/processoptions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "options_test_support.h"
#include "support/test_support.h"

using qeltest::Show;

namespace
{

// One expected attribute. The key needs at least four characters, because `Show` packs `key[0]` to
// `key[3]` into its code. The value is compared with the text `Show` returns, so a number is
// written as "640", a list as "[a|b]", and "(absent)" demands that the key was not set.
struct Expect
{
    const char* key;
    const char* value;
};

// Checks just the keys listed, so an attribute that was set unexpectedly goes unnoticed unless an
// "(absent)" entry names it. A mismatch does not end the loop, and the context tells which case it
// came from.
void ExpectValues(QELMS_Object& object, const std::vector<Expect>& expected, const std::string& context)
{
    for (const Expect& e : expected)
        EXPECT_EQ(Show(object, e.key), e.value) << context << " key " << e.key;
}

// The test framework builds a new fixture for each test, so INI files, messages and attributes do
// not carry over from one test to the next.
class ProcessOptionsTest : public ::testing::Test
{
protected:
    // Declared first, so it exists before the processor and the object are built and is destroyed
    // after them.
    qeltest::TestSession session;
    qeltest::RecordingOptions options;
    // Shared by all parses within one test. Table-driven tests that check for absent keys use a
    // local object per case instead, as a value left by an earlier case would hide a missing one.
    QELMS_Object object{QELMSFourCC("ROpt")};
};

} // namespace

TEST(ProcessOptionsIsTrue, Spellings)
{
    struct Case
    {
        const char* text;
        bool value;
    };
    // Case does not matter, and an unrecognised word such as "x" counts as false, while an empty
    // text counts as true. The pair "o" and "off" shows that the first letter alone does not
    // decide.
    const Case cases[] = {{"", true},       {"o", true},   {"On", true},   {"TRUE", true}, {"y", true},
                          {"1", true},      {"yes", true}, {"t", true},    {"off", false}, {"no", false},
                          {"false", false}, {"0", false},  {"Off", false}, {"x", false}};
    for (const Case& c : cases)
        EXPECT_EQ(qel_base::ProcessOptions::IsTrue(c.text), c.value) << "'" << c.text << "'";
}

TEST(ProcessOptionsUtf8, DecodesEncodesAndFallsBackToLatin1)
{
    using qel_base::ConvertUCS2ToUTF8;
    using qel_base::ConvertUTF8ToUCS2;
    // One, two and three byte sequences: C3 A9 gives (3 << 6) | 0x29 = 0xE9, and E2 82 AC gives (2
    // << 12) | (2 << 6) | 0x2C = 0x20AC.
    EXPECT_EQ(ConvertUTF8ToUCS2("a\xC3\xA9\xE2\x82\xAC"), (qel_base::UCS2String{u'a', 0xE9, 0x20AC}));
    // The four bytes encode U+1F600, which does not fit in 16 bits. The result is a single
    // replacement character, not a surrogate pair.
    EXPECT_EQ(ConvertUTF8ToUCS2("\xF0\x9F\x98\x80"), (qel_base::UCS2String{0xFFFD}));
    // Bytes that are not UTF-8 (a Latin-1 file, a cut sequence) stay as they were.
    EXPECT_EQ(ConvertUTF8ToUCS2("\xE9t\xC3"), (qel_base::UCS2String{0xE9, u't', 0xC3}));
    EXPECT_EQ(ConvertUCS2ToUTF8(qel_base::UCS2String{u'a', 0xE9, 0x20AC}), "a\xC3\xA9\xE2\x82\xAC");
}

// ---------------------------------------------------------------------------
// Command line

TEST_F(ProcessOptionsTest, CommandLineTokens)
{
    struct Case
    {
        const char* text;
        int code;
        std::vector<Expect> expected;
    };
    // A sign before a letter switch also carries a boolean: "-D" stores false and "/D" stores
    // true. One switch can set two attributes, as "+FN" does with `OToF` and `OFTy`. Quotes keep a
    // blank inside a value and are dropped from it, whether they follow "=", a switch letter or
    // stand alone. A bare scene name is stored as the input file with its case unchanged.
    const Case cases[] = {
        {"Width=640", 0, {{"Widt", "640"}}},
        {"+W640 -D +FN", 0, {{"Widt", "640"}, {"Disp", "false"}, {"OToF", "true"}, {"OFTy", "3"}}},
        {"\tWIDTH=640   height=480", 0, {{"Widt", "640"}, {"Heig", "480"}}},
        {"Input_File_Name=\"my scene.qel\"", 0, {{"IFNa", "my scene.qel"}}},
        {"+I\"my scene.qel\" +Oout.png", 0, {{"IFNa", "my scene.qel"}, {"OFNa", "out.png"}}},
        {"\"my scene.qel\"", 0, {{"IFNa", "my scene.qel"}}},
        {"scene.QEL", 0, {{"IFNa", "scene.QEL"}}},
        // A '/' that starts a path is no switch.
        {"/home/me/data/scene.qel", 0, {{"IFNa", "/home/me/data/scene.qel"}, {"Disp", "(absent)"}}},
        {"/D", 0, {{"Disp", "true"}}},
        {"", 0, {{"Widt", "(absent)"}}},
    };
    for (const Case& c : cases)
    {
        QELMS_Object o(QELMSFourCC("ROpt"));
        options.messages.clear();
        EXPECT_EQ(options.ParseCommandLine(c.text, o), c.code) << c.text;
        // The streamed text is evaluated just when the check fails, that is when there is a
        // message, so `front()` is not called on an empty list.
        EXPECT_TRUE(options.messages.empty()) << c.text << ": " << options.messages.front();
        ExpectValues(o, c.expected, c.text);
    }
}

TEST_F(ProcessOptionsTest, KeyNeedsEqualsAtOnce)
{
    // "Width" becomes a bare string: an INI file that is nowhere.
    EXPECT_EQ(options.ParseCommandLine("Width = 640", object), qel_base::ErrCannotOpenFile);
    // The number after the blank must not reach the width either. Parsing stops at "Width", which
    // is why the second message quotes "= 640" as the rest.
    EXPECT_EQ(Show(object, "Widt"), "(absent)");
    ASSERT_EQ(options.messages.size(), 2u);
    EXPECT_EQ(options.messages[0], "Cannot open INI file 'Width'.");
    // Only the beginning is compared, since the message goes on with general help on the switches.
    const std::string lead = "Cannot process command-line at '= 640' due to a parse error.\n";
    EXPECT_EQ(options.messages[1].substr(0, lead.size()), lead);
}

TEST_F(ProcessOptionsTest, CommandLineFailureNamesTheRest)
{
    // A plain bare string with '=' is reported at its start; others after the
    // failing token, or without a place when nothing is left.
    struct Case
    {
        const char* text;
        const char* lead;
    };
    const Case cases[] = {
        {"+W320 Foo=1 +H2", "Cannot process command-line at 'Foo=1 +H2' due to a parse error.\n"},
        {"+Wabc +H2", "Cannot process command-line at '+H2' due to a parse error.\n"},
        {"+Wabc  ", "Cannot process command-line due to a parse error.\n"},
    };
    // Only the last message is compared with the lead, because a more specific report about the
    // bad value may come before it.
    for (const Case& c : cases)
    {
        options.messages.clear();
        EXPECT_EQ(options.ParseCommandLine(c.text, object), qel_base::ErrCannotParseInput) << c.text;
        // Ends the test at once on an empty list, which `back()` in the next checks could not
        // handle.
        ASSERT_FALSE(options.messages.empty());
        EXPECT_EQ(options.messages.back().substr(0, std::string(c.lead).size()), c.lead) << c.text;
        EXPECT_NE(options.messages.back().find("\nValid command-line switches are explained in detail in the "
                                               "reference part of the documentation."),
                  std::string::npos);
    }
}

// ---------------------------------------------------------------------------
// INI files

TEST_F(ProcessOptionsTest, IniSectionsApply)
{
    // Lines before the first header apply whichever section is asked for. "Fast" appears twice
    // with different case, so asking for "fast" must collect Height 10 from the first block and
    // Quality 3 from the last, skipping the block between them.
    options.files["opts.ini"] = "Width=100\n"
                                "[Fast]\n"
                                "Height=10\n"
                                "[slow]\n"
                                "Height=999\n"
                                "Quality=2\n"
                                "[FAST]\n"
                                "Quality=3\n";
    struct Case
    {
        const char* name;
        std::vector<Expect> expected;
    };
    // Asking for a section the file does not have is no error: the common lines still apply and
    // the parse returns 0.
    const Case cases[] = {
        {"opts.ini", {{"Widt", "100"}, {"Heig", "(absent)"}, {"Qual", "(absent)"}}},
        {"opts.ini[fast]", {{"Widt", "100"}, {"Heig", "10"}, {"Qual", "3"}}},
        {"opts.ini[slow]", {{"Widt", "100"}, {"Heig", "999"}, {"Qual", "2"}}},
        {"opts.ini[none]", {{"Widt", "100"}, {"Heig", "(absent)"}}},
    };
    for (const Case& c : cases)
    {
        QELMS_Object o(QELMSFourCC("ROpt"));
        EXPECT_EQ(options.ParseIniFile(c.name, o), 0) << c.name;
        ExpectValues(o, c.expected, c.name);
    }
    // The list was not cleared between the cases, so this covers all of them together.
    EXPECT_TRUE(options.messages.empty());
    // "[" without "]": refused before anything is read.
    EXPECT_EQ(options.ParseIniFile("opts.ini[fast", object), qel_base::ErrInvalidParameter);
    EXPECT_TRUE(options.messages.empty());
    // Even the common Width line before the first header was not applied.
    EXPECT_EQ(Show(object, "Widt"), "(absent)");
}

TEST_F(ProcessOptionsTest, SectionApartFromItsFileNamesBoth)
{
    // A blank ends a bare string, so "test.ini [big]" is the whole file and
    // then a section without a file: the message names the section and the
    // file it was meant for, and the command line fails.
    options.files["test.ini"] = "Width=64\n[big]\nWidth=128\n";
    struct Case
    {
        const char* line;
        const char* message;
    };
    const Case cases[] = {
        {"test.ini [big]", "Cannot use INI section '[big]' given apart from 'test.ini': a section must follow "
                           "its file name without a blank, as in 'test.ini[big]'."},
        {"\"test.ini\" [big]", "Cannot use INI section '[big]' given apart from 'test.ini': a section must "
                               "follow its file name without a blank, as in 'test.ini[big]'."},
        // nothing right before it: no file to name
        {"+W10 [big]", "Cannot use INI section '[big]': no INI file name comes before it, as in 'file.ini[big]'."},
        {"[big]", "Cannot use INI section '[big]': no INI file name comes before it, as in 'file.ini[big]'."},
    };
    // Each line is expected to give two messages: the specific one about the section, then the
    // general failure of the command line.
    for (const Case& c : cases)
    {
        QELMS_Object o(QELMSFourCC("ROpt"));
        options.messages.clear();
        EXPECT_EQ(options.ParseCommandLine(c.line, o), qel_base::ErrCannotOpenFile) << c.line;
        ASSERT_EQ(options.messages.size(), 2u) << c.line;
        EXPECT_EQ(options.messages[0], c.message) << c.line;
        // What Width holds differs by case: 64 from the whole file, 10 from the switch, or nothing
        // at all. The common rule is that the 128 of the section was not applied.
        EXPECT_NE(Show(o, "Widt"), "128") << c.line;
    }
    // Written as one word, the section applies.
    EXPECT_EQ(options.ParseCommandLine("test.ini[big]", object), 0);
    // The common line sets 64 first and the section then overwrites it, so the later assignment
    // wins.
    EXPECT_EQ(Show(object, "Widt"), "128");
    // An INI file read after the bare string is not taken for its file.
    options.files["outer.ini"] = "Include_Ini=[big]\n";
    // Drops the messages of the cases above, so that index 0 is the first message of the next
    // parse.
    options.messages.clear();
    EXPECT_NE(options.ParseCommandLine("test.ini outer.ini", object), 0);
    ASSERT_FALSE(options.messages.empty());
    EXPECT_EQ(options.messages[0],
              "Cannot use INI section '[big]': no INI file name comes before it, as in 'file.ini[big]'.");
}

TEST_F(ProcessOptionsTest, IniLines)
{
    struct Case
    {
        const char* text;
        std::vector<Expect> expected;
        std::vector<std::string> messages;
    };
    // Shared by two cases below. The ending " @t.ini:1" is not part of the parser's text: the
    // recorder adds it to messages reported with a stream.
    const std::string spaces = "Most likely detected an unquoted string with spaces in INI file. Assuming string ends "
                               "at the of the line.\nMake sure all strings with spaces are properly quoted in the INI "
                               "file.\nUse either \" or ' to quote strings. For details, please check the user "
                               "manual! @t.ini:1";
    // Unlike the command line, blanks around "=" are allowed here. Several switches may share a
    // line, but after a "key=value" pair the rest is dropped silently when it is another option or
    // switch. Unquoted words such as "my scene.qel" are instead joined up to the comment or line
    // end, with a warning. Repeated `Library_Path` lines append to one list. In the last case
    // "Widht" is tried as a key, then as an INI file, and the failure stops the file before
    // "scene.qel" is reached.
    const Case cases[] = {
        {"; comment\n# comment\n\n   Width=640 ; why\r\n", {{"Widt", "640"}}, {}},
        {"Width=640 Height=480 +H5\n", {{"Widt", "640"}, {"Heig", "(absent)"}}, {}},
        {"Width=640   \nHeight=480", {{"Widt", "640"}, {"Heig", "480"}}, {}},
        {"Width  =  640", {{"Widt", "640"}}, {}},
        {"+W320 +H240 -D\n+A0.2", {{"Widt", "320"}, {"Heig", "240"}, {"Disp", "false"}, {"AATh", "0.2"}}, {}},
        {"Input_File_Name=my scene.qel\nWidth=2", {{"IFNa", "my scene.qel"}, {"Widt", "2"}}, {spaces}},
        {"Input_File_Name=my scene.qel  ; c", {{"IFNa", "my scene.qel"}}, {spaces}},
        {"Input_File_Name=\"my scene.qel\"", {{"IFNa", "my scene.qel"}}, {}},
        {"Input_File_Name='my \"x\".qel'", {{"IFNa", "my \"x\".qel"}}, {}},
        {"Input_File_Name=a.qel Width=3", {{"IFNa", "a.qel"}, {"Widt", "(absent)"}}, {}},
        {"Input_File_Name=a.qel +W3", {{"IFNa", "a.qel"}, {"Widt", "(absent)"}}, {}},
        {"Library_Path=a, b,'c d'\nLibrary_Path=e", {{"LibP", "[a|b|c d|e]"}}, {}},
        {"Pre_Scene_Command=echo \"a;b\" ; comment", {{"PrSC", "{}"}}, {}},
        {"Pre_Scene_Command=say 'it\\'s' # c\nPost_Scene_Command=x \"open\n",
         {{"PrSC", "{}"}, {"PoSc", "{}"}},
         {"Possible unbalanced quotes detected in INI option being parsed in raw mode @t.ini:2"}},
        {"Buffer_Output=on\nWidth=4",
         {{"Widt", "4"}},
         {"INI option 'Buffer_Output' is no longer used and will result in an error in future versions of "
          "Qelvyne. @t.ini:1"}},
        {"Widht\nscene.qel",
         {{"IFNa", "(absent)"}},
         {"Unknown key 'Widht' in INI file. @t.ini:1", "Cannot open INI file 'Widht'.",
          "Cannot continue to process INI file 't.ini' due to a parse "
          "error in line 1.\nThis is not a valid INI file. Check the file "
          "for syntax errors, correct them, and try again!\nValid options "
          "in INI files are explained in detail in the reference part of "
          "the documentation. @t.ini:1"}},
    };
    for (const Case& c : cases)
    {
        options.files["t.ini"] = c.text;
        options.messages.clear();
        QELMS_Object o(QELMSFourCC("ROpt"));
        // The return code is not checked because the table mixes lines that succeed with one that
        // fails; the full list of messages tells them apart.
        options.ParseIniFile("t.ini", o);
        ExpectValues(o, c.expected, c.text);
        // Compares the whole list, so a missing, extra or reordered message fails the case too.
        EXPECT_EQ(options.messages, c.messages) << c.text;
    }
}

TEST_F(ProcessOptionsTest, RawCommandKeepsQuotesUpToUnquotedComment)
{
    // Both ";" and "#" inside quotes belong to the command. The escaped quote near the end does
    // not open a new quoted part, so the ";" right after it starts the comment.
    options.files["t.ini"] = "Pre_Scene_Command=echo \"a;b\" 'c#d' \\\"; comment\n"
                             "Pre_Scene_Return=!q\n";
    ASSERT_EQ(options.ParseIniFile("t.ini", object), 0);
    QELMS_Object setting;
    object.Get(QELMSFourCC("PrSC"), setting);
    EXPECT_EQ(Show(setting, "ComS"), "echo \"a;b\" 'c#d' \\\"");
    // The action is stored as an integer holding the upper-case letter, although the file has "q".
    // `std::to_string` promotes the character to int, giving "81" in ASCII, which matches how
    // `Show` prints it.
    EXPECT_EQ(Show(setting, "RAct"), std::to_string('Q'));
}

TEST_F(ProcessOptionsTest, IniErrorStopsTheFileWithItsLineAndSection)
{
    options.files["t.ini"] = "Width=10\n[s]\n\nHeight=abc\nQuality=3\n";
    EXPECT_EQ(options.ParseIniFile("t.ini[S]", object), qel_base::ErrCannotParseInput);
    // Settings made before the error stay in the object; nothing is rolled back. Quality, after
    // the error, is never read.
    EXPECT_EQ(Show(object, "Widt"), "10");
    EXPECT_EQ(Show(object, "Qual"), "(absent)");
    ASSERT_EQ(options.messages.size(), 2u);
    EXPECT_EQ(options.messages[0], "Integer parameter expected for option 'Height', found 'abc'.");
    const std::string lead = "Cannot continue to process INI file 't.ini' due to a parse error in line 4 section "
                             "'s'.\nThis is not a valid INI file.";
    EXPECT_EQ(options.messages[1].substr(0, lead.size()), lead);
    // The tail " @t.ini:4" is nine characters long, hence the 9.
    EXPECT_EQ(options.messages[1].substr(options.messages[1].size() - 9), " @t.ini:4");
}

TEST_F(ProcessOptionsTest, NestedIniFiles)
{
    // Includes one file by option and one by bare name. Height comes last to show that the outer
    // file goes on after both includes return.
    options.files["outer.ini"] = "Width=1\nInclude_Ini=inner.ini[b]\nfast.ini\nHeight=3\n";
    options.files["inner.ini"] = "Quality=4\n[b]\nAntialias=on\n";
    options.files["fast.ini"] = "Clock=0.5\n";
    ASSERT_EQ(options.ParseIniFile("outer.ini", object), 0) << options.messages.front();
    EXPECT_EQ(Show(object, "Qual"), "4");
    EXPECT_EQ(Show(object, "Anti"), "true");
    EXPECT_EQ(Show(object, "Clck"), "0.5");
    EXPECT_EQ(Show(object, "Heig"), "3");
    // Both ways of including are recorded in the same list, in the order read, and the section
    // stays part of the name.
    EXPECT_EQ(Show(object, "IncI"), "[inner.ini[b]|fast.ini]");
    // The bare name also gives the "Unknown key" report before it is read as
    // a file name.
    EXPECT_EQ(options.messages, std::vector<std::string>{"Unknown key 'fast.ini' in INI file. @outer.ini:3"});
}

TEST_F(ProcessOptionsTest, IniFileThatIncludesItselfIsRefused)
{
    // The cycle runs over two files: a.ini names b.ini, which includes a.ini while that is still
    // being read.
    options.files["a.ini"] = "Width=1\nb.ini\n";
    options.files["b.ini"] = "Include_Ini=a.ini\n";
    EXPECT_EQ(options.ParseIniFile("a.ini", object), qel_base::ErrCannotParseInput);
    // The cycle report is the second message, since the bare name "b.ini" is first reported as an
    // unknown key.
    ASSERT_GE(options.messages.size(), 2u);
    EXPECT_EQ(options.messages[1], "INI file 'a.ini' includes itself.");
    // Another section of the same file is no cycle.
    options.files["c.ini"] = "[y]\nc.ini[x]\n[x]\nHeight=2\n";
    QELMS_Object o(QELMSFourCC("ROpt"));
    EXPECT_EQ(options.ParseIniFile("c.ini[y]", o), 0);
    EXPECT_EQ(Show(o, "Heig"), "2");
}

TEST_F(ProcessOptionsTest, IniNestingIsLimited)
{
    const int depth = qel_base::ProcessOptions::kMaxIniNesting + 5;
    // Builds a chain in which each file includes the next. It is longer than the limit, so the
    // limit is met before the chain reaches a name that is not served.
    for (int i = 0; i < depth; ++i)
        options.files["n" + std::to_string(i) + ".ini"] = "Include_Ini=n" + std::to_string(i + 1) + ".ini\n";
    EXPECT_EQ(options.ParseIniFile("n0.ini", object), qel_base::ErrNestingLimit);
    ASSERT_FALSE(options.messages.empty());
    // With a limit of 3, for example, n0, n1 and n2 would be read and n3 refused, so the number in
    // the refused name equals the limit. The enclosing files may report their own failure
    // afterwards, which is why the first message is checked.
    EXPECT_EQ(options.messages[0], "Cannot open INI file 'n" +
                                       std::to_string(qel_base::ProcessOptions::kMaxIniNesting) +
                                       ".ini': INI files are nested more than " +
                                       std::to_string(qel_base::ProcessOptions::kMaxIniNesting) + " levels deep.");
}

// ---------------------------------------------------------------------------
// Writing

TEST_F(ProcessOptionsTest, WriteOptionIgnoresUnknownTypes)
{
    const qel_base::ProcessOptions::IniKeyTable odd = {"Odd", QELMSFourCC("Oddk"), QELMSFourCC("VFL4")};
    qeltest::TempDir dir;
    // The attribute is present in the object, so the report below is about the type in the table
    // entry and not about a missing key.
    QELMS_Attribute vector(std::vector<float>{1.0f});
    object.Set(QELMSFourCC("Oddk"), vector);
    // Declared after the temporary directory, so the stream is destroyed before the directory
    // object is.
    qel_base::OTextStream file(qel_base::ConvertASCIIToUCS2(dir.file("o.ini")), 15, false);
    options.WriteOption(&odd, object, file);
    EXPECT_EQ(options.messages, std::vector<std::string>{"Ignoring unknown INI option."});
}

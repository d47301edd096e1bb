// Parser messages: the texts built from tokens, the position every message
// carries, the levels and the version filter, the task's report of an
// exception, and the #debug stream.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/parsertesthelpers.h"

namespace
{

using namespace qel;
using parsertest::ParserHarness;
using parsertest::Report;

/// Reads one token of `scene` and raises the expected-token error for ")".
std::string ExpectationFor(const std::string& scene)
{
    ParserHarness harness(scene);
    // The error ends the callback, so Open returns false and its text can be read from the
    // harness.
    EXPECT_FALSE(harness.Open(
        [](Parser& p)
        {
            p.Read_Token();
            p.Expected_Token_Error(RIGHT_PAREN_TOKEN);
        }));
    return harness.error;
}

TEST(ParserMessages, ExpectationErrorsNameTheTokenFound)
{
    // The comparison is exact, including the two spaces after the comma token. A number is named
    // by its kind and not by its value, and an empty scene still yields a token, the end of the
    // file.
    const struct
    {
        std::string scene;
        std::string error;
    } rows[] = {
        {"1", "Expected ')', float function 'float constant' found instead"},
        {"sin", "Expected ')', float function 'sin' found instead"},
        {"x", "Expected ')', vector function 'x' found instead"},
        {"red", "Expected ')', color keyword 'red' found instead"},
        {"foo", "Expected ')', undeclared identifier 'foo' found instead"},
        {",", "Expected ')', ,  found instead"},
        {"sphere", "Expected ')', sphere found instead"},
        {"\"text\"", "Expected ')', string literal found instead"},
        {"", "Expected ')', End of File found instead"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ExpectationFor(row.scene), row.error) << row.scene;
}

TEST(ParserMessages, KeywordMisuseTexts)
{
    // These texts are built from the arguments alone, so no token is read first and an empty scene
    // is enough.
    ParserHarness notWith("");
    EXPECT_FALSE(notWith.Open([](Parser& p) { p.Not_With_Error("sturm", "this object"); }));
    EXPECT_EQ(notWith.error, "Keyword 'sturm' cannot be used with this object.");

    ParserHarness onlyIn("");
    EXPECT_FALSE(onlyIn.Open([](Parser& p) { p.Only_In_Error("hollow", "object"); }));
    EXPECT_EQ(onlyIn.error, "Keyword 'hollow' can only be used in a object statement.");
}

TEST(ParserMessages, JoinedAndOutsideTextsAreNeverFormats)
{
    // The token "%" and outside texts with "%" print as they are.
    ParserHarness harness("%");
    // The only token is itself a percent sign. If a joined text were used as a format, that sign
    // would start a conversion, and the %n in the exception text could even write to memory.
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            p.Read_Token();
            p.Global_Setting_Warning();
            qel_base::Exception e(QEL_EXCEPTION("qel::Test", std::string("100% %s %n done")));
            p.Report_Task_Exception(e);
            // The first report marks the exception as notified, and the second call relies on that
            // mark to stay silent.
            EXPECT_TRUE(e.frontendnotified());
            // Reported once only.
            p.Report_Task_Exception(e);
            p.Compatibility_Warning("50% off");
        }));
    // There are two entries and not three, because the repeated report of the exception adds
    // nothing.
    EXPECT_EQ(harness.Texts(msgid::PossibleError),
              (std::vector<std::string>{"'%' should be in 'global_settings{...}' statement.", "100% %s %n done"}));
    EXPECT_EQ(harness.Texts(msgid::Warning),
              (std::vector<std::string>{"50% off   Use of this syntax may not be backwards compatable with earlier "
                                        "versions of Qelvyne.   The #version directive or +MV switch will not "
                                        "help."}));

    ParserHarness old("%");
    // Versions are written as hundreds, so 100 means 1.00. It must lie below 150 for the
    // misplaced-token notice to appear, and it is set before Open runs the callback.
    old.sceneData->LanguageVersion = 100;
    old.sceneData->LanguageVersionSet = true;
    ASSERT_TRUE(old.Open(
        [](Parser& p)
        {
            p.Read_Token();
            p.Misplaced_Token_Warning(PERCENT_TOKEN, SPHERE_TOKEN);
        }));
    EXPECT_EQ(old.Texts(msgid::Warning), (std::vector<std::string>{"Found '%' that should be in 'sphere' statement."}));
}

TEST(ParserMessages, VersionDependentNoticesFollowTheVersion)
{
    // Misplaced-token notices belong to scenes before 1.50, the global
    // setting notice to 3.00 and later (or no version).
    ParserHarness modern("%");
    ASSERT_TRUE(modern.Open(
        [](Parser& p)
        {
            p.Read_Token();
            p.Misplaced_Token_Warning(PERCENT_TOKEN, SPHERE_TOKEN);
        }));
    EXPECT_TRUE(modern.Texts(msgid::Warning).empty());

    ParserHarness old("%");
    // Version 2.50 is below 3.00, so the global setting notice stays silent.
    old.sceneData->LanguageVersion = 250;
    old.sceneData->LanguageVersionSet = true;
    ASSERT_TRUE(old.Open(
        [](Parser& p)
        {
            p.Read_Token();
            p.Global_Setting_Warning();
        }));
    EXPECT_TRUE(old.Texts(msgid::PossibleError).empty());
}

TEST(ParserMessages, VersionWarningsAreLevelSixAndFilteredByVersion)
{
    // A warning needs both conditions: the scene's version must reach 370 and the warning level
    // must reach 6. In the rows, 369 and the effective 362 fail the first and level 5 fails the
    // second, while 371 with level 6 passes right at the level limit.
    const struct
    {
        int version; ///< 0: none set (effective 362)
        unsigned int warningLevel;
        bool sent;
    } rows[] = {
        {370, 9, true}, {369, 9, false}, {0, 9, false}, {370, 5, false}, {371, 6, true},
    };
    for (const auto& row : rows)
    {
        ParserHarness harness("1",
                              [&](parsertest::MemorySceneData& data)
                              {
                                  data.warningLevel = row.warningLevel;
                                  data.LanguageVersion = row.version;
                                  // Zero stands for a scene without a version, so the flag stays
                                  // false and the effective version applies instead of the number.
                                  data.LanguageVersionSet = row.version != 0;
                              });
        ASSERT_TRUE(harness.Open([](Parser& p) { p.Version_Warning(370, "%s", "newer"); }));
        const std::vector<Report>& reports = harness.Collect();
        EXPECT_EQ(reports.size(), row.sent ? 1u : 0u) << row.version << " " << row.warningLevel;
        if (!reports.empty())
        {
            EXPECT_EQ(reports[0].level, 6);
        }
    }
}

TEST(ParserMessages, MessagesCarryTheTokenPosition)
{
    ParserHarness harness("\n\n   foo bar ");
    EXPECT_FALSE(harness.Open(
        [](Parser& p)
        {
            p.Read_Token();
            // A message takes the position of the token read last, so the warning must be raised
            // before the second read to point at "foo".
            p.Warning("%s", "first");
            p.Read_Token();
            p.Error("%d%%", 42);
        }));
    const std::vector<Report>& reports = harness.Collect();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].fullText, "Parse Warning: first");
    EXPECT_EQ(reports[0].file, "scene.qel");
    EXPECT_EQ(reports[0].line, 3);
    EXPECT_EQ(reports[0].column, 3);
    EXPECT_EQ(reports[0].level, 1);
    EXPECT_EQ(reports[1].identifier, msgid::Error);
    EXPECT_EQ(reports[1].fullText, "Parse Error: 42%");
    EXPECT_EQ(reports[1].line, 3);
    EXPECT_EQ(reports[1].column, 7);
    // The stream offset of the next unread character.
    EXPECT_EQ(reports[1].position, 12);
}

TEST(ParserMessages, ErrorBeforeAnyFileCarriesNoPosition)
{
    // The input name matches no file in the harness, so the parse fails before a token exists. The
    // search reports first, and the error that follows carries -1 for its line and position.
    ParserHarness harness("", [](parsertest::MemorySceneData& data) { data.InputFile = u"missing"; });
    EXPECT_FALSE(harness.Open([](Parser&) {}));
    EXPECT_EQ(harness.error, "Cannot open input file.");
    EXPECT_EQ(harness.code, qel_base::ErrCannotParseInput);
    const std::vector<Report>& reports = harness.Collect();
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "Cannot find file 'missing', even after trying to append file type extension.");
    EXPECT_FALSE(reports[1].hasFile);
    EXPECT_EQ(reports[1].line, -1);
    EXPECT_EQ(reports[1].position, -1);
}

TEST(ParserMessages, DebugTextArrivesInLinesOfAtMost160Characters)
{
    // The text is longer than one line may be, so it must be split. The running alphabet lets the
    // joined result reveal a piece that is lost or out of order.
    std::string text;
    for (int i = 0; i < 300; ++i)
        text += static_cast<char>('a' + i % 26);
    ParserHarness harness("");
    ASSERT_TRUE(harness.Open(
        [&](Parser& p)
        {
            p.Debug_Output("%s", text.c_str());
            // The line feed ends the line and sends the rest of the text. It is not part of the
            // text received, as the comparison with the joined lines shows.
            p.Debug_Output("%s\n", "!");
        }));
    const std::vector<std::string> lines = harness.Texts(msgid::Debug);
    ASSERT_FALSE(lines.empty());
    std::string joined;
    for (const std::string& line : lines)
    {
        EXPECT_LE(line.size(), 160u);
        joined += line;
    }
    EXPECT_EQ(joined, text + "!");

    // An unfinished last line is sent when the parse finishes.
    ParserHarness unfinished("");
    ASSERT_TRUE(unfinished.Open([](Parser& p) { p.Debug_Output("%s", "no line feed"); }));
    // The text is short and has no line feed, so it is still held back at this point.
    EXPECT_TRUE(unfinished.Texts(msgid::Debug).empty());
    unfinished.parser->OnFinish();
    EXPECT_EQ(unfinished.Texts(msgid::Debug), (std::vector<std::string>{"no line feed"}));
}

} // namespace

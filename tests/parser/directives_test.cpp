// The directives after "#": #version, conditionals, #switch, loops, #break,
// #undef, the message directives and #include, seen through the tokens that
// reach the statement parsers and through what the front end is told.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/directivetesthelpers.h"

namespace
{

using namespace qel;
using parsertest::MemorySceneData;
using parsertest::Scan;
using parsertest::Scanned;
using parsertest::SceneFolder;

struct TokenCase
{
    const char* scene;
    const char* tokens;
};

struct ErrorCase
{
    const char* scene;
    const char* error;
};

// A failing row does not stop the table: EXPECT lets the loop go on, and the scene text in each
// message tells which row it was. Scan builds a new parser for every row, so no declaration
// carries over from one scene to the next.
void ExpectTokens(const std::vector<TokenCase>& cases)
{
    for (const TokenCase& c : cases)
    {
        const Scanned result = Scan(c.scene);
        EXPECT_TRUE(result.ok) << c.scene << "\n  error: " << result.error;
        EXPECT_EQ(result.tokens, c.tokens) << c.scene;
    }
}

// The error text is compared whole, so a scene that fails for another reason than the one in the
// row does not pass.
void ExpectErrors(const std::vector<ErrorCase>& cases)
{
    for (const ErrorCase& c : cases)
    {
        const Scanned result = Scan(c.scene);
        EXPECT_FALSE(result.ok) << c.scene;
        EXPECT_EQ(result.error, c.error) << c.scene;
    }
}

TEST(Directives, VersionSetsLanguageVersionNoiseAndGamma)
{
    struct Case
    {
        const char* scene;
        int version;
        int noise;
        int gammaMode;
    };
    // The stored version is the number times 100, so 3.71 becomes 371. In the rows noise generator
    // 1 goes with 3.1 and 2 with 3.5 and later, while gamma mode 3 goes with 3.7 and later and 0
    // with the older ones. In the last row the second #version wins and is still not late, since
    // only a directive came before it.
    const Case cases[] = {
        {"#version 3.7;", 370, 2, 3},
        {"#version 3.71;", 371, 2, 3},
        {"#version unofficial 3.5;", 350, 2, 0},
        {"#version UnOfficial 3.1;", 310, 1, 0},
        {"#version 3.6; #version 3.7;", 370, 2, 3},
    };
    for (const Case& c : cases)
    {
        // None of these start values is expected by a row, so a check function that did not run
        // shows up as a failure.
        int version = 0, noise = 0, gamma = -1;
        const Scanned result = Scan(c.scene, nullptr,
                                    [&](Parser& p)
                                    {
                                        version = p.Scene_Data->LanguageVersion;
                                        noise = p.Scene_Data->NoiseGenerator;
                                        gamma = p.Scene_Data->gammaMode;
                                        EXPECT_TRUE(p.Scene_Data->LanguageVersionSet);
                                        EXPECT_FALSE(p.Scene_Data->LanguageVersionLate);
                                    });
        EXPECT_TRUE(result.ok) << c.scene << ": " << result.error;
        EXPECT_EQ(result.tokens, "") << c.scene;
        EXPECT_EQ(version, c.version) << c.scene;
        EXPECT_EQ(noise, c.noise) << c.scene;
        EXPECT_EQ(gamma, c.gammaMode) << c.scene;
        EXPECT_TRUE(result.possibleErrors.empty()) << c.scene;
    }
}

TEST(Directives, VersionKeepsGammaGivenByOption)
{
    int gamma = -1;
    // The setup puts in 2 before the parse, as an option would. The result must be 1, which
    // differs both from that 2 and from the 0 that the older versions in the table above end with.
    Scan(
        "#version 3.6;", [](MemorySceneData& data) { data.gammaMode = 2; },
        [&](Parser& p) { gamma = p.Scene_Data->gammaMode; });
    EXPECT_EQ(gamma, 1);
}

TEST(Directives, VersionWithoutSemicolonRunsTheNextDirective)
{
    bool defined = false;
    // Looking for the semicolon reads on to the next token, and that runs the #declare on the way.
    // X must therefore exist afterwards, and the token X must still come out, as its value 2. The
    // absent semicolon is only reported as a possible error and the parse goes on.
    const Scanned result =
        Scan("#version 3.6 #declare X = 2; X", nullptr, [&](Parser& p) { defined = p.Find_Symbol(1, "X") != nullptr; });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(defined);
    EXPECT_EQ(result.tokens, "2");
    EXPECT_EQ(result.possibleErrors,
              (std::vector<std::string>{"All #version and #declares of float, vector, and color require semi-colon "
                                        "';' at end."}));

    // Before 3.1 the semicolon is not asked for.
    EXPECT_TRUE(Scan("#version 3.0 a").possibleErrors.empty());
}

TEST(Directives, VersionAfterOtherTokensIsLate)
{
    bool late = false;
    // The flag is read after the whole scene has run. Here a and b came before the directive,
    // unlike in the version table, where the same flag must stay false.
    Scan("a b #version 3.7;", nullptr, [&](Parser& p) { late = p.Scene_Data->LanguageVersionLate; });
    EXPECT_TRUE(late);
}

TEST(Directives, ConditionalsChooseTheirBranch)
{
    // A condition is false when it is within a small tolerance of zero: 1e-11 takes the #else,
    // while -1 is true. Of several true #elseif branches only the first runs. #ifdef also takes an
    // array element: after A[1] = 5, A[0] has no value and gives b, while A[1] gives c.
    ExpectTokens({
        {"#if (1) a #else b #end c", "a c"},
        {"#if (0) a #else b #end c", "b c"},
        {"#if (0.00000000001) a #else b #end", "b"},
        {"#if (-1) a #end", "a"},
        {"#if (0) a #elseif (0) b #elseif (1) c #elseif (1) d #else e #end", "c"},
        {"#if (0) a #elseif (0) b #else c #end", "c"},
        {"#if (1) a #elseif (1) b #else c #end", "a"},
        // Nested conditionals of a skipped branch are skipped whole.
        {"#if (0) #if (1) a #else b #end #switch (1) #case (1) c #end #while (1) d #end #else e #end f", "e f"},
        {"#if (1) #if (0) a #else b #end c #else d #end", "b c"},
        {"#declare X = 1; #ifdef (X) a #else b #end #ifndef (X) c #else d #end", "a d"},
        {"#ifdef (Y) a #else b #end #ifndef (Y) c #end", "b c"},
        {"#declare X = 1; #undef X #ifdef (X) a #else b #end", "b"},
        {"#declare A = array[2]; #declare A[1] = 5; #ifdef (A[0]) a #else b #end #ifdef (A[1]) c #end", "b c"},
        // "#" before a word that is no directive reads as the word.
        {"#sphere { #x }", "sphere { x }"},
    });
}

TEST(Directives, SwitchFallsThroughUntilBreak)
{
    // In the first row 2 matches the second #case, so b is read, the run falls through into the
    // third for c, and #break skips d up to #end. Cases match within a tolerance, as 1.00000000001
    // against 1 shows, and the comma between the limits of #range may be left out. The #break of
    // an inner #switch ends only that one, so b still follows a in the last row.
    ExpectTokens({
        {"#switch (2) #case (1) a #case (2) b #case (3) c #break #case (4) d #end e", "b c e"},
        {"#switch (5) #case (1) a #else b #end", "b"},
        // A running case goes on through the #else.
        {"#switch (1) #case (1) a #else b #end", "a b"},
        {"#switch (1.00000000001) #case (1) a #end", "a"},
        {"#switch (2.5) #range (2, 3) a #break #range (0 1) b #end", "a"},
        {"#switch (0.5) #range (2, 3) a #break #range (0 1) b #end", "b"},
        {"#switch (1) #case (1) #switch (2) #case (2) a #break #end b #break #case (1) c #end", "a b"},
    });
}

TEST(Directives, LoopsRepeatTheirBodies)
{
    // The end value of #for is included and the variable is left one step past it: 1 to 3 leaves
    // 4. The step 0.25 is exact in binary, so the sum reaches 1 without rounding. #break looks
    // through an enclosing #if to the loop, which is why the #while stops at 3 after printing 1
    // and 2. Inside a #switch it ends only the #switch, so the last loop skips the 2 and goes on.
    ExpectTokens({
        {"#declare I = 0; #while (I < 3) x #declare I = I + 1; #end I", "x x x 3"},
        {"#while (0) x #end y", "y"},
        {"#for (I, 1, 3) I #end I", "1 2 3 4"},
        {"#for (I, 3, 1, -1) I #end", "3 2 1"},
        {"#for (I 0 1 0.25) I #end", "0 0.25 0.5 0.75 1"},
        {"#for (I, 1, 0) x #end y", "y"},
        {"#for (I, 1, 2) #for (J, 1, 2) I J #end #end", "1 1 1 2 2 1 2 2"},
        // The end may name the variable, which holds the start by then.
        {"#for (I, 2, I + 1) I #end", "2 3"},
        {"#declare I = 0; #while (1) #declare I = I + 1; #if (I = 3) #break #end I #end done", "1 2 done"},
        {"#for (I, 1, 5) #switch (I) #case (2) #break #else I #end #end", "1 3 4 5"},
    });
}

// Replacing a string is allowed only when the loop starts. If the body turns the variable into a
// string, the parse ends with an error, as a row of the next test shows.
TEST(Directives, ForLoopMakesItsVariableInTheCurrentLevel)
{
    // A float of that name elsewhere is replaced; any other kind too.
    ExpectTokens({
        {"#declare I = \"text\"; #for (I, 1, 2) I #end", "1 2"},
    });
}

TEST(Directives, MisplacedDirectivesAreErrors)
{
    // An #if alone gives #break nothing to leave. An #if without #end is found at the end of the
    // file whether its branch runs or is skipped. A step of 1e-11 counts as zero, since such a
    // loop would hardly move. In "#if (1 #end" the message names the "#" itself, so the directive
    // is not run while ")" is awaited. Version 3.72 is refused, although 3.71 is accepted in the
    // version table.
    ExpectErrors({
        {"#end", "Mis-matched '#end'."},
        {"#else", "Mis-matched '#else'."},
        {"#elseif (1)", "Mis-matched '#elseif'."},
        {"#if (0) #else #elseif (1) #end", "Mis-matched '#elseif'."},
        {"#case (1)", "Mis-matched '#case' or '#range'."},
        {"#range (1, 2)", "Mis-matched '#case' or '#range'."},
        {"#switch (1) a #case (1) #end", "#switch not followed by #case or #range."},
        {"#switch (1) case (1) #end", "#switch not followed by #case or #range."},
        {"#switch (1) #end", "Mis-matched '#end'."},
        {"#break", "Invalid context for #break"},
        {"#if (1) #break #end", "Invalid context for #break"},
        {"#if (1) a", "End of file reached but #end expected."},
        {"#if (0) a", "End of file reached but #end expected."},
        {"#macro M() a", "End of file reached but #end expected."},
        {"#if 1 #end", "Expected '(', float function 'float constant' found instead"},
        {"#if (1 #end", "Expected ')', # found instead"},
        {"#for (I, 1, 3, 0) #end", "#for loop increment must be non-zero."},
        {"#for (I, 1, 3, 1e-11) #end", "#for loop increment must be non-zero."},
        {"#for (I, 1, 3) #undef I #end", "#for loop variable must remain defined and numerical during loop."},
        {"#for (I, 1, 3) #declare I = \"x\"; #end",
         "#for loop variable must remain defined and numerical during loop."},
        {"#for (sin, 1, 3) #end", "Expected 'undeclared identifier', float function 'sin' found instead"},
        {"#for (1, 1, 3) #end", "Expected 'undeclared identifier', float function 'float constant' found instead"},
        {"#sin", "Expected 'object or directive.', float function 'sin' found instead"},
        {"#undef sphere", "Expected 'undeclared identifier', sphere found instead"},
        {"#error \"stop here\"", "Parse halted by #error directive: stop here"},
        {"#version 3.72;", "Your scene file requires Qelvyne version 3.72 or later! "},
        {"#include \"missing.inc\"", "Cannot open include file missing.inc."},
        {"#include", "Expecting a string after INCLUDE."},
    });
}

TEST(Directives, ErrorsPointAtTheirLine)
{
    // The line must be that of the second #else, the fourth, and not that of the #if on the second
    // line which it belongs to.
    const Scanned result = Scan("a\n#if (0)\n  #else\n #else\n#end\n");
    EXPECT_EQ(result.error, "Mis-matched '#else'.");
    EXPECT_EQ(result.errorReport.file, "scene.qel");
    EXPECT_EQ(result.errorReport.line, 4);
}

TEST(Directives, NestingIsBounded)
{
    // No #end is written, so without the limit the scene would fail too, but with the end-of-file
    // message. Only the error text tells the two apart.
    std::string ifs;
    for (int i = 0; i < 200; ++i)
        ifs += "#if (1) ";
    EXPECT_EQ(Scan(ifs).error, "Too many nested conditionals or macros.");

    // Here the outer condition is false and the inner ones are only counted while text is skipped.
    // That path has to keep the same limit as the running one.
    std::string skipped = "#if (0) ";
    for (int i = 0; i < 200; ++i)
        skipped += "#if (1) ";
    EXPECT_EQ(Scan(skipped).error, "Too many nested conditionals or macros.");
}

TEST(Directives, UndefOfAnUnknownNameWarns)
{
    // A free name only draws a warning and the parse goes on to a. A reserved word such as sphere
    // after #undef is an error instead.
    const Scanned result = Scan("#undef Nothing a");
    EXPECT_TRUE(result.ok);
    EXPECT_EQ(result.tokens, "a");
    EXPECT_EQ(result.warnings, (std::vector<std::string>{"Attempt to undef unknown identifier"}));
}

TEST(Directives, MessageDirectivesCutLongTexts)
{
    // A long warning keeps 124 characters and gets three dots, 127 in all. The short one that
    // follows must come out untouched.
    const std::string text200(200, 'w');
    const Scanned warning = Scan("#warning \"" + text200 + "\" #warning \"short\" a");
    EXPECT_TRUE(warning.ok);
    EXPECT_EQ(warning.tokens, "a");
    EXPECT_EQ(warning.warnings, (std::vector<std::string>{std::string(124, 'w') + "...", "short"}));

    // An #error text of 160 characters comes through whole, though it is longer than what #warning
    // or #debug lets pass.
    const std::string text160(160, 'e');
    EXPECT_EQ(Scan("#error \"" + text160 + "\"").error, "Parse halted by #error directive: " + text160);

    // Debug text is cut at 156 characters plus three dots, 159 in all. It is collected by line:
    // the "\n" ends the first one, while "two" has no line end and appears because Scan flushes
    // the stream after the parse.
    const std::string text250(250, 'd');
    const Scanned debug = Scan("#debug \"" + text250 + "\" #debug \"\\n\" #debug \"two\"");
    EXPECT_TRUE(debug.ok);
    EXPECT_EQ(debug.debug, (std::vector<std::string>{std::string(156, 'd') + "...", "two"}));
}

TEST(Directives, RenderAndStatisticsGoToDebug)
{
    const Scanned result = Scan("#render \"r\\n\" #statistics \"s\\n\" #if (0) #render \"skipped\" #end");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.debug, (std::vector<std::string>{"r", "s"}));
    // Two directives run and one is skipped, yet three notices are expected: the #render in the
    // false branch still draws the notice, but its text does not reach the debug stream.
    const std::string notice = "#render and #statistics streams are no longer available. Redirecting output to "
                               "#debug stream.";
    EXPECT_EQ(result.warnings, (std::vector<std::string>{notice, notice, notice}));
}

TEST(Directives, SkippedTextExecutesNothing)
{
    // Each skipped piece would leave a trace if it ran: X in the symbol table, a halt, a missing
    // file, a warning or a refused version.
    const Scanned result = Scan("#if (0) #declare X = 1; #error \"no\" #include \"none\" #undef Y #warning \"w\" "
                                "#version 9; Undeclared(1) #end a",
                                nullptr, [](Parser& p) { EXPECT_EQ(p.Find_Symbol(1, "X"), nullptr); });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "a");
    EXPECT_TRUE(result.warnings.empty());
}

// --------------------------------------------------------------------------
// Include files

TEST(Directives, IncludeReadsTheFileInALevelOfItsOwn)
{
    SceneFolder folder;
    // The #local ends with the include file, so the l is not read afterwards, while the #declare
    // outlives it and gives g. The scene asks for "part" without an extension, so the lookup has
    // to add .inc.
    folder.Write("part.inc", "#local L = 1; #declare G = 2; inner");
    const Scanned result = folder.Scan("#include \"part\" #ifdef (L) l #end #ifdef (G) g #end after",
                                       [](Parser& p) { EXPECT_EQ(p.Include_Depth, 0); });
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "inner g after");
}

TEST(Directives, IncludeFindsTheNameAsGivenAndWithItsExtension)
{
    SceneFolder folder;
    folder.Write("data.txt", "text");
    // The name data.txt must be found as it stands. The words around each #include show that
    // reading resumes right behind the directive when the inner file ends: b, text, c, then d from
    // the scene.
    folder.Write("nested.inc", "b #include \"data.txt\" c");
    const Scanned result = folder.Scan("a #include \"" + folder.Path("nested.inc") + "\" d");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "a b text c d");
}

TEST(Directives, MissingIncludeIsNamed)
{
    SceneFolder folder;
    // The folder is empty, so every lookup fails. The error names the file as the scene wrote it,
    // and the possible error comes in addition to it.
    const Scanned result = folder.Scan("a\n#include \"absent.inc\"\n");
    EXPECT_EQ(result.error, "Cannot open include file absent.inc.");
    EXPECT_EQ(result.errorReport.line, 2);
    EXPECT_EQ(result.possibleErrors,
              (std::vector<std::string>{"Cannot find file 'absent.inc', even after trying to append file type "
                                        "extension."}));
}

TEST(Directives, SelfIncludeEndsInALocatedError)
{
    SceneFolder folder;
    // The file includes itself without a condition, so only the nesting limit can stop it. The
    // error must point into self.inc, where the last #include stands, and not at the scene.
    folder.Write("self.inc", "x\n#include \"self.inc\"\n");
    const Scanned result = folder.Scan("#include \"self.inc\"");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Too many nested include files.");
    EXPECT_EQ(result.errorReport.file, folder.Path("self.inc"));
    EXPECT_EQ(result.errorReport.line, 2);
}

TEST(Directives, RefusedIncludeReadIsALocatedError)
{
    SceneFolder folder(true);
    // The file does exist, so the refusal cannot be mistaken for a missing file. The message gives
    // the full name that Write returned, not the short one from the scene.
    const std::string name = folder.Write("secret.inc", "x");
    const Scanned result = folder.Scan("a\n#include \"secret.inc\"");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "IO Restrictions prohibit read access to '" + name + "'");
    EXPECT_EQ(result.code, qel_base::ErrCannotOpenFile);
    EXPECT_EQ(result.errorReport.line, 2);
}

TEST(Directives, WhileMustEndInItsOwnFile)
{
    SceneFolder folder;
    // The file holds nothing but the #end, so the loop opened in the scene would be closed from
    // inside another file. Both kinds of loop must refuse that.
    folder.Write("end.inc", "#end");
    EXPECT_EQ(folder.Scan("#while (1) #include \"end.inc\"").error,
              "#while loop did not end in file where it started.");
    EXPECT_EQ(folder.Scan("#for (I, 1, 2) #include \"end.inc\"").error,
              "#for loop did not end in file where it started.");
}

TEST(Directives, LoopInAnIncludeFile)
{
    SceneFolder folder;
    // The loop has to jump back within the include file, not within the scene. Including the file
    // again must start the count at 1 once more.
    folder.Write("loop.inc", "#for (I, 1, 3) I #end");
    const Scanned result = folder.Scan("#include \"loop.inc\" #include \"loop.inc\"");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "1 2 3 1 2 3");
}

} // namespace

// The user file directives: #fopen, #write in text and binary forms, #read
// of floats, vectors and strings, #fclose, and the write restrictions and
// write failures that end a parse. Every file lives in a temporary folder.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/directivetesthelpers.h"

namespace
{

using namespace qel;
using parsertest::Scanned;
using parsertest::SceneFolder;

/// The scene text of a string literal naming `path`.
std::string Quoted(const std::string& path)
{
    // The path is put in without escaping, so it must contain no quote and no backslash, which the
    // parser would read as part of the literal's syntax.
    return "\"" + path + "\"";
}

// Numbers and strings are written with nothing between them, so "-2, 3" gives "-23", while each
// vector is followed by a blank. A newline in a string reaches the file as carriage return and
// line feed.
TEST(UserFiles, WriteFormatsValuesAsText)
{
    struct Case
    {
        const char* items;
        // The complete content expected in the file, including the blank after a vector.
        std::string bytes;
    };
    const Case cases[] = {
        {"1.5", "1.5"},
        {"-2, 3", "-23"},
        {"<1,2>", "<1,2> "},
        {"<1,2,3>", "<1,2,3> "},
        {"<1,2,3,4>", "<1,2,3,4> "},
        {"<1,2,3,4,5>", "<1,2,3,4,5> "},
        {"1e20", "1e+20"},
        {"\"text\" \"more\"", "textmore"},
        {"\"a\\tb\\nc\"", "a\tb\r\nc"},
        {"\"x\", 2 * 3, \" \", u", "x6 <1,0> "},
    };
    for (const Case& c : cases)
    {
        // A new folder for each case, so that no output of the case before can be mistaken for
        // this one's.
        SceneFolder folder;
        // The word after the last directive shows that the directives took exactly their own text.
        // The file is closed before it is compared, since small writes may wait in memory until
        // then.
        const std::string scene =
            "#fopen F " + Quoted(folder.Path("out.txt")) + " write #write(F, " + c.items + ") #fclose F after";
        const Scanned result = folder.Scan(scene);
        EXPECT_TRUE(result.ok) << c.items << ": " << result.error;
        EXPECT_EQ(result.tokens, "after") << c.items;
        EXPECT_EQ(folder.Read("out.txt"), c.bytes) << c.items;
    }
}

// The literal has 250 characters and concat joins five of them, so 1250 characters have to arrive
// from a single item.
TEST(UserFiles, LongStringsAreWrittenWhole)
{
    SceneFolder folder;
    const std::string piece(250, 'p');
    const Scanned result = folder.Scan("#declare S = \"" + piece + "\"; #fopen F " + Quoted(folder.Path("long.txt")) +
                                       " write #write(F, concat(S, S, S, S, S)) #fclose F");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(folder.Read("long.txt"), piece + piece + piece + piece + piece);
}

TEST(UserFiles, WriteFormatsValuesAsBinary)
{
    struct Case
    {
        const char* items;
        // Built with an explicit length in the table, because a string made from a plain literal
        // would end at the first zero byte.
        std::string bytes;
    };
    // Held in range, 300 becomes 255 and -200 becomes -128, the byte 80. Rounding turns -1.6 into
    // -2, stored as fe ff with the low byte first. 258 is 1 * 256 + 2, so the high byte first
    // gives 01 02.
    const Case cases[] = {
        {"uint8 300", std::string("\xff", 1)},
        {"uint8 -3", std::string("\x00", 1)},
        {"uint8 1.49 1.5 <3, 4, 5>", std::string("\x01\x02\x03\x04\x05", 5)},
        {"sint8 -200, sint8 127.6", std::string("\x80\x7f", 2)},
        {"sint16le -1.6", std::string("\xfe\xff", 2)},
        {"sint16be 258", std::string("\x01\x02", 2)},
        {"uint16le 65536", std::string("\xff\xff", 2)},
        {"uint16be 513", std::string("\x02\x01", 2)},
        {"sint32le -2", std::string("\xfe\xff\xff\xff", 4)},
        {"sint32be 16909060", std::string("\x01\x02\x03\x04", 4)},
        {"sint32be -1e30", std::string("\x80\x00\x00\x00", 4)},
        {"uint8 1 2, \"t\", uint8 3", std::string("\x01\x02t\x03", 4)},
    };
    for (const Case& c : cases)
    {
        SceneFolder folder;
        const std::string scene =
            "#fopen F " + Quoted(folder.Path("out.bin")) + " write #write(F, " + c.items + ") #fclose F";
        const Scanned result = folder.Scan(scene);
        EXPECT_TRUE(result.ok) << c.items << ": " << result.error;
        EXPECT_EQ(folder.Read("out.bin"), c.bytes) << c.items;
    }
}

// #fopen wants an undeclared name, so F can be used three times only because each #fclose removes
// it. The first open writes "a", and the two append opens must keep what is already there.
TEST(UserFiles, AppendAddsToTheFileAndANameCanBeOpenedAgain)
{
    SceneFolder folder;
    const std::string name = Quoted(folder.Path("log.txt"));
    const Scanned result =
        folder.Scan("#fopen F " + name + " write #write(F, \"a\") #fclose F " + "#fopen F " + name +
                    " append #write(F, \"b\") #fclose F " + "#fopen F " + name + " append #write(F, \"c\") #fclose F");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(folder.Read("log.txt"), "abc");
}

// The file holds three values for four targets. D stays undeclared when the data runs out, and F
// disappears with the end of the file, so neither "d" nor "f" shows up among the tokens.
TEST(UserFiles, ReadGivesFloatsVectorsAndStrings)
{
    SceneFolder folder;
    // The doubled backslash puts the two characters \t into the file; the read turns them into a
    // tab.
    folder.Write("data.txt", "1, <2,3,4>, \"x\\ty\"\n");
    const Scanned result =
        folder.Scan("#fopen F \"data.txt\" read #read(F, A, B, C, D) A B C #ifdef (D) d #end #ifdef (F) f #end");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "1 <2,3,4> \"x\ty\"");
}

// Without commas a sign starts a new value: "2" and "-3" on the next line stay two numbers and are
// not subtracted to -1. A comment between values is skipped like a blank.
TEST(UserFiles, ReadKeepsEveryValueSeparatedByBlanks)
{
    SceneFolder folder;
    folder.Write("blanks.txt", "1 2\n-3 <4, 5, 6>/* note */\"s\" +7");
    const Scanned result = folder.Scan("#fopen F \"blanks.txt\" read #read(F, A, B, C, V, S, E) A B C V S E");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "1 2 -3 <4,5,6> \"s\" 7");
}

// Each pass of the loop reads one value. The read that takes the 3 also meets the end of the file,
// which removes F, so defined(F) ends the loop without a fourth pass.
TEST(UserFiles, ReadGoesOnWhereTheLastReadStopped)
{
    SceneFolder folder;
    folder.Write("rows.txt", "1, 2,\n3\n");
    const Scanned result = folder.Scan("#declare A = 0; #declare B = 0; #fopen F \"rows.txt\" read "
                                       "#while (defined(F)) #read(F, A) A #end done");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "1 2 3 done");
}

// The kind of the target may change as well: X starts as a vector and is a string after the read.
TEST(UserFiles, ReadReplacesTheOldValueOfATarget)
{
    SceneFolder folder;
    folder.Write("one.txt", "\"now a string\"");
    const Scanned result = folder.Scan("#declare X = <1, 2, 3>; #fopen F \"one.txt\" read #read(F, X) X");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "\"now a string\"");
}

// An array declared without values takes its kind from the data, and only the element named is
// filled: A[1] holds the vector while A[0] stays undefined, so "a0" does not appear.
TEST(UserFiles, ReadIntoArrayElementsKeepsTheArraysKind)
{
    SceneFolder folder;
    folder.Write("vector.txt", "<1, 2, 3>");
    folder.Write("string.txt", "\"s\"");
    const Scanned empty = folder.Scan("#declare A = array[2]; #fopen F \"vector.txt\" read #read(F, A[1]) A[1] "
                                      "#ifdef (A[0]) a0 #end");
    EXPECT_TRUE(empty.ok) << empty.error;
    EXPECT_EQ(empty.tokens, "<1,2,3>");

    // Every element of an array has the array's kind.
    const Scanned floats = folder.Scan("#declare A = array[2] {1, 2}; #fopen F \"string.txt\" read #read(F, A[0])");
    EXPECT_FALSE(floats.ok);
    EXPECT_EQ(floats.error, "Attempted to redefine float identifier as string identifier.");
}

// Identifiers, directives and macro calls have no effect in a data file; each is an error where a
// literal is expected. A comma list of six components is too long, and a vector of one component
// is too short.
TEST(UserFiles, DataFilesAreOnlyRead)
{
    struct Case
    {
        const char* data;
        const char* error;
    };
    const Case cases[] = {
        {"abc", "Expected 'float, vector, or string literal', undeclared identifier 'abc' found instead"},
        {"#declare X = 1;", "Expected 'float, vector, or string literal', # found instead"},
        {"M()", "Expected 'float, vector, or string literal', undeclared identifier 'M' found instead"},
        {"<1, 2, 3, 4, 5, 6>", "Vector data too long"},
        {"<1>", "Expected 'float constant', > found instead"},
        {"<1, 2, q>", "Expected 'vector', undeclared identifier 'q' found instead"},
        {"- q", "Expected 'float constant', undeclared identifier 'q' found instead"},
        {"\"open", "No end quote for string."},
    };
    for (const Case& c : cases)
    {
        SceneFolder folder;
        const std::string data = folder.Write("bad.txt", c.data);
        // The macro M exists and would raise its own error, "called", so the expected message
        // proves that "M()" in the data was not carried out.
        const Scanned result =
            folder.Scan("#macro M() #error \"called\" #end\n#fopen F \"bad.txt\" read\n#read(F, A)\n");
        EXPECT_FALSE(result.ok) << c.data;
        EXPECT_EQ(result.error, c.error) << c.data;
        // The error is placed in the data file and not in the scene that reads it. Write returned
        // the full path, although the scene names the file without its folder.
        EXPECT_EQ(result.errorReport.file, data) << c.data;
    }
}

// All cases share one folder. That works because in.txt and two.txt are only read, and each case
// that uses out.txt opens it anew for writing.
TEST(UserFiles, Errors)
{
    SceneFolder folder;
    folder.Write("in.txt", "1");
    folder.Write("two.txt", "1, 2");
    const std::string out = folder.Path("out.txt");
    struct Case
    {
        std::string scene;
        std::string error;
    };
    // A file that cannot be found is named as the scene wrote it, absent.txt, while one that was
    // opened is named by its full path. The folder no/such is never made, so opening a file in it
    // fails for write and append alike.
    const Case cases[] = {
        {"#declare F = 1; #fopen F \"in.txt\" read", "Expected 'undeclared identifier', float function 'float "
                                                     "identifier' found instead"},
        {"#fopen F \"in.txt\" readwrite", "Expected 'read or write', undeclared identifier 'readwrite' found instead"},
        {"#fopen F \"absent.txt\" read", "Cannot open user file absent.txt (read)."},
        {"#fopen F " + Quoted(folder.Path("no/such/folder.txt")) + " write",
         "Cannot open user file " + folder.Path("no/such/folder.txt") + " (write)."},
        {"#fopen F " + Quoted(folder.Path("no/such/folder.txt")) + " append",
         "Cannot open user file " + folder.Path("no/such/folder.txt") + " (append)."},
        {"#fopen F \"in.txt\" read #write(F, 1)",
         "Cannot write to file " + folder.Path("in.txt") + " because the file is open for reading only."},
        {"#fopen F " + Quoted(out) + " write #read(F, A)",
         "Cannot read from file " + out + " because the file is open for writing only."},
        {"#fopen F " + Quoted(out) + " write #write(F, sphere)", "Expected 'string', sphere found instead"},
        {"#fopen F " + Quoted(out) + " write #write(F, uint8 1 sphere)", "Expected 'expression', sphere found instead"},
        {"#fopen F " + Quoted(out) + " write #write(F, 1,, 2)", "Expected 'string', ,  found instead"},
        {"#write(X, 1)", "Expected 'file identifier', undeclared identifier 'X' found instead"},
        {"#fopen F \"in.txt\" read #read(F, 1)", "Expected 'undeclared identifier', float function 'float constant' "
                                                 "found instead"},
        {"#fopen F \"two.txt\" read #read(F, A,, B)", "Expected 'undeclared identifier', ,  found instead"},
        {"#fopen F \"in.txt\" read #fclose F #read(F, A)",
         "Expected 'file identifier', undeclared identifier 'F' found instead"},
    };
    for (const Case& c : cases)
    {
        const Scanned result = folder.Scan(c.scene);
        EXPECT_FALSE(result.ok) << c.scene;
        EXPECT_EQ(result.error, c.error) << c.scene;
    }
}

// Running out of data for B is no error: the file is closed, its name removed and B left
// undeclared. A later #fclose of F, or of a name that was never declared, then passes without
// effect.
TEST(UserFiles, FileOfAReadThatEndedIsClosed)
{
    SceneFolder folder;
    folder.Write("in.txt", "1");
    const Scanned result = folder.Scan("#fopen F \"in.txt\" read #read(F, A, B) A #ifdef (B) b #end "
                                       "#ifdef (F) open #else closed #end #fclose F #fclose Other done");
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.tokens, "1 closed done");
}

TEST(UserFiles, RefusedWriteIsALocatedErrorNamingTheFile)
{
    // The argument turns on the restrictions that both refusal tests rely on; the scene text
    // itself can still be scanned.
    SceneFolder folder(true);
    const std::string name = folder.Path("refused.txt");
    const Scanned result = folder.Scan("a\n#fopen F " + Quoted(name) + " write\n");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "IO Restrictions prohibit write access to '" + name + "'");
    EXPECT_EQ(result.code, qel_base::ErrCannotOpenFile);
    EXPECT_EQ(result.errorReport.line, 2);
    // Nothing may have been written under the refused name.
    EXPECT_EQ(qeltest::ReadFile(name), "");
}

TEST(UserFiles, RefusedReadIsALocatedErrorNamingTheFile)
{
    SceneFolder folder(true);
    // The test writes the file itself, outside the parser. As the file exists, the error can come
    // only from the restriction and not from a missing file.
    const std::string name = folder.Write("in.txt", "1");
    const Scanned result = folder.Scan("#fopen F \"in.txt\" read");
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "IO Restrictions prohibit read access to '" + name + "'");
}

TEST(UserFiles, FailedWriteIsAnError)
{
    SceneFolder folder;
    const std::string name = folder.Path("full.txt");
    // No file may grow, as on a full disk.
    qeltest::FileSizeLimit full(0);
    // The C library keeps small writes until the file is closed.
    const Scanned closed = folder.Scan("#fopen F " + Quoted(name) + " write #write(F, \"x\")\n#fclose F\n");
    EXPECT_FALSE(closed.ok);
    EXPECT_EQ(closed.error, "Cannot write to user file " + name + ".");
    EXPECT_EQ(closed.errorReport.line, 2);

    // A large write fails at once.
    const Scanned large = folder.Scan("#fopen F " + Quoted(name) + " write #declare S = \"" + std::string(250, 's') +
                                      "\"; #for (I, 1, 100) #write(F, S) #end");
    EXPECT_FALSE(large.ok);
    EXPECT_EQ(large.error, "Cannot write to user file " + name + ".");
}

} // namespace

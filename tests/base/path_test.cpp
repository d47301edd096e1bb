/*
 * Exercises Path from text to parts and back. Parsing splits a text into volume, folders and file
 * while folding "." steps, ".." steps and doubled slashes, and a join builds one path from two.
 * The helpers turn 16-bit strings into 8-bit ones so that the tables can use plain literals. The
 * file tests work on real files in a temporary folder, with a session registered that can refuse a
 * name and records each question it is asked.
 */
#include "base/path.h"

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "support/test_support.h"
#include "test_session.h"

using namespace qel_base;

namespace
{

std::string A(const UCS2String& s)
{
    return ConvertUCS2ToASCII(s);
}

// Keeps the order from the top folder down, so comparing the vectors checks order and count as
// well as names.
std::vector<std::string> Folders(const Path& p)
{
    std::vector<std::string> result;
    for (const UCS2String& f : p.GetAllFolders())
        result.push_back(A(f));
    return result;
}

} // namespace

TEST(PathParse, SplitsPosixTexts)
{
    struct Case
    {
        const char* text;
        const char* volume;
        std::vector<std::string> folders;
        const char* file;
        const char* joined;
    };
    // Text after the last slash is the file, and a text that ends in a slash has none. In
    // "x/../../y/" the first ".." removes "x"; the second finds no folder left to remove and no
    // volume to stop at, so it stays and the result is "../y/".
    const Case cases[] = {
        {"", "", {}, "", ""},
        {"a.qel", "", {}, "a.qel", "a.qel"},
        {"/usr/share/qel/a.inc", "/", {"usr", "share", "qel"}, "a.inc", "/usr/share/qel/a.inc"},
        {"/usr/share/", "/", {"usr", "share"}, "", "/usr/share/"},
        {"/", "/", {}, "", "/"},
        {"scenes/./inc//a.inc", "", {"scenes", "inc"}, "a.inc", "scenes/inc/a.inc"},
        {"../../a.inc", "", {"..", ".."}, "a.inc", "../../a.inc"},
        {"x/../../y/", "", {"..", "y"}, "", "../y/"},
        {"/a/b/../c", "/", {"a"}, "c", "/a/c"},
        {"//server/x", "/", {"server"}, "x", "/server/x"},
        // Backslashes and colons are ordinary name characters.
        {"C:\\dir\\f.qel", "", {}, "C:\\dir\\f.qel", "C:\\dir\\f.qel"},
    };
    for (const Case& c : cases)
    {
        const Path p(c.text);
        EXPECT_EQ(A(p.GetVolume()), c.volume) << c.text;
        EXPECT_EQ(Folders(p), c.folders) << c.text;
        EXPECT_EQ(A(p.GetFile()), c.file) << c.text;
        EXPECT_EQ(A(p.ToUCS2String()), c.joined) << c.text;
        // The flag must agree with the volume column, so the table needs no column of its own for
        // it.
        EXPECT_EQ(p.HasVolume(), c.volume[0] != '\0') << c.text;
    }
}

TEST(PathParse, WorksOnTheEightBitForm)
{
    // The character above 255 comes out as one blank, which leaves a file name of three
    // characters.
    const Path p(u"/tmp/a\u263Ab");
    EXPECT_EQ(A(p.GetFile()), "a b");
}

TEST(PathParse, RefusedTextsThrowInvalidPath)
{
    // One slash and 1038 letters make 1039 characters, the longest accepted length. The first
    // refused row adds one more and reaches 1040.
    const UCS2String longest = u"/" + UCS2String(1038, u'x');
    EXPECT_NO_THROW(Path{longest});

    // The message says what was wrong, with the start of the text.
    const struct
    {
        // The message quotes at most the first 40 characters, here the slash and 39 letters, and
        // stops earlier at a zero character. The second text is built with its length, 18, because
        // a plain literal would end at the zero and lose the part that must be refused.
        UCS2String text;
        std::string message;
    } refused[] = {
        {longest + u"x", "Invalid path. '/" + std::string(39, 'x') +
                             "...' is 1040 characters long; a path has at most 1039."},
        {UCS2String(u"/etc/passwd\0/tmp/x", 18), "Invalid path. '/etc/passwd...' holds a zero character."},
    };
    for (const auto& row : refused)
    {
        const UCS2String& text = row.text;
        try
        {
            Path p(text);
            // Records the failure without leaving the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted " << A(text).substr(0, 20);
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.what(), row.message);
            EXPECT_FALSE(e.codevalid());
            EXPECT_STREQ(e.function(), "qel_base::Path::ParsePathString");
        }
    }
}

TEST(PathParse, ParsingReplacesAllParts)
{
    // Starts with a volume and folders so that anything left over from the first parse would show
    // up after the second.
    Path p("/a/b/c.qel");
    p.ParsePathString(u"d.inc");
    EXPECT_FALSE(p.HasVolume());
    EXPECT_TRUE(p.GetAllFolders().empty());
    EXPECT_EQ(A(p.GetFile()), "d.inc");
}

TEST(PathJoin, KeepsFirstVolumeAndFoldersThenSecondFoldersAndFile)
{
    const Path joined(Path("/scenes/"), Path("inc/a.inc"));
    EXPECT_EQ(A(joined.GetVolume()), "/");
    EXPECT_EQ(Folders(joined), (std::vector<std::string>{"scenes", "inc"}));
    EXPECT_EQ(A(joined.GetFile()), "a.inc");

    // The second path's volume is ignored and the first path's file dropped.
    EXPECT_EQ(A(Path(Path("/x/a.qel"), Path("/y/b.qel")).ToUCS2String()), "/x/y/b.qel");
    // A first path without a volume keeps the joined path relative.
    EXPECT_EQ(A(Path(Path("rel/"), Path("f")).ToUCS2String()), "rel/f");
}

TEST(PathParts, AccessorsAndEquality)
{
    EXPECT_TRUE(Path().IsEmpty());
    // The casts choose between the two pointer constructors; a bare nullptr would be ambiguous.
    // Both forms take null as an empty path.
    EXPECT_TRUE(Path(static_cast<const char*>(nullptr)).IsEmpty());
    EXPECT_TRUE(Path(static_cast<const UCS2*>(nullptr)).IsEmpty());
    EXPECT_FALSE(Path("a.qel").IsEmpty());
    EXPECT_TRUE(Path("a.qel").GetLastFolder().empty());
    // Without a closing slash "z" is the file, so the last folder is "y".
    EXPECT_EQ(A(Path("/x/y/z").GetLastFolder()), "y");

    Path p("/x/y/z.qel");
    p.SetFile(u"w.inc");
    EXPECT_EQ(A(p.ToUCS2String()), "/x/y/w.inc");
    p.ClearFile();
    EXPECT_EQ(A(p.ToUCS2String()), "/x/y/");

    // Equality works on the parsed parts, so a "." step makes no difference, while letter case, a
    // missing folder or a missing volume does.
    EXPECT_TRUE(Path("/a/File").IsEqual(Path(u"/a/./File")));
    EXPECT_FALSE(Path("/a/File").IsEqual(Path("/a/file")));
    EXPECT_FALSE(Path("/a/b/").IsEqual(Path("/a/")));
    EXPECT_FALSE(Path("/a/b").IsEqual(Path("a/b")));
}

TEST(PathParts, FileNameExtensionRules)
{
    struct Case
    {
        const char* text;
        const char* stem;
        const char* extension;
    };
    // The last dot splits the name and stays with the extension. A name whose only dot comes first
    // is all extension, and a dot in a folder name does not count because that path has no file.
    const Case cases[] = {
        {"/d/archive.tar.gz", "archive.tar", ".gz"},
        {"README", "README", ""},
        {".hidden", "", ".hidden"},
        {"dir.d/", "", ""},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(A(FileNameWithoutExtension(Path(c.text))), c.stem) << c.text;
        EXPECT_EQ(A(FileNameExtension(Path(c.text))), c.extension) << c.text;
    }
}

TEST(PathFiles, ExistenceAndSize)
{
    qeltest::TestSession session;
    qeltest::TempDir dir;
    const Path empty(dir.write("empty.qel", "").c_str());
    const Path five(dir.write("five.qel", "12345").c_str());
    const Path missing(dir.file("missing.qel").c_str());
    // Written without a closing slash, "sub" parses as a file name. The queries must still report
    // it as no file, since a directory lies under that name.
    const Path folder((dir.path() + "/sub").c_str());
    ASSERT_EQ(::mkdir((dir.path() + "/sub").c_str(), 0755), 0);

    EXPECT_TRUE(empty.FileExists());
    EXPECT_EQ(empty.FileSize(), 0);
    EXPECT_EQ(five.FileSize(), 5);
    EXPECT_FALSE(missing.FileExists());
    EXPECT_EQ(missing.FileSize(), -1);
    EXPECT_FALSE(folder.FileExists());
    EXPECT_EQ(folder.FileSize(), -1);
}

TEST(PathFiles, SizesBeyondFourGigabytes)
{
    qeltest::TestSession session;
    qeltest::TempDir dir;
    const std::string name = dir.write("sparse.bin", "");
    // The size is 5368709123 bytes. Cut to 32 bits it would read 1073741827, so a narrow type
    // anywhere on the way is noticed.
    const std::int64_t size = (std::int64_t(5) << 30) + 3;
    // Growing the file by truncate leaves a hole, so the test needs no five gigabytes of real
    // data.
    ASSERT_EQ(::truncate(name.c_str(), size), 0);
    EXPECT_EQ(Path(name.c_str()).FileSize(), size);
}

TEST(PathFiles, QueriesGoThroughTheReadCheck)
{
    qeltest::TempDir dir;
    const std::string secret = dir.write("secret.txt", "abc");
    // The file exists and can be read, so the negative answers below come from the session's
    // refusal alone.
    qeltest::TestSession session(secret);

    EXPECT_FALSE(Path(secret.c_str()).FileExists());
    EXPECT_EQ(Path(secret.c_str()).FileSize(), -1);

    // A joined path is checked as the C library resolves it.
    session.asked.clear();
    // The unfolded text would go on with "/sub/../" after the folder and miss the denied prefix.
    // The session must see the folded name, which equals the denied one.
    const Path joined(Path((dir.path() + "/sub/").c_str()), Path("../secret.txt"));
    EXPECT_FALSE(joined.FileExists());
    ASSERT_EQ(session.asked.size(), 1u);
    EXPECT_EQ(session.asked[0].first, secret);
    // The second member is the write flag, so the question was about reading.
    EXPECT_FALSE(session.asked[0].second);
}

// The checked open for writing and whole-file replacement: links are never
// followed, the session judges the folder the open holds, only regular files
// are written, and a replaced file changes only when its new content is
// whole.
#include "base/filewrite.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "support/test_support.h"
#include "test_session.h"

using namespace qel_base;

namespace
{

UCS2String W(const std::string& s)
{
    return ConvertASCIIToUCS2(s);
}

/// The names in a folder, "." and ".." left out.
std::set<std::string> Names(const std::string& folder)
{
    // A folder that can't be opened gives an empty set. The checks below each expect at least one
    // name, so such a folder fails them instead of passing unnoticed.
    std::set<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str()))
    {
        while (dirent* entry = ::readdir(dir))
            if (std::string(entry->d_name) != "." && std::string(entry->d_name) != "..")
                names.insert(entry->d_name);
        ::closedir(dir);
    }
    return names;
}

} // namespace

TEST(FileWrite, NoRouteWritesThroughALink)
{
    qeltest::TempDir outside;
    qeltest::TempDir work;
    const std::string victim = outside.write("victim.txt", "precious");
    const std::string missing = outside.file("created.txt");
    ASSERT_EQ(::symlink(victim.c_str(), work.file("link").c_str()), 0);
    ASSERT_EQ(::symlink(missing.c_str(), work.file("dangling").c_str()), 0);
    qeltest::TestSession session; // allows every folder: the link alone is refused

    // The routes discard whatever the open returns, so a refusal counts only when it arrives as an
    // exception. A route that merely returned false would run on into ADD_FAILURE.
    const struct
    {
        const char* route;
        std::function<void(const std::string&)> open;
    } routes[] = {
        {"write", [](const std::string& n) { OStream(0).Open(W(n)); }},
        {"append", [](const std::string& n) { OStream(0).Open(W(n), IOBase::kAppend); }},
        {"replace", [](const std::string& n) { OStream(0).Open(W(n), IOBase::kReplace); }},
        {"input stream append", [](const std::string& n) { IStream(0).Open(W(n), IOBase::kAppend); }},
        {"factory", [](const std::string& n) { NewOStream(Path(n.c_str()), 18, OutputMode::kReplace); }},
        {"descriptor", [](const std::string& n) { OpenForWriting(n, WriteOpen::kKeep); }},
    };
    for (const auto& route : routes)
        for (const char* link : {"link", "dangling"})
        {
            const std::string name = work.file(link);
            try
            {
                route.open(name);
                ADD_FAILURE() << route.route << " opened " << link;
            }
            catch (const Exception& e)
            {
                // The message is this one line with no remark about the folder, because the folder
                // that holds the link exists.
                EXPECT_EQ(std::string(e.what()), "IO Restrictions prohibit write access to '" + name + "'")
                    << route.route;
                EXPECT_EQ(e.code(0), ErrCannotOpenFile);
            }
        }
    // Three traces are checked: the target of the live link keeps its text, the target of the
    // dangling link is not created, and the folder holds just the two links, so "replace" left no
    // temporary file either.
    EXPECT_EQ(qeltest::ReadFile(victim), "precious");
    EXPECT_EQ(::access(missing.c_str(), F_OK), -1);
    EXPECT_EQ(Names(work.path()), (std::set<std::string>{"dangling", "link"})) << "nothing left behind";
}

TEST(FileWrite, OnlyRegularFilesAreWritten)
{
    qeltest::TempDir dir;
    const std::string fifo = dir.file("fifo");
    // Opening a FIFO for writing normally blocks until someone opens it for reading. Nobody does
    // here, so an ordinary blocking open would hang the test rather than fail it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(::mkdir(dir.file("folder").c_str(), 0700), 0);
    // Neither may hang waiting for a reader nor be taken for a file.
    for (const std::string& name : {fifo, dir.file("folder"), dir.file("folder/")})
    {
        // Flags 0 is the plain write. With the three names this makes nine opens, among them
        // "folder/", whose last path component is empty.
        for (unsigned int flags : {0u, IOBase::kAppend, IOBase::kReplace})
        {
            OStream out(0);
            // The wrong kind of file is reported by a false return, unlike a link or a folder the
            // session refuses, which throw.
            EXPECT_FALSE(out.Open(W(name), flags)) << name << " flags " << flags;
        }
    }
    // An existing file is emptied only by a plain write.
    const std::string kept = dir.write("kept.txt", "abc");
    // OpenForWriting hands over a bare descriptor that the caller must close. Nothing is written
    // through it, so the three bytes can only survive if kKeep opens without truncating.
    const int fd = OpenForWriting(kept, WriteOpen::kKeep);
    ASSERT_GE(fd, 0);
    ::close(fd);
    EXPECT_EQ(qeltest::ReadFile(kept), "abc");
    // kExisting must not create the file: the open fails with -1 and the name is still absent
    // afterwards.
    EXPECT_EQ(OpenForWriting(dir.file("absent.txt"), WriteOpen::kExisting), -1);
    EXPECT_EQ(::access(dir.file("absent.txt").c_str(), F_OK), -1);
}

TEST(FileWrite, SessionJudgesTheFolderTheOpenHolds)
{
    qeltest::TempDir root;
    ASSERT_EQ(::mkdir(root.file("real").c_str(), 0700), 0);
    ASSERT_EQ(::symlink(root.file("real").c_str(), root.file("alias").c_str()), 0);
    char resolved[PATH_MAX];
    // The temporary folder's own path may run through links, so the expected name is built from
    // the resolved path and not from root.file("real").
    ASSERT_NE(::realpath(root.file("real").c_str(), resolved), nullptr);
    const std::string real = resolved;

    // A link inside the folder part is followed; the question names the
    // real folder.
    {
        qeltest::TestSession session;
        OStream out(0);
        ASSERT_TRUE(out.Open(W(root.file("alias/x.txt"))));
        // One open asks one question. A second one, for instance about the alias, would show up
        // here.
        ASSERT_EQ(session.asked.size(), 1u);
        EXPECT_EQ(session.asked[0].first, real + "/x.txt");
        EXPECT_TRUE(session.asked[0].second);
    }
    // A refusal of the real folder holds for every name that leads there.
    qeltest::TestSession session(real + "/");
    // The session refuses by the real folder's path alone, so "alias/y.txt" is caught only if the
    // link is resolved before the question is asked.
    for (const char* name : {"alias/y.txt", "real/y.txt"})
    {
        OStream out(0);
        EXPECT_THROW(out.Open(W(root.file(name))), Exception) << name;
    }
    // Both names lead to this one file, so a single check covers both attempts.
    EXPECT_EQ(::access(root.file("real/y.txt").c_str(), F_OK), -1);
}

TEST(FileWrite, RefusalNamesAMissingFolder)
{
    qeltest::TempDir dir;
    const std::string file = dir.write("file.txt", "x");
    // The folder line appears only when the folder part is unusable, and it names that whole part:
    // for "a/b/x.png" it is "a/b", although "a" is missing too. A regular file standing where a
    // folder should be gets its own wording.
    const struct
    {
        std::string name;
        std::string text;
    } rows[] = {
        {dir.file("x.png"), "IO Restrictions prohibit write access to '" + dir.file("x.png") + "'"},
        {"nodir-qel/x.png", "IO Restrictions prohibit write access to 'nodir-qel/x.png'\n"
                            "Folder 'nodir-qel' does not exist."},
        {dir.file("a/b/x.png"), "IO Restrictions prohibit write access to '" + dir.file("a/b/x.png") + "'\nFolder '" +
                                    dir.file("a/b") + "' does not exist."},
        {file + "/x.png",
         "IO Restrictions prohibit write access to '" + file + "/x.png'\n'" + file + "' is not a folder."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(WriteRefusedText(row.name), row.text);
}

TEST(Replacement, ReadersSeeTheOldFileOrAWholeNewOne)
{
    qeltest::TempDir dir;
    const std::string name = dir.write("same.png", "old");
    // 0640 is neither the 0600 usual for temporary files nor the common default 0644, so finding
    // it again at the end means it was copied from the old file.
    ASSERT_EQ(::chmod(name.c_str(), 0640), 0);
    // Opened before any replacement, this descriptor stays tied to the old file's data even after
    // the name points to a new file.
    const int reader = ::open(name.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);

    // Two writers of one name, interleaved: neither ever shows a part.
    OStream first(0), second(0);
    ASSERT_TRUE(first.Open(W(name), IOBase::kReplace));
    ASSERT_TRUE(second.Open(W(name), IOBase::kReplace));
    first.WriteBytes("first-", 6);
    second.WriteBytes("second-", 7);
    first.WriteBytes("whole", 5).Flush();
    second.WriteBytes("whole", 5).Flush();
    // Both streams have flushed everything by now, yet the name still shows the old text: Flush
    // moves bytes to the pending file, and only Close puts that file in place.
    EXPECT_EQ(qeltest::ReadFile(name), "old");
    ASSERT_TRUE(first.Close());
    EXPECT_EQ(qeltest::ReadFile(name), "first-whole");
    // The writer that closes last wins, with its own content whole and nothing mixed in from the
    // first.
    ASSERT_TRUE(second.Close());
    EXPECT_EQ(qeltest::ReadFile(name), "second-whole");

    // The reader of the old file still reads all of it.
    char buffer[16] = {};
    EXPECT_EQ(::read(reader, buffer, sizeof(buffer)), 3);
    EXPECT_EQ(std::string(buffer), "old");
    ::close(reader);
    struct stat info;
    ASSERT_EQ(::stat(name.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u) << "the replaced file's permissions carry over";
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"same.png"});
}

TEST(Replacement, FailedOrAbandonedWriteLeavesTheOldFile)
{
    qeltest::TempDir dir;
    const std::string name = dir.write("out.png", "old");
    const struct
    {
        const char* how;
        // The result is the outcome of the attempt to finish. The reopening row ends in "&& false"
        // because its Open may well succeed while the replacement of out.png must still be
        // dropped.
        std::function<bool(OStream&)> finish; ///< false: the stream must not be put in place
    } rows[] = {
        {"destroyed before Close", [](OStream&) { return false; }},
        {"reopened before Close", [&name](OStream& s) { return s.Open(W(name + ".other")) && false; }},
        {"a write that failed",
         [](OStream& s)
         {
             // The limit lasts until the lambda returns and so covers Close as well, where bytes
             // still buffered would first meet it. 3 + 100 bytes are far beyond 4.
             qeltest::FileSizeLimit full(4); // as on a full disk
             s.WriteBytes(std::string(100, 'n').data(), 100);
             return s.Close();
         }},
    };
    for (const auto& row : rows)
    {
        {
            // The stream lives in this inner block so that its destructor has run before the
            // folder is examined. For the first row that destructor is the whole test.
            OStream out(0);
            ASSERT_TRUE(out.Open(W(name), IOBase::kReplace));
            out.WriteBytes("new", 3);
            EXPECT_FALSE(row.finish(out)) << row.how;
        }
        EXPECT_EQ(qeltest::ReadFile(name), "old") << row.how;
        std::set<std::string> left = Names(dir.path());
        // The reopening row really creates this file, and the folder is shared by the rows, so it
        // is also there for the row after it.
        left.erase("out.png.other");
        EXPECT_EQ(left, std::set<std::string>{"out.png"}) << row.how;
    }
}

TEST(Replacement, ForcedEndRemovesPendingFiles)
{
    qeltest::TempDir dir;
    const std::string name = dir.write("out.png", "old");
    ReplacementFile replacement;
    const int fd = replacement.Create(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "new", 3), 3);
    ::close(fd);
    // Two names are the old file and the pending one, which therefore lies in the same folder as
    // its target.
    EXPECT_EQ(Names(dir.path()).size(), 2u);

    // The call takes no argument, so it finds the pending file through state shared with
    // ReplacementFile and not through the object above.
    RemovePendingReplacements();
    EXPECT_EQ(Names(dir.path()), std::set<std::string>{"out.png"});
    EXPECT_EQ(qeltest::ReadFile(name), "old");
    // The object outlives its file. Commit has to notice that and report false, leaving the old
    // content under the name.
    EXPECT_FALSE(replacement.Commit()) << "nothing is left to put in place";
    EXPECT_EQ(qeltest::ReadFile(name), "old");
}

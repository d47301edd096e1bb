/*
 * Exercises the byte streams at three levels. File streams run on real files in a temporary
 * directory, memory streams on small arrays, and the factory functions under a test session that
 * records the access questions it is asked. Several tests reuse one stream after a failure,
 * because what clears a failure is part of what they check: a new Open does for a file stream, a
 * Seek does not.
 */
#include "base/fileinputoutput.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <limits>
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

const int kAnyType = 18;

// Paths from the temporary directory are converted as ASCII, so that directory's own path must be
// ASCII too.
UCS2String W(const std::string& s)
{
    return ConvertASCIIToUCS2(s);
}

} // namespace

TEST(FileStream, StandardStreamNames)
{
    {
        // The inner scope destroys the stream first, so the check after it covers the destructor
        // as well as Close.
        OStream out(kAnyType);
        ASSERT_TRUE(out.Open(u"STDOUT"));
        EXPECT_TRUE(out.Close());
    }
    // Closing the stream left the process's standard output open.
    EXPECT_NE(::fcntl(fileno(stdout), F_GETFD), -1);

    struct Case
    {
        const char16_t* name;
        bool output;
        unsigned flags;
        bool opens;
    };
    // The names match in any letter case, but only in the right direction and without append. A
    // refused name is not tried as an ordinary file.
    const Case cases[] = {
        {u"stdout", true, 0, true},
        {u"StdErr", true, 0, true},
        {u"stdin", false, 0, true},
        {u"stdout", true, IOBase::kAppend, false},
        {u"stdin", true, 0, false},
        {u"stdout", false, 0, false},
        {u"stdin", false, IOBase::kAppend, false},
    };
    for (const Case& c : cases)
    {
        IStream in(kAnyType);
        OStream out(kAnyType);
        // Both streams are built for each case and the table picks one, so a single pair of checks
        // serves reading and writing.
        IOBase& s = c.output ? static_cast<IOBase&>(out) : static_cast<IOBase&>(in);
        EXPECT_EQ(s.Open(c.name, c.flags), c.opens) << ConvertUCS2ToASCII(c.name);
        EXPECT_EQ(s.fail(), !c.opens);
    }
}

TEST(FileStream, RefusesMissingFilesFoldersAndNamesWithNul)
{
    qeltest::TempDir dir;
    const std::string real = dir.write("real.txt", "x");
    IStream in(kAnyType);
    EXPECT_FALSE(in.Open(W(dir.file("missing.txt"))));
    EXPECT_TRUE(in.fail());
    EXPECT_FALSE(in.Open(W(dir.path())));
    // The string holds one NUL after the real path. Passed to a C function it would end there and
    // open real.txt, so the whole name has to be refused.
    EXPECT_FALSE(in.Open(W(real) + UCS2String(1, 0) + u"ignored"));
    // The same stream opens normally after three refusals, so Open clears the earlier failure.
    EXPECT_TRUE(in.Open(W(real)));
    EXPECT_EQ(in.name(), W(real));
    EXPECT_EQ(in.filetype(), kAnyType);
}

TEST(FileStream, AppendCreatesMissingFilesAndKeepsExistingOnes)
{
    qeltest::TempDir dir;
    {
        OStream out(kAnyType);
        ASSERT_TRUE(out.Open(W(dir.file("new.txt")), IOBase::kAppend));
        EXPECT_EQ(out.Tell(), 0);
        // There is no Close here; the destructor at the end of the scope has to write the buffered
        // bytes before the file is read back.
        out.WriteBytes("ab", 2);
    }
    EXPECT_EQ(qeltest::ReadFile(dir.file("new.txt")), "ab");

    const std::string old = dir.write("old.txt", "keep");
    for (int round = 0; round < 2; ++round)
    {
        OStream out(kAnyType);
        ASSERT_TRUE(out.Open(W(old), IOBase::kAppend));
        // The position starts at the end of the existing data: 4 for "keep", then 6 after the
        // first round added two bytes.
        EXPECT_EQ(out.Tell(), 4 + 2 * round);
        out.WriteBytes("+!", 2);
    }
    EXPECT_EQ(qeltest::ReadFile(old), "keep+!+!");

    // A plain open for writing truncates.
    OStream out(kAnyType);
    ASSERT_TRUE(out.Open(W(old)));
    out.Close();
    EXPECT_EQ(qeltest::ReadFile(old), "");
}

TEST(FileStream, ReadLineSizesAndLineEnds)
{
    struct Case
    {
        std::string bytes;
        std::size_t size;
        std::vector<std::string> lines;
    };
    // The size includes the terminating NUL, so size 10 gives at most 9 characters and the rest of
    // the line comes with the next call. CR and LF in either order count as one line end, but the
    // same character twice counts as two. An empty file gives one empty line before failing, while
    // a final line end adds no extra line.
    const std::vector<Case> cases = {
        {"abcdefghijkl\n", 10, {"abcdefghi", "jkl"}},
        {"a\r\nb", 10, {"a", "b"}},
        {"a\n\rb", 10, {"a", "b"}},
        {"a\n\nb", 10, {"a", "", "b"}},
        {"a\r\rb\r", 10, {"a", "", "b"}},
        {"", 10, {""}},
    };
    qeltest::TempDir dir;
    for (const Case& c : cases)
    {
        IStream in(kAnyType);
        ASSERT_TRUE(in.Open(W(dir.write("lines.txt", c.bytes))));
        std::vector<std::string> lines;
        char buffer[16];
        // The count ends the loop even if the stream never reports failure.
        for (int guard = 0; guard < 10; ++guard)
        {
            // The filler shows afterwards whether the last, failing call wrote to the buffer.
            std::memset(buffer, '#', sizeof(buffer));
            in.ReadLine(buffer, c.size);
            if (in.fail())
                break;
            lines.push_back(buffer);
        }
        EXPECT_EQ(lines, c.lines) << c.bytes;
        // Once failed, the buffer is left alone.
        EXPECT_EQ(buffer[0], '#');
    }
}

TEST(FileStream, ReadLineOfSizeOneReadsNothing)
{
    qeltest::TempDir dir;
    IStream in(kAnyType);
    ASSERT_TRUE(in.Open(W(dir.write("a.txt", "ab\n"))));
    char buffer[4] = "xyz";
    // There is room only for the NUL, so no character may be consumed: the next GetChar still
    // gives 'a'.
    in.ReadLine(buffer, 1);
    EXPECT_EQ(buffer[0], '\0');
    EXPECT_EQ(buffer[1], 'y');
    EXPECT_EQ(in.GetChar(), 'a');
}

TEST(FileStream, EndOfFileThenShortRead)
{
    qeltest::TempDir dir;
    IStream in(kAnyType);
    ASSERT_TRUE(in.Open(W(dir.write("a.txt", "a"))));
    EXPECT_EQ(in.GetChar(), 'a');
    // Reading at the end returns -1 and sets eof but is not a failure; only the short ReadBytes
    // below is.
    EXPECT_EQ(in.GetChar(), -1);
    EXPECT_FALSE(in.fail());
    EXPECT_TRUE(in.eof());
    // The character pushed back need not be the one that was read, and it can be read even after
    // the end was reached.
    in.UngetChar('z');
    EXPECT_EQ(in.GetChar(), 'z');
    char byte;
    in.ReadBytes(&byte, 1);
    EXPECT_TRUE(in.fail());
    // A failed stream stays failed and reads nothing more.
    in.Seek(0, 0);
    EXPECT_EQ(in.GetChar(), -1);
    EXPECT_TRUE(in.Close());
}

TEST(FileStream, SeekAndTellReachBeyondFourGigabytes)
{
    qeltest::TempDir dir;
    const std::string name = dir.write("sparse.bin", "");
    const std::int64_t size = (std::int64_t(5) << 30) + 2;
    // The file is extended without writing data, and the added range reads as zeros. Its size,
    // 5368709122, does not fit in 32 bits, so a position cut to 32 bits would show.
    ASSERT_EQ(::truncate(name.c_str(), size), 0);
    IStream in(kAnyType);
    ASSERT_TRUE(in.Open(W(name)));
    // The second argument of Seek is the origin: 0 for the start, 1 for the current position, 2
    // for the end.
    in.Seek(0, 2);
    EXPECT_EQ(in.Tell(), size);
    in.Seek(-1, 1);
    EXPECT_EQ(in.GetChar(), 0);
    EXPECT_EQ(in.Tell(), size);
    in.Seek(-3, 0);
    EXPECT_TRUE(in.fail());
}

TEST(FileStream, PrintfWritesWhatWasFormatted)
{
    qeltest::TempDir dir;
    const std::string name = dir.file("out.txt");
    {
        OStream out(kAnyType);
        ASSERT_TRUE(out.Open(W(name)));
        // The %c writes a NUL into the middle of the text, so the output must use the formatted
        // length and not stop at the first NUL.
        out.Printf("x=%d%c|", 5, 0);
        // One call writes at most 1023 characters; the other 977 are dropped.
        out.Printf("%s", std::string(2000, 'q').c_str());
        out.Close();
        // A closed stream writes nothing.
        out.Printf("lost").WriteBytes("lost", 4);
    }
    EXPECT_EQ(qeltest::ReadFile(name), std::string("x=5\0|", 5) + std::string(1023, 'q'));
}

TEST(FileStream, FailedFlushAndCloseAreReported)
{
    qeltest::TempDir dir;
    const UCS2String name = W(dir.file("full.bin"));
    OStream out(kAnyType);
    ASSERT_TRUE(out.Open(name));
    qeltest::FileSizeLimit full(0); // as on a full disk
    out.WriteBytes("data", 4);
    EXPECT_FALSE(out.fail()); // still buffered
    out.Flush();
    EXPECT_TRUE(out.fail());

    // Opening still works under the limit because it writes no data, and it clears the failure.
    // This time Close is the first call that can notice the lost bytes, so its result has to be
    // checked.
    ASSERT_TRUE(out.Open(name));
    out.WriteBytes("data", 4);
    EXPECT_FALSE(out.Close());
}

TEST(MemoryStream, EndOfDataAndBounds)
{
    const unsigned char data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    unsigned char out[8] = {};

    IMemStream s(data, sizeof(data));
    EXPECT_FALSE(s.fail());
    s.Seek(4, 0);
    // Reading exactly up to the end with ReadBytes is no failure, unlike taking the last byte with
    // GetChar below.
    s.ReadBytes(out, 4); // the last four bytes
    EXPECT_FALSE(s.fail());
    EXPECT_EQ(out[3], 8);
    EXPECT_EQ(s.Tell(), 8);

    s.Seek(7, 0);
    EXPECT_EQ(s.GetChar(), 8); // the last byte ends the data
    EXPECT_TRUE(s.fail());
    EXPECT_TRUE(s.eof());
    EXPECT_EQ(s.GetChar(), -1);

    s.Seek(6, 0);
    // The buffer still holds 5 to 8 from the first read; clearing it shows that a refused read
    // copies nothing, not even the two bytes that were left.
    std::memset(out, 0, sizeof(out));
    s.ReadBytes(out, 4); // would pass the end
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(out[0], 0);

    // A count that would wrap the position round is refused too.
    s.Seek(2, 0);
    // Position 2 plus this count wraps round to 0, which a plain "position + count <= size" test
    // would accept.
    s.ReadBytes(out, std::numeric_limits<std::size_t>::max() - 1);
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(out[0], 0);

    s.Seek(0, 0);
    s.UngetChar('x'); // before the start
    EXPECT_TRUE(s.fail());
    // The end is 8, so this goes to position 6 and the next byte is 7. Unlike a file stream, a
    // memory stream reads again after a failure once it has been moved.
    s.Seek(-2, 2);
    EXPECT_EQ(s.Tell(), 6);
    EXPECT_EQ(s.GetChar(), 7);
    // This steps back to position 6, and the relative Seek then skips to 7, whose byte is 8.
    s.UngetChar(0);
    s.Seek(1, 1);
    EXPECT_EQ(s.GetChar(), 8);
    // Moving to the very end counts as a failure here, although the position is kept; a file
    // stream allows it.
    s.Seek(0, 2);
    EXPECT_TRUE(s.fail());
    EXPECT_EQ(s.Tell(), 8);
    // Open and Close change nothing.
    EXPECT_TRUE(s.Open(u"ignored"));
    EXPECT_TRUE(s.Close());
    EXPECT_EQ(s.Tell(), 8);
}

TEST(MemoryStream, EmptyDataReadsNothing)
{
    IMemStream s(nullptr, 0);
    EXPECT_EQ(s.GetChar(), -1);
    EXPECT_TRUE(s.fail());
}

TEST(StreamFactories, RefusedAccessThrowsWithItsMessage)
{
    qeltest::TempDir dir;
    const std::string secret = dir.write("secret.txt", "x");
    // The session refuses paths that begin with the text given, which covers the secret file.
    qeltest::TestSession session(dir.path() + "/");
    struct Case
    {
        bool write;
        std::string expected;
    };
    const Case cases[] = {
        {false, "IO Restrictions prohibit read access to '" + secret + "'"},
        {true, "IO Restrictions prohibit write access to '" + secret + "'"},
    };
    for (const Case& c : cases)
    {
        try
        {
            if (c.write)
                NewOStream(Path(secret.c_str()), kAnyType, false);
            else
                NewIStream(Path(secret.c_str()), kAnyType);
            ADD_FAILURE() << "not refused";
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(std::string(e.what()), c.expected);
            // The fallback 0 differs from the expected code, so a match shows that the exception
            // really carries one.
            EXPECT_EQ(e.code(0), ErrCannotOpenFile);
        }
    }
    // The refusal has to come before the file is opened, because opening it for writing would
    // already have emptied it.
    EXPECT_EQ(qeltest::ReadFile(secret), "x");
}

TEST(StreamFactories, OpenWhatTheSessionAllows)
{
    qeltest::TestSession session;
    qeltest::TempDir dir;
    const std::string name = dir.write("in.txt", "q");

    std::unique_ptr<IStream> in = NewIStream(Path(name.c_str()), 13);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(in->GetChar(), 'q');
    EXPECT_EQ(in->filetype(), 13);
    // A missing file gives a null pointer, while refused access throws, so callers have to handle
    // both.
    EXPECT_EQ(NewIStream(Path(dir.file("missing").c_str()), 13), nullptr);

    std::unique_ptr<OStream> out = NewOStream(Path(name.c_str()), 18, true);
    ASSERT_NE(out, nullptr);
    out->WriteBytes("r", 1);
    // Destroying the stream writes its buffer, which has to happen before the file is read back.
    out.reset();
    EXPECT_EQ(qeltest::ReadFile(name), "qr");
    EXPECT_EQ(NewOStream(Path(dir.file("no/such/folder").c_str()), 18, false), nullptr);

    // The write is asked about twice: by name, then for the folder the open
    // holds; a folder that does not exist is never opened.
    ASSERT_EQ(session.asked.size(), 5u);
    // The five questions are one for each of the two reads, two for the append and one for the
    // path in the missing folder, in that order.
    EXPECT_FALSE(session.asked[0].second);
    EXPECT_TRUE(session.asked[2].second);
    EXPECT_TRUE(session.asked[3].second);
    EXPECT_EQ(session.asked[3].first.substr(session.asked[3].first.rfind('/')), "/in.txt");
}

TEST(StreamFactories, StandardOutputNamesSkipTheSessionOnlyWhenExact)
{
    struct DenyAll : qeltest::TestSession
    {
        bool TestAccessAllowed(const Path& path, bool write) override
        {
            // The base class records the question; its answer is dropped so that anything which
            // reaches the session is refused.
            TestSession::TestAccessAllowed(path, write);
            return false;
        }
    } session;
    EXPECT_TRUE(CheckWriteAccess(u"stdout"));
    EXPECT_TRUE(CheckWriteAccess(u"stderr"));
    EXPECT_NE(NewOStream(Path("stdout"), 18, false), nullptr);
    EXPECT_TRUE(session.asked.empty());

    // Stream names ignore letter case when opened, but this exemption does not: "STDOUT" is put to
    // the session like any other path.
    EXPECT_FALSE(CheckWriteAccess(u"STDOUT"));
    EXPECT_FALSE(CheckWriteAccess(u"stdout2"));
    EXPECT_EQ(session.asked.size(), 2u);
}

TEST(StreamFactories, NeedACurrentSession)
{
    try
    {
        // This needs no session to be current, so the earlier tests must not leave theirs behind.
        // The exception comes before it matters whether the path exists.
        NewIStream(Path("/tmp/x"), 13);
        ADD_FAILURE() << "opened without a session";
    }
    catch (const Exception& e)
    {
        EXPECT_STREQ(e.what(), "connection to backend has been terminated");
    }
}

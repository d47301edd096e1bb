/*
 * Drives text input over files and memory, and text output into files. ITextStream reads block by
 * block, turns CR, LF and mixed pairs into one newline, counts lines from 1, and allows one
 * character to be pushed back and positions to be revisited. Many inputs place a line end, a seek
 * or a missing byte at a block edge, where the state has to survive a refill. The output tests
 * check which newlines gain a CR, and that appending keeps what is there.
 */
#include "base/textstream.h"

#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "support/test_support.h"
#include "test_session.h"

using namespace qel_base;

namespace
{

// Taken from the stream itself, so the edge cases still hit the edge if the buffer size changes.
const std::size_t kBlock = ITextStream::kBufferSize;

UCS2String W(const std::string& s)
{
    return ConvertASCIIToUCS2(s);
}

// Text streams over the same bytes, once from a file and once from memory.
class TextSources
{
public:
    explicit TextSources(const std::string& bytes) : mBytes(bytes), mFile(mDir.write("text.qel", bytes)) {}

    // Opens the file first and then passes ownership of the open stream to the text stream. The
    // name given along is a label for the stream.
    std::unique_ptr<ITextStream> FromFile() const
    {
        std::unique_ptr<IStream> in(new IStream(ITextStream::kFileType));
        EXPECT_TRUE(in->Open(W(mFile)));
        return std::unique_ptr<ITextStream>(new ITextStream(W(mFile), std::move(in)));
    }
    std::unique_ptr<ITextStream> FromMemory() const
    {
        std::unique_ptr<IStream> in(
            new IMemStream(reinterpret_cast<const unsigned char*>(mBytes.data()), mBytes.size()));
        return std::unique_ptr<ITextStream>(new ITextStream(u"memory", std::move(in)));
    }
    // The two streams are independent and both start at the first byte, so each test body runs
    // once per source.
    std::vector<std::unique_ptr<ITextStream>> Both() const
    {
        std::vector<std::unique_ptr<ITextStream>> both;
        both.push_back(FromFile());
        both.push_back(FromMemory());
        return both;
    }
    const std::string& file() const { return mFile; }

private:
    // FromMemory passes a pointer into this string, so it must stay unchanged while a memory
    // stream is read.
    std::string mBytes;
    // Must stay ahead of mFile: members are initialized in order of declaration, and the
    // initializer of mFile writes into this folder.
    qeltest::TempDir mDir;
    std::string mFile;
};

// Everything the stream yields until its end.
std::string ReadAll(ITextStream& s)
{
    std::string text;
    // GetChar returns an int so that the end marker, -1, can be told from a character.
    for (int c = s.GetChar(); c != -1; c = s.GetChar())
        text.push_back(static_cast<char>(c));
    return text;
}

} // namespace

TEST(TextStreamInput, FoldsEveryLineEndAndCountsLines)
{
    TextSources sources("a\r\nb\rc\n\rd\ne");
    for (auto& s : sources.Both())
    {
        EXPECT_EQ(ReadAll(*s), "a\nb\nc\nd\ne");
        EXPECT_EQ(s->line(), 5);
        EXPECT_TRUE(s->AtEnd());
        // Reading at the end is allowed again and again and keeps giving -1.
        EXPECT_EQ(s->GetChar(), -1);
    }
}

TEST(TextStreamInput, EmptyInput)
{
    TextSources sources("");
    for (auto& s : sources.Both())
    {
        EXPECT_TRUE(s->AtEnd());
        EXPECT_EQ(s->GetChar(), -1);
        EXPECT_EQ(s->line(), 1);
    }
}

TEST(TextStreamInput, LineEndsSplitByTheBufferBoundary)
{
    struct Case
    {
        const char* ends;
        const char* folded;
        int lines;
    };
    const Case cases[] = {
        {"\r\n", "\n", 2},
        {"\n\r", "\n", 2},
        {"\r\r", "\n\n", 3},
        {"\n\n", "\n\n", 3},
    };
    for (const Case& c : cases)
    {
        // The first line-end byte is the last byte of the first block.
        const std::string head(kBlock - 1, 'x');
        // The second byte then opens the next block, so the stream must remember over the refill
        // which byte it has just folded.
        TextSources sources(head + c.ends + "y");
        for (auto& s : sources.Both())
        {
            EXPECT_EQ(ReadAll(*s), head + c.folded + "y");
            EXPECT_EQ(s->line(), c.lines);
        }
    }
}

TEST(TextStreamInput, CountsLinesOverManyBlocks)
{
    std::string text;
    int lines = 1;
    for (int i = 0; text.size() < 3 * kBlock; ++i)
    {
        // Lengths from 1 to 97 shift the line ends, so that they meet the block edges at varying
        // places.
        text += std::string(1 + i % 97, 'a');
        // The next line starts with a letter, so a lone CR or LF never pairs with what follows,
        // and each round adds exactly one line.
        text += (i % 3 == 0) ? "\r\n" : (i % 3 == 1) ? "\n" : "\r";
        ++lines;
    }
    TextSources sources(text);
    for (auto& s : sources.Both())
    {
        ReadAll(*s);
        EXPECT_EQ(s->line(), lines);
    }
}

TEST(TextStreamInput, PushBack)
{
    TextSources sources("ab\ncd");
    for (auto& s : sources.Both())
    {
        EXPECT_EQ(s->GetChar(), 'a');
        // There is room for one character only, and it need not be the one that was read. After
        // 'z' the stream goes on with 'b', so the pushed 'a' is gone.
        s->UngetChar('a');
        s->UngetChar('z'); // replaces the first
        EXPECT_FALSE(s->AtEnd());
        EXPECT_EQ(s->GetChar(), 'z');
        EXPECT_EQ(s->GetChar(), 'b');
        EXPECT_EQ(s->GetChar(), '\n');
        EXPECT_EQ(s->line(), 2);
        // Pushing a newline back also takes back its line, from 2 to 1, and reading it again
        // restores the count. Without this a lexer that looks ahead would count lines twice.
        s->UngetChar('\n');
        EXPECT_EQ(s->line(), 1);
        EXPECT_EQ(s->GetChar(), '\n');
        EXPECT_EQ(s->line(), 2);
        EXPECT_EQ(ReadAll(*s), "cd");
        // A pushed back character cancels the end of the text until it has been read.
        s->UngetChar('d');
        EXPECT_FALSE(s->AtEnd());
        EXPECT_EQ(s->GetChar(), 'd');
        EXPECT_TRUE(s->AtEnd());
    }
}

TEST(TextStreamInput, PushedBackLineEndKeepsTheNextLineEnd)
{
    // Each line end already took its partner byte when it was first read; the
    // CR after it is a line end of its own.
    const char* texts[] = {"a\r\rb", "a\r\n\rb", "a\n\rb\n\rc"};
    for (const char* text : texts)
    {
        TextSources sources(text);
        for (auto& s : sources.Both())
        {
            std::string direct;
            {
                // A fresh stream read without any push back supplies the expected text.
                auto plain = sources.FromMemory();
                direct = ReadAll(*plain);
            }
            std::string withUnget;
            for (int c = s->GetChar(); c != -1; c = s->GetChar())
            {
                if (c == '\n')
                {
                    // What goes back is '\n' even where the byte was a CR. In "a\r\rb" the second
                    // CR would then look like its partner, and pairing the two would lose a line.
                    s->UngetChar(c);
                    c = s->GetChar();
                }
                withUnget.push_back(static_cast<char>(c));
            }
            EXPECT_EQ(withUnget, direct) << text;
        }
    }
    TextSources sources("a\r\rb");
    auto s = sources.FromFile();
    ReadAll(*s);
    EXPECT_EQ(s->line(), 3);
}

TEST(TextStreamInput, TellAndSeek)
{
    TextSources sources("abcdef");
    for (auto& s : sources.Both())
    {
        s->GetChar();
        // One character has been read, so the position holds offset 1.
        const TextStreamPosition start = s->Tell();
        s->GetChar();
        s->GetChar();
        EXPECT_EQ(s->Tell().offset, 3);
        // The offset steps back with the pushed character, from 3 to 2.
        s->UngetChar('c');
        EXPECT_EQ(s->Tell().offset, 2);
        // Seeking drops the pending 'c'; otherwise it would come out ahead of "bcdef".
        ASSERT_TRUE(s->Seek(start));
        EXPECT_EQ(ReadAll(*s), "bcdef");
    }
}

TEST(TextStreamInput, SeekReturnsTheSameTextAndLinesOutsideTheBuffer)
{
    std::string text;
    for (int i = 0; text.size() < 2 * kBlock + 100; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    TextSources sources(text);
    for (auto& s : sources.Both())
    {
        // Each of the first lines folds to 7 characters, so 25 of them end inside the fourth line,
        // after "line". The saved position thus has a line number other than 1 to restore.
        for (int i = 0; i < 25; ++i)
            s->GetChar();
        const TextStreamPosition early = s->Tell();
        const std::string expected = ReadAll(*s);
        const std::int64_t lastLine = s->line();

        ASSERT_TRUE(s->Seek(early)); // the buffer has moved on since
        EXPECT_EQ(s->line(), early.line);
        EXPECT_EQ(ReadAll(*s), expected);
        EXPECT_EQ(s->line(), lastLine);

        ASSERT_TRUE(s->Seek(early));
        // Only a few characters lie between the saved position and the seek back to it, so this
        // takes the path without a refill.
        for (int i = 0; i < 10; ++i)
            s->GetChar();
        const TextStreamPosition inside = s->Tell();
        const int next = s->GetChar();
        s->GetChar();
        ASSERT_TRUE(s->Seek(inside)); // still in the buffer
        EXPECT_EQ(s->GetChar(), next);
        // The line moves on only if the character read again was a newline itself.
        EXPECT_EQ(s->Tell().line, inside.line + (next == '\n' ? 1 : 0));
    }
}

TEST(TextStreamInput, FailedSeekLeavesNothingToRead)
{
    TextSources sources("abc");
    auto s = sources.FromFile();
    // A negative offset cannot be reached. The stream does not fall back to its old place but
    // counts as ended, although "abc" was never read.
    EXPECT_FALSE(s->Seek(TextStreamPosition{-5, 1}));
    EXPECT_TRUE(s->AtEnd());
    EXPECT_EQ(s->GetChar(), -1);
}

TEST(TextStreamInput, ShortReadReturnsOnlyRealBytes)
{
    // The file shrinks after the first block was read: the second block then
    // comes up short and only the bytes that are really there may appear.
    const std::string text = std::string(kBlock, 'a') + std::string(100, 'b');
    TextSources sources(text);
    auto s = sources.FromFile();
    // Must follow the creation of the stream, which has read the first block by then. Later reads
    // find 10 bytes where 100 used to be.
    ASSERT_EQ(::truncate(sources.file().c_str(), kBlock + 10), 0);
    EXPECT_EQ(ReadAll(*s), std::string(kBlock, 'a') + std::string(10, 'b'));
    EXPECT_TRUE(s->AtEnd());
    // The offset counts bytes delivered, not the size the file had at the start.
    EXPECT_EQ(s->Tell().offset, static_cast<std::int64_t>(kBlock + 10));
}

TEST(TextStreamInput, ConstructionErrors)
{
    qeltest::TestSession session;
    qeltest::TempDir dir;
    const std::string missing = dir.file("missing.qel");
    struct Case
    {
        // Wrapped in a function so that the constructor runs inside the try block below, not while
        // the table is built.
        std::function<void()> make;
        int code;
        std::string message;
    };
    // Both directions fail in three ways: a file that cannot be opened, a null name and a null
    // stream. The output file cannot be created because its folder "no" does not exist.
    const std::vector<Case> cases = {
        {[&] { ITextStream s(W(missing)); }, ErrCannotOpenFile, "Cannot open file '" + missing + "' for input."},
        {[] { ITextStream s(static_cast<const UCS2*>(nullptr)); }, ErrInvalidParameter, "Invalid parameter."},
        {[] { ITextStream s(u"x", std::unique_ptr<IStream>()); }, ErrInvalidParameter, "Invalid parameter."},
        {[&] { OTextStream s(W(dir.file("no/folder.txt")), 18, false); }, ErrCannotOpenFile,
         "Cannot open file '" + dir.file("no/folder.txt") + "' for output."},
        {[] { OTextStream s(static_cast<const UCS2*>(nullptr), 18, false); }, ErrInvalidParameter,
         "Invalid parameter."},
        {[] { OTextStream s(u"x", std::unique_ptr<OStream>()); }, ErrInvalidParameter, "Invalid parameter."},
    };
    for (const Case& c : cases)
    {
        try
        {
            c.make();
            ADD_FAILURE() << "no exception for " << c.message;
        }
        catch (const Exception& e)
        {
            EXPECT_EQ(e.code(0), c.code) << c.message;
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

TEST(TextStreamInput, RefusedAccessPassesThrough)
{
    qeltest::TempDir dir;
    const std::string name = dir.write("in.qel", "x");
    // The whole folder is denied, so the existing file is refused by the session. That message
    // must reach the caller as it is, not replaced by the one about a file that cannot be opened.
    qeltest::TestSession session(dir.path());
    try
    {
        ITextStream s(W(name));
        ADD_FAILURE() << "not refused";
    }
    catch (const Exception& e)
    {
        EXPECT_EQ(std::string(e.what()), "IO Restrictions prohibit read access to '" + name + "'");
    }
}

TEST(TextStreamInput, OpensItsOwnFile)
{
    qeltest::TestSession session;
    qeltest::TempDir dir;
    const std::string name = dir.write("in.qel", "x\ny");
    ITextStream s(W(name));
    EXPECT_EQ(ReadAll(s), "x\ny");
    EXPECT_EQ(s.name(), W(name));
    // Opening asks the session once, and the flag shows that it asks for reading.
    ASSERT_EQ(session.asked.size(), 1u);
    EXPECT_FALSE(session.asked[0].second);
}

TEST(TextStreamOutput, LineEndsBecomeCrLf)
{
    qeltest::TestSession session;
    qeltest::TempDir dir;
    const std::string name = dir.file("out.txt");
    {
        OTextStream out(W(name), 18, false);
        out.Printf("x=%d\ny\n", 5);
        out.Printf("%s", "tail");
        // PutChar writes its byte as given, so this newline stays a bare LF, while those passed
        // through Printf get a CR in front.
        out.PutChar('\n');
        out.PutChar(0);
        // The stream is still open when the file is compared, so buffered bytes have to be written
        // out first.
        out.Flush();
        // The length of 14 is given because the text ends in a zero byte, which a plain literal
        // would lose.
        EXPECT_EQ(qeltest::ReadFile(name), std::string("x=5\r\ny\r\ntail\n\0", 14));
    }
    {
        // The last argument opens the file for appending, so the new character becomes byte 15.
        // The first stream is already destroyed at this point.
        OTextStream out(W(name), 18, true);
        out.Printf("%s", "+");
    }
    EXPECT_EQ(qeltest::ReadFile(name), std::string("x=5\r\ny\r\ntail\n\0+", 15));
}

/*
 * Checks how TextStreamBuffer breaks text into lines no longer than a set width. Its three outlets
 * receive the input as it came, the text with the added line breaks, and the finished lines one at
 * a time. Recorder overrides all three, so a test can compare them after the same calls.
 * Unfinished text stays in the buffer until a line end, the width or Flush releases it, which is
 * why most tests flush before they compare. The last test prints an excerpt of a file through the
 * raw outlet.
 */
#include "base/textstreambuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "base/exception.h"
#include "support/test_support.h"

namespace
{

// Records what the buffer hands to its outlets.
class Recorder : public qel_base::TextStreamBuffer
{
public:
    // Takes the width first, the reverse of the base class, so that most tests can leave out the
    // size.
    explicit Recorder(unsigned int width, std::size_t size = kDefaultBufferSize) : TextStreamBuffer(size, width) {}

    // Finished lines without their line ends, in the order they were emitted.
    std::vector<std::string> lines;
    std::string text;
    // The input before wrapping, so it must never contain a break the buffer added.
    std::string raw;

protected:
    void EmitLine(const char* t, std::size_t n) override { lines.emplace_back(t, n); }
    void EmitText(const char* t, std::size_t n) override { text.append(t, n); }
    void EmitRaw(const char* t, std::size_t n) override { raw.append(t, n); }
};

// n letters, with blanks only at the given positions.
std::string Letters(std::size_t n, std::vector<std::size_t> blanks)
{
    // Each blank position must be below n, because the string is indexed without a check.
    std::string s;
    for (std::size_t i = 0; i < n; ++i)
        s += static_cast<char>('a' + i % 26);
    for (std::size_t b : blanks)
        s[b] = ' ';
    return s;
}

std::string Without(std::string s, char c)
{
    s.erase(std::remove(s.begin(), s.end(), c), s.end());
    return s;
}

} // namespace

TEST(TextStreamBufferWrap, LinesBeforeAndAfterFlush)
{
    // At width 80 the line breaks before the blank at 70, and that blank opens the next line, so
    // no character is lost.
    const std::string blanks7090 = Letters(100, {70, 90});
    // A blank at 50 is too far from the limit to be used, so the line is cut at 80 exactly.
    const std::string noLateBlank = Letters(100, {50});
    struct Case
    {
        const char* name;
        unsigned int width;
        std::string input;
        std::vector<std::string> linesBeforeFlush;
        std::vector<std::string> linesAfterFlush;
        std::string text; // everything EmitText saw, Flush included
    };
    // In "a\r\nb\n" the CR ends "a" and the LF ends an empty line. Flush adds nothing there, since
    // no text is pending, whereas it closes the waiting "abc" with a newline.
    const Case cases[] = {
        {"break at a blank near the limit",
         80,
         blanks7090,
         {blanks7090.substr(0, 70)},
         {blanks7090.substr(0, 70), blanks7090.substr(70)},
         blanks7090.substr(0, 70) + "\n" + blanks7090.substr(70) + "\n"},
        {"hard cut without a late blank",
         80,
         noLateBlank,
         {noLateBlank.substr(0, 80)},
         {noLateBlank.substr(0, 80), noLateBlank.substr(80)},
         noLateBlank.substr(0, 80) + "\n" + noLateBlank.substr(80) + "\n"},
        {"unfinished text waits for Flush", 80, "abc", {}, {"abc"}, "abc\n"},
        {"each CR and each LF ends a line", 80, "a\r\nb\n", {"a", "", "b"}, {"a", "", "b"}, "a\r\nb\n"},
        {"width 1 cuts every character", 1, "ab c", {"a", "b", " "}, {"a", "b", " ", "c"}, "a\nb\n \nc\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorder out(c.width);
        out.Printf("%s", c.input.c_str());
        EXPECT_EQ(out.lines, c.linesBeforeFlush);
        out.Flush();
        EXPECT_EQ(out.lines, c.linesAfterFlush);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.raw, c.input);
    }
}

TEST(TextStreamBufferWrap, LinesStayWithinWidthAndKeepEveryCharacter)
{
    // A fixed seed makes a failure repeatable.
    std::mt19937 rng(12345);
    // The repeated blanks raise the odds of a break at a blank. The index below leaves out the
    // closing zero of the literal.
    const char alphabet[] = "abcdefghij    \t\n\r";
    for (unsigned int width : {1u, 2u, 3u, 4u, 7u, 17u, 80u})
    {
        std::string input;
        for (int i = 0; i < 3000; ++i)
            input += alphabet[rng() % (sizeof(alphabet) - 1)];
        Recorder out(width);
        // Feed it in uneven pieces through both entry points.
        for (std::size_t at = 0; at < input.size();)
        {
            // Pieces are 1 to 150 characters long, the last one cut to what is left, so line ends
            // and wraps fall inside pieces as well as between them.
            const std::size_t n = std::min<std::size_t>(1 + rng() % 150, input.size() - at);
            const std::string piece = input.substr(at, n);
            if (rng() % 2)
                out.PutText(piece);
            else
                out.Printf("%s", piece.c_str());
            at += n;
        }
        out.Flush();

        std::string joined;
        for (const std::string& line : out.lines)
        {
            EXPECT_LE(line.size(), width) << "width " << width;
            joined += line;
        }
        // Wrapping may only add line breaks. With CR and LF removed from both sides, every other
        // character must still be there in order, blanks and tabs included.
        const std::string plain = Without(Without(input, '\n'), '\r');
        EXPECT_EQ(joined, plain) << "width " << width;
        EXPECT_EQ(Without(Without(out.text, '\n'), '\r'), plain) << "width " << width;
        // Walks through the wrapped text and starts again after each CR or LF, which shows that
        // the breaks in this outlet respect the width too.
        std::size_t column = 0;
        for (char ch : out.text)
        {
            column = (ch == '\n' || ch == '\r') ? 0 : column + 1;
            ASSERT_LE(column, width) << "width " << width;
        }
    }
}

TEST(TextStreamBufferText, PlainTextIsNeverAFormat)
{
    Recorder out(80);
    const std::string outside = "100%s of %d %n %08.3f files";
    // No line end follows, so "%x" lands on the same line, and the percent signs of both must come
    // out untouched.
    out.PutText(outside);
    out.PutLine("%x");
    out.PutLine(std::string("tail"));
    out.Flush();
    EXPECT_EQ(out.lines, (std::vector<std::string>{outside + "%x", "tail"}));
}

TEST(TextStreamBufferText, PutTextTakesAnyLengthPrintfCutsAtTheBuffer)
{
    const std::string longText(20000, 'x');

    Recorder plain(80);
    plain.PutText(longText);
    plain.Flush();
    std::string joined;
    for (const std::string& line : plain.lines)
        joined += line;
    EXPECT_EQ(joined, longText);

    Recorder formatted(80);
    formatted.Printf("%s", longText.c_str());
    formatted.Flush();
    joined.clear();
    for (const std::string& line : formatted.lines)
        joined += line;
    // Printf formats into the buffer, where one place goes to the closing zero, so the text is cut
    // one short of the size. PutText above passed all 20000 characters.
    EXPECT_EQ(joined, std::string(qel_base::TextStreamBuffer::kDefaultBufferSize - 1, 'x'));
}

TEST(TextStreamBufferText, WideWrapStillLeavesRoomInASmallBuffer)
{
    // A width the buffer cannot hold would let an unfinished line fill it,
    // after which every Printf would be cut to nothing.
    Recorder out(1000, 16);
    // The requested 1000 is lowered to 14, two less than the buffer size.
    EXPECT_EQ(out.wrapWidth(), 14u);
    for (int i = 0; i < 10; ++i)
        out.Printf("%s", "abcdefghij");
    out.Printf("%s", "END");
    out.Flush();
    std::string joined;
    for (const std::string& line : out.lines)
        joined += line;
    // Only the tail is compared, as earlier pieces may be cut to the room that was left.
    EXPECT_EQ(joined.substr(joined.size() - 3), "END");
}

TEST(TextStreamBufferText, TooSmallBufferIsRejected)
{
    try
    {
        // The constructor itself must throw, so the next line is reached only when the size was
        // accepted.
        Recorder out(80, 2);
        FAIL() << "no exception";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrInvalidParameter);
    }
}

TEST(TextStreamBufferText, BaseWritesLinesToStandardOutput)
{
    qel_base::TextStreamBuffer out(qel_base::TextStreamBuffer::kDefaultBufferSize, 80);
    // The base class is used directly here and prints for real, so capturing has to start before
    // the first output.
    testing::internal::CaptureStdout();
    out.Printf("one %d\ntwo", 1);
    out.Flush();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "one 1\ntwo\n");
}

TEST(TextStreamBufferFileContext, ExcerptsLeadingUpToThePosition)
{
    qeltest::TempDir dir;
    std::string lf;
    // The first line takes 12 bytes and the others 6 each, which puts "line7" at offset 42.
    for (int i = 1; i <= 9; ++i)
        lf += "line" + std::to_string(i) + (i == 1 ? " first\n" : "\n");
    const std::string lfFile = dir.write("lf.qel", lf);
    const std::string crlfFile = dir.write("crlf.qel", "l1\r\nl2\r\nl3\r\nl4\r\nl5\r\nl6\r\nl7\r\n");
    const std::int64_t line7 = static_cast<std::int64_t>(lf.find("line7"));

    struct Case
    {
        const char* name;
        std::string file;
        std::int64_t offset;
        std::string expected;
    };
    const Case cases[] = {
        {"start of line 7", lfFile, line7, "line3\nline4\nline5\nline6\n"},
        {"third character of line 7", lfFile, line7 + 2, "line3\nline4\nline5\nline6\nli"},
        {"first line, position 5", lfFile, 5, "line1"},
        {"start of the file", lfFile, 0, ""},
        {"line 3 shows what is before it", lfFile, static_cast<std::int64_t>(lf.find("line3")), "line1 first\nline2\n"},
        // Walking backwards each character of a CR LF pair counts, walking
        // forwards the pair is one line end.
        {"CR LF line ends", crlfFile, 24, "l6\n"},
        {"beyond the end starts at the top", lfFile, 100000, "line1 first\nline2\nline3\nline4\nline5\n"},
        {"negative offset", lfFile, -1, ""},
        {"missing file", dir.file("none.qel"), 3, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Recorder out(80);
        out.PrintFileContext(c.file.c_str(), c.offset);
        // The excerpt is checked in the raw outlet, where wrapping cannot have changed it.
        EXPECT_EQ(out.raw, c.expected);
    }
}

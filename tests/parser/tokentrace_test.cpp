// The token reader against recorded traces: for every fragment of a corpus
// of awkward input (number forms, overlong names, every line-end
// convention, the end of a file inside a token, bytes above 126, include
// files and macros that move the reader to another stream, loops that seek
// back), every token with its ids, text, value, line, column, offset and
// stream, and every message of the parse with its position, must be what
// tests/data/parser/token_traces.txt holds. The same fragments placed at
// every offset around the end of the reader's first 64 KiB block must give
// the same trace, moved by the lines and bytes placed before them.
//
// QEL_RECORD_TOKEN_TRACES=<file> writes the traces of this build to <file>
// instead of comparing (for a deliberate change of the reader).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "parser/parsertesthelpers.h"
#include "support/test_support.h"

namespace
{

using namespace qel;
using parsertest::ParserHarness;

struct Case
{
    const char* name;
    std::string scene;
    std::map<std::string, std::string> includes;
    bool movable; ///< the trace is the same after lines put before the fragment
};

std::string Long(char c, std::size_t n)
{
    return std::string(n, c);
}

std::vector<Case> Corpus()
{
    const std::string name255 = "n" + Long('a', 254);
    return {
        {"numbers", "1. .5 1e 1e+ 1e- 1E5 1.5e+3 007 0.5e-2 2E-2 1ex 1e+y 0x 0x1F 9.e3 .5e1 1.e 5.x", {}, true},
        {"number forms",
         "0.1 3.14159265358979323846 9007199254740993 1e22 1e23 123456789e-20 4.9e-324 2.2250738585072014e-308 "
         "123456789012345678901234567890 0.000000000000000000000000000001 1e-400 17976931348623157e292 "
         "00000000000000000000000001.5 "
         "2e308 -1e400",
         {},
         true},
        {"numbers and punctuation", "<1,2,3> 1+2*3 -1 1/2 (4)-.5 2e3+1 1.5.x", {}, true},
        {"long names", name255 + " " + Long('7', 255) + " x", {}, true},
        {"name too long", Long('b', 256) + " 1", {}, true},
        {"number too long", Long('9', 256), {}, true},
        {"line ends", "a\rb\r\nc\n\rd\n\ne\r\rf\n// c\r\ng /* \r\n */ h\n\r\r\ni", {}, true},
        {"identifier at the end", "abc", {}, true},
        {"number at the end", "1 1.5", {}, true},
        {"exponent at the end", "1e", {}, true},
        {"period at the end", "1.", {}, true},
        {"lone period", ".", {}, true},
        {"string at the end", "\"abc", {}, true},
        {"block comment at the end", "/* x", {}, true},
        {"line comment at the end", "1 // x", {}, true},
        {"operators at the end", "< ! /", {}, true},
        {"period then end", "2 .", {}, true},
        {"byte above 126", "1 \x80", {}, true},
        {"bytes above 126 in a name", "a\xC3\xA9", {}, true},
        {"bytes above 126 in strings and comments", "\"\xC3\xA9\" // \xff\n1 /* \xfe */ 2", {}, true},
        {"control bytes", std::string("1\t\0\x1a\v\f2", 7), {}, true},
        {"control byte 1", "3 \x01", {}, true},
        {"byte 127", "4 \x7f", {}, true},
        {"punctuation", "$%&'()*+,/:;?@[\\]^`{|}~ <=>=!=! =<>", {}, true},
        {"words", "sphere box pi x y z red rgb colour color MyName _under my_name9 COLOUR", {}, true},
        {"declared names", "#declare A = 1; #declare V = <1,2,3>; A V #local B = A*2; B local(B) local(A)", {}, true},
        {"strings", "\"a\\\"b\" \"\" \"x\\\\\" \"tab\there\" \"" + Long('s', 255) + "\"", {}, true},
        {"string too long", "\"" + Long('s', 256) + "\"", {}, true},
        {"comments", "/* a /* b */ c */ 1 /**/ 2 /*/ 3 */ 4 //\n5 /* * / */ 6 /*/**/*/ 7", {}, true},
        {"arrays", "#declare Arr = array[3] {1,2,3}; Arr[1] Arr[ 2 ] Arr [0]", {}, true},
        {"periods", "a.b 1.x .y 3 . 4", {}, true},
        {"two periods", "1..2", {}, true},
        {"period after exponent", "1e5.", {}, true},
        {"include",
         "1 #include \"inc.inc\" 2 C 3",
         {{"inc.inc", "#declare C = 4;\r\n5 // comment\r\n6 /* block \r\n */ 7"}},
         true},
        {"include ending in a name", "#include \"end.inc\" 8", {{"end.inc", "#declare E = 1; E"}}, true},
        {"macro from an include",
         "#include \"mac.inc\"\nM(2) 7 M(\n3) 8",
         {{"mac.inc", "#macro M(X)\n X+1 // m\r\n#end\n"}},
         true},
        {"macro", "#macro N() 8 \"s\" 9.5\n#end N() N()\n N()", {}, true},
        {"while", "#declare I=0;\r\n#while (I<3) I\r\n#declare I=I+1;\r\n#end 9", {}, true},
        {"for", "#for (J, 1, 3) J #end 10", {}, true},
        {"conditionals", "#if (0) skipped \"str\" sphere #else taken #end #ifdef(Q) no #else yes #end", {}, true},
        {"object statement",
         "triangle { <-4, 0.658123, -4>, <-4, 0.671846, -3.974684>, <-3.974684, 0.676578, -4> pigment { color rgb "
         "<0.3, 0.7, 0.4> } }\r\n",
         {},
         true},
        {"byte-order mark",
         "\xEF\xBB\xBF"
         "11 x",
         {},
         false},
    };
}

/// Everything the reader set for one token, or one message of the parse.
struct Record
{
    std::string kind; ///< "token" or the message identifier
    std::string file;
    std::int64_t line = 0;
    std::int64_t column = 0;
    std::int64_t position = 0;
    std::string rest; ///< ids, text and value, or the message text
};

std::string FourCC(QELMSType id)
{
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8)
        text += char((id >> shift) & 0xff);
    return text;
}

std::string Escaped(const char* text)
{
    std::string out;
    for (const char* p = text; p != nullptr && *p != '\0'; ++p)
    {
        const unsigned char c = static_cast<unsigned char>(*p);
        char hex[8];
        if (c < 32 || c > 126 || c == '\\' || c == '|')
        {
            std::snprintf(hex, sizeof(hex), "\\x%02x", c);
            out += hex;
        }
        else
            out += char(c);
    }
    return out;
}

/// The trace of a scene: every token until End of File, then every message.
std::vector<Record> Trace(const std::string& scene, const std::map<std::string, std::string>& includes)
{
    ParserHarness harness(scene,
                          [&](parsertest::MemorySceneData& data)
                          {
                              for (const auto& file : includes)
                                  data.files[qel_base::ConvertASCIIToUCS2(file.first)] = file.second;
                          });
    std::vector<Record> records;
    harness.Open(
        [&](Parser& p)
        {
            for (;;)
            {
                p.Read_Token();
                Record r;
                r.kind = "token";
                r.file = p.Token.Source_Stream != nullptr ? qel_base::ConvertUCS2ToASCII(p.Token.Source_Stream->name())
                                                          : std::string("-");
                r.line = p.Token.Token_Line_No;
                r.column = p.Token.Token_Col_No;
                r.position = p.Token.Token_File_Pos;
                char ids[64];
                std::snprintf(ids, sizeof(ids), "%d %d", p.Token.Token_Id, p.Token.Function_Id);
                r.rest = ids;
                r.rest += " text=" + Escaped(p.Token.Token_String);
                if (p.Token.Function_Id == FLOAT_CONSTANT_TOKEN)
                {
                    char value[64];
                    std::snprintf(value, sizeof(value), " value=%a", p.Token.Token_Float);
                    r.rest += value;
                }
                records.push_back(r);
                if (p.Token.Token_Id == END_OF_FILE_TOKEN)
                    break;
            }
        });
    for (const parsertest::Report& report : harness.Collect())
    {
        Record r;
        r.kind = FourCC(report.identifier);
        r.file = report.hasFile ? report.file : "-";
        r.line = report.line;
        r.column = report.column;
        r.position = report.position;
        r.rest = Escaped(report.text.c_str());
        records.push_back(r);
    }
    return records;
}

std::string Format(const Record& r)
{
    char head[160];
    std::snprintf(head, sizeof(head), "%s|%s|%lld|%lld|%lld|", r.kind.c_str(), r.file.c_str(), (long long)r.line,
                  (long long)r.column, (long long)r.position);
    return head + r.rest;
}

std::string FormatAll(const char* name, const std::vector<Record>& records)
{
    std::string out = std::string("== ") + name + "\n";
    for (const Record& r : records)
        out += Format(r) + "\n";
    return out;
}

/// The recorded traces by case name.
std::map<std::string, std::string> RecordedTraces()
{
    std::map<std::string, std::string> traces;
    const std::string text = qeltest::ReadFile(qeltest::DataDir() + "/parser/token_traces.txt");
    std::string name, body;
    std::size_t at = 0;
    while (at < text.size())
    {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        if (line.compare(0, 3, "== ") == 0)
        {
            if (!name.empty())
                traces[name] = body;
            name = line.substr(3);
            body = line + "\n";
        }
        else
            body += line + "\n";
    }
    if (!name.empty())
        traces[name] = body;
    return traces;
}

} // namespace

TEST(TokenTrace, MatchesTheRecordedTraces)
{
    std::string all;
    for (const Case& c : Corpus())
        all += FormatAll(c.name, Trace(c.scene, c.includes));

    const char* record = std::getenv("QEL_RECORD_TOKEN_TRACES");
    if (record != nullptr && record[0] != '\0')
    {
        FILE* file = std::fopen(record, "wb");
        ASSERT_NE(file, nullptr) << record;
        std::fwrite(all.data(), 1, all.size(), file);
        std::fclose(file);
        GTEST_SKIP() << "traces written to " << record;
    }

    const std::map<std::string, std::string> recorded = RecordedTraces();
    ASSERT_FALSE(recorded.empty()) << "tests/data/parser/token_traces.txt is missing";
    for (const Case& c : Corpus())
    {
        const auto found = recorded.find(c.name);
        ASSERT_NE(found, recorded.end()) << c.name;
        EXPECT_EQ(FormatAll(c.name, Trace(c.scene, c.includes)), found->second);
    }
}

TEST(TokenTrace, FragmentsAcrossTheFirstBlockEndReadTheSame)
{
    // The fragment starts a few bytes before the end of the reader's first
    // 65536-byte block, after that many line feeds, so that each of its
    // first bytes in turn is the block's last.
    constexpr std::int64_t kBlock = 65536;
    for (const Case& c : Corpus())
    {
        if (!c.movable)
            continue;
        const std::vector<Record> base = Trace(c.scene, c.includes);
        const std::int64_t reach = std::min<std::int64_t>(std::int64_t(c.scene.size()) + 2, 40);
        for (std::int64_t before = 1; before <= reach; ++before)
        {
            const std::int64_t lines = kBlock - before;
            std::vector<Record> expected = base;
            for (Record& r : expected)
            {
                if (r.file != "scene.qel")
                    continue;
                r.line += lines;
                r.position += lines;
            }
            const std::vector<Record> moved = Trace(std::string(std::size_t(lines), '\n') + c.scene, c.includes);
            ASSERT_EQ(FormatAll(c.name, moved), FormatAll(c.name, expected))
                << c.name << " starting " << before << " bytes before the block end";
        }
    }
}

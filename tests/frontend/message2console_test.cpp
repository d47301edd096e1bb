/*
 * Checks the text that the console writers print for options, messages, times and statistics. A
 * typical test fills an object with keyed values through the Set helpers, hands it to a writer
 * together with a Capture, and compares what Take returns with the expected text, either whole or
 * by searching for lines in it. Keys left unset matter as much as those set, since they bring out
 * the writers' defaults. Whole comparisons cover the spacing too, so moving a column by one space
 * shows up here. Take empties the Capture, so one Capture can serve several calls in a row.
 */
#include "frontend/message2console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"
#include "options_test_support.h"
#include "support/test_support.h"

namespace M2C = qel_frontend::Message2Console;
using qeltest::FourCC;

namespace
{

/// Collects every line the writers print.
class Capture : public qel_base::TextStreamBuffer
{
public:
    Capture() : TextStreamBuffer(kDefaultBufferSize, 1000) {}

    /// Everything printed so far, each line ended by '\n'.
    std::string Take()
    {
        // Pushes text still held by the base class through EmitLine, so that it is in mText before
        // the swap below.
        Flush();
        std::string result;
        // Swapping with an empty string hands the text over and clears the member in one step. The
        // next Take then returns only what was printed since.
        result.swap(mText);
        return result;
    }

protected:
    // Receives one line without its line end, which is added here. The length is what bounds the
    // text, so the code does not count on a terminating zero.
    void EmitLine(const char* text, std::size_t length) override
    {
        mText.append(text, length);
        mText += '\n';
    }

private:
    std::string mText;
};

// The rule of 76 dashes between the sections. Some expected texts below spell it out in full, so a
// change of its width has to be made in both places.
const std::string kDivider(76, '-');

// Options, messages and statistics all start from the same empty object here; the tests tell them
// apart only by the keys they add.
QELMS_Object Object()
{
    return QELMS_Object(QELMSFourCC("ROpt"));
}

// For keys that hold wide text, such as file names. Narrow texts like 'ETxt' are set with
// SetString instead, and the two are different kinds of attribute.
void SetText(QELMS_Object& object, const char* key, const std::string& text)
{
    object.SetUCS2String(FourCC(key), qel_base::ConvertASCIIToUCS2(text).c_str());
}

// Stores a list of narrow texts under the key. An empty vector still stores a list, one without
// entries, which differs from leaving the key out.
void SetList(QELMS_Object& object, const char* key, const std::vector<std::string>& narrow)
{
    QELMS_List list;
    for (const std::string& text : narrow)
    {
        // "#int" stands for an entry that is not a text.
        QELMS_Object holder(QELMSFourCC("tmp_"));
        // The entry goes through a temporary object so that SetInt or SetString gives the
        // attribute its type. Get then takes it out again, ready to be appended to the list.
        if (text == "#int")
            holder.SetInt(QELMSFourCC("text"), 1);
        else
            holder.SetString(QELMSFourCC("text"), text.c_str());
        QELMS_Attribute item;
        holder.Get(QELMSFourCC("text"), item);
        list.Append(item);
    }
    object.Set(FourCC(key), list);
}

/// Sets 64-bit counters.
void SetCounters(QELMS_Object& object, const std::vector<std::pair<const char*, std::int64_t>>& counters)
{
    for (const auto& c : counters)
        object.SetLong(FourCC(c.first), c.second);
}

// Makes one entry of the times in milliseconds: 3723456 is printed as 3723.456 seconds. A negative
// CPU time or a thread count of 0 leaves that key out, which lets a test see what the writer
// prints without it.
QELMS_Object TimeEntry(std::int64_t real, std::int64_t cpu, int threads)
{
    QELMS_Object entry(QELMSFourCC("ETim"));
    entry.SetLong(QELMSFourCC("ReaT"), real);
    if (cpu >= 0)
        entry.SetLong(QELMSFourCC("CPUT"), cpu);
    if (threads > 0)
        entry.SetInt(QELMSFourCC("TSam"), threads);
    return entry;
}

// Searches the whole text, so the argument may be a part of a line or run over several lines.
bool Contains(const std::string& text, const std::string& line)
{
    return text.find(line) != std::string::npos;
}

} // namespace

// ---------------------------------------------------------------------------
// Credits and options

TEST(Message2ConsoleCredits, NamesFourToALineAndLibraries)
{
    QELMS_Object info = Object();
    info.SetString(QELMSFourCC("Core"), "Qelvyne(tm) Ray Tracer Version 0.1.0.gcc12");
    info.SetString(QELMSFourCC("ETxt"), "A build of our own.");
    // The entry that is not a text prints nothing but still uses up one of the four places in a
    // line. Ann, Bob and Dee therefore share the first line, and Eve starts the second.
    SetList(info, "Prim", {"Ann", "Bob", "#int", "Dee", "Eve"});
    // An empty list prints its heading and a blank line. The heading for past contributors appears
    // in the same way although no list is set for it.
    SetList(info, "Asst", {});
    SetList(info, "ILVe", {"ZLib 1.2.13", "Boost 1.74"});
    Capture out;
    M2C::StartupCredits(info, out);
    // A name takes 20 columns: two spaces, then the name padded to 18, so "Ann" is followed by 15
    // spaces. Names given to this helper must not exceed 18 characters, because the subtraction is
    // unsigned.
    const auto name = [](const std::string& n) { return "  " + n + std::string(18 - n.size(), ' '); };
    EXPECT_EQ(out.Take(), "Qelvyne(tm) Ray Tracer Version 0.1.0.gcc12\n"
                          "A build of our own.\n"
                          "\n"
                          "Primary Qelvyne 3.7 Architects/Developers: (Alphabetically)\n" +
                              name("Ann") + name("Bob") + name("Dee") + "\n" + name("Eve") +
                              "\n"
                              "\n"
                              "With Assistance From: (Alphabetically)\n"
                              "\n"
                              "Past Contributors: (Alphabetically)\n"
                              "\n"
                              "Other contributors are listed in the documentation.\n"
                              "\n"
                              "Support libraries used by Qelvyne:\n"
                              "  ZLib 1.2.13\n"
                              "  Boost 1.74\n");
}

// Only the input file, the version and the library paths are set, so the other lines show the
// defaults. The version 3.7 is printed with two decimals, as 3.70.
TEST(Message2ConsoleOptions, ParserOptions)
{
    QELMS_Object options = Object();
    SetText(options, "IFNa", "scene.qel");
    options.SetFloat(QELMSFourCC("Vers"), 3.7f);
    QELMS_List paths;
    QELMS_Attribute path(qel_base::ConvertASCIIToUCS2("/usr/inc/"));
    paths.Append(path);
    QELMS_Attribute number(std::vector<int>{1});
    paths.Append(number); // not a text: an empty path
    options.Set(QELMSFourCC("LibP"), paths);
    Capture out;
    M2C::ParserOptions(options, out);
    // "On " carries a trailing space to be as wide as "Off", and the entry that is not a text
    // leaves a line of four spaces. These spaces are part of the comparison, so an editor that
    // strips them from the literal breaks the test.
    EXPECT_EQ(out.Take(), R"(Parser Options
  Input file: scene.qel (compatible to version 3.70)
  Remove bounds........On 
  Split unions.........Off
  Library paths:
    /usr/inc/
    
  Clock value:    0.000  (Animation off)
)");
}

// With the frames at their defaults and a clock of 0, a single line says that animation is off.
// Either a clock other than 0 or a different frame range brings the full block.
TEST(Message2ConsoleOptions, AnimationOptions)
{
    struct Case
    {
        std::vector<std::pair<const char*, int>> ints;
        // A value of 0 means that 'Clck' is not set at all.
        float clock;
        // When empty, only the frame lines are looked for. That is the case with frames 2 to 9.
        std::string expected;
    };
    // The block for default frames. The clock of 0.5 is what makes it appear, yet the initial and
    // final clocks printed in it stay at 0.000, since they are separate values.
    const std::string block = R"(Animation Options
  Initial Frame:        1  Final Frame:        1
  Frame Step:           1
  Initial Clock:    0.000  Final Clock:    0.000
  Cyclic Animation.....Off  Field render.........Off  Odd lines/frames.....Off
)";
    // The third case stores a frame step of 0 and still expects the step to be printed as 1, the
    // same as when the key is missing.
    const Case cases[] = {
        {{}, 0.0f, "  Clock value:    0.000  (Animation off)\n"},
        {{}, 0.5f, block},
        {{{"FStp", 0}}, 0.5f, block},
        {{{"IFrm", 2}, {"FFrm", 9}, {"FStp", 3}}, 0.0f, ""},
    };
    for (const Case& c : cases)
    {
        QELMS_Object options = Object();
        for (const auto& i : c.ints)
            options.SetInt(FourCC(i.first), i.second);
        if (c.clock != 0.0f)
            options.SetFloat(QELMSFourCC("Clck"), c.clock);
        Capture out;
        M2C::AnimationOptions(options, out);
        const std::string text = out.Take();
        if (!c.expected.empty())
            EXPECT_EQ(text, c.expected);
        else
        {
            EXPECT_TRUE(Contains(text, "  Initial Frame:        2  Final Frame:        9\n  Frame Step:           3\n"))
                << text;
        }
    }
}

TEST(Message2ConsoleOptions, OutputOptionsDefaults)
{
    // An empty object, so each line shows a default: 160 by 120 pixels, PNG, and all streams sent
    // to the console. The missing file name prints as nothing between the dots and the comma. The
    // 24 bpp are three channels of 8 bits.
    QELMS_Object options = Object();
    Capture out;
    M2C::OutputOptions(options, out);
    EXPECT_EQ(out.Take(), R"(Image Output Options
  Image resolution.....160 by 120 (rows 1 to 120, columns 1 to 160).
  Output file.........., 24 bpp PNG
  Dithering............Off
  Graphic display......Off
  Mosaic preview.......Off
  Continued trace......Off
Information Output Options
  All Streams to console..........On 
  Debug Stream to console.........On 
  Fatal Stream to console.........On 
  Render Stream to console........On 
  Statistics Stream to console....On 
  Warning Stream to console.......On 
)");
}

// Each case sets only the keys that matter to it and looks for the lines they affect, so lines
// that have nothing to do with the case can change without failing it.
TEST(Message2ConsoleOptions, OutputOptionsLines)
{
    struct Case
    {
        const char* name;
        // The compression setting 'OFCo' becomes the JPEG quality: 150 is limited to 100, while 1
        // gives the default of 85. The depth 'BPCo' counts per channel, so 16 gives 3 x 16 = 48
        // bpp.
        std::vector<std::pair<const char*, int>> ints;
        // Alpha adds a fourth channel, which turns 24 bpp into 32. With 'GOut' the word
        // "grayscale" takes the place of the bit count.
        std::vector<std::pair<const char*, bool>> bools;
        // Window edges up to 1 are fractions of the image and larger ones are pixel positions. A
        // top of 0.5 in 480 rows gives row 0.5 x 480 + 1 = 241, a bottom of 0.5 in 100 rows ends
        // at row 50, and a right edge of 1.0 is the full width. A left edge of 10 is simply column
        // 10.
        std::vector<std::pair<const char*, float>> floats;
        std::vector<std::string> present;
        // Text that must not occur. The dithering line is left out for JPEG, for EXR and when
        // output to file is disabled.
        std::vector<std::string> absent;
    };
    // The gamma cases cover the choices for 'DGaT': 2 prints the value of 'DGam', 1 prints 1.0,
    // and a missing key prints sRGB. The preview line appears as on when a start size is given,
    // here 8 going down to 2. In the streams case only the warning stream is switched off, and the
    // fatal stream is checked to stay on.
    const Case cases[] = {
        {"JPEG with alpha",
         {{"OFTy", 4}, {"OFCo", 150}},
         {{"OAlp", true}},
         {},
         {"  Output file..........out, 32 bpp, quality 100% with alpha JPEG\n"},
         {"Dithering"}},
        {"JPEG quality", {{"OFTy", 4}, {"OFCo", 1}}, {}, {}, {", 24 bpp, quality 85% JPEG\n"}, {}},
        {"EXR", {{"OFTy", 7}, {"BPCo", 16}}, {}, {}, {"  Output file..........out, 48 bpp EXR\n"}, {"Dithering"}},
        {"grayscale and dither",
         {{"OFTy", 3}, {"DitM", 4}},
         {{"GOut", true}, {"Dith", true}},
         {},
         {"  Output file..........out, grayscale PNG\n", "  Dithering............2x2 Bayer pattern\n"},
         {}},
        {"disabled", {}, {{"OToF", false}}, {}, {"  Output file: Disabled\n"}, {"Dithering", "Output file....."}},
        {"window",
         {{"Widt", 640}, {"Heig", 480}},
         {},
         {{"Top ", 0.5f}, {"Left", 10.0f}},
         {"  Image resolution.....640 by 480 (rows 241 to 480, columns 10 to 640).\n"},
         {}},
        {"fractional end",
         {{"Widt", 100}, {"Heig", 100}},
         {},
         {{"Bott", 0.5f}, {"Righ", 1.0f}},
         {"(rows 1 to 50, columns 1 to 100)"},
         {}},
        {"display gamma",
         {{"DGaT", 2}},
         {{"Disp", true}},
         {{"DGam", 1.8f}},
         {"  Graphic display......On  (gamma: 1.8)\n"},
         {}},
        {"display linear", {{"DGaT", 1}}, {{"Disp", true}}, {}, {"  Graphic display......On  (gamma: 1.0)\n"}, {}},
        {"display sRGB", {}, {{"Disp", true}}, {}, {"  Graphic display......On  (gamma: sRGB)\n"}, {}},
        {"preview and streams",
         {{"PStS", 8}, {"PEnS", 2}},
         {{"ConT", true}, {"WCon", false}},
         {},
         {"  Mosaic preview.......On  (pixel sizes 8 to 2)\n", "  Continued trace......On \n",
          "  Warning Stream to console.......Off\n", "  Fatal Stream to console.........On \n"},
         {}},
    };
    for (const Case& c : cases)
    {
        QELMS_Object options = Object();
        // All cases share this name, including the disabled one, where the file line must not show
        // it.
        SetText(options, "OFNa", "out");
        for (const auto& i : c.ints)
            options.SetInt(FourCC(i.first), i.second);
        for (const auto& b : c.bools)
            options.SetBool(FourCC(b.first), b.second);
        for (const auto& f : c.floats)
            options.SetFloat(FourCC(f.first), f.second);
        Capture out;
        M2C::OutputOptions(options, out);
        const std::string text = out.Take();
        for (const std::string& line : c.present)
            EXPECT_TRUE(Contains(text, line)) << c.name << ": " << line << " in\n" << text;
        for (const std::string& line : c.absent)
            EXPECT_FALSE(Contains(text, line)) << c.name << ": " << line << " in\n" << text;
    }
}

TEST(Message2ConsoleOptions, UnknownDisplayGammaThrows)
{
    QELMS_Object options = Object();
    // The gamma is printed as part of the display line, so the display is switched on to make the
    // writer look at the mode.
    options.SetBool(QELMSFourCC("Disp"), true);
    options.SetInt(QELMSFourCC("DGaT"), 7);
    Capture out;
    try
    {
        M2C::OutputOptions(options, out);
        // Reached only if the writer returns normally. FAIL leaves the test at once.
        FAIL() << "no exception";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Unknown gamma mode in OutputOptions()");
        // The exception carries a text and the name of the function but no error code, so code
        // that handles it cannot tell it apart by number.
        EXPECT_FALSE(e.codevalid());
        EXPECT_STREQ(e.function(), "qel_frontend::Message2Console::OutputOptions");
    }
}

// Besides the defaults, the cases check how values out of range are brought back into range before
// they are printed.
TEST(Message2ConsoleOptions, RenderOptions)
{
    struct Case
    {
        // Quality is held within 0 to 9, so 12 prints as 9 and -3 as 0. A depth of 0 prints as 1,
        // and a sampling method of 7 prints as method 2.
        std::vector<std::pair<const char*, int>> ints;
        // With 'Boun' off, the bounding threshold is dropped from its line. With 'AAJi' off, the
        // jitter reads "Off" even though an amount is set.
        std::vector<std::pair<const char*, bool>> bools;
        // A threshold of 1.5 is limited to 1.000. A negative jitter amount prints as "Off", the
        // same as switching jitter off.
        std::vector<std::pair<const char*, float>> floats;
        std::string lines; // everything after the "Render Options" line
    };
    const Case cases[] = {
        {{}, {}, {}, "  Quality:  9\n  Bounding boxes.......On   Bounding threshold: 1\n  Antialiasing.........Off\n"},
        {{{"Qual", 12}, {"BdTh", 25}},
         {{"Anti", true}},
         {},
         "  Quality:  9\n  Bounding boxes.......On   Bounding threshold: 25\n"
         "  Antialiasing.........On  (Method 1, Threshold 0.300, Depth 3, Jitter 1.00, Gamma 2.50)\n"},
        {{{"Qual", -3}, {"AASM", 7}, {"AADe", 0}},
         {{"Anti", true}, {"Boun", false}},
         {{"AATh", 1.5f}, {"AAJA", 0.5f}, {"AAGa", 1.0f}},
         "  Quality:  0\n  Bounding boxes.......Off\n"
         "  Antialiasing.........On  (Method 2, Threshold 1.000, Depth 1, Jitter 0.50, Gamma 1.00)\n"},
        {{},
         {{"Anti", true}, {"AAJi", false}},
         {{"AAJA", 0.5f}},
         "  Quality:  9\n  Bounding boxes.......On   Bounding threshold: 1\n"
         "  Antialiasing.........On  (Method 1, Threshold 0.300, Depth 3, Jitter Off, Gamma 2.50)\n"},
        {{},
         {{"Anti", true}},
         {{"AAJA", -1.0f}},
         "  Quality:  9\n  Bounding boxes.......On   Bounding threshold: 1\n"
         "  Antialiasing.........On  (Method 1, Threshold 0.300, Depth 3, Jitter Off, Gamma 2.50)\n"},
    };
    for (const Case& c : cases)
    {
        QELMS_Object options = Object();
        for (const auto& i : c.ints)
            options.SetInt(FourCC(i.first), i.second);
        for (const auto& b : c.bools)
            options.SetBool(FourCC(b.first), b.second);
        for (const auto& f : c.floats)
            options.SetFloat(FourCC(f.first), f.second);
        Capture out;
        M2C::RenderOptions(options, out);
        // This writer puts a divider above its heading, unlike the parser, animation and output
        // writers, whose expected texts begin with the heading itself.
        EXPECT_EQ(out.Take(), kDivider + "\nRender Options\n" + c.lines);
    }
}

// ---------------------------------------------------------------------------
// Warnings, errors and debug text

TEST(Message2ConsoleFileMessage, FileLineContextAndText)
{
    qeltest::TempDir dir;
    // The lines start at offsets 0, 4 and 8, so offset 14 is the "x" in the third line. The
    // context for a fatal error ends just before the position, which is why it finishes with
    // "three " and leaves out both the "x" and the fourth line.
    const std::string scene = dir.write("a.qel", "one\ntwo\nthree x\nfour\n");
    struct Case
    {
        int kind;
        std::int64_t line;     // 0: no 'Line'
        std::int64_t position; // -1: no 'FPos'
        bool file;
        std::string expected;
    };
    // The line with the file name needs both the file and the line number; if either is missing,
    // only the message text is printed. The first and last cases differ in nothing but the kind,
    // so they show that the context belongs to the fatal kind and not to a warning. Its heading
    // says 5 lines even though the file has only three up to the position.
    const Case cases[] = {
        {M2C::kWarningKind, 3, 14, true, "File: " + scene + "  Line: 3\nSomething odd\n"},
        {M2C::kWarningKind, 0, -1, true, "Something odd\n"},
        {M2C::kWarningKind, 3, -1, false, "Something odd\n"},
        {M2C::kFatalKind, 3, 14, true,
         "File: " + scene + "  Line: 3\nFile Context (5 lines):\none\ntwo\nthree \nSomething odd\n"},
    };
    for (const Case& c : cases)
    {
        QELMS_Object message = Object();
        message.SetString(QELMSFourCC("ETxt"), "Something odd");
        if (c.file)
            SetText(message, "File", scene);
        // Keys are set only for real values, so 0 for the line and -1 for the position stand for a
        // missing key. A position of 0 would be stored, being the start of the file.
        if (c.line > 0)
            message.SetLong(QELMSFourCC("Line"), c.line);
        if (c.position >= 0)
            message.SetLong(QELMSFourCC("FPos"), c.position);
        Capture out;
        M2C::FileMessage(out, c.kind, message);
        EXPECT_EQ(out.Take(), c.expected);
    }
}

TEST(Message2ConsoleFileMessage, MissingTextThrowsAfterTheFileLine)
{
    QELMS_Object message = Object();
    SetText(message, "File", "b.qel");
    message.SetLong(QELMSFourCC("Line"), 7);
    Capture out;
    // The message has no 'ETxt'. The file line is written before the text is fetched, so it is
    // already in the stream when the exception leaves the writer, and the next check relies on
    // this order.
    EXPECT_THROW(M2C::ErrorMessage(message, out), qel_base::Exception);
    EXPECT_EQ(out.Take(), "File: b.qel  Line: 7\n");

    Capture debug;
    // The same object given to the debug writer does not throw. It prints a fixed line in place of
    // the text, and no file line.
    M2C::DebugMessage(message, debug);
    EXPECT_EQ(debug.Take(), "<Error retrieving debug output>\n");
}

TEST(Message2ConsoleTimes, ElapsedTimeText)
{
    QELMS_Object progress = Object();
    // A missing time counts as zero. The hours are padded to three columns, so the text keeps its
    // width as the time grows.
    EXPECT_EQ(M2C::ElapsedTimeText(progress), "  0:00:00");
    // 3723456 ms are 1 hour (3600000), 2 minutes (120000) and 3.456 seconds. The fraction is cut
    // off.
    progress.SetLong(QELMSFourCC("ReaT"), 3723456);
    EXPECT_EQ(M2C::ElapsedTimeText(progress), "  1:02:03");
}

// ---------------------------------------------------------------------------
// Statistics and times

TEST(Message2ConsoleStatistics, ParserStatisticsWithAndWithoutBsp)
{
    QELMS_Object stats = Object();
    stats.SetInt(QELMSFourCC("FiOb"), 3);
    stats.SetInt(QELMSFourCC("InOb"), 1);
    stats.SetInt(QELMSFourCC("LiSo"), 2);
    // The total is 3 + 1 + 2 = 6. This text is kept apart because the second half of the test
    // expects it again, followed by the lines about the BSP tree.
    const std::string counts = kDivider + "\nParser Statistics\n" + kDivider +
                               "\nFinite Objects:            3\nInfinite Objects:          1\n"
                               "Light Sources:             2\nTotal:                     6\n" +
                               kDivider + "\n";
    // No BSP keys are set yet, so the output has to end after the counts.
    Capture out;
    M2C::ParserStatistics(stats, out);
    EXPECT_EQ(out.Take(), counts);

    // The node counts fit together as in a real tree: 3 split, 3 object and 1 empty node make the
    // total of 7.
    for (const auto& i : std::vector<std::pair<const char*, int>>{
             {"BNod", 7}, {"BSNo", 3}, {"BONo", 3}, {"BENo", 1}, {"BMOb", 4}, {"BMDe", 3}, {"BAbo", 1}})
        stats.SetInt(FourCC(i.first), i.second);
    stats.SetFloat(QELMSFourCC("BAOb"), 1.5f);
    stats.SetFloat(QELMSFourCC("BADe"), 2.25f);
    // Stored as a fraction and printed as a percentage, so 0.5 becomes 50.0%.
    stats.SetFloat(QELMSFourCC("BAAb"), 0.5f);
    stats.SetFloat(QELMSFourCC("BAAO"), 2.0f);
    // The first Take emptied the Capture, so the text compared below comes from this call alone.
    M2C::ParserStatistics(stats, out);
    EXPECT_EQ(out.Take(), counts + R"(BSP Split Nodes:           3
BSP Object Nodes:          3
BSP Empty Nodes:           1
BSP Total Nodes:           7
----------------------------------------------------------------------------
BSP Objects/Node Average:           1.50          Maximum:               4
BSP Tree Depth Average:             2.25          Maximum:               3
BSP Max Depth Stopped Nodes:           1 (50.0%)   Objects/Node:       2.00
----------------------------------------------------------------------------
)");
}

TEST(Message2ConsoleTimes, ParserAndRenderTimes)
{
    QELMS_Object stats = Object();
    // An hour, two minutes and three seconds of real time, and twice as much CPU time on two
    // threads. No entry is set for bounding, which therefore reads "No bounding".
    QELMS_Object parse = TimeEntry(3723456, 7446912, 2);
    stats.Set(QELMSFourCC("ParT"), parse);
    Capture out;
    M2C::ParserTimes(stats, out);
    EXPECT_EQ(out.Take(), R"(Parser Time
  Parse Time:       1 hours  2 minutes  3 seconds (3723.456 seconds)
              using 2 thread(s) with 7446.912 CPU-seconds total
  Bounding Time:    No bounding
)");

    QELMS_Object render = Object();
    // With neither CPU time nor threads in the entry, the writer assumes one thread and leaves out
    // the part about CPU seconds. The 50 ms show up only in the fraction, as 0.050 seconds.
    QELMS_Object trace = TimeEntry(50, -1, 0);
    render.Set(QELMSFourCC("TraT"), trace);
    M2C::RenderTimes(render, out);
    EXPECT_EQ(out.Take(), R"(Render Time:
  Photon Time:      No photons
  Radiosity Time:   No radiosity
  Trace Time:       0 hours  0 minutes  0 seconds (0.050 seconds)
              using 1 thread(s)
)");
}

TEST(Message2ConsoleStatistics, RenderStatisticsOfAnEmptyPartialRender)
{
    // No pixels out of 640 x 480 were rendered, so the heading says that the image is partial.
    QELMS_Object stats = Object();
    stats.SetInt(QELMSFourCC("Widt"), 640);
    stats.SetInt(QELMSFourCC("Heig"), 480);
    // With 0 pixels the samples per pixel cannot be divided out and print as "-".
    SetCounters(stats, {{"Pixe", 0}, {"PixS", 0}, {"Rays", 0}, {"RSav", 0}});
    Capture out;
    M2C::RenderStatistics(stats, out);
    const std::string d = kDivider + "\n";
    // Blocks without data drop their lines but not their dividers, which is why several dividers
    // follow one another at the end.
    EXPECT_EQ(out.Take(), d + "Render Statistics (Partial Image Rendered)\nImage Resolution 640 x 480\n" + d +
                              "Pixels:                0   Samples:               0   Smpls/Pxl: -\n"
                              "Rays:                  0   Saved:                 0   Max Level: 0/0\n" +
                              d + "Ray->Shape Intersection          Tests       Succeeded  Percentage\n" + d + d + d +
                              d);
}

TEST(Message2ConsoleStatistics, RenderStatisticsWithEveryBlock)
{
    QELMS_Object stats = Object();
    // 4 x 2 pixels match the 8 in 'Pixe', so the heading does not mention a partial image. The 16
    // samples give 16 / 8 = 2.00 per pixel.
    stats.SetInt(QELMSFourCC("Widt"), 4);
    stats.SetInt(QELMSFourCC("Heig"), 2);
    stats.SetInt(QELMSFourCC("TLev"), 3);
    stats.SetInt(QELMSFourCC("MaxL"), 5);
    // Counters of 0 such as 'FVMC' and 'TraR' check that their lines are left out. Other lines are
    // worked out: 400 samples calculated and 100 reused give 400 / 500 = 80 %, and 400 less 50
    // discarded leaves 350, or 35.00 for each of the 10 octree nodes. Of 80 blocks examined 20
    // pass the last test, so 60 (75 %) are rejected. Depth 0 gives 300 / 360 = 83.33 %, and the
    // final pass 100 / 140 = 71.43 %.
    SetCounters(stats, {{"Pixe", 8},    {"PixS", 16},  {"Rays", 30},  {"RSav", 2},  {"IFRo", 4},    {"FVMC", 0},
                        {"CrCT", 10},   {"CrCS", 5},   {"PnmT", 0},   {"REli", 0},  {"MeIn", 10},   {"MeSa", 25},
                        {"ShdT", 100},  {"ShdS", 40},  {"ShdC", 7},   {"RflR", 5},  {"IReR", 2},    {"RfrT", 3},
                        {"TraR", 0},    {"RGCt", 400}, {"RRCt", 100}, {"RUCo", 50}, {"RYCt", 1000}, {"ROcN", 10},
                        {"ROcL", 80},   {"ROc0", 80},  {"ROc1", 60},  {"ROc2", 0},  {"ROc5", 20},   {"RGCT", 300},
                        {"RRCT", 60},   {"RYCT", 900}, {"RGCF", 100}, {"RRCF", 40}, {"RYCF", 100},  {"RS10", 100},
                        {"RS20", 50},   {"RS11", 10},  {"RS50", 5},   {"RS14", 3},  {"RSF0", 200},  {"RSF2", 7},
                        {"PSho", 1000}, {"PSto", 900}, {"MPSt", 0},   {"GPCn", 5}});
    // Weights are set for depths 0 and 2 only, so the other columns of the weight line show "-".
    stats.SetFloat(QELMSFourCC("RWt0"), 0.5f);
    stats.SetFloat(QELMSFourCC("RWt2"), 0.25f);
    QELMS_List rows;
    // Appends one row of the intersection table. The percentage is worked out by the writer: 25 of
    // 100 prints as 25.00.
    const auto row = [&rows](const std::string& name, std::int64_t tests, std::int64_t succeeded)
    {
        QELMS_Object r(QELMSFourCC("ISta"));
        r.SetString(QELMSFourCC("ONam"), name.c_str());
        r.SetLong(QELMSFourCC("ITst"), tests);
        r.SetLong(QELMSFourCC("ISuc"), succeeded);
        rows.Append(r);
    };
    row("Sphere", 100, 25);
    // A shape without tests gets no row, which also avoids a percentage of zero tests.
    row("Box", 0, 0);
    row(std::string(40, 'n'), 10, 10); // too long a name prints empty
    stats.Set(QELMSFourCC("OISt"), rows);
    Capture out;
    M2C::RenderStatistics(stats, out);
    // In the pass table, 'RS10' is pass 1 at depth 0, 'RS14' is pass 1 at depth 4 and above, and
    // 'RSF0' is the final pass. Passes 3 and 4 and depth 3 have no samples and are left out, while
    // an empty cell in a row that is shown prints "-". The first column adds up to 100 + 50 + 5 +
    // 200 = 355, the first row to 100 + 10 + 3 = 113, and both directions meet at 375.
    EXPECT_EQ(out.Take(), R"(----------------------------------------------------------------------------
Render Statistics
Image Resolution 4 x 2
----------------------------------------------------------------------------
Pixels:                8   Samples:              16   Smpls/Pxl: 2.00
Rays:                 30   Saved:                 2   Max Level: 3/5
----------------------------------------------------------------------------
Ray->Shape Intersection          Tests       Succeeded  Percentage
----------------------------------------------------------------------------
Sphere                             100              25     25.00
                                    10              10    100.00
----------------------------------------------------------------------------
Isosurface roots:                 4
----------------------------------------------------------------------------
Crackle Cache Queries:              10
Crackle Cache Hits:                  5 ( 50 percent)
----------------------------------------------------------------------------
Media Intervals:                 10   Media Samples:                25 (2.50)
Shadow Ray Tests:               100   Succeeded:                    40
Shadow Cache Hits:                7
Reflected Rays:                   5   Total Internal:                2
Refracted Rays:                   3
----------------------------------------------------------------------------
Radiosity samples calculated:              400 (80.00 %)
  discarded due to low quality:             50
  retained for re-use:                     350
Radiosity samples reused:                  100
Radiosity sample rays shot:               1000
Radiosity octree nodes:                     10
Radiosity octree samples/node:           35.00
Radiosity blocks examined:                  80
Radiosity blocks passed test 0:             80 (100.00 %)
Radiosity blocks passed test 1:             60 (75.00 %)
Radiosity blocks passed test 5:             20 (25.00 %)
Radiosity blocks rejected:                  60 (75.00 %)
----------------------------------------------------------------------------
Radiosity Depth 0 calculated:              300 (83.33 %)
Radiosity Depth 0 reused:                   60
Radiosity Depth 0 rays shot:               900
----------------------------------------------------------------------------
Radiosity (final) calculated:              100 (71.43 %)
Radiosity (final) reused:                   40
Radiosity (final) rays shot:               100
----------------------------------------------------------------------------
  Pass     Depth 0    Depth 1    Depth 2   Depth 4+           Total
----------------------------------------------------------------------------
  1            100         10          -          3             113
  2             50          -          -          -              50
  5+             5          -          -          -               5
  Final        200          -          7          -             207
----------------------------------------------------------------------------
  Total        355         10          7          3             375
  Weight     0.500          -      0.250          - 
----------------------------------------------------------------------------
Number of photons shot:            1000
Surface photons stored:             900
Gather function called:               5
----------------------------------------------------------------------------
----------------------------------------------------------------------------
)");
}

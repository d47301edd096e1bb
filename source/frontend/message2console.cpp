// The report writers (see message2console.h).
#include "frontend/message2console.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "base/exception.h"
#include "base/safemath.h"
#include "base/stringutilities.h"
#include "qelms/messagecatalogue.h"

namespace qel_frontend
{

namespace msgkey = qel::msgkey;
namespace outputtype = qel::outputtype;

namespace Message2Console
{

namespace
{

// Turns message objects into the text of the console report. The writers read keyed attributes
// from a QELMS_Object through the small fetch helpers, fall back to a default when a key is
// missing or holds an unexpected type, and append formatted lines to the caller's
// TextStreamBuffer. No state is kept between calls, so the order of the report is simply the order
// in which the writers are called. The fetch helpers turn library exceptions into a false result;
// only OutputOptions and FileMessage raise exceptions of their own, and by then part of their text
// may already be in the buffer.
const char* const kDivider = "----------------------------------------------------------------------------\n";

/// What the scene's parse start uses when no bounding threshold is given.
constexpr int kDefaultBoundingThreshold = 1;

/// Messages keep at most this many characters of a text.
constexpr std::size_t kMaxText = 1023;

/// A copy of one attribute, with its raw record readable.
class RawValue : public QELMS_Attribute
{
public:
    // Hands out a reference into this object, so the RawValue must outlive any use of it. The
    // converters below copy bytes or characters out while it is still in scope.
    const QELMSValue& raw() const { return mValue; }
};

// Reads one attribute without letting an exception out. An absent key is filtered by HasKey before
// Get is tried, and a failing Get counts as absent too, so callers need just one fallback path.
// After false, the content of value must not be used.
bool Fetch(QELMS_Object& object, QELMSType key, RawValue& value)
{
    if (!object.HasKey(key))
        return false;
    try
    {
        object.Get(key, value);
        return true;
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
}

// List counterpart of Fetch. The loops in this code count n from 1 up to and including
// GetListSize. A false result concerns this entry alone, so a loop can go on with the next one.
bool FetchNth(QELMS_List& list, int n, RawValue& value)
{
    try
    {
        list.GetNth(n, value);
        return true;
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
}

/// The list under the key; false when there is none.
bool FetchList(QELMS_Object& object, QELMSType key, QELMS_List& list)
{
    if (!object.HasKey(key))
        return false;
    try
    {
        object.Get(key, list);
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
    // A successful Get is not taken as proof of the type: the result must report itself as a list
    // before a caller asks for its size or entries.
    return list.GetValueType() == kQELMSTypeList;
}

/// The sub-object under the key; false when there is none.
bool FetchObject(QELMS_Object& object, QELMSType key, QELMS_Object& sub)
{
    if (!object.HasKey(key))
        return false;
    try
    {
        object.Get(key, sub);
    }
    catch (const qel_base::Exception&)
    {
        return false;
    }
    // Same check as in FetchList, for the object type. TimeEntry relies on it to choose between
    // the time lines and the absence line.
    return sub.GetValueType() == kQELMSTypeObject;
}

/// Any integer or float value as a double.
bool AsNumber(const QELMSValue& value, double& number)
{
    // Every branch below dereferences data, so a null pointer has to be refused first.
    if (value.data == nullptr)
        return false;
    // Type and size must both match before bytes are read, so a record with a wrong length is
    // refused instead of being read past its end. Types not tested here, such as booleans and
    // texts, end in false, and number is then left unchanged.
    if (value.type == kQELMSTypeInt4 && value.size == 4)
    {
        std::int32_t v;
        // Copied with memcpy because data is an untyped pointer with no promise of alignment; a
        // cast and direct read could be undefined behaviour. The other branches do the same.
        std::memcpy(&v, value.data, sizeof(v));
        number = v;
        return true;
    }
    if (value.type == kQELMSTypeInt8 && value.size == 8)
    {
        std::int64_t v;
        std::memcpy(&v, value.data, sizeof(v));
        // A double holds integers exactly only up to 2^53, so larger counts are rounded here. Long
        // reads the bytes again for that reason.
        number = static_cast<double>(v);
        return true;
    }
    if (value.type == kQELMSTypeFloat4 && value.size == 4)
    {
        float v;
        std::memcpy(&v, value.data, sizeof(v));
        number = v;
        return true;
    }
    return false;
}

// Any stored numeric type is accepted, so a count sent as an integer and one sent as a float are
// both usable. The absent value covers a missing key, a failed read and a non-numeric type alike.
double Number(QELMS_Object& object, QELMSType key, double absent)
{
    RawValue value;
    double number = 0.0;
    return Fetch(object, key, value) && AsNumber(value.raw(), number) ? number : absent;
}

// Goes through double and then saturates, so a 64-bit or float value outside the int range ends at
// a limit of that range instead of wrapping. The absent value is returned as given, without any
// range check.
int Integer(QELMS_Object& object, QELMSType key, int absent)
{
    RawValue value;
    double number = 0.0;
    return Fetch(object, key, value) && AsNumber(value.raw(), number) ? qel_base::SaturateToInt32(number) : absent;
}

// Reads a 64-bit integer without losing digits. AsNumber serves first as the validity check and as
// the conversion for the other numeric types.
std::int64_t Long(QELMS_Object& object, QELMSType key, std::int64_t absent)
{
    RawValue value;
    double number = 0.0;
    if (!Fetch(object, key, value) || !AsNumber(value.raw(), number))
        return absent;
    // AsNumber has already confirmed a non-null pointer and a size of 8 for this type, so the copy
    // below stays in bounds. Without this branch 2^53 + 1 would come back as 2^53.
    if (value.raw().type == kQELMSTypeInt8)
    {
        std::int64_t exact;
        std::memcpy(&exact, value.raw().data, sizeof(exact));
        return exact;
    }
    return qel_base::SaturatingCast<std::int64_t>(number);
}

/// True or false when the key holds a boolean; `absent` otherwise.
bool Boolean(QELMS_Object& object, QELMSType key, bool absent)
{
    RawValue value;
    // Numbers are not accepted as booleans: an integer 0 or 1 under the key yields the absent
    // value. The size and pointer tests must come before the single byte is read below.
    if (!Fetch(object, key, value) || value.raw().type != kQELMSTypeBool || value.raw().size < 1 ||
        value.raw().data == nullptr)
        return absent;
    return *static_cast<const unsigned char*>(value.raw().data) != 0;
}

/// Whether the key holds false (a boolean that is false).
bool IsFalse(QELMS_Object& object, QELMSType key)
{
    // Passing true as the absent value makes a missing or non-boolean key count as not false.
    // Options tested this way are therefore on unless the message switches them off explicitly.
    return !Boolean(object, key, true);
}

/// An 8-bit text of at most `maxBytes` bytes, terminator included.
bool NarrowText(const QELMSValue& value, std::size_t maxBytes, std::string& text)
{
    // The sign is tested before the cast, since a negative size would turn into a huge unsigned
    // number. A text over the limit is refused whole, not shortened; ShortText is the helper that
    // shortens.
    if (value.type != kQELMSTypeCString || value.size < 0 || static_cast<std::size_t>(value.size) > maxBytes)
        return false;
    const char* data = static_cast<const char*>(value.data);
    // A null pointer is treated as zero bytes and gives an empty text with a true result. The copy
    // ends at the first zero byte or at the recorded size, so a missing terminator does no harm.
    const std::size_t size = data != nullptr ? static_cast<std::size_t>(value.size) : 0;
    text.assign(data, std::find(data, data + size, '\0'));
    return true;
}

/// A 16-bit text of at most `maxBytes` bytes, terminator included, as a
/// narrow string.
bool WideText(const QELMSValue& value, std::size_t maxBytes, std::string& text)
{
    if (value.type != kQELMSTypeUCS2String || value.size < 0 || static_cast<std::size_t>(value.size) > maxBytes)
        return false;
    qel_base::UCS2String wide;
    // Two bytes make one unit, and an odd byte at the end is dropped: a size of 7 gives 3 units.
    // Null data gives 0 units and so an empty text.
    const std::size_t units = value.data != nullptr ? static_cast<std::size_t>(value.size) / 2 : 0;
    for (std::size_t i = 0; i < units; ++i)
    {
        qel_base::UCS2 unit;
        // Each unit is copied bytewise, again because the data may not be aligned for 16-bit
        // reads. The loop stops at the first zero unit, so anything stored after the terminator is
        // ignored.
        std::memcpy(&unit, static_cast<const unsigned char*>(value.data) + 2 * i, sizeof(unit));
        if (unit == 0)
            break;
        wide.push_back(unit);
    }
    text = qel_base::ConvertUCS2ToASCII(wide);
    return true;
}

/// A text attribute cut at kMaxText characters; false when absent.
bool ShortText(QELMS_Object& object, QELMSType key, std::string& text)
{
    RawValue value;
    // The limit is half the range of size_t, which in practice switches off NarrowText's length
    // check. An overlong text is thus kept and cut below, where a tight limit would have lost it
    // entirely.
    if (!Fetch(object, key, value) || !NarrowText(value.raw(), static_cast<std::size_t>(-1) / 2, text))
        return false;
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    return true;
}

/// A 16-bit text attribute; empty when absent, unreadable or too long.
std::string WideTextOrEmpty(QELMS_Object& object, QELMSType key, std::size_t maxBytes)
{
    RawValue value;
    std::string text;
    // The empty result does not tell the caller why there is no text. The report then shows a
    // blank where the name would stand. The limit is in bytes, so 2048 allows 1024 units.
    if (!Fetch(object, key, value) || !WideText(value.raw(), maxBytes, text))
        text.clear();
    return text;
}

/// Four names to a line, each in 18 columns; unreadable entries leave their
/// place empty but count toward the four.
void PrintNames(QELMS_Object& object, QELMSType key, qel_base::TextStreamBuffer& tsb)
{
    QELMS_List list;
    if (!FetchList(object, key, list))
        return;
    // The list is numbered from 1, which lets the line break below be found with a plain
    // remainder.
    const int count = list.GetListSize();
    for (int i = 1; i <= count; ++i)
    {
        RawValue item;
        std::string name;
        if (FetchNth(list, i, item) && NarrowText(item.raw(), 1023, name))
            tsb.Printf("  %-18s", name.c_str());
        // With 6 names the breaks come after entry 4 and entry 6; with 8 names they come after 4
        // and 8, and the second condition adds no extra break because both are one test. This runs
        // even for an unreadable entry, so the last line is still ended.
        if (i % 4 == 0 || i == count)
            tsb.Printf("\n");
    }
}

/// Whole seconds of a millisecond count; negative counts read as 0.
std::int64_t Milliseconds(QELMS_Object& object, QELMSType key)
{
    // The result stays in milliseconds; callers divide by 1000 and use the remainder for the
    // fraction. Clamping at 0 keeps the remainders non-negative, which the zero-padded fields
    // need.
    return std::max<std::int64_t>(0, Long(object, key, 0));
}

// Caps at the upper end only, so it is meant for non-negative input, as Milliseconds delivers.
// Needed because the Printf formats take int while the times are 64-bit.
int ToInt(std::int64_t value)
{
    return static_cast<int>(std::min<std::int64_t>(value, INT32_MAX));
}

/// One time entry: its time line and its thread line, or its absence line.
void TimeEntry(QELMS_Object& object, QELMSType key, const char* noneLine, int which, qel_base::TextStreamBuffer& tsb)
{
    QELMS_Object entry;
    // A missing sub-object means the phase did not run, so the caller's complete line, newline
    // included, replaces both output lines.
    if (!FetchObject(object, key, entry))
    {
        tsb.Printf("%s", noneLine);
        return;
    }
    // The arithmetic stays in 64 bits and is narrowed only for printing. For 3725042 ms, s is
    // 3725, hours 1, minutes 62 - 60 = 2, seconds 5 and fraction 42, which prints as 1 hours 2
    // minutes 5 seconds (3725.042 seconds).
    const std::int64_t ms = Milliseconds(entry, msgkey::RealTime);
    const std::int64_t s = ms / 1000;
    const int hours = ToInt(s / 3600);
    const int minutes = ToInt(s / 60 - (s / 3600) * 60);
    const int seconds = ToInt(s % 60);
    const int total = ToInt(s);
    const int fraction = ToInt(ms % 1000);
    // The index picks the label and has to agree with the numbers passed by ParserTimes (0 and 1)
    // and RenderTimes (2 to 4). Any other number ends up with the trace label.
    switch (which)
    {
    case 0:
        tsb.Printf("  Parse Time:     %3d hours %2d minutes %2d seconds (%d.%03d seconds)\n", hours, minutes, seconds,
                   total, fraction);
        break;
    case 1:
        tsb.Printf("  Bounding Time:  %3d hours %2d minutes %2d seconds (%d.%03d seconds)\n", hours, minutes, seconds,
                   total, fraction);
        break;
    case 2:
        tsb.Printf("  Photon Time:    %3d hours %2d minutes %2d seconds (%d.%03d seconds)\n", hours, minutes, seconds,
                   total, fraction);
        break;
    case 3:
        tsb.Printf("  Radiosity Time: %3d hours %2d minutes %2d seconds (%d.%03d seconds)\n", hours, minutes, seconds,
                   total, fraction);
        break;
    default:
        tsb.Printf("  Trace Time:     %3d hours %2d minutes %2d seconds (%d.%03d seconds)\n", hours, minutes, seconds,
                   total, fraction);
        break;
    }
    // The thread count is taken from the TimeSamples key, with 1 when there is none.
    const int threads = Integer(entry, msgkey::TimeSamples, 1);
    // The presence of the key decides, not its value: a CPU time of 0 still prints as 0.000
    // CPU-seconds, while a missing key gives the shorter line.
    if (entry.HasKey(msgkey::CpuTime))
    {
        const std::int64_t cpu = Milliseconds(entry, msgkey::CpuTime);
        tsb.Printf("              using %d thread(s) with %d.%03d CPU-seconds total\n", threads, ToInt(cpu / 1000),
                   ToInt(cpu % 1000));
    }
    else
        tsb.Printf("              using %d thread(s)\n", threads);
}

/// Part of a whole in percent.
double Percent(double part, double whole)
{
    return part * 100.0 / whole;
}

} // namespace

// Both texts are four characters wide, which keeps options that share a line in their columns.
// They are string literals, so the returned pointer stays valid and several results can be used in
// one Printf.
const char* OnOffText(QELMS_Object& object, QELMSType key, bool absent)
{
    return Boolean(object, key, absent) ? ".On " : ".Off";
}

// ---------------------------------------------------------------------------
// Credits and options

void StartupCredits(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    // One string serves both lines, because ShortText overwrites it on success. A line whose text
    // is missing is left out completely. The text is passed as an argument to "%s", so percent
    // signs in it are not read as format codes.
    std::string text;
    if (ShortText(object, msgkey::CoreVersion, text))
        tsb.Printf("%s\n", text.c_str());
    if (ShortText(object, msgkey::ErrorText, text))
        tsb.Printf("%s\n", text.c_str());

    tsb.Printf("\n");
    tsb.Printf("Primary Qelvyne 3.7 Architects/Developers: (Alphabetically)\n");
    // The heading above is printed even if the list is missing or empty; PrintNames then adds
    // nothing.
    PrintNames(object, msgkey::PrimaryDevelopers, tsb);
    tsb.Printf("\n");
    tsb.Printf("With Assistance From: (Alphabetically)\n");
    PrintNames(object, msgkey::AssistedBy, tsb);
    tsb.Printf("\n");
    tsb.Printf("Past Contributors: (Alphabetically)\n");
    PrintNames(object, msgkey::Contributors, tsb);
    tsb.Printf("\n");
    tsb.Printf("Other contributors are listed in the documentation.\n");
    tsb.Printf("\n");

    QELMS_List libraries;
    // Unlike the name lists, this block loses its heading too when there is nothing to list.
    if (FetchList(object, msgkey::LibraryVersions, libraries) && libraries.GetListSize() > 0)
    {
        tsb.Printf("Support libraries used by Qelvyne:\n");
        const int count = libraries.GetListSize();
        for (int i = 1; i <= count; ++i)
        {
            RawValue item;
            std::string line;
            // An unreadable entry is skipped without a line, in contrast to the library paths in
            // ParserOptions, where it leaves an empty one.
            if (FetchNth(libraries, i, item) && NarrowText(item.raw(), 1023, line))
                tsb.Printf("  %s\n", line.c_str());
        }
    }
}

// Writes the input file, the parser switches and the library paths, then passes the same object to
// AnimationOptions, so a caller gets both blocks from this one call.
void ParserOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("Parser Options\n");
    const std::string input = WideTextOrEmpty(object, msgkey::InputFileName, 2048);
    // Only the presence of the key is tested. A version that cannot be read as a number is printed
    // as 0.00.
    if (object.HasKey(msgkey::Version))
        tsb.Printf("  Input file: %s (compatible to version %1.2f)\n", input.c_str(),
                   Number(object, msgkey::Version, 0.0));
    else
        tsb.Printf("  Input file: %s\n", input.c_str());
    tsb.Printf("  Remove bounds.......%s\n  Split unions........%s\n", OnOffText(object, msgkey::RemoveBounds, true),
               OnOffText(object, msgkey::SplitUnions, false));

    tsb.Printf("  Library paths:\n");
    QELMS_List paths;
    if (FetchList(object, msgkey::LibraryPath, paths))
    {
        const int count = paths.GetListSize();
        for (int i = 1; i <= count; ++i)
        {
            RawValue item;
            std::string path;
            // Clearing the path makes an unreadable or overlong entry appear as a blank line, so
            // the number of lines still equals the number of entries in the list.
            if (!FetchNth(paths, i, item) || !WideText(item.raw(), 2048, path))
                path.clear();
            tsb.Printf("    %s\n", path.c_str());
        }
    }
    AnimationOptions(object, tsb);
}

void AnimationOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    const int initialFrame = Integer(object, msgkey::InitialFrame, 1);
    const int finalFrame = Integer(object, msgkey::FinalFrame, 1);
    const double clock = Number(object, msgkey::Clock, 0.0);
    // The short form needs all three values at their defaults. A single frame with a clock of 0.5
    // still prints the full animation block. The exact comparison is fine here, since the absent
    // value is exactly 0.0.
    if (initialFrame == 1 && finalFrame == 1 && clock == 0.0)
    {
        tsb.Printf("  Clock value: %8.3f  (Animation off)", clock);
        tsb.Printf("\n");
        return;
    }
    tsb.Printf("Animation Options\n");
    tsb.Printf("  Initial Frame: %8d  Final Frame: %8d\n", initialFrame, finalFrame);
    // A missing, zero or negative step is shown as 1.
    tsb.Printf("  Frame Step: %11d\n", std::max(1, Integer(object, msgkey::FrameStep, 1)));
    tsb.Printf("  Initial Clock: %8.3f  Final Clock: %8.3f\n", Number(object, msgkey::InitialClock, 0.0),
               Number(object, msgkey::FinalClock, 0.0));
    tsb.Printf("  Cyclic Animation....%s  Field render........%s  Odd lines/frames....%s",
               OnOffText(object, msgkey::CyclicAnimation, false), OnOffText(object, msgkey::FieldRender, false),
               OnOffText(object, msgkey::OddField, false));
    tsb.Printf("\n");
}

// Turns a first edge into a zero-based pixel index. Values from 0 up to but not including 1 are a
// fraction of size; others are pixel numbers counted from 1. With size 160, an edge of 0.25 gives
// 40 and an edge of 41 gives 40 as well. Exactly 1.0 is pixel number one and gives 0.
int FirstPixel(double edge, int size)
{
    return edge >= 0.0 && edge < 1.0 ? qel_base::SaturateToInt32(edge * size) : qel_base::SaturateToInt32(edge - 1.0);
}

int LastPixel(double edge, int size)
{
    return edge >= 0.0 && edge <= 1.0 ? qel_base::SaturateToInt32(edge * size) - 1
                                      : qel_base::SaturateToInt32(edge - 1.0);
}

namespace
{

// An unlisted type is named "(none)" and not treated as an error, so the output line can still be
// printed. The results are literals and need no freeing.
const char* OutputTypeName(int type)
{
    switch (type)
    {
    case outputtype::Targa:
        return "Targa";
    case outputtype::RunLengthTarga:
        return "RLE Targa";
    case outputtype::PNG:
        return "PNG";
    case outputtype::JPEG:
        return "JPEG";
    case outputtype::PPM:
        return "PPM";
    case outputtype::BMP:
        return "BMP";
    case outputtype::OpenEXR:
        return "EXR";
    case outputtype::RadianceHDR:
        return "HDR";
    case outputtype::System:
        return "(system format)";
    default:
        return "(none)";
    }
}

const char* DitherMethodName(int method)
{
    switch (method)
    {
    case 1:
        return "simple 1-D error diffusion";
    case 2:
        return "simple 2-D error diffusion";
    case 3:
        return "Floyd-Steinberg error diffusion";
    case 4:
        return "2x2 Bayer pattern";
    case 5:
        return "3x3 Bayer pattern";
    case 6:
        return "4x4 Bayer pattern";
    default:
        return "(unknown)";
    }
}

} // namespace

// Writes the image, file, display and stream settings. Everything is checked and printed in order,
// so when the gamma type is rejected further down, the lines before it are already in the buffer.
void OutputOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("Image Output Options\n");

    const int width = Integer(object, msgkey::Width, 160);
    const int height = Integer(object, msgkey::Height, 120);
    const int firstRow = FirstPixel(Number(object, msgkey::Top, 0.0), height);
    // The absent value is the size itself, read as a pixel number: a height of 120 gives 119. For
    // a height of 1 it is read as the fraction 1.0 and gives 0, which is the same last row.
    const int lastRow = LastPixel(Number(object, msgkey::Bottom, height), height);
    const int firstColumn = FirstPixel(Number(object, msgkey::Left, 0.0), width);
    const int lastColumn = LastPixel(Number(object, msgkey::Right, width), width);
    // The indices are zero-based and inclusive, while the report counts from 1, hence the + 1 on
    // all four. Without edges, 160 by 120 prints rows 1 to 120 and columns 1 to 160.
    tsb.Printf("  Image resolution.....%u by %u (rows %d to %d, columns %d to %d).\n", static_cast<unsigned>(width),
               static_cast<unsigned>(height), firstRow + 1, lastRow + 1, firstColumn + 1, lastColumn + 1);

    const int type = Integer(object, msgkey::OutputFileType, outputtype::PNG);
    int bitsPerColour = Integer(object, msgkey::BitsPerColour, 8);
    const bool grayscale = Boolean(object, msgkey::GrayscaleOutput, false);
    // Output to a file is assumed unless the key holds false, so a message without the key goes
    // through the full description below.
    if (IsFalse(object, msgkey::OutputToFile))
        tsb.Printf("  Output file: Disabled\n");
    else
    {
        const std::string name = WideTextOrEmpty(object, msgkey::OutputFileName, 1023);
        const char* typeName = OutputTypeName(type);
        const bool alpha = Boolean(object, msgkey::OutputAlpha, false);
        // The leading space belongs to the text, so the line has no double space when there is no
        // alpha channel.
        const char* alphaText = alpha ? " with alpha" : "";
        if (type == outputtype::JPEG)
        {
            // The requested depth is overridden for JPEG, so this line shows 24 bpp, or 32 with
            // alpha.
            bitsPerColour = 8;
            const int compression = Integer(object, msgkey::Compression, 0);
            // A compression of 0 or 1, or a missing one, selects the quality of 85; larger values
            // are used directly and capped at 100. So 1 gives 85, 2 gives 2 and 150 gives 100.
            const int quality = object.HasKey(msgkey::Compression) && compression > 1 ? std::min(compression, 100) : 85;
            tsb.Printf("  Output file..........%s, %d bpp, quality %d%s%s %s\n", name.c_str(),
                       bitsPerColour * (alpha ? 4 : 3), quality, "%", alphaText, typeName);
        }
        else
        {
            // Grayscale files are described without a bit count. For colour the depth is
            // multiplied by the channel count, so 16 bits with alpha give 64 bpp; the product is
            // formed in 64 bits because a large depth could overflow an int.
            if (grayscale)
                tsb.Printf("  Output file..........%s, grayscale%s %s\n", name.c_str(), alphaText, typeName);
            else
                tsb.Printf("  Output file..........%s, %d bpp%s %s\n", name.c_str(),
                           static_cast<int>(static_cast<std::int64_t>(bitsPerColour) * (alpha ? 4 : 3)), alphaText,
                           typeName);
            // No dithering line at all is written for OpenEXR, not even "Off".
            if (type != outputtype::OpenEXR)
            {
                if (Boolean(object, msgkey::Dither, false))
                    tsb.Printf("  Dithering............%s\n",
                               DitherMethodName(Integer(object, msgkey::DitherMethod, 3)));
                else
                    tsb.Printf("  Dithering............Off\n");
            }
        }
    }

    if (Boolean(object, msgkey::Display, false))
    {
        // The type decides what is shown: 1 is a fixed linear gamma, 2 uses the DisplayGamma
        // number and 3 is sRGB, which is also assumed when the type is missing. DisplayGamma is
        // read for type 2 only.
        switch (Integer(object, msgkey::DisplayGammaType, 3))
        {
        case 1:
            tsb.Printf("  Graphic display......On  (gamma: 1.0)\n");
            break;
        case 2:
            tsb.Printf("  Graphic display......On  (gamma: %g)\n", Number(object, msgkey::DisplayGamma, 2.2));
            break;
        case 3:
            tsb.Printf("  Graphic display......On  (gamma: sRGB)\n");
            break;
        default:
            // An unknown type ends the function here, so the preview, continued trace and stream
            // lines are not written.
            throw QEL_EXCEPTION("qel_frontend::Message2Console::OutputOptions",
                                std::string("Unknown gamma mode in OutputOptions()"));
        }
    }
    else
        tsb.Printf("  Graphic display......Off\n");

    const int previewStart = Integer(object, msgkey::PreviewStartSize, 0);
    // A start size of 0 or 1 means no preview, because blocks of one pixel would be the image
    // itself. The end size is looked up only when the preview is on.
    if (previewStart <= 1)
        tsb.Printf("  Mosaic preview.......Off\n");
    else
        tsb.Printf("  Mosaic preview.......On  (pixel sizes %d to %d)\n", previewStart,
                   Integer(object, msgkey::PreviewEndSize, 0));

    tsb.Printf("  Continued trace.....%s\n", OnOffText(object, msgkey::ContinueTrace, false));

    tsb.Printf("Information Output Options\n");
    // The stream switches count as on when missing. Each value is followed by a separate Printf
    // for the newline, so the two calls must stay together.
    tsb.Printf("  All Streams to console.........%s", OnOffText(object, msgkey::AllConsole, true));
    tsb.Printf("\n");
    tsb.Printf("  Debug Stream to console........%s", OnOffText(object, msgkey::DebugConsole, true));
    tsb.Printf("\n");
    tsb.Printf("  Fatal Stream to console........%s", OnOffText(object, msgkey::FatalConsole, true));
    tsb.Printf("\n");
    tsb.Printf("  Render Stream to console.......%s", OnOffText(object, msgkey::RenderConsole, true));
    tsb.Printf("\n");
    tsb.Printf("  Statistics Stream to console...%s", OnOffText(object, msgkey::StatisticConsole, true));
    tsb.Printf("\n");
    tsb.Printf("  Warning Stream to console......%s", OnOffText(object, msgkey::WarningConsole, true));
    tsb.Printf("\n");
}

// Writes the quality, bounding and antialiasing settings. Quality and several antialiasing values
// are clamped for display only; the message object is left as it is.
void RenderOptions(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("%s", kDivider);
    tsb.Printf("Render Options\n");
    tsb.Printf("  Quality: %2d\n", std::clamp(Integer(object, msgkey::Quality, 9), 0, 9));

    // Bounding is on unless explicitly false, whereas antialiasing below is off unless explicitly
    // true. The difference lies in using IsFalse here and Boolean with false there.
    if (IsFalse(object, msgkey::Bounding))
        tsb.Printf("  Bounding boxes.......Off\n");
    else
        tsb.Printf("  Bounding boxes.......On   Bounding threshold: %d\n",
                   Integer(object, msgkey::BoundingThreshold, kDefaultBoundingThreshold));

    if (!Boolean(object, msgkey::Antialias, false))
    {
        tsb.Printf("  Antialiasing.........Off\n");
        return;
    }
    const int method = std::clamp(Integer(object, msgkey::SamplingMethod, 1), 0, 2);
    const double threshold = std::clamp(Number(object, msgkey::AntialiasThreshold, 0.3), 0.0, 1.0);
    const int depth = std::clamp(Integer(object, msgkey::AntialiasDepth, 3), 1, 9);
    const double gamma = Number(object, msgkey::AntialiasGamma, 2.5);
    // Jitter switched off is expressed as an amount of 0, so one test below covers both the switch
    // and the number. An amount of 1.5 is shown as 1.00, and a zero or negative amount is shown as
    // "Jitter Off".
    double jitter = IsFalse(object, msgkey::Jitter) ? 0.0 : std::min(Number(object, msgkey::JitterAmount, 1.0), 1.0);
    if (jitter > 0.0)
        tsb.Printf("  Antialiasing.........On  (Method %d, Threshold %.3f, Depth %d, Jitter %.2f, Gamma %.2f)\n",
                   method, threshold, depth, jitter, gamma);
    else
        tsb.Printf("  Antialiasing.........On  (Method %d, Threshold %.3f, Depth %d, Jitter Off, Gamma %.2f)\n", method,
                   threshold, depth, gamma);
}

// ---------------------------------------------------------------------------
// Warnings, errors and debug text

void FileMessage(qel_base::TextStreamBuffer& tsb, int kind, QELMS_Object& object)
{
    RawValue fileValue;
    std::string file;
    // The location is optional: when the file name is missing, unreadable or over the limit, the
    // whole block is skipped and just the message text is printed.
    if (Fetch(object, msgkey::FileName, fileValue) && WideText(fileValue.raw(), 4096, file))
    {
        const std::int64_t line = Long(object, msgkey::Line, 0);
        if (object.HasKey(msgkey::Line) && (kind == kWarningKind || kind == kFatalKind) && !file.empty() && line > 0)
            tsb.Printf("File: %s  Line: %lld\n", file.c_str(), static_cast<long long>(line));
        // Context lines from the source are reserved for fatal errors. The position is read with
        // Long, which keeps large 64-bit offsets exact.
        if (object.HasKey(msgkey::FilePosition) && kind == kFatalKind)
        {
            tsb.Printf("File Context (%d lines):\n", 5);
            tsb.PrintFileContext(file.c_str(), Long(object, msgkey::FilePosition, -1));
            tsb.Printf("\n");
        }
    }

    std::string text;
    try
    {
        // The message text is mandatory here, unlike the location. A failure is raised again under
        // this function's name with a code taken from the original exception, and the location
        // lines written before it stay in the buffer.
        text = object.GetString(msgkey::ErrorText);
    }
    catch (const qel_base::Exception& e)
    {
        throw QEL_EXCEPTION("qel_frontend::Message2Console::FileMessage", e.code(qel_base::ErrInvalidParameter));
    }
    if (text.size() > kMaxText)
        text.resize(kMaxText);
    tsb.Printf("%s\n", text.c_str());
}

void WarningMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    FileMessage(tsb, kWarningKind, object);
}

// Shares the warning kind, so an error that is not fatal gets its file and line but no file
// context.
void ErrorMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    FileMessage(tsb, kWarningKind, object);
}

// The fatal kind is what unlocks the file context in FileMessage.
void FatalErrorMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    FileMessage(tsb, kFatalKind, object);
}

// Takes the tolerant path: a missing text is replaced by a fixed notice, where FileMessage would
// throw. Debug output therefore does not break off the stream over a malformed message.
void DebugMessage(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    std::string text;
    if (!ShortText(object, msgkey::ErrorText, text))
        text = "<Error retrieving debug output>";
    tsb.Printf("%s\n", text.c_str());
}

// Returns the text instead of writing it, so the caller can place it within a line of its own.
// 3725042 ms become 3725 s and the text "  1:02:05"; the fraction is dropped, not rounded. The
// hours are padded to three columns and simply grow wider beyond 999.
std::string ElapsedTimeText(QELMS_Object& object)
{
    const std::int64_t s = Milliseconds(object, msgkey::RealTime) / 1000;
    char text[64];
    std::snprintf(text, sizeof(text), "%3d:%02d:%02d", ToInt(s / 3600), ToInt(s / 60 - (s / 3600) * 60), ToInt(s % 60));
    return text;
}

// ---------------------------------------------------------------------------
// Statistics and times

void ParserStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("%s", kDivider);
    tsb.Printf("Parser Statistics\n");
    tsb.Printf("%s", kDivider);

    const int finite = Integer(object, msgkey::FiniteObjects, 0);
    const int infinite = Integer(object, msgkey::InfiniteObjects, 0);
    const int lights = Integer(object, msgkey::LightSources, 0);
    tsb.Printf("Finite Objects:   %10d\n", finite);
    tsb.Printf("Infinite Objects: %10d\n", infinite);
    tsb.Printf("Light Sources:    %10d\n", lights);
    // The sum is formed in 64 bits because three large int counts could overflow, which is
    // undefined for signed integers.
    tsb.Printf("Total:            %10d\n", static_cast<int>(static_cast<std::int64_t>(finite) + infinite + lights));

    // The presence of the node total decides whether a BSP tree is reported. Both paths close the
    // block with a divider.
    if (!object.HasKey(msgkey::BSPNodes))
    {
        tsb.Printf("%s", kDivider);
        return;
    }
    tsb.Printf("%s", kDivider);
    tsb.Printf("BSP Split Nodes:  %10d\n", Integer(object, msgkey::BSPSplitNodes, 0));
    tsb.Printf("BSP Object Nodes: %10d\n", Integer(object, msgkey::BSPObjectNodes, 0));
    tsb.Printf("BSP Empty Nodes:  %10d\n", Integer(object, msgkey::BSPEmptyNodes, 0));
    tsb.Printf("BSP Total Nodes:  %10d\n", Integer(object, msgkey::BSPNodes, 0));
    tsb.Printf("%s", kDivider);
    tsb.Printf("BSP Objects/Node Average:       %8.2f          Maximum:      %10d\n",
               Number(object, msgkey::BSPAverageObjects, 0.0), Integer(object, msgkey::BSPMaxObjects, 0));
    tsb.Printf("BSP Tree Depth Average:         %8.2f          Maximum:      %10d\n",
               Number(object, msgkey::BSPAverageDepth, 0.0), Integer(object, msgkey::BSPMaxTreeDepth, 0));
    // The aborts average is a fraction and is scaled to percent here: 0.125 prints as 12.5%.
    tsb.Printf("BSP Max Depth Stopped Nodes:  %10d (%3.1f%%)   Objects/Node:   %8.2f\n",
               Integer(object, msgkey::BSPAborts, 0), Number(object, msgkey::BSPAverageAborts, 0.0) * 100.0,
               Number(object, msgkey::BSPAverageAbortObjects, 0.0));
    tsb.Printf("%s", kDivider);
}

// The absence texts are complete lines with their own newline, since TimeEntry prints them as they
// are. The numbers 0 and 1 must match the cases of its switch.
void ParserTimes(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("Parser Time\n");
    TimeEntry(object, msgkey::ParseTime, "  Parse Time:       No parsing\n", 0, tsb);
    TimeEntry(object, msgkey::BoundingTime, "  Bounding Time:    No bounding\n", 1, tsb);
}

void RenderTimes(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("Render Time:\n");
    TimeEntry(object, msgkey::PhotonTime, "  Photon Time:      No photons\n", 2, tsb);
    TimeEntry(object, msgkey::RadiosityTime, "  Radiosity Time:   No radiosity\n", 3, tsb);
    TimeEntry(object, msgkey::TraceTime, "  Trace Time:       No trace\n", 4, tsb);
}

namespace
{

// Prints one row for each shape type that was actually tested. The two heading lines appear even
// when the message holds no rows.
void IntersectionStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    tsb.Printf("Ray->Shape Intersection          Tests       Succeeded  Percentage\n");
    tsb.Printf("%s", kDivider);
    QELMS_List rows;
    if (!FetchList(object, msgkey::IntersectionStatistics, rows))
        return;
    const int count = rows.GetListSize();
    for (int i = 1; i <= count; ++i)
    {
        QELMS_Object row;
        try
        {
            rows.GetNth(i, row);
        }
        catch (const qel_base::Exception&)
        {
            // A row that cannot be fetched is skipped, so one bad entry does not cost the rest of
            // the table.
            continue;
        }
        if (row.GetValueType() != kQELMSTypeObject)
            continue;
        const double tests = Number(row, msgkey::IntersectionTests, 0.0);
        // Counts are held as doubles so that large values fit, and > 0.5 is the test for a count
        // of at least one. Here it also keeps zero out of the division in Percent.
        if (tests <= 0.5)
            continue;
        const double succeeded = Number(row, msgkey::IntersectionSuccesses, 0.0);
        RawValue nameValue;
        std::string name;
        // A name over 40 bytes, terminator included, is refused and leaves the column blank. The
        // numbers of the row are still printed.
        if (!Fetch(row, msgkey::ObjectName, nameValue) || !NarrowText(nameValue.raw(), 40, name))
            name.clear();
        tsb.Printf("%-22s  %14.0f  %14.0f  %8.2f\n", name.c_str(), tests, succeeded, Percent(succeeded, tests));
    }
}

// Builds the table of samples by pass and depth in two stages: first all cells and sums are
// collected, then the lines are printed. The order matters, because a depth that is empty in every
// pass loses its column, and that is known only after the sums are complete.
void RadiositySampleTable(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    constexpr int kDepths = 5;
    constexpr int kPasses = 5;
    // Passes are numbered from 1, so index 0 of this array and of row stays unused. The arrays
    // start at zero because the loops add to them.
    double pass[kPasses + 1][kDepths] = {};
    double finalPass[kDepths] = {};
    double weight[kDepths] = {};
    double column[kDepths] = {};
    double row[kPasses + 1] = {};
    double finalTotal = 0.0;
    double total = 0.0;
    for (int d = 0; d < kDepths; ++d)
    {
        for (int p = 1; p <= kPasses; ++p)
        {
            // The key table starts at 0 while the passes start at 1, hence p - 1.
            pass[p][d] = Number(object, msgkey::RadiositySamplesPassDepth[p - 1][d], 0.0);
            column[d] += pass[p][d];
            row[p] += pass[p][d];
        }
        finalPass[d] = Number(object, msgkey::RadiositySamplesFinalDepth[d], 0.0);
        weight[d] = Number(object, msgkey::RadiosityWeightDepth[d], 0.0);
        // The final pass counts toward the depth column and the grand total but has its own row
        // sum, since it is printed as a separate line after the numbered passes.
        column[d] += finalPass[d];
        finalTotal += finalPass[d];
        total += column[d];
    }

    // Prints one row's cells. A value goes out as a number, an empty cell in a used column as a
    // dash, and an unused column as nothing. If pass 1 has 100 samples at depth 0 and only pass 2
    // has samples at depth 1, the row of pass 1 reads 100, then a dash. Both forms are 11
    // characters wide to match the headings.
    const auto cells = [&](const double* values)
    {
        for (int d = 0; d < kDepths; ++d)
        {
            if (values[d] > 0.5)
                tsb.Printf(" %10.0f", values[d]);
            else if (column[d] > 0.5)
                tsb.Printf("          -");
        }
    };

    tsb.Printf("%s", kDivider);
    tsb.Printf("  Pass ");
    for (int d = 0; d < kDepths; ++d)
    {
        // Must use the same threshold as the cells, or headings and numbers would no longer line
        // up.
        if (column[d] <= 0.5)
            continue;
        if (d < kDepths - 1)
            tsb.Printf("    Depth %i", d);
        else
            tsb.Printf("   Depth 4+");
    }
    tsb.Printf("           Total\n");
    tsb.Printf("%s", kDivider);
    for (int p = 1; p <= kPasses; ++p)
    {
        // Passes without samples get no row.
        if (row[p] <= 0.0)
            continue;
        // The last numbered pass is shown as "5+". The blank in the other rows keeps the prefix at
        // seven characters, as wide as "  Pass ".
        tsb.Printf("  %i%c   ", p, p == kPasses ? '+' : ' ');
        cells(pass[p]);
        tsb.Printf(" %15.0f\n", row[p]);
    }
    if (finalTotal > 0.0)
    {
        tsb.Printf("  Final");
        cells(finalPass);
        tsb.Printf(" %15.0f\n", finalTotal);
    }
    tsb.Printf("%s", kDivider);
    tsb.Printf("  Total");
    for (int d = 0; d < kDepths; ++d)
    {
        if (column[d] > 0.5)
            tsb.Printf(" %10.0f", column[d]);
    }
    tsb.Printf(" %15.0f\n", total);
    // This label is one character longer than the others, so the cells below carry their space
    // after the number instead of before it. The digits then end in the same column as those
    // above.
    tsb.Printf("  Weight");
    for (int d = 0; d < kDepths; ++d)
    {
        if (weight[d] > 1e-6)
            tsb.Printf("%10.3f ", weight[d]);
        else if (column[d] > 0.5)
            tsb.Printf("         - ");
    }
    tsb.Printf("\n");
}

// Writes the radiosity block, or nothing at all if no sample was calculated or reused. It ends
// with the table by pass and depth.
void RadiosityStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    double calculated = Number(object, msgkey::RadiosityCalculated, 0.0);
    const double reused = Number(object, msgkey::RadiosityReused, 0.0);
    if (calculated <= 0.5 && reused <= 0.5)
        return;

    tsb.Printf("%s", kDivider);
    // The share is that of new samples among all lookups: 300 calculated and 700 reused give 30.00
    // %.
    tsb.Printf("Radiosity samples calculated:  %15.0f (%.2f %%)\n", calculated,
               Percent(calculated, reused + calculated));
    const double discarded = Number(object, msgkey::RadiosityDiscarded, 0.0);
    if (discarded > 0.5)
    {
        // From here on calculated means the samples that were kept, and the average per octree
        // node below depends on that. With 300 calculated, 50 discarded and 100 nodes it shows
        // 2.50. Moving this above the first line would change the printed total.
        calculated -= discarded;
        tsb.Printf("  discarded due to low quality:%15.0f\n", discarded);
        tsb.Printf("  retained for re-use:         %15.0f\n", calculated);
    }
    tsb.Printf("Radiosity samples reused:      %15.0f\n", reused);
    const double rays = Number(object, msgkey::RadiosityRaysShot, 0.0);
    if (rays > 0.5)
        tsb.Printf("Radiosity sample rays shot:    %15.0f\n", rays);

    const double nodes = Number(object, msgkey::RadiosityOctreeNodes, 0.0);
    if (nodes > 0.5)
    {
        tsb.Printf("Radiosity octree nodes:        %15.0f\n", nodes);
        tsb.Printf("Radiosity octree samples/node: %15.2f\n", calculated / nodes);
    }

    const double examined = Number(object, msgkey::RadiosityBlocksExamined, 0.0);
    if (examined > 0.5)
        tsb.Printf("Radiosity blocks examined:     %15.0f\n", examined);
    double passedLast = 0.0;
    for (int k = 0; k <= 5; ++k)
    {
        const double passed = Number(object, msgkey::RadiosityBlocksPassedTest[k], 0.0);
        // Taken before the skip below, so that a last test passed by no block still counts as 0.
        if (k == 5)
            passedLast = passed;
        if (passed <= 0.5)
            continue;
        const double share = Percent(passed, examined);
        switch (k)
        {
        case 0:
            tsb.Printf("Radiosity blocks passed test 0:%15.0f (%.2f %%)\n", passed, share);
            break;
        case 1:
            tsb.Printf("Radiosity blocks passed test 1:%15.0f (%.2f %%)\n", passed, share);
            break;
        case 2:
            tsb.Printf("Radiosity blocks passed test 2:%15.0f (%.2f %%)\n", passed, share);
            break;
        case 3:
            tsb.Printf("Radiosity blocks passed test 3:%15.0f (%.2f %%)\n", passed, share);
            break;
        case 4:
            tsb.Printf("Radiosity blocks passed test 4:%15.0f (%.2f %%)\n", passed, share);
            break;
        default:
            tsb.Printf("Radiosity blocks passed test 5:%15.0f (%.2f %%)\n", passed, share);
            break;
        }
    }
    // Blocks that did not pass test 5 count as rejected: 1000 examined and 150 through the last
    // test give 850, or 85.00 %.
    const double rejected = examined - passedLast;
    if (rejected > 0.5)
        tsb.Printf("Radiosity blocks rejected:     %15.0f (%.2f %%)\n", rejected, Percent(rejected, examined));

    const double depth0Calculated = Number(object, msgkey::RadiosityDepth0Calculated, 0.0);
    const double depth0Reused = Number(object, msgkey::RadiosityDepth0Reused, 0.0);
    tsb.Printf("%s", kDivider);
    tsb.Printf("Radiosity Depth 0 calculated:  %15.0f (%.2f %%)\n", depth0Calculated,
               Percent(depth0Calculated, depth0Reused + depth0Calculated));
    tsb.Printf("Radiosity Depth 0 reused:      %15.0f\n", depth0Reused);
    tsb.Printf("Radiosity Depth 0 rays shot:   %15.0f\n", Number(object, msgkey::RadiosityDepth0RaysShot, 0.0));

    const double finalCalculated = Number(object, msgkey::RadiosityFinalCalculated, 0.0);
    const double finalReused = Number(object, msgkey::RadiosityFinalReused, 0.0);
    tsb.Printf("%s", kDivider);
    tsb.Printf("Radiosity (final) calculated:  %15.0f (%.2f %%)\n", finalCalculated,
               Percent(finalCalculated, finalReused + finalCalculated));
    tsb.Printf("Radiosity (final) reused:      %15.0f\n", finalReused);
    tsb.Printf("Radiosity (final) rays shot:   %15.0f\n", Number(object, msgkey::RadiosityFinalRaysShot, 0.0));

    RadiositySampleTable(object, tsb);
}

// Prints nothing if no photon was shot, whatever the other counters hold. Each later counter gets
// a line only when it is not zero.
void PhotonStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    const double shot = Number(object, msgkey::PhotonsShot, 0.0);
    if (shot <= 0.5)
        return;
    tsb.Printf("%s", kDivider);
    tsb.Printf("Number of photons shot: %15.0f\n", shot);
    // One variable is assigned and tested within each condition, so its value belongs to the line
    // directly below and is overwritten by the next lookup.
    double v;
    if ((v = Number(object, msgkey::SurfacePhotonsStored, 0.0)) > 0.5)
        tsb.Printf("Surface photons stored: %15.0f\n", v);
    if ((v = Number(object, msgkey::MediaPhotonsStored, 0.0)) > 0.5)
        tsb.Printf("Media photons stored:   %15.0f\n", v);
    if ((v = Number(object, msgkey::GlobalPhotonsStored, 0.0)) > 0.5)
        tsb.Printf("Global photons stored:  %15.0f\n", v);
    if ((v = Number(object, msgkey::PriorityQueueInsert, 0.0)) > 0.5)
        tsb.Printf("Priority queue insert:  %15.0f\n", v);
    if ((v = Number(object, msgkey::PriorityQueueRemove, 0.0)) > 0.5)
        tsb.Printf("Priority queue remove:  %15.0f\n", v);
    if ((v = Number(object, msgkey::GatherFunctionCalls, 0.0)) > 0.5)
        tsb.Printf("Gather function called: %15.0f\n", v);
    if ((v = Number(object, msgkey::GatherRadiusExpanded, 0.0)) > 0.5)
        tsb.Printf("Gather radius expanded: %15.0f\n", v);
}

} // namespace

// Writes the whole statistics report for a finished render. The radiosity and photon parts open
// with their own divider and may print nothing, so no divider is written between them here.
void RenderStatistics(QELMS_Object& object, qel_base::TextStreamBuffer& tsb)
{
    const int width = Integer(object, msgkey::Width, 0);
    const int height = Integer(object, msgkey::Height, 0);
    const double pixels = Number(object, msgkey::PixelTotal, 0.0);
    tsb.Printf("%s", kDivider);
    // The product is formed as a double, because width times height could overflow an int. For 160
    // by 120 that is 19200, so a pixel total of 9600 marks the image as partial.
    if (static_cast<double>(width) * height > pixels)
        tsb.Printf("Render Statistics (Partial Image Rendered)\n");
    else
        tsb.Printf("Render Statistics\n");
    tsb.Printf("Image Resolution %d x %d\n", width, height);
    tsb.Printf("%s", kDivider);

    const double samples = Number(object, msgkey::PixelSamples, 0.0);
    // Without pixels there is no average to compute, and a dash takes its place instead of a
    // division by zero.
    if (pixels > 0.5)
        tsb.Printf("Pixels:  %15.0f   Samples: %15.0f   Smpls/Pxl: %.2f\n", pixels, samples, samples / pixels);
    else
        tsb.Printf("Pixels:  %15.0f   Samples: %15.0f   Smpls/Pxl: -\n", pixels, samples);
    tsb.Printf("Rays:    %15.0f   Saved:   %15.0f   Max Level: %d/%d\n", Number(object, msgkey::Rays, 0.0),
               Number(object, msgkey::RaysSaved, 0.0), Integer(object, msgkey::TraceLevel, 0),
               Integer(object, msgkey::MaxTraceLevel, 0));
    tsb.Printf("%s", kDivider);

    IntersectionStatistics(object, tsb);

    const double roots = Number(object, msgkey::IsosurfaceRoots, 0.0);
    const double calls = Number(object, msgkey::FunctionVMCalls, 0.0);
    // The divider belongs to both counters, so it is printed once if either has a value and each
    // line then decides for itself.
    if (roots > 0.5 || calls > 0.5)
    {
        tsb.Printf("%s", kDivider);
        if (roots > 0.5)
            tsb.Printf("Isosurface roots:   %15.0f\n", roots);
        if (calls > 0.5)
            tsb.Printf("Function VM calls:  %15.0f\n", calls);
    }

    const double queries = Number(object, msgkey::CrackleCacheQueries, 0.0);
    const double hits = Number(object, msgkey::CrackleCacheHits, 0.0);
    if (queries > 0.5 || hits > 0.5)
    {
        tsb.Printf("%s", kDivider);
        if (queries > 0.5)
            tsb.Printf("Crackle Cache Queries: %15.0f\n", queries);
        if (hits > 0.5)
            tsb.Printf("Crackle Cache Hits:    %15.0f (%3.0f percent)\n", hits, Percent(hits, queries));
    }

    tsb.Printf("%s", kDivider);
    double v;
    if ((v = Number(object, msgkey::RootsTested, 0.0)) > 0.5)
        tsb.Printf("Roots tested:       %15.0f   eliminated:      %15.0f\n", v,
                   Number(object, msgkey::RootsEliminated, 0.0));
    // The condition also guards the division below: the average of samples per interval is
    // computed only when there are intervals.
    if ((v = Number(object, msgkey::MediaIntervals, 0.0)) > 0.5)
    {
        const double mediaSamples = Number(object, msgkey::MediaSamples, 0.0);
        tsb.Printf("Media Intervals:    %15.0f   Media Samples:   %15.0f (%4.2f)\n", v, mediaSamples, mediaSamples / v);
    }
    if ((v = Number(object, msgkey::ShadowRayTests, 0.0)) > 0.5)
    {
        tsb.Printf("Shadow Ray Tests:   %15.0f   Succeeded:       %15.0f\n", v,
                   Number(object, msgkey::ShadowRaysSucceeded, 0.0));
        // Cache hits are reported only together with shadow ray tests; if there were no tests,
        // they are not even looked up.
        const double cacheHits = Number(object, msgkey::ShadowCacheHits, 0.0);
        if (cacheHits > 0.5)
            tsb.Printf("Shadow Cache Hits:  %15.0f\n", cacheHits);
    }
    if ((v = Number(object, msgkey::ReflectedRays, 0.0)) > 0.5)
    {
        const double internal = Number(object, msgkey::InternalReflectedRays, 0.0);
        if (internal > 0.0)
            tsb.Printf("Reflected Rays:     %15.0f   Total Internal:  %15.0f\n", v, internal);
        else
            tsb.Printf("Reflected Rays:     %15.0f\n", v);
    }
    if ((v = Number(object, msgkey::RefractedRays, 0.0)) > 0.5)
        tsb.Printf("Refracted Rays:     %15.0f\n", v);
    if ((v = Number(object, msgkey::TransmittedRays, 0.0)) > 0.5)
        tsb.Printf("Transmitted Rays:   %15.0f\n", v);

    RadiosityStatistics(object, tsb);
    PhotonStatistics(object, tsb);

    tsb.Printf("%s", kDivider);
    // The two allocation sizes are tested against 0.0, not 0.5, since they are sizes in bytes and
    // not event counts.
    if ((v = Number(object, msgkey::SmallestAlloc, 0.0)) > 0.0)
        tsb.Printf("Smallest Alloc:     %15.0f bytes\n", v);
    if ((v = Number(object, msgkey::LargestAlloc, 0.0)) > 0.0)
        tsb.Printf("Largest  Alloc:     %15.0f bytes\n", v);
    if ((v = Number(object, msgkey::AllocCalls, 0.0)) > 0.5)
        tsb.Printf("Total Alloc calls:  %15.0f         Free calls:%15.0f\n", v, Number(object, msgkey::FreeCalls, 0.0));
    if ((v = Number(object, msgkey::PeakMemoryUsed, 0.0)) > 0.5)
        tsb.Printf("Peak memory used:   %15.0f bytes\n", v);
    tsb.Printf("%s", kDivider);
}

} // namespace Message2Console

} // namespace qel_frontend

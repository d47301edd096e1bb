// Software, platform, compiler and date texts of the image writers.
#include "base/image/metadata.h"

#include <cstdio>

#include <boost/date_time/posix_time/posix_time.hpp>

#ifndef QEL_VERSION_TEXT
#error "QEL_VERSION_TEXT must name the build's version"
#endif

namespace qel_base
{

namespace
{

/// The target the program was built for, as a GNU triplet.
const char* BuildPlatform()
{
#if defined(__x86_64__) && defined(__linux__)
    // The processor-specific tests come before the plain Linux one, which would otherwise match
    // first and lose the processor name.
    return "x86_64-pc-linux-gnu";
#elif defined(__aarch64__) && defined(__linux__)
    return "aarch64-unknown-linux-gnu";
#elif defined(__linux__)
    return "unknown-linux-gnu";
#else
    return "unknown";
#endif
}

// Clang is tested before GCC because it defines __GNUC__ as well and would otherwise be reported
// as gcc.
std::string BuildCompiler()
{
    char text[64];
#if defined(__clang__)
    std::snprintf(text, sizeof(text), "clang %d", __clang_major__);
#elif defined(__GNUC__)
    std::snprintf(text, sizeof(text), "gcc %d", __GNUC__);
#else
    std::snprintf(text, sizeof(text), "unknown");
#endif
    return text;
}

} // namespace

Metadata::Metadata()
{
    // The clock is read once and both date and time come from that reading, so they cannot fall on
    // different sides of midnight.
    const boost::posix_time::ptime now = boost::posix_time::second_clock::universal_time();
    const boost::gregorian::date date = now.date();
    mYear = int(date.year());
    mMonth = int(date.month());
    mDay = int(date.day());
    // The product needs 64 bits: the last second of a day, 86399, becomes 86399000000
    // microseconds.
    mTimeOfDay = now.time_of_day().total_seconds() * std::int64_t(1000000);
}

// The values are stored unchecked, so the caller must supply a valid date and a time within the
// day.
Metadata::Metadata(int year, int month, int day, std::int64_t timeOfDayMicroseconds)
    : mYear(year), mMonth(month), mDay(day), mTimeOfDay(timeOfDayMicroseconds)
{
}

Metadata::~Metadata() = default;

std::string Metadata::SoftwareText() const
{
    return std::string("Qelvyne ") + QEL_VERSION_TEXT;
}

std::string Metadata::PlatformText() const
{
    return std::string("Platform: ") + BuildPlatform();
}

std::string Metadata::CompilerText() const
{
    return "Compiler: " + BuildCompiler();
}

std::string Metadata::CommentText(int number) const
{
    switch (number)
    {
    case 1:
        return PlatformText();
    case 2:
        return CompilerText();
    // Any number besides 1 and 2 gets the empty text rather than an error.
    default:
        return EmptyText();
    }
}

std::string Metadata::DateTimeText() const
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d", mYear, mMonth, mDay, GetHour(), GetMinute(),
                  GetSecond());
    std::string result(text);
    // The fraction appears just when it is not 0, padded to six digits. A time of 65109000000
    // gives 18:05:09, and 5 microseconds more adds ".000005" before the Z.
    const std::int64_t fraction = mTimeOfDay % 1000000;
    if (fraction != 0)
    {
        std::snprintf(text, sizeof(text), ".%06d", int(fraction));
        result += text;
    }
    return result + "Z";
}

} // namespace qel_base

// The texts and the time stamp that image writers record: which software
// made the file, on which platform and compiler, and when. A writer makes one
// Metadata when it starts writing, so every text it takes from it carries
// the same time stamp.
#ifndef QEL_BASE_IMAGE_METADATA_H
#define QEL_BASE_IMAGE_METADATA_H

#include <cstdint>
#include <string>

namespace qel_base
{

class Metadata
{
public:
    /// Takes the current UTC time, to the second.
    Metadata();
    virtual ~Metadata();

    /// "Qelvyne " and the build's version.
    std::string SoftwareText() const;
    /// "Platform: " and the target the program was built for.
    std::string PlatformText() const;
    /// "Compiler: " and the name and major version of the compiler.
    std::string CompilerText() const;
    std::string EmptyText() const { return std::string(); }
    /// For example "2031-04-07 18:05:09Z".
    std::string DateTimeText() const;

    /// Comments 1 to 4 in the order writers use them: platform, compiler,
    /// and two empty texts.
    std::string CommentText(int number) const;

    int GetYear() const { return mYear; }
    int GetMonth() const { return mMonth; }
    int GetDay() const { return mDay; }
    int GetHour() const { return int(mTimeOfDay / 3600000000); }
    int GetMinute() const { return int(mTimeOfDay / 60000000 % 60); }
    int GetSecond() const { return int(mTimeOfDay / 1000000 % 60); }
    /// Microseconds since UTC midnight (a whole number of seconds).
    std::int64_t GetTimeOfDay() const { return mTimeOfDay; }

protected:
    /// A fixed time stamp, for callers that must reproduce one.
    Metadata(int year, int month, int day, std::int64_t timeOfDayMicroseconds);

private:
    int mYear;
    int mMonth;
    int mDay;
    std::int64_t mTimeOfDay;
};

} // namespace qel_base

#endif

// The POSIX path syntax, the registration of the current session and the
// monotonic millisecond timer with CPU times from the POSIX clocks.
#include "base/platformbase.h"

#include <atomic>
#include <chrono>
#include <string>

#include <pthread.h>
#include <time.h>

#include "base/exception.h"
#include "base/path.h"

namespace qel_base
{

namespace
{

// Splits path text into its parts, decides file access through one process-wide session pointer,
// and measures elapsed milliseconds. Write checks go from CheckWriteAccess through the registered
// session to its virtual TestAccessAllowed. The registration is a bare atomic pointer that owns
// nothing, so a session must stay alive while callers use the reference they got. The timer shares
// no state with the rest.
std::atomic<SessionHook*> gCurrentSession{nullptr};

} // namespace

bool ParsePlatformPathString(const UCS2String& text, UCS2String& volume, std::vector<UCS2String>& folders,
                             UCS2String& file)
{
    volume.clear();
    folders.clear();
    file.clear();
    if (text.empty())
        return true;
    if (text.size() > kMaxPlatformPathLength || text.find(UCS2(0)) != UCS2String::npos)
        return false;

    // The parts are taken from the 8-bit form, as the C library will see it.
    const UCS2String s = ConvertASCIIToUCS2(ConvertUCS2ToASCII(text));
    std::size_t pos = 0;
    if (s[0] == u'/')
    {
        volume.push_back(u'/');
        pos = 1;
    }

    // For "/a/./b/../c.txt" the volume is "/", "." is dropped, ".." removes "b", and the loop
    // leaves "a" and "c.txt"; the last then moves to the file name.
    while (pos < s.size())
    {
        std::size_t end = s.find(u'/', pos);
        if (end == UCS2String::npos)
            end = s.size();
        const UCS2String element = s.substr(pos, end - pos);
        pos = end + 1;
        if (element.empty() || element == u".")
            continue;
        if (element == u".." && !folders.empty() && folders.back() != u"..")
            folders.pop_back();
        else
            folders.push_back(element);
    }

    if (s.back() != u'/' && !folders.empty())
    {
        file = folders.back();
        folders.pop_back();
    }
    return true;
}

SessionHook::~SessionHook() = default;

bool SessionHook::TestAccessAllowed(const Path&, bool)
{
    return true;
}

bool SessionHook::TestWriteInFolder(const std::string& folder, const UCS2String& name)
{
    // The call is virtual, so a session that overrides only TestAccessAllowed also governs this
    // check.
    return TestAccessAllowed(Path(ConvertASCIIToUCS2(folder) + name), true);
}

void SetCurrentSession(SessionHook* session)
{
    gCurrentSession.store(session);
}

SessionHook& GetCurrentSession()
{
    SessionHook* session = gCurrentSession.load();
    if (session == nullptr)
        throw QEL_EXCEPTION("qel_base::GetCurrentSession", std::string("connection to backend has been terminated"));
    return *session;
}

SessionHook* FindCurrentSession()
{
    return gCurrentSession.load();
}

bool CheckWriteAccess(const UCS2String& name)
{
    // Tested before the session is fetched, so these two names pass even when none is registered;
    // any other name then throws.
    if (name == u"stdout" || name == u"stderr")
        return true;
    return GetCurrentSession().TestAccessAllowed(Path(name), true);
}

ClockTimer::ClockTimer(bool perThread) : mWallStart(GetWallTime()), mCpuStart(0), mCpuClock(CLOCK_PROCESS_CPUTIME_ID)
{
    // A thread's own clock id keeps naming that thread, so the timer measures
    // its creator even when it is read elsewhere; without one the process
    // clock serves.
    clockid_t threadClock;
    if (perThread && pthread_getcpuclockid(pthread_self(), &threadClock) == 0)
        mCpuClock = threadClock;
    timespec now;
    // Must be set before GetCpuTime, which reads this flag to choose its clock.
    mCpuTimeSupported = clock_gettime(mCpuClock, &now) == 0;
    mCpuStart = GetCpuTime();
}

void ClockTimer::Reset()
{
    mWallStart = GetWallTime();
    mCpuStart = GetCpuTime();
}

std::int64_t ClockTimer::ElapsedWallTime() const
{
    return GetWallTime() - mWallStart;
}

std::int64_t ClockTimer::ElapsedCpuTime() const
{
    if (!mCpuTimeSupported)
        return ElapsedWallTime();
    return GetCpuTime() - mCpuStart;
}

std::int64_t ClockTimer::GetCpuTime() const
{
    if (!mCpuTimeSupported)
        return GetWallTime();
    timespec now;
    if (clock_gettime(mCpuClock, &now) != 0)
        return 0;
    // Fractions of a millisecond are cut off: 2 s and 345678901 ns give 2345.
    return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::int64_t ClockTimer::GetWallTime()
{
    using namespace std::chrono;
    // The steady clock's epoch is arbitrary, so only differences between two readings carry
    // meaning.
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

} // namespace qel_base

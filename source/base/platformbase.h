// What the base services need of the platform and of the session: the
// platform's path syntax, the one session object with its file-access test,
// the write check of the output stream factory, and a millisecond timer of
// wall-clock and CPU time.
//
// This is the seam the session layer plugs into: the session derives from
// SessionHook, registers itself with SetCurrentSession when it is made and
// clears the registration when it ends. The hook's own TestAccessAllowed
// allows everything; the session replaces it with its I/O restrictions.
#ifndef QEL_BASE_PLATFORMBASE_H
#define QEL_BASE_PLATFORMBASE_H

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "base/stringutilities.h"

namespace qel_base
{

class Path;

/// Splits a POSIX path text into volume ("/" for an absolute path, else
/// empty), folders and file name. Empty and "." elements are dropped; ".."
/// removes the last folder unless there is none or it is itself "..", then it
/// is kept. Unless the text ends in '/', its last element is the file name.
/// The three outputs are emptied first. Fails on a text of more than 1039
/// code units and on one that holds a NUL code unit (the C library would see
/// a different name than the one that was checked).
bool ParsePlatformPathString(const UCS2String& text, UCS2String& volume, std::vector<UCS2String>& folders,
                             UCS2String& file);
/// The longest path text ParsePlatformPathString accepts, in code units.
constexpr std::size_t kMaxPlatformPathLength = 1039;

/// The session's side of file access, as the base services see it.
class SessionHook
{
public:
    virtual ~SessionHook();

    /// Whether the file may be read (write false) or written (write true).
    /// Called from every thread that opens files. The base form allows
    /// everything.
    virtual bool TestAccessAllowed(const Path& path, bool write);

    /// Whether a file named `name` may be written directly in `folder`, an
    /// absolute folder text already resolved (no links, '/' at its end), so
    /// that the answer concerns the folder the caller holds open. The base
    /// form asks TestAccessAllowed with the joined path.
    virtual bool TestWriteInFolder(const std::string& folder, const UCS2String& name);
};

/// Makes `session` the process's current session; null clears it. The
/// session calls this when it is made and when it ends.
void SetCurrentSession(SessionHook* session);

/// The current session; throws qel_base::Exception "connection to backend has
/// been terminated" when there is none.
SessionHook& GetCurrentSession();

/// The current session, or null when there is none.
SessionHook* FindCurrentSession();

/// True for the exact names "stdout" and "stderr" (case-sensitive, whole
/// name); otherwise the current session's TestAccessAllowed(path, true).
/// A name that is not a valid path throws "Invalid path.".
bool CheckWriteAccess(const UCS2String& name);

/// Measures elapsed wall time in milliseconds on the monotonic clock, and
/// CPU time of the process or of the constructing thread, starting when it
/// is constructed or reset.
class ClockTimer
{
public:
    /// With perThread, CPU time is that of the thread that constructs the
    /// timer (whichever thread asks later); otherwise that of the process.
    explicit ClockTimer(bool perThread = false);

    /// Starts the measurement anew.
    void Reset();
    /// Milliseconds since construction or the last Reset.
    std::int64_t ElapsedWallTime() const;
    /// CPU milliseconds since construction or the last Reset; the wall time
    /// when CPU times are not available.
    std::int64_t ElapsedCpuTime() const;
    /// The measured CPU time in milliseconds (0 when the clock cannot be read
    /// any more, for example after its thread ended); the wall time when CPU
    /// times are not available.
    std::int64_t GetCpuTime() const;
    bool CpuTimeSupported() const { return mCpuTimeSupported; }
    /// The monotonic clock's current time in milliseconds.
    static std::int64_t GetWallTime();

private:
    std::int64_t mWallStart;
    std::int64_t mCpuStart;
    clockid_t mCpuClock;
    bool mCpuTimeSupported;
};

} // namespace qel_base

#endif

// Files that cannot be read, also when the tests run as root: root reads a
// file without read permission through two capabilities, which these
// helpers give up for the calling thread or for a program about to start.
#ifndef QEL_TESTS_SUPPORT_UNREADABLE_H
#define QEL_TESTS_SUPPORT_UNREADABLE_H

namespace qeltest
{

/// While it lives, the calling thread cannot read files whose permissions
/// forbid it (the effective CAP_DAC_OVERRIDE and CAP_DAC_READ_SEARCH are
/// lowered and raised again at the end). ok() is false when that failed.
class NoReadOverride
{
public:
    NoReadOverride();
    ~NoReadOverride();
    NoReadOverride(const NoReadOverride&) = delete;
    NoReadOverride& operator=(const NoReadOverride&) = delete;

    bool ok() const { return mOk; }

private:
    bool mLowered = false;
    bool mOk = false;
};

/// In a child process before exec: the program it starts cannot read files
/// whose permissions forbid it either (the two capabilities leave the
/// bounding and inheritable sets). Only system calls; false on failure.
bool DropReadOverrideForExec();

} // namespace qeltest

#endif

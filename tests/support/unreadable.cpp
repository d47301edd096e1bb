// Giving up the capabilities that let root read any file (see unreadable.h).
#include "support/unreadable.h"

#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qeltest
{

namespace
{

// CAP_DAC_OVERRIDE is 1 and CAP_DAC_READ_SEARCH is 2, so the mask is 2 | 4 = 6 and lies wholly in
// data[0], the word for capabilities 0 to 31.
constexpr unsigned kReadOverride = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);

bool GetCapabilities(__user_cap_data_struct (&data)[2])
{
    // Process id 0 stands for the calling thread; version 3 of the interface uses two data words.
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capget, &header, data) == 0;
}

bool SetCapabilities(__user_cap_data_struct (&data)[2])
{
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return syscall(SYS_capset, &header, data) == 0;
}

} // namespace

NoReadOverride::NoReadOverride()
{
    if (geteuid() != 0)
    {
        mOk = true; // permissions bind an ordinary user already
        return;
    }
    __user_cap_data_struct data[2] = {};
    if (!GetCapabilities(data))
        return;
    if ((data[0].effective & kReadOverride) == 0)
    {
        mOk = true;
        return;
    }
    // The permitted set keeps both bits, which is what lets the destructor raise them again.
    data[0].effective &= ~kReadOverride;
    mLowered = mOk = SetCapabilities(data);
}

NoReadOverride::~NoReadOverride()
{
    if (!mLowered)
        return;
    __user_cap_data_struct data[2] = {};
    if (GetCapabilities(data))
    {
        // capset refuses effective bits that are not permitted, so the mask is cut down to the
        // permitted ones first.
        data[0].effective |= kReadOverride & data[0].permitted;
        SetCapabilities(data);
    }
}

bool DropReadOverrideForExec()
{
    if (geteuid() != 0)
        return true;
    // A program started by root gets its capabilities from the bounding and the inheritable set
    // together, so both have to lose the two bits. A drop from the bounding set cannot be undone.
    if (prctl(PR_CAPBSET_DROP, CAP_DAC_OVERRIDE, 0, 0, 0) != 0 ||
        prctl(PR_CAPBSET_DROP, CAP_DAC_READ_SEARCH, 0, 0, 0) != 0)
        return false;
    __user_cap_data_struct data[2] = {};
    if (!GetCapabilities(data))
        return false;
    data[0].inheritable &= ~kReadOverride;
    return SetCapabilities(data);
}

} // namespace qeltest

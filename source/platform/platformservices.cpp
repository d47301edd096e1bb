// Processor rotation, sleeps and plain file operations on POSIX.
#include "platform/platformservices.h"

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <string>
#include <thread>

#include <unistd.h>

#include "base/filewrite.h"

namespace qel_platform
{

namespace
{

// Shared by the threads that call AssignThreadToNextProcessor; unsigned wrap-around returns it to
// 0, so the remainder taken from it stays in range.
std::atomic<unsigned int> gNextThread{0};

/// The narrow name the system sees, or false when it would differ from the
/// name given (an embedded NUL ends it early).
bool NarrowName(const qel_base::UCS2String& name, std::string& narrow)
{
    if (name.find(qel_base::UCS2(0)) != qel_base::UCS2String::npos)
        return false;
    narrow = qel_base::ConvertUCS2ToASCII(name);
    return true;
}

} // namespace

int CacheProcessorCount()
{
    // The static initialiser runs once, and threads arriving during that first call wait for it.
    // Processors that go on or off line later do not change the count.
    static const int count = []
    {
        // sysconf gives -1 on failure and hardware_concurrency may give 0, so the last fallback is
        // 1, which turns the rotation off.
        const long online = sysconf(_SC_NPROCESSORS_ONLN);
        if (online > 0)
            return static_cast<int>(online);
        const unsigned int hardware = std::thread::hardware_concurrency();
        return hardware > 0 ? static_cast<int>(hardware) : 1;
    }();
    return count;
}

int ProcessorInRotation(unsigned int threadNumber, int processorCount)
{
    // Also keeps a zero count away from the modulo and a negative one from becoming a huge
    // unsigned divisor.
    if (processorCount < 2)
        return -1;
    return static_cast<int>(threadNumber % static_cast<unsigned int>(processorCount));
}

int AssignThreadToNextProcessor()
{
    const int count = CacheProcessorCount();
    if (count < 2)
        return -1;
    // fetch_add returns the value before the increment, so with 4 processors six successive calls
    // from the start get 0, 1, 2, 3, 0, 1.
    return ProcessorInRotation(gNextThread.fetch_add(1), count);
}

void SleepMilliseconds(unsigned int milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

bool RemoveFile(const qel_base::UCS2String& name)
{
    std::string narrow;
    return NarrowName(name, narrow) && std::remove(narrow.c_str()) == 0;
}

std::FILE* OpenCFile(const qel_base::UCS2String& name, const char* mode)
{
    std::string narrow;
    // The null test must come before the std::string below is built from mode.
    if (mode == nullptr || !NarrowName(name, narrow))
        return nullptr;
    const std::string text = mode;
    // Pure read modes such as "rb" hold none of these characters and go straight to fopen.
    if (text.find_first_of("wa+") == std::string::npos)
        return std::fopen(narrow.c_str(), mode);
    // "w" empties the file, "a" and "r+" keep it; only "r+" needs it to
    // exist. Appending mode texts keep their meaning through fdopen.
    const qel_base::WriteOpen open = text[0] == 'w'   ? qel_base::WriteOpen::kTruncate
                                     : text[0] == 'a' ? qel_base::WriteOpen::kKeep
                                                      : qel_base::WriteOpen::kExisting;
    const int fd = qel_base::OpenForWriting(narrow, open, text.find('+') != std::string::npos);
    if (fd < 0)
        return nullptr;
    // fdopen does not truncate, even for "w", so any emptying has to happen in the open above. On
    // success the stream owns fd and fclose closes it.
    std::FILE* file = ::fdopen(fd, mode);
    if (file == nullptr)
        ::close(fd);
    return file;
}

bool ResolveFolderOf(const std::string& name, std::string& folder)
{
    std::string dir;
    // "scene.txt" gives ".", "/a" gives "/", "/a/b.txt" gives "/a" and "/a/b/" gives "/a/b".
    // Without the case for slash 0, "/a" would yield an empty path, which realpath rejects.
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        dir = ".";
    else if (slash == 0)
        dir = "/";
    else
        dir = name.substr(0, slash);
    char resolved[PATH_MAX];
    // Only the folder has to exist, not the file; on failure the caller's folder is left
    // unchanged.
    if (::realpath(dir.c_str(), resolved) == nullptr)
        return false;
    folder = resolved;
    // The root resolves to "/" and must not get a second slash.
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    return true;
}

} // namespace qel_platform

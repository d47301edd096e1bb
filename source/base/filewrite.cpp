// Checked opening of files for writing and whole-file replacement (see
// filewrite.h).
#include "base/filewrite.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <random>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"
#include "base/platformbase.h"
#include "base/stringutilities.h"

namespace qel_base
{

namespace
{

const char kOpenFunction[] = "qel_base::OpenForWriting";

/// Closes the descriptor when it goes, unless released.
class Descriptor
{
public:
    explicit Descriptor(int fd) : mFd(fd) {}
    ~Descriptor()
    {
        if (mFd >= 0)
        {
            const int saved = errno;
            ::close(mFd);
            errno = saved;
        }
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return mFd; }
    int release()
    {
        const int fd = mFd;
        mFd = -1;
        return fd;
    }

private:
    int mFd;
};

/// The folder part of a name as it was written ("." when it has none, "/"
/// for a name directly in the root) and its last name.
void SplitName(const std::string& name, std::string& folder, std::string& last)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
    {
        folder = ".";
        last = name;
        return;
    }
    folder = slash == 0 ? std::string("/") : name.substr(0, slash);
    last = name.substr(slash + 1);
}

[[noreturn]] void Refuse(const std::string& name)
{
    throw QEL_EXCEPTION(kOpenFunction, ErrCannotOpenFile, WriteRefusedText(name));
}

/// Opens the folder of `name` and asks the current session whether a file
/// may be written in it; returns the folder's descriptor and sets `last`,
/// or -1 with errno set when the folder cannot be opened (nothing can be
/// written there then). Refusals throw.
int OpenCheckedFolder(const std::string& name, std::string& last)
{
    std::string folderText;
    SplitName(name, folderText, last);
    // O_PATH: the folder is only held and named, so no read permission on
    // it is needed; the files inside are opened relative to it.
    Descriptor folder(::open(folderText.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0)
        return -1;

    if (SessionHook* session = FindCurrentSession())
    {
        // The session decides on the folder's real path; the path must name
        // the very folder held open, or the answer would be about another.
        char resolved[PATH_MAX];
        struct stat held, named;
        if (::realpath(folderText.c_str(), resolved) == nullptr || ::fstat(folder.get(), &held) != 0 ||
            ::stat(resolved, &named) != 0 || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
            Refuse(name);
        std::string real = resolved;
        if (real.empty() || real.back() != '/')
            real += '/';
        if (!session->TestWriteInFolder(real, ConvertASCIIToUCS2(last)))
            Refuse(name);
    }
    return folder.release();
}

/// Whether the last name can name a file at all.
bool IsFileName(const std::string& last)
{
    return !last.empty() && last != "." && last != "..";
}

// Temporary files of replacements not yet committed or discarded, for
// RemovePendingReplacements. A slot is claimed (1), filled, then published
// (2); the signal-time removal reads published slots only.
struct PendingSlot
{
    std::atomic<int> state{0};
    int folder = -1;
    char name[NAME_MAX + 1] = {};
};

constexpr int kPendingSlots = 64;
PendingSlot gPending[kPendingSlots];

int RegisterPending(int folder, const std::string& name)
{
    if (name.size() > NAME_MAX)
        return -1;
    for (int i = 0; i < kPendingSlots; ++i)
    {
        int expected = 0;
        if (gPending[i].state.compare_exchange_strong(expected, 1))
        {
            gPending[i].folder = folder;
            std::memcpy(gPending[i].name, name.c_str(), name.size() + 1);
            gPending[i].state.store(2);
            return i;
        }
    }
    return -1; // not listed: only a forced end would leave it behind
}

void UnregisterPending(int slot)
{
    if (slot >= 0)
        gPending[slot].state.store(0);
}

/// Eight letters and digits that make a temporary name unlikely to be
/// taken; O_EXCL makes it safe either way.
std::string RandomSuffix()
{
    static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    static std::atomic<unsigned long long> counter{0};
    unsigned long long bits;
    try
    {
        std::random_device device;
        bits = (static_cast<unsigned long long>(device()) << 32) ^ device();
    }
    catch (const std::exception&)
    {
        bits = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
    }
    bits ^= counter.fetch_add(0x9E3779B97F4A7C15ull) ^ static_cast<unsigned long long>(::getpid());
    std::string suffix;
    for (int i = 0; i < 8; ++i)
    {
        suffix += kLetters[bits % 36];
        bits /= 36;
    }
    return suffix;
}

} // namespace

std::string WriteRefusedText(const std::string& name)
{
    std::string text = "IO Restrictions prohibit write access to '" + name + "'";
    std::string folder, last;
    SplitName(name, folder, last);
    struct stat info;
    if (::stat(folder.c_str(), &info) != 0)
    {
        if (errno == ENOENT || errno == ENOTDIR)
            text += "\nFolder '" + folder + "' does not exist.";
    }
    else if (!S_ISDIR(info.st_mode))
        text += "\n'" + folder + "' is not a folder.";
    return text;
}

int OpenForWriting(const std::string& name, WriteOpen mode, bool readToo)
{
    if (name.find('\0') != std::string::npos)
    {
        errno = EINVAL;
        return -1;
    }
    std::string last;
    Descriptor folder(OpenCheckedFolder(name, last));
    if (folder.get() < 0)
        return -1;
    if (!IsFileName(last))
    {
        errno = EISDIR;
        return -1;
    }

    // O_NONBLOCK: a FIFO without a reader must not hang the open; it is
    // refused below like every other file that is not a regular one.
    int flags = (readToo ? O_RDWR : O_WRONLY) | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
    if (mode != WriteOpen::kExisting)
        flags |= O_CREAT;
    Descriptor file(::openat(folder.get(), last.c_str(), flags, 0666));
    if (file.get() < 0)
    {
        if (errno == ELOOP)
            Refuse(name);
        return -1;
    }
    struct stat info;
    if (::fstat(file.get(), &info) != 0)
        return -1;
    if (!S_ISREG(info.st_mode))
    {
        errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return -1;
    }
    const int status = ::fcntl(file.get(), F_GETFL);
    if (status < 0 || ::fcntl(file.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return -1;
    // Emptied only now that it is known to be a regular file of our own. An
    // empty file is left as it is: cutting it changes nothing, and ext4 would
    // then force the file's data to disk when it is closed.
    if (mode == WriteOpen::kTruncate && info.st_size != 0 && ::ftruncate(file.get(), 0) != 0)
        return -1;
    return file.release();
}

// ---------------------------------------------------------------------------
// ReplacementFile

ReplacementFile::~ReplacementFile()
{
    Discard();
}

int ReplacementFile::Create(const std::string& name)
{
    Discard();
    if (name.find('\0') != std::string::npos)
    {
        errno = EINVAL;
        return -1;
    }
    std::string last;
    Descriptor folder(OpenCheckedFolder(name, last));
    if (folder.get() < 0)
        return -1;
    if (!IsFileName(last))
    {
        errno = EISDIR;
        return -1;
    }

    // What is there now: a link is refused, anything but a regular file is
    // not replaced, and a regular file passes its permissions on.
    mode_t permissions = 0;
    bool keepPermissions = false;
    struct stat info;
    if (::fstatat(folder.get(), last.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0)
    {
        if (S_ISLNK(info.st_mode))
            Refuse(name);
        if (!S_ISREG(info.st_mode))
        {
            errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
            return -1;
        }
        permissions = info.st_mode & 0777;
        keepPermissions = true;
    }
    else if (errno != ENOENT)
        return -1;

    // A hidden name beside the final one, so that a leftover tells whose it
    // was; the final name is cut so that the whole fits a file name.
    const std::size_t room = NAME_MAX - 1 - 1 - 8 - 4;
    const std::string stem = "." + last.substr(0, room) + ".";
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string temporary = stem + RandomSuffix() + ".tmp";
        const int fd = ::openat(folder.get(), temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return -1;
        }
        if (keepPermissions)
            (void)::fchmod(fd, permissions);
        mFolder = folder.release();
        mTemporary = temporary;
        mName = last;
        mSlot = RegisterPending(mFolder, mTemporary);
        return fd;
    }
    errno = EEXIST;
    return -1;
}

bool ReplacementFile::Commit()
{
    if (mFolder < 0)
        return false;
    const bool renamed = ::renameat(mFolder, mTemporary.c_str(), mFolder, mName.c_str()) == 0;
    if (!renamed)
        (void)::unlinkat(mFolder, mTemporary.c_str(), 0);
    Release();
    return renamed;
}

void ReplacementFile::Discard()
{
    if (mFolder < 0)
        return;
    (void)::unlinkat(mFolder, mTemporary.c_str(), 0);
    Release();
}

void ReplacementFile::Release()
{
    UnregisterPending(mSlot);
    mSlot = -1;
    ::close(mFolder);
    mFolder = -1;
    mTemporary.clear();
    mName.clear();
}

void RemovePendingReplacements()
{
    for (PendingSlot& slot : gPending)
        if (slot.state.load() == 2)
            (void)::unlinkat(slot.folder, slot.name, 0);
}

} // namespace qel_base

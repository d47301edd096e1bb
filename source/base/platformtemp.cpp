// The default temporary-file service: a private per-user folder and files
// created exclusively by mkstemp.
#include "base/platformtemp.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"

namespace qel_base
{

namespace
{

std::atomic<TemporaryFileService*> gInstalled{nullptr};

/// The system's temporary directory: $TMPDIR when it names an absolute
/// path, else /tmp.
std::string SystemTempDir()
{
    const char* env = std::getenv("TMPDIR");
    std::string dir = (env != nullptr && env[0] == '/') ? env : "/tmp";
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return dir;
}

/// True when `path` is a real folder (not a link) owned by this user, with
/// no access for anyone else (made so when it is not yet).
bool UsablePrivateFolder(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

} // namespace

TemporaryFileService::~TemporaryFileService() = default;

DefaultTemporaryFileService::DefaultTemporaryFileService() : mOwnFolder(false) {}

DefaultTemporaryFileService::~DefaultTemporaryFileService()
{
    for (const std::string& name : mFiles)
        ::unlink(name.c_str());
    if (mOwnFolder && !mFolder.empty())
        ::rmdir(mFolder.c_str());
}

const std::string& DefaultTemporaryFileService::Folder()
{
    if (!mFolder.empty() && UsablePrivateFolder(mFolder))
        return mFolder;
    const std::string base = SystemTempDir();
    const std::string shared = base + "/qelwin-" + std::to_string(unsigned(::geteuid()));
    if (::mkdir(shared.c_str(), 0700) == 0 || errno == EEXIST)
    {
        if (UsablePrivateFolder(shared))
        {
            mFolder = shared;
            mOwnFolder = false;
            return mFolder;
        }
    }
    // The shared name is taken by something we must not use: a fresh folder.
    std::string pattern = shared + "-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (::mkdtemp(buffer.data()) == nullptr)
        throw QEL_EXCEPTION("qel_base::DefaultTemporaryFileService::CreateTemporaryFile", ErrCannotOpenFile,
                            "Cannot create a private folder for temporary files.");
    mFolder = buffer.data();
    mOwnFolder = true;
    return mFolder;
}

UCS2String DefaultTemporaryFileService::GetTemporaryPath()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return ConvertASCIIToUCS2(Folder() + "/");
}

UCS2String DefaultTemporaryFileService::CreateTemporaryFile()
{
    std::lock_guard<std::mutex> lock(mMutex);
    std::string pattern = Folder() + "/qlXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    const int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0)
        throw QEL_EXCEPTION("qel_base::DefaultTemporaryFileService::CreateTemporaryFile", ErrCannotOpenFile,
                            "Cannot create a temporary file.");
    ::close(fd);
    mFiles.push_back(buffer.data());
    return ConvertASCIIToUCS2(mFiles.back());
}

void DefaultTemporaryFileService::DeleteTemporaryFile(const UCS2String& name)
{
    const std::string narrow = ConvertUCS2ToASCII(name);
    std::lock_guard<std::mutex> lock(mMutex);
    ::unlink(narrow.c_str());
    mFiles.erase(std::remove(mFiles.begin(), mFiles.end(), narrow), mFiles.end());
}

TemporaryFileService& GetTemporaryFileService()
{
    if (TemporaryFileService* service = gInstalled.load())
        return *service;
    static DefaultTemporaryFileService defaultService;
    return defaultService;
}

void SetTemporaryFileService(TemporaryFileService* service)
{
    gInstalled.store(service);
}

} // namespace qel_base

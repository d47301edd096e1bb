// The platform session: private temporary folder and files, timestamps that
// never decrease, the critical-error notice on standard error, and the I/O
// restriction test with the folder checks it is built from.
#include "vfe/platform/vfeplatform.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <chrono>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/exception.h"
#include "platform/platformservices.h"
#include "vfe/platform/vfeplatformbase.h"
#include "vfe/platform/winshelloutprocessing.h"

namespace vfePlatform
{

namespace
{

/// The system clock in milliseconds since the epoch.
std::int64_t SystemMilliseconds()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

/// A folder name without its trailing '/'s.
std::string WithoutTrailingSlashes(std::string folder)
{
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

/// Whether the folder is a real folder (not a link) owned by the user with
/// no access for anyone else.
bool IsPrivateFolder(const std::string& folder)
{
    struct stat info;
    if (lstat(folder.c_str(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == geteuid() && (info.st_mode & 077) == 0;
}

/// A path text with its file part dropped: the folder, with its trailing '/'.
std::string FolderOf(const std::string& name)
{
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    return name.substr(0, slash + 1);
}

} // namespace

std::vector<std::string> TemporaryFolderCandidates()
{
    std::vector<std::string> candidates;
    const char* dir = std::getenv("TMPDIR");
    if (dir != nullptr && dir[0] == '/')
        candidates.push_back(WithoutTrailingSlashes(dir));
    if (candidates.empty() || candidates.front() != "/tmp")
        candidates.push_back("/tmp");
    return candidates;
}

std::string PreparePrivateTemporaryFolder(const std::vector<std::string>& candidates, bool& own)
{
    own = false;
    int error = 0;
    for (const std::string& base : candidates)
    {
        // The private per-user folder; a fresh one when that name is taken
        // by anything that is not ours and private.
        const std::string folder = base + "/qelwin-" + std::to_string(geteuid());
        if ((mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) && IsPrivateFolder(folder))
            return folder;
        std::string pattern = base + "/qelwin-XXXXXX";
        std::vector<char> buffer(pattern.begin(), pattern.end());
        buffer.push_back('\0');
        if (mkdtemp(buffer.data()) != nullptr)
        {
            own = true;
            return buffer.data();
        }
        // A missing or unusable folder (no folder, not writable): the next.
        error = errno;
    }
    std::string names;
    for (const std::string& base : candidates)
        names += (names.empty() ? "'" : " or '") + base + "'";
    throw vfe::vfeException("Could not create a private temporary folder in " + names + ": " +
                            std::strerror(error));
}

vfeWinSession::vfeWinSession(int id)
    : vfeSession(id), m_LastTimestamp(0), m_TimestampOffset(0), m_Clock(nullptr), m_OwnTempFolder(false)
{
    const std::string folder = PreparePrivateTemporaryFolder(TemporaryFolderCandidates(), m_OwnTempFolder);
    m_TempPathString = folder + "/";
    m_TempPath = qel_base::Path(qel_base::ConvertASCIIToUCS2(m_TempPathString));
}

vfeWinSession::~vfeWinSession()
{
    // A host that did not shut down first: the worker must not outlive the
    // files and folders it may be using.
    Shutdown();
    std::lock_guard<std::mutex> lock(m_TempFilesMutex);
    for (const std::string& name : m_TempFilenames)
        unlink(name.c_str());
    m_TempFilenames.clear();
    if (m_OwnTempFolder)
        rmdir(m_TempPathString.c_str());
}

qel_base::UCS2String vfeWinSession::GetTemporaryPath() const
{
    return qel_base::ConvertASCIIToUCS2(m_TempPathString);
}

qel_base::UCS2String vfeWinSession::CreateTemporaryFile() const
{
    std::string pattern = m_TempPathString + "qlXXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkstemp makes the file exclusively with mode 0600; it stays, so the
    // name is never free for anybody else.
    const int fd = mkstemp(buffer.data());
    if (fd < 0)
    {
        const int error = errno;
        throw QEL_EXCEPTION("vfePlatform::vfeWinSession::CreateTemporaryFile", qel_base::ErrCannotOpenFile,
                            "Cannot create a temporary file in the folder '" +
                                WithoutTrailingSlashes(m_TempPathString) + "': " + std::strerror(error) + ".");
    }
    close(fd);
    std::lock_guard<std::mutex> lock(m_TempFilesMutex);
    m_TempFilenames.push_back(buffer.data());
    return qel_base::ConvertASCIIToUCS2(buffer.data());
}

void vfeWinSession::DeleteTemporaryFile(const qel_base::UCS2String& name) const
{
    qel_platform::RemoveFile(name);
    // Once deleted the name is free again, and another render of this user
    // may take it for a file of its own: the end of the session must not
    // delete it a second time.
    const std::string narrow = qel_base::ConvertUCS2ToASCII(name);
    std::lock_guard<std::mutex> lock(m_TempFilesMutex);
    m_TempFilenames.erase(std::remove(m_TempFilenames.begin(), m_TempFilenames.end(), narrow), m_TempFilenames.end());
}

std::int64_t vfeWinSession::GetTimestamp() const
{
    std::lock_guard<std::mutex> lock(m_TimestampMutex);
    const std::int64_t now = (m_Clock != nullptr ? m_Clock() : SystemMilliseconds()) + m_TimestampOffset;
    if (now < m_LastTimestamp)
    {
        // The clock stepped back: stand still until it has caught up.
        m_TimestampOffset += m_LastTimestamp - now;
        return m_LastTimestamp;
    }
    m_LastTimestamp = now;
    return now;
}

void vfeWinSession::NotifyCriticalError(const char* message, const char*, int)
{
    std::fprintf(stderr, "Qelvyne Critical Error\n%s\n", message != nullptr ? message : "");
    std::fflush(stderr);
}

void vfeWinSession::WorkerThreadStartup()
{
    // Thread priorities stay as they are on this platform.
}

qel_frontend::ShelloutProcessing* vfeWinSession::CreateShelloutProcessing(QELMS_Object& options,
                                                                          const std::string& scene, unsigned int width,
                                                                          unsigned int height)
{
    return new WinShelloutProcessing(options, scene, width, height);
}

bool vfeWinSession::NamesEqualIgnoreCase(const qel_base::UCS2String& a, const qel_base::UCS2String& b)
{
    return qel_base::ConvertUCS2ToASCII(a) == qel_base::ConvertUCS2ToASCII(b);
}

bool vfeWinSession::PathIsInFolder(const qel_base::Path& folder, const qel_base::Path& path, bool recursive)
{
    if (!folder.HasVolume() || !path.HasVolume())
        return false;
    if (!NamesEqualIgnoreCase(folder.GetVolume(), path.GetVolume()))
        return false;
    const std::vector<qel_base::UCS2String> outer = folder.GetAllFolders();
    const std::vector<qel_base::UCS2String> inner = path.GetAllFolders();
    if (inner.size() < outer.size())
        return false;
    for (std::size_t i = 0; i < outer.size(); ++i)
        if (!NamesEqualIgnoreCase(outer[i], inner[i]))
            return false;
    return inner.size() == outer.size() || recursive;
}

bool vfeWinSession::Unrestricted(bool isWrite) const
{
    return (m_ReadPaths.empty() && m_WritePaths.empty() && m_ExcludedPaths.empty()) ||
           (!isWrite && m_ReadPaths.empty());
}

bool vfeWinSession::TestAccessAllowed(const qel_base::Path& file, bool isWrite)
{
    if (Unrestricted(isWrite))
        return true;

    const std::string name = qel_base::ConvertUCS2ToASCII(file.ToUCS2String());
    if (name.empty() || name.back() == '/' || file.GetFile().empty())
        return false;
    // A folder that cannot be resolved is refused (also for reading, as the
    // lists are in force).
    std::string folderText;
    if (!qel_platform::ResolveFolderOf(name, folderText))
        return false;
    return AllowedInFolder(folderText, isWrite);
}

bool vfeWinSession::TestWriteInFolder(const std::string& folder, const qel_base::UCS2String& name)
{
    if (Unrestricted(true))
        return true;
    if (name.empty() || folder.empty() || folder.front() != '/' || folder.back() != '/')
        return false;
    return AllowedInFolder(folder, true);
}

bool vfeWinSession::AllowedInFolder(const std::string& folderText, bool isWrite)
{
    if (folderText == m_TempPathString)
        return true;
    char tempResolved[PATH_MAX];
    if (realpath(m_TempPathString.c_str(), tempResolved) != nullptr && folderText == std::string(tempResolved) + "/")
        return true;

    const qel_base::Path folder(qel_base::ConvertASCIIToUCS2(folderText));
    // The list entries name folders; they are resolved the same way, so that
    // links and relative names compare by what they point at.
    auto matches = [this, &folder](const vfe::IOPath& entry)
    {
        std::string text = qel_base::ConvertUCS2ToASCII(entry.GetPath().ToUCS2String());
        if (text.empty())
            return false;
        char resolved[PATH_MAX];
        qel_base::Path entryPath = entry.GetPath();
        if (realpath(text.c_str(), resolved) != nullptr)
            entryPath = qel_base::Path(qel_base::ConvertASCIIToUCS2(std::string(resolved) + "/"));
        else if (!entryPath.GetFile().empty())
            entryPath = qel_base::Path(qel_base::ConvertASCIIToUCS2(text + "/"));
        return PathIsInFolder(entryPath, folder, entry.IsRecursive());
    };

    if (!isWrite)
    {
        for (const vfe::IOPath& entry : m_ReadPaths)
            if (matches(entry))
                return true;
    }
    else
    {
        for (const vfe::IOPath& entry : m_ExcludedPaths)
            if (matches(entry))
                return false;
    }
    for (const vfe::IOPath& entry : m_WritePaths)
        if (matches(entry))
            return true;

    // The scene file's folder: anything below it may be read, only the
    // folder itself written.
    const std::string input = qel_base::ConvertUCS2ToASCII(GetInputFilename());
    std::string inputFolder;
    if (!qel_platform::ResolveFolderOf(input.empty() ? std::string("./") : input, inputFolder))
        throw qel_base::Exception("vfePlatform::vfeWinSession::TestAccessAllowed", "vfe/platform/vfeplatform", __LINE__,
                                  qel_base::ErrCannotOpenFile,
                                  "Input folder '" + FolderOf(input) +
                                      "' not found; cannot determine I/O permission for write.");
    return PathIsInFolder(qel_base::Path(qel_base::ConvertASCIIToUCS2(inputFolder)), folder, !isWrite);
}

bool CheckReadAccess(const qel_base::UCS2String& name)
{
    return vfe::GetCurrentSession().TestAccessAllowed(qel_base::Path(name), false);
}

bool CheckWriteAccessForName(const std::string& name)
{
    if (name == "stderr")
        return true;
    return vfe::GetCurrentSession().TestAccessAllowed(qel_base::Path(qel_base::ConvertASCIIToUCS2(name)), true);
}

} // namespace vfePlatform

namespace vfe
{

vfePlatformBase::vfePlatformBase(vfeSession& session) : m_Session(session)
{
    qel_base::SetTemporaryFileService(this);
}

vfePlatformBase::~vfePlatformBase()
{
    qel_base::SetTemporaryFileService(nullptr);
}

qel_base::UCS2String vfePlatformBase::GetTemporaryPath()
{
    return m_Session.GetTemporaryPath();
}

qel_base::UCS2String vfePlatformBase::CreateTemporaryFile()
{
    return m_Session.CreateTemporaryFile();
}

void vfePlatformBase::DeleteTemporaryFile(const qel_base::UCS2String& name)
{
    m_Session.DeleteTemporaryFile(name);
}

} // namespace vfe

// The platform's session: vfe::vfeSession made concrete for this system. It
// supplies the private temporary folder and its files, the millisecond
// timestamps of the messages, the critical-error notice and the I/O
// restriction test that decides for every file the system reads or writes
// whether access is allowed.
//
// Temporary files live in "$TMPDIR/qelwin-<uid>" (or "/tmp/qelwin-<uid>"
// when $TMPDIR is not set or gives no folder), a folder of mode 0700 used
// only when it is a real folder owned by the user, else a fresh mkdtemp
// folder. Each file is created with mkstemp (mode
// 0600) and deleted when the session is destroyed.
//
// I/O restrictions: with no read, write or excluded folder listed every
// access is allowed. Otherwise a read is allowed in the read folders, in the
// write folders, in or below the scene file's folder and in the temporary
// folder; a write is refused in the excluded folders and allowed directly in
// a write folder (or below a recursive one), directly in the scene file's
// folder and in the temporary folder. A file whose folder cannot be resolved
// is refused for writing. The console program confines writes to the
// current folder, the scene file's folder and the output file's folder
// (vfeSession::ConfineWritesToRenderFolders), so that every other folder is
// refused. Files are opened for writing by the checked routine of
// base/filewrite.h, which asks TestWriteInFolder about the folder it holds
// open.
#ifndef QEL_VFE_PLATFORM_VFEPLATFORM_H
#define QEL_VFE_PLATFORM_VFEPLATFORM_H

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "base/path.h"
#include "base/stringutilities.h"
#include "vfe/vfesession.h"

namespace vfePlatform
{

class vfeWinSession : public vfe::vfeSession
{
public:
    /// Prepares the temporary folder (PreparePrivateTemporaryFolder); throws
    /// vfe::vfeException when no private folder can be made anywhere.
    explicit vfeWinSession(int id = 0);
    /// Deletes every temporary file handed out.
    ~vfeWinSession() override;

    qel_base::UCS2String GetTemporaryPath() const override;
    /// A new, empty file of its own (mkstemp, mode 0600) in the temporary folder.
    qel_base::UCS2String CreateTemporaryFile() const override;
    void DeleteTemporaryFile(const qel_base::UCS2String& name) const override;
    /// Milliseconds that never decrease, from the system clock.
    std::int64_t GetTimestamp() const override;
    /// Writes "Qelvyne Critical Error" and the text to standard error.
    void NotifyCriticalError(const char* message, const char* file, int line) override;
    bool GetConsoleOutputMode() const override { return m_ConsoleOutputMode; }
    bool TestAccessAllowed(const qel_base::Path& file, bool isWrite) override;
    bool TestWriteInFolder(const std::string& folder, const qel_base::UCS2String& name) override;
    void WorkerThreadStartup() override;
    void WorkerThreadShutdown() override {}
    int ReservedPlatformHook(void*) override { return 0; }
    qel_frontend::ShelloutProcessing* CreateShelloutProcessing(QELMS_Object& options, const std::string& scene,
                                                               unsigned int width, unsigned int height) override;

    /// Whether the path lies directly in the folder (or below it, with
    /// recursive). Both must be absolute; file names take no part.
    virtual bool PathIsInFolder(const qel_base::Path& folder, const qel_base::Path& path, bool recursive);
    /// Byte-wise comparison of the names (names are case-sensitive here).
    virtual bool NamesEqualIgnoreCase(const qel_base::UCS2String& a, const qel_base::UCS2String& b);

    /// The folder of the temporary files, with its trailing '/'.
    const std::string& GetTemporaryFolder() const { return m_TempPathString; }

    /// Sets the clock a test steps back and forth (milliseconds); null goes
    /// back to the system clock.
    void SetClockForTesting(std::int64_t (*clock)()) { m_Clock = clock; }

protected:
    /// Whether no read, write or excluded folder is listed (every access
    /// allowed); for a read also when no read folder is listed.
    bool Unrestricted(bool isWrite) const;
    /// The decision for a file directly in the folder, an absolute resolved
    /// text with a trailing '/'.
    bool AllowedInFolder(const std::string& folderText, bool isWrite);

    mutable std::mutex m_TimestampMutex;
    mutable std::int64_t m_LastTimestamp;
    mutable std::int64_t m_TimestampOffset;
    std::int64_t (*m_Clock)();
    qel_base::Path m_TempPath;
    std::string m_TempPathString;
    bool m_OwnTempFolder;
    mutable std::mutex m_TempFilesMutex;
    mutable std::vector<std::string> m_TempFilenames;
};

/// Where the private temporary folder is looked for, in order: $TMPDIR
/// (when it is an absolute name), then /tmp.
std::vector<std::string> TemporaryFolderCandidates();
/// The private temporary folder in the first candidate that gives one:
/// "<candidate>/qelwin-<uid>" when it is a real folder owned by the user
/// with no access for anyone else, else a fresh mkdtemp folder there (`own`
/// is then set: the session removes it at its end). A candidate that is
/// missing, no folder or not writable is passed over. Throws
/// vfe::vfeException naming the candidates and the reason when none gives
/// a folder.
std::string PreparePrivateTemporaryFolder(const std::vector<std::string>& candidates, bool& own);

/// Whether the current session allows reading the file.
bool CheckReadAccess(const qel_base::UCS2String& name);
/// True for "stderr"; otherwise whether the current session allows writing
/// the file (the INI file that the option processing writes).
bool CheckWriteAccessForName(const std::string& name);

} // namespace vfePlatform

#endif

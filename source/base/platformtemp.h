// The platform's temporary-file service: new scratch files in a private
// folder of the session, remembered and deleted when the session ends. The
// file-backed output image keeps its pixels in such a file.
//
// The default service follows the platform rules: the folder is
// "$TMPDIR/qelwin-<uid>" (or "/tmp/qelwin-<uid>"), created with mode 0700 and
// used only when it is a real folder owned by the user; otherwise a fresh
// private folder is made with mkdtemp. Files are created with mkstemp, so
// each one is new, exclusive to this process and readable only by the user.
// The session layer may install a service of its own with
// SetTemporaryFileService.
#ifndef QEL_BASE_PLATFORMTEMP_H
#define QEL_BASE_PLATFORMTEMP_H

#include <mutex>
#include <string>
#include <vector>

#include "base/stringutilities.h"

namespace qel_base
{

class TemporaryFileService
{
public:
    virtual ~TemporaryFileService();

    /// The folder that holds the session's temporary files.
    virtual UCS2String GetTemporaryPath() = 0;
    /// The full name of a new, empty file in that folder. The file exists
    /// when the call returns: it was created exclusively (never a name that
    /// was reused) with read and write permission for the user only. The
    /// service remembers it and deletes it when the session ends.
    virtual UCS2String CreateTemporaryFile() = 0;
    /// Removes the file; the result is not reported.
    virtual void DeleteTemporaryFile(const UCS2String& name) = 0;
};

/// The service of the platform rules above.
class DefaultTemporaryFileService : public TemporaryFileService
{
public:
    DefaultTemporaryFileService();
    /// Deletes every file handed out that still exists, and a folder that
    /// was made for this service alone.
    ~DefaultTemporaryFileService() override;

    UCS2String GetTemporaryPath() override;
    /// Fails with ErrCannotOpenFile when no private folder or file can be made.
    UCS2String CreateTemporaryFile() override;
    void DeleteTemporaryFile(const UCS2String& name) override;

private:
    /// Makes (or checks) the private folder on first use; under mMutex.
    const std::string& Folder();

    std::mutex mMutex;
    std::string mFolder;
    bool mOwnFolder;
    std::vector<std::string> mFiles;
};

/// The current service: the one installed, or a process-wide default.
TemporaryFileService& GetTemporaryFileService();
/// Installs `service` (not owned); null goes back to the default.
void SetTemporaryFileService(TemporaryFileService* service);

} // namespace qel_base

#endif

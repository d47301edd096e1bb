// The one way files are opened for writing. Every write of the system (the
// byte and text streams, and through them images, report files, INI files,
// render-state files, the radiosity cache, scene data files and photon
// maps) comes here, so that the permission check and the open work on the
// same folder object:
//
// 1. The name is split into its folder and its last name. The folder is
//    opened (links inside the folder part are followed: they are part of
//    what the name means), and its real path, confirmed to be the folder
//    now held open, is what the current session's write check decides on.
// 2. The last name is opened inside that held folder without following a
//    link, and only a regular file is accepted. A last name that is a
//    symbolic link, dangling or not, is refused like a forbidden folder.
//
// Whole-file outputs are written through a ReplacementFile: a new file with
// a temporary name, created exclusively in the same checked folder, which
// is renamed over the name only once it is complete. Readers then see the
// old file or a whole new one, never a part or a mix of two writers; a
// failed or abandoned write removes the temporary file and leaves the old
// file as it was.
#ifndef QEL_BASE_FILEWRITE_H
#define QEL_BASE_FILEWRITE_H

#include <string>

namespace qel_base
{

/// What OpenForWriting does with the file's contents.
enum class WriteOpen
{
    kTruncate, ///< created when missing, emptied when present
    kKeep,     ///< created when missing, contents kept
    kExisting  ///< must exist already, contents kept
};

/// "IO Restrictions prohibit write access to '<name>'"; when the name's
/// folder does not exist (or is no folder) a second line says so and names
/// the folder.
std::string WriteRefusedText(const std::string& name);

/// Opens the file for writing (and reading, with `readToo`) as described
/// above. Returns the descriptor (close-on-exec), or -1 with errno set when
/// the system cannot open the folder or the file, or the file is no regular
/// file. Throws qel_base::Exception with code -8 and WriteRefusedText when
/// the session refuses the folder or the last name is a symbolic link.
/// Without a current session no folder is refused; links still are.
int OpenForWriting(const std::string& name, WriteOpen mode, bool readToo = false);

/// A temporary file that takes the place of a name when it is committed.
/// Destroying it without a commit discards it.
class ReplacementFile
{
public:
    ReplacementFile() = default;
    ~ReplacementFile();
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;

    /// Checks the name as OpenForWriting does (a link or anything but a
    /// regular file at the name is not replaced), then creates a new empty
    /// file with a temporary name in the same folder, exclusively, with the
    /// permissions of the file it will replace. Returns its descriptor
    /// (write only, close-on-exec; the caller owns and closes it), or -1
    /// with errno set. Throws as OpenForWriting does.
    int Create(const std::string& name);
    /// Renames the temporary file over the name; the caller has closed the
    /// descriptor first. False, with the temporary file removed, when that
    /// fails.
    bool Commit();
    /// Removes the temporary file; the name keeps what it had.
    void Discard();
    /// Whether a temporary file is waiting for Commit or Discard.
    bool Pending() const { return mFolder >= 0; }
    /// The temporary file's name inside the folder (for tests).
    const std::string& TemporaryName() const { return mTemporary; }

private:
    void Release();

    int mFolder = -1;
    int mSlot = -1;
    std::string mTemporary;
    std::string mName;
};

/// Removes the temporary file of every ReplacementFile not yet committed or
/// discarded. Only async-signal-safe calls are made, so a signal handler
/// that ends the program at once may call it.
void RemovePendingReplacements();

} // namespace qel_base

#endif

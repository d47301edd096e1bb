// The system's file-name value: a path split into a volume ("/" for an
// absolute path), a list of folders and a file name. The platform's path
// syntax splits texts (ParsePlatformPathString); the path stores the parts
// and joins them again with '/'.
#ifndef QEL_BASE_PATH_H
#define QEL_BASE_PATH_H

#include <cstdint>
#include <string>
#include <vector>

#include "base/stringutilities.h"

namespace qel_base
{

class Path
{
public:
    /// The empty path.
    Path();
    /// Parsed by ParsePathString; throws "Invalid path." when refused.
    explicit Path(const UCS2String& text);
    /// The 16-bit text up to its NUL (null gives the empty path), then parsed.
    explicit Path(const UCS2* text);
    /// The 8-bit text widened byte by byte (null gives the empty path), then
    /// parsed.
    explicit Path(const char* text);
    /// The volume and folders of `first`, then the folders and file of
    /// `second`; the second path's volume is ignored.
    Path(const Path& first, const Path& second);

    /// Replaces all three parts by those of `text`; throws qel_base::Exception
    /// "Invalid path." (no code), followed by the start of the text and what
    /// is wrong with it, when the platform syntax refuses it.
    void ParsePathString(const UCS2String& text);

    bool HasVolume() const { return !mVolume.empty(); }
    UCS2String GetVolume() const { return mVolume; }
    std::vector<UCS2String> GetAllFolders() const { return mFolders; }
    /// The last folder, or "" when there is none.
    UCS2String GetLastFolder() const;
    UCS2String GetFile() const { return mFile; }
    void SetFile(const UCS2String& name) { mFile = name; }
    void ClearFile() { mFile.clear(); }

    bool IsEmpty() const { return mVolume.empty() && mFolders.empty() && mFile.empty(); }
    /// Exact, case-sensitive comparison of all three parts.
    bool IsEqual(const Path& other) const;

    /// The volume, each folder followed by '/', then the file name.
    UCS2String ToUCS2String() const;

    /// True when the current session allows reading the file and it opens for
    /// reading as a file (not a folder). Without a current session it throws,
    /// as opening the file would.
    bool FileExists() const;
    /// The file's size in bytes, or -1 when reading it is refused or it cannot
    /// be opened as a file. Throws without a current session.
    std::int64_t FileSize() const;
    /// Why the file at the path cannot be read, as the system says it
    /// ("Permission denied"); empty when it opens for reading and when
    /// nothing is there, or only a folder. The session is not asked: this
    /// tells a file that is missing from one that is there but unreadable.
    std::string ReadFailure() const;

private:
    UCS2String mVolume;
    std::vector<UCS2String> mFolders;
    UCS2String mFile;
};

/// The path's file name up to, not including, its last '.'; the whole name
/// when it has none.
UCS2String FileNameWithoutExtension(const Path& path);
/// The path's file name from its last '.' (included); "" when it has none.
UCS2String FileNameExtension(const Path& path);

} // namespace qel_base

#endif

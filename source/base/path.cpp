// Parsing, joining and comparing paths, and the file queries.
#include "base/path.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <sys/stat.h>

#include "base/exception.h"
#include "base/platformbase.h"

namespace qel_base
{

namespace
{

// Whether the current session allows reading the file. The path is rebuilt
// from its text first, so that ".." elements left inside a joined path are
// resolved as the C library will resolve them before the check sees them.
bool ReadAllowed(const Path& path)
{
    const UCS2String text = path.ToUCS2String();
    UCS2String volume, file;
    std::vector<UCS2String> folders;
    if (!ParsePlatformPathString(text, volume, folders, file))
        return false;
    return GetCurrentSession().TestAccessAllowed(Path(text), false);
}

// Opens the named file for reading; a folder does not count as a file.
std::FILE* OpenFileForReading(const Path& path)
{
    const std::string name = ConvertUCS2ToASCII(path.ToUCS2String());
    if (name.empty())
        return nullptr;
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f == nullptr)
        return nullptr;
    struct stat st;
    if (::fstat(fileno(f), &st) != 0 || S_ISDIR(st.st_mode))
    {
        std::fclose(f);
        return nullptr;
    }
    return f;
}

// "Invalid path." followed by what was wrong with the text, which is shown
// cut short (a path refused for its length is long).
std::string InvalidPathText(const UCS2String& text)
{
    constexpr std::size_t kShown = 40;
    const std::size_t zero = text.find(UCS2(0));
    std::string shown = ConvertUCS2ToASCII(text.substr(0, std::min({kShown, zero, text.size()})));
    if (text.size() > shown.size())
        shown += "...";
    std::string reason;
    if (text.size() > kMaxPlatformPathLength)
        reason = " is " + std::to_string(text.size()) + " characters long; a path has at most " +
                 std::to_string(kMaxPlatformPathLength) + ".";
    else if (zero != UCS2String::npos)
        reason = " holds a zero character.";
    else
        reason = " is not a path.";
    return "Invalid path. '" + shown + "'" + reason;
}

} // namespace

Path::Path() = default;

Path::Path(const UCS2String& text)
{
    ParsePathString(text);
}

Path::Path(const UCS2* text)
{
    if (text != nullptr)
        ParsePathString(UCS2String(text));
}

Path::Path(const char* text)
{
    ParsePathString(ConvertASCIIToUCS2(text));
}

Path::Path(const Path& first, const Path& second)
    : mVolume(first.mVolume), mFolders(first.mFolders), mFile(second.mFile)
{
    mFolders.insert(mFolders.end(), second.mFolders.begin(), second.mFolders.end());
}

void Path::ParsePathString(const UCS2String& text)
{
    if (!ParsePlatformPathString(text, mVolume, mFolders, mFile))
        throw QEL_EXCEPTION("qel_base::Path::ParsePathString", InvalidPathText(text));
}

UCS2String Path::GetLastFolder() const
{
    return mFolders.empty() ? UCS2String() : mFolders.back();
}

bool Path::IsEqual(const Path& other) const
{
    return mVolume == other.mVolume && mFolders == other.mFolders && mFile == other.mFile;
}

UCS2String Path::ToUCS2String() const
{
    UCS2String result = mVolume;
    for (const UCS2String& folder : mFolders)
    {
        result += folder;
        result += u'/';
    }
    result += mFile;
    return result;
}

bool Path::FileExists() const
{
    if (!ReadAllowed(*this))
        return false;
    std::FILE* f = OpenFileForReading(*this);
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

std::int64_t Path::FileSize() const
{
    if (!ReadAllowed(*this))
        return -1;
    std::FILE* f = OpenFileForReading(*this);
    if (f == nullptr)
        return -1;
    std::int64_t size = -1;
    if (::fseeko(f, 0, SEEK_END) == 0)
        size = ::ftello(f);
    std::fclose(f);
    return size;
}

std::string Path::ReadFailure() const
{
    const std::string name = ConvertUCS2ToASCII(ToUCS2String());
    if (name.empty())
        return std::string();
    struct stat st;
    if (::stat(name.c_str(), &st) != 0)
    {
        // A folder on the way that may not be searched hides the file: it
        // cannot be read, whether or not it is there.
        const int error = errno;
        return error == EACCES ? std::generic_category().message(error) : std::string();
    }
    if (S_ISDIR(st.st_mode))
        return std::string();
    std::FILE* f = std::fopen(name.c_str(), "rb");
    if (f != nullptr)
    {
        std::fclose(f);
        return std::string();
    }
    return std::generic_category().message(errno);
}

UCS2String FileNameWithoutExtension(const Path& path)
{
    const UCS2String file = path.GetFile();
    const std::size_t dot = file.rfind(u'.');
    return dot == UCS2String::npos ? file : file.substr(0, dot);
}

UCS2String FileNameExtension(const Path& path)
{
    const UCS2String file = path.GetFile();
    const std::size_t dot = file.rfind(u'.');
    return dot == UCS2String::npos ? UCS2String() : file.substr(dot);
}

} // namespace qel_base

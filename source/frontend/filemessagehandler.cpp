// The file message handler (see filemessagehandler.h).
#include "frontend/filemessagehandler.h"

#include "qelms/messagecatalogue.h"
#include "base/exception.h"

namespace qel_frontend
{

using qel_base::Path;
using qel_base::UCS2String;

namespace
{

/// The name located on the library paths, or the empty path; a name that is
/// not a valid path is not found (and answered at once, rather than leaving
/// the waiting parser to time out).
Path Locate(const std::vector<Path>& searchPaths, const UCS2String& name)
{
    Path path;
    try
    {
        path.ParsePathString(name);
    }
    catch (const qel_base::Exception&)
    {
        return Path();
    }
    return FileMessageHandler::FindInLibraryPaths(searchPaths, path);
}

/// The first place, in the order of FindInLibraryPaths, where the name is a
/// file that cannot be read; the empty path when there is none.
Path LocateUnreadable(const std::vector<Path>& searchPaths, const UCS2String& name)
{
    Path path;
    try
    {
        path.ParsePathString(name);
    }
    catch (const qel_base::Exception&)
    {
        return Path();
    }
    if (path.IsEmpty())
        return Path();
    if (!path.ReadFailure().empty())
        return path;
    if (path.HasVolume())
        return Path();
    for (const Path& folder : searchPaths)
    {
        const Path candidate(folder, path);
        if (!candidate.ReadFailure().empty())
            return candidate;
    }
    return Path();
}

} // namespace

FileMessageHandler::FileMessageHandler() = default;

FileMessageHandler::~FileMessageHandler() = default;

void FileMessageHandler::HandleMessage(SceneEntry& scene, QELMSType identifier, QELMS_Object& message,
                                       QELMS_Object& result)
{
    if (identifier == qel::msgid::CreatedFile)
    {
        HandleCreatedFile(message);
        scene.createdFiles.push_back(message);
    }
    // A request sent without waiting has no result object to answer in.
    else if (result.GetValueType() == kQELMSTypeNull)
        return;
    else if (identifier == qel::msgid::FindFile)
        HandleFindFile(scene.searchPaths, message, result);
    else if (identifier == qel::msgid::ReadFile)
    {
        if (HandleReadFile(scene.searchPaths, message, result))
            scene.readFiles.push_back(result);
    }
}

Path FileMessageHandler::FindInLibraryPaths(const std::vector<Path>& searchPaths, const Path& path)
{
    if (path.IsEmpty())
        return Path();
    if (path.FileExists())
        return path;
    // A name with a volume is absolute: it is never looked for elsewhere.
    if (path.HasVolume())
        return Path();
    for (const Path& folder : searchPaths)
    {
        const Path candidate(folder, path);
        if (candidate.FileExists())
            return candidate;
    }
    return Path();
}

bool FileMessageHandler::HandleFindFile(const std::vector<Path>& searchPaths, QELMS_Object& message,
                                        QELMS_Object& result)
{
    QELMS_List candidates;
    message.Get(qel::msgkey::ReadFileName, candidates);
    Path found;
    for (int i = 1; i <= candidates.GetListSize() && found.IsEmpty(); ++i)
    {
        QELMS_Attribute candidate;
        candidates.GetNth(i, candidate);
        found = Locate(searchPaths, candidate.GetUCS2String());
    }
    // Nothing readable anywhere: a candidate that is there but cannot be
    // read is the answer, so that the parser's open fails and says why
    // rather than reporting the file missing.
    for (int i = 1; i <= candidates.GetListSize() && found.IsEmpty(); ++i)
    {
        QELMS_Attribute candidate;
        candidates.GetNth(i, candidate);
        found = LocateUnreadable(searchPaths, candidate.GetUCS2String());
    }
    const UCS2String answer = found.ToUCS2String();
    result.SetUCS2String(qel::msgkey::ReadFileName, answer.c_str());
    return !found.IsEmpty();
}

bool FileMessageHandler::HandleReadFile(const std::vector<Path>& searchPaths, QELMS_Object& message,
                                        QELMS_Object& result)
{
    const Path found = Locate(searchPaths, message.GetUCS2String(qel::msgkey::ReadFileName));
    if (found.IsEmpty())
        return false;
    const UCS2String answer = found.ToUCS2String();
    result.SetUCS2String(qel::msgkey::LocalFileName, answer.c_str());
    return true;
}

void FileMessageHandler::HandleCreatedFile(QELMS_Object&) {}

} // namespace qel_frontend

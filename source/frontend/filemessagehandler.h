// Answers the file requests of a scene's parse ('FAcc' messages): the parser
// runs in the back end but finds every file it reads through the front end,
// which knows the library paths. A find request names the candidates the
// parser would accept, in its order of preference; the answer is the first
// one found as it stands or on a library path (or, when none can be read,
// the first that is there but unreadable). Notices of created files are
// collected in the scene record.
#ifndef QEL_FRONTEND_FILEMESSAGEHANDLER_H
#define QEL_FRONTEND_FILEMESSAGEHANDLER_H

#include <vector>

#include "base/path.h"
#include "frontend/renderrecords.h"
#include "qelms/qelmscpp.h"

namespace qel_frontend
{

class FileMessageHandler
{
public:
    FileMessageHandler();
    virtual ~FileMessageHandler();

    /// 'FinF' and 'ReaF' are answered in the result object; 'CreF' is kept
    /// in the scene's created files; other identifiers do nothing.
    void HandleMessage(SceneEntry& scene, QELMSType identifier, QELMS_Object& message, QELMS_Object& result);

    /// The path as it stands when it can be opened for reading; otherwise,
    /// unless it names a volume, the first library path joined with it that
    /// can; otherwise the empty path.
    static qel_base::Path FindInLibraryPaths(const std::vector<qel_base::Path>& searchPaths,
                                             const qel_base::Path& path);

protected:
    /// 'RFil' of the message is the list of candidates; the result gets
    /// 'RFil', the first one found or "". A candidate that is not a valid
    /// path counts as not found. When none can be read, the first one that
    /// is there but unreadable is answered, so that the parser can say so.
    /// True when a name is answered.
    virtual bool HandleFindFile(const std::vector<qel_base::Path>& searchPaths, QELMS_Object& message,
                                QELMS_Object& result);
    /// 'RFil' of the message is one name; when it is found the result gets
    /// 'LFil', the name found. True when it was found.
    virtual bool HandleReadFile(const std::vector<qel_base::Path>& searchPaths, QELMS_Object& message,
                                QELMS_Object& result);
    /// Does nothing.
    virtual void HandleCreatedFile(QELMS_Object& message);
};

} // namespace qel_frontend

#endif

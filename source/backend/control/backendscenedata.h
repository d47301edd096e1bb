// The back end's scene data: the parsed scene together with what the back
// end adds to it: the scene's identity (its id and the back-end and
// front-end addresses that every message of its tasks carries) and the
// warning level that every message factory of the scene filters by.
//
// So far it holds what the tasks and views need to address their messages
// and the parser's file look-up; the parse options and the look-up through
// the front end join it with the scene control.
#ifndef QEL_BACKEND_CONTROL_BACKENDSCENEDATA_H
#define QEL_BACKEND_CONTROL_BACKENDSCENEDATA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/fileinputoutput.h"
#include "base/stringutilities.h"
#include "core/render/scenedata.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmsvalue.h"

namespace qel
{

class BackendSceneData : public SceneData
{
public:
    BackendSceneData() : sceneId(0), backendAddress(0), frontendAddress(0), warningLevel(10), gammaMode(0) {}

    /// The name under which a file that the scene names is opened: the
    /// candidates are the name itself when its last extension is one of the
    /// file type's, the name with each of the type's extensions appended,
    /// and the plain name last when it did not come first. Empty when none
    /// is found. Called on the asking task's thread with its own context.
    ///
    /// Until the front end answers look-ups, the first candidate that exists
    /// as a file is taken.
    virtual qel_base::UCS2String FindFile(QELMSContext* context, const qel_base::UCS2String& name, int fileType);
    /// An input stream on a name that FindFile gave, or null when it cannot
    /// be opened; a refused read access throws (code -8).
    virtual std::unique_ptr<qel_base::IStream> ReadFile(const qel_base::UCS2String& name, int fileType);
    /// The candidate names of FindFile, in order.
    static std::vector<qel_base::UCS2String> FileNameCandidates(const qel_base::UCS2String& name, int fileType);

    std::int32_t sceneId;
    QELMSAddress backendAddress;  ///< source of every message of the scene's tasks
    QELMSAddress frontendAddress; ///< their destination
    /// 0 to 9 from the parse options; warnings above it are not sent.
    std::uint32_t warningLevel;
    /// Set by the parser from the scene's gamma settings.
    std::int32_t gammaMode;
};

} // namespace qel

#endif

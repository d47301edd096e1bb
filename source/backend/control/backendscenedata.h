// The back end's scene data: the parsed scene together with what the back
// end adds to it: the scene's identity (its id and the back-end and
// front-end addresses that every message of its tasks carries), the warning
// level that every message factory of the scene filters by, the parse
// options that have no place in the render core's scene, the counts and
// statistics of the bounding task, and the file access of the parser.
//
// The parser never searches the disk for the files a scene names: the front
// end knows the library paths. Finding a file asks the front end which of
// the candidate names exists and waits for the answer; creating a file
// opens it through the write check and tells the front end its name;
// reading opens a name that is already final through the read check. All
// three run on the parser's task thread, with its own message context.
#ifndef QEL_BACKEND_CONTROL_BACKENDSCENEDATA_H
#define QEL_BACKEND_CONTROL_BACKENDSCENEDATA_H

#include <cstdint>
#include <memory>
#include <vector>

#include "base/fileinputoutput.h"
#include "backend/vm/fnqelfpu.h"
#include "base/stringutilities.h"
#include "core/render/scenedata.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmsvalue.h"

namespace qel
{

class BackendSceneData : public SceneData
{
public:
    /// The statistics of the BSP tree build, reported with the parse
    /// statistics.
    struct BSPStatistics
    {
        std::uint32_t nodes = 0;
        std::uint32_t splitNodes = 0;
        std::uint32_t objectNodes = 0;
        std::uint32_t emptyNodes = 0;
        std::uint32_t maxObjects = 0;
        float averageObjects = 0.0f;
        std::uint32_t maxDepth = 0;
        float averageDepth = 0.0f;
        std::uint32_t aborts = 0;
        float averageAborts = 0.0f;
        float averageAbortObjects = 0.0f;
    };

    BackendSceneData()
        : sceneId(0), backendAddress(0), frontendAddress(0), warningLevel(10), gammaMode(0), outputFileType(3),
          numberOfInfiniteObjects(0)
    {
    }

    /// The name under which a file that the scene names is opened: the
    /// candidates are the name itself when its last extension is one of the
    /// file type's, the name with each of the type's extensions appended,
    /// and the plain name last when it did not come first. The front end is
    /// asked which of them exists ('FAcc'/'FinF'), through the calling
    /// task's own context, and the answer is awaited. Empty when none is
    /// found, and without a context (there is no front end to ask then).
    virtual qel_base::UCS2String FindFile(QELMSContext* context, const qel_base::UCS2String& name, int fileType);
    /// An input stream on a name that FindFile gave, or null when it cannot
    /// be opened; a refused read access throws (code -8).
    virtual std::unique_ptr<qel_base::IStream> ReadFile(const qel_base::UCS2String& name, int fileType);
    /// A new output stream (at the file's end when `append`) on a file that
    /// the scene writes, or null when it cannot be opened; a refused write
    /// access throws (code -8). The front end is told of every file opened,
    /// through the calling task's context (none when null).
    virtual std::unique_ptr<qel_base::OStream> CreateFile(QELMSContext* context, const qel_base::UCS2String& name,
                                                          bool append);
    /// The candidate names of FindFile, in order.
    static std::vector<qel_base::UCS2String> FileNameCandidates(const qel_base::UCS2String& name, int fileType);

    std::int32_t sceneId;
    QELMSAddress backendAddress;  ///< source of every message of the scene's tasks
    QELMSAddress frontendAddress; ///< their destination
    /// 0 to 9 from the parse options; warnings above it are not sent.
    std::uint32_t warningLevel;
    /// Set by the parser from the scene's gamma settings.
    std::int32_t gammaMode;
    /// The scene's compiled user functions; shared so that function objects
    /// can tell whether it still exists when they are destroyed.
    std::shared_ptr<FunctionVM> functionVM = std::make_shared<FunctionVM>();
    /// 'OFTy' of the parse options.
    std::int32_t outputFileType;
    /// Written by the bounding task: the unbounded objects that are not
    /// light sources, and the BSP tree's build statistics.
    std::int32_t numberOfInfiniteObjects;
    BSPStatistics bspStatistics;
};

} // namespace qel

#endif

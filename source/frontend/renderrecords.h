// What the front end keeps of every scene and view it has asked a back end
// to create: the identifiers by which callers name them, and the records
// that the render front end, its message handlers and the render-state file
// read and write. The front end's copy of each state moves with its own
// control messages and with the back end's 'Done' and 'Fail' messages.
#ifndef QEL_FRONTEND_RENDERRECORDS_H
#define QEL_FRONTEND_RENDERRECORDS_H

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/path.h"
#include "base/stringutilities.h"
#include "qelms/qelmscpp.h"

namespace qel_base
{
class Image;
class OStream;
class TextStreamBuffer;
} // namespace qel_base

namespace qel_frontend
{

class Console;
class Display;
class RenderStateWriter;
class OutputRows;

/// A back end's address and the id that back end answered; ordered by
/// address, then id. The pair (0, 0) stands for none. The tag keeps scene
/// and view identifiers apart.
template <int Tag> class FrontendId
{
public:
    FrontendId() = default;
    FrontendId(QELMSAddress address, std::int32_t id) : mAddress(address), mId(id) {}

    QELMSAddress GetAddress() const { return mAddress; }
    std::int32_t GetIdentifier() const { return mId; }
    bool IsNone() const { return mAddress == 0 && mId == 0; }

    bool operator<(const FrontendId& other) const
    {
        return mAddress != other.mAddress ? mAddress < other.mAddress : mId < other.mId;
    }
    bool operator==(const FrontendId& other) const { return mAddress == other.mAddress && mId == other.mId; }
    bool operator!=(const FrontendId& other) const { return !(*this == other); }

private:
    QELMSAddress mAddress = 0;
    std::int32_t mId = 0;
};

typedef FrontendId<0> SceneId;
typedef FrontendId<1> ViewId;

/// The front end's copy of a scene's state.
enum SceneState : std::int32_t
{
    kSceneUnknown = 0,   ///< no such scene
    kSceneCreated = 1,
    kSceneParsing = 2,
    kSceneParsePaused = 3,
    kSceneStopping = 4,
    kSceneReady = 5,
    kSceneViewing = 6,
    kSceneClosing = 7,
    kSceneFailed = 8,
    kSceneInvalid = 9    ///< not yet created in the back end, or its close failed
};

/// The front end's copy of a view's state (6 is not used).
enum ViewState : std::int32_t
{
    kViewUnknown = 0,
    kViewCreated = 1,
    kViewRendering = 2,
    kViewPaused = 3,
    kViewStopping = 4,
    kViewRendered = 5,
    kViewFailed = 7,
    kViewInvalid = 8
};

/// Report slots of a scene: 0 and 1 have no option and stay empty (1 is
/// flushed with the console), 2 to 7 are the report files.
enum ReportSlot
{
    kReportDebug = 2,
    kReportFatal = 3,
    kReportRender = 4,
    kReportStatistics = 5,
    kReportWarning = 6,
    kReportAll = 7,
    kReportSlots = 8
};

/// Everything the front end keeps of one scene.
struct SceneEntry
{
    std::int32_t state = kSceneInvalid;
    std::shared_ptr<Console> console;
    /// Answers of the successful 'ReaF' requests and every 'CreF' notice.
    std::vector<QELMS_Object> readFiles;
    std::vector<QELMS_Object> createdFiles;
    /// The input file's volume and folders (no file name).
    qel_base::Path scenePath;
    /// The folder of the output files.
    qel_base::Path outputPath;
    /// The library paths, in option order, each a folder.
    std::vector<qel_base::Path> searchPaths;
    std::array<std::shared_ptr<qel_base::TextStreamBuffer>, kReportSlots> reportStreams;
    std::array<qel_base::UCS2String, kReportSlots> reportNames;
    /// Whether a message kind is also printed on the console, by slot.
    std::array<bool, kReportSlots> consoleFlags{};
    /// Passed to the progress operations.
    bool verbose = true;
    /// 0 none, 1 to 3 gamma handling on (from the parse result).
    std::int32_t gammaHandling = 0;
    std::int32_t workingGammaType = 1;
    float workingGamma = 1.0f;
};

/// Everything the front end keeps of one view.
struct ViewEntry
{
    std::int32_t state = kViewInvalid;
    /// Receives the final pixels; may be empty.
    std::shared_ptr<qel_base::Image> image;
    /// Told of every store into the image, for the rows encoded ahead of
    /// the output file; may be empty.
    std::shared_ptr<OutputRows> outputRows;
    /// The preview; may be empty.
    std::shared_ptr<Display> display;
    /// The open render-state file, locked against other renders, with the
    /// thread that appends its records; may be empty. It stays open after
    /// the render is done, until the image is written. Letting go of it
    /// waits until every record handed over is written.
    std::shared_ptr<RenderStateWriter> renderStateStream;
    /// The stream of a deleted render-state file while its writer closes
    /// it; waited for when the view renders again, handed to the front end
    /// when the view goes.
    std::shared_ptr<RenderStateWriter> closingRenderStateStream;
    qel_base::Path renderStatePath;
    /// Another render holds the render-state file: this one goes on
    /// without it.
    bool renderStateBusy = false;
};

} // namespace qel_frontend

#endif

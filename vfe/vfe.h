// The virtual front end: the state machine that turns one render request
// (an option object) into the front-end steps a render needs: the pre-scene
// and pre-frame shell-outs, creating and parsing the scene, creating and
// rendering the view, writing the image, the post-frame and post-scene
// shell-outs, and the same again for every frame of an animation.
//
// The session's worker thread steps it with Process; the host steers it
// through the session with Start (on the host's thread, while the machine is
// idle), Pause, Resume and Stop (on the worker). It never prints: every
// message goes into the session's queues.
//
// It owns the render front end, whose parser and render messages reach the
// session's message handlers (vfeParserMessageHandler, vfeRenderMessageHandler),
// and the shell-out, image and animation processing of the render.
#ifndef QEL_VFE_VFE_H
#define QEL_VFE_VFE_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "base/image/colourspace.h"
#include "frontend/renderrecords.h"
#include "qelms/qelmscpp.h"
#include "vfe/platform/vfeplatformbase.h"
#include "vfe/vfesession.h"

namespace qel_frontend
{
class AnimationProcessing;
class Console;
class Display;
class ImageProcessing;
class ShelloutProcessing;
} // namespace qel_frontend

namespace vfe
{

class vfeRenderFrontend;

class VirtualFrontEnd
{
public:
    /// Builds the render front end on the session's worker context and
    /// connects it to the back end with the options object.
    VirtualFrontEnd(vfeSession& session, QELMS_Object& options);
    /// Disconnects from the back end unless it is gone already.
    virtual ~VirtualFrontEnd();
    VirtualFrontEnd(const VirtualFrontEnd&) = delete;
    VirtualFrontEnd& operator=(const VirtualFrontEnd&) = delete;

    /// Prepares a render from the options and enters Starting; false when
    /// the machine is not idle. Throws qel_base::Exception on bad options,
    /// a refused output file or an invalid input path.
    virtual bool Start(QELMS_Object& options);
    virtual bool Stop();
    virtual bool Pause();
    virtual bool Resume();
    /// One step of the machine; the state after it.
    virtual State Process();
    virtual State GetState() const { return State(m_State.load(std::memory_order_acquire)); }
    virtual void SetUserData(std::uint64_t a, std::uint64_t b)
    {
        m_UserData1 = a;
        m_UserData2 = b;
    }
    virtual bool IsPausable();
    virtual bool IsPaused();
    virtual bool GetPausePending() const { return m_PausePending; }
    virtual std::shared_ptr<qel_frontend::Display> GetDisplay();
    /// Forgets the back end, so that the destructor sends no disconnect.
    virtual void ForgetBackend() { m_BackendAddress = 0; }
    /// A new session console for a scene.
    virtual qel_frontend::Console* CreateConsole();
    /// A new display for a view, made by the session (not visible).
    virtual qel_frontend::Display* CreateDisplay(unsigned int width, unsigned int height,
                                                 qel_base::SharedGammaCurve gamma);

    /// The names of the states.
    static const char* StateName(int state);

protected:
    void SetState(State state) { m_State.store(int(state), std::memory_order_release); }
    bool StopIfShelloutRequested();
    /// Runs a shell-out event; a refused command (-8) is reported and the
    /// step goes on, any other error fails the render. False when it failed.
    bool RunShellout(int event);
    /// Runs an event whose errors are only reported.
    void RunShelloutQuietly(int event);
    /// Reports a failure: failed flag, text as error and status, state 14.
    void ReportFailure(const std::string& text);
    /// The next frame of an animation, or Stopped with success.
    State NextFrameState();
    /// Enters the state unless a pause is pending, then the pause after the
    /// shell-out.
    void EnterThroughPause(State state);
    void CloseFrameQuietly();
    void ProcessStarting();
    void StartView();
    void FinishFrame();
    void ProcessPostFrame();
    void ProcessStopped();

    std::unique_ptr<vfeRenderFrontend> m_RenderFrontend;
    std::atomic<QELMSAddress> m_BackendAddress;
    std::atomic<int> m_State;
    QELMS_Object m_Options;
    qel_frontend::SceneId m_SceneId;
    qel_frontend::ViewId m_ViewId;
    std::shared_ptr<qel_frontend::AnimationProcessing> m_AnimationProcessing;
    std::shared_ptr<qel_frontend::ImageProcessing> m_ImageProcessing;
    std::shared_ptr<qel_frontend::ShelloutProcessing> m_ShelloutProcessing;
    std::uint64_t m_UserData1;
    std::uint64_t m_UserData2;
    vfeSession& m_Session;
    vfePlatformBase m_PlatformBase;
    std::atomic<bool> m_PausedBetweenFrames;
    std::atomic<bool> m_PausePending;
    State m_PostPauseState;
    bool m_PostSceneRun;
};

} // namespace vfe

#endif

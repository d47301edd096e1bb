// The session's shell-out processing on this platform. It claims shell-out
// support, so every configured command reaches the permission check, and
// that check refuses every command: the render goes on with the refusal
// message "Execution of shellout '<program>' prohibited" queued, and the
// refusal is then handled as a failed command (so a lower-case return
// action still takes effect). No process is ever started and no shell is
// used. Command texts are split with the backslash as an ordinary
// character.
#ifndef QEL_VFE_PLATFORM_WINSHELLOUTPROCESSING_H
#define QEL_VFE_PLATFORM_WINSHELLOUTPROCESSING_H

#include <string>

#include "vfe/platform/shelloutprocessing.h"

namespace vfePlatform
{

class WinShelloutProcessing : public qel_frontend::ShelloutProcessing
{
public:
    WinShelloutProcessing(QELMS_Object& options, const std::string& sceneName, unsigned int width, unsigned int height);
    ~WinShelloutProcessing() override;

    /// 0: no process is ever running.
    int GetProcessId() override { return 0; }

protected:
    bool ShelloutsSupported() override { return true; }
    /// Never reached (every command is refused first); refuses again
    /// rather than start anything.
    bool ExecuteCommand(const std::string& program, const std::string& parameters) override;
    bool KillCommand(int seconds) override;
    bool CommandRunning() override { return false; }
    int CollectCommand() override { return -2; }
    int CollectCommandWithText(std::string& output) override;
    /// Always false.
    bool CommandPermitted(const std::string& program, const std::string& parameters) override;
    bool ExtractCommand(const std::string& text, std::string& program, std::string& parameters) const override;
};

} // namespace vfePlatform

#endif

// The refusing shell-out processing of the session.
#include "vfe/platform/winshelloutprocessing.h"

#include <boost/format.hpp>

#include "base/exception.h"

namespace vfePlatform
{

// While the base constructor runs, virtual calls cannot reach this class's ExtractCommand, so the
// second read has to wait until the base is complete.
WinShelloutProcessing::WinShelloutProcessing(QELMS_Object& options, const std::string& sceneName, unsigned int width,
                                             unsigned int height)
    : ShelloutProcessing(options, sceneName, width, height)
{
    // the base read the settings with its own splitting; read them again
    // with this class's
    ReadSettings(options);
}

WinShelloutProcessing::~WinShelloutProcessing() = default;

bool WinShelloutProcessing::ExecuteCommand(const std::string& program, const std::string&)
{
    // This error code matters to the caller: VirtualFrontEnd::RunShellout reports
    // ErrCannotOpenFile and lets the render go on, while any other code fails it.
    throw QEL_EXCEPTION("vfePlatform::WinShelloutProcessing::ExecuteCommand", qel_base::ErrCannotOpenFile,
                        (boost::format("Execution of shellout '%1%' prohibited") % program).str());
}

bool WinShelloutProcessing::KillCommand(int)
{
    return true;
}

int WinShelloutProcessing::CollectCommandWithText(std::string&)
{
    return CollectCommand();
}

bool WinShelloutProcessing::CommandPermitted(const std::string&, const std::string&)
{
    return false;
}

// The first blank outside quotes ends the program name. Quote characters stay in the name: for "a
// b" -x the loop stops at index 5 with the program still holding both quotes, and FinishCommand
// continues from there. With an unclosed quote the loop runs to the end of the text.
bool WinShelloutProcessing::ExtractCommand(const std::string& text, std::string& program, std::string& parameters) const
{
    const std::string command = Trim(text);
    program.clear();
    parameters.clear();
    bool inDouble = false;
    bool inSingle = false;
    std::size_t i = 0;
    for (; i < command.size(); ++i)
    {
        const char c = command[i];
        if (c == '"')
            inDouble = !inDouble;
        else if (c == '\'')
            inSingle = !inSingle;
        else if ((c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') && !inDouble && !inSingle)
            break;
        program += c;
    }
    return FinishCommand(command, i, program, parameters);
}

} // namespace vfePlatform

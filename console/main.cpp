// qelconsole64: the console host of the renderer. It owns the one session,
// hands it the command line and the QELINC folder, starts one render (which
// may be an animation of many frames) and then only polls the session and
// prints every message it has queued, on standard error, until the render
// has stopped.
//
// Writes are confined: directly in the current folder, the scene file's
// folder and the output file's folder, and in the session's temporary
// folder. Reads are not restricted.
//
// Exit codes: 0 when the render (every frame) finished, 1 when start-up or
// the options failed (after every queued message has been printed), 2 when
// parsing or rendering failed, 3 when the render was cancelled. An interrupt
// (Ctrl-C) or a termination request cancels the render in order, so the
// render-state file stays ready for a continued render (+C); a second
// interrupt ends the program at once.
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "base/exception.h"
#include "base/filewrite.h"
#include "base/stringutilities.h"
#include "vfe/platform/vfeplatform.h"
#include "vfe/vfesession.h"

#ifndef QEL_VERSION_TEXT
#error "QEL_VERSION_TEXT must name the build's version"
#endif

namespace
{

enum ExitCode
{
    kExitFinished = 0,
    kExitStartupFailed = 1,
    kExitRenderFailed = 2,
    kExitCancelled = 3
};

const char kBanner[] = "qelconsole64: a minimal console build of Qelvyne for Linux\n"
                       "Qelvyne version " QEL_VERSION_TEXT " (x86_64-pc-linux-gnu)\n"
                       "This program renders scene files into images. It comes with no warranty\n"
                       "of any kind; it is distributed under the terms of its licence, which you\n"
                       "should have received with it.\n"
                       "\n";

/// Set by the interrupt and termination signals; the main loop cancels the
/// render when it sees it.
volatile std::sig_atomic_t gCancelSignal = 0;

extern "C" void OnCancelSignal(int signal)
{
    if (gCancelSignal == 0)
    {
        gCancelSignal = 1;
        return;
    }
    // A second signal ends the program the default way at once; the
    // temporary files of outputs not yet complete go with it.
    qel_base::RemovePendingReplacements();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

/// The type of the last message printed, for the whole life of the process.
vfe::vfeSession::MessageType gLastPrintedType = vfe::vfeSession::mUnclassified;
/// The text of the last message printed that was no status line.
std::string gLastPrintedLine;

/// Prints every message the session has queued: a status line ends with a
/// carriage return so the next one overwrites it, and a line feed comes
/// first when another message follows a status line. A status line that
/// repeats the message just printed (a failure is queued as both) is left
/// out. The lines go out together in one write: a render queues a status
/// line per block, and the host takes them in runs.
void PrintStatus(vfe::vfeSession& session)
{
    vfe::vfeSession::MessageType type;
    std::string text;
    std::string out;
    while (session.GetNextMessage(type, text))
    {
        if (type == vfe::vfeSession::mGenericStatus)
        {
            if (gLastPrintedType != vfe::vfeSession::mGenericStatus && text == gLastPrintedLine)
                continue;
            out += text.c_str(); // as printed with "%s": up to a zero byte
            out += '\r';
        }
        else
        {
            gLastPrintedLine = text;
            if (gLastPrintedType == vfe::vfeSession::mGenericStatus)
                out += '\n';
            out += text.c_str();
            out += '\n';
        }
        gLastPrintedType = type;
    }
    if (!out.empty())
        std::fwrite(out.data(), 1, out.size(), stderr);
    std::fflush(stderr);
}

/// Prints the queued messages and the text of the last error (or the given
/// text), stops the session and deletes it. Returns the start-up exit code.
int ErrorExit(vfe::vfeSession* session, const char* text = nullptr)
{
    PrintStatus(*session);
    if (gLastPrintedType == vfe::vfeSession::mGenericStatus)
        std::fputc('\n', stderr);
    std::string reason;
    if (text != nullptr)
        reason = text;
    else
    {
        // The start step reports the code of the failure itself, which has
        // no session text. A failed start queues its own text (the start
        // clears the error-seen flag first), so it has just been printed:
        // the code's general text would only repeat it more vaguely, or
        // wrongly when the failure carried no code ("Invalid parameter."
        // after "Invalid path.").
        const int code = session->GetLastError();
        if (code >= 0)
            reason = session->GetErrorString(-1);
        else if (!session->HadErrorMessage())
            reason = qel_base::Exception::TextForCode(code);
    }
    if (!reason.empty())
        std::fprintf(stderr, "%s\n", reason.c_str());
    std::fflush(stderr);
    session->Shutdown();
    delete session;
    return kExitStartupFailed;
}

int Run(int argc, char** argv)
{
    vfePlatform::vfeWinSession* session = nullptr;
    try
    {
        session = new vfePlatform::vfeWinSession();
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitStartupFailed;
    }
    vfe::vfeRenderOptions options;
    session->ConfineWritesToRenderFolders();

    std::fputs(kBanner, stderr);
    std::fflush(stderr);

    if (session->Initialize(nullptr, nullptr) != vfe::vfeNoError)
        return ErrorExit(session);
    std::signal(SIGINT, OnCancelSignal);
    std::signal(SIGTERM, OnCancelSignal);

    // QELINC names one folder; it is not split.
    if (const char* include = std::getenv("QELINC"))
    {
        qel_base::UCS2String path;
        for (const char* c = include; *c != '\0'; ++c)
            path.push_back(static_cast<qel_base::UCS2>(static_cast<unsigned char>(*c)));
        options.AddLibraryPath(path);
    }
    for (int i = 1; i < argc; ++i)
        options.AddCommand(argv[i]);

    bool pauseWhenDone = false;
    try
    {
        if (session->SetOptions(options) != vfe::vfeNoError)
            return ErrorExit(session);
        if (session->StartRender() != vfe::vfeNoError)
            return ErrorExit(session);
        pauseWhenDone = session->GetBoolOption("Pause_When_Done", false);
    }
    catch (const std::exception& e)
    {
        // an option path that is no path ("Invalid path.") and the like
        return ErrorExit(session, e.what());
    }

    bool cancelSent = false;
    for (;;)
    {
        if ((session->GetStatus(true, 1000) & vfe::stRenderShutdown) != 0)
            break;
        if (gCancelSignal != 0 && !cancelSent)
        {
            cancelSent = true;
            session->CancelRender();
        }
        PrintStatus(*session);
    }

    // the outcome, read before shutting the worker down
    int code = kExitFinished;
    if (session->CancelRequested())
        code = kExitCancelled;
    else if (session->Failed() || session->HadCriticalError())
        code = kExitRenderFailed;

    session->Shutdown();
    PrintStatus(*session);
    if (gLastPrintedType == vfe::vfeSession::mGenericStatus)
        std::fputc('\n', stderr);
    std::fflush(stderr);
    delete session;

    if (pauseWhenDone)
    {
        std::fputs("Press enter to continue ... ", stderr);
        std::fflush(stderr);
        std::getchar();
    }
    return code;
}

} // namespace

int main(int argc, char** argv)
{
    try
    {
        return Run(argc, argv);
    }
    catch (const std::exception& e)
    {
        std::fprintf(stderr, "%s\n", e.what());
        return kExitStartupFailed;
    }
}

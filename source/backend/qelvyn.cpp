// The back-end thread: start-up and shutdown, the message loop, the
// connection of the one front end and the start-up information.
#include "backend/qelvyn.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include <Imath/ImathConfig.h>
#include <OpenEXR/OpenEXRConfig.h>
#include <boost/version.hpp>
#include <jpeglib.h>
#include <png.h>
#include <tiffio.h>
#include <zlib.h>

#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "base/exception.h"
#include "base/image/metadata.h"
#include "core/material/noise.h"
#include "core/material/pattern_cellular.h"
#include "core/material/pattern_fractal.h"
#include "qelms/qelmsplatform.h"
#include "qelms/sessionexceptions.h"
#include "platform/platformservices.h"

namespace qel
{

namespace
{

/// The longest wait for the back-end thread to open its context, and for it
/// to close it again at shutdown.
constexpr std::chrono::seconds kStartupLimit(10);
constexpr std::chrono::seconds kShutdownLimit(30);

// Every flag and pointer here is polled across threads.
std::atomic<QELMSAddress> gConnectedFrontend{0};
std::atomic<QELMSContext*> gThreadContext{nullptr};
std::atomic<QELMSAddress> gBackendAddress{0};
std::atomic<bool> gExitFlag{false};
/// Set by the back-end thread when it is about to end, whatever the reason.
std::atomic<bool> gThreadEnded{false};
/// Raised when the back-end thread has opened its context or is about to
/// end; qelvyn_init and qelvyn_shutdown wait on it. The two words above are
/// changed under the mutex, so that no change falls between a waiter's test
/// and its wait.
std::mutex gThreadStateMutex;
std::condition_variable gThreadStateChanged;
/// Serialises qelvyn_init and qelvyn_shutdown; guards gBackendThread.
std::mutex gLifecycleMutex;
std::unique_ptr<std::thread> gBackendThread;

/// The critical-error block on standard error: a back-end thread that ends
/// this way has nobody else to tell.
void ReportCriticalError(const std::string& text)
{
    std::fprintf(stderr, "Qelvyne Critical Error\n%s\n", text.c_str());
    std::fflush(stderr);
}

/// The result becomes 'Done' or 'Fail', keeping its message class (the
/// request's class when it has none).
void SetAnswerIdentifier(QELMSValue* message, QELMSValue* result, QELMSType identifier)
{
    QELMSType messageClass = 0;
    if (QELMSMessage_GetClass(result, &messageClass) != 0 && QELMSMessage_GetClass(message, &messageClass) == 0)
        QELMSMessage_SetClass(result, messageClass);
    QELMSMessage_SetIdentifier(result, identifier);
}

void Refuse(QELMSValue* message, QELMSValue* result)
{
    SetAnswerIdentifier(message, result, msgid::Failed);
    QELMSObject_SetInt(result, msgkey::ErrorNumber, qel_base::ErrUnauthorised);
}

void SetStringList(QELMSValue* object, QELMSType key, const std::vector<std::string>& texts)
{
    QELMSValue list;
    QELMSAttrList_New(&list);
    for (const std::string& text : texts)
    {
        QELMSValue item;
        QELMSAttr_New(&item);
        QELMSAttr_Set(&item, kQELMSTypeCString, text.c_str(), int(text.size() + 1));
        QELMSAttrList_Append(&list, &item);
    }
    if (QELMSObject_Set(object, &list, key) != 0)
        QELMSAttrList_Delete(&list);
}

/// The lines of the support libraries, each with its version and credit.
std::vector<std::string> LibraryLines()
{
    char jpeg[32];
    std::snprintf(jpeg, sizeof(jpeg), "%d.%d.%d", LIBJPEG_TURBO_VERSION_NUMBER / 1000000,
                  LIBJPEG_TURBO_VERSION_NUMBER / 1000 % 1000, LIBJPEG_TURBO_VERSION_NUMBER % 1000);
    char boost[64];
    std::snprintf(boost, sizeof(boost), "Boost %d.%d, http://www.boost.org/", BOOST_VERSION / 100000,
                  BOOST_VERSION / 100 % 1000);
    return {
        "ZLib " + VersionToken(zlibVersion()) + ", Copyright 1995-2022 Jean-loup Gailly and Mark Adler",
        "LibPNG " + VersionToken(png_get_libpng_ver(nullptr)) +
            ", Copyright 1995-2022 The PNG Reference Library Authors",
        "LibJPEG " + VersionToken(jpeg) +
            ", Copyright 1991-2022 Thomas G. Lane, Guido Vollbeding and the libjpeg-turbo project",
        "LibTIFF " + VersionToken(TIFFGetVersion()) +
            ", Copyright 1988-1997 Sam Leffler, 1991-1997 Silicon Graphics, Inc.",
        std::string(boost),
        "OpenEXR " + VersionToken(OPENEXR_VERSION_STRING) + " and Imath " + VersionToken(IMATH_VERSION_STRING) +
            ", Copyright Contributors to the OpenEXR Project",
    };
}

void BackendThreadMain(const ParserTaskFactory& parserFactory, const BackendExitFunction& threadExit)
{
    QELMSContext* context = nullptr;
    std::string critical;
    try
    {
        if (QELMS_Open_Context(&context) != 0 || context == nullptr)
        {
            context = nullptr;
            QELMS_AssertionFailure("Opening QELMS context failed in main Qelvyne backend thread.", __FILE__, __LINE__);
        }
        {
            std::lock_guard<std::mutex> state(gThreadStateMutex);
            gThreadContext.store(context);
        }
        gThreadStateChanged.notify_all();

        std::unique_ptr<RenderBackend> backend(new RenderBackend(context, &IsConnectedFrontend, parserFactory));
        if (QELMS_AddReceiveHandler(context, &ConnectFrontendHandler, msgclass::BackendControl, msgid::Info, nullptr) !=
                0 ||
            QELMS_AddReceiveHandler(context, &DisconnectFrontendHandler, msgclass::BackendControl, msgid::Done,
                                    nullptr) != 0)
            QELMS_AssertionFailure("Installing QELMS receive handler functions failed in main Qelvyne backend thread.",
                                   __FILE__, __LINE__);

        while (!gExitFlag.load())
        {
            try
            {
                QELMS_ProcessNextMessage(context, true, true);
            }
            catch (const std::bad_alloc&)
            {
                // The handler could not finish; the back end goes on.
            }
            catch (...)
            {
                QELMS_AssertionFailure("Unhandled exception in QELMS receive handler in main Qelvyne backend thread.",
                                       __FILE__, __LINE__);
            }
        }
    }
    catch (const vfe::vfeCriticalError& e)
    {
        critical = e.what();
    }
    catch (...)
    {
        critical = "Unexpected fatal error in main Qelvyne backend thread.";
    }

    // The render back end has gone with the scope above.
    try
    {
        if (threadExit)
            threadExit();
    }
    catch (...)
    {
    }
    if (context != nullptr)
    {
        QELMS_RemoveReceiveHandler(context, msgclass::BackendControl, msgid::Info);
        QELMS_RemoveReceiveHandler(context, msgclass::BackendControl, msgid::Done);
        QELMS_Close_Context(context);
    }
    {
        std::lock_guard<std::mutex> state(gThreadStateMutex);
        gThreadContext.store(nullptr);
        gThreadEnded.store(true);
    }
    gThreadStateChanged.notify_all();
    if (!critical.empty())
        ReportCriticalError(critical);
}

} // namespace

std::string VersionToken(const char* text)
{
    std::string token;
    if (text == nullptr)
        return token;
    const char* p = text;
    while (*p != '\0' && !(*p >= '0' && *p <= '9'))
        ++p;
    while (*p != '\0' && token.size() < 10 &&
           ((*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '.'))
        token += *p++;
    return token;
}

bool IsConnectedFrontend(QELMSAddress address)
{
    return address != 0 && address == gConnectedFrontend.load();
}

QELMSAddress GetBackendAddress()
{
    return gBackendAddress.load();
}

void BuildInitInfo(QELMSValue* result)
{
    if (result == nullptr)
        return;
    const std::string version = qel_base::Metadata().SoftwareText().substr(std::strlen("Qelvyne "));
    char compiler[32];
    std::snprintf(compiler, sizeof(compiler), ".gcc%d", __GNUC__);
    QELMSObject_SetString(result, msgkey::Platform, "linux64");
    QELMSObject_SetString(result, msgkey::CoreVersion,
                          ("Qelvyne(tm) Ray Tracer Version " + version + compiler).c_str());
    QELMSObject_SetString(result, msgkey::ErrorText,
                          "This is an unofficial build of the Qelvyne ray tracer for 64-bit Linux,\n"
                          "made by the qelconsole64 project. It is not supported by the developers\n"
                          "of the official versions; please report problems to the qelconsole64 project.\n");
    QELMSObject_SetBool(result, msgkey::Official, false);
    SetStringList(result, msgkey::PrimaryDevelopers, {"The qelconsole64 developers"});
    SetStringList(result, msgkey::AssistedBy, {"Everyone who reported a problem"});
    SetStringList(result, msgkey::Contributors, {"The authors of the support libraries listed below"});
    SetStringList(result, msgkey::LibraryVersions, LibraryLines());
}

int ConnectFrontendHandler(QELMSValue* message, QELMSValue* result, int, void*)
{
    if (result == nullptr)
        return -1;
    try
    {
        QELMSAddress sender = 0;
        QELMSAddress none = 0;
        // One front end at a time: the first to connect takes the slot.
        if (QELMSMessage_GetSourceAddress(message, &sender) != 0 || sender == 0 ||
            !gConnectedFrontend.compare_exchange_strong(none, sender))
        {
            Refuse(message, result);
            return 0;
        }
        BuildInitInfo(result);
        SetAnswerIdentifier(message, result, msgid::Done);
        return 0;
    }
    catch (const std::bad_alloc&)
    {
        return qel_base::ErrOutOfMemory;
    }
    catch (...)
    {
        return qel_base::ErrUncategorized;
    }
}

int DisconnectFrontendHandler(QELMSValue* message, QELMSValue* result, int, void*)
{
    if (result == nullptr)
        return -1;
    QELMSAddress sender = 0;
    const bool known = QELMSMessage_GetSourceAddress(message, &sender) == 0 && sender != 0;
    // Only the connected front end frees the slot.
    QELMSAddress expected = sender;
    if (!known || !gConnectedFrontend.compare_exchange_strong(expected, 0))
    {
        Refuse(message, result);
        return 0;
    }
    SetAnswerIdentifier(message, result, msgid::Done);
    return 0;
}

std::thread* qelvyn_init(const ParserTaskFactory& parserFactory, const BackendExitFunction& threadExit)
{
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    if (gBackendThread == nullptr)
    {
        gExitFlag.store(false);
        gThreadEnded.store(false);
        Initialise_Noise_Tables();
        Init_Binomial_Coefficients();
        Init_Crackle_Cube_Table();
        gBackendThread.reset(
            new std::thread([parserFactory, threadExit] { BackendThreadMain(parserFactory, threadExit); }));
        const auto deadline = std::chrono::steady_clock::now() + kStartupLimit;
        std::unique_lock<std::mutex> state(gThreadStateMutex);
        gThreadStateChanged.wait_until(state, deadline,
                                       [] { return gThreadContext.load() != nullptr || gThreadEnded.load(); });
    }

    QELMSContext* context = gThreadContext.load();
    if (context == nullptr)
    {
        // A thread that ended without a context is joined, so that a later
        // call can start a new one.
        if (gThreadEnded.load())
        {
            gBackendThread->join();
            gBackendThread.reset();
        }
        throw QEL_EXCEPTION("qelvyn_init", qel_base::ErrInvalidParameter);
    }
    QELMSAddress address = 0;
    if (QELMS_GetContextAddress(&address, context) != 0)
        throw QEL_EXCEPTION("qelvyn_init", qel_base::ErrInvalidContext);
    gBackendAddress.store(address);
    return gBackendThread.get();
}

void qelvyn_shutdown()
{
    std::lock_guard<std::mutex> lock(gLifecycleMutex);
    if (gBackendThread == nullptr)
        return;
    gExitFlag.store(true);
    // The thread may be waiting for a message: it is woken to see the flag.
    QELMS_WakeContext(gBackendAddress.load());
    {
        const auto deadline = std::chrono::steady_clock::now() + kShutdownLimit;
        std::unique_lock<std::mutex> state(gThreadStateMutex);
        gThreadStateChanged.wait_until(state, deadline,
                                       [] { return gThreadContext.load() == nullptr || gThreadEnded.load(); });
    }
    gBackendThread->join();
    gBackendThread.reset();
    gBackendAddress.store(0);
    gConnectedFrontend.store(0);
}

} // namespace qel

// The back end's own thread: it owns the back-end message context, on which
// the render back end's control handlers run, and the handlers by which the
// one front end connects ('BCtr'/'Info', answered with the start-up
// information) and disconnects ('BCtr'/'Done').
//
// The session's worker thread starts the back end with qelvyn_init before it
// makes the front end, and stops it with qelvyn_shutdown after the front end
// is gone. The process-wide noise tables are filled before the thread
// starts, so every task thread sees them filled. The parser is a library
// above the back end: the caller passes in how a scene's parser task is
// made (the session passes qel::NewParserTask of parser/parsertaskfactory.h).
//
//     std::thread* backend = qel::qelvyn_init(qel::NewParserTask, [] { /* the back end is gone */ });
//     QELMSAddress address = qel::GetBackendAddress(); // where control messages go
//     ...
//     qel::qelvyn_shutdown();
//
// Every start-up and shutdown wait is bounded: a back-end thread that ends
// or hangs before its context is open makes qelvyn_init fail instead of
// waiting for ever.
#ifndef QEL_BACKEND_QELVYN_H
#define QEL_BACKEND_QELVYN_H

#include <functional>
#include <string>
#include <thread>

#include "backend/control/scene.h"
#include "qelms/qelmscontext.h"

namespace qel
{

/// Called once on the back-end thread when it has left its message loop.
typedef std::function<void()> BackendExitFunction;

/// Starts the back-end thread, whose scenes make their parser tasks with the
/// factory, or returns the one that runs already (which keeps the factory it
/// was started with), and publishes the back-end address. Throws
/// qel_base::Exception (function "qelvyn_init") with code -1 when the
/// back-end context does not exist (also when it did not open in time) and
/// -21 when it is not valid.
std::thread* qelvyn_init(const ParserTaskFactory& parserFactory, const BackendExitFunction& threadExit);
/// Stops and joins the back-end thread; nothing when none runs.
void qelvyn_shutdown();

/// The address of the back-end context; 0 while no back end runs.
QELMSAddress GetBackendAddress();

/// True exactly for the non-zero address of the connected front end.
bool IsConnectedFrontend(QELMSAddress address);

/// The receive handlers of 'BCtr'/'Info' and 'BCtr'/'Done': one front end at
/// a time; anyone else is refused with 'Fail' and 'ErrN' -18. Both return -1
/// without a result object.
int ConnectFrontendHandler(QELMSValue* message, QELMSValue* result, int mode, void* userData);
int DisconnectFrontendHandler(QELMSValue* message, QELMSValue* result, int mode, void* userData);

/// Stores the start-up information ('Plat', 'Core', 'ETxt', 'Offi', 'Prim',
/// 'Asst', 'Cont', 'ILVe') in the object; nothing for null.
void BuildInitInfo(QELMSValue* result);

/// The version token of a library's version text: from the first decimal
/// digit, the run of letters, digits and points, at most 10 characters;
/// empty without a digit.
std::string VersionToken(const char* text);

} // namespace qel

#endif

// Message contexts: every thread that talks opens one. A context owns a queue
// whose identity is the context's address, a list of receive handlers keyed
// by message class and identifier, and the reply slots of the waiting sends
// in progress on its thread.
//
// Send modes: 1 deliver without waiting (no result object; the context may be
// omitted when the message already carries 'MSRC'), 2 deliver and wait for
// the reply (result object and context required, called on the context's own
// thread), 3 deliver without waiting (no result object, context required).
//
// Addresses are resolved through a registry of live contexts: a message for
// an address that is unknown or whose context has closed is refused with
// code 3 ("Queue is full."), never delivered to freed memory.
#ifndef QEL_QELMS_QELMSCONTEXT_H
#define QEL_QELMS_QELMSCONTEXT_H

#include "qelms/qelmsvalue.h"

/// A message context; opaque, used through the functions below.
struct QELMSContext;

/// A receive handler: (message, result value or null, send mode, user data)
/// -> code. A non-zero code leaves a waiting sender without its reply.
typedef int (*QELMSReceiveHandler)(QELMSValue* message, QELMSValue* result, int mode, void* userData);

/// One installed handler.
struct QELMSHandlerNode
{
    QELMSType messageClass;
    QELMSType identifier; ///< kQELMSWildcard matches every identifier of the class
    void* userData;
    QELMSReceiveHandler callback;
};

/// Opens a context owned by the calling thread.
int QELMS_Open_Context(QELMSContext** context);
/// Closes the context, discarding whatever is still queued: 0, -1, -21.
int QELMS_Close_Context(QELMSContext* context);
/// 0; -21 when the context is not valid; -1 when the output is null.
int QELMS_GetContextAddress(QELMSAddress* address, QELMSContext* context);

/// Adds a handler; the newest registration for a pair wins.
int QELMS_AddReceiveHandler(QELMSContext* context, QELMSReceiveHandler callback, QELMSType messageClass,
                            QELMSType identifier, void* userData);
/// Removes the first handler with exactly this class and identifier (the
/// wildcard is not expanded); 0 also when there is none.
int QELMS_RemoveReceiveHandler(QELMSContext* context, QELMSType messageClass, QELMSType identifier);
/// The same, limited to handlers installed with this user data, so that one
/// owner never removes another owner's handler for the same pair.
int QELMS_RemoveReceiveHandler(QELMSContext* context, QELMSType messageClass, QELMSType identifier, void* userData);

/// Sends a message; the message is consumed whatever the outcome. In mode 2
/// the result object receives the reply. Codes: 0, -1, 2 (locked message),
/// -21, -2, -3 (too large), 3 (destination unknown or not reachable),
/// -20 (no reply within 'TOUT' seconds, 10 by default) and attribute codes.
int QELMS_Send(QELMSContext* context, QELMSValue* message, QELMSValue* result, int mode);

/// Takes at most one buffer from the context's queue and dispatches it or
/// hands it to a waiting send as its reply. With wait, an empty queue is
/// waited on until a buffer arrives or the context is woken (see
/// QELMS_WakeContext), for at most 50 ms. Returns 1 when a message was dispatched, 0
/// when nothing (or a reply, or a discarded buffer) was taken, 2 when a reply
/// is held for a waiting send, -1 or -21. A handler's exception propagates.
int QELMS_ProcessNextMessage(QELMSContext* context, bool wait, bool sleep);

/// Ends the wait of the receive in progress on the context at this address
/// (or the next one, when none waits) without a message, so that its thread
/// looks at once at what the caller changed: a stop request, a new state.
/// Any thread may call it. 0; -21 when no live context has the address.
int QELMS_WakeContext(QELMSAddress address);

/// Waits, for at most the given milliseconds, until the context at this
/// address holds no more than `limit` bytes of messages not yet taken.
/// 1 when it does (or no live context has the address: nothing would pile
/// up there), 0 when the wait ended first. Any thread may call it; a
/// producer calls it before a send so that a slow receiver bounds the
/// memory its queue takes.
int QELMS_WaitForRoom(QELMSAddress address, std::int64_t limit, int milliseconds);
/// The bytes of messages waiting in the context at this address; 0 when no
/// live context has it.
std::int64_t QELMS_PendingBytes(QELMSAddress address);

/// Calls the first handler that matches the message's class and identifier
/// and stores its code as 'MERR' on the result when one is given.
int QELMS_DispatchMessage(QELMSContext* context, QELMSValue* message, QELMSValue* result, int mode);

#endif

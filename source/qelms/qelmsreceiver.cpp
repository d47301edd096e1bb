// Message receivers and their handler nodes (see qelmsreceiver.h).
#include "qelms/qelmsreceiver.h"

#include <cstdlib>
#include <cxxabi.h>
#include <memory>

// Defining the two virtual destructors out of line gives each handler base's virtual table one
// home, in this translation unit.
QELMS_MessageReceiver::HandlerOO::~HandlerOO() = default;
QELMS_MessageReceiver::RawHandler::~RawHandler() = default;

QELMS_MessageReceiver::QELMS_MessageReceiver(QELMSContext* context) : mContext(context), mHandlers(nullptr) {}

// Unhooks and frees the entries from the newest to the oldest. The context's address is asked for
// once, as a test that the context still answers: when it does not, no callback is removed, but
// the nodes and their handler objects are still freed.
QELMS_MessageReceiver::~QELMS_MessageReceiver()
{
    QELMSAddress address = 0;
    const bool contextValid = mContext != nullptr && QELMS_GetContextAddress(&address, mContext) == 0;
    while (mHandlers != nullptr)
    {
        HandlerNode* node = mHandlers;
        if (contextValid)
            QELMS_RemoveReceiveHandler(mContext, node->messageClass, node->identifier, this);
        // The head moves on before the node is deleted, since the next pointer lives inside that
        // node.
        mHandlers = node->next;
        delete node->handler;
        delete node->rawHandler;
        delete node;
    }
    mContext = nullptr;
}

void QELMS_MessageReceiver::AddNodeFront(QELMSType messageClass, QELMSType identifier, HandlerOO* handler)
{
    Link(messageClass, identifier, handler, nullptr);
}

void QELMS_MessageReceiver::AddNodeFront(QELMSType messageClass, QELMSType identifier, RawHandler* handler)
{
    Link(messageClass, identifier, nullptr, handler);
}

// Both AddNodeFront overloads end here, with one of the two handler pointers null. The callback is
// installed before a node exists, so a refused install throws with the list unchanged.
void QELMS_MessageReceiver::Link(QELMSType messageClass, QELMSType identifier, HandlerOO* handler,
                                 RawHandler* rawHandler)
{
    // Ownership is taken before anything can fail, so the throw below deletes the handler object.
    std::unique_ptr<HandlerOO> ownedHandler(handler);
    std::unique_ptr<RawHandler> ownedRawHandler(rawHandler);
    const int code = QELMS_AddReceiveHandler(mContext, &DispatchToHandlers, messageClass, identifier, this);
    if (code != 0)
        throw QEL_EXCEPTION("QELMS_MessageReceiver::AddNodeFront", code);
    HandlerNode* node = new HandlerNode{
        nullptr, mHandlers, messageClass, identifier, ownedHandler.release(), ownedRawHandler.release()};
    if (mHandlers != nullptr)
        mHandlers->prev = node;
    mHandlers = node;
}

// Runs as a plain callback, so the receiver comes back through the untyped pointer that Link
// registered.
int QELMS_MessageReceiver::DispatchToHandlers(QELMSValue* message, QELMSValue* result, int mode, void* receiver)
{
    QELMS_MessageReceiver* self = static_cast<QELMS_MessageReceiver*>(receiver);
    if (self == nullptr || message == nullptr)
        return -1;
    QELMSType messageClass = 0;
    QELMSType identifier = 0;
    int code = QELMSMessage_GetClass(message, &messageClass);
    if (code == 0)
        code = QELMSMessage_GetIdentifier(message, &identifier);
    if (code != 0)
        return code;

    // Lends the raw values to the wrappers for one call and takes them back
    // on every path, so that whatever the handler made of the wrappers is
    // what the context code holds (and releases exactly once) afterwards.
    struct Lend
    {
        QELMSValue* message;
        QELMSValue* result;
        QELMS_Message& messageWrapper;
        QELMS_Message& resultWrapper;
        ~Lend()
        {
            *message = messageWrapper.mValue;
            messageWrapper.mValue = QELMSValue{kQELMSTypeNull, 0, nullptr};
            if (result != nullptr)
            {
                *result = resultWrapper.mValue;
                resultWrapper.mValue = QELMSValue{kQELMSTypeNull, 0, nullptr};
            }
        }
    };

    // The walk ends at the first nonzero code. A handler's Call returns nothing, so only a node
    // without a handler sets one here.
    for (HandlerNode* node = self->mHandlers; node != nullptr && code == 0; node = node->next)
    {
        if (node->messageClass != messageClass ||
            (node->identifier != identifier && node->identifier != kQELMSWildcard))
            continue;
        if (node->handler != nullptr)
        {
            QELMS_Message messageWrapper(*message);
            QELMS_Message resultWrapper;
            if (result != nullptr)
            {
                // The value moves into the wrapper and leaves 'NULL' behind, so that it has one
                // holder while the handler runs.
                resultWrapper.mValue = *result;
                *result = QELMSValue{kQELMSTypeNull, 0, nullptr};
            }
            // Declared after the wrappers and therefore destroyed before them, also when Call
            // throws: the values are back with the caller and the wrappers hold 'NULL' by the time
            // their destructors run.
            Lend lend{message, result, messageWrapper, resultWrapper};
            node->handler->Call(messageWrapper, resultWrapper, mode);
        }
        else if (node->rawHandler != nullptr)
            node->rawHandler->Call(message, result, mode);
        else
            code = qel_base::ErrNullPointer;
    }
    return code;
}

// Turns a name such as "N3qel13RenderBackendE" into "qel::RenderBackend", and keeps the mangled
// name when that fails. The demangler's text comes from malloc, so it is copied into the string
// and then freed.
std::string QELMS_MessageReceiver::DemangledName(const std::type_info& type)
{
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled != nullptr ? demangled : type.name();
    std::free(demangled);
    return name;
}

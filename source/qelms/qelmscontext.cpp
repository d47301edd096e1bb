// Contexts, sending, receiving, dispatch and replies (see qelmscontext.h).
//
// A request (mode 2) stamps the message with the context's next sequence
// number ('MSEQ') and the result object with the following one ('RSEQ'),
// posts both in one buffer and pumps the own queue until a buffer whose
// 'RSEQ' matches comes back. The receiver dispatches the message, and when
// the handler returns 0 it sends its version of the result object back in
// mode 1. Handlers may send requests of their own while an outer request
// waits, so every waiting send has its own reply slot; a reply is matched
// against every number still awaited on the thread.
#include "qelms/qelmscontext.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <unordered_map>
#include <vector>

#include "qelms/qelmsplatform.h"
#include "qelms/qelmsstream.h"

namespace
{

constexpr int kOk = 0;
constexpr int kNotNow = 2;
constexpr int kQueueFull = 3;
constexpr int kInvalidParameter = -1;
constexpr int kUnhandledKind = -4;
constexpr int kNullPointer = -5;
constexpr int kTimedOut = -20;
constexpr int kInvalidContext = -21;
constexpr int kDefaultTimeout = 10;

/// The live contexts' queues by address. Addresses are never reused, so a
/// stale address finds nothing.
class Registry
{
public:
    QELMSAddress Add(const std::shared_ptr<SysQNode>& queue)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        const QELMSAddress address = ++mLastAddress;
        mQueues.emplace(address, queue);
        return address;
    }
    void Remove(QELMSAddress address)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mQueues.erase(address);
    }
    std::shared_ptr<SysQNode> Find(QELMSAddress address)
    {
        std::lock_guard<std::mutex> lock(mMutex);
        auto it = mQueues.find(address);
        return it != mQueues.end() ? it->second : nullptr;
    }

private:
    std::mutex mMutex;
    QELMSAddress mLastAddress = 0;
    std::unordered_map<QELMSAddress, std::shared_ptr<SysQNode>> mQueues;
};

Registry& Contexts()
{
    static Registry registry;
    return registry;
}

/// The reply slot of one waiting send.
struct WaitSlot
{
    std::int64_t sequence;
    QELMSValue reply;
    bool answered;
};

std::int64_t WholeSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

/// Deletes a value on every path out of a scope; an object is left as an
/// empty object, anything else as 'NULL'.
class ValueDeleter
{
public:
    explicit ValueDeleter(QELMSValue* value) : mValue(value) {}
    ~ValueDeleter()
    {
        if (mValue != nullptr && QELMSObject_Delete(mValue) != kOk)
            QELMSAttr_Delete(mValue);
    }
    ValueDeleter(const ValueDeleter&) = delete;
    ValueDeleter& operator=(const ValueDeleter&) = delete;

private:
    QELMSValue* mValue;
};

struct BufferDeleter
{
    void operator()(unsigned char* buffer) const { std::free(buffer); }
};
typedef std::unique_ptr<unsigned char, BufferDeleter> BufferPtr;

} // namespace

struct QELMSContext
{
    std::atomic<bool> valid{false};
    std::vector<QELMSHandlerNode> handlers; ///< oldest first; lookups go newest first
    std::shared_ptr<SysQNode> queue;
    QELMSAddress address = 0;
    std::thread::id owner;
    std::vector<WaitSlot> waits; ///< innermost waiting send last
    /// Mode-1 sends through a context may come from any thread (the back end
    /// reports from its task threads through its main context), so numbers
    /// are drawn atomically.
    std::atomic<std::int64_t> nextSequence{1};
};

namespace
{

/// Pops the innermost reply slot when a waiting send ends, on every path.
class WaitScope
{
public:
    WaitScope(QELMSContext* context, std::int64_t sequence) : mContext(context)
    {
        mContext->waits.push_back(WaitSlot{sequence, {kQELMSTypeNull, 0, nullptr}, false});
        mIndex = mContext->waits.size() - 1;
    }
    ~WaitScope()
    {
        QELMSAttr_Delete(&mContext->waits[mIndex].reply);
        mContext->waits.pop_back();
    }
    WaitScope(const WaitScope&) = delete;
    WaitScope& operator=(const WaitScope&) = delete;

    WaitSlot& Slot() { return mContext->waits[mIndex]; }

private:
    QELMSContext* mContext;
    std::size_t mIndex;
};

/// Hands a decoded reply to the waiting send that awaits its number.
bool TakeReply(QELMSContext* context, std::int64_t rseq, QELMSValue* message)
{
    if (rseq == 0)
        return false;
    for (auto it = context->waits.rbegin(); it != context->waits.rend(); ++it)
    {
        if (!it->answered && it->sequence == rseq)
        {
            it->reply = *message;
            message->type = kQELMSTypeNull;
            message->size = 0;
            message->data = nullptr;
            it->answered = true;
            return true;
        }
    }
    return false;
}

/// Turns the result object of a request into its reply: the addresses are
/// swapped and the awaited number is read. False when a read fails.
bool PrepareReply(QELMSValue* message, QELMSValue* result, std::int64_t* rseq)
{
    QELMSAddress messageSource = 0;
    QELMSAddress messageDestination = 0;
    QELMSAddress replyDestination = 0;
    QELMSAddress replySource = 0;
    if (QELMSMessage_GetSourceAddress(message, &messageSource) != kOk)
        return false;
    if (messageSource != 0)
        replyDestination = messageSource;
    else if (QELMSMessage_GetSourceAddress(result, &replyDestination) != kOk)
        return false;
    if (QELMSMessage_GetDestinationAddress(message, &messageDestination) != kOk)
        return false;
    if (messageDestination != 0)
        replySource = messageDestination;
    else if (QELMSMessage_GetDestinationAddress(result, &replySource) != kOk)
        return false;
    return QELMSMessage_SetDestinationAddress(result, replyDestination) == kOk &&
           QELMSMessage_SetSourceAddress(result, replySource) == kOk &&
           QELMSObject_GetLong(result, kQELMSKeyReplySequence, rseq) == kOk;
}

} // namespace

int QELMS_Open_Context(QELMSContext** context)
{
    if (context == nullptr)
        return kInvalidParameter;
    QELMSStream_InitByteOrder();
    QELMSContext* made = new (std::nothrow) QELMSContext;
    if (made == nullptr)
        QELMS_AssertionFailure("QELMS_Open_Context failed, out of memory", __FILE__, __LINE__);
    made->queue = QELMS_SysQueue_Open();
    made->owner = std::this_thread::get_id();
    made->address = Contexts().Add(made->queue);
    made->valid.store(true);
    *context = made;
    return kOk;
}

int QELMS_Close_Context(QELMSContext* context)
{
    if (context == nullptr)
        return kInvalidParameter;
    if (!context->valid.load())
        return kInvalidContext;
    context->valid.store(false);
    Contexts().Remove(context->address);
    QELMS_SysQueue_Close(context->queue);
    for (WaitSlot& slot : context->waits)
        QELMSAttr_Delete(&slot.reply);
    delete context;
    return kOk;
}

int QELMS_GetContextAddress(QELMSAddress* address, QELMSContext* context)
{
    if (context == nullptr || !context->valid.load())
        return kInvalidContext;
    if (address == nullptr)
        return kInvalidParameter;
    *address = context->address;
    return kOk;
}

int QELMS_AddReceiveHandler(QELMSContext* context, QELMSReceiveHandler callback, QELMSType messageClass,
                            QELMSType identifier, void* userData)
{
    if (context == nullptr || callback == nullptr)
        return kInvalidParameter;
    if (!context->valid.load())
        return kInvalidContext;
    try
    {
        context->handlers.push_back(QELMSHandlerNode{messageClass, identifier, userData, callback});
    }
    catch (const std::bad_alloc&)
    {
        QELMS_AssertionFailure("QELMS_AddReceiveHandlerNode failed, out of memory", __FILE__, __LINE__);
    }
    return kOk;
}

namespace
{

int RemoveHandler(QELMSContext* context, QELMSType messageClass, QELMSType identifier, bool anyUser, void* userData)
{
    if (context == nullptr)
        return kInvalidParameter;
    if (!context->valid.load())
        return kInvalidContext;
    std::vector<QELMSHandlerNode>& handlers = context->handlers;
    for (auto node = handlers.rbegin(); node != handlers.rend(); ++node)
    {
        if (node->messageClass == messageClass && node->identifier == identifier &&
            (anyUser || node->userData == userData))
        {
            handlers.erase(std::next(node).base());
            break;
        }
    }
    return kOk;
}

} // namespace

int QELMS_RemoveReceiveHandler(QELMSContext* context, QELMSType messageClass, QELMSType identifier)
{
    return RemoveHandler(context, messageClass, identifier, true, nullptr);
}

int QELMS_RemoveReceiveHandler(QELMSContext* context, QELMSType messageClass, QELMSType identifier, void* userData)
{
    return RemoveHandler(context, messageClass, identifier, false, userData);
}

int QELMS_Send(QELMSContext* context, QELMSValue* message, QELMSValue* result, int mode)
{
    // Refusals, first match wins. A locked message cannot be deleted; every
    // other one is consumed on every path.
    int code = kOk;
    if (message == nullptr)
        code = kInvalidParameter;
    else if (message->type == kQELMSTypeLock)
        code = kNotNow;
    ValueDeleter consume(code == kOk ? message : nullptr);

    if (code == kOk)
    {
        if (mode < 1 || mode > 3)
            code = kInvalidParameter;
        else if (result != nullptr && mode != 2)
            code = kInvalidParameter;
        else if (mode == 3 && context == nullptr)
            code = kInvalidParameter;
        else if (mode == 2 && (result == nullptr || context == nullptr))
            code = kInvalidParameter;
    }

    // Source: a non-zero 'MSRC' is kept, otherwise the context's address.
    if (code == kOk)
    {
        QELMSAddress source = 0;
        if (QELMSMessage_GetSourceAddress(message, &source) != kOk || source == 0)
        {
            if (context == nullptr)
                code = kInvalidParameter;
            else if (!context->valid.load())
                code = kInvalidContext;
            else
                code = QELMSMessage_SetSourceAddress(message, context->address);
        }
    }

    std::int32_t timeout = kDefaultTimeout;
    if (code != kOk || QELMSObject_GetInt(message, kQELMSKeyTimeout, &timeout) != kOk)
        timeout = kDefaultTimeout;

    // Sequence numbers are consumed even by a refused send.
    std::int64_t awaited = 0;
    if (context != nullptr)
    {
        // A request takes two consecutive numbers, the message's and its reply's.
        const std::int64_t sequence = context->nextSequence.fetch_add(mode == 2 ? 2 : 1);
        if (code == kOk)
            code = QELMSObject_SetLong(message, kQELMSKeySequence, sequence);
        if (mode == 2)
        {
            if (code == kOk && std::this_thread::get_id() != context->owner)
                QELMS_AssertionFailure("QELMS_Send context not valid for this thread", __FILE__, __LINE__);
            awaited = sequence + 1;
            if (code == kOk)
                code = QELMSObject_SetLong(result, kQELMSKeyReplySequence, awaited);
        }
    }
    if (code != kOk)
        return code;

    QELMSAddress destination = 0;
    code = QELMSMessage_GetDestinationAddress(message, &destination);
    if (code != kOk)
        return code;

    unsigned char* raw = nullptr;
    std::size_t length = 0;
    code = QELMSStream_EncodeMessage(message, result, mode, &raw, &length);
    if (code != kOk)
        return code;
    BufferPtr buffer(raw);

    // Post; an unknown or closed destination is refused like a full queue.
    // A waiting send still waits out its time-out.
    std::shared_ptr<SysQNode> queue = destination != 0 ? Contexts().Find(destination) : nullptr;
    if (queue != nullptr && QELMS_SysQueue_Send(queue.get(), buffer.get(), static_cast<std::int32_t>(length)) == kOk)
        buffer.release();
    else
        code = kQueueFull;
    buffer.reset();
    queue.reset();

    if (mode == 2)
    {
        WaitScope wait(context, awaited);
        const std::int64_t start = WholeSeconds();
        while (WholeSeconds() - start < timeout)
        {
            QELMS_ProcessNextMessage(context, true, true);
            if (wait.Slot().answered)
                break;
        }
        WaitSlot& slot = wait.Slot();
        if (slot.answered)
        {
            QELMSAttr_Delete(result);
            *result = slot.reply;
            slot.reply = QELMSValue{kQELMSTypeNull, 0, nullptr};
        }
        else
            code = kTimedOut;
    }
    return code;
}

int QELMS_WakeContext(QELMSAddress address)
{
    const std::shared_ptr<SysQNode> queue = address != 0 ? Contexts().Find(address) : nullptr;
    if (queue == nullptr)
        return kInvalidContext;
    QELMS_SysQueue_Wake(queue.get());
    return kOk;
}

int QELMS_WaitForRoom(QELMSAddress address, std::int64_t limit, int milliseconds)
{
    const std::shared_ptr<SysQNode> queue = address != 0 ? Contexts().Find(address) : nullptr;
    return QELMS_SysQueue_WaitForRoom(queue.get(), limit, std::chrono::milliseconds(std::max(milliseconds, 0))) ? 1 : 0;
}

std::int64_t QELMS_PendingBytes(QELMSAddress address)
{
    const std::shared_ptr<SysQNode> queue = address != 0 ? Contexts().Find(address) : nullptr;
    return queue != nullptr ? queue->PendingBytes() : 0;
}

int QELMS_ProcessNextMessage(QELMSContext* context, bool wait, bool sleep)
{
    if (context == nullptr)
        return kInvalidParameter;
    if (!context->valid.load())
        return kInvalidContext;
    if (!context->waits.empty() && context->waits.back().answered)
        return kNotNow;

    std::int32_t length = 0;
    BufferPtr buffer(QELMS_SysQueue_Receive(context->queue.get(), &length, wait, sleep));
    if (buffer == nullptr)
        return 0;

    QELMSValue message;
    QELMSValue result;
    int mode = 0;
    int count = 0;
    if (QELMSStream_DecodeMessage(buffer.get(), static_cast<std::size_t>(length), &message, &result, &mode, &count) !=
        kOk)
        return 0;
    buffer.reset();
    ValueDeleter messageDeleter(&message);
    ValueDeleter resultDeleter(&result);

    std::int64_t rseq = 0;
    if (QELMSObject_GetLong(&message, kQELMSKeyReplySequence, &rseq) != kOk)
        rseq = 0;
    if (TakeReply(context, rseq, &message))
        return 0;

    const bool request = count == 2 && result.type != kQELMSTypeNull;
    if (request && !PrepareReply(&message, &result, &rseq))
        return 1;

    const int code = QELMS_DispatchMessage(context, &message, count == 2 ? &result : nullptr, mode);
    if (request && code == kOk && QELMSObject_SetLong(&result, kQELMSKeyReplySequence, rseq) == kOk)
        QELMS_Send(context, &result, nullptr, 1);
    return 1;
}

int QELMS_DispatchMessage(QELMSContext* context, QELMSValue* message, QELMSValue* result, int mode)
{
    if (context == nullptr || message == nullptr)
        return kInvalidParameter;
    if (message->type == kQELMSTypeLock)
        return kNotNow;
    QELMSType messageClass = 0;
    QELMSType identifier = 0;
    int code = QELMSMessage_GetClass(message, &messageClass);
    if (code == kOk)
        code = QELMSMessage_GetIdentifier(message, &identifier);
    if (code != kOk)
        return code;

    // The newest registration for the pair wins.
    const std::vector<QELMSHandlerNode>& handlers = context->handlers;
    auto node = handlers.rbegin();
    while (node != handlers.rend() && !(node->messageClass == messageClass &&
                                        (node->identifier == identifier || node->identifier == kQELMSWildcard)))
        ++node;
    if (node == handlers.rend())
        return kUnhandledKind;
    if (node->callback == nullptr)
        return kNullPointer;

    // Copied out: the handler may add or remove handlers while it runs.
    const QELMSReceiveHandler callback = node->callback;
    void* const handlerData = node->userData;
    code = callback(message, result, mode, handlerData);
    if (result != nullptr)
        QELMSObject_SetInt(result, kQELMSKeyError, code);
    return code;
}

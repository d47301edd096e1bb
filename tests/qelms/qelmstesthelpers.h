// Helpers of the message-system tests: a value that deletes itself, a deep
// comparison of values, handler trampolines for std::function and a peer
// thread that owns a context and pumps it until it is stopped.
#ifndef QEL_TESTS_QELMS_QELMSTESTHELPERS_H
#define QEL_TESTS_QELMS_QELMSTESTHELPERS_H

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qelms/qelmscontext.h"
#include "qelms/qelmsvalue.h"

namespace qelmstest
{

/// A value record deleted at the end of its scope.
struct ScopedValue
{
    QELMSValue v{kQELMSTypeNull, 0, nullptr};
    ScopedValue() = default;
    explicit ScopedValue(QELMSType objectClass) { QELMSObject_New(&v, objectClass); }
    ~ScopedValue() { QELMSAttr_Delete(&v); }
    ScopedValue(const ScopedValue&) = delete;
    ScopedValue& operator=(const ScopedValue&) = delete;
    QELMSValue* get() { return &v; }
};

/// The keys of an object from the first node to the last.
inline std::vector<QELMSType> Keys(const QELMSValue& object)
{
    std::vector<QELMSType> keys;
    for (auto* node = static_cast<const QELMSObjectNode*>(object.data); node != nullptr; node = node->next)
        keys.push_back(node->key);
    return keys;
}

/// Deep equality; attribute order is ignored, as it carries no meaning.
inline bool Equal(const QELMSValue& a, const QELMSValue& b)
{
    const bool aObject = a.type == kQELMSTypeObject || a.type == kQELMSTypeResult;
    const bool bObject = b.type == kQELMSTypeObject || b.type == kQELMSTypeResult;
    if (aObject || bObject)
    {
        if (!aObject || !bObject || a.size != b.size)
            return false;
        for (auto* na = static_cast<const QELMSObjectNode*>(a.data); na != nullptr; na = na->next)
        {
            auto* nb = static_cast<const QELMSObjectNode*>(b.data);
            while (nb != nullptr && nb->key != na->key)
                nb = nb->next;
            if (nb == nullptr || !Equal(na->value, nb->value))
                return false;
        }
        return true;
    }
    if (a.type != b.type || a.size != b.size)
        return false;
    if (a.type == kQELMSTypeList)
    {
        for (int i = 0; i < a.size; ++i)
        {
            if (!Equal(static_cast<const QELMSValue*>(a.data)[i], static_cast<const QELMSValue*>(b.data)[i]))
                return false;
        }
        return true;
    }
    return a.size == 0 || std::memcmp(a.data, b.data, static_cast<std::size_t>(a.size)) == 0;
}

/// A receive handler as a std::function; the function must outlive the
/// context it is installed in.
using HandlerFn = std::function<int(QELMSValue* message, QELMSValue* result, int mode)>;

inline int Trampoline(QELMSValue* message, QELMSValue* result, int mode, void* user)
{
    return (*static_cast<HandlerFn*>(user))(message, result, mode);
}

inline int Install(QELMSContext* context, QELMSType messageClass, QELMSType identifier, HandlerFn& fn)
{
    return QELMS_AddReceiveHandler(context, &Trampoline, messageClass, identifier, &fn);
}

/// A message of the class and identifier addressed to `destination`.
inline void MakeMessage(QELMSValue* message, QELMSType messageClass, QELMSType identifier, QELMSAddress destination)
{
    QELMSObject_New(message, QELMSFourCC("MsgD"));
    QELMSMessage_Init(message, messageClass, identifier);
    QELMSMessage_SetDestinationAddress(message, destination);
}

/// A thread with its own context. `setup` runs on the thread after the
/// context is opened (install handlers there), `teardown` before it is
/// closed. The thread pumps the context until Stop(); exceptions thrown by
/// handlers are recorded.
class Peer
{
public:
    explicit Peer(std::function<void(QELMSContext*)> setup = {}, std::function<void()> teardown = {})
    {
        std::promise<QELMSAddress> ready;
        auto started = ready.get_future();
        mThread = std::thread(
            [this, setup, teardown, &ready]
            {
                QELMSContext* context = nullptr;
                QELMS_Open_Context(&context);
                if (setup)
                    setup(context);
                QELMSAddress address = 0;
                QELMS_GetContextAddress(&address, context);
                ready.set_value(address);
                while (!mStop.load())
                {
                    try
                    {
                        if (QELMS_ProcessNextMessage(context, true, true) == 1)
                        {
                            std::lock_guard<std::mutex> lock(mMutex);
                            ++mProcessed;
                            mChanged.notify_all();
                        }
                    }
                    catch (const std::exception& e)
                    {
                        std::lock_guard<std::mutex> lock(mMutex);
                        mErrors.push_back(e.what());
                        ++mProcessed;
                        mChanged.notify_all();
                    }
                }
                if (teardown)
                    teardown();
                QELMS_Close_Context(context);
            });
        mAddress = started.get();
    }
    ~Peer() { Stop(); }
    Peer(const Peer&) = delete;
    Peer& operator=(const Peer&) = delete;

    QELMSAddress Address() const { return mAddress; }
    void Stop()
    {
        mStop.store(true);
        if (mThread.joinable())
            mThread.join();
    }
    /// Waits (at most 10 s) until at least n messages were dispatched.
    bool WaitProcessed(int n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        return mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mProcessed >= n; });
    }
    std::vector<std::string> Errors()
    {
        std::lock_guard<std::mutex> lock(mMutex);
        return mErrors;
    }

private:
    std::thread mThread;
    std::atomic<bool> mStop{false};
    QELMSAddress mAddress = 0;
    std::mutex mMutex;
    std::condition_variable mChanged;
    int mProcessed = 0;
    std::vector<std::string> mErrors;
};

} // namespace qelmstest

#endif

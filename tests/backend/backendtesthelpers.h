// Helpers of the back-end tests: a stand-in front end that records every
// message the back end sends it, and the back-end context that the failure
// and progress reports and the progress messages of the view data go
// through.
#ifndef QEL_TESTS_BACKEND_BACKENDTESTHELPERS_H
#define QEL_TESTS_BACKEND_BACKENDTESTHELPERS_H

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "qelms/messagecatalogue.h"
#include "backend/control/renderbackend.h"
#include "qelms/qelmscontext.h"
#include "qelms/qelmscpp.h"
#include "qelms/qelmstesthelpers.h"

namespace backendtest
{

/// A front end on its own thread that keeps a copy of every message of the
/// back end's result classes, in arrival order.
class Frontend
{
public:
    Frontend()
        : mRecord([this](QELMSValue* message, QELMSValue*, int) { return Keep(message); }),
          mPeer(
              [this](QELMSContext* context)
              {
                  for (QELMSType c : {qel::msgclass::BackendControl, qel::msgclass::SceneOutput,
                                      qel::msgclass::ViewOutput, qel::msgclass::ViewImage, qel::msgclass::FileAccess})
                      qelmstest::Install(context, c, kQELMSWildcard, mRecord);
              })
    {
    }

    QELMSAddress Address() const { return mPeer.Address(); }

    /// Waits (at most 10 s, so that a missing message fails rather than
    /// hangs) until n messages have arrived; returns copies of all of them.
    std::vector<QELMS_Message> WaitFor(std::size_t n)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return mMessages.size() >= n; });
        return std::vector<QELMS_Message>(mMessages.begin(), mMessages.end());
    }
    /// Every message up to and including the first one whose identifier is
    /// `last`, which the caller sends after what it tests, so that nothing
    /// is missed that was sent before it.
    std::vector<QELMS_Message> UpTo(QELMSType last)
    {
        std::unique_lock<std::mutex> lock(mMutex);
        std::vector<QELMS_Message> seen;
        mChanged.wait_for(lock, std::chrono::seconds(10), [&] { return Find(last) != mMessages.size(); });
        const std::size_t end = Find(last);
        for (std::size_t i = 0; i < mMessages.size() && i <= end; ++i)
            seen.push_back(mMessages[i]);
        mMessages.erase(mMessages.begin(), mMessages.begin() + static_cast<std::ptrdiff_t>(seen.size()));
        return seen;
    }

private:
    int Keep(QELMSValue* message)
    {
        QELMSValue copy;
        QELMSObject_Copy(message, &copy);
        std::lock_guard<std::mutex> lock(mMutex);
        mMessages.emplace_back(copy);
        mChanged.notify_all();
        return 0;
    }
    std::size_t Find(QELMSType identifier)
    {
        for (std::size_t i = 0; i < mMessages.size(); ++i)
            if (mMessages[i].GetIdentifier() == identifier)
                return i;
        return mMessages.size();
    }

    std::mutex mMutex;
    std::condition_variable mChanged;
    std::deque<QELMS_Message> mMessages;
    qelmstest::HandlerFn mRecord;
    qelmstest::Peer mPeer; // last: its thread stops before the handler goes
};

/// A context opened on the constructing thread and made the back-end
/// context for the object's life.
class BackendContext
{
public:
    BackendContext()
    {
        QELMS_Open_Context(&mContext);
        QELMS_GetContextAddress(&mAddress, mContext);
        qel::RenderBackend::SetContext(mContext);
    }
    ~BackendContext()
    {
        qel::RenderBackend::SetContext(nullptr);
        QELMS_Close_Context(mContext);
    }
    BackendContext(const BackendContext&) = delete;
    BackendContext& operator=(const BackendContext&) = delete;

    QELMSAddress Address() const { return mAddress; }

private:
    QELMSContext* mContext = nullptr;
    QELMSAddress mAddress = 0;
};

/// Identifier of the marker that tests send after what they test.
constexpr QELMSType kEndMarker = QELMSFourCC("TEnd");

/// Sends the end marker from `source` to the front end, without a context.
inline void SendEndMarker(QELMSAddress source, QELMSAddress frontend)
{
    QELMS_Message marker(qel::objclass::ControlData, qel::msgclass::SceneOutput, kEndMarker);
    marker.SetSourceAddress(source);
    marker.SetDestinationAddress(frontend);
    QELMS_SendMessage(marker);
}

/// The identifiers of the messages, in order.
inline std::vector<QELMSType> Identifiers(std::vector<QELMS_Message>& messages)
{
    std::vector<QELMSType> ids;
    for (QELMS_Message& m : messages)
        ids.push_back(m.GetIdentifier());
    return ids;
}

} // namespace backendtest

#endif

// The message system's platform services: the first-in, first-out queue of
// encoded message buffers that every context owns (the only place where the
// message system synchronises threads) and the fatal-error report.
#ifndef QEL_QELMS_QELMSPLATFORM_H
#define QEL_QELMS_QELMSPLATFORM_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

/// Reports a failure from which the message system cannot continue by
/// throwing vfe::vfeCriticalError with the text, the source path and the line.
/// Other subsystems use it for their own fatal errors too.
[[noreturn]] void QELMS_AssertionFailure(const char* message, const char* file, int line);

/// One queued buffer.
struct QELMSQueueNode
{
    std::int32_t length;
    unsigned char* buffer; ///< from std::malloc; released with std::free
};

/// The queue of one context. Any thread posts, only the owning context's
/// thread receives. A closed queue keeps refusing posts until its last user
/// lets it go.
class SysQNode
{
public:
    static constexpr std::uint32_t kSanity = 0xEDFEEFBE;

    SysQNode();
    ~SysQNode();
    SysQNode(const SysQNode&) = delete;
    SysQNode& operator=(const SysQNode&) = delete;

    /// Appends the buffer, which the queue then owns: 0; -2 when the queue is
    /// not live (nothing queued); -3 when no node could be made.
    int Post(unsigned char* buffer, std::int32_t length);
    /// Takes the oldest buffer, which the caller then owns; with wait, an
    /// empty queue is waited on until a buffer is posted or Wake is called,
    /// for at most 50 ms. Null when nothing came.
    unsigned char* Receive(std::int32_t* length, bool wait);
    /// Ends the receiver's wait without a buffer: the owner of the queue has
    /// something else to look at (a flag or state that another thread set).
    /// A wake-up that comes while nobody waits is kept, so the next receive
    /// that finds the queue empty returns at once instead of waiting.
    void Wake();
    /// Waits, for at most the given time, until the bytes queued are no
    /// more than the limit; true when they are (or the queue has closed).
    /// Lets a producer that sends far faster than the owner receives wait
    /// instead of piling up memory without bound.
    bool WaitForRoom(std::int64_t limit, std::chrono::milliseconds wait);
    /// The bytes of every buffer queued now.
    std::int64_t PendingBytes();
    /// Ends the queue's life: clears the sanity value and releases every
    /// buffer still queued.
    void Close();

private:
    std::mutex mMutex;
    std::condition_variable mCondition;
    /// Signalled when buffers are taken, for the producers in WaitForRoom.
    std::condition_variable mRoom;
    std::uint32_t mSanity;
    std::int64_t mBytes;       ///< the queued buffers' lengths, summed
    std::int32_t mRoomWaiters; ///< threads in WaitForRoom
    /// The largest limit a thread in WaitForRoom waits for: taking a buffer
    /// wakes them only once the queue is down to it, not at every buffer.
    std::int64_t mRoomLimit;
    /// The smallest such limit: at or below it, any waiting thread that is
    /// woken can go on. Both are reset by the first thread that waits.
    std::int64_t mRoomLimitLow;
    bool mWakePending;
    std::deque<QELMSQueueNode> mNodes; ///< oldest first

    enum class RoomWake
    {
        None,
        One,
        All
    };
};

/// A new, empty queue.
std::shared_ptr<SysQNode> QELMS_SysQueue_Open();
/// Closes the queue (may be null) and drops the caller's reference.
void QELMS_SysQueue_Close(std::shared_ptr<SysQNode>& queue);
/// -1 without a queue, else SysQNode::Post.
int QELMS_SysQueue_Send(SysQNode* queue, unsigned char* buffer, std::int32_t length);
/// SysQNode::Wake; nothing without a queue.
void QELMS_SysQueue_Wake(SysQNode* queue);
/// Sets the length to 0; with a queue SysQNode::Receive, without one a sleep
/// of 1 ms when asked and null.
unsigned char* QELMS_SysQueue_Receive(SysQNode* queue, std::int32_t* length, bool wait, bool sleep);
/// True without a queue, else SysQNode::WaitForRoom.
bool QELMS_SysQueue_WaitForRoom(SysQNode* queue, std::int64_t limit, std::chrono::milliseconds wait);

#endif

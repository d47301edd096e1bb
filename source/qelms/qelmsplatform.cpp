// The context queue and the fatal-error report (see qelmsplatform.h).
#include "qelms/qelmsplatform.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <new>
#include <thread>

#include "qelms/sessionexceptions.h"

void QELMS_AssertionFailure(const char* message, const char* file, int line)
{
    throw vfe::vfeCriticalError(message != nullptr ? message : "", file != nullptr ? file : "", line);
}

SysQNode::SysQNode()
    : mSanity(kSanity), mBytes(0), mRoomWaiters(0), mRoomLimit(0), mRoomLimitLow(0), mWakePending(false)
{
}

SysQNode::~SysQNode()
{
    Close();
}

int SysQNode::Post(unsigned char* buffer, std::int32_t length)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mSanity != kSanity)
            return -2;
        try
        {
            mNodes.push_back(QELMSQueueNode{length, buffer});
        }
        catch (const std::bad_alloc&)
        {
            return -3;
        }
        mBytes += length;
    }
    mCondition.notify_one();
    return 0;
}

unsigned char* SysQNode::Receive(std::int32_t* length, bool wait)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mSanity != kSanity)
        throw vfe::vfeInvalidDataError("Invalid sanity field in SysQNode::Receive");
    if (mNodes.empty())
    {
        // A wake-up is used up by the receive that finds the queue empty, so
        // that the owner's loop gets back to its flags.
        if (mWakePending || !wait)
        {
            mWakePending = false;
            return nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(50);
        mCondition.wait_until(lock, deadline, [this] { return !mNodes.empty() || mWakePending || mSanity != kSanity; });
        if (mSanity != kSanity)
            throw vfe::vfeInvalidDataError("Invalid sanity field in SysQNode::Receive");
        if (mNodes.empty())
        {
            mWakePending = false;
            return nullptr;
        }
    }
    const QELMSQueueNode node = mNodes.front();
    mNodes.pop_front();
    mBytes -= node.length;
    // Producers waiting for room can go on only once the queue is down to
    // their limit; waking them at every buffer before that only makes them
    // look and sleep again. Each buffer taken lets one more producer go on,
    // so one is woken per buffer: waking all of them at every buffer costs
    // the receiver a wake-up of every waiting thread, of which all but one
    // soon wait again. All are woken when the queue has run empty, since no
    // receive may follow that would wake the rest, and when their limits
    // differ and the one woken might not be one that can go on.
    RoomWake room = RoomWake::None;
    if (mRoomWaiters != 0 && mBytes <= mRoomLimit)
        room = mNodes.empty() || mBytes > mRoomLimitLow ? RoomWake::All : RoomWake::One;
    lock.unlock();
    if (room == RoomWake::All)
        mRoom.notify_all();
    else if (room == RoomWake::One)
        mRoom.notify_one();

    if (length != nullptr)
        *length = node.length;
    return node.buffer;
}

void SysQNode::Wake()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mWakePending = true;
    }
    mCondition.notify_one();
}

bool SysQNode::WaitForRoom(std::int64_t limit, std::chrono::milliseconds wait)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mRoomWaiters++ == 0)
        mRoomLimit = mRoomLimitLow = limit;
    else
    {
        mRoomLimit = std::max(mRoomLimit, limit);
        mRoomLimitLow = std::min(mRoomLimitLow, limit);
    }
    const bool room =
        mRoom.wait_for(lock, wait, [this, limit] { return mBytes <= limit || mSanity != kSanity; });
    --mRoomWaiters;
    return room;
}

std::int64_t SysQNode::PendingBytes()
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mBytes;
}

void SysQNode::Close()
{
    std::deque<QELMSQueueNode> queued;
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mSanity = 0;
        queued.swap(mNodes);
        mBytes = 0;
    }
    mCondition.notify_all();
    mRoom.notify_all();
    for (const QELMSQueueNode& node : queued)
        std::free(node.buffer);
}

std::shared_ptr<SysQNode> QELMS_SysQueue_Open()
{
    return std::make_shared<SysQNode>();
}

void QELMS_SysQueue_Close(std::shared_ptr<SysQNode>& queue)
{
    if (queue)
        queue->Close();
    queue.reset();
}

int QELMS_SysQueue_Send(SysQNode* queue, unsigned char* buffer, std::int32_t length)
{
    if (queue == nullptr)
        return -1;
    return queue->Post(buffer, length);
}

void QELMS_SysQueue_Wake(SysQNode* queue)
{
    if (queue != nullptr)
        queue->Wake();
}

unsigned char* QELMS_SysQueue_Receive(SysQNode* queue, std::int32_t* length, bool wait, bool sleep)
{
    if (length != nullptr)
        *length = 0;
    if (queue == nullptr)
    {
        if (sleep)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return nullptr;
    }
    return queue->Receive(length, wait);
}

bool QELMS_SysQueue_WaitForRoom(SysQNode* queue, std::int64_t limit, std::chrono::milliseconds wait)
{
    return queue == nullptr || queue->WaitForRoom(limit, wait);
}

// The render-state file's writer thread (see renderstatewriter.h).
#include "frontend/renderstatewriter.h"

#include <algorithm>
#include <utility>

#include "base/fileinputoutput.h"

namespace qel_frontend
{

RenderStateWriter::RenderStateWriter(std::shared_ptr<qel_base::OStream> stream, std::size_t pendingLimit)
    : mStream(std::move(stream)), mPendingLimit(pendingLimit),
      mWakeBytes(std::max<std::size_t>(pendingLimit / 8, 1)), mFailed(!mStream || mStream->fail())
{
    // Room for what is usually pending when the writer takes it, so that
    // the records of a render are not moved to a larger buffer again and
    // again while they are made.
    mPending.reserve(BatchRoom());
    mThread.Start([this] { Run(); });
}

RenderStateWriter::~RenderStateWriter()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        mStop = true;
    }
    mWork.notify_one();
    // The writer writes what is pending before it ends.
    mThread.Join();
}

void RenderStateWriter::Append(QELMS_Object& message)
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mFailed || mClosed)
            return;
    }
    const std::size_t count = message.RecordSize();
    std::unique_lock<std::mutex> lock(mMutex);
    if (!WaitForRoom(lock, count))
        return;
    // Made right where the writer takes it: no copy of the record.
    const std::size_t before = mPending.size();
    mPending.resize(before + count);
    try
    {
        message.WriteRecord(mPending.data() + before, count);
    }
    catch (...)
    {
        mPending.resize(before);
        throw;
    }
    Added(lock, before);
}

bool RenderStateWriter::WaitForRoom(std::unique_lock<std::mutex>& lock, std::size_t count)
{
    const auto room = [&] {
        return mFailed || mClosed || mPending.empty() || mPending.size() + count <= mPendingLimit;
    };
    if (!room())
    {
        // The writer writes what is pending now rather than after its delay.
        ++mFlushWanted;
        mWork.notify_one();
        mWritten.wait(lock, room);
        --mFlushWanted;
    }
    return !mFailed && !mClosed;
}

void RenderStateWriter::Added(std::unique_lock<std::mutex>& lock, std::size_t before)
{
    // A writer with its delay running takes the records when it ends; it
    // is woken only once enough are pending to be worth a write.
    const bool wake = mIdle || (before < mWakeBytes && mPending.size() >= mWakeBytes);
    mIdle = false;
    lock.unlock();
    if (wake)
        mWork.notify_one();
}

bool RenderStateWriter::Append(const void* bytes, std::size_t count)
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (!WaitForRoom(lock, count))
        return false;
    if (count == 0)
        return true;
    const std::size_t before = mPending.size();
    const unsigned char* first = static_cast<const unsigned char*>(bytes);
    mPending.insert(mPending.end(), first, first + count);
    Added(lock, before);
    return true;
}

void RenderStateWriter::Wait()
{
    std::unique_lock<std::mutex> lock(mMutex);
    if (mPending.empty() && !mWriting)
        return;
    ++mFlushWanted;
    mWork.notify_one();
    mWritten.wait(lock, [&] { return mPending.empty() && !mWriting; });
    --mFlushWanted;
}

bool RenderStateWriter::Failed() const
{
    std::lock_guard<std::mutex> lock(mMutex);
    return mFailed;
}

qel_base::OStream& RenderStateWriter::Stream()
{
    Wait();
    return *mStream;
}

void RenderStateWriter::CloseInBackground()
{
    {
        std::lock_guard<std::mutex> lock(mMutex);
        if (mClosed)
            return;
        mClosed = true;
        mCloseAsked = true;
    }
    mWork.notify_one();
}

void RenderStateWriter::Run()
{
    // Swapped with the pending bytes, so that both keep their capacity and
    // a batch is written without the lock.
    Bytes batch;
    batch.reserve(BatchRoom());
    std::unique_lock<std::mutex> lock(mMutex);
    const auto now = [&] { return mStop || mCloseAsked || mFlushWanted != 0; };
    // Whether the last pass wrote a batch: records then tend to follow.
    bool busy = false;
    for (;;)
    {
        if (busy)
        {
            // Records come in a run: the next ones are taken together, once
            // enough are pending or the delay is out.
            mWork.wait_for(lock, kWriteDelay, [&] { return now() || mPending.size() >= mWakeBytes; });
        }
        else if (mPending.empty())
        {
            // Nothing written of late: sleep until a record comes, and
            // write the first of a run at once.
            mIdle = true;
            mWork.wait(lock, [&] { return mStop || mCloseAsked || !mPending.empty(); });
            mIdle = false;
        }
        busy = !mPending.empty();
        if (mPending.empty() && !mStop && !mCloseAsked)
            continue; // the delay ran out with nothing come: sleep
        if (mPending.empty())
        {
            if (!mCloseAsked)
                break; // asked to end, and nothing is left
            // Everything is written: the stream goes here, the last owner
            // closing the file.
            mCloseAsked = false;
            std::shared_ptr<qel_base::OStream> stream = std::move(mStream);
            lock.unlock();
            stream.reset();
            lock.lock();
            continue;
        }
        batch.swap(mPending);
        mWriting = true;
        const bool failed = mFailed;
        lock.unlock();

        // A failed stream writes nothing more: the records after the
        // failure are dropped, as a failed stream drops every write.
        bool good = false;
        if (!failed)
        {
            mStream->WriteBytes(batch.data(), batch.size());
            mStream->Flush();
            good = !mStream->fail();
        }
        batch.clear();

        lock.lock();
        mWriting = false;
        if (!good)
        {
            mFailed = true;
            mPending.clear();
        }
        mWritten.notify_all();
    }
}

} // namespace qel_frontend

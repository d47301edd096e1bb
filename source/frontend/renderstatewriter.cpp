// The render-state file's writer thread (see renderstatewriter.h).
#include "frontend/renderstatewriter.h"

#include <utility>

#include "base/fileinputoutput.h"

namespace qel_frontend
{

RenderStateWriter::RenderStateWriter(std::shared_ptr<qel_base::OStream> stream, std::size_t pendingLimit)
    : mStream(std::move(stream)), mPendingLimit(pendingLimit), mFailed(!mStream || mStream->fail())
{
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
    Sink sink(*this);
    message.Write(sink);
}

bool RenderStateWriter::Append(const void* bytes, std::size_t count)
{
    std::unique_lock<std::mutex> lock(mMutex);
    mWritten.wait(lock, [&] {
        return mFailed || mClosed || mPending.empty() || mPending.size() + count <= mPendingLimit;
    });
    if (mFailed || mClosed)
        return false;
    if (count == 0)
        return true;
    // Appended as they are: a resize would first fill the record's bytes
    // with zeros only to overwrite them.
    const unsigned char* first = static_cast<const unsigned char*>(bytes);
    mPending.insert(mPending.end(), first, first + count);
    lock.unlock();
    mWork.notify_one();
    return true;
}

void RenderStateWriter::Wait()
{
    std::unique_lock<std::mutex> lock(mMutex);
    mWritten.wait(lock, [&] { return mPending.empty() && !mWriting; });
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
    std::vector<unsigned char> batch;
    std::unique_lock<std::mutex> lock(mMutex);
    for (;;)
    {
        mWork.wait(lock, [&] { return mStop || mCloseAsked || !mPending.empty(); });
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

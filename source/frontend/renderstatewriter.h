// The open render-state file of a rendering view, with the thread that
// writes its records. The front end's message thread only encodes each
// final pixel message and hands the bytes over; the writer thread appends
// them to the file in the order they came and flushes, so that the message
// thread never waits for the kernel while the render threads wait for room
// in its queue. Records that are waiting when the writer comes round are
// written and flushed together: the file's bytes are the same.
//
// The writer is not woken for every record: the first record of a run is
// written at once, and while records keep coming the writer is woken only
// once an eighth of the limit is pending, or when someone waits, closes or
// ends; records that stay below that are written after at most
// kWriteDelay, so that a slow render still has its records in the file
// soon after each block.
//
// Memory stays bounded: a hand-over waits while the bytes not yet written
// would pass the limit. Everything that reads, closes, reopens or deletes
// the file first waits until every record handed over is in it (Wait); the
// destructor does the same, so a view that lets go of its stream never
// leaves a record unwritten.
#ifndef QEL_FRONTEND_RENDERSTATEWRITER_H
#define QEL_FRONTEND_RENDERSTATEWRITER_H

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

#include "base/pooledthread.h"
#include "qelms/qelmscpp.h"

namespace qel_base
{
class OStream;
}

namespace qel_frontend
{

class RenderStateWriter
{
public:
    /// Bytes handed over and not yet written beyond which a hand-over
    /// waits: a few hundred pixel blocks.
    static constexpr std::size_t kDefaultPendingLimit = std::size_t(4) << 20;
    /// The longest a record handed over waits before the writer takes it
    /// when fewer bytes than its wake threshold are pending.
    static constexpr std::chrono::milliseconds kWriteDelay{50};

    /// Writes to `stream`, which is open and positioned where the records
    /// go; the writer owns it from here on.
    explicit RenderStateWriter(std::shared_ptr<qel_base::OStream> stream,
                               std::size_t pendingLimit = kDefaultPendingLimit);
    /// Waits until every record handed over is written, then closes the
    /// stream (when no one else holds it).
    ~RenderStateWriter();
    RenderStateWriter(const RenderStateWriter&) = delete;
    RenderStateWriter& operator=(const RenderStateWriter&) = delete;

    /// Hands over the message as one record (the bytes QELMS_Object::Write
    /// makes), made in place among the pending bytes. Nothing is handed
    /// over once the stream has failed. Throws what encoding the message
    /// throws.
    void Append(QELMS_Object& message);
    /// Hands over the bytes of one whole record; false once the stream has
    /// failed (the bytes are dropped). Waits while too many bytes are
    /// pending; a record larger than the limit goes when nothing else is.
    bool Append(const void* bytes, std::size_t count);
    /// Returns once every record handed over is written and flushed.
    void Wait();
    /// Whether a write or flush has failed; known for every record handed
    /// over before the last Wait.
    bool Failed() const;
    /// The stream, once every record handed over is written: for reading
    /// its position or moving it. Hand nothing over while using it, and not
    /// after CloseInBackground.
    qel_base::OStream& Stream();
    /// Lets the writer thread write what is pending and then close the
    /// stream, while the caller goes on: closing a large file that was
    /// deleted while open frees its blocks, which takes a while. Nothing is
    /// taken from here on; the destructor waits for the close.
    void CloseInBackground();

private:
    /// Bytes whose growth leaves the new bytes as they are: a record made
    /// in place would otherwise first be filled with zeros.
    template <class T> struct GrowAllocator : std::allocator<T>
    {
        template <class U> struct rebind
        {
            using other = GrowAllocator<U>;
        };
        GrowAllocator() = default;
        template <class U> GrowAllocator(const GrowAllocator<U>&) noexcept {}
        template <class U> void construct(U* p) noexcept { ::new (static_cast<void*>(p)) U; }
        template <class U, class... A> void construct(U* p, A&&... args)
        {
            ::new (static_cast<void*>(p)) U(std::forward<A>(args)...);
        }
    };
    using Bytes = std::vector<unsigned char, GrowAllocator<unsigned char>>;

    /// Waits (with `lock` held) until `count` more bytes may be handed
    /// over; false once nothing more is taken.
    bool WaitForRoom(std::unique_lock<std::mutex>& lock, std::size_t count);
    /// After bytes were added to the pending ones, which held `before`:
    /// wakes the writer where it waits for them (`lock` is released).
    void Added(std::unique_lock<std::mutex>& lock, std::size_t before);
    void Run();
    /// The bytes each of the two buffers is made with: twice the wake
    /// threshold (the writer takes the pending ones soon after they pass
    /// it), within the limit.
    std::size_t BatchRoom() const { return std::min(2 * mWakeBytes, mPendingLimit); }

    std::shared_ptr<qel_base::OStream> mStream;
    const std::size_t mPendingLimit;
    /// Pending bytes at which a hand-over wakes the writer.
    const std::size_t mWakeBytes;

    mutable std::mutex mMutex;
    /// Signals the writer: bytes are pending or the writer is to end.
    std::condition_variable mWork;
    /// Signals the hand-over and Wait: a batch is written.
    std::condition_variable mWritten;
    /// Bytes handed over and not yet taken by the writer.
    Bytes mPending;
    /// Whether the writer holds a batch it has not finished writing.
    bool mWriting = false;
    /// Whether the writer sleeps until a record comes (no run of records
    /// is going on): the next hand-over wakes it.
    bool mIdle = false;
    /// Callers waiting for the pending records to be written (Wait, or a
    /// hand-over that needs room): the writer writes at once.
    int mFlushWanted = 0;
    bool mFailed = false;
    /// CloseInBackground was called; the writer has yet to close.
    bool mClosed = false;
    bool mCloseAsked = false;
    bool mStop = false;

    /// Started last, when every other member is ready; a pooled thread, as
    /// every frame of an animation has a writer of its own.
    qel_base::PooledThread mThread;
};

} // namespace qel_frontend

#endif

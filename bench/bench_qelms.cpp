// Message-system throughput: messages per second through a pair of contexts
// on two threads (posts without waiting, posts from many producers that wait
// for room in the queue, and requests that wait for their reply), and the
// encode and decode rates of a typical pixel message.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>

#include "qelms/qelmscontext.h"
#include "qelms/qelmsstream.h"
#include "qelms/qelmsvalue.h"

namespace
{

// A Receiver runs a second thread whose handler counts the messages it gets, and the sending
// benchmarks address copies of one pixel message to it. That atomic count is the only feedback for
// posts: senders compare it with their own total to limit the backlog and to wait until everything
// has been handled. Requests get a result object filled in instead. The encode and decode
// benchmarks use the same message but no thread or context.
constexpr QELMSType kClass = QELMSFourCC("VImg");
constexpr QELMSType kIdentifier = QELMSFourCC("PxBS");

// The last argument is the counter registered with the handler. The result may be null, as a post
// has nowhere to put a reply. The message itself is not read.
int Answer(QELMSValue*, QELMSValue* result, int, void* received)
{
    // Relaxed order is enough because the count publishes no other data; readers only compare its
    // value.
    static_cast<std::atomic<long>*>(received)->fetch_add(1, std::memory_order_relaxed);
    if (result != nullptr)
        QELMSObject_SetInt(result, QELMSFourCC("Done"), 1);
    return 0;
}

/// A thread with its own context that answers every 'VImg'/'PxBS'.
class Receiver
{
public:
    Receiver()
    {
        std::atomic<bool> ready{false};
        // The thread starts in the constructor body, when all members are initialised. In the
        // initialiser list it could run before mStop, mReceived and mAddress, which are declared
        // after it.
        mThread = std::thread(
            [this, &ready]
            {
                QELMSContext* context = nullptr;
                QELMS_Open_Context(&context);
                // The handler is in place before ready is set, so a message sent straight after
                // construction finds it.
                QELMS_AddReceiveHandler(context, &Answer, kClass, kIdentifier, &mReceived);
                QELMS_GetContextAddress(&mAddress, context);
                // This store publishes mAddress to the constructing thread, which is why Address()
                // needs no lock. The thread must not use ready after it, as that variable ends
                // with the constructor.
                ready.store(true);
                // The flag is read only between calls, so the join in the destructor depends on
                // QELMS_ProcessNextMessage returning when no message comes.
                while (!mStop.load(std::memory_order_relaxed))
                    QELMS_ProcessNextMessage(context, true, false);
                QELMS_Close_Context(context);
            });
        while (!ready.load())
            std::this_thread::yield();
    }
    ~Receiver()
    {
        mStop.store(true);
        mThread.join();
    }
    QELMSAddress Address() const { return mAddress; }
    long Received() const { return mReceived.load(std::memory_order_relaxed); }

private:
    std::thread mThread;
    std::atomic<bool> mStop{false};
    std::atomic<long> mReceived{0};
    QELMSAddress mAddress = 0;
};

/// A pixel message of one 8 x 8 block: five floats per pixel and the block
/// rectangle.
void MakePixelMessage(QELMSValue* message, QELMSAddress destination)
{
    // 8 * 8 * 5 = 320 floats, made once and shared by all messages; the initialisation of a local
    // static is thread-safe, which matters as several producers build messages at once.
    static const std::vector<float> pixels(8 * 8 * 5, 0.5f);
    QELMSObject_New(message, QELMSFourCC("PixD"));
    QELMSMessage_Init(message, kClass, kIdentifier);
    QELMSMessage_SetDestinationAddress(message, destination);
    QELMSValue block;
    QELMSAttr_New(&block);
    // The length is in bytes, not elements: 320 floats of 4 bytes make 1280.
    QELMSAttr_Set(&block, kQELMSTypeFloat4Vector, pixels.data(), static_cast<int>(pixels.size() * sizeof(float)));
    QELMSObject_Set(message, &block, QELMSFourCC("PBlo"));
    for (QELMSType key : {QELMSFourCC("Left"), QELMSFourCC("Top "), QELMSFourCC("Righ"), QELMSFourCC("Bott"),
                          QELMSFourCC("PiId"), QELMSFourCC("ViId")})
        QELMSObject_SetInt(message, key, 8);
}

void BM_PostToOtherThread(benchmark::State& state)
{
    // Declared before the context, so the receiver outlives it and is still running while the
    // queue drains.
    Receiver receiver;
    QELMSContext* context = nullptr;
    QELMS_Open_Context(&context);
    long sent = 0;
    for (auto _ : state)
    {
        QELMSValue message;
        MakePixelMessage(&message, receiver.Address());
        QELMS_Send(context, &message, nullptr, 1);
        ++sent;
        // Keep the queue short, so that memory does not grow with the run.
        while (sent - receiver.Received() > 4096)
            std::this_thread::yield();
    }
    // The timer stops with the loop, so this last wait, for at most 4096 messages, is not timed.
    while (receiver.Received() < sent)
        std::this_thread::yield();
    QELMS_Close_Context(context);
    state.SetItemsProcessed(sent);
}
BENCHMARK(BM_PostToOtherThread)->UseRealTime();

/// Producers that, as the render threads do, wait for room in the receiver's
/// queue before each post: the rate at which a full queue lets them go on.
void BM_ProducersWaitForRoom(benchmark::State& state)
{
    const int producers = static_cast<int>(state.range(0));
    Receiver receiver;
    QELMSValue probe;
    MakePixelMessage(&probe, receiver.Address());
    // The probe is built like the posted messages, so the limit is worth about four of them. It is
    // never sent and so is deleted here, while messages passed to QELMS_Send are not deleted by
    // the sender.
    const std::int64_t limit = 4 * std::int64_t(QELMSStream_ValueSize(&probe));
    QELMSAttr_Delete(&probe);
    long posted = 0;
    for (auto _ : state)
    {
        constexpr int kPosts = 2000;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back(
                [&receiver, limit]
                {
                    QELMSContext* context = nullptr;
                    QELMS_Open_Context(&context);
                    for (int i = 0; i < kPosts; ++i)
                    {
                        // A return of 0 means there is no room yet, so the producer asks again and
                        // posts only after another answer.
                        while (QELMS_WaitForRoom(receiver.Address(), limit, 50) == 0)
                        {
                        }
                        QELMSValue message;
                        MakePixelMessage(&message, receiver.Address());
                        QELMS_Send(context, &message, nullptr, 1);
                    }
                    QELMS_Close_Context(context);
                });
        for (std::thread& t : threads)
            t.join();
        // With 4 producers each iteration adds 4 * 2000 = 8000 messages. The wait below is inside
        // the loop, so handling them all is part of the time, as is starting the threads.
        posted += long(producers) * kPosts;
        while (receiver.Received() < posted)
            std::this_thread::yield();
    }
    state.SetItemsProcessed(posted);
}
BENCHMARK(BM_ProducersWaitForRoom)->Arg(4)->Arg(15)->UseRealTime();

void BM_SendWithReply(benchmark::State& state)
{
    Receiver receiver;
    QELMSContext* context = nullptr;
    QELMS_Open_Context(&context);
    for (auto _ : state)
    {
        QELMSValue message;
        MakePixelMessage(&message, receiver.Address());
        QELMSValue result;
        // The caller makes the result before sending and deletes it after, whether or not the send
        // succeeded.
        QELMSObject_New(&result, QELMSFourCC("ResD"));
        if (QELMS_Send(context, &message, &result, 2) != 0)
            state.SkipWithError("no reply");
        QELMSAttr_Delete(&result);
    }
    QELMS_Close_Context(context);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendWithReply)->UseRealTime();

void BM_EncodeMessage(benchmark::State& state)
{
    QELMSValue message;
    // Nothing is sent here, so the address need not belong to a real context.
    MakePixelMessage(&message, 1);
    std::size_t bytes = 0;
    for (auto _ : state)
    {
        unsigned char* buffer = nullptr;
        std::size_t length = 0;
        QELMSStream_EncodeMessage(&message, nullptr, 1, &buffer, &length);
        benchmark::DoNotOptimize(buffer);
        // The caller owns the encoded buffer and releases it with free, so the time includes its
        // allocation and release.
        std::free(buffer);
        bytes += length;
    }
    QELMSAttr_Delete(&message);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeMessage);

void BM_DecodeMessage(benchmark::State& state)
{
    QELMSValue message;
    MakePixelMessage(&message, 1);
    unsigned char* buffer = nullptr;
    std::size_t length = 0;
    QELMSStream_EncodeMessage(&message, nullptr, 1, &buffer, &length);
    // Decoding needs only the encoded bytes, so the message can go now; the buffer has to stay
    // until the loop is done, as each iteration reads it again.
    QELMSAttr_Delete(&message);
    for (auto _ : state)
    {
        QELMSValue decoded;
        QELMSValue result;
        int mode = 0;
        int count = 0;
        QELMSStream_DecodeMessage(buffer, length, &decoded, &result, &mode, &count);
        benchmark::DoNotOptimize(decoded.data);
        QELMSAttr_Delete(&decoded);
    }
    std::free(buffer);
    state.SetBytesProcessed(static_cast<std::int64_t>(length * state.iterations()));
}
BENCHMARK(BM_DecodeMessage);

} // namespace

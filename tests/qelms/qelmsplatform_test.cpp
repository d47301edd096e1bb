#include "qelms/qelmsplatform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "qelms/sessionexceptions.h"

namespace
{

unsigned char* Buffer(std::uint32_t tag)
{
    auto* b = static_cast<unsigned char*>(std::malloc(sizeof(tag)));
    std::memcpy(b, &tag, sizeof(tag));
    return b;
}

/// The tag of a received buffer, which is released.
std::uint32_t Tag(unsigned char* b)
{
    std::uint32_t tag = 0;
    std::memcpy(&tag, b, sizeof(tag));
    std::free(b);
    return tag;
}

} // namespace

TEST(SysQueue, FirstInFirstOut)
{
    auto queue = QELMS_SysQueue_Open();
    for (std::uint32_t tag : {1u, 2u, 3u})
        ASSERT_EQ(QELMS_SysQueue_Send(queue.get(), Buffer(tag), 4), 0);
    for (std::uint32_t tag : {1u, 2u, 3u})
    {
        std::int32_t length = 0;
        unsigned char* b = QELMS_SysQueue_Receive(queue.get(), &length, false, false);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(length, 4);
        EXPECT_EQ(Tag(b), tag);
    }
    std::int32_t length = 7;
    EXPECT_EQ(QELMS_SysQueue_Receive(queue.get(), &length, false, false), nullptr);
    EXPECT_EQ(QELMS_SysQueue_Receive(queue.get(), &length, true, false), nullptr);
    EXPECT_EQ(length, 0);
    QELMS_SysQueue_Close(queue);
    EXPECT_EQ(queue, nullptr);
}

TEST(SysQueue, WithoutAQueue)
{
    std::int32_t length = 7;
    EXPECT_EQ(QELMS_SysQueue_Receive(nullptr, &length, true, true), nullptr);
    EXPECT_EQ(length, 0);
    unsigned char* b = Buffer(1);
    EXPECT_EQ(QELMS_SysQueue_Send(nullptr, b, 4), -1);
    std::free(b);
    std::shared_ptr<SysQNode> none;
    QELMS_SysQueue_Close(none);
}

TEST(SysQueue, ClosedQueueRefusesPostsAndReleasesWhatItHeld)
{
    auto queue = QELMS_SysQueue_Open();
    std::shared_ptr<SysQNode> poster = queue; // another thread's reference
    QELMS_SysQueue_Send(queue.get(), Buffer(1), 4);
    QELMS_SysQueue_Send(queue.get(), Buffer(2), 4);
    QELMS_SysQueue_Close(queue); // the leak checker sees the two buffers go

    unsigned char* late = Buffer(3);
    EXPECT_EQ(poster->Post(late, 4), -2);
    std::free(late);
    std::int32_t length = 0;
    try
    {
        poster->Receive(&length, false);
        FAIL() << "no exception";
    }
    catch (const vfe::vfeInvalidDataError& e)
    {
        EXPECT_STREQ(e.what(), "Invalid sanity field in SysQNode::Receive");
    }
}

TEST(SysQueue, ManyPostersOneReceiver)
{
    constexpr std::uint32_t kPosters = 4;
    constexpr std::uint32_t kEach = 500;
    auto queue = QELMS_SysQueue_Open();
    std::vector<std::thread> posters;
    for (std::uint32_t p = 0; p < kPosters; ++p)
        posters.emplace_back(
            [&queue, p]
            {
                for (std::uint32_t i = 0; i < kEach; ++i)
                    EXPECT_EQ(queue->Post(Buffer(p << 16 | i), 4), 0);
            });

    // Each poster's buffers arrive in the order it posted them.
    std::vector<std::uint32_t> next(kPosters, 0);
    for (std::uint32_t received = 0; received < kPosters * kEach;)
    {
        std::int32_t length = 0;
        unsigned char* b = queue->Receive(&length, true);
        if (b == nullptr)
            continue;
        const std::uint32_t tag = Tag(b);
        EXPECT_EQ(tag & 0xFFFF, next[tag >> 16]++);
        ++received;
    }
    for (std::thread& t : posters)
        t.join();
    QELMS_SysQueue_Close(queue);
}

TEST(SysQueue, AWakeUpEndsAWaitingReceiveWithoutABuffer)
{
    auto queue = QELMS_SysQueue_Open();
    const auto start = std::chrono::steady_clock::now();

    // A wake-up that comes while nobody waits is kept for the next receive
    // that finds the queue empty; a buffer queued meanwhile still comes first.
    QELMS_SysQueue_Wake(queue.get());
    ASSERT_EQ(queue->Post(Buffer(1), 4), 0);
    std::int32_t length = 0;
    unsigned char* b = queue->Receive(&length, true);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(Tag(b), 1u);
    EXPECT_EQ(queue->Receive(&length, true), nullptr);

    // Every further receive waits on the empty queue until the other thread
    // wakes it (before or during its wait).
    constexpr int kRounds = 40;
    std::atomic<int> receiving{0};
    std::thread waker(
        [&]
        {
            for (int i = 1; i <= kRounds; ++i)
            {
                while (receiving.load() < i)
                    std::this_thread::yield();
                QELMS_SysQueue_Wake(queue.get());
            }
        });
    for (int i = 1; i <= kRounds; ++i)
    {
        receiving.store(i);
        EXPECT_EQ(queue->Receive(&length, true), nullptr);
    }
    waker.join();
    // Receives that ran into their 50 ms time-out would take at least this
    // long together.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50) * (kRounds + 1))
        << "the receives ended at their time-outs, not at the wake-ups";
    QELMS_SysQueue_Close(queue);
    QELMS_SysQueue_Wake(nullptr); // nothing without a queue
}

TEST(SysQueue, AProducerWaitsForRoomUntilTheReceiverTakesBuffers)
{
    auto queue = QELMS_SysQueue_Open();
    ASSERT_EQ(queue->Post(Buffer(1), 4), 0);
    ASSERT_EQ(queue->Post(Buffer(2), 4), 0);
    EXPECT_EQ(queue->PendingBytes(), 8);
    EXPECT_TRUE(queue->WaitForRoom(8, std::chrono::milliseconds(0))) << "at the limit is room";
    EXPECT_FALSE(queue->WaitForRoom(4, std::chrono::milliseconds(0)));
    EXPECT_TRUE(QELMS_SysQueue_WaitForRoom(nullptr, 0, std::chrono::milliseconds(0))) << "nothing piles up";

    // A producer that waits is let go by the receive that makes room.
    std::atomic<bool> waiting{false};
    std::atomic<bool> room{false};
    std::thread producer(
        [&]
        {
            waiting = true;
            room = queue->WaitForRoom(4, std::chrono::seconds(60));
        });
    while (!waiting)
        std::this_thread::yield();
    std::int32_t length = 0;
    EXPECT_EQ(Tag(queue->Receive(&length, false)), 1u);
    producer.join();
    EXPECT_TRUE(room);
    EXPECT_EQ(queue->PendingBytes(), 4);

    // Producers with different limits each go once the queue is down to
    // their own limit, and not before.
    ASSERT_EQ(queue->Post(Buffer(3), 4), 0);
    ASSERT_EQ(queue->Post(Buffer(4), 4), 0); // 12 bytes queued
    std::atomic<bool> roomAt8{false}, roomAt0{false};
    std::thread at8([&] { roomAt8 = queue->WaitForRoom(8, std::chrono::seconds(60)); });
    std::thread at0([&] { roomAt0 = queue->WaitForRoom(0, std::chrono::seconds(60)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(Tag(queue->Receive(&length, false)), 2u);
    at8.join();
    EXPECT_TRUE(roomAt8);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(roomAt0) << "8 bytes are still queued";
    EXPECT_EQ(Tag(queue->Receive(&length, false)), 3u);
    EXPECT_EQ(Tag(queue->Receive(&length, false)), 4u);
    at0.join();
    EXPECT_TRUE(roomAt0);

    // Closing lets every waiting producer go and empties the count.
    std::thread closed([&] { room = queue->WaitForRoom(0, std::chrono::seconds(60)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    queue->Close();
    closed.join();
    EXPECT_TRUE(room);
    EXPECT_EQ(queue->PendingBytes(), 0);
    QELMS_SysQueue_Close(queue);
}

// Producers that wait for room are woken a few at a time, yet none of them
// may be left asleep while there is room: with a limit of one buffer, many
// producers keep a receiver busy, every post arrives in each producer's own
// order, and no wait lasts until its time-out.
TEST(SysQueue, ManyProducersWaitingForRoomAreAllLetGo)
{
    constexpr int kProducers = 8;
    constexpr std::uint32_t kPosts = 300;
    // Only a bound on a wait nobody ends: a wait that runs out is a lost wake-up.
    constexpr auto kTimeOut = std::chrono::seconds(30);
    auto queue = QELMS_SysQueue_Open();
    std::atomic<int> timedOut{0};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&, p]
            {
                for (std::uint32_t i = 0; i < kPosts; ++i)
                {
                    if (!queue->WaitForRoom(4, kTimeOut))
                        ++timedOut;
                    ASSERT_EQ(queue->Post(Buffer(std::uint32_t(p) << 16 | i), 4), 0);
                }
            });
    std::vector<std::uint32_t> next(kProducers, 0);
    for (std::uint32_t received = 0; received < kProducers * kPosts;)
    {
        std::int32_t length = 0;
        unsigned char* buffer = queue->Receive(&length, true);
        if (buffer == nullptr)
            continue;
        const std::uint32_t tag = Tag(buffer);
        const std::uint32_t producer = tag >> 16;
        ASSERT_LT(producer, std::uint32_t(kProducers));
        EXPECT_EQ(tag & 0xFFFF, next[producer]++) << "producer " << producer;
        ++received;
    }
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(timedOut.load(), 0);
    EXPECT_EQ(queue->PendingBytes(), 0);

    // Producers that are let go but post nothing: the receive that empties
    // the queue is the last one, so it must let every waiting producer go.
    ASSERT_EQ(queue->Post(Buffer(1), 4), 0);
    std::atomic<int> waiting{0};
    std::atomic<int> done{0};
    producers.clear();
    for (int p = 0; p < kProducers; ++p)
        producers.emplace_back(
            [&]
            {
                ++waiting;
                if (queue->WaitForRoom(0, kTimeOut))
                    ++done;
            });
    while (waiting.load() < kProducers)
        std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    std::int32_t length = 0;
    EXPECT_EQ(Tag(queue->Receive(&length, false)), 1u);
    for (std::thread& t : producers)
        t.join();
    EXPECT_EQ(done.load(), kProducers) << "a producer slept through the room the last receive made";
    QELMS_SysQueue_Close(queue);
}

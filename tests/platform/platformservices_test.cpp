/*
 * Checks the platform layer's spreading of threads over processors, its opening and removing of
 * files by UCS-2 name, and its timers. The rotation is tested first as plain arithmetic and then
 * with real threads. The file tests work in temporary directories and read the contents back
 * afterwards, so a refused call is also shown to have left the file alone. The timer test compares
 * a clock for one thread with a clock for the whole process.
 */
#include "platform/platformservices.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <unistd.h>

#include "base/exception.h"
#include "support/test_support.h"

using qel_base::ConvertASCIIToUCS2;

TEST(ProcessorRotation, EveryProcessorTakesItsTurn)
{
    struct Row
    {
        int count;
        std::vector<int> expected; ///< for threads 0, 1, 2, ...
    };
    // The result is the thread's number modulo the processor count: with 4 processors thread 5
    // gets 1. With one processor or none there is nothing to rotate over, and the answer is -1.
    const Row rows[] = {
        {4, {0, 1, 2, 3, 0, 1}},
        {2, {0, 1, 0}},
        {1, {-1, -1}},
        {0, {-1}},
    };
    for (const Row& row : rows)
    {
        std::vector<int> got;
        for (unsigned int n = 0; n < row.expected.size(); ++n)
            got.push_back(qel_platform::ProcessorInRotation(n, row.count));
        EXPECT_EQ(got, row.expected) << row.count << " processors";
    }
}

TEST(ProcessorRotation, ThreadsStartingTogetherAreSpreadEvenly)
{
    const int count = qel_platform::CacheProcessorCount();
    ASSERT_GE(count, 1);
    // One thread more than three full rounds: 4 processors get 13 threads, so one of them is used
    // 4 times and the others 3. The bounds below hold wherever the rotation happens to start.
    const int threads = 3 * count + 1;
    std::mutex mutex;
    std::map<int, int> uses;
    std::vector<std::thread> started;
    for (int t = 0; t < threads; ++t)
        started.emplace_back(
            [&]
            {
                const int processor = qel_platform::AssignThreadToNextProcessor();
                // The lock is taken after the assignment, so the assignments themselves may
                // overlap; just the map is guarded.
                std::lock_guard<std::mutex> lock(mutex);
                ++uses[processor];
            });
    for (std::thread& t : started)
        t.join();
    if (count < 2)
    {
        EXPECT_EQ(uses[-1], threads);
        return;
    }
    ASSERT_EQ(static_cast<int>(uses.size()), count) << "every processor, the first one too";
    for (const auto& use : uses)
    {
        EXPECT_GE(use.first, 0);
        EXPECT_LT(use.first, count);
        EXPECT_GE(use.second, 3);
        EXPECT_LE(use.second, 4);
    }
}

TEST(PlatformFiles, RemoveAndOpenByName)
{
    qeltest::TempDir dir;
    const std::string kept = dir.write("kept.txt", "x");
    const std::string removed = dir.write("gone.txt", "y");

    std::FILE* file = qel_platform::OpenCFile(ConvertASCIIToUCS2(kept), "rb");
    ASSERT_NE(file, nullptr);
    std::fclose(file);
    EXPECT_EQ(qel_platform::OpenCFile(ConvertASCIIToUCS2(dir.file("missing.txt")), "rb"), nullptr);

    EXPECT_TRUE(qel_platform::RemoveFile(ConvertASCIIToUCS2(removed)));
    EXPECT_EQ(qeltest::ReadFile(removed), "");
    // An empty file would also read as "", so the failing second removal is what shows that the
    // file is gone.
    EXPECT_FALSE(qel_platform::RemoveFile(ConvertASCIIToUCS2(removed))) << "already gone";

    // A NUL would end the name early and address another file.
    qel_base::UCS2String truncating = ConvertASCIIToUCS2(kept);
    truncating.push_back(0);
    truncating += u".bak";
    EXPECT_FALSE(qel_platform::RemoveFile(truncating));
    EXPECT_EQ(qel_platform::OpenCFile(truncating, "rb"), nullptr);
    EXPECT_EQ(qeltest::ReadFile(kept), "x");
}

TEST(PlatformFiles, WritingModesNeverFollowALink)
{
    qeltest::TempDir outside;
    qeltest::TempDir work;
    const std::string victim = outside.write("victim.txt", "precious");
    const std::string link = work.file("link.txt");
    ASSERT_EQ(symlink(victim.c_str(), link.c_str()), 0);
    // Each of these modes can write, so through the link it could empty, extend or overwrite the
    // target. The refusal is an exception, unlike the null returned for a missing file.
    for (const char* mode : {"wb", "ab", "r+b", "w+"})
        EXPECT_THROW(qel_platform::OpenCFile(ConvertASCIIToUCS2(link), mode), qel_base::Exception) << mode;
    EXPECT_EQ(qeltest::ReadFile(victim), "precious");

    // The modes keep their meaning otherwise: "r+" needs the file, "a" adds.
    EXPECT_EQ(qel_platform::OpenCFile(ConvertASCIIToUCS2(work.file("new.txt")), "r+b"), nullptr);
    const std::string log = work.write("log.txt", "a");
    std::FILE* file = qel_platform::OpenCFile(ConvertASCIIToUCS2(log), "ab");
    ASSERT_NE(file, nullptr);
    std::fputs("b", file);
    std::fclose(file);
    EXPECT_EQ(qeltest::ReadFile(log), "ab");
}

TEST(ClockTimer, ThreadTimeLeavesOutOtherThreads)
{
    qel_platform::ClockTimer own(true);
    qel_platform::ClockTimer process(false);
    ASSERT_TRUE(own.CpuTimeSupported());
    ASSERT_TRUE(process.CpuTimeSupported());

    // Another thread burns processor time while this one waits for it.
    std::thread busy(
        [&process]
        {
            // Volatile keeps the compiler from dropping a loop whose result is unused.
            volatile double sink = 0;
            // The loop runs until the process clock has reached 50, so the test does not depend on
            // the speed of the machine. This thread spends its time blocked in join, which keeps
            // its own clock behind.
            while (process.ElapsedCpuTime() < 50)
                for (int i = 0; i < 100000; ++i)
                    sink = sink + i;
        });
    busy.join();

    EXPECT_GE(process.ElapsedCpuTime(), 50);
    EXPECT_LT(own.ElapsedCpuTime(), process.ElapsedCpuTime());
    EXPECT_GE(own.ElapsedCpuTime(), 0);
    EXPECT_GE(own.ElapsedWallTime(), 0);
    own.Reset();
    EXPECT_LT(own.ElapsedCpuTime(), 50);
}

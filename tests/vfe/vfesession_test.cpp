// The session's queues, events and error texts, its options and render
// start, and whole renders driven through the platform session as a host
// drives them: Initialize, SetOptions, StartRender, poll, Shutdown.
#include "vfe/vfesession.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/exception.h"
#include "vfe/platform/vfeplatform.h"
#include "vfe/vfe.h"
#include "support/test_support.h"

using vfe::vfeSession;
using vfePlatform::vfeWinSession;

namespace
{

// The time, in milliseconds, that FixedClock() hands to a session. It is shared by all tests here
// and keeps its last value, so a test that depends on a certain time sets it first. The producer
// threads only read it.
std::int64_t gClock = 1000;
// Has the form SetClockForTesting() takes. Time stands still until a test changes gClock, which
// makes the time stamps of messages predictable.
std::int64_t FixedClock()
{
    return gClock;
}

/// Everything the session queued, in the order a host takes it out.
struct Drained
{
    std::vector<std::pair<vfeSession::MessageType, std::string>> messages;

    // Puts a line feed after each message, so a piece searched for with Has() cannot match across
    // the end of one message and the start of the next.
    std::string Text() const
    {
        std::string text;
        for (const auto& message : messages)
            text += message.second + "\n";
        return text;
    }
    bool Has(const std::string& piece) const { return Text().find(piece) != std::string::npos; }
};

// The loop ends when GetNextMessage() reports empty queues. Messages are taken out for good, so a
// second call returns only what was queued in between.
Drained Drain(vfeSession& session)
{
    Drained drained;
    vfeSession::MessageType type;
    std::string text;
    while (session.GetNextMessage(type, text))
        drained.messages.emplace_back(type, text);
    return drained;
}

/// Runs one render the way the console program does; the messages and the
/// outcome.
struct RenderResult
{
    // Both codes start at -1, which is not the success code 0. startRender keeps it when
    // SetOptions() refused the options and no start was tried.
    int setOptions = -1;
    int startRender = -1;
    bool succeeded = false;
    bool failed = false;
    Drained output;
};

// Goes through one session from Initialize to Shutdown and collects its messages on the way.
// writeFolders are allowed before the options are set, the folders of defaultRestriction after it.
// A render that does not end within 120 seconds is recorded as a test failure, and the session is
// shut down all the same.
RenderResult Render(const std::vector<std::string>& commands, const std::vector<std::string>& writeFolders = {},
                    bool defaultRestriction = false)
{
    RenderResult result;
    vfeWinSession session;
    EXPECT_EQ(session.Initialize(nullptr, nullptr), vfe::vfeNoError);
    for (const std::string& folder : writeFolders)
        session.AddWritePath(folder + "/", false);
    vfe::vfeRenderOptions options;
    for (const std::string& command : commands)
        options.AddCommand(command);
    result.setOptions = session.SetOptions(options);
    // Comes after SetOptions() because the names of the scene and the output file are read from
    // the stored options. It comes before StartRender(), so the lists are complete when the render
    // begins to write.
    if (defaultRestriction)
    {
        // The console program's rule: the current folder, the scene's and the output's.
        char cwd[4096];
        if (getcwd(cwd, sizeof(cwd)) != nullptr)
            session.AddWritePath(std::string(cwd) + "/", false);
        QELMS_Object& stored = session.GetOptions().GetOptions();
        for (QELMSType key : {QELMSFourCC("IFNa"), QELMSFourCC("OFNa")})
        {
            const std::string name = qel_base::ConvertUCS2ToASCII(stored.GetUCS2StringOrDefault(key, ""));
            // Keeps the folder with its slash: in "/tmp/a/s.qel" the last slash is at index 6, so
            // the first 7 characters, "/tmp/a/", are added. A name without a slash lies in the
            // current folder, which is on the list already.
            if (name.find('/') != std::string::npos)
                session.AddWritePath(name.substr(0, name.rfind('/') + 1), false);
        }
    }
    if (result.setOptions == 0)
        result.startRender = session.StartRender();
    if (result.setOptions == 0 && result.startRender == 0)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        // The read clears the shutdown flag, so the loop has to judge the value returned by this
        // very call; asking once more would not show it again. Each wait lasts 1000 ms at most,
        // which lets the guard below be checked.
        while ((session.GetStatus(true, 1000) & vfe::stRenderShutdown) == 0)
        {
            Drained part = Drain(session);
            result.output.messages.insert(result.output.messages.end(), part.messages.begin(), part.messages.end());
            if (std::chrono::steady_clock::now() > end)
            {
                ADD_FAILURE() << "the render does not end";
                break;
            }
        }
    }
    session.Shutdown();
    // Messages queued after the last poll, or during the shutdown itself, are still in the queues
    // and belong to the result. The outcome is read after the shutdown too.
    Drained rest = Drain(session);
    result.output.messages.insert(result.output.messages.end(), rest.messages.begin(), rest.messages.end());
    result.succeeded = session.Succeeded();
    result.failed = session.Failed();
    return result;
}

/// Waits as a host does until GetStatus reports one of `bits` (clearing the
/// flags it reads when `clear`); true when that came well inside the 30 s
/// guard, i.e. no wake-up was lost.
bool HostWokenFor(vfeSession& session, std::uint32_t bits, bool clear = true)
{
    const auto timeOut = std::chrono::seconds(30);
    const auto start = std::chrono::steady_clock::now();
    std::uint32_t flags = 0;
    // Flags are gathered over several calls, because each call may clear what it returned. A lost
    // wake-up would leave the host asleep for the whole 30 s wait, which is more than the 15 s
    // allowed below, so it shows as false even if the flag is found in the end.
    while ((flags & bits) == 0 && std::chrono::steady_clock::now() - start < timeOut)
        flags |= session.GetStatus(clear, 30000);
    return std::chrono::steady_clock::now() - start < timeOut / 2;
}

} // namespace

// ---------------------------------------------------------------------------
// Queues, events, texts

TEST(SessionQueues, MessagesOfOneMillisecondComeOutInTheOrderQueued)
{
    vfeWinSession session;
    // With the clock standing still all messages get the same time stamp, so the time cannot
    // decide the order between the different queues. The session has to keep the order of queuing
    // by other means.
    session.SetClockForTesting(&FixedClock);
    // One call with a line feed makes two entries, both ahead of the error queued next.
    session.AppendConsoleMessage(vfeSession::mUnclassified, "console 1\nconsole 2");
    session.AppendErrorMessage("error");
    session.AppendStatusMessage("status");
    session.AppendWarningMessage("warning");
    session.AppendConsoleMessage(vfeSession::mUnclassified, "console 3");
    session.AppendAnimationStatus(1, 2, u"");
    const std::vector<std::pair<vfeSession::MessageType, std::string>> queued = {
        {vfeSession::mUnclassified, "console 1"},
        {vfeSession::mUnclassified, "console 2"},
        {vfeSession::mError, "error"},
        {vfeSession::mGenericStatus, "status"},
        {vfeSession::mWarning, "warning"},
        {vfeSession::mUnclassified, "console 3"},
        {vfeSession::mAnimationStatus, ""},
    };
    EXPECT_EQ(Drain(session).messages, queued);

    vfeSession::MessageType type;
    std::string text;
    EXPECT_FALSE(session.GetNextMessage(type, text)) << "empty queues give nothing";

    // the same without the status queue
    session.AppendWarningMessage("warning");
    session.AppendConsoleMessage(vfeSession::mUnclassified, "console");
    session.AppendErrorMessage("error");
    std::vector<std::string> texts;
    // The three messages sit in two different queues, yet they come out in the order they were
    // queued.
    while (session.GetNextNonStatusMessage(type, text))
        texts.push_back(text);
    EXPECT_EQ(texts, (std::vector<std::string>{"warning", "console", "error"}));
}

TEST(SessionQueues, MessagesQueuedFromSeveralThreadsKeepEachThreadsOrder)
{
    // Several producers queue into all three queues within one millisecond;
    // what each of them queued comes out in its own order.
    vfeWinSession session;
    session.SetClockForTesting(&FixedClock);
    // Each of the 4 producers queues 300 messages, 100 into each queue by i % 3. A queue therefore
    // has to hold 400 entries at once, since nothing is taken out before the producers have ended.
    constexpr int kThreads = 4;
    constexpr int kEach = 300;
    std::vector<std::thread> producers;
    for (int t = 0; t < kThreads; ++t)
        producers.emplace_back(
            [&session, t]
            {
                for (int i = 0; i < kEach; ++i)
                {
                    const std::string text = std::to_string(t) + " " + std::to_string(i);
                    switch (i % 3)
                    {
                    case 0:
                        session.AppendConsoleMessage(vfeSession::mUnclassified, text);
                        break;
                    case 1:
                        session.AppendStatusMessage(text);
                        break;
                    default:
                        session.AppendWarningMessage(text);
                        break;
                    }
                }
            });
    for (std::thread& producer : producers)
        producer.join();
    // For each producer the number its next message must carry. A lost, doubled or overtaken
    // message breaks the count at once.
    std::vector<int> next(kThreads, 0);
    for (const auto& message : Drain(session).messages)
    {
        // The text is the producer and its count, such as "2 17": stoi stops at the blank and
        // gives 2, and the part after the blank gives 17.
        const int t = std::stoi(message.second);
        const int i = std::stoi(message.second.substr(message.second.find(' ') + 1));
        ASSERT_EQ(i, next[t]) << "producer " << t;
        ++next[t];
    }
    // Catches messages missing at the end of a producer's run, which the check in the loop cannot
    // see.
    EXPECT_EQ(next, std::vector<int>(kThreads, kEach));
}

TEST(SessionQueues, OlderMessagesComeFirstAcrossQueues)
{
    vfeWinSession session;
    session.SetClockForTesting(&FixedClock);
    // The time stamp is taken when a message is queued, so the clock is moved between the calls.
    // The three messages go to three queues with the times 1000, 1001 and 1002.
    gClock = 1000;
    session.AppendConsoleMessage(vfeSession::mUnclassified, "first");
    gClock = 1001;
    session.AppendErrorMessage("second");
    gClock = 1002;
    session.AppendStatusMessage("third");
    const Drained drained = Drain(session);
    ASSERT_EQ(drained.messages.size(), 3u);
    EXPECT_EQ(drained.messages[0].second, "first");
    EXPECT_EQ(drained.messages[1].second, "second");
    EXPECT_EQ(drained.messages[2].second, "third");
}

TEST(SessionQueues, ErrorTypesFollowThePossiblePrefix)
{
    // Only the word "Possible" with a blank after it, at the start of the text, makes a possible
    // error. Such a message does not count as an error seen; the other two texts do, one for lack
    // of the blank and one because the word comes later.
    const struct
    {
        const char* text;
        vfeSession::MessageType type;
        bool errorSeen;
    } rows[] = {
        {"Possible Parse Error: x", vfeSession::mPossibleError, false},
        {"PossibleParse Error", vfeSession::mError, true},
        {"Parse Error: Possible x", vfeSession::mError, true},
    };
    for (const auto& row : rows)
    {
        vfeWinSession session;
        session.AppendErrorMessage(row.text);
        EXPECT_EQ(session.HadErrorMessage(), row.errorSeen) << row.text;
        const Drained drained = Drain(session);
        ASSERT_EQ(drained.messages.size(), 1u);
        EXPECT_EQ(drained.messages[0].first, row.type) << row.text;
    }
}

TEST(SessionQueues, ConsoleTextIsSplitIntoLines)
{
    // A line feed at the end normally gives one more, empty line, so "one\ntwo\n" makes three
    // entries. With keep set it stays on the last line instead and two entries remain. An empty
    // text still makes one entry.
    const struct
    {
        const char* text;
        bool keep;
        std::vector<std::string> lines;
    } rows[] = {
        {"one\ntwo\n", false, {"one", "two", ""}},
        {"one\ntwo\n", true, {"one", "two\n"}},
        {"", false, {""}},
        {"alone", false, {"alone"}},
    };
    for (const auto& row : rows)
    {
        vfeWinSession session;
        session.AppendConsoleMessage(vfeSession::mUnclassified, row.text, row.keep);
        const Drained drained = Drain(session);
        std::vector<std::string> lines;
        for (const auto& message : drained.messages)
            lines.push_back(message.second);
        EXPECT_EQ(lines, row.lines) << row.text << " keep " << row.keep;
    }
}

TEST(SessionQueues, LimitsDropTheOldestEntries)
{
    vfeWinSession session;
    // The limit counts lines and not calls: one call with five lines goes through the queue and
    // only "4" and "5" are left.
    session.SetMaxConsoleMessages(2);
    session.AppendConsoleMessage(vfeSession::mUnclassified, "1\n2\n3\n4\n5");
    const Drained drained = Drain(session);
    ASSERT_EQ(drained.messages.size(), 2u);
    EXPECT_EQ(drained.messages[0].second, "4");
    EXPECT_EQ(drained.messages[1].second, "5");

    session.SetMaxGenericMessages(0);
    session.AppendWarningMessage("gone");
    EXPECT_TRUE(Drain(session).messages.empty()) << "a limit of 0 keeps nothing";
}

TEST(SessionQueues, AnimationStatusKeepsFrameAndText)
{
    vfeWinSession session;
    session.AppendAnimationStatus(2, 3, u"frame2.png");
    EXPECT_EQ(session.GetCurrentFrame(), 2);
    EXPECT_EQ(session.GetTotalFrames(), 3);
    EXPECT_EQ(session.GetLastStatusText(), "Rendering frame 2 of 3");
    // The message only serves as a place to receive the result; its type, frame and file name are
    // overwritten by the call below.
    vfeSession::StatusMessage message(session, "", 0);
    ASSERT_TRUE(session.GetNextStatusMessage(message));
    EXPECT_EQ(message.m_Type, vfeSession::mAnimationStatus);
    EXPECT_EQ(message.m_Frame, 2);
    EXPECT_EQ(message.m_Filename, u"frame2.png");
}

// A read with clear set removes the render shutdown flag but leaves stShutdown, so a host that
// asks late still learns that the session has ended.
TEST(SessionEvents, GetStatusClearsAllButTheShutdownBits)
{
    vfeWinSession session;
    // Takes away whatever flags the new session raised by itself, so that the checks below see
    // only the ones raised here.
    session.GetStatus(true, 0);
    session.RaiseEvent(vfe::stRenderShutdown | vfe::stShutdown);
    EXPECT_EQ(session.GetStatus(false, 0) & vfe::stRenderShutdown, vfe::stRenderShutdown) << "no clear";
    EXPECT_NE(session.GetStatus(true, 0) & vfe::stRenderShutdown, 0u);
    // Kept in a variable because both checks must look at the same read; a further one could give
    // different flags.
    const std::uint32_t after = session.GetStatus(true, 0);
    EXPECT_EQ(after & vfe::stRenderShutdown, 0u);
    EXPECT_EQ(after & vfe::stShutdown, vfe::stShutdown) << "never cleared";
}

TEST(SessionEvents, AMaskedWaitEndsWhenTheEventIsRaised)
{
    vfeWinSession session;
    session.SetEventMask(vfe::stRenderShutdown);
    // stNoClear is part of the mask although it was not asked for, so no mask can shut out the
    // flags it stands for.
    EXPECT_EQ(session.GetEventMask(), vfe::stRenderShutdown | vfe::stNoClear);
    session.GetStatus(true, 0);
    std::thread raiser(
        [&session]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // The warning is outside the mask and comes first. The event that the host waits for
            // follows directly, so a wait that ended early would be taken up again by the loop
            // below.
            session.AppendWarningMessage("not masked");
            session.RaiseEvent(vfe::stRenderShutdown);
        });
    std::uint32_t flags = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // The wait of 5000 ms is far longer than the 20 ms delay of the other thread, so the loop
    // normally needs a single call. The end time keeps a lost event from hanging the test.
    while ((flags & vfe::stRenderShutdown) == 0 && std::chrono::steady_clock::now() < end)
        flags |= session.GetStatus(true, 5000);
    raiser.join();
    EXPECT_NE(flags & vfe::stRenderShutdown, 0u);
}

// An event wakes only a host thread that waits and has not been woken yet;
// every waiting host must still be woken, round after round, and none may
// sleep until its time-out while an event is there.
TEST(SessionEvents, EveryWaitingHostIsWokenByTheEventsThatFollow)
{
    vfeWinSession session;
    session.SetEventMask(vfe::stStatusMessage);
    for (int round = 0; round < 3; ++round)
    {
        // Clears the flag of the round before. If it were still set, the hosts would return at
        // once and the round would test no wait.
        session.GetStatus(true, 0);
        std::atomic<int> woken{0};
        std::vector<std::thread> hosts;
        for (int h = 0; h < 2; ++h)
            hosts.emplace_back(
                [&]
                {
                    // The hosts read without clearing. With clear set, the first one awake would
                    // take the flag away and the second could go back to sleep.
                    if (HostWokenFor(session, vfe::stStatusMessage, false))
                        ++woken;
                });
        // Gives both hosts time to begin their wait. The round also passes if one is late, since
        // the flag stays set and is then found straight away.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        // Raised many times while the hosts are being woken.
        for (int i = 0; i < 50; ++i)
            session.AppendStatusMessage("Rendered", 0);
        for (std::thread& t : hosts)
            t.join();
        EXPECT_EQ(woken.load(), 2) << "round " << round;
    }
}

// The worker holds the wakes of the events it raises while it handles one
// message: the waiting host is woken once it lets go, sees every line, and
// an event of another thread wakes it while the wakes are held.
TEST(SessionEvents, HeldWakesWakeTheHostWhenLetGo)
{
    vfeWinSession session;
    session.SetEventMask(vfe::stStreamMessage | vfe::stStatusMessage);
    session.GetStatus(true, 0);

    std::atomic<bool> woken{false};
    std::thread host([&] { woken = HostWokenFor(session, vfe::stStreamMessage); });
    {
        // The block ends the life of the object before the join below. Its destructor passes on
        // the held wakes; without that the host would sleep until its time-out.
        vfeSession::HeldWakes held(session);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        for (int i = 0; i < 30; ++i)
            session.AppendConsoleMessage(vfeSession::mInformation, "line " + std::to_string(i));
    }
    host.join();
    EXPECT_TRUE(woken.load()) << "woken when the wakes were let go";
    // The host thread only read flags and took no messages, so all 30 lines must still be in the
    // queue.
    int lines = 0;
    vfeSession::MessageBase line(session, vfeSession::mInformation);
    while (session.GetNextConsoleMessage(line))
        ++lines;
    EXPECT_EQ(lines, 30);

    // Held on this thread, raised on another one.
    session.GetStatus(true, 0);
    // This time the thread that holds the wakes is also the host that waits. The object holds back
    // only events raised by its own thread, so the status message of the other thread has to end
    // the wait.
    vfeSession::HeldWakes held(session);
    std::thread other(
        [&]
        {
            // The delay lets the main thread reach its wait first, so that the event is a real
            // wake-up and not a flag found on entry.
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            session.AppendStatusMessage("Rendered", 0);
        });
    EXPECT_TRUE(HostWokenFor(session, vfe::stStatusMessage));
    other.join();
}

// The worker lets status lines of a run of messages wait for one wake; the
// host must still be woken for them after a run, after the quiet gap, for
// any other event at once, and when the worker lets go.
TEST(SessionEvents, HeldStatusLinesWakeTheHostOncePerRun)
{
    vfeWinSession session;
    session.SetEventMask(vfe::stStatusMessage | vfe::stErrorMessage);
    using Held = vfeSession::HeldWakes;
    // Each row is one way in which a held wake has to reach the host. The row gets the unique_ptr
    // by reference because the last one destroys the object itself. The argument of Handled()
    // tells whether another message is queued behind the one just handled.
    const struct
    {
        const char* name;
        std::function<void(std::unique_ptr<Held>&)> raise;
    } rows[] = {
        {"a run of queued messages",
         [&](std::unique_ptr<Held>& held)
         {
             // With more messages queued the wake is put off, but not beyond kMessagesPerWake of
             // them. The last turn of the loop reaches that number and must let the wake go.
             for (int i = 0; i < Held::kMessagesPerWake; ++i)
             {
                 session.AppendStatusMessage("Rendered", 0);
                 held->Handled(true);
             }
         }},
        {"no message queued after the gap",
         [&](std::unique_ptr<Held>& held)
         {
             held->Handled(false); // right after a wake: held
             // Sleeps for twice the gap so that the next Handled(false) is surely past it. Inside
             // the gap a status line would be held even with no message waiting.
             std::this_thread::sleep_for(Held::kStatusWakeGap * 2);
             session.AppendStatusMessage("Rendered", 0);
             held->Handled(false);
         }},
        {"an error among status lines",
         [&](std::unique_ptr<Held>& held)
         {
             session.AppendStatusMessage("Rendered", 0);
             held->Handled(true);
             // The status line before it may wait, an error may not: the wake has to go out at
             // once, and the host then finds both.
             session.AppendErrorMessage("broken");
             held->Handled(true);
         }},
        {"the worker lets go",
         [&](std::unique_ptr<Held>& held)
         {
             session.AppendStatusMessage("Rendered", 0);
             held->Handled(true);
             // Destroying the object is the last chance to deliver what it still holds; no later
             // message would do it.
             held.reset();
         }},
    };
    for (const auto& row : rows)
    {
        session.GetStatus(true, 0);
        Drain(session);
        std::unique_ptr<Held> held(new Held(session));
        // A wake just delivered, as after the message before.
        session.AppendStatusMessage("before", 0);
        held->Deliver();
        session.GetStatus(true, 0);
        Drain(session);
        std::atomic<bool> woken{false};
        // The host runs on its own thread, since the wakes are held on this one and the row's
        // steps have to run here.
        std::thread host([&] { woken = HostWokenFor(session, vfe::stStatusMessage | vfe::stErrorMessage); });
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        row.raise(held);
        host.join();
        EXPECT_TRUE(woken.load()) << row.name;
        // Being woken is not enough: the status line has to be in the queue when the host looks.
        // The text "before" was taken out earlier and does not match.
        EXPECT_TRUE(Drain(session).Has("Rendered")) << row.name << ": the lines are there";
    }
}

TEST(SessionTexts, ErrorCodesHaveTheirTexts)
{
    vfeWinSession session;
    EXPECT_STREQ(session.GetErrorString(0), "No error");
    EXPECT_STREQ(session.GetErrorString(1024), "No input file provided");
    EXPECT_STREQ(session.GetErrorString(1037), "Only one session at once permitted in this version");
    // 1042 lies between codes that have texts, so a code in a gap gets the general text and is not
    // mixed up with a neighbour. The value -1 asks for the session's last error, which is still 0
    // here.
    EXPECT_STREQ(session.GetErrorString(1042), "Unknown error code");
    EXPECT_STREQ(session.GetErrorString(1048), "Unsupported combination of options");
    EXPECT_STREQ(session.GetErrorString(-1), "No error") << "the last error";
}

TEST(SessionTexts, ConsoleWidthIsClamped)
{
    vfeWinSession session;
    // Widths are kept between 80 and 999: 50 is raised to 80 and 5000 is cut to 999. Changing the
    // output mode returns the new width, the upper bound outside console mode and the lower one in
    // it.
    session.SetConsoleWidth(50);
    EXPECT_EQ(session.GetConsoleWidth(), 80);
    session.SetConsoleWidth(5000);
    EXPECT_EQ(session.GetConsoleWidth(), 999);
    EXPECT_EQ(session.SetConsoleOutputMode(false), 999);
    EXPECT_EQ(session.SetConsoleOutputMode(true), 80);
}

TEST(SessionOutcome, FailedIsSignalledOnce)
{
    vfeWinSession session;
    session.GetStatus(true, 0);
    session.SetFailed();
    EXPECT_NE(session.GetStatus(true, 0) & vfe::stFailed, 0u);
    // The state is failed already, so the second call raises no event. A host that reacts to
    // stFailed therefore sees one failure, while Failed() stays true.
    session.SetFailed();
    EXPECT_EQ(session.GetStatus(true, 0) & vfe::stFailed, 0u);
    EXPECT_TRUE(session.Failed());
}

// ---------------------------------------------------------------------------
// Platform session

TEST(PlatformSession, TimestampsNeverGoBack)
{
    vfeWinSession session;
    session.SetClockForTesting(&FixedClock);
    gClock = 100000;
    EXPECT_EQ(session.GetTimestamp(), 100000);
    // The clock falls from 100000 to 40000, and the session answers by repeating its last value.
    // From then on it adds the difference of 60000, so 40010 gives 40010 + 60000 = 100010 just
    // below.
    gClock = 40000; // a minute back
    EXPECT_EQ(session.GetTimestamp(), 100000);
    gClock = 40010;
    EXPECT_EQ(session.GetTimestamp(), 100010) << "rises again one for one";
}

TEST(PlatformSession, TemporaryFilesArePrivateAndGoWithTheSession)
{
    std::string name;
    std::string folder;
    {
        vfeWinSession session;
        folder = session.GetTemporaryFolder();
        struct stat info;
        // lstat does not follow links, so a link that merely points to a folder would fail the
        // check that comes next.
        ASSERT_EQ(lstat(folder.c_str(), &info), 0);
        EXPECT_TRUE(S_ISDIR(info.st_mode));
        // The octal mask 077 covers the rights of the group and of all others; every one of these
        // bits has to be clear. The temporary file is held to the same rule below.
        EXPECT_EQ(info.st_mode & 077, 0u) << "nobody else may look in";
        name = qel_base::ConvertUCS2ToASCII(session.CreateTemporaryFile());
        const std::string other = qel_base::ConvertUCS2ToASCII(session.CreateTemporaryFile());
        EXPECT_NE(name, other);
        EXPECT_EQ(name.compare(0, folder.size(), folder), 0);
        // The file is made together with its name. A name alone could be taken by another program
        // before the caller opens it.
        ASSERT_EQ(stat(name.c_str(), &info), 0) << "the file exists already: its name is never free";
        EXPECT_EQ(info.st_mode & 077, 0u);
    }
    struct stat gone;
    // The name was copied out of the block, since the session that knew it is gone by now.
    EXPECT_NE(stat(name.c_str(), &gone), 0) << "deleted with the session";
}

/// Sets an environment variable while it lives.
class ScopedEnvironment
{
public:
    // Only the pointer to the name is kept, so the text it points to must live as long as the
    // object; the tests pass literals. The environment belongs to the whole process, so the change
    // is seen by everything that runs meanwhile.
    ScopedEnvironment(const char* name, const std::string& value) : mName(name)
    {
        if (const char* old = std::getenv(name))
        {
            mHad = true;
            // The old value is copied before setenv() runs, which may change or free the text that
            // getenv() returned.
            mOld = old;
        }
        setenv(name, value.c_str(), 1);
    }
    ~ScopedEnvironment()
    {
        // A variable that was not set before is removed again. Setting it to an empty text instead
        // would not be the same state.
        if (mHad)
            setenv(mName, mOld.c_str(), 1);
        else
            unsetenv(mName);
    }

private:
    const char* mName;
    bool mHad = false;
    std::string mOld;
};

TEST(PlatformSession, AnUnusableTmpdirFallsBackToTmp)
{
    qeltest::TempDir dir;
    const std::string file = dir.write("a-file", "x");
    // The folder carries the effective user id, which keeps users of one temporary directory
    // apart. The value in the last row ends in two slashes while this text has one, so the extra
    // slash must be dropped.
    const std::string own = dir.path() + "/qelwin-" + std::to_string(geteuid()) + "/";
    const struct
    {
        const char* name;
        std::string tmpdir;
        std::string folder; ///< the start of the temporary folder
    } rows[] = {
        {"a missing folder", "/nonexistent-qel/x", "/tmp/qelwin-"},
        {"a file", file, "/tmp/qelwin-"},
        {"a relative name", "relative/tmp", "/tmp/qelwin-"},
        {"a usable folder", dir.path() + "//", own},
    };
    for (const auto& row : rows)
    {
        // Set before the session is built, because the folder is already chosen from TMPDIR when
        // the session is asked for it. Being declared first, it is also restored only after the
        // session has gone.
        ScopedEnvironment tmpdir("TMPDIR", row.tmpdir);
        vfeWinSession session;
        // Compares just the start of the name, as the rest of it differs between users and runs.
        EXPECT_EQ(session.GetTemporaryFolder().compare(0, row.folder.size(), row.folder), 0)
            << row.name << ": " << session.GetTemporaryFolder();
        const std::string name = qel_base::ConvertUCS2ToASCII(session.CreateTemporaryFile());
        EXPECT_EQ(access(name.c_str(), F_OK), 0) << row.name << ": temporary files can be made";
    }
}

TEST(PlatformSession, NoTemporaryFolderAnywhereIsNamedInTheError)
{
    qeltest::TempDir dir;
    const std::string file = dir.write("a-file", "x");
    bool own = false;
    try
    {
        // Neither place can hold a folder: the first does not exist and the second is a plain
        // file. The error lists both in the order tried and gives the reason of the last one, "Not
        // a directory".
        vfePlatform::PreparePrivateTemporaryFolder({"/nonexistent-qel/x", file}, own);
        ADD_FAILURE() << "no folder can be made";
    }
    catch (const std::exception& e)
    {
        EXPECT_EQ(std::string(e.what()), "Could not create a private temporary folder in '/nonexistent-qel/x' or '" +
                                             file + "': Not a directory");
    }
}

TEST(PlatformSession, AFailedTemporaryFileNamesTheFolderAndTheReason)
{
    qeltest::TempDir dir;
    ScopedEnvironment tmpdir("TMPDIR", dir.path());
    vfeWinSession session;
    std::string folder = session.GetTemporaryFolder();
    // Drops the slash at the end, because the error message names the folder without it.
    folder.pop_back();
    // rmdir() takes only an empty folder, which holds here because the session has not made a
    // temporary file yet. Removing it behind the session's back makes the next call fail.
    ASSERT_EQ(rmdir(folder.c_str()), 0);
    try
    {
        session.CreateTemporaryFile();
        ADD_FAILURE() << "the folder is gone";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), qel_base::ErrCannotOpenFile);
        EXPECT_EQ(std::string(e.what()),
                  "Cannot create a temporary file in the folder '" + folder + "': No such file or directory.");
    }
}

TEST(PlatformSession, ADeletedTemporaryFileIsNotDeletedAgainAtTheEnd)
{
    // Once deleted, the name is free for a file of another render of this
    // user; the end of the session leaves that file alone.
    std::string name;
    {
        vfeWinSession session;
        name = qel_base::ConvertUCS2ToASCII(session.CreateTemporaryFile());
        session.DeleteTemporaryFile(qel_base::ConvertASCIIToUCS2(name));
        // Proves that the name is free before the test takes it for a file of its own; otherwise
        // the text could be written into the session's file.
        ASSERT_NE(access(name.c_str(), F_OK), 0);
        std::FILE* other = std::fopen(name.c_str(), "wb");
        ASSERT_NE(other, nullptr);
        std::fputs("another render's file", other);
        std::fclose(other);
    }
    // The session has ended by now. It must have forgotten the name when the file was deleted, or
    // this file would be gone or empty.
    EXPECT_EQ(qeltest::ReadFile(name), "another render's file");
    unlink(name.c_str());
}

TEST(PlatformSession, FolderTests)
{
    vfeWinSession session;
    const qel_base::Path folder(u"/a/b/");
    // Without recursion only files directly in /a/b/ count as inside; with it the folders below
    // count too. The comparison heeds upper and lower case, so /a/B/ is another folder, and a
    // relative path is never inside an absolute one.
    const struct
    {
        const char16_t* path;
        bool recursive;
        bool inside;
    } rows[] = {
        {u"/a/b/f.txt", false, true}, {u"/a/b/c/f.txt", false, false}, {u"/a/b/c/f.txt", true, true},
        {u"/a/f.txt", true, false},   {u"/a/B/f.txt", true, false},    {u"a/b/f.txt", true, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(session.PathIsInFolder(folder, qel_base::Path(row.path), row.recursive), row.inside)
            << qel_base::ConvertUCS2ToASCII(row.path) << " recursive " << row.recursive;
    EXPECT_FALSE(session.PathIsInFolder(qel_base::Path(u"a/b/"), qel_base::Path(u"a/b/f"), true))
        << "a relative entry never matches";
}

TEST(PlatformSession, WriteRestrictionsAllowOnlyTheListedFolders)
{
    qeltest::TempDir root;
    const std::string allowed = root.path() + "/allowed";
    const std::string below = allowed + "/below";
    const std::string other = root.path() + "/other";
    const std::string scene = root.path() + "/scenes";
    ASSERT_EQ(mkdir(allowed.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(below.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(other.c_str(), 0700), 0);
    ASSERT_EQ(mkdir(scene.c_str(), 0700), 0);
    // The link lies in the allowed folder but points to one that is not allowed, so a check by
    // name alone would let writes through it.
    ASSERT_EQ(symlink(other.c_str(), (allowed + "/link").c_str()), 0);

    vfeWinSession session;
    auto allows = [&session](const std::string& name, bool write)
    { return session.TestAccessAllowed(qel_base::Path(qel_base::ConvertASCIIToUCS2(name)), write); };
    // Has to come before the first AddWritePath(): an empty list means no limit, and one entry is
    // enough to shut out all folders not listed.
    EXPECT_TRUE(allows(other + "/x.png", true)) << "no lists: no restriction";

    session.AddWritePath(allowed, false);
    EXPECT_TRUE(allows(allowed + "/x.png", true));
    // The two dots are resolved before the comparison, so a detour that ends in the allowed folder
    // is accepted.
    EXPECT_TRUE(allows(allowed + "/../allowed/x.png", true));
    EXPECT_FALSE(allows(below + "/x.png", true)) << "not recursive";
    EXPECT_FALSE(allows(other + "/x.png", true));
    EXPECT_FALSE(allows(allowed + "/link/x.png", true)) << "a link is judged by where it points";
    // A folder that does not exist cannot be resolved to a real place, so there is nothing to
    // compare with the list and the answer is no.
    EXPECT_FALSE(allows(root.path() + "/missing/x.png", true)) << "an unresolvable folder is refused";
    EXPECT_TRUE(allows(session.GetTemporaryFolder() + "x.tmp", true)) << "the temporary folder is always open";
    EXPECT_TRUE(allows(other + "/x.inc", false)) << "reads are not restricted without a read list";

    // The folder an open holds is judged by its resolved text as given.
    char real[PATH_MAX];
    // The temporary directory may itself be reached through a link. TestWriteInFolder() compares
    // the text it is given with the resolved entries, so the test has to resolve the folder first.
    ASSERT_NE(realpath(allowed.c_str(), real), nullptr);
    EXPECT_TRUE(session.TestWriteInFolder(std::string(real) + "/", u"x.png"));
    // The text names a folder below the allowed one, and the entry is not recursive. It is refused
    // for that reason alone, without looking at where the link leads.
    EXPECT_FALSE(session.TestWriteInFolder(std::string(real) + "/link/", u"x.png")) << "never resolved again";
    EXPECT_FALSE(session.TestWriteInFolder(std::string(real) + "/below/", u"x.png"));

    // The same folder is now on both lists, and the exclusion decides for both ways of asking.
    session.AddExcludedPath(allowed, false);
    EXPECT_FALSE(allows(allowed + "/x.png", true)) << "excluded wins";
    EXPECT_FALSE(session.TestWriteInFolder(std::string(real) + "/", u"x.png"));
}

TEST(PlatformSession, ConfinementHoldsBeforeAnyOptionWrites)
{
    qeltest::TempDir root;
    qeltest::TempDir outside;
    const std::string scene = root.write("scene.qel", "");
    root.write("create.ini", "Create_Ini=" + outside.file("inside.ini") + "\n");
    // In the first row the switch names an INI file outside the scene's folder, in the second the
    // name comes from a line inside another INI file. Both have to be refused while the options
    // are still being read. The third row writes next to the scene and shows that the limit does
    // not block everything.
    const struct
    {
        std::vector<std::string> commands;
        std::string ini; ///< the INI file asked for
        int code;
    } rows[] = {
        {{"+I" + scene, "+GI" + outside.file("switch.ini")}, outside.file("switch.ini"), vfe::vfeFailedToWriteINI},
        {{"+I" + scene, root.file("create.ini")}, outside.file("inside.ini"), vfe::vfeFailedToWriteINI},
        {{"+I" + scene, "+GI" + root.file("kept.ini")}, root.file("kept.ini"), vfe::vfeNoError},
    };
    for (const auto& row : rows)
    {
        vfeWinSession session;
        // Called before SetOptions(), because that call may itself write an INI file. Limits added
        // after it would come too late for that write.
        session.ConfineWritesToRenderFolders();
        vfe::vfeRenderOptions options;
        for (const std::string& command : row.commands)
            options.AddCommand(command);
        EXPECT_EQ(session.SetOptions(options), row.code) << row.ini;
        struct stat info;
        // The return code alone could hide a file written before the refusal, so the test also
        // looks for the file: it may exist only where the code is vfeNoError.
        EXPECT_EQ(stat(row.ini.c_str(), &info) == 0, row.code == vfe::vfeNoError) << row.ini;
        if (row.code != vfe::vfeNoError)
        {
            vfe::vfeSession::MessageType type;
            std::string text, all;
            while (session.GetNextNonStatusMessage(type, text))
                all += text + "\n";
            EXPECT_NE(all.find("IO Restrictions prohibit write access to '" + row.ini + "'"), std::string::npos) << all;
        }
    }
}

TEST(PlatformSession, TheSceneFoldersOwnFilesMayBeWritten)
{
    qeltest::TempDir root;
    const std::string elsewhere = root.path() + "/elsewhere";
    ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
    vfeWinSession session;
    session.AddWritePath(elsewhere, false);
    vfe::vfeRenderOptions options;
    // One command text holds two switches, which are split at the blank.
    options.AddCommand("+I" + root.write("scene.qel", "") + " -D");
    ASSERT_EQ(session.SetOptions(options), 0);
    auto allows = [&session](const std::string& name)
    { return session.TestAccessAllowed(qel_base::Path(qel_base::ConvertASCIIToUCS2(name)), true); };
    // The scene's folder was not listed by the test. It became writable through SetOptions(), and
    // the path given earlier does not take that away.
    EXPECT_TRUE(allows(root.path() + "/scene.png"));
    // From root/elsewhere the first pair of dots leads to root and the second to its parent, which
    // is on no list.
    EXPECT_FALSE(allows(elsewhere + "/../../x.png"));
}

// ---------------------------------------------------------------------------
// Options

TEST(SessionOptions, RefusedOptionsGiveTheirCodes)
{
    qeltest::TempDir folder;
    const std::string scene = folder.write("s.qel", "");
    // Rows for one option lie on both sides of its limit: a block size of 3 is refused and 4
    // accepted, MaxRenderThreads() threads are accepted and one more is refused. The very large
    // thread counts must be refused as well and not wrap around to a small number.
    const struct
    {
        std::vector<std::string> commands;
        int code;
    } rows[] = {
        {{}, vfe::vfeNoInputFile},
        {{"+I" + scene, "Render_Block_Size=3"}, vfe::vfeRenderBlockSizeTooSmall},
        {{"+I" + scene, "Render_Block_Size=4"}, vfe::vfeNoError},
        {{"+I" + scene, "Display_Gamma=0.0005"}, vfe::vfeDisplayGammaTooSmall},
        {{"+I" + scene, "Display_Gamma=1.0"}, vfe::vfeNoError},
        {{"+I" + scene, "Grayscale_Output=on", "+FT"}, vfe::vfeUnsupportedOptionCombination},
        {{"+I" + scene, "Grayscale_Output=on", "+FN"}, vfe::vfeNoError},
        {{"+I" + scene, "Work_Threads=0"}, vfe::vfeFailedToSetMaxThreads},
        {{"+I" + scene, "+WT" + std::to_string(vfe::MaxRenderThreads())}, vfe::vfeNoError},
        {{"+I" + scene, "+WT" + std::to_string(vfe::MaxRenderThreads() + 1)}, vfe::vfeFailedToSetMaxThreads},
        {{"+I" + scene, "Work_Threads=100000"}, vfe::vfeFailedToSetMaxThreads},
        {{"+I" + scene, "+WT2147483647"}, vfe::vfeFailedToSetMaxThreads},
        {{"+I" + scene, "+W0"}, vfe::vfeUnsupportedOptionCombination},
        {{"+I" + scene, "+H-5"}, vfe::vfeUnsupportedOptionCombination},
    };
    for (const auto& row : rows)
    {
        // A new session for each row, so that neither stored options nor the last error of the row
        // before can affect the result.
        vfeWinSession session;
        vfe::vfeRenderOptions options;
        for (const std::string& command : row.commands)
            options.AddCommand(command);
        EXPECT_EQ(session.SetOptions(options), row.code) << (row.commands.empty() ? "" : row.commands.back());
        EXPECT_EQ(session.GetLastError(), row.code);
    }
}

TEST(SessionOptions, GrayscaleConflictQueuesStatusThenError)
{
    qeltest::TempDir folder;
    vfeWinSession session;
    vfe::vfeRenderOptions options;
    options.AddCommand("+I" + folder.write("s.qel", ""));
    options.AddCommand("Grayscale_Output=on");
    options.AddCommand("+FT");
    ASSERT_EQ(session.SetOptions(options), vfe::vfeUnsupportedOptionCombination);
    const Drained drained = Drain(session);
    // A refusal for this reason leaves two messages: a status line that explains the conflict and,
    // after it, the error.
    ASSERT_EQ(drained.messages.size(), 2u);
    EXPECT_EQ(drained.messages[0].first, vfeSession::mGenericStatus);
    EXPECT_EQ(drained.messages[0].second, "Grayscale output not currently supported with selected output file type.");
    EXPECT_EQ(drained.messages[1].first, vfeSession::mError);
}

TEST(SessionOptions, TheLaterSettingWinsAndPathsAreListedOnce)
{
    qeltest::TempDir folder;
    vfeWinSession session;
    vfe::vfeRenderOptions options;
    // The record names first.qel and the command second.qel. Commands are applied on top of the
    // record, so the scene is second.qel, whichever of them was given first.
    options.SetSourceFile(folder.write("first.qel", ""));
    options.AddCommand("Input_File_Name=" + folder.write("second.qel", ""));
    options.AddCommand("Library_Path=" + folder.path());
    // The same folder arrives by two ways, once as an option and once through the record; the
    // stored list has to hold it once.
    options.AddLibraryPath(folder.path());
    options.AddCommand("Work_Threads=3");
    ASSERT_EQ(session.SetOptions(options), 0);
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(session.GetInputFilename()), folder.file("second.qel"));
    QELMS_Object& stored = session.GetOptions().GetOptions();
    EXPECT_EQ(stored.GetInt(QELMSFourCC("MRTh")), 3) << "the options override the record's thread count";
    QELMS_List paths;
    stored.Get(QELMSFourCC("LibP"), paths);
    EXPECT_EQ(paths.GetListSize(), 1);
    EXPECT_TRUE(session.OptionPresent("Work_Threads"));
    EXPECT_FALSE(session.GetBoolOption("Pause_When_Done", false));
}

TEST(SessionOptions, QueriesBeforeOptionsThrow)
{
    vfeWinSession session;
    // Without options there is nothing to look the key up in, so the query throws. StartRender()
    // at the end of this test reports the same state by a code instead.
    EXPECT_THROW(session.OptionPresent("Width"), qel_base::Exception);
    try
    {
        session.GetBoolOption("No_Such_Key", false);
        FAIL() << "an unknown key throws";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_STREQ(e.what(), "Invalid option");
    }
    EXPECT_EQ(session.StartRender(), vfe::vfeRenderOptionsNotSet);
}

TEST(SessionOptions, BadIniLinesAreReportedWithTheFile)
{
    qeltest::TempDir folder;
    vfeWinSession session;
    vfe::vfeRenderOptions options;
    options.AddINI(folder.write("bad.ini", "Width=16\nNo_Such_Key=1\n"));
    options.AddCommand("+I" + folder.write("s.qel", ""));
    session.SetOptions(options);
    // Receives the queued message; the type and the empty text given here are replaced.
    vfeSession::GenericMessage message(session, vfeSession::mError, "");
    ASSERT_TRUE(session.GetNextGenericMessage(message));
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(message.m_Filename), folder.file("bad.ini"));
    EXPECT_EQ(message.m_Line, 2);
    EXPECT_TRUE(session.Failed());
}

// ---------------------------------------------------------------------------
// Lifecycle and whole renders

TEST(SessionLifecycle, OnlyOneSessionRunsAtATime)
{
    vfeWinSession first;
    // A first argument that is not null is refused before anything is started, so the session can
    // still be initialised properly afterwards.
    EXPECT_EQ(first.Initialize(reinterpret_cast<void*>(1), nullptr), vfe::vfeInvalidParameter);
    first.Shutdown(); // never initialised: nothing happens
    ASSERT_EQ(first.Initialize(nullptr, nullptr), vfe::vfeNoError);
    EXPECT_EQ(first.GetBackendState(), vfe::kReady);
    EXPECT_EQ(first.GetStateName(), "Idle");
    EXPECT_EQ(first.CancelRender(), vfe::vfeNotRunning);
    {
        // The second session is refused while the first one runs. It is destroyed at the end of
        // the block, and that must not end the first, which the check after the block confirms.
        vfeWinSession second;
        EXPECT_EQ(second.Initialize(nullptr, nullptr), vfe::vfeSessionExists);
    }
    EXPECT_NO_THROW(vfe::GetCurrentSession());
    first.Shutdown();
    // Shutting down twice has to be harmless, since a host may call it and the session may be
    // ended again later.
    first.Shutdown();
    EXPECT_THROW(vfe::GetCurrentSession(), vfe::vfeCriticalError) << "the worker has ended";

    // The place is free once the first session is shut down; its object need not be destroyed for
    // that.
    vfeWinSession third;
    EXPECT_EQ(third.Initialize(nullptr, nullptr), vfe::vfeNoError) << "after the first has gone";
    third.Shutdown();
}

TEST(SessionRender, ASceneRendersToItsImageFile)
{
    qeltest::TempDir folder;
    // A scene of one comment is valid and gives just the background, which keeps the render short.
    // No output name is given, so the image is named after the scene: ok.png in the same folder.
    const std::string scene = folder.write("ok.qel", "// the background only\n");
    const RenderResult result = Render({"+I" + scene, "+W16", "+H8", "-D", "+WT2"});
    ASSERT_EQ(result.setOptions, 0);
    ASSERT_EQ(result.startRender, 0);
    EXPECT_TRUE(result.succeeded);
    EXPECT_FALSE(result.failed);
    EXPECT_TRUE(result.output.Has("Qelvyne finished")) << result.output.Text();
    EXPECT_TRUE(result.output.Has("Render Statistics"));
    const std::string png = qeltest::ReadFile(folder.file("ok.png"));
    ASSERT_GE(png.size(), 8u);
    // A PNG file starts with 8 fixed bytes; the first is not a letter, and the bytes 1 to 3 read
    // "PNG".
    EXPECT_EQ(png.substr(1, 3), "PNG");
}

TEST(SessionRender, AParseErrorFailsTheRender)
{
    qeltest::TempDir folder;
    const std::string scene = folder.write("bad.qel", "#declare = ;\n");
    const RenderResult result = Render({"+I" + scene, "+W16", "+H8", "-D"});
    // The start succeeds because the scene is parsed later, on the session's own thread. The error
    // therefore shows in the outcome and the messages, not in this code.
    ASSERT_EQ(result.startRender, 0);
    EXPECT_TRUE(result.failed);
    EXPECT_FALSE(result.succeeded);
    EXPECT_TRUE(result.output.Has("Render failed")) << result.output.Text();
    EXPECT_TRUE(result.output.Has("Parse Error")) << result.output.Text();
}

TEST(SessionRender, AnAnimationWritesEveryFrame)
{
    qeltest::TempDir folder;
    const std::string scene = folder.write("anim.qel", "");
    // Frames 1 to 3 are asked for, and each frame number is put after the scene's name, which
    // gives anim1.png to anim3.png.
    const RenderResult result = Render({"+I" + scene, "+W8", "+H8", "-D", "+KFI1", "+KFF3"});
    ASSERT_EQ(result.startRender, 0);
    EXPECT_TRUE(result.succeeded) << result.output.Text();
    for (const char* name : {"anim1.png", "anim2.png", "anim3.png"})
        EXPECT_FALSE(qeltest::ReadFile(folder.file(name)).empty()) << name;
}

TEST(SessionRender, LaterFramesOnReusedThreadsGiveTheFirstFramesImageAndStatistics)
{
    // The first frame renders on new threads, every later one on the
    // threads of the frame before. A scene without the clock gives the same
    // frame every time: the same picture and the same counters (one work
    // thread keeps the counters exact; anti-aliasing, an area light, crackle
    // and a blob use the per-thread random numbers, caches and trace data).
    qeltest::TempDir folder;
    const std::string scene =
        folder.write("same.qel", "camera { location <0, 1, -4> look_at <0, 0, 0> }\n"
                                 "light_source { <4, 6, -5> color rgb 1 area_light x, y, 3, 3 jitter }\n"
                                 "sphere { <0, 0, 0>, 1 pigment { crackle scale 0.3 } finish { reflection 0.3 } }\n"
                                 "plane { y, -1 pigment { granite } }\n"
                                 "blob { sphere { <1.2, 0, -1>, 0.5, 1 } sphere { <1.6, 0, -1>, 0.5, 1 } pigment { rgb 1 } }\n");
    const RenderResult result = Render({"+I" + scene, "+W24", "+H18", "-D", "+WT1", "+A0.1", "+AM2", "+KFI1", "+KFF3"});
    ASSERT_EQ(result.startRender, 0);
    ASSERT_TRUE(result.succeeded) << result.output.Text();

    // The pictures from their image data on (the file's header carries the
    // time of writing).
    const auto pixels = [&](const char* name)
    {
        const std::string png = qeltest::ReadFile(folder.file(name));
        // IDAT is the type of the chunks that hold the image data. What stands in front of the
        // first one is left out, and a file without one gives an empty text.
        const std::size_t data = png.find("IDAT");
        return data == std::string::npos ? std::string() : png.substr(data);
    };
    const std::string first = pixels("same1.png");
    // Two empty texts would compare as equal, so a missing image must be caught before the
    // comparison.
    ASSERT_FALSE(first.empty());
    for (const char* name : {"same2.png", "same3.png"})
        EXPECT_TRUE(pixels(name) == first) << name;

    // Each frame's statistics, from their heading to the times.
    const std::string text = result.output.Text();
    std::vector<std::string> statistics;
    // Each piece runs from one heading to the next "Render Time", which leaves out the times, as
    // they differ from run to run. The search goes on one character after the heading found, or it
    // would find the same one forever.
    for (std::size_t at = text.find("Render Statistics"); at != std::string::npos;
         at = text.find("Render Statistics", at + 1))
        statistics.push_back(text.substr(at, text.find("Render Time", at) - at));
    ASSERT_EQ(statistics.size(), 3u) << text;
    // Makes sure that the pieces really contain counters; otherwise the comparisons below could
    // succeed on headings alone.
    EXPECT_NE(statistics[0].find("Rays:"), std::string::npos) << statistics[0];
    EXPECT_EQ(statistics[1], statistics[0]);
    EXPECT_EQ(statistics[2], statistics[0]);
}

TEST(SessionRender, AnOutputFileInARefusedFolderIsNotWritten)
{
    qeltest::TempDir folder;
    qeltest::TempDir elsewhere;
    const std::string scene = folder.write("s.qel", "");
    const std::string output = elsewhere.file("out.png");
    // Only the scene's folder is on the write list, while the output is to go to another one. The
    // render is refused at the start already, so the result of startRender is not 0.
    const RenderResult result = Render({"+I" + scene, "+W8", "+H8", "-D", "+O" + output}, {folder.path()});
    EXPECT_NE(result.startRender, 0);
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(result.output.Has("IO Restrictions prohibit write access to '" + output + "'")) << result.output.Text();
    EXPECT_TRUE(qeltest::ReadFile(output).empty());
}

TEST(SessionRender, TheDefaultRestrictionRefusesWritesElsewhere)
{
    qeltest::TempDir folder;
    qeltest::TempDir output;
    qeltest::TempDir refused;
    // The scene itself opens a file for writing in a third folder that none of the options name.
    // The render starts, and the refusal comes while the scene is being read.
    const std::string text = "#fopen Out \"" + refused.file("leak.txt") + "\" write\n#write(Out, \"x\")\n#fclose Out\n";
    const std::string scene = folder.write("s.qel", text);
    // The last argument adds the current folder, the scene's and the output's to the write list.
    // The folder of leak.txt is none of them.
    const RenderResult result = Render({"+I" + scene, "+W8", "+H8", "-D", "+O" + output.file("out.png")}, {}, true);
    ASSERT_EQ(result.startRender, 0) << result.output.Text();
    EXPECT_TRUE(result.failed);
    EXPECT_TRUE(qeltest::ReadFile(refused.file("leak.txt")).empty());
    EXPECT_TRUE(result.output.Has("IO Restrictions prohibit")) << result.output.Text();
    EXPECT_TRUE(result.output.Has("leak.txt'")) << result.output.Text();

    const std::string fine = folder.write("fine.qel", "");
    // The counterpart with the same limits and a scene that writes nothing itself: the image in
    // the output folder must still be written, so the rule does not refuse too much.
    const RenderResult allowed = Render({"+I" + fine, "+W8", "+H8", "-D", "+O" + output.file("out.png")}, {}, true);
    EXPECT_TRUE(allowed.succeeded) << allowed.output.Text();
    EXPECT_FALSE(qeltest::ReadFile(output.file("out.png")).empty()) << "the output folder is open";
}

TEST(SessionRender, ACancelStopsTheRender)
{
    qeltest::TempDir folder;
    const std::string scene = folder.write("s.qel", "");
    vfeWinSession session;
    ASSERT_EQ(session.Initialize(nullptr, nullptr), 0);
    vfe::vfeRenderOptions options;
    options.AddCommand("+I" + scene);
    // The large image keeps even an empty scene busy for a while, so that the cancel has a chance
    // to arrive before the end.
    options.AddCommand("+W2000");
    options.AddCommand("+H2000");
    options.AddCommand("-D");
    ASSERT_EQ(session.SetOptions(options), 0);
    ASSERT_EQ(session.StartRender(), 0);
    // Cancel as soon as the render is under way (or finished already).
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (session.GetBackendState() < vfe::kParsing && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // The render may have ended between the loop and this call; the code then tells that there was
    // nothing to cancel, and it is kept for the check at the end.
    const int cancel = session.CancelRender();
    std::uint32_t flags = 0;
    // A cancelled render also has to raise the shutdown flag. Both loops share one end time, so
    // the test waits 60 seconds in all.
    while ((flags & vfe::stRenderShutdown) == 0 && std::chrono::steady_clock::now() < end)
        flags |= session.GetStatus(true, 1000);
    session.Shutdown();
    EXPECT_NE(flags & vfe::stRenderShutdown, 0u);
    const Drained drained = Drain(session);
    // The message is due only when the cancel was accepted and the render did not get to its end
    // first.
    if (cancel == vfe::vfeNoError && !session.Succeeded())
    {
        EXPECT_TRUE(drained.Has("Render cancelled by user")) << drained.Text();
    }
}

TEST(SessionRender, APausedRenderResumesAndFinishes)
{
    qeltest::TempDir folder;
    const std::string scene = folder.write("s.qel", "");
    vfeWinSession session;
    EXPECT_THROW(session.Pause(), qel_base::Exception) << "no front end before Initialize";
    ASSERT_EQ(session.Initialize(nullptr, nullptr), 0);
    EXPECT_FALSE(session.Pause()) << "nothing to pause while idle";
    vfe::vfeRenderOptions options;
    options.AddCommand("+I" + scene);
    options.AddCommand("+W1200");
    options.AddCommand("+H1200");
    options.AddCommand("-D");
    ASSERT_EQ(session.SetOptions(options), 0);
    ASSERT_EQ(session.StartRender(), 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Also stops at kReady, since a short render may be over before this thread looks; waiting for
    // kRendering alone would then last until the end time.
    while (session.GetBackendState() != vfe::kRendering && session.GetBackendState() != vfe::kReady &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // A pause can be refused when the render has just ended. That is no failure, so the pause and
    // resume checks are made only if it took effect.
    if (session.Pause())
    {
        EXPECT_TRUE(session.IsPaused());
        EXPECT_TRUE(session.Resume());
        EXPECT_FALSE(session.IsPaused());
    }
    std::uint32_t flags = 0;
    while ((flags & vfe::stRenderShutdown) == 0 && std::chrono::steady_clock::now() < end)
        flags |= session.GetStatus(true, 1000);
    session.Shutdown();
    // Holds whether or not the pause took effect: a resumed render has to reach its normal end.
    EXPECT_TRUE(session.Succeeded()) << Drain(session).Text();
}

TEST(SessionRender, RefusedShelloutsAreReportedAndNeverHang)
{
    // A refused command counts as failed, so its return action decides the outcome. Without an
    // action the render goes on, 'f' makes it fail, and 'q' after the only frame stops a render
    // that has its image already and still counts as a success.
    const struct
    {
        std::vector<std::string> settings;
        bool succeeds;
    } rows[] = {
        {{"Pre_Scene_Command=\"touch never-made\""}, true},
        {{"Pre_Frame_Command=\"touch never-made\"", "Pre_Frame_Return=f"}, false},
        {{"Post_Frame_Command=\"touch never-made\"", "Post_Frame_Return=q"}, true},
    };
    for (const auto& row : rows)
    {
        qeltest::TempDir folder;
        std::vector<std::string> commands = {"+I" + folder.write("s.qel", ""), "+W8", "+H8", "-D"};
        commands.insert(commands.end(), row.settings.begin(), row.settings.end());
        const RenderResult result = Render(commands);
        ASSERT_EQ(result.startRender, 0) << row.settings.front() << "\n" << result.output.Text();
        EXPECT_EQ(result.succeeded, row.succeeds) << row.settings.back() << "\n" << result.output.Text();
        EXPECT_TRUE(result.output.Has("Execution of shellout 'touch' prohibited")) << row.settings.front();
        // The name is relative, so the command would have made the file in the current folder if
        // it had been run.
        EXPECT_TRUE(qeltest::ReadFile("never-made").empty());
    }
}

TEST(SessionLifecycle, AFailedPassFailsTheRenderAndTheWorkerGoesOn)
{
    qeltest::TempDir folder;
    const std::string scene = folder.write("s.qel", "");
    vfeWinSession session;
    ASSERT_EQ(session.Initialize(nullptr, nullptr), 0);
    // Runs one render on the shared session and returns its messages. The session is not shut down
    // in between, because the test is about the worker surviving the first render.
    auto render = [&session, &scene](bool display)
    {
        vfe::vfeRenderOptions options;
        options.AddCommand("+I" + scene);
        options.AddCommand("+W8");
        options.AddCommand("+H8");
        options.AddCommand(display ? "+D" : "-D");
        EXPECT_EQ(session.SetOptions(options), 0);
        EXPECT_EQ(session.StartRender(), 0);
        std::uint32_t flags = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while ((flags & vfe::stRenderShutdown) == 0 && std::chrono::steady_clock::now() < end)
            flags |= session.GetStatus(true, 1000);
        EXPECT_NE(flags & vfe::stRenderShutdown, 0u);
        // Let the front end return to idle before the next start.
        while (session.GetBackendState() != vfe::kReady && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return Drain(session);
    };
    // A display creator that throws something no handler knows.
    session.SetDisplayCreator([](unsigned int, unsigned int, qel_base::SharedGammaCurve, vfeSession*,
                                 bool) -> qel_frontend::Display* { throw 42; });
    const Drained failed = render(true);
    EXPECT_TRUE(session.Failed());
    EXPECT_TRUE(failed.Has("Caught exception of unexpected type")) << failed.Text();
    EXPECT_TRUE(failed.Has("Render failed"));

    // Renders without a display, so the throwing creator is not used. The success shows that the
    // worker is still running and that the failure of the first render was reset.
    const Drained second = render(false);
    EXPECT_TRUE(session.Succeeded()) << second.Text();
    EXPECT_TRUE(second.Has("Qelvyne finished"));
    session.Shutdown();
}

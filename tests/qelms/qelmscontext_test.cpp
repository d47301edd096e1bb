/*
 * Tests message passing between contexts: how a send is numbered, delivered to a handler,
 * answered, refused or timed out. A mode 2 send waits and fills a result object, while modes 1 and
 * 3 post the message and take no result. OwnContext gives the calling thread a context, and Peer
 * supplies a second party that handles messages while the test is blocked in a send. A context's
 * own messages are handled when it processes them explicitly or while it waits for a reply. Many
 * checks rest on the exact sequence numbers, so adding a send to a test can shift later
 * expectations.
 */
#include "qelms/qelmscontext.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "qelms/sessionexceptions.h"
#include "qelmstesthelpers.h"

using qelmstest::HandlerFn;
using qelmstest::Install;
using qelmstest::MakeMessage;
using qelmstest::Peer;
using qelmstest::ScopedValue;

namespace
{

constexpr QELMSType kBCtr = QELMSFourCC("BCtr");
constexpr QELMSType kSCtr = QELMSFourCC("SCtr");
constexpr QELMSType kValue = QELMSFourCC("Valu");

/// The calling thread's context for the length of a test.
struct OwnContext
{
    QELMSContext* context = nullptr;
    QELMSAddress address = 0;
    OwnContext()
    {
        // The context must be open before its address can be asked for. Other parties send to the
        // address, while the pointer is for calls made on this side.
        QELMS_Open_Context(&context);
        QELMS_GetContextAddress(&address, context);
    }
    ~OwnContext() { QELMS_Close_Context(context); }
};

// Prepares the object a mode 2 send fills in. Keys the caller adds before the send are still there
// afterwards, whether the reply comes or the wait times out.
void MakeResult(QELMSValue* result)
{
    QELMSObject_New(result, QELMSFourCC("ResD"));
    QELMSMessage_Init(result, QELMSFourCC("****"), QELMSFourCC("****"));
}

// The limit travels as a key of the message itself, so it has to be set before the send, which
// empties the message.
void SetTimeout(QELMSValue* message, std::int32_t seconds)
{
    QELMSObject_SetInt(message, kQELMSKeyTimeout, seconds);
}

// A failed read is reported without ending the test, and -1 is the starting value, which no check
// here expects.
std::int64_t GetLong(QELMSValue* object, QELMSType key)
{
    std::int64_t v = -1;
    EXPECT_EQ(QELMSObject_GetLong(object, key, &v), 0);
    return v;
}

std::int32_t GetInt(QELMSValue* object, QELMSType key)
{
    std::int32_t v = -1;
    EXPECT_EQ(QELMSObject_GetInt(object, key, &v), 0);
    return v;
}

// The address starts at 0, which is not a destination a message can be delivered to, so it can't
// be mistaken for a real sender.
QELMSAddress Source(QELMSValue* message)
{
    QELMSAddress a = 0;
    QELMSMessage_GetSourceAddress(message, &a);
    return a;
}

QELMSAddress Destination(QELMSValue* message)
{
    QELMSAddress a = 0;
    QELMSMessage_GetDestinationAddress(message, &a);
    return a;
}

} // namespace

TEST(QELMSContext, RequestIsStampedAndAnsweredWithSwappedAddresses)
{
    // The handlers run on the back end's side while the test goes on here, so what they record is
    // guarded by this mutex.
    std::mutex mutex;
    std::vector<std::int64_t> seenSequence;
    QELMSAddress seenSource = 0;
    HandlerFn create = [&](QELMSValue* message, QELMSValue* result, int mode)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seenSequence.push_back(GetLong(message, kQELMSKeySequence));
        seenSource = Source(message);
        EXPECT_EQ(mode, 2);
        QELMSObject_SetInt(result, QELMSFourCC("ScId"), 7);
        // Returning 0 is what lets the result go back to the sender. UnansweredRequestsTimeOut
        // shows that a negative code leaves the sender without a reply.
        return 0;
    };
    HandlerFn info = [&](QELMSValue* message, QELMSValue* result, int mode)
    {
        std::lock_guard<std::mutex> lock(mutex);
        seenSequence.push_back(GetLong(message, kQELMSKeySequence));
        // A mode 3 message expects no answer, so the handler gets no result object to write to.
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(mode, 3);
        return 0;
    };
    Peer backend(
        [&](QELMSContext* c)
        {
            Install(c, kBCtr, QELMSFourCC("CreS"), create);
            Install(c, kBCtr, QELMSFourCC("Info"), info);
        });
    OwnContext front;

    ScopedValue message;
    MakeMessage(message.get(), kBCtr, QELMSFourCC("CreS"), backend.Address());
    ScopedValue result;
    MakeResult(result.get());
    // A key of the sender's own, to show that the reply is merged into the result and does not
    // replace it.
    QELMSObject_SetInt(result.get(), QELMSFourCC("Mine"), 1);
    ASSERT_EQ(QELMS_Send(front.context, message.get(), result.get(), 2), 0);

    EXPECT_EQ(message.v.size, 0); // consumed
    EXPECT_EQ(GetInt(result.get(), QELMSFourCC("ScId")), 7);
    EXPECT_EQ(GetInt(result.get(), QELMSFourCC("Mine")), 1);
    EXPECT_EQ(GetInt(result.get(), kQELMSKeyError), 0);
    // A mode 2 send takes two numbers, one for the message and one for its reply: the request is 1
    // and the reply 2. The notice that follows is therefore 3, as the recorded {1, 3} confirms.
    EXPECT_EQ(GetLong(result.get(), kQELMSKeyReplySequence), 2);
    EXPECT_EQ(Destination(result.get()), front.address);
    EXPECT_EQ(Source(result.get()), backend.Address());

    ScopedValue notice;
    MakeMessage(notice.get(), kBCtr, QELMSFourCC("Info"), backend.Address());
    ASSERT_EQ(QELMS_Send(front.context, notice.get(), nullptr, 3), 0);
    // The notice returns before it is handled, so wait until the request and the notice have both
    // been processed before reading what the handlers recorded.
    ASSERT_TRUE(backend.WaitProcessed(2));
    std::lock_guard<std::mutex> lock(mutex);
    EXPECT_EQ(seenSequence, (std::vector<std::int64_t>{1, 3}));
    EXPECT_EQ(seenSource, front.address);
}

TEST(QELMSContext, RefusedSendsConsumeTheMessageAndSequenceNumbers)
{
    OwnContext own;
    struct Row
    {
        const char* what;
        bool withContext;
        bool withResult;
        int mode;
        int code;
    };
    // The rows break two rules: mode 2 needs a result while modes 1 and 3 must not have one, and a
    // send needs a context. The message is otherwise valid, so the refusal comes from the
    // arguments.
    const Row rows[] = {
        {"mode 0", true, false, 0, -1},
        {"mode 1 with a result", true, true, 1, -1},
        {"mode 3 with a result", true, true, 3, -1},
        {"mode 3 without a context", false, false, 3, -1},
        {"mode 2 without a result", true, false, 2, -1},
        {"mode 2 without a context", false, true, 2, -1},
        {"mode 1 without a context or a source", false, false, 1, -1},
    };
    for (const Row& row : rows)
    {
        ScopedValue message;
        MakeMessage(message.get(), kBCtr, QELMSFourCC("Info"), own.address);
        QELMSObject_SetInt(message.get(), kValue, 1);
        ScopedValue result;
        MakeResult(result.get());
        EXPECT_EQ(QELMS_Send(row.withContext ? own.context : nullptr, message.get(),
                             row.withResult ? result.get() : nullptr, row.mode),
                  row.code)
            << row.what;
        // Consumed means emptied, not destroyed: the value is still an object, but has nothing in
        // it.
        EXPECT_EQ(message.v.type, kQELMSTypeObject) << row.what;
        EXPECT_EQ(message.v.size, 0) << row.what;
    }
    EXPECT_EQ(QELMS_Send(own.context, nullptr, nullptr, 1), -1);
    ScopedValue locked;
    MakeMessage(locked.get(), kBCtr, QELMSFourCC("Info"), own.address);
    // Marking the value as locked makes the send answer 2 instead of -1. The real type is put back
    // afterwards, before the value goes out of scope.
    locked.v.type = kQELMSTypeLock;
    EXPECT_EQ(QELMS_Send(own.context, locked.get(), nullptr, 1), 2);
    locked.v.type = kQELMSTypeObject;

    // Every refusal made with the context used its numbers (mode 2 takes
    // two): seven so far.
    std::int64_t stamped = 0;
    HandlerFn record = [&](QELMSValue* message, QELMSValue*, int)
    {
        stamped = GetLong(message, kQELMSKeySequence);
        return 0;
    };
    Install(own.context, kBCtr, QELMSFourCC("Info"), record);
    ScopedValue message;
    MakeMessage(message.get(), kBCtr, QELMSFourCC("Info"), own.address);
    ASSERT_EQ(QELMS_Send(own.context, message.get(), nullptr, 1), 0);
    EXPECT_EQ(QELMS_ProcessNextMessage(own.context, false, false), 1);
    // The four rows with a context used 1 + 1 + 1 + 2 numbers, the null message and the locked one
    // used one each, which makes 7. This send is therefore 8. Rows without a context took nothing
    // from it.
    EXPECT_EQ(stamped, 8);
}

TEST(QELMSContext, UnreachableDestinationsAreRefused)
{
    OwnContext own;
    QELMSAddress closed = 0;
    {
        Peer gone;
        // The address is read while the peer lives and used after the scope has ended it, so it
        // was once real but no longer leads anywhere.
        closed = gone.Address();
    }
    for (QELMSAddress destination : {QELMSAddress(0), closed, QELMSAddress(0xDEADBEEF)})
    {
        ScopedValue message;
        MakeMessage(message.get(), kBCtr, QELMSFourCC("Info"), destination);
        EXPECT_EQ(QELMS_Send(own.context, message.get(), nullptr, 1), 3) << destination;
    }

    // A waiting send to nowhere waits out its time-out.
    ScopedValue message;
    MakeMessage(message.get(), kBCtr, QELMSFourCC("CreS"), 0);
    SetTimeout(message.get(), 0);
    ScopedValue result;
    MakeResult(result.get());
    QELMSObject_SetInt(result.get(), QELMSFourCC("Mine"), 5);
    // The same kind of destination gives 3 at once for mode 1, but a mode 2 send reports it as a
    // time-out, -20. The limit of 0 keeps the test from waiting.
    EXPECT_EQ(QELMS_Send(own.context, message.get(), result.get(), 2), -20);
    EXPECT_EQ(GetInt(result.get(), QELMSFourCC("Mine")), 5);
    // The waiting send took 4 for the message and 5 for the expected reply, and the reply number
    // is stored even though no reply came.
    EXPECT_EQ(GetLong(result.get(), kQELMSKeyReplySequence), 5); // the three sends above used 1 to 3
    // QELMSObject_HasKey gives 1 for a key that is absent. The time-out is thus told by the return
    // code alone, with no error key in the result.
    EXPECT_EQ(QELMSObject_HasKey(result.get(), kQELMSKeyError), 1);
}

TEST(QELMSContext, UnansweredRequestsTimeOut)
{
    HandlerFn refuse = [](QELMSValue*, QELMSValue* result, int)
    {
        // Written to the handler's result before it fails, so that the test can see whether any of
        // that result reaches the sender.
        QELMSObject_SetInt(result, QELMSFourCC("Seen"), 1);
        return -24;
    };
    Peer backend([&](QELMSContext* c) { Install(c, kSCtr, QELMSFourCC("Fail"), refuse); });
    OwnContext front;
    struct Row
    {
        const char* what;
        QELMSType messageClass;
        std::int32_t timeout;
    };
    // 'TOUT' 0 gives up at once; 1 within a second. Neither a failing handler
    // nor a missing one answers.
    const Row rows[] = {
        {"failing handler, TOUT 1", kSCtr, 1},
        {"no handler for the class, TOUT 1", QELMSFourCC("None"), 1},
        {"failing handler, TOUT 0", kSCtr, 0},
    };
    for (const Row& row : rows)
    {
        ScopedValue message;
        MakeMessage(message.get(), row.messageClass, QELMSFourCC("Fail"), backend.Address());
        SetTimeout(message.get(), row.timeout);
        ScopedValue result;
        MakeResult(result.get());
        EXPECT_EQ(QELMS_Send(front.context, message.get(), result.get(), 2), -20) << row.what;
        // Here 1 means that the key is absent: what the failing handler wrote was not sent back.
        EXPECT_EQ(QELMSObject_HasKey(result.get(), QELMSFourCC("Seen")), 1) << row.what;
    }
    EXPECT_TRUE(backend.WaitProcessed(2));
}

TEST(QELMSContext, HandlersAreFoundNewestFirstWithWildcards)
{
    OwnContext own;
    std::vector<int> calls;
    HandlerFn any = [&](QELMSValue*, QELMSValue*, int)
    {
        calls.push_back(1);
        return 0;
    };
    HandlerFn start = [&](QELMSValue*, QELMSValue*, int)
    {
        calls.push_back(2);
        return 0;
    };
    // The order of these two calls matters. The wildcard is installed first, so the newer handler
    // for one identifier is tried before it; the other way round the wildcard would take both.
    ASSERT_EQ(Install(own.context, kSCtr, kQELMSWildcard, any), 0);
    ASSERT_EQ(Install(own.context, kSCtr, QELMSFourCC("StaP"), start), 0);

    // Posts a message from the context to itself and then processes it on the same thread, so the
    // handler has run by the time this returns.
    auto deliver = [&](QELMSType identifier)
    {
        ScopedValue message;
        MakeMessage(message.get(), kSCtr, identifier, own.address);
        EXPECT_EQ(QELMS_Send(own.context, message.get(), nullptr, 3), 0);
        return QELMS_ProcessNextMessage(own.context, true, false);
    };
    EXPECT_EQ(deliver(QELMSFourCC("StaP")), 1);
    EXPECT_EQ(deliver(QELMSFourCC("CreV")), 1);
    // Removing a handler that was not installed also returns 0, and it must not take the wildcard
    // with it although the wildcard accepts this identifier.
    EXPECT_EQ(QELMS_RemoveReceiveHandler(own.context, kSCtr, QELMSFourCC("CreV")), 0); // not installed
    EXPECT_EQ(QELMS_RemoveReceiveHandler(own.context, kSCtr, QELMSFourCC("StaP")), 0);
    EXPECT_EQ(deliver(QELMSFourCC("StaP")), 1);
    // The first message goes to the newer handler (2), the second has just the wildcard (1), and
    // the third falls back to the wildcard (1) once the newer handler is removed.
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 1}));

    // Dispatch directly: no handler gives -4 and 'MERR' on the result.
    ScopedValue message;
    MakeMessage(message.get(), kBCtr, QELMSFourCC("Info"), own.address);
    ScopedValue result;
    // The wildcard covers the identifiers of one class, not other classes, so this class finds no
    // handler. The call bypasses the queue, which is why the next line still finds nothing to
    // process.
    EXPECT_EQ(QELMS_DispatchMessage(own.context, message.get(), result.get(), 1), -4);
    EXPECT_EQ(QELMS_ProcessNextMessage(own.context, false, false), 0);
    EXPECT_EQ(QELMS_ProcessNextMessage(own.context, true, true), 0);
    EXPECT_EQ(QELMS_AddReceiveHandler(own.context, nullptr, kSCtr, kSCtr, nullptr), -1);
    EXPECT_EQ(QELMS_ProcessNextMessage(nullptr, false, false), -1);
}

TEST(QELMSContext, RequestsNestInsideAWaitingSend)
{
    // The back end answers a request only after asking the front end a
    // question of its own; the front end answers it from inside its wait.
    QELMSContext* backendContext = nullptr;
    HandlerFn frontAnswer = [](QELMSValue* message, QELMSValue* result, int)
    {
        QELMSObject_SetInt(result, kValue, GetInt(message, kValue) * 10);
        return 0;
    };
    OwnContext front;
    Install(front.context, QELMSFourCC("FAcc"), QELMSFourCC("FinF"), frontAnswer);
    // Written by the back end's handler and read by the test, hence atomic. The starting value 99
    // would show that the handler did not get as far as its send.
    std::atomic<int> innerCode{99};
    HandlerFn backAsk = [&](QELMSValue*, QELMSValue* result, int)
    {
        ScopedValue question;
        MakeMessage(question.get(), QELMSFourCC("FAcc"), QELMSFourCC("FinF"), front.address);
        QELMSObject_SetInt(question.get(), kValue, 4);
        SetTimeout(question.get(), 5);
        ScopedValue answer;
        MakeResult(answer.get());
        innerCode = QELMS_Send(backendContext, question.get(), answer.get(), 2);
        QELMSObject_SetInt(result, kValue, GetInt(answer.get(), kValue) + 2);
        return 0;
    };
    Peer backend(
        [&](QELMSContext* c)
        {
            // The handler needs its own side's context to ask its question, because a waiting send
            // is valid just on the thread the context belongs to.
            backendContext = c;
            Install(c, kSCtr, QELMSFourCC("StaP"), backAsk);
        });

    ScopedValue message;
    MakeMessage(message.get(), kSCtr, QELMSFourCC("StaP"), backend.Address());
    SetTimeout(message.get(), 5);
    ScopedValue result;
    MakeResult(result.get());
    ASSERT_EQ(QELMS_Send(front.context, message.get(), result.get(), 2), 0);
    EXPECT_EQ(innerCode.load(), 0);
    // The question carries 4, the front end answers 4 * 10 = 40, and the back end adds 2.
    EXPECT_EQ(GetInt(result.get(), kValue), 42);
}

TEST(QELMSContext, ReplyArrivingDuringANestedWaitIsKept)
{
    // The front end waits for R1 from the back end. The back end first pokes
    // the front end, whose poke handler waits for R2 from a third context;
    // the reply to R1 arrives while that inner send waits, and the third
    // context answers R2 only after R1's reply is on its way.
    OwnContext front;
    QELMSContext* backendContext = nullptr;
    HandlerFn backAnswer = [&](QELMSValue*, QELMSValue* result, int)
    {
        ScopedValue poke;
        MakeMessage(poke.get(), QELMSFourCC("Poke"), QELMSFourCC("Poke"), front.address);
        // Mode 1 does not wait, so the poke is posted before this handler returns and its reply
        // follows. A waiting send here would hold back the reply that the scenario needs.
        EXPECT_EQ(QELMS_Send(backendContext, poke.get(), nullptr, 1), 0);
        QELMSObject_SetInt(result, kValue, 1);
        return 0;
    };
    Peer backend(
        [&](QELMSContext* c)
        {
            backendContext = c;
            Install(c, kBCtr, QELMSFourCC("Ask1"), backAnswer);
        });
    HandlerFn thirdAnswer = [&](QELMSValue*, QELMSValue* result, int)
    {
        // Holding back the answer to R2 until the back end has finished fixes the order of the two
        // replies; without it the test would pass or not by chance of timing.
        EXPECT_TRUE(backend.WaitProcessed(1)); // R1's reply has been posted
        QELMSObject_SetInt(result, kValue, 2);
        return 0;
    };
    Peer third([&](QELMSContext* c) { Install(c, QELMSFourCC("CCtr"), QELMSFourCC("Ask2"), thirdAnswer); });

    // Plain variables are enough, because the poke handler runs on this thread, inside the outer
    // send.
    int innerCode = 99;
    std::int32_t innerValue = 0;
    HandlerFn poked = [&](QELMSValue*, QELMSValue*, int)
    {
        ScopedValue ask;
        MakeMessage(ask.get(), QELMSFourCC("CCtr"), QELMSFourCC("Ask2"), third.Address());
        SetTimeout(ask.get(), 5);
        ScopedValue answer;
        MakeResult(answer.get());
        // This waits on the same context as the outer send, one level deeper. The reply to R1
        // comes in first; it must neither end this wait nor be dropped, or the outer send would
        // time out.
        innerCode = QELMS_Send(front.context, ask.get(), answer.get(), 2);
        QELMSObject_GetInt(answer.get(), kValue, &innerValue);
        return 0;
    };
    Install(front.context, QELMSFourCC("Poke"), QELMSFourCC("Poke"), poked);

    ScopedValue message;
    MakeMessage(message.get(), kBCtr, QELMSFourCC("Ask1"), backend.Address());
    SetTimeout(message.get(), 5);
    ScopedValue result;
    MakeResult(result.get());
    ASSERT_EQ(QELMS_Send(front.context, message.get(), result.get(), 2), 0);
    EXPECT_EQ(GetInt(result.get(), kValue), 1);
    EXPECT_EQ(innerCode, 0);
    // With 1 outside and 2 inside, replies handed to the wrong wait would show up as swapped
    // values.
    EXPECT_EQ(innerValue, 2);
}

TEST(QELMSContext, HandlerThatThrowsLeavesTheSenderWaiting)
{
    // The return type has to be spelled out, since a body that just throws would be deduced as
    // void.
    HandlerFn boom = [](QELMSValue*, QELMSValue*, int) -> int { throw std::runtime_error("boom"); };
    Peer backend([&](QELMSContext* c) { Install(c, kBCtr, QELMSFourCC("Boom"), boom); });
    OwnContext front;
    ScopedValue message;
    MakeMessage(message.get(), kBCtr, QELMSFourCC("Boom"), backend.Address());
    SetTimeout(message.get(), 1);
    ScopedValue result;
    MakeResult(result.get());
    EXPECT_EQ(QELMS_Send(front.context, message.get(), result.get(), 2), -20);
    // The error list is read after the message is known to be processed. The exception is recorded
    // on the peer's side, and the sender sees nothing but the time-out.
    ASSERT_TRUE(backend.WaitProcessed(1));
    EXPECT_EQ(backend.Errors(), (std::vector<std::string>{"boom"}));
}

TEST(QELMSContext, ManyThreadsExchangeRequestsAndNotices)
{
    constexpr int kClients = 4;
    constexpr int kRounds = 50;
    std::atomic<int> notices{0};
    HandlerFn echo = [](QELMSValue* message, QELMSValue* result, int)
    {
        QELMSObject_SetInt(result, kValue, GetInt(message, kValue) + 1);
        return 0;
    };
    HandlerFn count = [&](QELMSValue*, QELMSValue*, int)
    {
        ++notices;
        return 0;
    };
    Peer server(
        [&](QELMSContext* c)
        {
            Install(c, kBCtr, QELMSFourCC("Echo"), echo);
            Install(c, kBCtr, QELMSFourCC("Note"), count);
        });

    std::vector<std::thread> clients;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kClients; ++t)
        clients.emplace_back(
            [&, t]
            {
                // Each client opens its context inside its own thread, as its waiting sends
                // require.
                OwnContext own;
                for (int i = 0; i < kRounds; ++i)
                {
                    ScopedValue request;
                    MakeMessage(request.get(), kBCtr, QELMSFourCC("Echo"), server.Address());
                    // The values are unique: with rounds below 50, client 2 in round 7 sends 2007
                    // and expects 2008, so a reply meant for another client counts as wrong.
                    QELMSObject_SetInt(request.get(), kValue, t * 1000 + i);
                    ScopedValue result;
                    MakeResult(result.get());
                    std::int32_t answer = 0;
                    if (QELMS_Send(own.context, request.get(), result.get(), 2) != 0 ||
                        QELMSObject_GetInt(result.get(), kValue, &answer) != 0 || answer != t * 1000 + i + 1)
                        ++wrong;
                    ScopedValue note;
                    MakeMessage(note.get(), kBCtr, QELMSFourCC("Note"), server.Address());
                    if (QELMS_Send(own.context, note.get(), nullptr, i % 2 == 0 ? 1 : 3) != 0)
                        ++wrong;
                }
            });
    for (std::thread& t : clients)
        t.join();
    EXPECT_EQ(wrong.load(), 0);
    // Notices are not answered, so some may still be queued when the clients have ended. The wait
    // covers 2 * 4 * 50 = 400 messages, half of them notices.
    ASSERT_TRUE(server.WaitProcessed(2 * kClients * kRounds));
    EXPECT_EQ(notices.load(), kClients * kRounds);
}

TEST(QELMSContext, AWakeUpComesAfterTheQueuedMessages)
{
    OwnContext own;
    int seen = 0;
    HandlerFn count = [&seen](QELMSValue*, QELMSValue*, int)
    {
        ++seen;
        return 0;
    };
    ASSERT_EQ(Install(own.context, kSCtr, kQELMSWildcard, count), 0);
    // The wake-up is asked for before the message is sent, yet the message is handled first: a
    // wake-up does not overtake queued work.
    EXPECT_EQ(QELMS_WakeContext(own.address), 0);
    ScopedValue message;
    MakeMessage(message.get(), kSCtr, QELMSFourCC("StaP"), own.address);
    ASSERT_EQ(QELMS_Send(own.context, message.get(), nullptr, 3), 0);
    EXPECT_EQ(QELMS_ProcessNextMessage(own.context, true, true), 1) << "the message first";
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(QELMS_ProcessNextMessage(own.context, true, true), 0) << "then the wake-up, without a message";

    EXPECT_EQ(QELMS_WakeContext(0), -21);
    OwnContext* closed = new OwnContext;
    // The address is copied out before the context is deleted, so the wake-up afterwards goes to a
    // context that has been closed.
    const QELMSAddress gone = closed->address;
    delete closed;
    EXPECT_EQ(QELMS_WakeContext(gone), -21);
}

TEST(QELMSContext, WaitingSendFromAnotherThreadIsFatal)
{
    OwnContext own;
    std::string caught;
    std::thread other(
        [&]
        {
            ScopedValue message;
            MakeMessage(message.get(), kBCtr, QELMSFourCC("CreS"), own.address);
            ScopedValue result;
            MakeResult(result.get());
            try
            {
                QELMS_Send(own.context, message.get(), result.get(), 2);
            }
            catch (const vfe::vfeCriticalError& e)
            {
                caught = e.what();
            }
            // The message is emptied even though the send ended in an exception.
            EXPECT_EQ(message.v.size, 0);
        });
    other.join();
    // Join has already ordered the other thread's write before this read, so the string needs no
    // lock. An empty string here would mean that nothing was thrown.
    EXPECT_EQ(caught, "QELMS_Send context not valid for this thread");
}

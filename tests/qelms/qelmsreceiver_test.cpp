/*
 * Checks how QELMS_MessageReceiver routes messages to member functions of a subclass, both inside
 * one context and between two threads. Recorder adds the routes and logs the calls; Deliver sends
 * a message to the context's own address and then pumps it, so one thread is both sender and
 * receiver. The tests cover serving order, answers and exceptions across threads, nodes without a
 * usable handler, and the removal of nodes on destruction. In each of them the receivers are
 * destroyed before their context is closed.
 */
#include "qelms/qelmsreceiver.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "qelmstesthelpers.h"

using qelmstest::MakeMessage;
using qelmstest::ScopedValue;

namespace qelmsreceivertest
{

constexpr QELMSType kSCtr = QELMSFourCC("SCtr");

/// A receiver whose members record the calls they get.
class Recorder : public QELMS_MessageReceiver
{
public:
    explicit Recorder(QELMSContext* context) : QELMS_MessageReceiver(context) {}

    // The new node goes in front of those added earlier, so the route added last is served first.
    void Route(QELMSType messageClass, QELMSType identifier,
               void (Recorder::*member)(QELMS_Message&, QELMS_Message&, int))
    {
        AddNodeFront(messageClass, identifier, new MemberHandlerOO<Recorder>(member, this));
    }
    void RouteNowhere(QELMSType messageClass, QELMSType identifier)
    {
        AddNodeFront(messageClass, identifier, static_cast<HandlerOO*>(nullptr));
    }
    // Binds a real member function to a null object. The node does have a handler, unlike one from
    // RouteNowhere, so the failure shows up one step later, inside the handler's Call.
    void RouteOwnerless(QELMSType messageClass, QELMSType identifier)
    {
        AddNodeFront(messageClass, identifier, new MemberHandlerOO<Recorder>(&Recorder::Start, nullptr));
    }

    void Start(QELMS_Message& message, QELMS_Message& result, int)
    {
        calls.push_back("StaP");
        message.SetInt(QELMSFourCC("Seen"), 1); // the handler may change the message
        result.SetInt(QELMSFourCC("ScId"), 17);
    }
    // Logs the Seen value it finds: 1 if Start has already handled the same message, 0 if the key
    // is absent and the default applies.
    void Any(QELMS_Message& message, QELMS_Message&, int)
    {
        calls.push_back("****:" + std::to_string(message.GetIntOrDefault(QELMSFourCC("Seen"), 0)));
    }
    void Throw(QELMS_Message&, QELMS_Message&, int) { throw std::runtime_error("handler failed"); }

    std::vector<std::string> calls;
};

// Declare it ahead of the receivers that use it: locals are destroyed in reverse order, so the
// context is closed after they are gone.
struct OwnContext
{
    QELMSContext* context = nullptr;
    QELMSAddress address = 0;
    OwnContext()
    {
        QELMS_Open_Context(&context);
        QELMS_GetContextAddress(&address, context);
    }
    ~OwnContext() { QELMS_Close_Context(context); }
};

// Mode 1 with a null result does not wait for an answer, which lets the same thread pump the
// message afterwards. Returns what the pump reports, 1 for a dispatched message.
int Deliver(OwnContext& own, QELMSType messageClass, QELMSType identifier)
{
    ScopedValue message;
    MakeMessage(message.get(), messageClass, identifier, own.address);
    EXPECT_EQ(QELMS_Send(own.context, message.get(), nullptr, 1), 0);
    return QELMS_ProcessNextMessage(own.context, false, false);
}

} // namespace qelmsreceivertest

using namespace qelmsreceivertest;

TEST(QELMSReceiver, EveryMatchingNodeIsServedNewestFirst)
{
    OwnContext own;
    Recorder recorder(own.context);
    recorder.Route(kSCtr, kQELMSWildcard, &Recorder::Any);
    recorder.Route(kSCtr, QELMSFourCC("StaP"), &Recorder::Start);

    EXPECT_EQ(Deliver(own, kSCtr, QELMSFourCC("StaP")), 1);
    EXPECT_EQ(Deliver(own, kSCtr, QELMSFourCC("CreV")), 1);
    // StaP matches both nodes: Start runs first and sets Seen to 1, then Any reads it from the
    // same message. CreV matches just the wildcard, and its fresh message has no Seen, hence 0.
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"StaP", "****:1", "****:0"}));
}

TEST(QELMSReceiver, ResultChangesReachTheWaitingSender)
{
    // Declared before backend so that it still exists when the Peer destructor joins the thread,
    // whose teardown resets it.
    std::unique_ptr<Recorder> recorder;
    qelmstest::Peer backend(
        [&](QELMSContext* c)
        {
            recorder.reset(new Recorder(c));
            recorder->Route(kSCtr, QELMSFourCC("StaP"), &Recorder::Start);
            recorder->Route(kSCtr, QELMSFourCC("Boom"), &Recorder::Throw);
        },
        [&] { recorder.reset(); });
    OwnContext front;

    QELMS_Message request(QELMSFourCC("MsgD"), kSCtr, QELMSFourCC("StaP"));
    request.SetDestinationAddress(backend.Address());
    QELMS_Object result(QELMSFourCC("ResD"));
    // Mode 2 waits for the peer's answer, so ScId can be read as soon as the call returns.
    QELMS_SendMessage(front.context, request, &result, 2);
    EXPECT_EQ(result.GetInt(QELMSFourCC("ScId")), 17);
    EXPECT_EQ(result.GetInt(kQELMSKeyError), 0);

    // A handler that throws: the exception reaches the pumping thread and
    // nothing is sent back.
    QELMS_Message boom(QELMSFourCC("MsgD"), kSCtr, QELMSFourCC("Boom"));
    boom.SetDestinationAddress(backend.Address());
    boom.SetInt(kQELMSKeyTimeout, 1);
    QELMS_Object none(QELMSFourCC("ResD"));
    try
    {
        QELMS_SendMessage(front.context, boom, &none, 2);
        ADD_FAILURE() << "answered";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), -20);
    }
    // Peer also counts a dispatch that threw, so StaP and Boom make two. It stores the error text
    // under the same lock as the count, so Errors() is complete after the wait.
    ASSERT_TRUE(backend.WaitProcessed(2));
    EXPECT_EQ(backend.Errors(), (std::vector<std::string>{"handler failed"}));
}

TEST(QELMSReceiver, NodesWithoutAHandlerFail)
{
    OwnContext own;
    Recorder recorder(own.context);
    recorder.RouteNowhere(kSCtr, QELMSFourCC("Null"));
    recorder.RouteOwnerless(kSCtr, QELMSFourCC("Ownr"));

    ScopedValue message;
    MakeMessage(message.get(), kSCtr, QELMSFourCC("Null"), own.address);
    ScopedValue result;
    EXPECT_EQ(QELMS_DispatchMessage(own.context, message.get(), result.get(), 1), -5);

    ScopedValue ownerless;
    MakeMessage(ownerless.get(), kSCtr, QELMSFourCC("Ownr"), own.address);
    try
    {
        QELMS_DispatchMessage(own.context, ownerless.get(), nullptr, 1);
        ADD_FAILURE() << "no exception";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), -5);
        // The expected text contains the class name with its namespace; renaming Recorder or
        // qelmsreceivertest changes it.
        EXPECT_STREQ(e.function(), "QELMS_MessageReceiver::MemberHandlerOO<class qelmsreceivertest::Recorder>::Call");
    }
}

TEST(QELMSReceiver, DestructionRemovesExactlyItsOwnPairs)
{
    OwnContext own;
    Recorder keeper(own.context);
    keeper.Route(kSCtr, QELMSFourCC("StaP"), &Recorder::Start);
    {
        // Registers the same StaP pair as keeper and one pair of its own. Leaving the block has to
        // drop these two nodes while keeper's equal pair stays.
        Recorder shortLived(own.context);
        shortLived.Route(kSCtr, QELMSFourCC("StaP"), &Recorder::Start);
        shortLived.Route(kSCtr, QELMSFourCC("CreV"), &Recorder::Any);
    }
    EXPECT_EQ(Deliver(own, kSCtr, QELMSFourCC("StaP")), 1);
    EXPECT_EQ(keeper.calls, std::vector<std::string>{"StaP"});

    ScopedValue message;
    MakeMessage(message.get(), kSCtr, QELMSFourCC("CreV"), own.address);
    EXPECT_EQ(QELMS_DispatchMessage(own.context, message.get(), nullptr, 1), -4);
}

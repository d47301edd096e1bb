// The control protocol of the render front end against a scripted back
// end: how the answers to pause, resume and stop are taken, which senders
// the front end listens to, and connecting and disconnecting.
#include "frontend/renderfrontend.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "frontendtesthelpers.h"

namespace fe = qel_frontend;
namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

/// A back end that answers every waiting control message as scripted:
/// 'Done' unless an answer is set for the identifier. Scenes get ids 1, 2,
/// ... It counts what it was sent.
class ScriptedBackend
{
public:
    struct Answer
    {
        QELMSType identifier;
        bool hasCode;
        std::int32_t code;
    };

    ScriptedBackend()
    {
        worker.Run(
            [this]
            {
                for (QELMSType c : {msgclass::BackendControl, msgclass::SceneControl, msgclass::ViewControl})
                    QELMS_AddReceiveHandler(worker.Context(), &ScriptedBackend::Receive, c, kQELMSWildcard, this);
            });
    }
    ~ScriptedBackend()
    {
        worker.Run(
            [this]
            {
                for (QELMSType c : {msgclass::BackendControl, msgclass::SceneControl, msgclass::ViewControl})
                    QELMS_RemoveReceiveHandler(worker.Context(), c, kQELMSWildcard, this);
            });
    }

    QELMSAddress Address() const { return worker.Address(); }

    void SetAnswer(QELMSType identifier, Answer answer)
    {
        worker.Run([&] { answers[identifier] = answer; });
    }
    int Received(QELMSType identifier)
    {
        return worker.Run([&] { return received[identifier]; });
    }
    /// Sends a message from the back end's own context.
    void Send(QELMSAddress to, QELMS_Message message)
    {
        worker.Run(
            [&]
            {
                message.SetDestinationAddress(to);
                QELMS_SendMessage(worker.Context(), message, nullptr, 3);
            });
    }

private:
    static int Receive(QELMSValue* message, QELMSValue* result, int, void* user)
    {
        ScriptedBackend* self = static_cast<ScriptedBackend*>(user);
        QELMSType identifier = 0;
        QELMSMessage_GetIdentifier(message, &identifier);
        ++self->received[identifier];
        if (result == nullptr)
            return 0;
        const auto scripted = self->answers.find(identifier);
        if (scripted == self->answers.end())
        {
            QELMSMessage_SetIdentifier(result, msgid::Done);
            if (identifier == msgid::CreateScene)
                QELMSObject_SetInt(result, msgkey::SceneId, ++self->scenes);
            return 0;
        }
        QELMSMessage_SetIdentifier(result, scripted->second.identifier);
        if (scripted->second.hasCode)
            QELMSObject_SetInt(result, msgkey::ErrorNumber, scripted->second.code);
        return 0;
    }

    mutable fetest::Worker worker;
    std::map<QELMSType, Answer> answers; ///< touched on the worker only
    std::map<QELMSType, int> received;
    std::int32_t scenes = 0;
};

class RenderFrontendProtocol : public ::testing::Test
{
protected:
    void SetUp() override
    {
        worker.Run(
            [this]
            {
                frontend.reset(new fetest::Frontend(worker.Context()));
                QELMS_Object none(qel::objclass::ControlData);
                frontend->ConnectToBackend(backend.Address(), none, nullptr);
            });
    }
    void TearDown() override
    {
        worker.Run([this] { frontend.reset(); });
    }

    /// A new scene whose parse has started (state 2).
    fe::SceneId ParsingScene()
    {
        return worker.Run(
            [this]
            {
                QELMS_Object options(qel::objclass::ControlData);
                const fe::SceneId id = frontend->CreateScene(backend.Address(), options, fe::ConsoleCreator());
                frontend->StartParser(id, options);
                return id;
            });
    }
    std::int32_t State(fe::SceneId id)
    {
        return worker.Run([&] { return frontend->GetSceneState(id); });
    }

    fetest::OpenSession session;
    ScriptedBackend backend;
    fetest::Worker worker;
    std::unique_ptr<fetest::Frontend> frontend;
};

} // namespace

TEST_F(RenderFrontendProtocol, TakesOnlyDoneOrNotNowAsTheAnswerToPauseResumeAndStop)
{
    const QELMSType kFail = msgid::Failed;
    const struct
    {
        const char* name;
        QELMSType request;
        ScriptedBackend::Answer answer;
        bool fails;
        int code;
        std::int32_t stateAfter;
    } rows[] = {
        {"pause done", msgid::PauseParser, {msgid::Done, false, 0}, false, 0, fe::kSceneParsePaused},
        {"pause while the parse ended", msgid::PauseParser, {kFail, true, 2}, false, 0, fe::kSceneParsePaused},
        {"pause refused without a code", msgid::PauseParser, {kFail, false, 0}, true, 0, fe::kSceneParsing},
        {"pause refused with code 0", msgid::PauseParser, {kFail, true, 0}, true, 0, fe::kSceneParsing},
        {"pause refused", msgid::PauseParser, {kFail, true, -18}, true, -18, fe::kSceneParsing},
        {"stop refused without a code", msgid::StopParser, {kFail, false, 0}, true, 0, fe::kSceneParsing},
        {"stop done", msgid::StopParser, {msgid::Done, false, 0}, false, 0, fe::kSceneStopping},
    };
    for (const auto& row : rows)
    {
        backend.SetAnswer(row.request, row.answer);
        const fe::SceneId id = ParsingScene();
        try
        {
            worker.Run(
                [&]
                {
                    if (row.request == msgid::PauseParser)
                        frontend->PauseParser(id);
                    else
                        frontend->StopParser(id);
                });
            EXPECT_FALSE(row.fails) << row.name;
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_TRUE(row.fails) << row.name;
            EXPECT_EQ(e.code(1000), row.code) << row.name;
        }
        EXPECT_EQ(State(id), row.stateAfter) << row.name;
    }

    // A resume answered without a code leaves the parse paused.
    backend.SetAnswer(msgid::PauseParser, {msgid::Done, false, 0});
    backend.SetAnswer(msgid::ResumeParser, {kFail, false, 0});
    const fe::SceneId id = ParsingScene();
    worker.Run([&] { frontend->PauseParser(id); });
    EXPECT_THROW(worker.Run([&] { frontend->ResumeParser(id); }), qel_base::Exception);
    EXPECT_EQ(State(id), fe::kSceneParsePaused);
}

TEST_F(RenderFrontendProtocol, ListensOnlyToTheBackendItIsConnectedTo)
{
    const fe::SceneId id = ParsingScene();
    QELMS_Message done(qel::objclass::ResultData, msgclass::SceneOutput, msgid::Done);
    done.SetInt(msgkey::SceneId, id.GetIdentifier());

    // The same message from a context that is no back end of this front
    // end changes nothing.
    ScriptedBackend impostor;
    impostor.Send(worker.Address(), done);
    worker.Run([] {}); // lets the message arrive and be handled
    EXPECT_EQ(State(id), fe::kSceneParsing);

    backend.Send(worker.Address(), done);
    EXPECT_TRUE(worker.WaitUntil([&] { return frontend->GetSceneState(id) == fe::kSceneReady; }));

    // A scene message without its scene id is an error of the message.
    QELMS_Message anonymous(qel::objclass::ControlData, msgclass::SceneOutput, msgid::Debug);
    backend.Send(worker.Address(), anonymous);
    EXPECT_TRUE(worker.WaitUntil([&] { return !worker.Errors().empty(); }));
}

TEST_F(RenderFrontendProtocol, ConnectsAndDisconnects)
{
    EXPECT_TRUE(worker.Run([&] { return frontend->IsConnected(backend.Address()); }));
    EXPECT_EQ(backend.Received(msgid::Info), 1);

    // A scene on a back end that was never connected is refused before
    // anything is sent.
    ScriptedBackend other;
    QELMS_Object options(qel::objclass::ControlData);
    EXPECT_THROW(worker.Run([&] { return frontend->CreateScene(other.Address(), options, fe::ConsoleCreator()); }),
                 qel_base::Exception);
    EXPECT_EQ(other.Received(msgid::CreateScene), 0);

    // Disconnecting forgets the back end even when it refuses.
    backend.SetAnswer(msgid::Done, {msgid::Failed, true, -18});
    try
    {
        worker.Run([&] { frontend->DisconnectFromBackend(backend.Address()); });
        ADD_FAILURE() << "the refusal is raised";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_EQ(e.code(), -18);
    }
    EXPECT_FALSE(worker.Run([&] { return frontend->IsConnected(backend.Address()); }));
    EXPECT_EQ(backend.Received(msgid::Done), 1);
}

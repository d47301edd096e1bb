/*
 * Checks what a front end receives when the static reporting functions of RenderBackend are
 * called. A Frontend collects the messages and a BackendContext provides the context they are sent
 * through, so a test reports first and then drains the front end's queue to compare class, keys,
 * code and text. The tests cover failures, progress objects, sends that cannot succeed and reports
 * from several threads at once. Where a message must not arrive, an end marker sent afterwards
 * bounds the wait.
 */
#include "backend/control/renderbackend.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "backendtesthelpers.h"

using backendtest::BackendContext;
using backendtest::Frontend;
using backendtest::kEndMarker;
using qel::RenderBackend;
namespace msgclass = qel::msgclass;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;
namespace objclass = qel::objclass;

TEST(RenderBackendReports, FailuresCarryTheirLevelCodeAndText)
{
    Frontend frontend;
    BackendContext backend;
    const QELMSAddress to = frontend.Address();
    struct Row
    {
        // Held as a callable so that the report is sent inside the loop, where its message can be
        // matched to its row.
        std::function<void()> report;
        QELMSType messageClass;
        QELMSType idKey; ///< 0 for none
        // False means the number key must be absent, not merely zero.
        bool hasCode;
        int code;
        const char* text;
    };
    // An exception made from text alone still gets a number as a scene failure, -24, while a plain
    // string given to ReportControlFailure gets none. The call without an error argument must
    // yield -2 and the out of memory text.
    const Row rows[] = {
        {[&] { RenderBackend::ReportViewFailure(4, to, qel_base::ErrFrontendHalted); }, msgclass::ViewOutput,
         msgkey::ViewId, true, 4, "Frontend halted render."},
        {[&] { RenderBackend::ReportSceneFailure(4, to, QEL_EXCEPTION("f", std::string("no code here"))); },
         msgclass::SceneOutput, msgkey::SceneId, true, -24, "no code here"},
        {[&] { RenderBackend::ReportSceneFailure(4, to, qel_base::ErrCannotParseInput); }, msgclass::SceneOutput,
         msgkey::SceneId, true, -7, "Cannot parse input."},
        {[&] { RenderBackend::ReportViewFailure(4, to, QEL_EXCEPTION("f", qel_base::ErrCannotOpenFile, "")); },
         msgclass::ViewOutput, msgkey::ViewId, true, -8, "Unknown exception"},
        {[&] { RenderBackend::ReportControlFailure(to, QEL_EXCEPTION("f", qel_base::ErrUnauthorised)); },
         msgclass::BackendControl, 0, true, -18, "Unauthorised access"},
        {[&] { RenderBackend::ReportControlFailure(to, std::string("plain runtime error")); }, msgclass::BackendControl,
         0, false, 0, "plain runtime error"},
        {[&] { RenderBackend::ReportControlFailure(to); }, msgclass::BackendControl, 0, true, -2, "Out of memory."},
    };
    for (const Row& row : rows)
    {
        row.report();
        // Reading up to the failure empties the queue for the next row, and the size of 1 shows
        // that nothing was sent ahead of it.
        std::vector<QELMS_Message> sent = frontend.UpTo(msgid::Failed);
        ASSERT_EQ(sent.size(), 1u) << row.text;
        QELMS_Message& m = sent[0];
        EXPECT_EQ(m.GetClass(), row.messageClass) << row.text;
        EXPECT_EQ(m.GetType(kQELMSKeyObjectClass), objclass::ResultData);
        EXPECT_EQ(m.GetSourceAddress(), backend.Address());
        if (row.idKey != 0)
        {
            EXPECT_EQ(m.GetInt(row.idKey), 4);
        }
        EXPECT_EQ(m.HasKey(msgkey::ErrorNumber), row.hasCode) << row.text;
        if (row.hasCode)
        {
            EXPECT_EQ(m.GetInt(msgkey::ErrorNumber), row.code) << row.text;
        }
        EXPECT_EQ(m.GetString(msgkey::ErrorText), row.text);
    }
}

TEST(RenderBackendReports, ProgressObjectsKeepTheirClassAndGainTheId)
{
    Frontend frontend;
    BackendContext backend;
    QELMS_Object parse(objclass::ParserProgress);
    parse.SetLong(msgkey::RealTime, 1500);
    parse.SetLong(msgkey::TokenCount, 2500);
    RenderBackend::SendSceneProgress(2, frontend.Address(), parse);
    QELMS_Object render(objclass::RenderProgress);
    render.SetInt(msgkey::PixelsCompleted, 64);
    RenderBackend::SendViewProgress(6, frontend.Address(), render);

    // Progress has no closing message to wait for, so the wait is by count. Both sends come from
    // this thread, hence the fixed order below.
    std::vector<QELMS_Message> sent = frontend.WaitFor(2);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].GetClass(), msgclass::SceneOutput);
    EXPECT_EQ(sent[0].GetIdentifier(), msgid::Progress);
    EXPECT_EQ(sent[0].GetType(kQELMSKeyObjectClass), objclass::ParserProgress);
    EXPECT_EQ(sent[0].GetInt(msgkey::SceneId), 2);
    EXPECT_EQ(sent[0].GetLong(msgkey::TokenCount), 2500);
    EXPECT_EQ(sent[0].GetLong(msgkey::RealTime), 1500);
    EXPECT_EQ(sent[1].GetClass(), msgclass::ViewOutput);
    EXPECT_EQ(sent[1].GetType(kQELMSKeyObjectClass), objclass::RenderProgress);
    EXPECT_EQ(sent[1].GetInt(msgkey::ViewId), 6);
    EXPECT_EQ(sent[1].GetInt(msgkey::PixelsCompleted), 64);
    // The caller's object is left as it was.
    EXPECT_FALSE(parse.HasKey(msgkey::SceneId));
}

TEST(RenderBackendReports, FailedSendsAreDropped)
{
    Frontend frontend;
    // Without a back-end context, and to an address nobody has: nothing is
    // thrown and nothing arrives.
    RenderBackend::SetContext(nullptr);
    RenderBackend::ReportViewFailure(1, frontend.Address(), qel_base::ErrFrontendHalted);
    // The context is needed from here on: the next report must fail because of its address alone,
    // and the end marker needs a sender.
    BackendContext backend;
    RenderBackend::ReportSceneFailure(1, frontend.Address() + 1000, qel_base::ErrFrontendHalted);
    backendtest::SendEndMarker(backend.Address(), frontend.Address());
    // A report that did get through would be queued before the marker and make this 2 or more.
    EXPECT_EQ(frontend.UpTo(kEndMarker).size(), 1u);
}

TEST(RenderBackendReports, ManyThreadsReportThroughTheOneContext)
{
    Frontend frontend;
    BackendContext backend;
    const int threads = 8;
    const int each = 50;
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back(
            [&, t]
            {
                // The thread's number is captured by value because the loop goes on changing it;
                // the references stay valid because the threads are joined before the test ends.
                for (int i = 0; i < each; ++i)
                    RenderBackend::ReportViewFailure(t, frontend.Address(), qel_base::ErrFrontendHalted);
            });
    for (std::thread& s : senders)
        s.join();

    std::vector<QELMS_Message> sent = frontend.WaitFor(threads * each);
    ASSERT_EQ(sent.size(), static_cast<std::size_t>(threads * each));
    // A set drops duplicates, so its size equals the 400 messages (8 threads of 50 reports) only
    // if no two share a number.
    std::set<std::int64_t> sequences;
    for (QELMS_Message& m : sent)
        sequences.insert(m.GetLong(kQELMSKeySequence));
    EXPECT_EQ(sequences.size(), sent.size()) << "every report has a sequence number of its own";
}

/*
 * Checks which messages MessageFactory sends to a front end, how their texts and keys are formed,
 * and how RaiseError throws after reporting. Sent builds a factory, makes one call on it, then
 * sends an end marker along the same route and collects what arrives up to that marker. A
 * suppressed message therefore shows as an empty result. Most tests run tables of such calls; the
 * last one uses a factory directly, because it follows one exception through two calls.
 */
#include "backend/control/messagefactory.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "backendtesthelpers.h"

using backendtest::Frontend;
using backendtest::kEndMarker;
using qel::MessageFactory;
namespace msgid = qel::msgid;
namespace msgkey = qel::msgkey;

namespace
{

constexpr QELMSAddress kBackend = 7; // any non-zero source will do for sends without a context

/// Calls RaiseError and swallows what it throws.
void SendError(MessageFactory& factory, const char* text)
{
    // RaiseError throws after it has sent its message. Left uncaught, the exception would leave
    // Sent before the end marker goes out.
    try
    {
        // The text goes in as an argument of "%s", so percent signs in it are not read as a
        // format.
        factory.RaiseError(QEL_EXCEPTION("test", qel_base::ErrCannotParseInput), "%s", text);
    }
    catch (const qel_base::Exception&)
    {
    }
}

/// The messages that `call` sends through a factory of the given warning
/// level and view id, sent to the front end.
std::vector<QELMS_Message> Sent(Frontend& frontend, unsigned int level, std::int32_t viewId,
                                const std::function<void(MessageFactory&)>& call, const char* name = "Parse")
{
    MessageFactory factory(level, name, kBackend, frontend.Address(), 3, viewId);
    call(factory);
    // The marker goes out after the call, with the same source and destination, so what the call
    // sent is expected ahead of it. It comes back as the last message and is removed below, which
    // leaves only the factory's own messages to count.
    backendtest::SendEndMarker(kBackend, frontend.Address());
    std::vector<QELMS_Message> messages = frontend.UpTo(kEndMarker);
    messages.pop_back();
    return messages;
}

} // namespace

TEST(MessageFactory, FiltersByWarningLevel)
{
    Frontend frontend;
    struct Row
    {
        unsigned int level;
        std::function<void(MessageFactory&)> call;
        bool sent;
        const char* what;
    };
    // A warning passes when its level is at most the factory's: at level 9, a 9 is sent and a 10
    // is not. Possible errors and kind messages need level 1 or more, and errors pass even at 0. A
    // position makes no difference to this.
    const Row rows[] = {
        {0, [](MessageFactory& f) { f.SendWarning(0, "w"); }, true, "level-0 warning at level 0"},
        {0, [](MessageFactory& f) { f.SendWarning(1, "w"); }, false, "level-1 warning at level 0"},
        {0, [](MessageFactory& f) { f.SendPossibleError("e"); }, false, "possible error at level 0"},
        {0, [](MessageFactory& f) { f.SendPossibleError(u"a.qel", 1, 2, 3, "e"); }, false,
         "possible error with position at level 0"},
        {0, [](MessageFactory& f) { f.SendByKind(2, "k"); }, false, "kind message at level 0"},
        {0, [](MessageFactory& f) { SendError(f, "e"); }, true, "error at level 0"},
        {9, [](MessageFactory& f) { f.SendWarning(10, "w"); }, false, "level-10 warning at level 9"},
        {9, [](MessageFactory& f) { f.SendWarning(9, u"a.qel", 1, 2, 3, "w"); }, true, "level-9 warning at level 9"},
        {9, [](MessageFactory& f) { f.SendWarning(10, u"a.qel", 1, 2, 3, "w"); }, false,
         "level-10 warning with position at level 9"},
        {1, [](MessageFactory& f) { f.SendPossibleError("e"); }, true, "possible error at level 1"},
        {1, [](MessageFactory& f) { f.SendByKind(0, "k"); }, true, "kind message at level 1"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(Sent(frontend, row.level, 0, row.call).size(), row.sent ? 1u : 0u) << row.what;
}

TEST(MessageFactory, TextsCarryTheTaskNameAndTheKind)
{
    Frontend frontend;
    struct Row
    {
        std::function<void(MessageFactory&)> call;
        QELMSType identifier;
        QELMSType levelKey;
        std::int32_t level;
        const char* text;
    };
    // All three kinds travel as warnings of level 1 and differ only in their text. Errors and
    // possible errors carry ErrorFlag where warnings carry their level, hence the key in each row.
    const Row rows[] = {
        {[](MessageFactory& f) { f.SendWarning(3, "x=%d", 4); }, msgid::Warning, msgkey::WarningMessageLevel, 3,
         "Parse Warning: x=4"},
        {[](MessageFactory& f) { f.SendPossibleError("%s", "odd"); }, msgid::PossibleError, msgkey::ErrorFlag, 0,
         "Possible Parse Error: odd"},
        {[](MessageFactory& f) { SendError(f, "bad"); }, msgid::Error, msgkey::ErrorFlag, 0, "Parse Error: bad"},
        {[](MessageFactory& f) { f.SendByKind(0, "d"); }, msgid::Warning, msgkey::WarningMessageLevel, 1,
         "Parse Debug Info: d"},
        {[](MessageFactory& f) { f.SendByKind(1, "i"); }, msgid::Warning, msgkey::WarningMessageLevel, 1, "Parse Info: i"},
        {[](MessageFactory& f) { f.SendByKind(2, "w"); }, msgid::Warning, msgkey::WarningMessageLevel, 1, "Parse Warning: w"},
        // Line feeds, the caller's and the name's, become blanks.
        {[](MessageFactory& f) { f.SendWarning(0, "a\nb%s", "\nc"); }, msgid::Warning, msgkey::WarningMessageLevel, 0,
         "Parse Warning: a b c"},
    };
    for (const Row& row : rows)
    {
        std::vector<QELMS_Message> sent = Sent(frontend, 9, 0, row.call);
        ASSERT_EQ(sent.size(), 1u) << row.text;
        QELMS_Message& m = sent[0];
        EXPECT_EQ(m.GetIdentifier(), row.identifier) << row.text;
        EXPECT_EQ(m.GetType(kQELMSKeyObjectClass), qel::objclass::ControlData);
        EXPECT_EQ(m.GetString(msgkey::ErrorText), row.text);
        EXPECT_EQ(m.GetInt(row.levelKey), row.level) << row.text;
        EXPECT_EQ(m.GetSourceAddress(), kBackend);
    }

    // The name is text, never a format of its own.
    std::vector<QELMS_Message> named = Sent(
        frontend, 9, 0, [](MessageFactory& f) { f.SendWarning(0, "z"); }, "50%s%n\nTask");
    ASSERT_EQ(named.size(), 1u);
    // Both conversion specifiers in the name come out unread, and its line feed has become a
    // blank.
    EXPECT_EQ(named[0].GetString(msgkey::ErrorText), "50%s%n Task Warning: z");
}

TEST(MessageFactory, LongTextsAreCut)
{
    Frontend frontend;
    const std::string tail(3000, 'y');
    std::vector<QELMS_Message> sent =
        Sent(frontend, 9, 0, [&](MessageFactory& f) { f.SendWarning(0, "%s", tail.c_str()); });
    ASSERT_EQ(sent.size(), 1u);
    const std::string text = sent[0].GetString(msgkey::ErrorText);
    // The limit covers the whole text, prefix included, and the cut is made at the end. The prefix
    // "Parse Warning: " takes 15 characters, so the first 16 must end in the first y.
    EXPECT_EQ(text.size(), MessageFactory::kMaxTextLength);
    EXPECT_EQ(text.substr(0, 16), "Parse Warning: y");
}

TEST(MessageFactory, ViewIdChoosesSceneOrViewMessages)
{
    Frontend frontend;
    std::vector<QELMS_Message> scene = Sent(frontend, 9, 0, [](MessageFactory& f) { f.SendWarning(0, "s"); });
    std::vector<QELMS_Message> view = Sent(frontend, 9, 5, [](MessageFactory& f) { f.SendWarning(0, "v"); });
    ASSERT_EQ(scene.size(), 1u);
    ASSERT_EQ(view.size(), 1u);
    // View id 0 makes a scene message with the scene id 3 that Sent passes in. View id 5 makes a
    // view message, which carries the view id alone.
    EXPECT_EQ(scene[0].GetClass(), qel::msgclass::SceneOutput);
    EXPECT_EQ(scene[0].GetInt(msgkey::SceneId), 3);
    EXPECT_FALSE(scene[0].HasKey(msgkey::ViewId));
    EXPECT_EQ(view[0].GetClass(), qel::msgclass::ViewOutput);
    EXPECT_EQ(view[0].GetInt(msgkey::ViewId), 5);
    EXPECT_FALSE(view[0].HasKey(msgkey::SceneId));
}

TEST(MessageFactory, PositionsAreAttachedByTheirForm)
{
    Frontend frontend;
    struct Row
    {
        std::function<void(MessageFactory&)> call;
        bool file, line, column, position;
        const char* what;
    };
    // Errors drop a line, column or offset of -1, while warnings send all three as they are. A
    // default-constructed file name is left out without taking the numbers with it.
    const Row rows[] = {
        {[](MessageFactory& f) { SendError(f, "e"); }, false, false, false, false, "error without position"},
        {[](MessageFactory& f)
         {
             try
             {
                 f.RaiseError(QEL_EXCEPTION("t", std::string("x")), u"a.qel", 4, -1, 99, "e");
             }
             catch (const qel_base::Exception&)
             {
             }
         },
         true, true, false, true, "error leaves out what is -1"},
        {[](MessageFactory& f) { f.SendWarning(0, qel_base::UCS2String(), -1, -1, -1, "w"); }, false, true, true, true,
         "warning keeps every number, even -1"},
        {[](MessageFactory& f) { f.SendPossibleError(u"a.qel", 1, 2, 3, "e"); }, true, true, true, true,
         "possible error with position"},
        {[](MessageFactory& f) { f.SendByKind(1, u"a.qel", 1, 2, 3, "k"); }, true, true, true, true,
         "kind message with position"},
        {[](MessageFactory& f) { f.SendWarning(0, "w"); }, false, false, false, false, "plain warning"},
    };
    for (const Row& row : rows)
    {
        std::vector<QELMS_Message> sent = Sent(frontend, 9, 0, row.call);
        ASSERT_EQ(sent.size(), 1u) << row.what;
        QELMS_Message& m = sent[0];
        EXPECT_EQ(m.HasKey(msgkey::FileName), row.file) << row.what;
        EXPECT_EQ(m.HasKey(msgkey::Line), row.line) << row.what;
        EXPECT_EQ(m.HasKey(msgkey::Column), row.column) << row.what;
        EXPECT_EQ(m.HasKey(msgkey::FilePosition), row.position) << row.what;
        if (row.file)
        {
            EXPECT_EQ(m.GetUCS2String(msgkey::FileName), u"a.qel");
        }
        else if (row.line)
        {
            // The one row with a line but no file name passes -1 for it. A new row of that shape
            // has to do the same, or this check fails.
            EXPECT_EQ(m.GetLong(msgkey::Line), -1);
        }
    }
}

TEST(MessageFactory, RaiseErrorReportsOnceAndKeepsTheException)
{
    Frontend frontend;
    MessageFactory factory(9, "Parse", kBackend, frontend.Address(), 3, 0);
    qel_base::Exception original = QEL_EXCEPTION("qel::Parser::Run", qel_base::ErrCannotOpenFile, "own text");
    // Starts as a copy that is not yet marked as reported, so the flag checked below can only come
    // from the exception caught.
    qel_base::Exception thrown = original;
    try
    {
        factory.RaiseError(original, "cannot read %s", "x.inc");
        FAIL() << "RaiseError returned";
    }
    catch (const qel_base::Exception& e)
    {
        thrown = e;
    }
    // Only the notified flag may differ from the original. The formatted text goes into the
    // message, while the exception keeps its own.
    EXPECT_TRUE(thrown.frontendnotified());
    EXPECT_EQ(thrown.code(), qel_base::ErrCannotOpenFile);
    EXPECT_STREQ(thrown.function(), "qel::Parser::Run");
    EXPECT_EQ(thrown.line(), original.line());
    EXPECT_STREQ(thrown.what(), "own text");

    // Thrown again, as it is, without a second report.
    try
    {
        // The flag set by the first call suppresses the message here, so the text "again" does not
        // reach the front end.
        factory.RaiseError(thrown, "again");
        FAIL() << "RaiseError returned";
    }
    catch (const qel_base::Exception& e)
    {
        EXPECT_TRUE(e.frontendnotified());
    }
    backendtest::SendEndMarker(kBackend, frontend.Address());
    std::vector<QELMS_Message> sent = frontend.UpTo(kEndMarker);
    // The marker is still in this list, unlike in the result of Sent, so two messages mean one
    // report.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].GetIdentifier(), msgid::Error);
    EXPECT_EQ(sent[0].GetString(msgkey::ErrorText), "Parse Error: cannot read x.inc");
}

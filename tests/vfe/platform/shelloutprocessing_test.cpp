// Shell-out settings, placeholder expansion, the return-action decisions and
// the platform's refusal of every command.
#include <gtest/gtest.h>

#include <string>

#include "base/exception.h"
#include "vfe/platform/shelloutprocessing.h"
#include "vfe/platform/winshelloutprocessing.h"

namespace
{

using qel_frontend::ShelloutProcessing;
using vfePlatform::WinShelloutProcessing;

/// Adds one shell-out setting as the option processing stores it.
void AddSetting(QELMS_Object& options, const char (&key)[5], const char* command, int action = 0)
{
    QELMS_Object setting(QELMSFourCC("Shel"));
    setting.SetString(QELMSFourCC("ComS"), command);
    // An action of 0 leaves the attribute out, so the processing sees a command without a return
    // action.
    if (action != 0)
        setting.SetInt(QELMSFourCC("RAct"), action);
    options.Set(QELMSFourCC(key), setting);
}

/// A processing that runs commands by pretending: every command "ends" at
/// once with a chosen return code.
class FakeShellout : public ShelloutProcessing
{
public:
    // The fixed scene name and the size 320 by 240 do not matter to the tests that use this class;
    // they look at the number of starts and at what the return code leads to.
    FakeShellout(QELMS_Object& options, int code) : ShelloutProcessing(options, "scene.qel", 320, 240), mCode(code) {}
    int started = 0;

protected:
    bool ShelloutsSupported() override { return true; }
    bool ExecuteCommand(const std::string&, const std::string&) override
    {
        // Counts the commands that really got as far as being started, which is how the tests tell
        // a run command from a skipped one.
        ++started;
        return true;
    }
    // The code given to the constructor stands in for the exit code of every command, so one
    // object can only play all successes or all failures.
    int CollectCommandWithText(std::string&) override { return mCode; }

private:
    int mCode;
};

TEST(ShelloutProcessing, ExtractCommandSplitsProgramAndParameters)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    ShelloutProcessing base(options, "s", 1, 1);
    struct Row
    {
        const char* text;
        bool ok;
        const char* program;
        const char* parameters;
    } rows[] = {
        {"  run  a b  ", true, "run", "a b"},
        {"\"my prog\"  -x ", true, "my prog", "-x"},
        {"'q r'", true, "q r", ""},
        {"a\\ b c", true, "a b", "c"},
        {"   ", false, "", ""},
        {"\"  \" x", false, "", ""},
    };
    for (const Row& row : rows)
    {
        AddSetting(options, "PrSC", row.text);
        ShelloutProcessing p(options, "s", 1, 1);
        const auto& setting = p.GetSetting(ShelloutProcessing::preScene);
        EXPECT_EQ(setting.enabled, row.ok) << row.text;
        if (row.ok)
        {
            EXPECT_EQ(setting.program, row.program) << row.text;
            EXPECT_EQ(setting.parameterTemplate, row.parameters) << row.text;
        }
    }
}

TEST(ShelloutProcessing, PlatformKeepsBackslashes)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    AddSetting(options, "PrSC", "c:\\tools\\run.exe a\\b");
    WinShelloutProcessing p(options, "s", 1, 1);
    EXPECT_EQ(p.GetSetting(ShelloutProcessing::preScene).program, "c:\\tools\\run.exe");
    EXPECT_EQ(p.GetSetting(ShelloutProcessing::preScene).parameterTemplate, "a\\b");
}

TEST(ShelloutProcessing, UnknownActionLeavesCommandDisabled)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    // 'x' is no known action and disables the command altogether. 'Q' is the upper-case form of
    // 'q': it is stored as 'q' with actOnSuccess set.
    AddSetting(options, "PrSC", "run", 'x');
    AddSetting(options, "PoSc", "run", 'Q');
    ShelloutProcessing p(options, "s", 1, 1);
    EXPECT_FALSE(p.GetSetting(ShelloutProcessing::preScene).enabled);
    EXPECT_TRUE(p.GetSetting(ShelloutProcessing::postScene).enabled);
    EXPECT_TRUE(p.GetSetting(ShelloutProcessing::postScene).actOnSuccess);
    EXPECT_EQ(p.GetSetting(ShelloutProcessing::postScene).action, 'q');
}

TEST(ShelloutProcessing, ExpandsPlaceholders)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    ShelloutProcessing p(options, "scene.qel", 320, 240);
    p.SetOutputFile("a.png");
    p.SetFrameClock(3, 0.25f);
    // The clock is printed with six decimals, so 0.25 becomes 0.250000. A doubled percent sign and
    // an unknown letter such as %q are copied unchanged.
    EXPECT_EQ(p.ExpandParameters("%o %n %k %s %wx%h 100%% %q"), "a.png 3 0.250000 scene.qel 320x240 100%% %q");
    // A percent sign at the very end has no letter after it and must be copied without reading
    // past the text.
    EXPECT_EQ(p.ExpandParameters("end%"), "end%");
}

TEST(ShelloutProcessing, FirstEventRunsPreSceneOnce)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    AddSetting(options, "PrSC", "pre");
    AddSetting(options, "PrFC", "frame");
    FakeShellout p(options, 0);
    // The first event runs the pre-scene command even though it is a pre-frame event, and the
    // frame command is not started by the same call: the count is 1, not 2.
    EXPECT_FALSE(p.ProcessEvent(ShelloutProcessing::preFrame));
    EXPECT_EQ(p.started, 1);
    EXPECT_TRUE(p.PreSceneDone());
    EXPECT_FALSE(p.ShelloutRunning());
    p.ProcessEvent(ShelloutProcessing::preScene); // runs at most once
    EXPECT_EQ(p.started, 1);
    p.ProcessEvent(ShelloutProcessing::preFrame);
    EXPECT_EQ(p.started, 2);
}

TEST(ShelloutProcessing, ReturnActionsDecideHaltAndSkip)
{
    // A lower-case action applies when the return code is not 0, an upper-case one when it is 0.
    // So 's' skips the frame for code 1 but not for code 0, and 'S' skips it for code 0.
    struct Row
    {
        // A reference to the array keeps the length of 5 in the type, which AddSetting needs for
        // its own parameter; a plain pointer would not bind to it.
        const char (&key)[5];
        ShelloutProcessing::Event event;
        int action;
        int code;
        bool halt;
        bool skipFrame;
        int reason;
    } rows[] = {
        {"PrFC", ShelloutProcessing::preFrame, 's', 1, false, true, 0},
        {"PrFC", ShelloutProcessing::preFrame, 's', 0, false, false, 0},
        {"PrFC", ShelloutProcessing::preFrame, 'S', 0, false, true, 0},
        {"PrFC", ShelloutProcessing::preFrame, 'q', 1, true, false, 0},
        {"PrFC", ShelloutProcessing::preFrame, 'u', 1, true, false, 2},
        {"PrFC", ShelloutProcessing::preFrame, 'f', 1, true, false, 1},
        {"PrFC", ShelloutProcessing::preFrame, 'i', 1, false, false, 0},
        {"PoFC", ShelloutProcessing::postFrame, 'a', 1, true, false, 0},
    };
    for (const Row& row : rows)
    {
        QELMS_Object options(QELMSFourCC("ROpt"));
        AddSetting(options, row.key, "cmd", row.action);
        FakeShellout p(options, row.code);
        // Gets the pre-scene stage out of the way. Otherwise the row's event would be the first
        // one and would be used up by that stage.
        p.ProcessEvent(ShelloutProcessing::preScene);
        p.SetFrameClock(5, 0.0f);
        p.ProcessEvent(row.event);
        // The return code is acted on in this call, so the halt, skip and reason values are read
        // only after it.
        p.ShelloutRunning();
        EXPECT_EQ(p.HaltRequested(), row.halt) << row.key << " " << char(row.action) << " " << row.code;
        EXPECT_EQ(p.SkipThisFrame(), row.skipFrame) << row.key << " " << char(row.action);
        EXPECT_EQ(p.ExitReason(), row.reason) << row.key << " " << char(row.action);
    }
}

TEST(ShelloutProcessing, SkipFrameNamesNextFrameAndClearsOnNewFrame)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    AddSetting(options, "PrFC", "cmd", 's');
    FakeShellout p(options, 1);
    // From the expected message below, %1% is the event, %2% the action and %3% the command; the
    // numbers may appear in the text in another order.
    p.SetActionFormat("The %1% shell-out ('%3%') requested Qelvyne to %2%.");
    p.ProcessEvent(ShelloutProcessing::preScene);
    p.SetFrameClock(5, 0.0f);
    p.ProcessEvent(ShelloutProcessing::preFrame);
    p.ShelloutRunning();
    EXPECT_TRUE(p.SkipThisFrame());
    // The frame is 5 when the action is decided, and the message names frame 5 + 1 = 6.
    EXPECT_EQ(p.GetActionMessage(), "The pre-frame shell-out ('cmd') requested Qelvyne to skip frame 6.");
    // Setting a new frame number withdraws the skip; it holds for one frame only.
    p.SetFrameClock(6, 0.0f);
    EXPECT_FALSE(p.SkipThisFrame());
}

TEST(ShelloutProcessing, FatalErrorWhileHaltedRunsNothingUnlessForced)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    AddSetting(options, "PrFC", "cmd", 'q');
    AddSetting(options, "FErC", "fatal");
    FakeShellout p(options, 1);
    p.ProcessEvent(ShelloutProcessing::preScene);
    p.ProcessEvent(ShelloutProcessing::preFrame);
    p.ShelloutRunning();
    ASSERT_TRUE(p.HaltRequested());
    // Two commands could have been counted up to here, so the test compares with the count at this
    // point instead of a fixed number.
    const int started = p.started;
    // While a halt is pending the event reports true, yet the fatal-error command is not started.
    EXPECT_TRUE(p.ProcessEvent(ShelloutProcessing::fatalError));
    EXPECT_EQ(p.started, started);
}

TEST(WinShelloutProcessing, RefusesEveryCommandAndCountsItAsFailed)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    AddSetting(options, "PrSC", "touch /tmp/should-not-exist");
    AddSetting(options, "PrFC", "echo", 's');
    AddSetting(options, "PoSc", "post", 'q');
    WinShelloutProcessing p(options, "s", 1, 1);
    // The halt message numbers its placeholders differently from the action message: here %5% is
    // the action and %6% the command.
    p.SetHaltFormat("Render halted because the %1% shell-out ('%6%') requested Qelvyne to %5%.");
    try
    {
        p.ProcessEvent(ShelloutProcessing::preScene);
        FAIL() << "no refusal";
    }
    catch (const qel_base::Exception& e)
    {
        // The text names the program alone, without its parameters.
        EXPECT_STREQ(e.what(), "Execution of shellout 'touch' prohibited");
        EXPECT_EQ(e.code(), qel_base::ErrCannotOpenFile);
    }
    EXPECT_TRUE(p.Prohibited());
    EXPECT_FALSE(p.ShelloutRunning()); // processes the refusal: no action set
    EXPECT_FALSE(p.HaltRequested());

    p.SetFrameClock(1, 0.0f);
    // The refusal is thrown to the caller and also kept as a failed command. The lower-case 's'
    // acts on failure, so the following ShelloutRunning() turns it into a skipped frame.
    EXPECT_THROW(p.ProcessEvent(ShelloutProcessing::preFrame), qel_base::Exception);
    p.ShelloutRunning();
    EXPECT_TRUE(p.SkipThisFrame());

    EXPECT_THROW(p.ProcessEvent(ShelloutProcessing::postScene), qel_base::Exception);
    p.ShelloutRunning();
    EXPECT_TRUE(p.HaltRequested());
    EXPECT_EQ(p.GetHaltMessage(),
              "Render halted because the post-scene shell-out ('post') requested Qelvyne to quit rendering.");
    // No process was ever started, so the id is 0 and a request to kill it counts as done.
    EXPECT_EQ(p.GetProcessId(), 0);
    EXPECT_TRUE(p.KillShellout(1));
}

TEST(WinShelloutProcessing, UpperCaseActionDoesNothingOnRefusal)
{
    QELMS_Object options(QELMSFourCC("ROpt"));
    AddSetting(options, "PrFC", "cmd", 'S');
    WinShelloutProcessing p(options, "s", 1, 1);
    EXPECT_NO_THROW(p.ProcessEvent(ShelloutProcessing::preScene)); // no pre-scene command
    p.SetFrameClock(1, 0.0f);
    // 'S' acts on a return code of 0 only. A refusal counts as a failure, so neither a skip nor a
    // halt follows.
    EXPECT_THROW(p.ProcessEvent(ShelloutProcessing::preFrame), qel_base::Exception);
    p.ShelloutRunning();
    EXPECT_FALSE(p.SkipThisFrame());
    EXPECT_FALSE(p.HaltRequested());
}

} // namespace

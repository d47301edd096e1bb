// End-to-end runs of the real qelconsole64 program on small scenes written
// into a temporary folder: the console sequence of a render, parse errors,
// the exit codes, thread counts, output types, animations, continuing an
// interrupted render, the write restriction and refused shell-outs.
//
// The scenes are plain scene text, so the tests get stronger as the scene
// language grows.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

#include "support/test_support.h"
#include "support/unreadable.h"

#ifndef QEL_CONSOLE_EXE
#error "QEL_CONSOLE_EXE must name the built qelconsole64"
#endif

namespace
{

/// A scene with a little of everything the language parses today: camera,
/// light, background, plane, sphere, box and CSG.
const char kScene[] = "#version 3.7;\n"
                      "global_settings { assumed_gamma 1.0 }\n"
                      "camera { location <0, 2, -6> look_at <0, 0.5, 0> }\n"
                      "light_source { <5, 10, -5> color rgb <1, 1, 1> }\n"
                      "background { color rgb <0.2, 0.3, 0.5> }\n"
                      "plane { y, -1 }\n"
                      "sphere { <0, 0.5, 0>, 1 }\n"
                      "box { <-3, -1, 1>, <-2, 0, 2> }\n"
                      "difference { sphere { <2, 0.5, 0>, 1 } box { <1.5, 0, -2>, <3, 2, 0> } }\n";

/// The exit code of a child that could not give up reading every file.
constexpr int kCannotDropReadOverride = 125;

struct RunResult
{
    int exitCode = -1;  ///< -1 when killed or timed out
    std::string output; ///< standard error and standard output together
    /// Whether the output holds the text, also where the console wrapped it
    /// (a wrap turns a blank into a line end and a blank).
    bool Has(const std::string& piece) const
    {
        if (output.find(piece) != std::string::npos)
            return true;
        std::string unwrapped = output;
        for (std::size_t at = 0; (at = unwrapped.find("\n ", at)) != std::string::npos;)
            unwrapped.erase(at, 1);
        return unwrapped.find(piece) != std::string::npos;
    }
};

/// A started program; Wait collects its result.
class Process
{
public:
    /// Runs the program in `folder` with standard error and output going to
    /// the log file; `include` is the value of QELINC, none when empty, and
    /// `tmpdir` the value of TMPDIR, unchanged when empty.
    /// `noReadOverride`: the program cannot read files whose permissions
    /// forbid it, even when the tests run as root.
    Process(const std::string& folder, const std::vector<std::string>& args, const std::string& logName,
            const std::string& include = std::string(), bool noReadOverride = false,
            const std::string& tmpdir = std::string())
        : mLog(logName)
    {
        // everything the child needs is made before the fork
        std::vector<std::string> all;
        all.push_back(QEL_CONSOLE_EXE);
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<std::string> environment;
        for (char** e = environ; *e != nullptr; ++e)
        {
            if (std::string(*e).compare(0, 7, "QELINC=") != 0 &&
                (tmpdir.empty() || std::string(*e).compare(0, 7, "TMPDIR=") != 0))
                environment.push_back(*e);
        }
        if (!include.empty())
            environment.push_back("QELINC=" + include);
        if (!tmpdir.empty())
            environment.push_back("TMPDIR=" + tmpdir);
        std::vector<char*> envp;
        for (std::string& e : environment)
            envp.push_back(e.data());
        envp.push_back(nullptr);

        mPid = fork();
        if (mPid == 0)
        {
            const int out = open(mLog.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int in = open("/dev/null", O_RDONLY);
            if (chdir(folder.c_str()) != 0 || out < 0 || in < 0)
                _exit(126);
            if (noReadOverride && !qeltest::DropReadOverrideForExec())
                _exit(kCannotDropReadOverride);
            dup2(in, 0);
            dup2(out, 1);
            dup2(out, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
    }

    ~Process()
    {
        if (mPid > 0 && !mDone)
        {
            kill(mPid, SIGKILL);
            waitpid(mPid, nullptr, 0);
        }
    }

    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    /// Waits at most `seconds` (sanitizer builds are slow); kills the
    /// program when it takes longer.
    RunResult Wait(int seconds = 600)
    {
        RunResult run;
        int status = 0;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;)
        {
            const pid_t r = waitpid(mPid, &status, WNOHANG);
            if (r == mPid)
                break;
            if (r < 0 || std::chrono::steady_clock::now() > end)
            {
                kill(mPid, SIGKILL);
                waitpid(mPid, &status, 0);
                mDone = true;
                run.output = qeltest::ReadFile(mLog) + "\n[timed out]";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        mDone = true;
        run.output = qeltest::ReadFile(mLog);
        if (WIFEXITED(status))
            run.exitCode = WEXITSTATUS(status);
        return run;
    }

    void Signal(int signal) { kill(mPid, signal); }

private:
    std::string mLog;
    pid_t mPid = -1;
    bool mDone = false;
};

class Console : public ::testing::Test
{
protected:
    /// Runs the program in the temporary folder.
    RunResult Render(const std::vector<std::string>& args, const std::string& log = "log.txt",
                     const std::string& include = std::string())
    {
        return Process(dir.path(), args, dir.file(log), include).Wait();
    }

    bool Exists(const std::string& name) const
    {
        struct stat st;
        return stat(dir.file(name).c_str(), &st) == 0 && st.st_size > 0;
    }

    qeltest::TempDir dir;
};

/// The pixels of a PPM file: the file without its comment lines (which
/// hold the render date).
std::string PpmPixels(const std::string& name)
{
    const std::string data = qeltest::ReadFile(name);
    if (data.compare(0, 3, "P6\n") != 0)
        return std::string();
    std::size_t at = 3;
    while (at < data.size() && data[at] == '#')
    {
        const std::size_t end = data.find('\n', at);
        if (end == std::string::npos)
            return std::string();
        at = end + 1;
    }
    return data.substr(at);
}

/// The names in a folder, one a line.
std::string FolderNames(const std::string& folder)
{
    std::string names;
    if (DIR* d = opendir(folder.c_str()))
    {
        while (dirent* e = readdir(d))
            names += std::string(e->d_name) + "\n";
        closedir(d);
    }
    return names;
}

/// The output of a run in the failure message.
::testing::AssertionResult Contains(const RunResult& run, const std::string& piece)
{
    if (run.Has(piece))
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "missing \"" << piece << "\" in:\n" << run.output;
}

TEST_F(Console, SuccessfulRenderPrintsWholeSequence)
{
    dir.write("scene.qel", kScene);
    const RunResult run = Render({"+Iscene.qel", "+W32", "+H24", "+Oout.png"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // in the order the user sees them
    const char* pieces[] = {"qelconsole64",      "Parser Options", "Image Output Options",
                            "Parser Statistics", "Parser Time",    "Render Options",
                            "Render Statistics", "Render Time:",   "Qelvyne finished"};
    std::size_t at = 0;
    for (const char* piece : pieces)
    {
        const std::size_t found = run.output.find(piece, at);
        ASSERT_NE(found, std::string::npos) << "\"" << piece << "\" missing or out of order in:\n" << run.output;
        at = found;
    }
    EXPECT_TRUE(Exists("out.png"));
    EXPECT_FALSE(Exists("out.qel-state")); // a finished render needs no state file
    // a status line is ended by a line feed before the next message
    EXPECT_TRUE(Contains(run, "(100%)\r\n"));
}

TEST_F(Console, IncludeFolderFromEnvironmentIsOneLibraryPath)
{
    ASSERT_EQ(mkdir(dir.file("lib").c_str(), 0700), 0);
    dir.write("lib/extra.inc", "#declare Extra = 2;\n");
    dir.write("scene.qel", std::string("#include \"extra.inc\"\n") + kScene);
    const RunResult run = Render({"+Iscene.qel", "+W8", "+H8", "+Oinc.png"}, "log.txt", dir.file("lib"));
    EXPECT_EQ(run.exitCode, 0) << run.output;

    // not split at a semicolon
    const RunResult two = Render({"+Iscene.qel", "+W8", "+H8", "+Oinc.png"}, "two.txt", "/nowhere/a;/nowhere/b");
    EXPECT_TRUE(Contains(two, "/nowhere/a;/nowhere/b"));
}

TEST_F(Console, ParseErrorNamesFileAndLineAndFails)
{
    dir.write("bad.qel", "// line 1\n#declare X = ;\n");
    const RunResult run = Render({"+Ibad.qel", "+W16", "+H16", "+Obad.png"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run, "File 'bad.qel' line 2: Parse Error:"));
    EXPECT_TRUE(Contains(run, "Fatal error in parser: "));
    EXPECT_FALSE(Exists("bad.png"));
}

TEST_F(Console, StartupErrorsExitWithOne)
{
    struct Row
    {
        std::vector<std::string> args;
        const char* text;
    } rows[] = {
        {{}, "No input file provided"},
        {{"+Iscene.qel", "+WT0"}, "Work_Threads must be at least 1."},
        // the bound depends on the processor count; at least 512 always pass
        {{"+Iscene.qel", "+WT100000"}, "Work_Threads must be at most "},
        {{"+Iscene.qel", "+W0"}, "The image width and height must be at least 1."},
        {{"+Iscene.qel", "+H-5"}, "The image width and height must be at least 1."},
        // a folder that cannot be resolved is refused for writing, and the
        // refusal says which folder is missing
        {{"+Iscene.qel", "+W8", "+H8", "+O/nonexistent-qel/x.png"},
         "IO Restrictions prohibit write access to '/nonexistent-qel/x.png'\nFolder '/nonexistent-qel' does not "
         "exist."},
        {{"+Iscene.qel", "+W8", "+H8", "+Onodir/x.png"},
         "IO Restrictions prohibit write access to 'nodir/x.png'\nFolder 'nodir' does not exist."},
    };
    dir.write("scene.qel", kScene);
    for (const Row& row : rows)
    {
        const RunResult run = Render(row.args);
        EXPECT_EQ(run.exitCode, 1) << run.output;
        EXPECT_TRUE(Contains(run, row.text));
    }
}

TEST_F(Console, AFailedStartSaysWhatWasWrongAndNothingVaguerAfterIt)
{
    dir.write("scene.qel", kScene);
    const std::string longName(1100, 'a');
    const struct
    {
        std::string option;
        std::string reason;
    } rows[] = {
        {"+O" + longName + ".png",
         "Invalid path. '" + longName.substr(0, 40) + "...' is 1104 characters long; a path has at most 1039."},
        {"+O/nonexistent-qel/x.png",
         "IO Restrictions prohibit write access to '/nonexistent-qel/x.png'\nFolder '/nonexistent-qel' does not "
         "exist."},
    };
    for (const auto& row : rows)
    {
        const RunResult run = Render({"+Iscene.qel", "+W8", "+H8", row.option});
        EXPECT_EQ(run.exitCode, 1) << run.output;
        // the reason is the last thing printed, once: no code text after
        // it, and no status line repeating it
        const std::string ending = row.reason + "\n";
        ASSERT_GE(run.output.size(), ending.size()) << run.output;
        EXPECT_EQ(run.output.substr(run.output.size() - ending.size()), ending) << run.output;
        EXPECT_EQ(run.output.find(row.reason), run.output.size() - ending.size()) << run.output;
    }
}

TEST_F(Console, TheReasonForAStartupFailureIsPrintedNextToIt)
{
    // The credits are queued at start-up, the reason for the failure a moment
    // later, often within the same millisecond; the console shows them in
    // that order, so the reason stays next to the failure line. Many runs
    // at once, so that they load the machine.
    const std::string lastCreditLine = "Copyright Contributors to the OpenEXR Project\n";
    const std::string reason = "Unknown switch 'Zq' on command-line.";
    const std::string failure = "Failed to parse command-line option\n";
    constexpr int kRuns = 100;
    constexpr int kAtOnce = 10;
    for (int first = 0; first < kRuns; first += kAtOnce)
    {
        std::vector<std::unique_ptr<Process>> runs;
        for (int i = first; i < first + kAtOnce; ++i)
            runs.emplace_back(new Process(dir.path(), {"+Zq"}, dir.file("zq" + std::to_string(i) + ".txt")));
        for (std::unique_ptr<Process>& process : runs)
        {
            const RunResult run = process->Wait();
            ASSERT_EQ(run.exitCode, 1) << run.output;
            const std::size_t credits = run.output.find(lastCreditLine);
            ASSERT_NE(credits, std::string::npos) << run.output;
            const std::size_t at = run.output.find(reason);
            ASSERT_NE(at, std::string::npos) << run.output;
            EXPECT_GT(at, credits) << "the reason comes after the credits:\n" << run.output;
            ASSERT_GE(run.output.size(), failure.size());
            EXPECT_EQ(run.output.compare(run.output.size() - failure.size(), failure.size(), failure), 0)
                << "the failure line comes last:\n"
                << run.output;
            const std::string between = run.output.substr(at, run.output.size() - at);
            EXPECT_EQ(between.find("Copyright"), std::string::npos)
                << "nothing of the credits between the reason and the failure line:\n"
                << run.output;
        }
    }
}

TEST_F(Console, MissingSceneFailsTheRender)
{
    const RunResult run = Render({"+Imissing.qel", "+W8", "+H8"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run, "Cannot find file 'missing.qel'"));
}

TEST_F(Console, AnUnreadableSceneSaysItCannotBeRead)
{
    ASSERT_EQ(chmod(dir.write("locked.qel", kScene).c_str(), 0), 0);
    const RunResult run = Process(dir.path(), {"+Ilocked.qel", "+W8", "+H8"}, dir.file("log.txt"), "", true).Wait();
    if (run.exitCode == kCannotDropReadOverride)
        GTEST_SKIP() << "cannot make a file unreadable here";
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run, "Cannot read file 'locked.qel': Permission denied."));
    EXPECT_FALSE(run.Has("Cannot find file")) << run.output;
}

TEST_F(Console, ThreadCountDoesNotChangeImage)
{
    dir.write("scene.qel", kScene);
    const RunResult one = Render({"+Iscene.qel", "+W60", "+H45", "+A0.0", "+WT1", "+FP", "+Oone"});
    const RunResult four = Render({"+Iscene.qel", "+W60", "+H45", "+A0.0", "+WT4", "+FP", "+Ofour"});
    ASSERT_EQ(one.exitCode, 0) << one.output;
    ASSERT_EQ(four.exitCode, 0) << four.output;
    const std::string a = PpmPixels(dir.file("one.ppm"));
    EXPECT_FALSE(a.empty());
    EXPECT_TRUE(a == PpmPixels(dir.file("four.ppm")));
}

TEST_F(Console, ImageDoesNotDependOnWhichPixelsWereTracedBefore)
{
    // A small bumped sphere: near its shadow line the shadow rays leave
    // through the sphere itself after less than the shadow tolerance, so
    // its pixels there show whether a render thread's earlier shadow tests
    // leak into later pixels. Other block sizes and steps trace the pixels
    // in other orders on one thread; more threads share the blocks out.
    dir.write("bump.qel", "#version 3.7;\n"
                          "global_settings { assumed_gamma 1 }\n"
                          "camera { location <0, 0, -0.009> look_at 0 }\n"
                          "light_source { <-3, 6, -4> color rgb 1 }\n"
                          "sphere { 0, 0.003 pigment { rgb 0.8 } normal { bumps 0.6 scale 0.0003 }\n"
                          "         finish { specular 0.6 } }\n");
    const std::vector<std::string> common = {"+Ibump.qel", "+W64", "+H48", "-D", "+FP"};
    auto render = [&](const std::vector<std::string>& order, const std::string& name)
    {
        std::vector<std::string> args = common;
        args.insert(args.end(), order.begin(), order.end());
        args.push_back("+O" + name);
        const RunResult run = Render(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;
        return PpmPixels(dir.file(name + ".ppm"));
    };
    const std::string reference = render({"+WT1"}, "reference");
    ASSERT_FALSE(reference.empty());
    const std::vector<std::vector<std::string>> orders = {
        {"+WT1", "+BS13"}, {"+WT1", "+RS7"}, {"+WT1", "+BS5", "+RS3"}, {"+WT4"}, {"+WT8", "+BS8"}};
    for (const std::vector<std::string>& order : orders)
    {
        std::string what;
        for (const std::string& option : order)
            what += option + " ";
        EXPECT_TRUE(render(order, "other") == reference) << what;
    }
}

TEST_F(Console, WritesEveryOutputType)
{
    dir.write("scene.qel", kScene);
    struct Row
    {
        const char* option;
        const char* file;
    } rows[] = {
        {"+FN", "img.png"}, {"+FT", "img.tga"}, {"+FC", "img.tga"}, {"+FJ", "img.jpg"},
        {"+FP", "img.ppm"}, {"+FB", "img.bmp"}, {"+FE", "img.exr"}, {"+FH", "img.hdr"},
    };
    for (const Row& row : rows)
    {
        unlink(dir.file(row.file).c_str());
        const RunResult run = Render({"+Iscene.qel", "+W8", "+H8", row.option, "+Oimg"});
        EXPECT_EQ(run.exitCode, 0) << row.option << "\n" << run.output;
        EXPECT_TRUE(Exists(row.file)) << row.option;
    }
}

TEST_F(Console, AnimationWritesNumberedFrames)
{
    dir.write("scene.qel", kScene);
    const RunResult run = Render({"+Iscene.qel", "+W8", "+H8", "+KFI1", "+KFF3", "+Oanim.png"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Exists("anim1.png")) << run.output;
    EXPECT_TRUE(Exists("anim2.png"));
    EXPECT_TRUE(Exists("anim3.png"));
    EXPECT_FALSE(Exists("anim4.png"));
}

/// The count after "Pixels:" in the render statistics, or -1 when missing.
long RenderedPixels(const RunResult& run)
{
    const std::string label = "Pixels:";
    const std::size_t at = run.output.rfind(label);
    if (at == std::string::npos)
        return -1;
    return std::strtol(run.output.c_str() + at + label.size(), nullptr, 10);
}

TEST_F(Console, ContinueAfterInterruptGivesSameImage)
{
    // Twenty-five blocks on two threads: small enough to be quick, large
    // enough that the render is still running when the signal arrives, even
    // on a loaded machine where the first record can come late.
    constexpr long kSize = 160;
    dir.write("scene.qel", kScene);
    const std::vector<std::string> common = {"+Iscene.qel", "+W" + std::to_string(kSize), "+H" + std::to_string(kSize),
                                             "+A0.0", "+R3", "+WT2", "+FP"};

    std::vector<std::string> whole = common;
    whole.push_back("+Owhole");
    ASSERT_EQ(Render(whole).exitCode, 0);
    const std::string expected = PpmPixels(dir.file("whole.ppm"));
    ASSERT_FALSE(expected.empty());

    // an interrupt cancels in order (exit code 3); a kill leaves the state
    // file as it was at that moment. On a busy machine the render can end
    // before the signal arrives, or after every block was saved; such an
    // attempt shows nothing and is made again with a fresh output.
    for (const int signal : {SIGINT, SIGKILL})
    {
        bool shown = false;
        for (int attempt = 0; attempt < 12 && !shown; ++attempt)
        {
            const std::string base = std::string(signal == SIGINT ? "cancelled" : "killed") + std::to_string(attempt);
            std::vector<std::string> part = common;
            part.push_back("+O" + base);
            Process process(dir.path(), part, dir.file(base + ".txt"));
            const std::string state = dir.file(base + ".qel-state");
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            bool sent = false;
            struct stat st;
            while (!sent && std::chrono::steady_clock::now() < end)
            {
                if (stat(state.c_str(), &st) == 0 && st.st_size > 512)
                {
                    process.Signal(signal);
                    sent = true;
                }
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            ASSERT_TRUE(sent) << "no render-state file appeared";
            const RunResult stopped = process.Wait();
            if (stopped.exitCode == 0)
                continue; // finished before the signal came
            if (signal == SIGINT)
            {
                EXPECT_EQ(stopped.exitCode, 3) << stopped.output;
                EXPECT_TRUE(Contains(stopped, "Render cancelled by user"));
            }
            else
                EXPECT_EQ(stopped.exitCode, -1) << "killed: " << stopped.output;
            EXPECT_EQ(stat(state.c_str(), &st), 0) << "the state file must stay";

            std::vector<std::string> resumed = part;
            resumed.push_back("+C");
            const RunResult run = Render(resumed, base + "-continued.txt");
            ASSERT_EQ(run.exitCode, 0) << run.output;
            EXPECT_TRUE(PpmPixels(dir.file(base + ".ppm")) == expected) << base;
            // Some pixels came from the state file and some were left to
            // trace: the signal arrived in the middle of the render.
            const long traced = RenderedPixels(run);
            // A kill can land while the first record is still being written
            // (the file is already longer than its header): the cut record
            // is not replayed and the whole image is traced again. Such an
            // attempt shows nothing either. An interrupt stops in order,
            // after whole records only.
            if (signal == SIGKILL && traced >= kSize * kSize)
                continue;
            EXPECT_LT(traced, kSize * kSize) << base << ": nothing was continued\n" << run.output;
            shown = traced > 0;
        }
        EXPECT_TRUE(shown) << (signal == SIGINT ? "SIGINT" : "SIGKILL")
                           << ": no attempt was stopped in the middle of the render";
    }
}

TEST_F(Console, AnImageThatCannotBeWrittenKeepsTheStateFile)
{
    // The output name is taken by a folder: the render is done, its image
    // cannot be written, and +C continues it once the name is free.
    dir.write("scene.qel", kScene);
    ASSERT_EQ(mkdir(dir.file("taken.png").c_str(), 0700), 0);
    const std::vector<std::string> args = {"+Iscene.qel", "+W64", "+H48", "-D", "+Otaken.png"};
    const RunResult failed = Render(args);
    EXPECT_EQ(failed.exitCode, 2) << failed.output;
    ASSERT_TRUE(Exists("taken.qel-state")) << "the whole render is in the state file";
    EXPECT_GT(qeltest::ReadFile(dir.file("taken.qel-state")).size(), 512u);

    ASSERT_EQ(rmdir(dir.file("taken.png").c_str()), 0);
    std::vector<std::string> resumed = args;
    resumed.push_back("+C");
    const RunResult run = Render(resumed, "continued.txt");
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Exists("taken.png"));
    EXPECT_FALSE(Exists("taken.qel-state")) << "a render with its image written needs it no more";
}

TEST_F(Console, AKilledFileBackedRenderLeavesNothingInTheTemporaryFolder)
{
    // +MI1: the 640 x 480 image (6 MB) goes to a backing file.
    qeltest::TempDir tmp;
    const std::string folder = tmp.file("qelwin-" + std::to_string(geteuid()));
    dir.write("scene.qel", kScene);
    Process process(dir.path(), {"+Iscene.qel", "+W640", "+H480", "+A0.0", "+R3", "-D", "+MI1", "+Oout.png"},
                    dir.file("log.txt"), std::string(), false, tmp.path());
    const std::string state = dir.file("out.qel-state");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st;
    while ((stat(state.c_str(), &st) != 0 || st.st_size <= 512) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(stat(state.c_str(), &st), 0) << "the render did not start";
    process.Signal(SIGKILL);
    process.Wait();
    std::string left = "\n" + FolderNames(folder);
    for (const char* own : {"\n.\n", "\n..\n"})
        left.erase(left.find(own), std::strlen(own) - 1);
    EXPECT_EQ(left, "\n") << "left behind:" << left;
}

TEST_F(Console, ATemporaryFolderThatCannotBeWrittenIsNamedOnce)
{
    qeltest::TempDir tmp;
    const std::string folder = tmp.file("qelwin-" + std::to_string(geteuid()));
    ASSERT_EQ(mkdir(folder.c_str(), 0500), 0);
    dir.write("scene.qel", kScene);
    // +MI1: the 640 x 480 image (6 MB) needs a backing file.
    const RunResult run = Process(dir.path(), {"+Iscene.qel", "+W640", "+H480", "-D", "+MI1", "+Oout.png"},
                                  dir.file("log.txt"), std::string(), true, tmp.path())
                              .Wait();
    chmod(folder.c_str(), 0700);
    if (run.exitCode == kCannotDropReadOverride)
        GTEST_SKIP() << "cannot run the program without its permission override";
    EXPECT_EQ(run.exitCode, 1) << run.output;
    const std::string text = "Cannot create a temporary file in the folder '" + folder + "': Permission denied.";
    const std::size_t at = run.output.find(text);
    ASSERT_NE(at, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(text, at + 1), std::string::npos) << "named once:\n" << run.output;
}

TEST_F(Console, AStateFileThatCannotBeContinuedFailsTheRenderAndSaysSoOnce)
{
    dir.write("scene.qel", kScene);
    const std::string garbage(2000, '\x13');
    dir.write("bad.qel-state", garbage);
    const RunResult run = Render({"+Iscene.qel", "+W8", "+H8", "+Obad.png", "+C"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const std::string text = "Render state file header appears to be invalid.";
    const std::size_t first = run.output.find(text);
    ASSERT_NE(first, std::string::npos) << run.output;
    EXPECT_EQ(run.output.find(text, first + 1), std::string::npos) << "told twice:\n" << run.output;
    EXPECT_TRUE(Contains(run, "Render failed"));
    EXPECT_EQ(qeltest::ReadFile(dir.file("bad.qel-state")), garbage) << "the state file stays";
}

TEST_F(Console, WriteOutsideAllowedFoldersIsRefused)
{
    qeltest::TempDir other;
    const std::string target = other.file("stolen.txt");
    dir.write("fopen.qel", "#fopen F \"" + target + "\" write\n#write (F, \"x\")\n#fclose F\n");
    const RunResult run = Render({"+Ifopen.qel", "+W8", "+H8", "+Ofopen.png"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    EXPECT_TRUE(Contains(run, "IO Restrictions prohibit write access to '" + target + "'"));
    struct stat st;
    EXPECT_NE(stat(target.c_str(), &st), 0);

    // the scene's own folder is allowed
    dir.write("local.qel", "#fopen F \"local.txt\" write\n#write (F, \"x\")\n#fclose F\n");
    const RunResult local = Render({"+Ilocal.qel", "+W8", "+H8", "+Olocal.png"});
    EXPECT_EQ(local.exitCode, 0) << local.output;
    EXPECT_TRUE(Exists("local.txt"));
}

/// A valid render-state header followed by bytes that are no record: a
/// continued render replays nothing and cuts the tail off.
std::string StateFileWithDamagedTail()
{
    std::string header = "Qelvyne Render State File";
    header.append(3, '\0');
    header += "0001";
    header.append(480, '\0');
    return header + "damaged tail";
}

TEST_F(Console, NoWriteFollowsALink)
{
    const std::string photonScene = "#version 3.7;\n"
                                    "global_settings { photons { spacing 0.05 save_file \"link.ph\" } }\n"
                                    "camera { location <0, 3, -4> look_at <0, 0.5, 0> }\n"
                                    "light_source { <0, 6, 0> color rgb 1 photons { refraction on } }\n"
                                    "plane { y, 0 }\n"
                                    "sphere { <0, 1, 0>, 0.8 pigment { color rgbf <1, 1, 1, 0.9> }\n"
                                    "  interior { ior 1.5 } photons { target refraction on } }\n";
    const std::string common[] = {"+Iscene.qel", "+W16", "+H12", "-D"};
    struct Row
    {
        const char* route;
        std::string link;              ///< the name in the work folder that is a link
        std::vector<std::string> args; ///< after the common ones
        std::string scene = kScene;
        std::string target = "victim";   ///< where the link points, in the outside folder
        std::string victim = "precious"; ///< what the target holds (none for a dangling link)
    };
    const std::string fopen = std::string("#fopen F \"link.txt\" ");
    const std::string write = " #write (F, \"escaped\\n\") #fclose F\n";
    std::vector<Row> rows = {
        {"#fopen write", "link.txt", {"+Oout.png"}, fopen + "write" + write + kScene},
        {"#fopen append", "link.txt", {"+Oout.png"}, fopen + "append" + write + kScene},
        {"#fopen write, dangling link", "link.txt", {"+Oout.png"}, fopen + "write" + write + kScene, "created", ""},
        // (a render-state file would first remove the old output, link and all)
        {"+O", "link.png", {"+Olink.png", "Create_Continue_Trace_Log=off"}},
        {"+O, dangling link", "link.png", {"+Olink.png", "Create_Continue_Trace_Log=off"}, kScene, "created", ""},
        {"+GI", "link.ini", {"+Oout.png", "+GIlink.ini"}},
        {"render-state file", "out.qel-state", {"+Oout.png"}},
        {"+C with a linked state file",
         "out.qel-state",
         {"+Oout.png", "+C"},
         kScene,
         "victim",
         StateFileWithDamagedTail()},
        {"radiosity cache", "link.rca", {"+Oout.png", "+RFlink.rca", "+RFO"}},
        {"photon save_file", "link.ph", {"+Oout.png", "+Q9"}, photonScene},
    };
    for (const char* report : {"+GA", "+GD", "+GF", "+GR", "+GS", "+GW"})
        rows.push_back({report, "link.out", {"+Oout.png", std::string(report) + "link.out"}});
    const std::pair<const char*, const char*> formats[] = {{"+FN", "png"}, {"+FT", "tga"}, {"+FC", "tga"},
                                                           {"+FJ", "jpg"}, {"+FP", "ppm"}, {"+FB", "bmp"},
                                                           {"+FE", "exr"}, {"+FH", "hdr"}};
    for (const auto& format : formats)
    {
        const std::string link = std::string("link.") + format.second;
        rows.push_back({format.first, link, {format.first, "+O" + link, "Create_Continue_Trace_Log=off"}});
    }

    // Every route runs at once, each in a work folder of its own.
    struct Run
    {
        qeltest::TempDir work;
        qeltest::TempDir outside;
        std::unique_ptr<Process> process;
    };
    std::vector<std::unique_ptr<Run>> runs;
    for (const Row& row : rows)
    {
        runs.push_back(std::make_unique<Run>());
        Run& run = *runs.back();
        if (!row.victim.empty())
            run.outside.write(row.target, row.victim);
        ASSERT_EQ(symlink(run.outside.file(row.target).c_str(), run.work.file(row.link).c_str()), 0);
        run.work.write("scene.qel", row.scene);
        std::vector<std::string> args(std::begin(common), std::end(common));
        args.insert(args.end(), row.args.begin(), row.args.end());
        run.process = std::make_unique<Process>(run.work.path(), args, run.work.file("log.txt"));
    }
    for (std::size_t i = 0; i < rows.size(); ++i)
    {
        const Row& row = rows[i];
        const RunResult result = runs[i]->process->Wait();
        EXPECT_TRUE(Contains(result, "IO Restrictions prohibit write access to '" + row.link + "'")) << row.route;
        const std::string target = runs[i]->outside.file(row.target);
        if (row.victim.empty())
            EXPECT_NE(access(target.c_str(), F_OK), 0) << row.route << ": the link's target was created";
        else
            EXPECT_TRUE(qeltest::ReadFile(target) == row.victim) << row.route << ": the link's target was written";
    }
}

TEST_F(Console, OutputsReplaceTheOldFileWhole)
{
    dir.write("scene.qel", kScene);
    struct Row
    {
        const char* what;
        const char* name;
        std::vector<std::string> args;
        bool replaced; ///< false: written in place (appending)
    } rows[] = {
        // (without a render-state file, whose start would remove the old image)
        {"image", "out.ppm", {"+FP", "+Oout.ppm", "Create_Continue_Trace_Log=off"}, true},
        {"report file", "all.out", {"+Oout.png", "+GAall.out"}, true},
        {"appended report file", "all.out", {"+Oout.png", "+GAall.out", "+GP"}, false},
    };
    for (const Row& row : rows)
    {
        const std::string name = dir.write(row.name, "old");
        // A reader that has the old file open.
        const int reader = open(name.c_str(), O_RDONLY);
        ASSERT_GE(reader, 0);
        std::vector<std::string> args = {"+Iscene.qel", "+W16", "+H12", "-D"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const RunResult run = Render(args);
        EXPECT_EQ(run.exitCode, 0) << run.output;

        std::string seen;
        char buffer[4096];
        for (ssize_t n; (n = read(reader, buffer, sizeof(buffer))) > 0;)
            seen.append(buffer, std::size_t(n));
        close(reader);
        const std::string now = qeltest::ReadFile(name);
        EXPECT_GT(now.size(), 3u) << row.what;
        if (row.replaced)
            EXPECT_EQ(seen, "old") << row.what << ": the old file was changed in place";
        else
            EXPECT_TRUE(seen == now) << row.what << ": an appended file is written in place";
        unlink(name.c_str());
    }
    // No temporary file is left beside the outputs.
    for (const char* name : {"out.ppm", "all.out"})
        EXPECT_EQ(FolderNames(dir.path()).find(std::string(".") + name), std::string::npos) << FolderNames(dir.path());
}

TEST_F(Console, ForcedEndLeavesNoTemporaryFile)
{
    dir.write("scene.qel", kScene);
    dir.write("all.out", "old");
    Process process(dir.path(), {"+Iscene.qel", "+W800", "+H800", "+A0.0", "+R3", "+WT2", "+FP", "+Oout", "+GAall.out"},
                    dir.file("log.txt"));
    // Wait until the render is under way (its state file grows).
    const std::string state = dir.file("out.qel-state");
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    struct stat st;
    while ((stat(state.c_str(), &st) != 0 || st.st_size <= 512) && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(stat(state.c_str(), &st), 0) << "the render did not start";
    // The second interrupt comes before the cancel can end the render in
    // order, and late enough not to merge with the first.
    process.Signal(SIGINT);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    process.Signal(SIGINT); // ends the program at once
    const RunResult run = process.Wait();

    // Killed at once, or (when the cancel was quicker) ended in order with
    // the report of the cancelled render in place: never a leftover.
    EXPECT_TRUE(run.exitCode == -1 || run.exitCode == 3) << run.output;
    EXPECT_EQ(FolderNames(dir.path()).find(".all.out."), std::string::npos) << FolderNames(dir.path());
}

TEST_F(Console, PauseWhenDonePromptsAfterFailedRender)
{
    dir.write("bad.qel", "#declare X = ;\n");
    dir.write("pause.ini", "Pause_When_Done=on\n");
    const RunResult run = Render({"+Ibad.qel", "+W8", "+H8", "pause.ini"});
    EXPECT_EQ(run.exitCode, 2) << run.output;
    const std::size_t prompt = run.output.rfind("Press enter to continue ... ");
    ASSERT_NE(prompt, std::string::npos) << run.output;
    EXPECT_GT(prompt, run.output.find("Fatal error in parser: ")); // after the remaining messages
}

TEST_F(Console, ShelloutIsRefusedAndRenderGoesOn)
{
    dir.write("scene.qel", kScene);
    const std::string marker = dir.file("ran");
    dir.write("shell.ini", "Pre_Scene_Command=touch " + marker + "\n");
    const RunResult run = Render({"+Iscene.qel", "+W8", "+H8", "+Oshell.png", "shell.ini"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run, "Execution of shellout 'touch' prohibited"));
    struct stat st;
    EXPECT_NE(stat(marker.c_str(), &st), 0) << "the command ran";
    EXPECT_TRUE(Exists("shell.png"));
}

} // namespace

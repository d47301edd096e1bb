// Scene regression: every case of cases.txt renders its scene with the real
// qelconsole64 program at a small size and fixed options, and the decoded
// pixels of the 16-bit PNG it writes are compared with the stored reference
// picture, exactly or within the tolerance the case states.
//
// Environment:
//   QEL_UPDATE_SCENE_REFS=1  rewrite the references that are missing or no
//                            longer match, name them, and pass
//   QEL_SCENE_THREADS=<n>    render with +WT<n> instead of +WT4 (to check
//                            that a picture does not depend on the count)
//
// The rendered pictures stay in the build tree (QEL_SCENES_OUT), so a failed
// case can be looked at beside its reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/fileinputoutput.h"
#include "base/image/image.h"
#include "base/stringutilities.h"
#include "support/test_support.h"

extern char** environ;

#if !defined(QEL_CONSOLE_EXE) || !defined(QEL_SCENES_DIR) || !defined(QEL_SCENES_OUT)
#error "QEL_CONSOLE_EXE, QEL_SCENES_DIR and QEL_SCENES_OUT must be defined"
#endif

namespace
{

/// One row of cases.txt.
struct SceneCase
{
    std::string name;  ///< folder/name; the reference is <name>.png
    std::string scene; ///< relative to the cases folder
    std::vector<std::string> options;
    long maxDifference = 0; ///< largest channel difference allowed (16-bit values)
    long maxPixels = 0;     ///< number of pixels allowed to differ
    std::string reason;
    std::string error; ///< a malformed row: what is wrong with it
    int line = 0;
};

std::string Trim(const std::string& text)
{
    const std::size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return std::string();
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

std::vector<std::string> Words(const std::string& text)
{
    std::vector<std::string> words;
    std::istringstream in(text);
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

/// Reads one case row; a malformed row keeps its text in `error`.
SceneCase ParseRow(const std::string& row, int line)
{
    SceneCase c;
    c.line = line;
    std::vector<std::string> columns;
    std::size_t at = 0;
    for (std::size_t bar; (bar = row.find('|', at)) != std::string::npos; at = bar + 1)
        columns.push_back(Trim(row.substr(at, bar - at)));
    columns.push_back(Trim(row.substr(at)));
    if (columns.size() != 5)
    {
        c.error = "expected 5 columns separated by '|'";
        return c;
    }
    c.name = columns[0];
    c.scene = columns[1];
    c.options = Words(columns[2]);
    c.reason = columns[4];
    const std::vector<std::string> tolerance = Words(columns[3]);
    char* end = nullptr;
    if (tolerance.size() == 1 && tolerance[0] == "0")
        return c;
    if (tolerance.size() == 2)
    {
        c.maxDifference = std::strtol(tolerance[0].c_str(), &end, 10);
        const bool first = *end == '\0' && c.maxDifference > 0 && c.maxDifference <= 65535;
        c.maxPixels = std::strtol(tolerance[1].c_str(), &end, 10);
        if (first && *end == '\0' && c.maxPixels > 0)
        {
            if (c.reason.empty())
                c.error = "a tolerance other than 0 needs its reason";
            return c;
        }
    }
    c.error = "tolerance must be 0 or \"<max difference 1-65535> <pixel count>\"";
    return c;
}

std::vector<SceneCase> LoadCases()
{
    std::vector<SceneCase> cases;
    std::ifstream in(std::string(QEL_SCENES_DIR) + "/cases.txt");
    if (!in)
    {
        SceneCase missing;
        missing.name = "cases";
        missing.error = "cannot read " + std::string(QEL_SCENES_DIR) + "/cases.txt";
        return {missing};
    }
    int line = 0;
    for (std::string row; std::getline(in, row);)
    {
        ++line;
        const std::string text = Trim(row);
        if (text.empty() || text[0] == '#')
            continue;
        SceneCase c = ParseRow(text, line);
        for (const SceneCase& earlier : cases)
            if (c.error.empty() && earlier.name == c.name)
                c.error = "case name used twice";
        if (c.name.empty())
            c.name = "line" + std::to_string(line);
        cases.push_back(c);
    }
    return cases;
}

/// Test listings and failures name a case by its name only.
void PrintTo(const SceneCase& c, std::ostream* os)
{
    *os << c.name;
}

/// A gtest parameter name: the case name with '/' and other punctuation
/// turned into '_'.
std::string ParamName(const ::testing::TestParamInfo<SceneCase>& info)
{
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
}

bool UpdateMode()
{
    const char* v = std::getenv("QEL_UPDATE_SCENE_REFS");
    return v != nullptr && *v != '\0' && std::string(v) != "0";
}

std::string Threads()
{
    const char* v = std::getenv("QEL_SCENE_THREADS");
    return v != nullptr && *v != '\0' ? v : "4";
}

/// Creates every missing folder of the file name's path.
void MakeFolders(const std::string& file)
{
    for (std::size_t at = 1; (at = file.find('/', at)) != std::string::npos; ++at)
        ::mkdir(file.substr(0, at).c_str(), 0755);
}

struct RunResult
{
    int exitCode = -1; ///< -1: killed, timed out or not started
    std::string output;
};

/// Runs the console program in `folder` (its current folder) with standard
/// output and error in `logName`, without QELINC; kills it after `seconds`.
RunResult RunConsole(const std::string& folder, const std::vector<std::string>& args, const std::string& logName,
                     int seconds = 600)
{
    std::vector<std::string> all{QEL_CONSOLE_EXE};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string(*e).compare(0, 7, "QELINC=") != 0)
            environment.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    RunResult run;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, logName.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // the current folder is one the program may write to
    posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
    {
        run.output = "cannot start " + all[0];
        return run;
    }
    int status = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    for (;;)
    {
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 || std::chrono::steady_clock::now() > end)
        {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            run.output = qeltest::ReadFile(logName) + "\n[timed out]";
            return run;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    run.output = qeltest::ReadFile(logName);
    if (WIFEXITED(status))
        run.exitCode = WEXITSTATUS(status);
    return run;
}

/// The decoded pixels of a PNG file: red, green and blue of each pixel in
/// rows from the top, as 16-bit values.
struct Pixels
{
    unsigned width = 0;
    unsigned height = 0;
    std::vector<long> values;
    std::string error;
};

Pixels ReadPicture(const std::string& file)
{
    Pixels p;
    qel_base::IStream in(qel_base::Image::PNG);
    if (!in.Open(qel_base::ConvertASCIIToUCS2(file)))
    {
        p.error = "cannot open " + file;
        return p;
    }
    try
    {
        qel_base::ImageReadOptions options; // no gamma conversion: the stored values
        std::unique_ptr<qel_base::Image> image(qel_base::Image::Read(qel_base::Image::PNG, &in, options));
        p.width = image->GetWidth();
        p.height = image->GetHeight();
        const unsigned top = image->GetMaxValue() > 0 ? image->GetMaxValue() : 65535;
        for (unsigned y = 0; y < p.height; ++y)
            for (unsigned x = 0; x < p.width; ++x)
            {
                float rgb[3];
                image->GetRGB(x, y, rgb[0], rgb[1], rgb[2]);
                for (float v : rgb)
                    p.values.push_back(std::lround(double(v) * top) * 65535 / long(top));
            }
    }
    catch (const std::exception& e)
    {
        p.error = file + ": " + e.what();
    }
    return p;
}

/// How two pictures of one size differ.
struct Difference
{
    long pixels = 0;  ///< pixels with any channel different
    long largest = 0; ///< largest channel difference
    unsigned firstX = 0, firstY = 0;
};

Difference Compare(const Pixels& a, const Pixels& b)
{
    Difference d;
    for (std::size_t i = 0; i < a.values.size(); i += 3)
    {
        long worst = 0;
        for (std::size_t k = 0; k < 3; ++k)
            worst = std::max(worst, std::labs(a.values[i + k] - b.values[i + k]));
        if (worst == 0)
            continue;
        if (d.pixels == 0)
        {
            d.firstX = unsigned(i / 3 % a.width);
            d.firstY = unsigned(i / 3 / a.width);
        }
        ++d.pixels;
        d.largest = std::max(d.largest, worst);
    }
    return d;
}

std::string Describe(const Difference& d)
{
    std::ostringstream s;
    s << d.pixels << " pixels differ, by at most " << d.largest << " of 65535 (first at " << d.firstX << ", "
      << d.firstY << ")";
    return s.str();
}

/// The references rewritten in update mode, printed at the end.
std::vector<std::string>& Changed()
{
    static std::vector<std::string> changed;
    return changed;
}

class ChangedReport : public ::testing::Environment
{
public:
    void TearDown() override
    {
        if (!UpdateMode())
            return;
        std::printf("%zu scene reference(s) changed\n", Changed().size());
        for (const std::string& line : Changed())
            std::printf("  %s\n", line.c_str());
    }
};

const ::testing::Environment* const kReport = ::testing::AddGlobalTestEnvironment(new ChangedReport);

bool CopyFile(const std::string& from, const std::string& to)
{
    MakeFolders(to);
    std::ifstream in(from, std::ios::binary);
    std::ofstream out(to, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    return in && out.good();
}

class SceneRegression : public ::testing::TestWithParam<SceneCase>
{
};

TEST_P(SceneRegression, MatchesReference)
{
    const SceneCase& c = GetParam();
    ASSERT_TRUE(c.error.empty()) << "cases.txt line " << c.line << ": " << c.error;

    const std::string scenes = QEL_SCENES_DIR;
    const std::string out = std::string(QEL_SCENES_OUT) + "/" + c.name + ".png";
    const std::string reference = scenes + "/" + c.name + ".png";
    MakeFolders(out);
    std::remove(out.c_str());
    const std::string folder = out.substr(0, out.rfind('/'));

    std::vector<std::string> args = {"+I" + scenes + "/" + c.scene, "+W64",    "+H48", "-D", "+FN16", "+WT" + Threads(),
                                     "+L" + qeltest::DataDir(),     "+O" + out};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunConsole(folder, args, out.substr(0, out.size() - 4) + ".log");
    ASSERT_EQ(run.exitCode, 0) << run.output;

    const Pixels rendered = ReadPicture(out);
    ASSERT_TRUE(rendered.error.empty()) << rendered.error;
    ASSERT_EQ(rendered.width, 64u);
    ASSERT_EQ(rendered.height, 48u);

    struct stat st;
    const bool haveReference = ::stat(reference.c_str(), &st) == 0;
    const Pixels expected = haveReference ? ReadPicture(reference) : Pixels();
    const bool sameSize =
        expected.error.empty() && expected.width == rendered.width && expected.height == rendered.height;
    const Difference d = sameSize ? Compare(rendered, expected) : Difference();
    const bool within = sameSize && (d.pixels == 0 || (d.pixels <= c.maxPixels && d.largest <= c.maxDifference));

    if (UpdateMode())
    {
        if (within)
            return;
        ASSERT_TRUE(CopyFile(out, reference)) << "cannot write " << reference;
        Changed().push_back(c.name + ": " +
                            (!haveReference ? std::string("new")
                             : !sameSize    ? std::string("unreadable or of another size")
                                            : Describe(d)));
        return;
    }
    ASSERT_TRUE(haveReference) << "no reference " << reference
                               << "; QEL_UPDATE_SCENE_REFS=1 (target update-scene-refs) writes it";
    ASSERT_TRUE(expected.error.empty()) << expected.error;
    ASSERT_TRUE(sameSize) << reference << " is " << expected.width << "x" << expected.height;
    EXPECT_TRUE(within) << c.name << ": " << Describe(d) << "; allowed: " << c.maxPixels << " pixels by at most "
                        << c.maxDifference << "\n  rendered:  " << out << "\n  reference: " << reference;
}

INSTANTIATE_TEST_SUITE_P(Scenes, SceneRegression, ::testing::ValuesIn(LoadCases()), ParamName);

} // namespace

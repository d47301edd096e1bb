// The example scenes of the repository (scenes/*.qel) parse without an
// error or a possible error, each into a scene with objects and lights.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <dirent.h>

#include "parser/parsertesthelpers.h"
#include "support/test_support.h"

namespace
{

/// The folder of the example scenes, beside the tests' own data.
std::string ScenesDir()
{
    return qeltest::DataDir() + "/../../scenes";
}

/// The names of the scene files there (without ".qel"), sorted. Each is
/// parsed from memory, as the only file of its scene.
std::vector<std::string> SceneNames()
{
    std::vector<std::string> names;
    DIR* dir = ::opendir(ScenesDir().c_str());
    if (dir == nullptr)
        return names;
    while (const dirent* entry = ::readdir(dir))
    {
        const std::string name = entry->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".qel") == 0)
            names.push_back(name.substr(0, name.size() - 4));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace

TEST(ExampleScenes, EverySceneParsesCleanly)
{
    const std::vector<std::string> names = SceneNames();
    // The demo scene is among them, so the folder was found.
    ASSERT_NE(std::find(names.begin(), names.end(), "demo"), names.end()) << "no demo.qel in " << ScenesDir();
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name + ".qel");
        const std::string text = qeltest::ReadFile(ScenesDir() + "/" + name + ".qel");
        ASSERT_FALSE(text.empty());
        parsertest::ParserHarness harness(text);
        const bool ok = harness.Try([](qel::Parser& p) { p.Run(); });
        EXPECT_TRUE(ok) << harness.error;
        EXPECT_TRUE(harness.Texts(qel::msgid::PossibleError).empty())
            << harness.Texts(qel::msgid::PossibleError).front();
        EXPECT_FALSE(harness.sceneData->Objects.empty());
        EXPECT_FALSE(harness.sceneData->LightSources.empty());
    }
}

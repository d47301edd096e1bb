// The file message handler: the order in which candidates and library
// paths are tried, names that are never searched for, names that are no
// paths, files that are there but unreadable, and the notices of created
// files.
#include "frontend/filemessagehandler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "qelms/messagecatalogue.h"
#include "frontendtesthelpers.h"
#include "support/unreadable.h"

namespace fe = qel_frontend;
namespace msgkey = qel::msgkey;
using qel_base::UCS2String;

namespace
{

class FileMessages : public ::testing::Test
{
protected:
    FileMessages()
    {
        // L1/sub exists as a folder but is not made a library path, so a file in it can be found
        // only through a name that contains "sub/".
        for (const char* library : {"L1", "L2", "L1/sub"})
            std::filesystem::create_directories(folder.file(library));
        // The order matters to the tests: L1 is searched before L2.
        for (const char* library : {"L1", "L2"})
            scene.searchPaths.push_back(qel_base::Path((folder.file(library) + "/").c_str()));
    }

    /// The answer to a find request with the candidates.
    std::string Find(const std::vector<UCS2String>& candidates)
    {
        // The request goes straight to the handler without a message context, so the answer is
        // complete when HandleMessage returns.
        QELMS_Message request(qel::objclass::FileData, qel::msgclass::FileAccess, qel::msgid::FindFile);
        QELMS_List names;
        for (const UCS2String& candidate : candidates)
        {
            QELMS_Attribute name(candidate);
            names.Append(name);
        }
        // The same key serves both directions: a list of candidates in the request, a single name
        // in the result.
        request.Set(msgkey::ReadFileName, names);
        QELMS_Object result(qel::objclass::FileData);
        handler.HandleMessage(scene, qel::msgid::FindFile, request, result);
        // An empty text stands for "not found" in the tables of this fixture.
        return qel_base::ConvertUCS2ToASCII(result.GetUCS2String(msgkey::ReadFileName));
    }
    static UCS2String W(const std::string& text) { return qel_base::ConvertASCIIToUCS2(text); }

    fetest::OpenSession session;
    qeltest::TempDir folder;
    fe::SceneEntry scene;
    fe::FileMessageHandler handler;
};

TEST_F(FileMessages, TriesEachCandidateOnEveryLibraryPathBeforeTheNext)
{
    // The name returned by write() is the full path, and a second here.inc in L1 shows that the
    // library copy does not win over it.
    const std::string here = folder.write("here.inc", "");
    // Each library holds only one of the two names, which separates the two possible search
    // orders. For a.inc before a.inc.inc the answer is L2/a.inc; trying all candidates in L1 first
    // would give L1/a.inc.inc.
    folder.write("L1/a.inc.inc", "");
    folder.write("L2/a.inc", "");
    folder.write("L1/here.inc", "");
    folder.write("L1/sub/s.inc", "");
    // This is the file that would be found if the absolute name "/qel-absent.inc" were simply
    // joined to L1.
    folder.write("L1/qel-absent.inc", "");

    // The row with "L2/../L2" also pins down that the answer is the simplified path, not the text
    // of the request. The empty candidate list has to come back as not found.
    const struct
    {
        std::vector<std::string> candidates;
        std::string expected;
    } rows[] = {
        {{"a.inc", "a.inc.inc"}, folder.file("L2/a.inc")},
        {{"a.inc.inc", "a.inc"}, folder.file("L1/a.inc.inc")},
        {{here}, here},                               // as it stands, before any library path
        {{"sub/s.inc"}, folder.file("L1/sub/s.inc")}, // folders of the name go under the library path
        {{"/qel-absent.inc"}, ""}, // an absolute name is never searched for on the library paths
        {{"/qel-absent.inc", "a.inc"}, folder.file("L2/a.inc")},
        {{folder.path() + "/L2/../L2/a.inc"}, folder.path() + "/L2/a.inc"},
        {{"missing.inc"}, ""},
        {{}, ""},
    };
    for (const auto& row : rows)
    {
        std::vector<UCS2String> candidates;
        for (const std::string& candidate : row.candidates)
            candidates.push_back(W(candidate));
        EXPECT_EQ(Find(candidates), row.expected) << ::testing::PrintToString(row.candidates);
    }

    // No library paths: only the names as they stand.
    scene.searchPaths.clear();
    // A relative name is now looked up from the working directory alone, so the test expects no
    // a.inc there.
    EXPECT_EQ(Find({W("a.inc")}), "");
    EXPECT_EQ(Find({W(here)}), here);
}

TEST_F(FileMessages, AnswersANameThatIsNoPathAtOnceAsNotFound)
{
    folder.write("L2/a.inc", "");
    // The name is put together in pieces because a plain literal passed to W would end at its
    // first NUL.
    UCS2String withNul = W("bad");
    withNul.push_back(0);
    withNul += W("name.inc");
    // 5000 characters exceed both the 255 bytes of a usual file name and the 4096 bytes of a Linux
    // path, so the system itself refuses such a name.
    const UCS2String tooLong(5000, u'x');
    EXPECT_EQ(Find({withNul}), "");
    EXPECT_EQ(Find({tooLong}), "");
    EXPECT_EQ(Find({withNul, W("a.inc")}), folder.file("L2/a.inc")) << "the next candidate is still tried";

    QELMS_Message read(qel::objclass::FileData, qel::msgclass::FileAccess, qel::msgid::ReadFile);
    read.SetUCS2String(msgkey::ReadFileName, withNul.c_str());
    QELMS_Object result(qel::objclass::FileData);
    handler.HandleMessage(scene, qel::msgid::ReadFile, read, result);
    // A failed read leaves the key out of the result, rather than storing an empty name under it.
    EXPECT_FALSE(result.HasKey(msgkey::LocalFileName));
    // A file that was not found is not entered in the scene's list of read files.
    EXPECT_TRUE(scene.readFiles.empty());
}

TEST_F(FileMessages, AnswersAnUnreadableFileOnlyWhenNothingCanBeRead)
{
    // Root can read files whatever their permission bits say, so this object has to stay alive
    // while the test relies on mode 0.
    qeltest::NoReadOverride noOverride;
    ASSERT_TRUE(noOverride.ok());
    for (const char* name : {"L1/u.inc", "L1/only.inc"})
        ASSERT_EQ(chmod(folder.write(name, "x").c_str(), 0), 0);
    folder.write("L2/u.inc", "");
    folder.write("L2/r.inc", "");
    // Probes whether mode 0 really blocks reading. Where it does not, the expectations below
    // cannot hold, and the test is skipped instead of failing.
    if (std::FILE* f = std::fopen(folder.file("L1/u.inc").c_str(), "rb"))
    {
        std::fclose(f);
        GTEST_SKIP() << "files without read permission can still be read here";
    }

    // An unreadable hit is only a fallback. For u.inc the search passes L1/u.inc and goes on to
    // L2; only.inc is returned just when neither a later path nor a later candidate can be read.
    const struct
    {
        std::vector<std::string> candidates;
        std::string expected;
    } rows[] = {
        {{"u.inc"}, folder.file("L2/u.inc")},              // a readable copy further on wins
        {{"only.inc", "r.inc"}, folder.file("L2/r.inc")},  // so does a readable later candidate
        {{"only.inc"}, folder.file("L1/only.inc")},        // none: the unreadable one, to say why
        {{"missing.inc"}, ""},
    };
    for (const auto& row : rows)
    {
        std::vector<UCS2String> candidates;
        for (const std::string& candidate : row.candidates)
            candidates.push_back(W(candidate));
        EXPECT_EQ(Find(candidates), row.expected) << ::testing::PrintToString(row.candidates);
    }
    // The failure text is given only for a file that exists and cannot be read. It is empty for a
    // readable file and also for a missing one, so an empty text does not prove that the file is
    // there.
    EXPECT_EQ(qel_base::Path(folder.file("L1/only.inc").c_str()).ReadFailure(), "Permission denied");
    EXPECT_EQ(qel_base::Path(folder.file("L2/r.inc").c_str()).ReadFailure(), "");
    EXPECT_EQ(qel_base::Path(folder.file("missing.inc").c_str()).ReadFailure(), "");
}

TEST_F(FileMessages, AnswersReadRequestsAndKeepsCreatedFileNotices)
{
    folder.write("L2/data.txt", "1");
    QELMS_Message read(qel::objclass::FileData, qel::msgclass::FileAccess, qel::msgid::ReadFile);
    // A read request carries one name as text, unlike the find request with its list.
    read.SetUCS2String(msgkey::ReadFileName, u"data.txt");
    QELMS_Object result(qel::objclass::FileData);
    handler.HandleMessage(scene, qel::msgid::ReadFile, read, result);
    EXPECT_EQ(qel_base::ConvertUCS2ToASCII(result.GetUCS2String(msgkey::LocalFileName)), folder.file("L2/data.txt"));
    // The successful read is recorded in the scene once.
    ASSERT_EQ(scene.readFiles.size(), 1u);

    for (const char16_t* name : {u"one.txt", u"two.txt"})
    {
        QELMS_Message created(qel::objclass::FileData, qel::msgclass::FileAccess, qel::msgid::CreatedFile);
        created.SetUCS2String(msgkey::CreatedFileName, name);
        // A default-constructed object has the null type, so finding it unchanged afterwards shows
        // that the handler wrote nothing into it.
        QELMS_Object none;
        handler.HandleMessage(scene, qel::msgid::CreatedFile, created, none);
        EXPECT_EQ(none.GetValueType(), kQELMSTypeNull) << "a notice is not answered";
    }
    // This has to be an ASSERT, since the next line indexes the second entry.
    ASSERT_EQ(scene.createdFiles.size(), 2u);
    // The notices are kept in order of arrival, with their content.
    EXPECT_EQ(scene.createdFiles[1].GetUCS2String(msgkey::CreatedFileName), u"two.txt");
}

} // namespace

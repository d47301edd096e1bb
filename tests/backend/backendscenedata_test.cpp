// The scene data's file access: the candidate names of a file look-up by
// file type, the look-up through the front end, and the opening of files
// through the session's access checks.
#include "backend/control/backendscenedata.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/test_session.h"
#include "support/test_support.h"
#include "backendtesthelpers.h"
#include "testfrontend.h"

namespace
{

// Both the names and their order are compared, since vector equality covers the sequence. A name
// that already ends in an extension of its type stays first; otherwise the extended names come
// first and the bare name is the last resort.
TEST(BackendSceneData, FileNameCandidatesFollowTheFileType)
{
    // "pic.Png" counts as having no extension, because neither "png" nor "PNG" matches its mixed
    // case. The dot in "dir.inc/file" stands before the slash, so it does not count either. Types
    // 0, 18 and 99 add nothing to the given name.
    const struct
    {
        const char16_t* name;
        int type;
        std::vector<qel_base::UCS2String> candidates;
    } rows[] = {
        {u"stone", 2, {u"stone.png", u"stone.PNG", u"stone"}},
        {u"stone.png", 2, {u"stone.png", u"stone.png.png", u"stone.png.PNG"}},
        {u"pic.JPEG", 7, {u"pic.JPEG", u"pic.JPEG.jpg", u"pic.JPEG.JPG", u"pic.JPEG.jpeg", u"pic.JPEG.JPEG"}},
        {u"pic.Png", 2, {u"pic.Png.png", u"pic.Png.PNG", u"pic.Png"}},
        {u"dir.inc/file", 14, {u"dir.inc/file.inc", u"dir.inc/file.INC", u"dir.inc/file"}},
        {u"scene", 13, {u"scene.qel", u"scene.QEL", u"scene"}},
        {u"data.txt", 0, {u"data.txt"}},
        {u"data", 18, {u"data"}},
        {u"data", 99, {u"data"}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(qel::BackendSceneData::FileNameCandidates(row.name, row.type), row.candidates)
            << qel_base::ConvertUCS2ToASCII(row.name);
}

/// A context owned by the calling thread, as a task has one.
class OwnContext
{
public:
    OwnContext() { QELMS_Open_Context(&context); }
    ~OwnContext() { QELMS_Close_Context(context); }
    QELMSContext* context = nullptr;
};

TEST(BackendSceneData, FilesAreFoundByTheFrontEnd)
{
    backendtest::OpenSession session;
    qeltest::TempDir folder;
    // With the upper-case extension, the second of the three candidates is the one that exists, so
    // the look-up must get past "stone.png" first.
    folder.write("stone.PNG", "png");
    backendtest::TestFrontend frontend(0, folder.path());
    qel::BackendSceneData scene;
    scene.sceneId = 5;
    scene.frontendAddress = frontend.Address();
    // Declared last, so the context closes before the front end, the folder and the session are
    // destroyed.
    OwnContext task;

    EXPECT_EQ(scene.FindFile(task.context, u"stone", 2),
              qel_base::ConvertASCIIToUCS2((folder.path() + "/stone.PNG").c_str()));
    EXPECT_EQ(scene.FindFile(task.context, u"marble", 2), u"") << "the front end found none";
    EXPECT_EQ(scene.FindFile(nullptr, u"stone", 2), u"") << "no front end to ask";
    // Three calls but two look-ups: the call with the null context never reached the front end.
    EXPECT_EQ(frontend.Lookups(), (std::vector<std::vector<std::string>>{{"stone.png", "stone.PNG", "stone"},
                                                                         {"marble.png", "marble.PNG", "marble"}}));
    std::vector<QELMS_Message> asked = frontend.Until(qel::msgclass::FileAccess, qel::msgid::FindFile);
    // One message means that nothing preceded the first look-up request.
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].GetInt(qel::msgkey::SceneId), 5);
}

TEST(BackendSceneData, OpeningPassesTheAccessChecks)
{
    qeltest::TempDir folder;
    const std::string readable = folder.write("in.txt", "text");
    // The argument is the beginning of the full path of "denied.txt", the name that is refused
    // below for reading and for writing.
    qeltest::TestSession session(folder.path() + "/denied");
    backendtest::TestFrontend frontend(0);
    qel::BackendSceneData scene;
    scene.sceneId = 6;
    scene.frontendAddress = frontend.Address();
    OwnContext task;
    const auto name = [&](const std::string& file)
    { return qel_base::ConvertASCIIToUCS2((folder.path() + "/" + file).c_str()); };

    EXPECT_NE(scene.ReadFile(name("in.txt"), 17), nullptr);
    // A missing file gives a null result, whereas a refused one throws, so callers have to handle
    // both.
    EXPECT_EQ(scene.ReadFile(name("missing.txt"), 17), nullptr);
    EXPECT_NE(scene.CreateFile(task.context, name("out.txt"), false), nullptr);
    EXPECT_EQ(scene.CreateFile(task.context, name("no/such/folder.txt"), false), nullptr) << "nothing told";
    // The calls are wrapped in functions so that they throw inside the try block below and not
    // while the table is built.
    const struct
    {
        std::function<void()> open;
        const char* text;
    } refused[] = {
        {[&] { scene.ReadFile(name("denied.txt"), 17); }, "IO Restrictions prohibit read access to '"},
        {[&] { scene.CreateFile(task.context, name("denied.txt"), true); },
         "IO Restrictions prohibit write access to '"},
    };
    for (const auto& row : refused)
    {
        try
        {
            row.open();
            ADD_FAILURE() << row.text << ": allowed";
        }
        catch (const qel_base::Exception& e)
        {
            EXPECT_EQ(e.code(0), -8);
            EXPECT_EQ(std::string(e.what()), row.text + qel_base::ConvertUCS2ToASCII(name("denied.txt")) + "'");
        }
    }

    // One notice, for the one file that was created.
    backendtest::SendEndMarker(frontend.Address(), frontend.Address());
    std::vector<QELMS_Message> told =
        frontend.Until([](QELMS_Message& m) { return m.GetIdentifier() == backendtest::kEndMarker; });
    // The marker was sent last and is one of the two messages, so the failed and refused creations
    // sent no notice.
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[0].GetIdentifier(), qel::msgid::CreatedFile);
    EXPECT_EQ(told[0].GetUCS2String(qel::msgkey::CreatedFileName), name("out.txt"));
    EXPECT_EQ(told[0].GetInt(qel::msgkey::SceneId), 6);
}

} // namespace

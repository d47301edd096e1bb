// The candidate names of a file look-up by file type.
#include "backend/control/backendscenedata.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace
{

TEST(BackendSceneData, FileNameCandidatesFollowTheFileType)
{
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

} // namespace

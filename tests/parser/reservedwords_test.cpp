// The vocabulary table: texts printed for ids, the categories the token
// reader reports, and the consistency of the table itself.
#include "parser/reservedwords.h"

#include <set>
#include <string>

#include <gtest/gtest.h>

namespace
{

using namespace qel;

TEST(ReservedWords, TextOfAnIdIsItsFirstRow)
{
    const struct
    {
        int id;
        const char* text;
    } rows[] = {
        {COLOR_TOKEN, "color"}, {FADE_COLOUR_TOKEN, "fade_colour"}, {90, ""},
        {COMMA_TOKEN, ", "},    {BACK_SLASH_TOKEN, "\\"},           {FLOAT_FUNCTION_TOKEN, "float function"},
        {XYZ_TOKEN, "xyz"},     {PERIOD_TOKEN, ". (period)"},       {-1, ""},
        {kTokenIdCount, ""},
    };
    for (const auto& row : rows)
        EXPECT_STREQ(Reserved_Word_Text(row.id), row.text) << row.id;
}

TEST(ReservedWords, CategoriesFollowTheIdRanges)
{
    const struct
    {
        int id;
        int category;
    } rows[] = {
        {ABS_TOKEN, FLOAT_FUNCTION_TOKEN},
        {FLOAT_IDENTIFIER_TOKEN, FLOAT_FUNCTION_TOKEN},
        {FLOAT_CONSTANT_TOKEN, FLOAT_FUNCTION_TOKEN},
        {BITWISE_OR_TOKEN, FLOAT_FUNCTION_TOKEN},
        {FLOAT_FUNCTION_TOKEN, VECTOR_FUNCTION_TOKEN},
        {VECTOR_IDENTIFIER_TOKEN, VECTOR_FUNCTION_TOKEN},
        {X_TOKEN, VECTOR_FUNCTION_TOKEN},
        {MAX_EXTENT_TOKEN, VECTOR_FUNCTION_TOKEN},
        {VECTOR_FUNCTION_TOKEN, COLOR_KEYWORD_TOKEN},
        {SRGB_TOKEN, COLOR_KEYWORD_TOKEN},
        {COLOR_KEYWORD_TOKEN, COLOR_KEYWORD_TOKEN},
        {COLOR_TOKEN, COLOR_TOKEN},
        {XYZ_TOKEN, XYZ_TOKEN},
    };
    for (const auto& row : rows)
        EXPECT_EQ(Token_Category(row.id), row.category) << row.id;
}

TEST(ReservedWords, EveryTextNamesOneIdAndFiveIdsHaveTwoSpellings)
{
    std::set<std::string> texts;
    std::set<int> ids;
    int spellings = 0;
    for (const Reserved_Word_Struct& row : Reserved_Words)
    {
        EXPECT_TRUE(texts.insert(row.Token_Name).second) << row.Token_Name;
        ASSERT_GE(row.Token_Number, 0);
        ASSERT_LT(row.Token_Number, kTokenIdCount);
        if (!ids.insert(row.Token_Number).second)
            ++spellings;
    }
    EXPECT_EQ(spellings, 5);
    for (int missing : {90, 128, 224, 284, 364})
        EXPECT_EQ(ids.count(missing), 0u) << missing;
    EXPECT_EQ(ids.size() + 5, static_cast<std::size_t>(kTokenIdCount));
}

} // namespace

// The vocabulary table: texts printed for ids, the categories the token
// reader reports, and the consistency of the table itself.
#include "parser/reservedwords.h"

#include <map>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace
{

using namespace qel;

// A row per id feeds Reserved_Word_Text, and the exact string is compared. COLOR_TOKEN has the
// spellings "color" and "colour" in the table and must print "color"; FADE_COLOUR_TOKEN must print
// "fade_colour". Reordering such a pair of table rows therefore changes the printed text and fails
// here.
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
    // EXPECT_STREQ tells a null pointer from an empty string, so 90, -1 and kTokenIdCount must all
    // give a real "" and not null.
    for (const auto& row : rows)
        EXPECT_STREQ(Reserved_Word_Text(row.id), row.text) << row.id;
}

// A category is itself a token id, so the lookup must be applied once only: ABS_TOKEN gives
// FLOAT_FUNCTION_TOKEN, but looking that result up again gives VECTOR_FUNCTION_TOKEN. Ids such as
// COLOR_TOKEN and XYZ_TOKEN are their own category.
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

TEST(ReservedWords, TextsAreUniqueAndOnlyTheColourWordsShareAnId)
{
    // A text that named two ids would make the keyword lookup ambiguous;
    // the only ids reached by two texts are the colour/color spellings.
    std::map<std::string, int> idOfText;
    std::map<int, std::set<std::string>> textsOfId;
    for (const Reserved_Word_Struct& row : Reserved_Words)
    {
        // emplace leaves an existing entry alone and returns false in second, so a repeated text
        // fails here even when both rows carry the same id.
        EXPECT_TRUE(idOfText.emplace(row.Token_Name, row.Token_Number).second) << row.Token_Name;
        textsOfId[row.Token_Number].insert(row.Token_Name);
    }
    // The sets are sorted, so the order of the spellings here does not matter; which spelling
    // comes first in the table is checked by TextOfAnIdIsItsFirstRow.
    const std::map<int, std::set<std::string>> expected = {
        {COLOR_TOKEN, {"color", "colour"}},
        {COLOR_MAP_TOKEN, {"color_map", "colour_map"}},
        {QUICK_COLOR_TOKEN, {"quick_color", "quick_colour"}},
        {USE_COLOR_TOKEN, {"use_color", "use_colour"}},
        {FADE_COLOUR_TOKEN, {"fade_colour", "fade_color"}},
    };
    // Keeping just the ids with two or more texts and comparing whole maps catches both a lost
    // spelling and a new, unplanned alias.
    std::map<int, std::set<std::string>> shared;
    for (const auto& entry : textsOfId)
        if (entry.second.size() > 1)
            shared.insert(entry);
    EXPECT_EQ(shared, expected);
}

} // namespace

namespace
{

using namespace qel;

// The token sets each "does this token start ..." question answered before
// the answers moved into one table; every id must keep its answer.
const std::set<int> kNumeric = {
    FLOAT_FUNCTION_TOKEN,       VECTOR_FUNCTION_TOKEN,      COLOR_KEYWORD_TOKEN,
    COLOR_TOKEN,                COLOUR_IDENTIFIER_TOKEN,    DASH_TOKEN,
    EXCLAMATION_TOKEN,          LEFT_ANGLE_TOKEN,           LEFT_PAREN_TOKEN,
    PLUS_TOKEN,                 U_TOKEN,                    V_TOKEN,
    UV_VECTOR_IDENTIFIER_TOKEN, VECTOR_4D_IDENTIFIER_TOKEN, FUNCTION_IDENTIFIER_TOKEN,
    VECTOR_FUNCTION_IDENTIFIER_TOKEN, SPLINE_IDENTIFIER_TOKEN,
};
// The same as kNumeric without COLOR_KEYWORD_TOKEN, COLOR_TOKEN and COLOUR_IDENTIFIER_TOKEN.
const std::set<int> kBareNumeric = {
    FLOAT_FUNCTION_TOKEN,       VECTOR_FUNCTION_TOKEN,     DASH_TOKEN,
    EXCLAMATION_TOKEN,          LEFT_ANGLE_TOKEN,          LEFT_PAREN_TOKEN,
    PLUS_TOKEN,                 U_TOKEN,                   V_TOKEN,
    UV_VECTOR_IDENTIFIER_TOKEN, VECTOR_4D_IDENTIFIER_TOKEN, FUNCTION_IDENTIFIER_TOKEN,
    VECTOR_FUNCTION_IDENTIFIER_TOKEN, SPLINE_IDENTIFIER_TOKEN,
};
// kBareNumeric with SQR_TOKEN added.
const std::set<int> kNumericRValue = {
    FLOAT_FUNCTION_TOKEN,       SQR_TOKEN,                 VECTOR_FUNCTION_TOKEN,
    DASH_TOKEN,                 EXCLAMATION_TOKEN,         LEFT_ANGLE_TOKEN,
    LEFT_PAREN_TOKEN,           PLUS_TOKEN,                U_TOKEN,
    V_TOKEN,                    UV_VECTOR_IDENTIFIER_TOKEN, VECTOR_4D_IDENTIFIER_TOKEN,
    FUNCTION_IDENTIFIER_TOKEN,  VECTOR_FUNCTION_IDENTIFIER_TOKEN, SPLINE_IDENTIFIER_TOKEN,
};
// A subset of kBareNumeric: the vector starts, such as LEFT_ANGLE_TOKEN and VECTOR_FUNCTION_TOKEN,
// are left out.
const std::set<int> kFloat = {
    FLOAT_FUNCTION_TOKEN, PLUS_TOKEN, DASH_TOKEN, LEFT_PAREN_TOKEN, EXCLAMATION_TOKEN, FUNCTION_IDENTIFIER_TOKEN,
};

// The sets hold categories, not the single words behind them: FLOAT_FUNCTION_TOKEN is in all four,
// while ABS_TOKEN is in none and must be answered with false.
TEST(ReservedWords, StartTableKeepsEveryQuestionsTokenSet)
{
    const struct
    {
        TokenStart start;
        const std::set<int>* tokens;
    } questions[] = {
        {kStartsNumeric, &kNumeric},
        {kStartsBareNumeric, &kBareNumeric},
        {kStartsNumericRValue, &kNumericRValue},
        {kStartsFloat, &kFloat},
    };
    for (const auto& question : questions)
    {
        // The loop runs two ids past either end of the range, from -2 to kTokenIdCount + 1, so
        // Token_Starts must answer false for out-of-range ids as well.
        for (int id = -2; id < kTokenIdCount + 2; ++id)
            EXPECT_EQ(Token_Starts(id, question.start), question.tokens->count(id) == 1)
                << "id " << id << ", question " << static_cast<int>(question.start);
    }
}

} // namespace

// The whole-word filter by which the scene fuzz target leaves out loops and
// macros: names that merely hold "for", "while" or "macro" stay in.
#include <string>

#include <gtest/gtest.h>

#include "parser/parsertesthelpers.h"

namespace
{

TEST(ContainsWord, FindsWholeWordsOnly)
{
    struct Row
    {
        const char* text;
        const char* word;
        bool found;
    };
    const Row rows[] = {
        {"#for (I, 0, 9)", "for", true},
        {"#while (1) #end", "while", true},
        {"#macro M() #end", "macro", true},
        {"# for", "for", true},
        {"for", "for", true},
        {"object { A transform { T } }", "for", false},
        {"#declare F = \"format\";", "for", false},
        {"#declare uniform_x = 1;", "for", false},
        {"#declare for_each = 1;", "for", false},
        {"#declare whileX = 1;", "while", false},
        {"#declare macros = 1;", "macro", false},
        {"transform { } #for (I,0,1) #end", "for", true},
        {"", "for", false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(parsertest::ContainsWord(row.text, row.word), row.found) << row.text << " / " << row.word;
}

} // namespace

// The catalogue of message codes: within each list every code has one name,
// so no two names can silently stand for the same four characters.
#include "qelms/messagecatalogue.h"

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <string>

namespace
{

// Takes the code apart from the highest byte down, with shifts of 24, 16, 8 and 0, so 0x52514330
// gives "RQC0".
std::string Text(QELMSType code)
{
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i)
        text[i] = char((code >> (24 - 8 * i)) & 0xFF);
    return text;
}

// The array is taken by reference so that N is deduced and the loop covers the whole list without
// a separate count.
template <std::size_t N>
void ExpectOneNamePerCode(const char* list, const qel::CatalogueEntry (&entries)[N])
{
    std::map<QELMSType, const char*> seen;
    for (const qel::CatalogueEntry& entry : entries)
    {
        for (char c : Text(entry.code))
            EXPECT_TRUE(std::isprint(static_cast<unsigned char>(c))) << list << " " << entry.name;
        // On a duplicate, emplace keeps the older entry and returns it, which lets the message
        // give both names. The map is new for each call, so two lists may share a code.
        const auto inserted = seen.emplace(entry.code, entry.name);
        EXPECT_TRUE(inserted.second) << list << ": '" << Text(entry.code) << "' is both " << inserted.first->second
                                     << " and " << entry.name;
    }
}

TEST(MessageCatalogue, EachCodeOfAListHasOneName)
{
    ExpectOneNamePerCode("message classes", qel::MessageClassCatalogue);
    ExpectOneNamePerCode("message identifiers", qel::MessageIdentifierCatalogue);
    ExpectOneNamePerCode("object classes", qel::ObjectClassCatalogue);
    ExpectOneNamePerCode("message keys", qel::MessageKeyCatalogue);
}

TEST(MessageCatalogue, NumberedRadiosityKeysEndInTheirDepth)
{
    for (int d = 0; d < 5; ++d)
    {
        const std::string digit(1, char('0' + d));
        EXPECT_EQ(Text(qel::msgkey::RadiosityQueriesDepth[d]), "RQC" + digit);
        EXPECT_EQ(Text(qel::msgkey::RadiositySamplesFinalDepth[d]), "RSF" + digit);
        EXPECT_EQ(Text(qel::msgkey::RadiosityWeightDepth[d]), "RWt" + digit);
        // Passes count from 1 but the array from 0: pass 3 at depth 2 is [2][2] and must read
        // "RS32".
        for (int pass = 1; pass <= 5; ++pass)
            EXPECT_EQ(Text(qel::msgkey::RadiositySamplesPassDepth[pass - 1][d]), "RS" + std::to_string(pass) + digit);
    }
    // This index runs to 5 inclusive, six keys, unlike the five depths above.
    for (int k = 0; k <= 5; ++k)
        EXPECT_EQ(Text(qel::msgkey::RadiosityBlocksPassedTest[k]), "ROc" + std::to_string(k));
}

} // namespace

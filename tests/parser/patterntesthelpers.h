// Helpers of the pattern, warp and blend-map tests: runs a scene of
// declarations with the parser's default texture in place and lets the test
// look at the declared values before the parser goes.
#ifndef QEL_TESTS_PARSER_PATTERNTESTHELPERS_H
#define QEL_TESTS_PARSER_PATTERNTESTHELPERS_H

#include <functional>
#include <string>
#include <vector>

#include "core/material/normal.h"
#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "parser/parser.h"
#include "parser/parsertesthelpers.h"

namespace patterntest
{

/// What a run of declarations left.
struct Outcome
{
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;

    bool Warned(const std::string& text) const
    {
        for (const std::string& w : warnings)
            if (w == text)
                return true;
        return false;
    }
};

/// The value of a global identifier of the given kind, or null.
inline const void* Global(const qel::Parser& p, const char* name, int kind)
{
    if (p.Table_Level < 1 || p.Tables[1] == nullptr)
        return nullptr;
    for (const qel::SymbolEntry* bucket : p.Tables[1]->Table)
        for (const qel::SymbolEntry* entry = bucket; entry != nullptr; entry = entry->next)
            if (std::string(entry->Token_Name) == name)
                return entry->Token_Number == kind ? entry->Data : nullptr;
    return nullptr;
}

inline const qel::Pigment_Struct* Pigment(const qel::Parser& p, const char* name)
{
    return static_cast<const qel::Pigment_Struct*>(Global(p, name, qel::PIGMENT_IDENTIFIER_TOKEN));
}
inline const qel::Tnormal_Struct* Normal(const qel::Parser& p, const char* name)
{
    return static_cast<const qel::Tnormal_Struct*>(Global(p, name, qel::NORMAL_IDENTIFIER_TOKEN));
}
inline const qel::Texture_Struct* Texture(const qel::Parser& p, const char* name)
{
    return static_cast<const qel::Texture_Struct*>(Global(p, name, qel::TEXTURE_IDENTIFIER_TOKEN));
}

/// Runs the scene's declarations (and any top-level "#" directives) with a
/// default texture of a default pigment and finish and no normal; `inspect`
/// sees the parser afterwards, also after an error.
inline Outcome Declare(const std::string& scene, const std::function<void(const qel::Parser&)>& inspect = {},
                       const std::function<void(parsertest::MemorySceneData&)>& setup = {})
{
    parsertest::ParserHarness harness(scene, setup);
    Outcome outcome;
    outcome.ok = harness.Open(
        [](qel::Parser& p)
        {
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            for (;;)
            {
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    break;
                if (p.Token.Token_Id != qel::DECLARE_TOKEN)
                    p.Error("Test scenes hold declarations only.");
                p.Parse_Declare(false, true);
            }
        });
    outcome.error = harness.error;
    for (std::string text : harness.Texts(qel::msgid::Warning))
    {
        for (char& c : text)
            if (c == '\n')
                c = ' ';
        outcome.warnings.push_back(text);
    }
    if (inspect)
        inspect(*harness.parser);
    return outcome;
}

} // namespace patterntest

#endif

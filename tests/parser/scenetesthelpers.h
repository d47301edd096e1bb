// Helpers of the scene-construction tests: a whole parse of a scene text on
// the calling thread, with what the front end was told and the scene data
// it left (kept alive for inspection), and the parse of one object statement
// through the object dispatcher.
#ifndef QEL_TESTS_PARSER_SCENETESTHELPERS_H
#define QEL_TESTS_PARSER_SCENETESTHELPERS_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/material/pigment.h"
#include "core/material/texture.h"
#include "core/shape/object.h"
#include "parser/parsertesthelpers.h"

namespace parsertest
{

/// A message text as the front end prints it: every line feed a blank.
inline std::string Cleaned(std::string text)
{
    for (char& c : text)
        if (c == '\n')
            c = ' ';
    return text;
}

/// What a whole parse produced.
struct SceneOutcome
{
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
    std::shared_ptr<MemorySceneData> scene;

    bool Warned(const std::string& text) const
    {
        for (const std::string& w : warnings)
            if (w == Cleaned(text))
                return true;
        return false;
    }
    bool PossiblyErred(const std::string& text) const
    {
        for (const std::string& w : possibleErrors)
            if (w == Cleaned(text))
                return true;
        return false;
    }
};

/// Runs Parser::Run on `scene` ("#version 3.7;" is not added).
inline SceneOutcome
ParseScene(const std::string& scene,
           const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    SceneOutcome outcome;
    {
        ParserHarness harness(scene, setup);
        outcome.ok = harness.Try([](qel::Parser& p) { p.Run(); });
        outcome.error = harness.error;
        outcome.warnings = harness.Texts(qel::msgid::Warning);
        outcome.possibleErrors = harness.Texts(qel::msgid::PossibleError);
        outcome.scene = harness.sceneData;
    }
    return outcome;
}

/// One object statement read through Parse_Object, before post-processing,
/// with the parser's default texture in place.
struct ObjectOutcome
{
    bool ok = false;
    std::string error;
    std::vector<std::string> warnings;
    qel::ObjectPtr object;

    bool Warned(const std::string& text) const
    {
        for (const std::string& w : warnings)
            if (w == Cleaned(text))
                return true;
        return false;
    }
};

/// Reads one object statement of `text` through Parse_Object, after the
/// declarations and directives before it.
inline ObjectOutcome
ParseObject(const std::string& text,
            const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    ObjectOutcome outcome;
    ParserHarness harness(text, setup);
    outcome.ok = harness.Open(
        [&](qel::Parser& p)
        {
            p.Default_Texture.reset(qel::Create_Texture());
            p.Default_Texture->Pigment = qel::Create_Pigment();
            p.Default_Texture->Finish = qel::Create_Finish();
            outcome.object.reset(p.Parse_Object());
        });
    outcome.error = harness.error;
    outcome.warnings = harness.Texts(qel::msgid::Warning);
    return outcome;
}

} // namespace parsertest

#endif

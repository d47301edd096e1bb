// Helpers of the directive, macro and user-file tests: a scene is read token
// by token, so a test sees exactly what the statement parsers would see once
// the directives have run, and what the parser reported on the way. Files
// that a scene includes, calls macros from or reads and writes live in a
// temporary folder made by the test, with a session whose access checks the
// test controls.
#ifndef QEL_TESTS_PARSER_DIRECTIVETESTHELPERS_H
#define QEL_TESTS_PARSER_DIRECTIVETESTHELPERS_H

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "base/test_session.h"
#include "parser/parsertesthelpers.h"
#include "support/test_support.h"

namespace parsertest
{

/// The text of the current token: the value of a float, vector or string
/// identifier, a string literal in quotes, otherwise the token's own text.
inline std::string Current_Token_Text(const qel::Parser& p)
{
    const auto& token = p.Token;
    char buffer[128];
    if (token.Token_Id == qel::FLOAT_FUNCTION_TOKEN && token.Function_Id == qel::FLOAT_IDENTIFIER_TOKEN &&
        token.Data != nullptr)
    {
        std::snprintf(buffer, sizeof(buffer), "%g", *static_cast<const double*>(token.Data));
        return buffer;
    }
    if (token.Token_Id == qel::VECTOR_FUNCTION_TOKEN && token.Function_Id == qel::VECTOR_IDENTIFIER_TOKEN &&
        token.Data != nullptr)
    {
        const qel::Vector3d& v = *static_cast<const qel::Vector3d*>(token.Data);
        std::snprintf(buffer, sizeof(buffer), "<%g,%g,%g>", v[0], v[1], v[2]);
        return buffer;
    }
    if (token.Token_Id == qel::STRING_IDENTIFIER_TOKEN && token.Data != nullptr)
    {
        std::string text = "\"";
        for (const qel_base::UCS2* c = static_cast<const qel_base::UCS2*>(token.Data); *c != 0; ++c)
            text += static_cast<char>(*c);
        return text + "\"";
    }
    if (token.Token_Id == qel::STRING_LITERAL_TOKEN)
        return "\"" + std::string(token.Token_String) + "\"";
    return token.Token_String != nullptr ? token.Token_String : "";
}

/// What a scene produced: the tokens after the directives, joined by
/// blanks, and what the front end was told.
struct Scanned
{
    bool ok = false;
    std::string tokens;
    std::string error; ///< the error that ended the parse ("" when none)
    int code = 0;      ///< the code of the exception that ended it
    Report errorReport;
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
    std::vector<std::string> debug;
};

/// Opens the scene and reads every token up to its end. `setup` prepares
/// the scene data, `check` looks at the parser before it goes.
inline Scanned Scan(const std::string& scene,
                    const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>(),
                    const std::function<void(qel::Parser&)>& check = std::function<void(qel::Parser&)>())
{
    ParserHarness harness(scene, setup);
    Scanned result;
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            // What Run prepares before the frame: the brace stack of the
            // statements (array initialisers use it too).
            p.Brace_Stack.reset(new std::int32_t[qel::Parser::kMaxBraceNesting]);
            p.Brace_Index = 0;
            for (;;)
            {
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    break;
                if (!result.tokens.empty())
                    result.tokens += ' ';
                result.tokens += Current_Token_Text(p);
            }
        });
    harness.parser->Debug_Stream.Flush();
    result.error = harness.error;
    result.code = harness.code;
    for (const Report& report : harness.Collect())
    {
        if (report.identifier == qel::msgid::Error)
            result.errorReport = report;
        else if (report.identifier == qel::msgid::Warning)
            result.warnings.push_back(report.text);
        else if (report.identifier == qel::msgid::PossibleError)
            result.possibleErrors.push_back(report.text);
        else if (report.identifier == qel::msgid::Debug)
            result.debug.push_back(report.fullText);
    }
    if (check)
        check(*harness.parser);
    return result;
}

/// A temporary folder for the files of a scene, with a session that allows
/// every access, or refuses every access inside the folder.
class SceneFolder
{
public:
    explicit SceneFolder(bool refuseInside = false) : session(refuseInside ? dir.path() : std::string()) {}

    /// Writes a file into the folder; returns its full name.
    std::string Write(const std::string& name, const std::string& text) const { return dir.write(name, text); }
    std::string Path(const std::string& name) const { return dir.file(name); }
    std::string Read(const std::string& name) const { return qeltest::ReadFile(dir.file(name)); }

    /// Scans a scene whose files are looked up in the folder.
    Scanned Scan(const std::string& scene,
                 const std::function<void(qel::Parser&)>& check = std::function<void(qel::Parser&)>()) const
    {
        const std::string folder = dir.path();
        return parsertest::Scan(
            scene, [folder](MemorySceneData& data) { data.folder = folder; }, check);
    }

    qeltest::TempDir dir;
    qeltest::TestSession session;
};

} // namespace parsertest

#endif

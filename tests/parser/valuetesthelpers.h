// Helpers of the declaration, colour, string and spline tests: a scene is run
// statement by statement (its #declare and #local statements executed), and
// the identifiers it leaves at the global level are described as short
// texts, so that a table row can state a whole value in one string.
#ifndef QEL_TESTS_PARSER_VALUETESTHELPERS_H
#define QEL_TESTS_PARSER_VALUETESTHELPERS_H

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/material/blendmap.h"
#include "core/math/spline.h"
#include "parsertesthelpers.h"

namespace parsertest
{

/// A number as the tables write it ("%g").
inline std::string Number_Text(double value)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%g", value);
    return text;
}

/// A 16-bit string: ASCII as it is, every other unit as \uXXXX.
inline std::string UCS2_Text(const qel_base::UCS2* text)
{
    std::string result;
    for (const qel_base::UCS2* p = text; *p != 0; ++p)
    {
        if (*p >= 32 && *p < 127)
            result += static_cast<char>(*p);
        else
        {
            char unit[8];
            std::snprintf(unit, sizeof(unit), "\\u%04X", static_cast<unsigned>(*p));
            result += unit;
        }
    }
    return result;
}

inline std::string Components_Text(const double* values, int count)
{
    std::string text = "<";
    for (int i = 0; i < count; ++i)
        text += (i > 0 ? "," : "") + Number_Text(values[i]);
    return text + ">";
}

inline std::string Colour_Text(const qel_base::TransColour& c)
{
    const double values[5] = {c.red(), c.green(), c.blue(), c.filter(), c.transmit()};
    return "rgbft" + Components_Text(values, 5);
}

/// A spline: its kind, terms and entries (parameter: values in its terms).
inline std::string Spline_Text(const qel::GenericSpline* spline)
{
    const char* kind = dynamic_cast<const qel::NaturalSpline*>(spline)       ? "natural"
                       : dynamic_cast<const qel::CatmullRomSpline*>(spline) ? "cubic"
                       : dynamic_cast<const qel::QuadraticSpline*>(spline)  ? "quadratic"
                                                                             : "linear";
    std::string text = std::string(kind) + "/" + std::to_string(spline->Terms()) + " {";
    bool first = true;
    for (const qel::SplineEntry& entry : spline->Entries())
    {
        text += (first ? "" : " ") + Number_Text(entry.par) + ":" + Components_Text(entry.vec, spline->Terms());
        first = false;
    }
    return text + "}";
}

/// The value of an identifier of the given kind, as the tables write it.
inline std::string Value_Text(int kind, const void* data)
{
    using namespace qel;
    if (data == nullptr)
        return kind == UNDECLARED_IDENTIFIER_TOKEN ? "undeclared" : "null";
    switch (kind)
    {
    case FLOAT_IDENTIFIER_TOKEN:
        return Number_Text(*static_cast<const double*>(data));
    case UV_VECTOR_IDENTIFIER_TOKEN:
    {
        const Vector2d& v = *static_cast<const Vector2d*>(data);
        const double values[2] = {v[0], v[1]};
        return "uv" + Components_Text(values, 2);
    }
    case VECTOR_IDENTIFIER_TOKEN:
    {
        const Vector3d& v = *static_cast<const Vector3d*>(data);
        const double values[3] = {v[0], v[1], v[2]};
        return Components_Text(values, 3);
    }
    case VECTOR_4D_IDENTIFIER_TOKEN:
        return "4d" + Components_Text(static_cast<const double*>(data), 4);
    case COLOUR_IDENTIFIER_TOKEN:
        return Colour_Text(*static_cast<const qel_base::TransColour*>(data));
    case STRING_IDENTIFIER_TOKEN:
        return "\"" + UCS2_Text(static_cast<const qel_base::UCS2*>(data)) + "\"";
    case SPLINE_IDENTIFIER_TOKEN:
        return Spline_Text(static_cast<const qel::SharedSpline*>(data)->get());
    case COLOUR_MAP_IDENTIFIER_TOKEN:
    {
        const ColourBlendMap& map = **static_cast<const ColourBlendMapPtr*>(data);
        std::string text = "map" + std::to_string(map.blendMode) + " {";
        bool first = true;
        for (const ColourBlendMap::Entry& entry : map.Blend_Map_Entries)
        {
            text += (first ? "" : " ") + Number_Text(entry.value) + ":" + Colour_Text(entry.Vals);
            first = false;
        }
        return text + "}";
    }
    case ARRAY_IDENTIFIER_TOKEN:
    {
        const Parser::ArrayRecord& array = *static_cast<const Parser::ArrayRecord*>(data);
        std::string text = "array";
        for (int d = 0; d <= array.maxDim; ++d)
            text += "[" + std::to_string(array.Sizes[d]) + "]";
        text += " {";
        if (array.DataPtrs.size() > 64)
        {
            // A large array lists the elements that are set, with their
            // indices.
            bool first = true;
            array.DataPtrs.ForEachSet(
                [&](std::size_t i, void* element)
                {
                    text += (first ? "" : ",") + std::to_string(i) + ":" + Value_Text(array.Type_, element);
                    first = false;
                });
            return text + "}";
        }
        for (std::size_t i = 0; i < array.DataPtrs.size(); ++i)
            text +=
                (i > 0 ? "," : "") +
                (array.DataPtrs.Get(i) == nullptr ? std::string("-") : Value_Text(array.Type_, array.DataPtrs.Get(i)));
        return text + "}";
    }
    case PARAMETER_IDENTIFIER_TOKEN:
        return "reference";
    default:
        return "kind " + std::to_string(kind);
    }
}

/// What a scene left behind.
struct SceneResult
{
    bool ok = false;
    std::string error; ///< the error that ended the parse ("" when none)
    std::vector<std::string> warnings;
    std::vector<std::string> possibleErrors;
    /// The global identifiers (level 1) by name, as Value_Text writes them.
    std::map<std::string, std::string> globals;
    /// The tokens that were not part of a declaration, joined by blanks.
    std::string rest;
    std::uint8_t experimentalFlags = 0;

    /// The value of a global, or "absent".
    std::string operator[](const std::string& name) const
    {
        const auto found = globals.find(name);
        return found == globals.end() ? "absent" : found->second;
    }
};

/// Runs the scene: every "#declare" and "#local" is executed, every other
/// token is collected. `setup` prepares the scene data (files, gamma,
/// character set, language version) before the parser is made.
inline SceneResult Run_Scene(const std::string& scene,
                             const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    ParserHarness harness(scene, setup);
    SceneResult result;
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            for (;;)
            {
                p.Read_Token();
                const int id = p.Token.Token_Id;
                if (id == qel::END_OF_FILE_TOKEN)
                    break;
                // Where the token reader gives the directive word back, the
                // declaration is run here as the directive would run it.
                if (id == qel::DECLARE_TOKEN || id == qel::LOCAL_TOKEN)
                {
                    p.Parse_Declare(id == qel::LOCAL_TOKEN, true);
                    continue;
                }
                if (!result.rest.empty())
                    result.rest += ' ';
                result.rest += p.Token.Token_String != nullptr ? p.Token.Token_String : "";
            }
        });
    result.error = harness.error;
    for (const Report& report : harness.Collect())
    {
        if (report.identifier == qel::msgid::Warning)
            result.warnings.push_back(report.text);
        else if (report.identifier == qel::msgid::PossibleError)
            result.possibleErrors.push_back(report.text);
    }
    qel::Parser& p = *harness.parser;
    result.experimentalFlags = p.Experimental_Flags;
    if (p.Table_Level >= 1 && p.Tables[1] != nullptr)
        for (const qel::SymbolEntry* bucket : p.Tables[1]->Table)
            for (const qel::SymbolEntry* entry = bucket; entry != nullptr; entry = entry->next)
                if (result.globals.count(entry->Token_Name) == 0)
                    result.globals[entry->Token_Name] = Value_Text(entry->Token_Number, entry->Data);
    return result;
}

/// Scene data changes for the tables.
inline std::function<void(MemorySceneData&)> With_Version(int version)
{
    return [version](MemorySceneData& data)
    {
        data.LanguageVersion = version;
        data.LanguageVersionSet = true;
    };
}

} // namespace parsertest

#endif

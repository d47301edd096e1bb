// Evaluation of one expression of a scene text with the parser's readers,
// with a few identifiers of every numeric kind declared, for the tables of
// the expression and built-in function tests.
#ifndef QEL_TESTS_PARSER_EXPRESSIONTESTHELPERS_H
#define QEL_TESTS_PARSER_EXPRESSIONTESTHELPERS_H

#include <functional>
#include <string>
#include <vector>

#include "base/colour.h"
#include "core/shape/sphere.h"
#include "parsertesthelpers.h"

namespace parsertest
{

enum Reader
{
    AsFloat,      ///< Parse_Float
    AsVector,     ///< Parse_Vector
    AsExpression, ///< Parse_Expression (any size)
    AsOptional,   ///< Parse_Optional_Float with default 1.0
    AsSigned,     ///< Parse_Signed_Number
    AsScale,      ///< Parse_Scale_Vector
};

struct Evaluation
{
    bool ok = false;
    std::vector<double> values; ///< as many as the result has components
    std::string error;
    std::vector<std::string> warnings; ///< warnings and possible errors, in order
    std::string next;                  ///< text of the token after the expression
};

/// Declares, at level 1: F = 2.5, V = <1, 2, 3>, UV = <4, 5>, C = colour
/// (1, 0, 0, 0, 0.5), A = an empty 2 x 3 array, S = the unit sphere, P = a
/// unit sphere marked as a patch, N = a vector identifier <9, 9, 9>.
inline void DeclareFixtures(qel::Parser& p)
{
    using namespace qel;
    p.Add_Symbol(1, "F", FLOAT_IDENTIFIER_TOKEN)->Data = new double(2.5);
    p.Add_Symbol(1, "V", VECTOR_IDENTIFIER_TOKEN)->Data = new Vector3d(1, 2, 3);
    p.Add_Symbol(1, "N", VECTOR_IDENTIFIER_TOKEN)->Data = new Vector3d(9, 9, 9);
    p.Add_Symbol(1, "UV", UV_VECTOR_IDENTIFIER_TOKEN)->Data = new Vector2d(4, 5);
    p.Add_Symbol(1, "C", COLOUR_IDENTIFIER_TOKEN)->Data = new qel_base::TransColour(1.0f, 0.0f, 0.0f, 0.0f, 0.5f);
    Parser::ArrayRecord* array = new Parser::ArrayRecord();
    array->maxDim = 1;
    array->Type_ = EMPTY_ARRAY_TOKEN;
    array->Total = 6;
    array->Sizes[0] = 2;
    array->Sizes[1] = 3;
    array->Mags[0] = 3;
    array->Mags[1] = 1;
    array->DataPtrs.Assign(6);
    p.Add_Symbol(1, "A", ARRAY_IDENTIFIER_TOKEN)->Data = array;
    Sphere* sphere = new Sphere();
    sphere->Compute_BBox();
    p.Add_Symbol(1, "S", OBJECT_IDENTIFIER_TOKEN)->Data = sphere;
    Sphere* patch = new Sphere();
    patch->TypeBits |= PatchObjectType;
    p.Add_Symbol(1, "P", OBJECT_IDENTIFIER_TOKEN)->Data = patch;
}

/// Reads one expression of `text` with the reader; `setup` adjusts the
/// scene data before the parser is made.
inline Evaluation Evaluate(const std::string& text, Reader reader,
                           const std::function<void(MemorySceneData&)>& setup = std::function<void(MemorySceneData&)>())
{
    ParserHarness harness(text, setup);
    Evaluation result;
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            DeclareFixtures(p);
            switch (reader)
            {
            case AsFloat:
                result.values = {p.Parse_Float()};
                break;
            case AsVector:
            case AsScale:
            {
                qel::Vector3d v;
                if (reader == AsVector)
                    p.Parse_Vector(v);
                else
                    p.Parse_Scale_Vector(v);
                result.values = {v[0], v[1], v[2]};
                break;
            }
            case AsExpression:
            {
                qel::Parser::EXPRESS values;
                const int terms = p.Parse_Expression(values);
                result.values.assign(values, values + terms);
                break;
            }
            case AsOptional:
                result.values = {p.Parse_Optional_Float(1.0)};
                break;
            case AsSigned:
                result.values = {p.Parse_Signed_Number()};
                break;
            }
            p.Read_Token();
            result.next = p.Token.Token_Id == qel::END_OF_FILE_TOKEN ? "" : p.Token.Token_String;
        });
    result.error = harness.error;
    for (const Report& report : harness.Collect())
        if (report.identifier == qel::msgid::Warning || report.identifier == qel::msgid::PossibleError)
            result.warnings.push_back(report.text);
    return result;
}

} // namespace parsertest

#endif

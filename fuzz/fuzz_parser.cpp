// Feeds arbitrary bytes and mutated scene text to the parser as a scene file.
// The first byte picks the reader that runs over the rest until the end of
// the file or an error: the token reader alone, float expressions, vectors,
// or expressions of any size separated by optional commas. A few identifiers
// of every numeric kind (F, V, N, UV, C, A, S, P) are declared, so that
// selectors, subscripts and the object queries are reached too. Parse errors
// are the expected outcome of most inputs; crashes, leaks and undefined
// behaviour are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/parser/expressiontesthelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const unsigned mode = size > 0 ? data[0] % 4 : 0;
    const std::string scene(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0), size > 0 ? size - 1 : 0);

    parsertest::ParserHarness harness(scene);
    harness.Open(
        [mode](qel::Parser& p)
        {
            parsertest::DeclareFixtures(p);
            // A scene may loop for ever (#while with a condition that never
            // changes): the reading stops after a fixed number of items.
            for (int items = 0; items < 100000; ++items)
            {
                p.Read_Token();
                if (p.Token.Token_Id == qel::END_OF_FILE_TOKEN)
                    return;
                if (mode == 0)
                    continue;
                p.Unget_Token();
                qel::Vector3d v;
                qel::Parser::EXPRESS values;
                switch (mode)
                {
                case 1:
                    p.Parse_Float();
                    break;
                case 2:
                    p.Parse_Vector(v);
                    break;
                default:
                    p.Parse_Expression(values);
                    break;
                }
                p.Parse_Comma();
            }
        });
    // Everything the parser reported is taken in, so nothing piles up.
    harness.Collect();
    return 0;
}

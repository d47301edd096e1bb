// Feeds arbitrary bytes and mutated scene text to a whole parse: the frame
// loop, global settings, default blocks, object statements with their
// modifiers, bounding and clipping lists, transformations, CSG and light
// groups, and the post-processing and insertion of every object. Parse
// errors are the expected outcome of most inputs; crashes, hangs, leaks,
// double frees and undefined behaviour are not.
#include <cstddef>
#include <cstdint>
#include <string>

#include "tests/parser/parsertesthelpers.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string scene(reinterpret_cast<const char*>(data), size);
    // Loops and macros can run forever by design; the directive fuzzing
    // covers them, this target the statements. Only the whole words are
    // skipped, so that "transform", "uniform" and the like are still fuzzed.
    for (const char* word : {"while", "for", "macro"})
        if (parsertest::ContainsWord(scene, word))
            return 0;
    parsertest::ParserHarness harness(scene);
    harness.Try([](qel::Parser& p) { p.Run(); });
    return 0;
}

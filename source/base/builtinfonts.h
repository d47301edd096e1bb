// The TrueType fonts stored in the program, which the text shape reads
// through a memory stream when a scene names no font file.
#ifndef QEL_BASE_BUILTINFONTS_H
#define QEL_BASE_BUILTINFONTS_H

#include <cstdint>

namespace qel_base
{

/// A block of built-in bytes.
struct BuiltinBlock
{
    const unsigned char* data;
    std::uint64_t size;
};

/// The built-in font of a number: 1, 2 and 3 are the three proportional
/// fonts, any other number the minimal font.
BuiltinBlock GetBuiltinFont(int number);

} // namespace qel_base

#endif

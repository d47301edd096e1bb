// The table of built-in fonts. No font bytes are linked in yet: every entry
// is empty, so a memory stream over one reads as an empty stream whose first
// read fails. The font data fills the four entries.
#include "base/builtinfonts.h"

namespace qel_base
{

namespace
{

// Fonts 1, 2 and 3, then the minimal font that any other number selects.
const BuiltinBlock kFonts[4] = {
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
    {nullptr, 0},
};

} // namespace

BuiltinBlock GetBuiltinFont(int number)
{
    return (number >= 1 && number <= 3) ? kFonts[number - 1] : kFonts[3];
}

} // namespace qel_base

// The table of built-in fonts. Their bytes are generated at build time
// (cmake/BuiltinFonts.cmake): font 1 is DejaVu Serif and font 2 DejaVu Sans,
// both with their kerning pairs, font 3 DejaVu Sans Bold without kerning,
// each cut to the printable Latin-1 characters; the minimal font that any
// other number selects holds five glyphs of DejaVu Sans (the missing-glyph
// box, the space, '-', '.' and '?').
#include "base/builtinfonts.h"

namespace qel_base
{

/// Fonts 1, 2 and 3, then the minimal font (defined in the generated source).
extern const BuiltinBlock kBuiltinFontData[4];

BuiltinBlock GetBuiltinFont(int number)
{
    return (number >= 1 && number <= 3) ? kBuiltinFontData[number - 1] : kBuiltinFontData[3];
}

} // namespace qel_base

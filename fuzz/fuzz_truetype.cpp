// Feeds arbitrary bytes to the TrueType font reader as a font file, lays a
// string out with its glyphs and sends a few rays through each glyph object:
// a damaged font must end in an exception and never crash, hang, leak or
// read out of bounds, and whatever outlines it yields must be safe to trace.
// The input's size picks the character set, so that every "cmap" preference
// order is tried.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/exception.h"
#include "base/fileinputoutput.h"
#include "core/render/ray.h"
#include "core/render/tracethreaddata.h"
#include "core/shape/csg.h"
#include "core/shape/textshape.h"
#include "core/shape/truetype.h"

namespace
{

/// A text union that frees its glyph objects however the build ends.
struct TextUnion
{
    qel::CSGUnion text;
    ~TextUnion() { qel::Free_Objects(text.Children); }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::unique_ptr<qel_base::IStream> stream(new qel_base::IMemStream(data, size));
    qel::FontFile font(u"fuzz.ttf", std::move(stream), std::int32_t(size % 4));
    try
    {
        TextUnion text;
        qel::Build_Text_Object(&text.text, &font, u"Ag \u00e9\u263a", 0.5, qel::Vector3d(0.05, 0.0, 0.0));

        qel::TraceThreadData thread(nullptr);
        qel::IntersectionStack hits;
        const qel::Vector3d directions[] = {{0.0, 0.0, 1.0}, {1.0, 0.0, 0.0}, {0.6, 0.48, 0.64}};
        for (qel::ObjectBase* glyph : text.text.Children)
        {
            // Aimed at the middle of the glyph's box.
            const qel::BoundingBox& box = glyph->BBox;
            const qel::Vector3d centre(box.Lower[0] + 0.5 * box.Size[0], box.Lower[1] + 0.5 * box.Size[1],
                                       box.Lower[2] + 0.5 * box.Size[2]);
            for (const qel::Vector3d& direction : directions)
            {
                const qel::Vector3d origin = centre - 2.0 * direction;
                glyph->All_Intersections(qel::Ray(nullptr, origin, direction), hits, &thread);
                glyph->Inside(origin + 2.0 * direction, &thread);
                hits.clear();
            }
        }
    }
    catch (const qel_base::Exception&)
    {
    }
    return 0;
}

// The text statement: one glyph object per character from a font file found
// through the back end, the scene's font cache (one entry per file, re-opened
// on each later use), the small rotation every text union carries, the
// version check of old scenes, the errors of a bad font keyword and a
// missing font file, and the fonts built into the program.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/math/transform.h"
#include "core/shape/csg.h"
#include "core/shape/textshape.h"
#include "core/shape/truetype.h"
#include "core/shape/truetype_font_builder.h"
#include "parser/scenetesthelpers.h"
#include "valuetesthelpers.h"

namespace
{

using parsertest::MemorySceneData;

/// 'A' and 'B' as rectangles, and the space.
std::string Font_Bytes()
{
    fonttest::Font f;
    f.glyphs.resize(4);
    f.glyphs[0].contours = {fonttest::Rectangle(0, 0, 500, 700)};
    f.glyphs[1].contours = {fonttest::Rectangle(100, 0, 600, 700)};
    f.glyphs[2].contours = {fonttest::Rectangle(50, 0, 550, 700)};
    f.glyphs[3].advance = 250;
    f.cmaps.push_back({3, 1, 4, {{'A', 1}, {'B', 2}, {' ', 3}}});
    return fonttest::Build(f);
}

/// One statement read through the object dispatcher, with the font file in
/// the scene's files; keeps the scene data for the font cache.
struct ParsedText
{
    bool ok = false;
    std::string error;
    std::int64_t errorLine = -1;
    std::vector<qel::ObjectPtr> objects;
    std::shared_ptr<MemorySceneData> scene;
};

ParsedText Parse_Texts(const std::string& text, int statements = 1)
{
    const std::string font = Font_Bytes();
    parsertest::ParserHarness harness(text, [&](MemorySceneData& scene) { scene.files[u"font.ttf"] = font; });
    ParsedText result;
    result.ok = harness.Open(
        [&](qel::Parser& p)
        {
            for (int i = 0; i < statements; ++i)
                result.objects.emplace_back(p.Parse_Object());
        });
    result.error = harness.error;
    for (const parsertest::Report& report : harness.Collect())
        if (report.identifier == qel::msgid::Error)
            result.errorLine = report.line;
    result.scene = harness.sceneData;
    return result;
}

std::size_t Lookups_Of(const MemorySceneData& scene, const std::u16string& name)
{
    std::size_t count = 0;
    for (const qel_base::UCS2String& asked : scene.lookups)
        if (asked == name)
            ++count;
    return count;
}

} // namespace

TEST(TextStatement, OneGlyphObjectPerCharacter)
{
    const ParsedText parsed = Parse_Texts("text { ttf \"font.ttf\", \"AB A\", 0.5, 0 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto* text = dynamic_cast<const qel::CSGUnion*>(parsed.objects[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->SplitUnion, 1);
    ASSERT_EQ(text->Children.size(), 4u);
    for (const qel::ObjectBase* child : text->Children)
    {
        const auto* glyph = dynamic_cast<const qel::TrueType*>(child);
        ASSERT_NE(glyph, nullptr);
        EXPECT_DOUBLE_EQ(glyph->Depth, 0.5);
    }
    ASSERT_EQ(parsed.scene->Fonts.size(), 1u);
    EXPECT_EQ(parsed.scene->Fonts[0]->FileName, u"font.ttf");
}

TEST(TextStatement, EmptyStringGivesAnEmptyUnion)
{
    const ParsedText parsed = Parse_Texts("text { ttf \"font.ttf\" \"\" 1 0 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto* text = dynamic_cast<const qel::CSGUnion*>(parsed.objects[0].get());
    ASSERT_NE(text, nullptr);
    EXPECT_TRUE(text->Children.empty());
}

TEST(TextStatement, FontFileIsCachedAndReopened)
{
    const ParsedText parsed =
        Parse_Texts("text { ttf \"font.ttf\" \"A\" 1 0 }\ntext { ttf \"font.ttf\" \"B\" 1 0 translate x }", 2);
    ASSERT_TRUE(parsed.ok) << parsed.error;
    ASSERT_EQ(parsed.scene->Fonts.size(), 1u);
    // Found once, then looked up again to re-open the closed stream.
    EXPECT_EQ(Lookups_Of(*parsed.scene, u"font.ttf"), 2u);
    const auto* second = dynamic_cast<const qel::CSGUnion*>(parsed.objects[1].get());
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->Children.size(), 1u);
}

TEST(TextStatement, UnionCarriesTheSmallRotation)
{
    const ParsedText parsed = Parse_Texts("text { ttf \"font.ttf\" \"A\" 1 0 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    const auto* text = dynamic_cast<const qel::CSGUnion*>(parsed.objects[0].get());
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->Children.size(), 1u);
    const qel::Transform* placed = text->Children[0]->ShapeTransform.get();
    ASSERT_NE(placed, nullptr);
    qel::Transform expected;
    qel::Make_Rotation_Transform(&expected, qel::Vector3d(0.001, 0.001, 0.001));
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            EXPECT_NEAR(placed->matrix[r][c], expected.matrix[r][c], 1e-12) << r << "," << c;
    EXPECT_NE(placed->matrix[0][1], 0.0);
}

TEST(TextStatement, OldVersionWarnsOfChangedText)
{
    const std::string font = Font_Bytes();
    const auto setup = [&](MemorySceneData& scene) { scene.files[u"font.ttf"] = font; };
    const char* const kText = "Text may not be displayed as expected.\nPlease refer to the user manual regarding "
                              "changes\nin Qelvyne 3.5 and later.";
    const parsertest::SceneOutcome old =
        parsertest::ParseScene("#version 3.1;\ntext { ttf \"font.ttf\" \"A\" 1 0 }\n", setup);
    EXPECT_TRUE(old.PossiblyErred(kText));
    const parsertest::SceneOutcome current =
        parsertest::ParseScene("#version 3.7;\ntext { ttf \"font.ttf\" \"A\" 1 0 }\n", setup);
    ASSERT_TRUE(current.ok) << current.error;
    EXPECT_FALSE(current.PossiblyErred(kText));
}

TEST(TextStatement, BadFontsAreLocatedErrors)
{
    const struct
    {
        const char* text;
        const char* error;
    } rows[] = {
        {"text { \"font.ttf\" \"A\" 1 0 }", "Expected 'ttf or internal', string literal found instead"},
        {"text { ttf \"missing.ttf\" \"A\" 1 0 }", "Cannot open font file."},
        {"text { ttf \"\" \"A\" 1 0 }", "Cannot open font file."},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        const ParsedText parsed = Parse_Texts(std::string("\n") + row.text);
        EXPECT_FALSE(parsed.ok);
        EXPECT_EQ(parsed.error, row.error);
        EXPECT_EQ(parsed.errorLine, 2);
    }
}

TEST(TextStatement, InternalFontDoesNotTouchTheFileSystem)
{
    const ParsedText parsed = Parse_Texts("text { internal 1 \"A\" 1 0 }");
    ASSERT_TRUE(parsed.ok) << parsed.error;
    EXPECT_EQ(parsed.scene->lookups.size(), 1u); // the scene file itself
    ASSERT_EQ(parsed.scene->Fonts.size(), 1u);
    EXPECT_TRUE(parsed.scene->Fonts[0]->FileName.empty());
    const auto* text = dynamic_cast<const qel::CSGUnion*>(parsed.objects[0].get());
    ASSERT_NE(text, nullptr);
    ASSERT_EQ(text->Children.size(), 1u);
}

TEST(TextStatement, BuiltInFontsByNumber)
{
    // Fonts 1 to 3 carry the printable Latin-1 characters, 1 and 2 with
    // kerning pairs; any other number is the minimal font, whose missing-glyph
    // box (glyph 0) stands for every character but the few it has.
    const struct
    {
        const char* number;
        bool latin1;
        bool kerning;
    } rows[] = {
        {"1", true, true}, {"2", true, true}, {"3", true, false}, {"0", false, false}, {"4", false, false},
        {"-2", false, false},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.number);
        const ParsedText parsed =
            Parse_Texts(std::string("text { internal ") + row.number + " \"A\\u00e9?\" 1 0 }");
        ASSERT_TRUE(parsed.ok) << parsed.error;
        const auto* text = dynamic_cast<const qel::CSGUnion*>(parsed.objects[0].get());
        ASSERT_NE(text, nullptr);
        ASSERT_EQ(text->Children.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i)
        {
            const auto* glyph = dynamic_cast<const qel::TrueType*>(text->Children[i]);
            ASSERT_NE(glyph, nullptr);
            ASSERT_NE(glyph->Glyph, nullptr);
            EXPECT_FALSE(glyph->Glyph->Contours.empty()) << "character " << i << " draws nothing";
            const bool own = row.latin1 || i == 2; // '?' is in every font
            EXPECT_EQ(glyph->Glyph->GlyphIndex != 0, own) << "character " << i;
        }
        const qel::FontTables* tables = parsed.scene->Fonts.at(0)->Tables.get();
        ASSERT_NE(tables, nullptr);
        EXPECT_EQ(tables->KernTableCount > 0, row.kerning);
    }
}

TEST(TextStatement, BuiltInFontsMeasureAndKern)
{
    // The thickness is the depth of the box (the union's small rotation tips
    // about 1e-5 of the glyph's width into z). Without kerning "AV" would be
    // as wide as "A" and "V" with the side bearings between them; the pair's
    // negative kerning makes it narrower.
    const parsertest::SceneResult result = parsertest::Run_Scene(
        "#declare W = text { internal 1 \"W\" 0.25, 0 }\n"
        "#declare Z = max_extent(W).z;\n"
        "#declare Depth = (abs(Z - 0.25) < 1e-4);\n"
        "#macro Width(S) #local T = text { internal 2 S 1, 0 } (max_extent(T).x - min_extent(T).x) #end\n"
        "#declare Kerned = (Width(\"AV\") < Width(\"A\") + Width(\"V\") - 0.01);\n");
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result["Depth"], "1") << "max_extent z: " << result["Z"];
    EXPECT_EQ(result["Kerned"], "1");
}

// Symbol tables: hashing, lookup order and hiding, the nesting limit,
// reference counts, copying and destroying values by kind, redefinition,
// #undef, and the identifiers declared by option.
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/material/blendmap.h"
#include "parser/parsertesthelpers.h"
#include "valuetesthelpers.h"

namespace
{

using namespace qel;
using parsertest::ParserHarness;
using parsertest::Run_Scene;
using parsertest::SceneResult;

// The cases past the modulo need the sign of the byte: a char of 0x80 enters the XOR as
// 0xFFFFFF80, not as 0x80.
TEST(SymbolTables, HashOfKnownNames)
{
    // h := (h * 2) XOR byte (signed), modulo 257 as unsigned.
    EXPECT_EQ(Parser::Hash_Symbol(""), 0);
    EXPECT_EQ(Parser::Hash_Symbol("a"), 97);
    // 97 doubled is 194, and 194 XOR 98 is 160, already below 257. The doubling makes the order of
    // letters count: "ba" would give 196 XOR 97 = 165.
    EXPECT_EQ(Parser::Hash_Symbol("ab"), (97 * 2) ^ 98);
    EXPECT_EQ(Parser::Hash_Symbol("\xff"), 0); // 0xFFFFFFFF = 2^32 - 1, a multiple of 257
    // 2^32 leaves 1 modulo 257, so 2^32 - 128 leaves 130. Read as an unsigned byte the same
    // character would give 128.
    EXPECT_EQ(Parser::Hash_Symbol("\x80"), static_cast<int>(0xFFFFFF80u % 257));
}

TEST(SymbolTables, InnerLevelsHideOuterOnesAndKeywordsWin)
{
    // The three words are read one at a time, with the tables changed between the reads, so each
    // read shows the lookup against the tables of that moment.
    ParserHarness harness("A A sphere");
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            // Data must point to a heap value of the type that belongs to the token, because
            // values are later copied and destroyed by kind.
            p.Add_Symbol(1, "A", FLOAT_IDENTIFIER_TOKEN)->Data = new double(1.0);
            // An entry may carry the name of a reserved word, but the third read below still
            // yields SPHERE_TOKEN: level 0 is not hidden by the levels above it.
            p.Add_Symbol(1, "sphere", FLOAT_IDENTIFIER_TOKEN)->Data = new double(3.0);
            p.New_Table();
            p.Add_Symbol(2, "A", VECTOR_IDENTIFIER_TOKEN)->Data = new Vector3d(2, 2, 2);
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, VECTOR_IDENTIFIER_TOKEN);
            // Table_Index tells which level the name was found in, here the inner one, although
            // level 1 also holds an "A".
            EXPECT_EQ(p.Token.Table_Index, 2);
            // The level goes; the global is unchanged.
            --p.Table_Level;
            // Destroy_Table takes the level as an argument and Table_Level is lowered separately
            // just before, so the next lookup of "A" starts at level 1 and no longer reaches the
            // destroyed table.
            p.Destroy_Table(2);
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, FLOAT_IDENTIFIER_TOKEN);
            EXPECT_EQ(*static_cast<double*>(p.Token.Data), 1.0);
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, SPHERE_TOKEN);
            // A newer entry of a name hides an older one in the same level.
            p.Add_Symbol(1, "A", FLOAT_IDENTIFIER_TOKEN)->Data = new double(5.0);
            EXPECT_EQ(*static_cast<double*>(p.Find_Symbol(1, "A")->Data), 5.0);
        }));
}

// A parser starts at level 1, so the 98 calls in the loop bring it to 99, the last level below
// kMaxTableLevels. The next call is the one refused.
TEST(SymbolTables, HundredthLevelIsRefused)
{
    ParserHarness harness("");
    EXPECT_FALSE(harness.Open(
        [](Parser& p)
        {
            // Levels 0 and 1 exist; 2 to 99 may be opened.
            for (int level = 2; level < Parser::kMaxTableLevels; ++level)
                p.New_Table();
            EXPECT_EQ(p.Table_Level_Now(), 99);
            p.New_Table();
        }));
    EXPECT_EQ(harness.error, "Too many nested symbol tables");
    // The refused call must leave the level at 99. A level counted but never created would make
    // later lookups and the cleanup reach for a table that does not exist.
    EXPECT_EQ(harness.parser->Table_Level_Now(), 99);
}

TEST(SymbolTables, ReferenceCountLimits)
{
    ParserHarness acquire("");
    EXPECT_FALSE(acquire.Open(
        [](Parser& p)
        {
            Parser::SymbolEntry* entry = p.Add_Symbol(1, "A", FLOAT_IDENTIFIER_TOKEN);
            // Set by hand just under the limit, so that one acquire reaches 65535, the highest
            // count allowed, and the next one is refused.
            entry->ref_count = 65534;
            p.Acquire_Entry(entry);
            EXPECT_EQ(entry->ref_count, 65535);
            p.Acquire_Entry(entry);
        }));
    EXPECT_EQ(acquire.error, "Too many unresolved references to symbol");
    // A new entry has a count of 1, the table's own reference. The count is put back to that
    // before the harness goes, so that the table's release is again the last one.
    acquire.parser->Find_Symbol(1, "A")->ref_count = 1;

    ParserHarness release("");
    EXPECT_FALSE(release.Open(
        [](Parser& p)
        {
            Parser::SymbolEntry* entry = p.Add_Symbol(1, "A", FLOAT_IDENTIFIER_TOKEN);
            entry->Data = new double(1.0);
            // A held entry outlives its release by the table.
            p.Acquire_Entry(entry);
            // The acquire took the count from 1 to 2, so this release only brings it back to 1 and
            // the entry can still be read on the next line.
            p.Release_Entry_Data(true, entry);
            EXPECT_EQ(entry->ref_count, 1);
            // With no reference left to give up, the following release has to report an internal
            // error and not wrap the count round.
            entry->ref_count = 0;
            p.Release_Entry_Data(true, entry);
        }));
    EXPECT_EQ(release.error, "Internal error: Symbol reference counter underflow");
    // The entry is still in its table, which will release it once more during cleanup. Left at 0,
    // that release would meet the same underflow.
    release.parser->Find_Symbol(1, "A")->ref_count = 1;
}

TEST(SymbolTables, ValuesAreCopiedByKind)
{
    ParserHarness harness("");
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            std::unique_ptr<double> number(new double(2.5));
            // The copy is a separate heap value owned by the caller. A plain delete through
            // unique_ptr is enough for a double; the kinds further down go through
            // Destroy_Identifier_Data.
            std::unique_ptr<double> copy(
                static_cast<double*>(p.Copy_Identifier_Data(number.get(), FLOAT_IDENTIFIER_TOKEN)));
            EXPECT_NE(copy.get(), number.get());
            EXPECT_EQ(*copy, 2.5);
            EXPECT_EQ(p.Copy_Identifier_Data(nullptr, CAMERA_IDENTIFIER_TOKEN), nullptr);

            // A colour map identifier's copy shares the map.
            ColourBlendMapPtr* map = new ColourBlendMapPtr(std::make_shared<ColourBlendMap>());
            // The identifier's value is itself a heap-allocated shared pointer. Copying makes a
            // second such pointer to the same map, which is why the addresses from get() agree and
            // the use count goes from 1 to 2.
            ColourBlendMapPtr* shared =
                static_cast<ColourBlendMapPtr*>(p.Copy_Identifier_Data(map, COLOUR_MAP_IDENTIFIER_TOKEN));
            EXPECT_EQ(shared->get(), map->get());
            EXPECT_EQ(map->use_count(), 2);
            p.Destroy_Identifier_Data(map, COLOUR_MAP_IDENTIFIER_TOKEN);
            // Read through the copy, since the first pointer object has just been destroyed. The
            // map lives on until the second destroy call drops the last reference.
            EXPECT_EQ(shared->use_count(), 1);
            p.Destroy_Identifier_Data(shared, COLOUR_MAP_IDENTIFIER_TOKEN);

            // An array's copy copies every element.
            Parser::ArrayRecord* array = new Parser::ArrayRecord();
            // maxDim is the highest dimension index, so 0 means one dimension and only entry 0 of
            // Sizes and Mags is filled in. Total has to agree with the number of pointers in
            // DataPtrs.
            array->maxDim = 0;
            array->Type_ = STRING_IDENTIFIER_TOKEN;
            array->Total = 2;
            array->Sizes[0] = 2;
            array->Mags[0] = 1;
            // The array owns its elements, so the string is a duplicate that can be freed with it.
            // The null stands for an element not yet set and must stay null in the copy.
            array->DataPtrs = {UCS2_Duplicate(u"ab"), nullptr};
            Parser::ArrayRecord* arrayCopy =
                static_cast<Parser::ArrayRecord*>(p.Copy_Identifier_Data(array, ARRAY_IDENTIFIER_TOKEN));
            // Different pointers with equal text show a deep copy. If the strings were shared, the
            // two destroy calls below would free the same one twice.
            EXPECT_NE(arrayCopy->DataPtrs.Get(0), array->DataPtrs.Get(0));
            EXPECT_EQ(UCS2_Compare(static_cast<qel_base::UCS2*>(arrayCopy->DataPtrs.Get(0)), u"ab"), 0);
            EXPECT_EQ(arrayCopy->DataPtrs.Get(1), nullptr);
            p.Destroy_Identifier_Data(array, ARRAY_IDENTIFIER_TOKEN);
            p.Destroy_Identifier_Data(arrayCopy, ARRAY_IDENTIFIER_TOKEN);
        }));

    // The copy flag picks which of the two functions gets the kind. The numbers in the last two
    // messages are the values of BOX_TOKEN and SPHERE_TOKEN, so renumbering the tokens changes
    // these rows.
    const struct
    {
        bool copy;
        int kind;
        std::string error;
    } failures[] = {
        {true, MACRO_IDENTIFIER_TOKEN, "Cannot copy identifier"},
        {false, BOX_TOKEN, "Do not know how to free memory for identifier type 115"},
        {false, SPHERE_TOKEN, "Do not know how to free memory for identifier type 252"},
    };
    for (const auto& row : failures)
    {
        ParserHarness failing("");
        // Only its address is passed on. An int is the value of none of these kinds, so each call
        // must fail on the kind before it uses the pointer.
        int dummy = 0;
        EXPECT_FALSE(failing.Open(
            [&](Parser& p)
            {
                if (row.copy)
                    p.Copy_Identifier_Data(&dummy, row.kind);
                else
                    p.Destroy_Identifier_Data(&dummy, row.kind);
            }));
        EXPECT_EQ(failing.error, row.error);
    }
}

TEST(SymbolTables, CopiesOfEveryKindOutliveTheirSource)
{
    // Each value is copied, its source removed, the copy copied back and
    // removed again: every copy must stand on its own (the sanitizer runs
    // see a shared part freed twice or a value left behind).
    const struct
    {
        // Plain expressions bring their own semicolon, while values closed by a brace need none,
        // because the scene text below appends the next directive directly.
        const char* value;
        // A row that reads "kind N" compares only the kind and not the contents.
        const char* text; ///< the copy, as the value tables write it
    } rows[] = {
        {"1.5;", "1.5"},
        {"<1, 2, 3>;", "<1,2,3>"},
        {"<1, 2>;", "uv<1,2>"},
        {"<1, 2, 3, 4>;", "4d<1,2,3,4>"},
        {"rgb <1, 0.5, 0>;", "rgbft<1,0.5,0,0,0>"},
        {"\"ab\";", "\"ab\""},
        {"camera { location <0, 0, -5> }", "kind 122"},
        {"sphere { 0, 1 texture { pigment { rgb 1 } } }", "kind 201"},
        {"pigment { rgb 1 }", "kind 213"},
        {"density { rgb 1 }", "kind 438"},
        {"normal { bumps 0.5 }", "kind 269"},
        {"finish { ambient 0.1 }", "kind 156"},
        {"texture { pigment { rgb 1 } } texture { pigment { rgbt 0.5 } }", "kind 259"},
        {"transform { scale 2 }", "kind 272"},
        {"color_map { [0 rgb 0] [1 rgb 1] }", "map0 {0:rgbft<0,0,0,0,0> 1:rgbft<1,1,1,0,0>}"},
        {"pigment_map { [0 rgb 0] [1 rgb 1] }", "kind 350"},
        {"density_map { [0 rgb 0] [1 rgb 1] }", "kind 472"},
        {"normal_map { [0 bumps 0.5] [1 dents 0.5] }", "kind 351"},
        {"slope_map { [0 <0, 1>] [1 <1, 0>] }", "kind 352"},
        {"texture_map { [0 pigment { rgb 0 }] [1 pigment { rgb 1 }] }", "kind 353"},
        {"fog { distance 10 rgb 0.5 }", "kind 360"},
        {"rainbow { angle 42.5 width 5 distance 1000 direction <-0.2, -0.2, 1> "
         "color_map { [0 rgbt 1] [1 rgbt 1] } }",
         "kind 359"},
        {"sky_sphere { pigment { rgb 1 } }", "kind 361"},
        {"media { absorption 0.5 }", "kind 437"},
        {"interior { ior 1.5 media { absorption 0.5 } }", "kind 448"},
        {"material { interior { ior 1.3 } texture { pigment { rgb 1 } } }", "kind 477"},
        {"array[2] { sphere { 0, 1 }, sphere { 1, 1 } }", "array[2] {kind 201,kind 201}"},
        {"spline { linear_spline 0, <0, 0, 0> 1, <1, 1, 1> }", "linear/3 {0:<0,0,0> 1:<1,1,1>}"},
        {"function(x) { x * 2 }", "kind 513"},
        {"function { pigment { rgb 1 } }", "kind 514"},
    };
    for (const auto& row : rows)
    {
        // Traced: B copies A, A goes, A is copied back from B, B goes, B and then C are copied
        // again, and the last A goes. B and C are left, each several copies away from the original
        // value.
        const std::string scene = std::string("#declare A = ") + row.value +
                                  " #declare B = A; #undef A #declare A = B; #undef B"
                                  " #declare B = A; #local C = B; #undef A";
        const SceneResult result = Run_Scene(scene);
        EXPECT_TRUE(result.ok) << scene << ": " << result.error;
        EXPECT_EQ(result["A"], "absent") << scene;
        EXPECT_EQ(result["B"], row.text) << scene;
        EXPECT_EQ(result["C"], row.text) << scene;
    }
}

TEST(SymbolTables, RedefinitionRules)
{
    ParserHarness harness("");
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            // A plain identifier may change its kind; its old value goes.
            std::int32_t kind = TEXTURE_IDENTIFIER_TOKEN;
            // The arguments are the old kind, the new kind, the old value and whether the kind may
            // change. The call destroys the old double itself, so nothing here deletes it.
            p.Check_Redefinition(FLOAT_IDENTIFIER_TOKEN, &kind, new double(1.0), true);
            EXPECT_EQ(kind, TEXTURE_IDENTIFIER_TOKEN);
            // Nothing to destroy for an undeclared name or an empty element.
            kind = VECTOR_IDENTIFIER_TOKEN;
            // Changing the kind is not allowed here, yet no error follows: these two old kinds
            // mean there is no earlier value to conflict with.
            p.Check_Redefinition(UNDECLARED_IDENTIFIER_TOKEN, &kind, nullptr, false);
            p.Check_Redefinition(EMPTY_ARRAY_TOKEN, &kind, nullptr, false);
            EXPECT_EQ(kind, VECTOR_IDENTIFIER_TOKEN);
        }));

    // An array element keeps the kind of its array.
    ParserHarness element("");
    std::int32_t kind = VECTOR_IDENTIFIER_TOKEN;
    // Kept in a unique_ptr, unlike the value above, because a refused redefinition leaves the old
    // value alone and the caller still owns it.
    std::unique_ptr<double> old(new double(1.0));
    EXPECT_FALSE(
        element.Open([&](Parser& p) { p.Check_Redefinition(FLOAT_IDENTIFIER_TOKEN, &kind, old.get(), false); }));
    EXPECT_EQ(element.error, "Attempted to redefine float identifier as vector identifier.");
    // The new kind is passed by pointer, and on refusal it is set back to the old one, so the
    // caller again holds the kind that the array's elements have.
    EXPECT_EQ(kind, FLOAT_IDENTIFIER_TOKEN);
}

TEST(SymbolTables, UndefRemovesFromTheLevelFoundOrEmptiesAnElement)
{
    ParserHarness harness("");
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            p.Add_Symbol(1, "G", FLOAT_IDENTIFIER_TOKEN)->Data = new double(1.0);
            p.Add_Symbol(1, "H", FLOAT_IDENTIFIER_TOKEN)->Data = new double(2.0);
            p.New_Table();
            // Level 2 is the current one by now, but the entry is taken from the level given as
            // the first argument. "H" in the same table must survive.
            p.Remove_Symbol(1, "G", false, nullptr, FLOAT_IDENTIFIER_TOKEN);
            EXPECT_EQ(p.Find_Symbol(1, "G"), nullptr);
            EXPECT_NE(p.Find_Symbol(1, "H"), nullptr);

            void* slot = new Vector3d(1, 2, 3);
            // For an element the fourth argument is the address of the array's slot. The value is
            // destroyed by the kind given, here the function token for vectors and not the
            // identifier token, and the slot is set to null so that it counts as uninitialized
            // again.
            p.Remove_Symbol(1, "", true, &slot, VECTOR_FUNCTION_TOKEN);
            EXPECT_EQ(slot, nullptr);
        }));

    const struct
    {
        const char* name;
        bool element;
        std::string error;
    } rows[] = {
        {"G", false, "Tried to free undefined symbol"},
        {"", true, "Invalid array element!"},
    };
    for (const auto& row : rows)
    {
        ParserHarness failing("");
        // Neither row has anything to remove: the new parser has no "G", and the element row
        // passes no slot.
        EXPECT_FALSE(failing.Open([&](Parser& p) { p.Remove_Symbol(1, row.name, row.element, nullptr, 0); }));
        EXPECT_EQ(failing.error, row.error);
    }
}

/// The ids of the tokens left in the parse (Function_Id, so that float
/// functions and identifiers keep their own ids).
std::vector<int> Remaining_Token_Ids(Parser& p)
{
    std::vector<int> ids;
    // Reads before it collects, so a token the caller has already read is not in the list. The end
    // is recognised by Token_Id while Function_Id is collected, and the end token itself is left
    // out.
    for (p.Read_Token(); p.Token.Token_Id != END_OF_FILE_TOKEN; p.Read_Token())
        ids.push_back(p.Token.Function_Id);
    return ids;
}

TEST(SymbolTables, ChangedReservedWordsStayWithTheirParse)
{
    // A parse that changes its reserved words changes them for itself: a
    // parse beside it, and the next parse of the same parser, start from
    // the words as they were. "box" is read first, so that the word cache
    // holds it when the table changes.
    ParserHarness changed("box sphere knot box");
    ASSERT_TRUE(changed.Open(
        [](Parser& p)
        {
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, BOX_TOKEN);
            // Level 0 holds the reserved words. Once its entry is gone "sphere" reads as an
            // undeclared identifier, and "knot", added on the next line without a value, reads as
            // TORUS_TOKEN.
            p.Remove_Symbol(0, "sphere", false, nullptr, SPHERE_TOKEN);
            p.Add_Symbol(0, "knot", TORUS_TOKEN);
            EXPECT_EQ(Remaining_Token_Ids(p), (std::vector<int>{UNDECLARED_IDENTIFIER_TOKEN, TORUS_TOKEN, BOX_TOKEN}));
        }));

    const std::vector<int> pristine = {BOX_TOKEN, SPHERE_TOKEN, UNDECLARED_IDENTIFIER_TOKEN, BOX_TOKEN};
    ParserHarness beside("box sphere knot box");
    // This harness is opened while the changed parser still exists with its altered words, so a
    // table shared between parsers would show up here.
    ASSERT_TRUE(beside.Open([&](Parser& p) { EXPECT_EQ(Remaining_Token_Ids(p), pristine); }));

    // The tokenizer has to be ended before the same parser is opened a second time. The new parse
    // then reads the untouched words from the start of the text.
    changed.parser->Terminate_Tokenizer();
    ASSERT_TRUE(changed.Open([&](Parser& p) { EXPECT_EQ(Remaining_Token_Ids(p), pristine); }));

    // A word that level 0 does not hold cannot be removed from it.
    ParserHarness failing("");
    // "knot" was added to level 0 of another parser above, and must not be found in this one.
    EXPECT_FALSE(failing.Open([](Parser& p) { p.Remove_Symbol(0, "knot", false, nullptr, 0); }));
    EXPECT_EQ(failing.error, "Tried to free undefined symbol");
}

TEST(SymbolTables, UndefDirective)
{
    // In the first row F is removed from level 1 although level 2 is current, so the second F is
    // undeclared while G is untouched. The Q row only warns, and the parse goes on to read the 1.
    const struct
    {
        std::string scene;
        std::string after; ///< kind of each token left, by its text
        std::string warning;
        std::string error;
    } rows[] = {
        {"#undef F F G", "undeclared identifier float identifier", "", ""},
        {"#undef Q 1", "float constant", "Attempt to undef unknown identifier", ""},
        {"#undef A[1] A[0] defined(A[1])", "float identifier defined", "", ""},
        {"#  undef  G #undef F F", "undeclared identifier", "", ""},
        {"#undef 1", "", "", "Expected 'undeclared identifier', float function 'float constant' found instead"},
        {"#undef sphere", "", "", "Expected 'undeclared identifier', sphere found instead"},
        {"#undef A[1] A[1]", "", "", "Attempt to access uninitialized array element."},
        {"#sphere", "sphere", "", ""},
    };
    for (const auto& row : rows)
    {
        ParserHarness harness(row.scene);
        // Declared outside the callback so that it can still be compared when the parse stops with
        // an error.
        std::string after;
        const bool ok = harness.Open(
            [&](Parser& p)
            {
                p.Add_Symbol(1, "F", FLOAT_IDENTIFIER_TOKEN)->Data = new double(1.0);
                p.New_Table();
                p.Add_Symbol(2, "G", FLOAT_IDENTIFIER_TOKEN)->Data = new double(2.0);
                Parser::ArrayRecord* array = new Parser::ArrayRecord();
                array->maxDim = 0;
                array->Type_ = FLOAT_IDENTIFIER_TOKEN;
                array->Total = 2;
                array->Sizes[0] = 2;
                array->Mags[0] = 1;
                array->DataPtrs = {new double(3.0), new double(4.0)};
                // Goes into level 1 although level 2 is already open; the level is an argument and
                // does not follow the current one.
                p.Add_Symbol(1, "A", ARRAY_IDENTIFIER_TOKEN)->Data = array;
                for (p.Read_Token(); p.Token.Token_Id != END_OF_FILE_TOKEN; p.Read_Token())
                {
                    if (!after.empty())
                        after += ' ';
                    after += Parser::Token_Text(p.Token.Function_Id);
                    // The token is put back so that Parse_Float can consume the whole of
                    // defined(A[1]), which gives 0 for the emptied element. Left to this loop, the
                    // plain read of A[1] would raise the uninitialized element error.
                    if (p.Token.Function_Id == DEFINED_TOKEN)
                    {
                        p.Unget_Token();
                        EXPECT_EQ(p.Parse_Float(), 0.0);
                    }
                }
            });
        EXPECT_EQ(after, row.after) << row.scene;
        EXPECT_EQ(harness.error, row.error) << row.scene;
        EXPECT_EQ(ok, row.error.empty()) << row.scene;
        // Compared as a whole list, so a row without a warning text also demands that no warning
        // at all was sent.
        const std::vector<std::string> warnings = harness.Texts(msgid::Warning);
        EXPECT_EQ(warnings, row.warning.empty() ? std::vector<std::string>() : std::vector<std::string>{row.warning})
            << row.scene;
    }
}

TEST(SymbolTables, OptionDeclaredIdentifiers)
{
    ParserHarness harness("S F N E",
                          [](parsertest::MemorySceneData& data)
                          {
                              // The quotes inside the value make S a string; without them the text
                              // is taken as a number, as for F.
                              data.DeclaredVariables["S"] = "\"abc\"";
                              data.DeclaredVariables["F"] = "2.5";
                              data.DeclaredVariables["N"] = "oops";
                              data.DeclaredVariables["E"] = "";
                          });
    ASSERT_TRUE(harness.Open(
        [](Parser& p)
        {
            // Has to come before the first read, because each name is looked up when its token is
            // read. The parse calls then follow the order of the names in the scene text.
            p.Declare_Option_Identifiers();
            std::unique_ptr<qel_base::UCS2[]> text = p.Parse_String();
            EXPECT_EQ(UCS2_Compare(text.get(), u"abc"), 0);
            EXPECT_EQ(p.Parse_Float(), 2.5);
            // N was given text that is not a number. It is still declared, as a float of 0.
            EXPECT_EQ(p.Parse_Float(), 0.0);
            p.Read_Token();
            EXPECT_EQ(p.Token.Function_Id, UNDECLARED_IDENTIFIER_TOKEN);
        }));
}

} // namespace

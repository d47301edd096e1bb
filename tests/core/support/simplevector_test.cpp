/*
 * Exercises a vector of fixed capacity through its growth, shifting, copying and failure paths.
 * The tests build small vectors, change them, and compare the live range from begin to end, not
 * the raw storage. Expected failures run inside a lambda whose exception is caught and returned by
 * value, so its code, text and function name can be checked afterwards. Element lifetimes are
 * tracked through one static count, which the test using it resets before it starts.
 */
#include "core/support/simplevector.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/exception.h"

using qel::FixedSimpleVector;

namespace
{

template <typename V> std::vector<char> Contents(const V& v)
{
    return std::vector<char>(v.begin(), v.end());
}

// Exceptions of other types pass through to the test framework. If nothing is thrown, the failure
// is recorded without stopping the test, and a placeholder with code 0 lets the caller carry on.
template <typename F> qel_base::Exception Thrown(F f)
{
    try
    {
        f();
    }
    catch (const qel_base::Exception& e)
    {
        return e;
    }
    ADD_FAILURE() << "no exception";
    return qel_base::Exception("", "", 0, std::string());
}

/// An element that counts how many of its kind are alive.
struct Counted
{
    static int alive;
    int value;
    Counted() : value(0) { ++alive; }
    Counted(int v) : value(v) { ++alive; }
    Counted(const Counted& other) : value(other.value) { ++alive; }
    // Assignment neither starts nor ends an object's life, so the count stays as it is. Declaring
    // the copy operations also suppresses implicit moves, so a move is counted as a copy.
    Counted& operator=(const Counted&) = default;
    ~Counted() { --alive; }
};
int Counted::alive = 0;

} // namespace

TEST(FixedSimpleVector, FillsToCapacityThenThrowsLeavingItUnchanged)
{
    FixedSimpleVector<int, 256> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(i);
    ASSERT_EQ(v.size(), 256u);

    const qel_base::Exception e = Thrown([&] { v.push_back(256); });
    EXPECT_EQ(e.code(), qel_base::ErrNestingLimit);
    EXPECT_TRUE(e.codevalid());
    EXPECT_STREQ(e.what(), "Internal limit exceeded in FixedSimpleVector");
    EXPECT_STREQ(e.function(), "qel::FixedSimpleVector<int,256>::push_back");
    // Only part of the path is matched, since what precedes it can vary with the build.
    EXPECT_NE(std::string(e.file()).find("core/support/simplevector"), std::string::npos);

    // Inserting at the front would shift every element, so the loop below would reveal a shift
    // made before the capacity check.
    const qel_base::Exception full = Thrown([&] { v.insert(v.begin(), -1); });
    EXPECT_EQ(full.code(), qel_base::ErrNestingLimit);
    EXPECT_STREQ(full.function(), "qel::FixedSimpleVector<int,256>::insert");

    ASSERT_EQ(v.size(), 256u);
    for (int i = 0; i < 256; ++i)
        EXPECT_EQ(v[i], i);
}

TEST(FixedSimpleVector, InsertAndEraseKeepOrder)
{
    FixedSimpleVector<char, 8> v;
    for (char c : {'A', 'B', 'C'})
        v.push_back(c);

    FixedSimpleVector<char, 8> front = v;
    EXPECT_EQ(*front.insert(front.begin(), 'X'), 'X');
    EXPECT_EQ(Contents(front), (std::vector<char>{'X', 'A', 'B', 'C'}));

    FixedSimpleVector<char, 8> middle = v;
    middle.insert(middle.begin() + 2, 'X');
    middle.insert(middle.end(), 'Y');
    EXPECT_EQ(Contents(middle), (std::vector<char>{'A', 'B', 'X', 'C', 'Y'}));

    // Inserting one of its own elements, which the shift moves.
    FixedSimpleVector<char, 8> self = v;
    // If the value were read after the shift, slot 2 would already hold 'B' and the result would
    // be B, A, B, C.
    self.insert(self.begin(), self.back());
    EXPECT_EQ(Contents(self), (std::vector<char>{'C', 'A', 'B', 'C'}));

    FixedSimpleVector<char, 8> erased = v;
    // The returned position is that of the element which followed the erased one, now at index 1.
    EXPECT_EQ(*erased.erase(erased.begin() + 1), 'C');
    EXPECT_EQ(Contents(erased), (std::vector<char>{'A', 'C'}));
    erased.erase(erased.begin() + 1);
    erased.erase(erased.begin());
    EXPECT_TRUE(erased.empty());

    // The original is untouched by the copies' changes.
    EXPECT_EQ(Contents(v), (std::vector<char>{'A', 'B', 'C'}));
}

TEST(FixedSimpleVector, EraseOutsideTheElementsThrows)
{
    // Positions past the last element but inside the storage hold no element:
    // erasing there must fail rather than move stale slots down.
    FixedSimpleVector<char, 8> v;
    for (char c : {'A', 'B', 'C'})
        v.push_back(c);
    // With three elements these are indexes 3, 5 and 8, the last being one past the storage
    // itself.
    char* const positions[] = {v.end(), v.begin() + 5, v.begin() + 8};
    for (char* p : positions)
    {
        const qel_base::Exception e = Thrown([&] { v.erase(p); });
        EXPECT_EQ(e.code(), qel_base::ErrNestingLimit);
        EXPECT_STREQ(e.what(), "Attempt to erase past end of vector");
        EXPECT_STREQ(e.function(), "qel::FixedSimpleVector<char,8>::erase");
        EXPECT_EQ(Contents(v), (std::vector<char>{'A', 'B', 'C'}));
    }

    FixedSimpleVector<char, 8> empty;
    EXPECT_EQ(Thrown([&] { empty.erase(empty.begin()); }).code(), qel_base::ErrNestingLimit);
}

TEST(FixedSimpleVector, CopiesOwnTheirStorage)
{
    FixedSimpleVector<std::string, 4> a;
    a.push_back("one");
    a.push_back("two");
    FixedSimpleVector<std::string, 4> b(a);
    FixedSimpleVector<std::string, 4> c;
    c.push_back("x");
    c = a;
    // Reusing the source's first slot would show "new" in any copy that still shared its storage.
    a.clear();
    a.push_back("new");
    for (const auto* copy : {&b, &c})
    {
        ASSERT_EQ(copy->size(), 2u);
        EXPECT_EQ(copy->front(), "one");
        EXPECT_EQ(copy->back(), "two");
        EXPECT_EQ(copy->end() - copy->begin(), 2);
    }
    // The assigned vector holds two of four elements, so exactly two more fit before the fifth
    // throws.
    c.push_back("three");
    c.push_back("four");
    EXPECT_EQ(Thrown([&] { c.push_back("five"); }).code(), qel_base::ErrNestingLimit);
}

TEST(FixedSimpleVector, HoldsOnlyTheElementsPutIntoIt)
{
    // A new vector constructs none of its N slots (a per-hit list of 512
    // records must cost nothing to make), and every element that leaves it
    // is destroyed.
    Counted::alive = 0;
    {
        FixedSimpleVector<Counted, 512> v;
        EXPECT_EQ(Counted::alive, 0);
        for (int i = 1; i <= 4; ++i)
            v.push_back(Counted(i));
        EXPECT_EQ(Counted::alive, 4);
        // The values become 1, 9, 2, 3, 4, 7; the temporaries passed in are gone by the time the
        // count is read.
        v.insert(v.begin() + 1, Counted(9));
        v.insert(v.end(), Counted(7));
        EXPECT_EQ(Counted::alive, 6);
        v.erase(v.begin());
        EXPECT_EQ(Counted::alive, 5);
        std::vector<int> values;
        for (const Counted& c : v)
            values.push_back(c.value);
        EXPECT_EQ(values, (std::vector<int>{9, 2, 3, 4, 7}));

        FixedSimpleVector<Counted, 512> copy(v);
        EXPECT_EQ(Counted::alive, 10);
        // Assigning an empty vector must destroy the five elements held by the target and leave
        // the other five alone.
        copy = FixedSimpleVector<Counted, 512>();
        EXPECT_EQ(Counted::alive, 5);
        v.clear();
        EXPECT_EQ(Counted::alive, 0);
        // One element is left in place so that the vector's destructor has something to destroy at
        // the end of the scope.
        v.push_back(Counted(1));
    }
    EXPECT_EQ(Counted::alive, 0);
}

/*
 * Checks how an error code, a source file and a line become a message, and what an Exception keeps
 * of them. The first two tests call TextForCode directly, with and without a file and with an
 * overlong one. The others build exceptions from a text, a code or both, and throw one through the
 * macro to see the place it records.
 */
#include "base/exception.h"

#include <gtest/gtest.h>

using qel_base::Exception;

TEST(ExceptionText, FixedCodesAndFileForms)
{
    // The file is named only by some codes: -8 ignores it, while -2 and -31 switch to a longer
    // form when it is given. A leading "../../source/" is removed with either kind of slash, but
    // "source/" alone or after a single "..\" stays. An unknown code with a null file prints
    // "(null)".
    struct Case
    {
        int code;
        const char* file;
        int line;
        const char* expected;
    };
    const Case cases[] = {
        {-2, "..\\..\\source\\base\\image\\image", 120,
         "Memory allocation failure exception thrown at base\\image\\image line 120."},
        {-2, nullptr, 0, "Out of memory."},
        {-31, "../../source/parser/parser", 9, "Uncategorized error thrown at parser/parser line 9."},
        {-31, nullptr, 0, "Uncategorized error."},
        {5, "..\\..\\source\\parser\\parser", 7,
         "(Failed to determine error: unidentified code 5 in exception thrown at parser\\parser line 7. Please report "
         "this.)"},
        {-33, "source/parser/parser", 7,
         "(Failed to determine error: unidentified code -33 in exception thrown at source/parser/parser line 7. "
         "Please report this.)"},
        {-33, nullptr, 3,
         "(Failed to determine error: unidentified code -33 in exception thrown at (null) line 3. Please report "
         "this.)"},
        {0, nullptr, 0, "(Failed to determine error: no code found.)"},
        {0, "..\\source\\parser\\parser", 4,
         "(Failed to determine error: no code in exception thrown at ..\\source\\parser\\parser line 4.)"},
        {-8, "x", 1, "Cannot open file."},
        {-14, nullptr, 0, "Network connection failed"},
        {-18, nullptr, 0, "Unauthorised access"},
        {-30, nullptr, 0, "A Qelvyne internal nesting limit was reached."},
        {-32, nullptr, 0, "A Qelvyne internal numerical limit was reached."},
        {4, nullptr, 0, "Frontend halted render."},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Exception::TextForCode(c.code, c.file, c.line), c.expected) << "code " << c.code;
}

TEST(ExceptionText, LongFileIsCutAt255Characters)
{
    // Uncut, the message would have 438 characters: 30 before the name, 400 of name and 8 after
    // it. The limit applies to the whole text, not to the name.
    std::string file(400, 'f');
    EXPECT_EQ(Exception::TextForCode(-31, file.c_str(), 1).size(), 255u);
}

TEST(Exception, ConstructorsAndFlags)
{
    Exception plain("qel::Test", "f", 3, std::string("message"));
    EXPECT_EQ(plain.code(), 0);
    EXPECT_FALSE(plain.codevalid());
    EXPECT_STREQ(plain.what(), "message");
    // The argument is a fallback, returned only because this exception has no valid code.
    EXPECT_EQ(plain.code(-31), -31);

    Exception coded("qel::Test", "f", 3, qel_base::ErrCannotOpenFile);
    EXPECT_EQ(coded.code(), -8);
    EXPECT_TRUE(coded.codevalid());
    EXPECT_STREQ(coded.what(), "Cannot open file.");

    // With both given, the code is kept but the text replaces the standard one for it.
    Exception both("qel::Test", "f", 3, -7, "custom");
    EXPECT_EQ(both.code(), -7);
    EXPECT_STREQ(both.what(), "custom");

    // The call returns the flag as it was before and can only raise it: the first call gives false
    // and sets it, and passing false afterwards does not clear it, as the copy shows.
    EXPECT_FALSE(coded.frontendnotified(true));
    EXPECT_TRUE(coded.frontendnotified(false));
    Exception copy(coded);
    EXPECT_TRUE(copy.frontendnotified());
    EXPECT_EQ(copy.line(), 3);
    EXPECT_STREQ(copy.function(), "qel::Test");
}

TEST(Exception, ThrowSiteRecordsRelativeSourcePath)
{
    try
    {
        throw QEL_EXCEPTION("qel::Test", qel_base::ErrOutOfMemory);
    }
    catch (const Exception& e)
    {
        // Test files live outside source/, so they are recorded relative to
        // the project root.
        EXPECT_STREQ(e.file(), "tests/base/exception_test.cpp");
        // Only the word "line" is matched, not its number, so edits above the throw do not break
        // the test. Moving or renaming the file does.
        EXPECT_NE(std::string(e.what()).find("tests/base/exception_test.cpp line"), std::string::npos);
    }
}

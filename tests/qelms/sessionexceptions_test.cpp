#include "qelms/sessionexceptions.h"

#include <gtest/gtest.h>

#include "qelms/qelmsplatform.h"

TEST(SessionExceptions, InvalidDataErrorIsACriticalErrorWithoutPosition)
{
    try
    {
        throw vfe::vfeInvalidDataError("NULL data node in SysQNode::Receive");
    }
    catch (const vfe::vfeCriticalError& e)
    {
        EXPECT_STREQ(e.what(), "NULL data node in SysQNode::Receive");
        EXPECT_EQ(e.Filename(), "");
        EXPECT_EQ(e.Line(), 0);
    }
    EXPECT_THROW(throw vfe::vfeInvalidDataError("x"), vfe::vfeException);
    EXPECT_THROW(throw vfe::vfeCriticalError("x"), std::runtime_error);
}

TEST(SessionExceptions, AssertionFailureCarriesItsSourcePosition)
{
    try
    {
        // Must throw; reaching the next line fails the test.
        QELMS_AssertionFailure("QELMSAttr_Set failed, out of memory", "source/qelms/qelms", 321);
        FAIL() << "returned";
    }
    catch (const vfe::vfeCriticalError& e)
    {
        // Copying must preserve the message, file name and line.
        const vfe::vfeCriticalError copy(e);
        EXPECT_STREQ(copy.what(), "QELMSAttr_Set failed, out of memory");
        EXPECT_EQ(copy.Filename(), "source/qelms/qelms");
        EXPECT_EQ(copy.Line(), 321);
    }
}

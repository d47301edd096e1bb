// A session for the base tests: registered while it lives, it refuses every
// access to names that begin with a given prefix and records what it was
// asked.
#ifndef QEL_TESTS_BASE_TEST_SESSION_H
#define QEL_TESTS_BASE_TEST_SESSION_H

#include <string>
#include <utility>
#include <vector>

#include "base/path.h"
#include "base/platformbase.h"
#include "base/stringutilities.h"

namespace qeltest
{

class TestSession : public qel_base::SessionHook
{
public:
    /// An empty prefix allows everything.
    explicit TestSession(std::string deniedPrefix = std::string()) : mDenied(std::move(deniedPrefix))
    {
        qel_base::SetCurrentSession(this);
    }
    ~TestSession() override { qel_base::SetCurrentSession(nullptr); }

    bool TestAccessAllowed(const qel_base::Path& path, bool write) override
    {
        const std::string text = qel_base::ConvertUCS2ToASCII(path.ToUCS2String());
        asked.emplace_back(text, write);
        return mDenied.empty() || text.compare(0, mDenied.size(), mDenied) != 0;
    }

    /// Every question so far: the path's text and the write flag.
    std::vector<std::pair<std::string, bool>> asked;

private:
    std::string mDenied;
};

} // namespace qeltest

#endif

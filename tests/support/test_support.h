// Helpers shared by the unit tests: a temporary folder that removes itself,
// and the lookup of test data that may be absent on a fresh clone.
#ifndef QEL_TESTS_SUPPORT_TEST_SUPPORT_H
#define QEL_TESTS_SUPPORT_TEST_SUPPORT_H

#include <string>

namespace qeltest
{

/// A fresh folder under the system temporary directory, removed with its
/// contents when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return mPath; }
    /// path() + "/" + name
    std::string file(const std::string& name) const;
    /// Writes bytes to path() + "/" + name and returns the full name.
    std::string write(const std::string& name, const std::string& bytes) const;

private:
    std::string mPath;
};

/// While it lives, files of the process cannot grow beyond `bytes`: a write
/// past it fails (EFBIG) instead of raising SIGXFSZ. The way to make a write
/// to a regular file fail, as a full disk would.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(unsigned long bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    unsigned long mSoft;
    void (*mHandler)(int);
};

/// Reads a whole file; empty when it cannot be read.
std::string ReadFile(const std::string& name);

/// Folder of the project's own test data (tests/data).
std::string DataDir();

/// Folder of the shared third-party test data, or empty when it is absent.
/// Tests that need it call GTEST_SKIP() with a message when it is empty.
std::string SharedDataDir();

} // namespace qeltest

#endif

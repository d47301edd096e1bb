/*
 * Gives tests a scratch folder, a way to make file writes fail, whole-file reading and the lookup
 * of data folders. TempDir and FileSizeLimit do their work in the constructor and undo it in the
 * destructor, so a test only has to keep the object in scope. The size limit and the signal
 * handler belong to the whole process, so they also act on other threads while a FileSizeLimit
 * lives.
 */
#include "support/test_support.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <ftw.h>

namespace qeltest
{

namespace
{
int RemoveEntry(const char* p, const struct stat*, int, struct FTW*)
{
    // A result other than zero ends the nftw walk, so one entry that cannot be removed leaves the
    // rest in place.
    return ::remove(p);
}
}

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/qeltest-XXXXXX";
    // mkdtemp fills in the six X in place, so it gets the string's own buffer.
    if (::mkdtemp(&tmpl[0]) == nullptr)
        throw std::runtime_error("cannot create temporary folder");
    mPath = tmpl;
}

// FTW_DEPTH visits the contents before their folder, because remove() takes only empty folders;
// FTW_PHYS removes a link itself and does not follow it.
TempDir::~TempDir()
{
    ::nftw(mPath.c_str(), RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const
{
    return mPath + "/" + name;
}

std::string TempDir::write(const std::string& name, const std::string& bytes) const
{
    std::string full = file(name);
    std::ofstream out(full, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return full;
}

FileSizeLimit::FileSizeLimit(unsigned long bytes) : mSoft(RLIM_INFINITY), mHandler(std::signal(SIGXFSZ, SIG_IGN))
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot read the file size limit");
    mSoft = limit.rlim_cur;
    // Only the soft limit changes. The hard limit stays, so the destructor can raise the soft one
    // again without privileges.
    limit.rlim_cur = bytes;
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0)
        throw std::runtime_error("cannot set the file size limit");
}

FileSizeLimit::~FileSizeLimit()
{
    struct rlimit limit;
    if (::getrlimit(RLIMIT_FSIZE, &limit) == 0)
    {
        limit.rlim_cur = mSoft;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::signal(SIGXFSZ, mHandler);
}

std::string ReadFile(const std::string& name)
{
    std::ifstream in(name, std::ios::binary);
    if (!in)
        return std::string();
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

std::string DataDir()
{
    const char* d = std::getenv("QEL_TEST_DATA");
    return d ? d : "tests/data";
}

std::string SharedDataDir()
{
    const char* d = std::getenv("QEL_SHARED_DATA");
    if (!d)
        return std::string();
    struct stat st;
    if (::stat(d, &st) != 0 || !S_ISDIR(st.st_mode))
        return std::string();
    return d;
}

} // namespace qeltest

/*
 * Checks where the default service puts temporary files, which permissions they get and when they
 * vanish. The first two tests point TMPDIR at a fresh folder before they create the service, and
 * look for leftovers only after the inner scope has destroyed it. The last test installs a service
 * of its own and takes it out again.
 */
#include "base/platformtemp.h"

#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "support/test_support.h"

using namespace qel_base;

namespace
{

/// Points TMPDIR at a folder for the life of the object.
class ScopedTmpDir
{
public:
    explicit ScopedTmpDir(const std::string& dir)
    {
        const char* old = std::getenv("TMPDIR");
        // An unset variable and an empty one are different states, so the flag is kept apart from
        // the old text and the destructor can restore either.
        mHad = old != nullptr;
        if (mHad)
            mOld = old;
        ::setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpDir()
    {
        if (mHad)
            ::setenv("TMPDIR", mOld.c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    bool mHad;
    std::string mOld;
};

// The folder name carries the effective user id, so that each user gets a separate one: id 1000
// gives "/qelwin-1000" under the base.
std::string SharedFolder(const std::string& base)
{
    return base + "/qelwin-" + std::to_string(unsigned(::geteuid()));
}

} // namespace

TEST(TemporaryFiles, PrivateFolderAndExclusiveFiles)
{
    qeltest::TempDir dir;
    // Declared after the folder, so the old TMPDIR is back before the folder object is destroyed.
    ScopedTmpDir env(dir.path());
    std::string a, b;
    {
        DefaultTemporaryFileService service;
        EXPECT_EQ(ConvertUCS2ToASCII(service.GetTemporaryPath()), SharedFolder(dir.path()) + "/");
        a = ConvertUCS2ToASCII(service.CreateTemporaryFile());
        b = ConvertUCS2ToASCII(service.CreateTemporaryFile());
        EXPECT_NE(a, b);
        EXPECT_EQ(a.compare(0, SharedFolder(dir.path()).size(), SharedFolder(dir.path())), 0);

        struct stat st;
        // lstat looks at the entry itself, so a link to a directory would not pass for a
        // directory.
        ASSERT_EQ(::lstat(SharedFolder(dir.path()).c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        // The mask drops the file type bits and leaves the permissions: full access for the owner,
        // none for others.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        ASSERT_EQ(::lstat(a.c_str(), &st), 0) << "the file exists when the name is handed out";
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0600u);

        // Only the first file is deleted by hand. The second stays on purpose, for the check after
        // the service is gone.
        service.DeleteTemporaryFile(ConvertASCIIToUCS2(a));
        EXPECT_NE(::access(a.c_str(), F_OK), 0);
    }
    EXPECT_NE(::access(b.c_str(), F_OK), 0) << "files left over are deleted when the session ends";
}

TEST(TemporaryFiles, ALinkedOrForeignFolderIsNotUsed)
{
    qeltest::TempDir dir;
    qeltest::TempDir elsewhere;
    ScopedTmpDir env(dir.path());
    // The link takes the very name the service would use and must be in place before the service
    // first looks for its folder.
    ASSERT_EQ(::symlink(elsewhere.path().c_str(), SharedFolder(dir.path()).c_str()), 0);
    std::string folder;
    {
        DefaultTemporaryFileService service;
        const std::string name = ConvertUCS2ToASCII(service.CreateTemporaryFile());
        folder = ConvertUCS2ToASCII(service.GetTemporaryPath());
        EXPECT_EQ(name.find(elsewhere.path()), std::string::npos) << "the link was followed";
        // The service has to fall back to another folder, which must be a real directory with the
        // same private permissions.
        EXPECT_NE(folder, SharedFolder(dir.path()) + "/");
        struct stat st;
        ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
        EXPECT_TRUE(S_ISDIR(st.st_mode));
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_NE(::access(folder.c_str(), F_OK), 0) << "a folder made for the session alone goes with it";
}

TEST(TemporaryFiles, AnInstalledServiceReplacesTheDefault)
{
    struct Fixed : TemporaryFileService
    {
        UCS2String GetTemporaryPath() override { return ConvertASCIIToUCS2("/x/"); }
        UCS2String CreateTemporaryFile() override { return ConvertASCIIToUCS2("/x/y"); }
        void DeleteTemporaryFile(const UCS2String&) override {}
    } fixed;
    SetTemporaryFileService(&fixed);
    EXPECT_EQ(ConvertUCS2ToASCII(GetTemporaryFileService().CreateTemporaryFile()), "/x/y");
    // Null brings back the default service. It also drops the pointer to the local object before
    // that object goes out of scope.
    SetTemporaryFileService(nullptr);
    EXPECT_NE(&GetTemporaryFileService(), static_cast<TemporaryFileService*>(&fixed));
}

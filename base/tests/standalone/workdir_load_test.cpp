// The working directory when the library was loaded by a relative path and
// the program changes its directory afterwards. This program does not link
// the library: it loads it itself, by a name relative to the current folder.

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>

#include <gtest/gtest.h>

namespace {

using GetWorkingDir = bool (*)(char*, int, char);

TEST(WorkingDirLoadedRelative, SurvivesAChangeOfDirectory) {
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    // Tests run in the folder of the libraries.
    void* lib = dlopen("./libBedrock.so.1", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    auto get = reinterpret_cast<GetWorkingDir>(dlsym(lib, "vqGetWorkingDir"));
    ASSERT_NE(get, nullptr);
    char real[PATH_MAX];
    ASSERT_NE(realpath(here, real), nullptr);

    ASSERT_EQ(chdir("/"), 0);
    char dir[PATH_MAX] = {};
    const bool found = get(dir, sizeof dir, '/');
    ASSERT_EQ(chdir(here), 0);
    ASSERT_TRUE(found);
    EXPECT_EQ(std::string(dir), std::string(real));
    // Left loaded: the library keeps what it resolved for the process.
}

}  // namespace

/*
 * Tests what loading the filter module yields: a good module reports its interface version and
 * build stamps, and a bad path raises a HostError whose message begins with that path. LoadError
 * turns that exception into a string for comparison.
 */
#include "module/module_loader.h"

#include <gtest/gtest.h>

#include "module/host_error.h"
#include "test_support.h"

namespace hosttest {
namespace {

using pngfilter::host::HostError;
using pngfilter::host::Module;

// Gives the empty string when the load succeeds, so a file that loads unexpectedly fails the
// message comparison. Exceptions other than HostError pass through to the test.
std::string LoadError(const std::string &path) {
    try {
        Module module(path);
    } catch (const HostError &error) {
        return error.what();
    }
    return "";
}

TEST(ModuleLoader, LoadsTheModuleAndChecksItsInterfaceVersion) {
    const Module &module = TheModule();
    EXPECT_EQ(module.InterfaceVersion(), PNGFILTER_INTERFACE_VERSION);
    // The lengths fit C's __DATE__ and __TIME__ forms, "Jan  1 2000" and "12:34:56".
    EXPECT_EQ(module.BuildDate().size(), 11u);
    EXPECT_EQ(module.BuildTime().size(), 8u);
}

TEST(ModuleLoader, AMissingFileOrSymbolIsNamed) {
    TempDir dir;
    struct Case {
        std::string path;
        std::string message;
    };
    std::string notModule = NOT_A_MODULE_PATH;
    std::string text = dir.Write("text.so", Bytes(100, 'x'));
    const Case cases[] = {
        {dir.File("none.so"),
         dir.File("none.so") + ": cannot load the filter module: the file does not exist"},
        {notModule, notModule + ": the filter module has no entry point VwGetRtns; the file is "
                                "not a pngfilter module, or one from an older release"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(LoadError(c.path), c.message);
    }
    // rfind with position 0 can match only at the start, so this checks the prefix and leaves the
    // reason after it open.
    EXPECT_EQ(LoadError(text).rfind(text + ": cannot load the filter module: ", 0), 0u)
        << LoadError(text);
}

}  // namespace
}  // namespace hosttest

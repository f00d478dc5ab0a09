// SPDX-License-Identifier: MIT
// Where a host looks for the simulated library when it is not named: the
// build tree's plug-in folder only from a build tree, so that an installed
// vqrhost's "not found" message lists no path that an install never has.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "extio_client/default_plugin.h"
#include "extio_client/paths.h"
#include "extio_client/platform.h"

namespace extio_client::testing {
namespace {

TEST(DefaultPlugin, TheBuildTreesFolderIsSearchedOnlyFromABuildTree) {
    const std::string name = simulatedLibraryName();
    // As the platform spells a path (Windows turns the separators round).
    auto spelt = [](const std::string& p) { return utf8FromPath(pathFromUtf8(p).lexically_normal()); };
    struct Case {
        const char* executableDirectory;
        bool buildTree;
    } cases[] = {{"/usr/bin", false}, {"/opt/vqr/bin", false}, {"/src/build/release/host", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.executableDirectory);
        const auto found = simulatedLibraryCandidates(c.executableDirectory);
        ASSERT_FALSE(found.empty());
        EXPECT_EQ(found.front(), spelt(std::string(c.executableDirectory) + "/" + name)) << "beside the executable first";
        const std::string buildTreeCopy = spelt(std::string(c.executableDirectory) + "/../plugin/libraries/" + name);
        EXPECT_EQ(std::count(found.begin(), found.end(), buildTreeCopy), c.buildTree ? 1 : 0);
        if (c.buildTree) {
            EXPECT_EQ(found.at(1), buildTreeCopy);
        }
    }
    EXPECT_TRUE(simulatedLibraryCandidates("").size() <= 1) << "only the configured prefix's copy";
}

}  // namespace
}  // namespace extio_client::testing

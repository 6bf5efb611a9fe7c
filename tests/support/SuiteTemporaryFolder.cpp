// SPDX-License-Identifier: MIT
// Built into every QtTest suite. Its temporary files (QTemporaryDir, QTemporaryFile) go into a
// folder of the suite's own, which the suite empties when it starts: a run that aborted (a
// HangGuard, a crash, the watchdog) leaves them behind, and they would pile up in /tmp. CTest
// names the folder in RELAYMON_SUITE_TMPDIR; the suite makes it its TMPDIR before any test runs,
// and the programs it starts inherit that.
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace {

const struct SuiteTemporaryFolder {
    SuiteTemporaryFolder()
    {
        const char *named = std::getenv("RELAYMON_SUITE_TMPDIR");
        if (!named || !*named)
            return;
        const std::filesystem::path folder(named);
        std::error_code error;
        std::filesystem::remove_all(folder, error);
        std::filesystem::create_directories(folder, error);
        if (!error)
            ::setenv("TMPDIR", folder.c_str(), 1);
        // A copy of this program that the suite starts (as another user, say) leaves the
        // folder to the suite.
        ::unsetenv("RELAYMON_SUITE_TMPDIR");
    }
} suiteTemporaryFolder;

} // namespace

// SPDX-License-Identifier: MIT
#pragma once

#include "ForkedChild.h"

#include <vector>

// Other processes holding many open files, as on a busy machine: what a search of /proc for the
// holders of a device has to walk through. Each child opens /dev/null and holds that many
// descriptors of it until the crowd goes, whether the test passed or failed.
class FileCrowd {
public:
    // Waits until every child holds its files; fewer when the limit on open files is lower.
    FileCrowd(int processes, int filesEach);
    ~FileCrowd() = default;
    FileCrowd(const FileCrowd &) = delete;
    FileCrowd &operator=(const FileCrowd &) = delete;

    // The descriptors held in all, once the children are ready.
    long files() const { return m_files; }

private:
    std::vector<ForkedChild> m_children;
    long m_files = 0;
};

// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

#include <sys/types.h>

// The lock file that Linux serial programs share to keep a port to one program: "LCK..ttyS0"
// in /var/lock (or /run/lock), holding the holder's process number. A program takes the lock
// first and opens the device after it, so a lock stands while its process lives, whether or not
// that process has the device open yet. It is stale once its process has gone, or when its
// number now belongs to a process that started after the lock was written (the number was
// reused). A lock naming this program stands only while this program has the device open
// elsewhere. Where /proc cannot be read, a live process's lock stands.
//
// Only the lock this program wrote is ever removed: a stale lock is removed only when it is
// still the very file judged stale, and ours at release only while it is still the file we
// wrote and names us.
class PortLock {
public:
    PortLock() = default;
    ~PortLock() { release(); }
    PortLock(const PortLock &) = delete;
    PortLock &operator=(const PortLock &) = delete;

    // For the device at realPath (its path with every link resolved), numbered `device`: false
    // when another process keeps the lock; true when the lock is ours now, or when no lock could
    // be written (no lock directory writable, a stale lock we may not remove): then the locks of
    // others have still been honoured.
    bool take(const std::string &realPath, dev_t device);
    // Removes the lock file taken, if it is still ours.
    void release();
    // The lock file taken; empty when none is.
    const std::string &path() const { return m_path; }

    // A lock that keeps the device at realPath (numbered `device`) to another process, by the
    // same judgement as take(), touching nothing: the lock file and the process it names (0 when
    // it names none that can be read: a lock being written, or one we may not read).
    struct Holder {
        std::string lockFile;
        pid_t pid = 0;
    };
    static std::optional<Holder> holder(const std::string &realPath, dev_t device);

    // How much later than the lock file's time a process must have started to show that its
    // number was reused: file times and process start times are kept to a hundredth of a
    // second or coarser (whole seconds on some file systems), and the clock may have been
    // corrected a little between the two.
    static constexpr int startAfterLockSlackMs = 2000;
    // A lock file without a process number is stale only once it is this old: until then its
    // writer may still be about to write the number in.
    static constexpr int unwrittenLockMs = 5000;

private:
    std::string m_path;
    dev_t m_fileDevice = 0; // the file system and inode of the lock file we wrote
    ino_t m_fileInode = 0;
};

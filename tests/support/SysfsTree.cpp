// SPDX-License-Identifier: MIT
#include "SysfsTree.h"

#include <fstream>
#include <stdexcept>
#include <utility>

#include <stdlib.h>

namespace fs = std::filesystem;

// Builds a throwaway folder tree with sys/ and dev/ below it, out of plain files, folders and
// relative links. The constructor lays down the fixed folders, and the methods add to them:
// usbDevice goes through device and attribute, and device and tty make their links through
// sysLink. Paths passed in are relative to sys/. A link that already exists makes create_symlink
// throw, so each device or tty is added once per path.
SysfsTree::SysfsTree()
{
    char folder[] = "/tmp/relaymon-sysfs-XXXXXX";
    // Replaces the X's in place, so the template must be a writable array.
    if (!::mkdtemp(folder))
        throw std::runtime_error("no folder for a made-up sysfs tree");
    m_root = folder;
    // Others must pass through it, for what runs as an unprivileged user.
    fs::permissions(m_root,
        Perms::owner_all | Perms::group_read | Perms::group_exec | Perms::others_read
            | Perms::others_exec);
    for (const char *bus : { "usb", "usb-serial", "pnp", "platform", "pci", "serial-base" })
        fs::create_directories(sys() / "bus" / bus / "drivers");
    fs::create_directories(sys() / "class" / "tty");
    fs::create_directories(sys() / "dev" / "char");
    fs::create_directories(dev() / "serial" / "by-id");
}

SysfsTree::~SysfsTree()
{
    // With an error code remove_all reports failure without throwing, which a destructor must not
    // do.
    std::error_code ignored;
    fs::remove_all(m_root, ignored);
}

void SysfsTree::attribute(const std::string &path, const std::string &text, Perms mode)
{
    const Path file = sys() / path;
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << '\n';
    // The mode comes last because the default one has no write bit; the temporary stream has
    // closed the file by then.
    fs::permissions(file, mode);
}

void SysfsTree::sysLink(const std::string &from, const std::string &to)
{
    const Path link = sys() / from;
    fs::create_directories(link.parent_path());
    // The target is taken relative to the link's own folder: class/tty/ttyS0 to
    // devices/a/tty/ttyS0 becomes ../../devices/a/tty/ttyS0.
    fs::create_symlink(fs::relative(sys() / to, link.parent_path()), link);
}

void SysfsTree::device(const std::string &path, const std::string &bus, const std::string &driver)
{
    fs::create_directories(sys() / path);
    sysLink(path + "/subsystem", "bus/" + bus);
    if (!driver.empty()) {
        fs::create_directories(sys() / "bus" / bus / "drivers" / driver);
        sysLink(path + "/driver", "bus/" + bus + "/drivers/" + driver);
    }
}

void SysfsTree::usbDevice(const std::string &path, const std::string &vendor,
    const std::string &product, const std::string &manufacturerText, const std::string &productText,
    const std::string &serial)
{
    device(path, "usb", "usb");
    attribute(path + "/idVendor", vendor);
    attribute(path + "/idProduct", product);
    const std::pair<const char *, std::string> strings[] = { { "manufacturer", manufacturerText },
        { "product", productText }, { "serial", serial } };
    for (const auto &[name, text] : strings) {
        // An empty string leaves its file out altogether.
        if (!text.empty())
            attribute(path + "/" + name, text);
    }
}

void SysfsTree::tty(
    const std::string &ttyFolder, const std::string &device, const std::string &number)
{
    const std::string name = fs::path(ttyFolder).filename().string();
    fs::create_directories(sys() / ttyFolder);
    // Without a number the attribute still reads 4:64, but no dev/char link is made below.
    attribute(ttyFolder + "/dev", number.empty() ? "4:64" : number);
    sysLink("class/tty/" + name, ttyFolder);
    sysLink(ttyFolder + "/subsystem", "class/tty");
    if (!device.empty())
        sysLink(ttyFolder + "/device", device);
    if (!number.empty())
        sysLink("dev/char/" + number, ttyFolder);
    std::ofstream(dev() / name).put('\0');
}

void SysfsTree::byId(const std::string &name, const std::string &tty)
{
    // The link sits two folders below dev/, hence ../.. before the name.
    fs::create_symlink(Path("../..") / tty, dev() / "serial" / "by-id" / name);
}

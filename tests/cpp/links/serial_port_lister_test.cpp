// The sysfs port lister over a small fake /sys tree, and the listing order.
#include "orv/links/serial_port_lister.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace orv {
namespace {

namespace fs = std::filesystem;

// Builds a throwaway sysfs tree on disk, runs listSysfsPorts over it and compares the device,
// description and hwid of what comes back. The fixture's file() writes attribute files and tty()
// adds a port with its device and subsystem links, which point into the bus directories SetUp
// makes first. The remaining tests need no tree: one lists the real machine's ports, the other
// gives hand-made names to portOrder.
class SysfsTree : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's tree.
        // What an aborted run left behind is removed first, because create_symlink throws when the
        // link already exists.
        root = fs::temp_directory_path() / ("orv_sysfs_" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "class/tty");
        for (const char* bus : {"usb", "usb-serial", "platform", "pnp"}) {
            fs::create_directories(root / "bus" / bus);
        }
    }
    void TearDown() override { fs::remove_all(root); }

    void file(const fs::path& path, const std::string& text) {
        fs::create_directories(path.parent_path());
        std::ofstream(path) << text << "\n";
    }
    // A tty whose device sits at `device` (relative to the tree) on `bus`.
    void tty(const std::string& name, const fs::path& device, const std::string& bus) {
        fs::create_directories(root / device);
        // The bus is told by the last part of this link's target, as in the real sysfs.
        fs::create_symlink(root / "bus" / bus, root / device / "subsystem");
        fs::create_directories(root / "class/tty" / name);
        fs::create_symlink(root / device, root / "class/tty" / name / "device");
    }

    fs::path root;
};

TEST_F(SysfsTree, UsbAdaptersCarryTheirIdsAndOtherPortsNone) {
    // ch341 bound below the interface, as usb-serial drivers are.
    fs::path ch340 = "devices/usb1/1-1/1-1.2";
    file(root / ch340 / "idVendor", "1a86");
    file(root / ch340 / "idProduct", "7523");
    file(root / ch340 / "product", "USB Serial");
    // The ids lie two levels above this device, in 1-1.2, so the lister has to climb past the
    // interface directory to find them.
    tty("ttyUSB0", ch340 / "1-1.2:1.0/ttyUSB0", "usb-serial");
    // cdc_acm bound to the interface itself.
    fs::path uno = "devices/usb1/1-1/1-1.3";
    file(root / uno / "idVendor", "2341");
    file(root / uno / "idProduct", "0043");
    file(root / uno / "serial", "7563331");
    file(root / uno / "1-1.3:1.0/interface", "Arduino Uno");
    // Here the ids are just one level up, and the interface has a text of its own, which is
    // expected as the description.
    tty("ttyACM0", uno / "1-1.3:1.0", "usb");
    tty("ttyS0", "devices/platform/serial8250", "platform");  // unused UART slot
    tty("ttyS1", "devices/pnp0/00:05", "pnp");
    fs::create_directories(root / "class/tty/tty1");  // a virtual terminal: no device

    std::vector<SerialPortInfo> ports = listSysfsPorts(root / "class/tty", "/dev");
    std::sort(ports.begin(), ports.end(), portOrder);
    // Five entries were made; ttyS0 on the platform bus and tty1 without a device are left out.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].device, "/dev/ttyACM0");
    EXPECT_EQ(ports[0].description, "Arduino Uno");
    EXPECT_EQ(ports[0].hwid, "USB VID:PID=2341:0043 SER=7563331 LOCATION=1-1.3:1.0");
    EXPECT_EQ(ports[1].device, "/dev/ttyS1");
    EXPECT_EQ(ports[1].description, "n/a");
    EXPECT_EQ(ports[1].hwid, "n/a");
    EXPECT_EQ(ports[2].device, "/dev/ttyUSB0");
    EXPECT_EQ(ports[2].description, "USB Serial");
    // The ids come out in upper case (1a86 gives 1A86), and without a serial file the SER part is
    // dropped.
    EXPECT_EQ(ports[2].hwid, "USB VID:PID=1A86:7523 LOCATION=1-1.2:1.0");
}

TEST_F(SysfsTree, MissingTreeListsNothing) {
    EXPECT_TRUE(listSysfsPorts(root / "nothing", "/dev").empty());
}

// The result depends on the machine, so the checks are ones that hold for whatever ports it has;
// an empty list passes too.
TEST(SerialPortListing, TheMachinesOwnPortsListWithoutFailing) {
    for (const SerialPortInfo& port : listSysfsPorts()) {
        EXPECT_EQ(port.device.rfind("/dev/", 0), 0u);
        EXPECT_FALSE(port.hwid.empty());
    }
}

TEST(SerialPortListing, NumbersInNamesSortByValue) {
    std::vector<SerialPortInfo> ports = {{"/dev/ttyUSB10", "", ""}, {"/dev/ttyUSB2", "", ""},
                                         {"/dev/ttyACM0", "", ""},  {"/dev/ttyUSB", "", ""},
                                         {"COM3", "", ""},          {"COM12", "", ""}};
    std::sort(ports.begin(), ports.end(), portOrder);
    std::vector<std::string> names;
    for (const auto& p : ports) names.push_back(p.device);
    // ttyUSB without a number comes before ttyUSB2, and 2 before 10, which plain text order would
    // reverse. The COM names follow because '/' sorts before 'C'.
    EXPECT_EQ(names, (std::vector<std::string>{"/dev/ttyACM0", "/dev/ttyUSB", "/dev/ttyUSB2",
                                               "/dev/ttyUSB10", "COM3", "COM12"}));
}

}  // namespace
}  // namespace orv

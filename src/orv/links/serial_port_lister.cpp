/*
 * Lists serial ports by walking a tty class directory in sysfs and following symbolic links. An
 * entry's "device" link gives the real device directory, whose "subsystem" link names the bus;
 * that name decides whether the entry is skipped, listed plainly or described as USB. USB details
 * come from attribute files in directories above the device. Ports come back in directory order,
 * unsorted.
 */
#include "orv/links/serial_port_lister.hpp"

#include <fmt/format.h>

#include <optional>
#include <sstream>
#include <string>
#include <system_error>

#include "orv/base/file_read.hpp"
#include "orv/text/ascii.hpp"

namespace orv {

namespace fs = std::filesystem;

namespace {

// One sysfs attribute, without its trailing line end; absent when unreadable.
std::optional<std::string> attribute(const fs::path& dir, const char* name) {
    const files::FileRead read = files::readFile((dir / name).string());
    std::istringstream in(read.bytes);
    std::string text;
    // Only the first line counts, and an empty file is absent like an unreadable one. A line of
    // blanks comes back as empty text, hence the callers' empty() checks.
    if (read.error != 0 || !std::getline(in, text)) return std::nullopt;
    while (!text.empty() && ascii::isSpace(text.back())) text.pop_back();
    return text;
}

// A link that cannot be followed gives an empty path, not an exception. Without a subsystem link
// the name is therefore empty, and the port is still listed, with "n/a" texts.
fs::path resolved(const fs::path& link) {
    std::error_code ec;
    fs::path target = fs::canonical(link, ec);
    return ec ? fs::path() : target;
}

// A USB serial adapter is bound at the interface: usb-serial drivers (ch341, ftdi_sio, cp210x)
// one level below it, cdc_acm on the interface itself. The USB device is the interface's parent.
std::optional<fs::path> usbInterface(const fs::path& device, const std::string& subsystem) {
    if (subsystem == "usb-serial") return device.parent_path();
    if (subsystem == "usb") return device;
    return std::nullopt;
}

SerialPortInfo describe(const std::string& name, const fs::path& device,
                        const std::string& subsystem, const fs::path& dev_dir) {
    SerialPortInfo info{(dev_dir / name).string(), "n/a", "n/a"};
    std::optional<fs::path> interface = usbInterface(device, subsystem);
    if (!interface) return info;
    // For a device directory ending in 1-1.2/1-1.2:1.0/ttyUSB0 the interface is 1-1.2:1.0 and the
    // USB device 1-1.2, which holds the ids, serial and product text.
    fs::path usb_device = interface->parent_path();
    std::optional<std::string> vid = attribute(usb_device, "idVendor");
    std::optional<std::string> pid = attribute(usb_device, "idProduct");
    // Both ids or nothing: with one missing, the port keeps "n/a" in both fields.
    if (!vid || !pid) return info;
    info.hwid = fmt::format("USB VID:PID={}:{}", ascii::upper(*vid), ascii::upper(*pid));
    if (auto serial = attribute(usb_device, "serial"); serial && !serial->empty()) {
        info.hwid += " SER=" + *serial;
    }
    info.hwid += " LOCATION=" + interface->filename().string();
    // The device's product text wins; the interface's own text is read only when that is absent or
    // empty.
    if (auto product = attribute(usb_device, "product"); product && !product->empty()) {
        info.description = *product;
    } else if (auto text = attribute(*interface, "interface"); text && !text->empty()) {
        info.description = *text;
    }
    return info;
}

}  // namespace

std::vector<SerialPortInfo> listSysfsPorts(const fs::path& class_tty, const fs::path& dev_dir) {
    std::vector<SerialPortInfo> ports;
    std::error_code ec;
    if (!fs::exists(class_tty, ec)) return ports;  // no tty class: a container, no ports
    fs::directory_iterator listing(class_tty, ec);
    if (ec) {
        throw SerialError(
            fmt::format("could not list serial ports in {}: {}", class_tty.string(), ec.message()),
            ec.value());
    }
    for (const fs::directory_entry& entry : listing) {
        fs::path device = resolved(entry.path() / "device");
        if (device.empty()) continue;  // virtual terminals and ptys have no device
        std::string subsystem = resolved(device / "subsystem").filename().string();
        if (subsystem == "platform") continue;
        ports.push_back(describe(entry.path().filename().string(), device, subsystem, dev_dir));
    }
    return ports;
}

}  // namespace orv

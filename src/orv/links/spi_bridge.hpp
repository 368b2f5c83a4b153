#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "orv/pysem/errors.hpp"
#include "orv/pysem/value.hpp"

// The USB-to-SPI bridge as the USB link and the USB scanner use it: the attached-device list,
// opening a bridge by its serial, SPI-master set-up and full-duplex transfers. The bridge's
// host library is optional on a computer, so it is reached only through a loader that is run
// at first use and reports an absent library as LibraryNotFound.
namespace orv::spi {

// The link runs every bridge in SPI mode 0 (clock idle low, data on the leading edge), one
// single-wire transfer at a time, at a quarter of the system clock, on slave select 0; these
// are the only settings it asks for.
enum class IoMode { SINGLE };
enum class ClockDivider { DIV_4 };
enum class ClockPhase { CLK_LEADING };
enum class ClockPolarity { IDLE_LOW };
enum class SlaveSelect { SS0 };

struct MasterSetup {
    IoMode mode = IoMode::SINGLE;
    ClockDivider clock = ClockDivider::DIV_4;
    ClockPhase cpha = ClockPhase::CLK_LEADING;
    ClockPolarity cpol = ClockPolarity::IDLE_LOW;
    SlaveSelect slaveSelect = SlaveSelect::SS0;
};

// One opened bridge. Destroying it releases the bridge.
class Device {
public:
    virtual ~Device() = default;
    virtual void spiMasterInit(const MasterSetup& setup) = 0;
    // Writes `data` while reading as many bytes; returns the bytes read.
    virtual std::string singleReadWrite(std::string_view data, bool endTransaction) = 0;
};

// The bridge library.
class Library {
public:
    virtual ~Library() = default;
    // Text form of the loaded library, for the scan log.
    virtual std::string describe() const = 0;
    // Rebuilds the list of attached devices; returns how many there are.
    virtual std::int64_t createDeviceInfoList() = 0;
    // The detail record of entry `index` of that list, a dict with at least "description"
    // and "serial" (bytes) and "location" (int). `update` false reads the list as built.
    virtual Value getDeviceInfoDetail(std::int64_t index, bool update) = 0;
    virtual std::unique_ptr<Device> openBySerial(const std::string& serial) = 0;
};

// What the link and the scanner report when the library is absent; each completes the
// advice in its own words.
inline constexpr std::string_view kLibraryMissing =
    "[Import_Exception] USB scan failed due to FT4222 module not found!\r\nPlease pip install "
    "ft4222";

// The library is not installed.
class LibraryNotFound : public Error {
public:
    using Error::Error;
};

// A call into the library failed; the text names the library's own error.
class BridgeError : public Error {
public:
    using Error::Error;
};

using Loader = std::function<std::shared_ptr<Library>()>;

// Runs the installed loader. Throws LibraryNotFound when the library is absent (always, while
// no loader is installed) and lets any other failure of loading through.
std::shared_ptr<Library> loadLibrary();

// nullptr removes the loader.
void setLoader(Loader loader);

}  // namespace orv::spi

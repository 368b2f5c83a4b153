#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/version.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/command_table.hpp"
#include "orv/service/command_text.hpp"
#include "orv/service/device_link.hpp"
#include "orv/service/host_overrides.hpp"
#include "orv/service/operation_lock.hpp"

namespace orv {

// What the facade hands every driver constructor.
struct DeviceArgs {
    std::string sn;
    Value address;
    std::int64_t devtype = 0;
    std::shared_ptr<DeviceLink> connection;
    std::optional<DevInterface> devinterface;  // nullopt: follows the device type
};

// An operation a driver class switches off, and the class that switched it off (the refusal
// names that class, also on its subclasses).
struct DisabledOperation {
    std::string name;
    std::string className;
};
using DisabledOperations = std::vector<DisabledOperation>;

// The base of every driver: identity, the link, the initialisation stage and the command
// table whose entries are sent by name.
//
// Construction is two-phase: C++ cannot reach a derived class's override from the base
// constructor, so the table is filled by completeConstruction(), which create() (and the
// binding's constructor) runs right after the object exists.
class Device : public KeepsHostObjects {
public:
    explicit Device(DeviceArgs args);
    virtual ~Device() = default;
    Device(const Device&) = delete;
    Device& operator=(const Device&) = delete;

    template <class T, class... A>
    static std::shared_ptr<T> create(A&&... args) {
        auto device = std::make_shared<T>(std::forward<A>(args)...);
        device->completeConstruction();
        return device;
    }
    void completeConstruction() {
        // Told once, as the driver is built: a link handed over later is a web connection.
        if (std::shared_ptr<DeviceLink> link = connection()) link->setReplyFraming(replyFraming());
        if (hostReplaces("_initDevCmd")) {
            callHostValue("_initDevCmd");
        } else {
            initDevCmd();
        }
        onConstructed();
    }

    // Operations the system calls on the driver object by name: the call site asks
    // hostReplaces(name) and then runs callHost()/callHostValue() instead of its own C++
    // operation. Without host overrides (any driver built from C++ classes) the test is one
    // pointer compare.
    void setHostOverrides(std::shared_ptr<HostOverrides> overrides) {
        hostOverrides_ = std::move(overrides);
    }
    bool hostReplaces(std::string_view name) {
        return hostOverrides_ && hostOverrides_->replaces(*this, name);
    }
    RetType callHost(std::string_view name, const ValueList& args = {}, const Dict& kwargs = {});
    Value callHostValue(std::string_view name, const ValueList& args = {}, const Dict& kwargs = {});
    std::variant<Value, RetType> callHostValueOrResult(std::string_view name,
                                                       const ValueList& args = {},
                                                       const Dict& kwargs = {});
    // The facade's call of `_instanceInit`, as the driver object's class defines it.
    RetType runInstanceInit(const Value& is_custom_calibration);

    const std::string& sn() const { return sn_; }
    const Value& address() const { return address_; }
    std::int64_t devtype() const { return devtype_; }
    // Inside an operation, the link it started with (see OperationLock).
    std::shared_ptr<DeviceLink> connection() const { return operation_.link(); }
    // The web hand-over gives a driver a new connection; the web-mode flag stays as the
    // driver was built. Returns the link replaced, to be let go of after the caller's locks.
    std::shared_ptr<DeviceLink> setConnection(std::shared_ptr<DeviceLink> link) {
        return operation_.publish(std::move(link));
    }
    // Held for the whole of one operation, so the commands of two operations on one
    // instrument never interleave. Recursive: an operation may run others of the driver.
    OperationLock& operationLock() const { return operation_; }
    bool isWebMode() const { return isWebMode_; }
    // The facade's removal of this very driver: true for the one caller that takes it on (and
    // tells a web host "disconnect"). From then on a web-mode driver hands the host nothing
    // more: a command it sends answers ERROR_DISCONNECT, so that the host never hears of the
    // driver after it heard "disconnect".
    bool claimRemoval() { return !removalClaimed_.exchange(true); }
    // Undoes claimRemoval() when the host failed on "disconnect": the facade stops there, and
    // the driver serves on until a later removal tells the host again.
    void releaseRemoval() { removalClaimed_ = false; }
    bool removalClaimed() const { return removalClaimed_.load(); }
    static RetType toldGone(const std::string& sn);  // what a removed web driver answers
    // A process-wide order of events on different threads: each call answers a number
    // larger than every earlier call's.
    static std::uint64_t nextMoment();
    // The moment this web-mode driver first handed its host a command; 0 before that.
    std::uint64_t firstQueriedAt() const { return firstQueriedAt_.load(); }
    std::optional<DevInterface> devInterface() const { return devInterface_; }
    DevInitState devState() const { return devState_; }
    void setDevState(DevInitState state) { devState_ = state; }
    const VER& fwVer() const { return fwVer_; }
    void setFwVer(VER ver) { fwVer_ = std::move(ver); }
    const VER& hwVer() const { return hwVer_; }
    void setHwVer(VER ver) { hwVer_ = std::move(ver); }
    bool isCustomCalibration() const { return isCustomCalibration_; }
    void setCustomCalibration(bool on) { isCustomCalibration_ = on; }
    const std::string& cmdEnding() const { return cmdEnding_; }
    void setCmdEnding(std::string ending) { cmdEnding_ = std::move(ending); }
    CommandTable& cmdList() { return cmdList_; }
    const CommandTable& cmdList() const { return cmdList_; }
    const log::Logger& logger() const { return logger_; }

    // How the instrument frames its text answers, told to the link it is attached to; the
    // base knows nothing of it, and the link tells the shapes apart by what comes.
    virtual ReplyFraming replyFraming() const { return ReplyFraming::guessed(); }
    // The base entries; a variant calls its parent's version first, then adds its own.
    virtual void initDevCmd();
    // What a driver's constructor would still do once the command table exists (a first
    // query of the instrument); nothing for the base.
    virtual void onConstructed() {}
    // The default initialisation for drivers that define none.
    virtual RetType instanceInit(const Value& is_custom_calibration);

    // Sends the entry's word, followed by the argument's text when one is given, then
    // cmdEnding(); the reply is converted by the entry's reply type. Without `user_delay`
    // the link's own default applies.
    RetType invokeEntry(std::string_view name, const Value& arg = Value(),
                        std::optional<double> user_delay = std::nullopt);
    RetType invoke(std::string_view name) { return invokeEntry(name); }
    // Sends a hand-built command line. `apply_sending` false lets a web connection collect
    // the line into its batch instead of handing it over now; a local link ignores it.
    RetType sendCMD(const Value& text, RspType rsp, bool apply_sending = true);
    // Sends a checked command line (see CommandText) with cmdEnding().
    RetType sendCommand(const CommandText& line, RspType rsp, bool apply_sending = true);

    // Typed queries: the entry's reply (or a failed exchange, returned unchanged) with its
    // RetData converted as Python's int(), float() or str() would convert the reply. A reply
    // int() or float() refuses raises ValueError with Python's message, for the operation
    // to turn into its own result or let through as the host error. An integer is kept at any
    // size (wholeToInt): an operation looks it up through clampedInt and shows it whole, so a
    // reply past 64 bits meets the operation's own rule instead of an OverflowError.
    RetType queryInt(std::string_view name, const Value& arg = Value());
    RetType queryFloat(std::string_view name, const Value& arg = Value());
    RetType queryText(std::string_view name, const Value& arg = Value());
    static RetType asInt(RetType reply);
    static RetType asFloat(RetType reply);
    static RetType asText(RetType reply);

    // The operations this driver's class switches off. A class with its own list defines
    // `static DisabledOperations classDisabledOperations()` (its parent's list, then its
    // own names) and returns it here; the binding replaces each name by a stub on the class.
    static DisabledOperations classDisabledOperations() { return {}; }
    virtual DisabledOperations disabledOperations() const { return classDisabledOperations(); }
    // ERROR_NOT_SUPPORT "<name> is not supported in <class>" for a switched-off operation,
    // nullopt for one that runs.
    std::optional<RetType> refuseDisabled(std::string_view name) const;
    static RetType disabledResult(std::string_view name, std::string_view class_name);

    virtual RetType queryFWVer();
    virtual RetType queryHWVer();
    virtual RetType reboot();
    // OK when the firmware read so far is at least `required`, else ERROR_FW_NOT_SUPPORT.
    RetType checkFWVersion(const VER& required) const;
    // OK when `check_version` (the hardware version read so far when none is given) equals
    // one of `versions`, else ERROR_NOT_SUPPORT.
    RetType checkHWVersion(const std::vector<VER>& versions,
                           const std::optional<VER>& check_version = std::nullopt) const;
    // OK when the FPGA is at least `required`, else ERROR_FW_NOT_SUPPORT. The version is read
    // from the instrument ("GET_FPGA_VER") at the first call and kept once a read succeeded;
    // a failed read is handed back and tried again next time.
    RetType checkFPGAVersion(const VER& required);
    // Whether the driver has reached (or passed) `stage`.
    bool checkState(DevInitState stage) const;
    // The refusal of an operation that must not run while custom calibration is in use;
    // nullopt when the operation may run.
    std::optional<RetType> refuseWhenCustomCalibration(std::string_view operation) const;
    // (module, class name) serving this driver's device type.
    virtual std::pair<std::string, std::string> currentDevClassInfo() const;

    // The link (and the address, as the caller gave it). A cleared driver has no link: its
    // commands fail as they do on a driver made without one.
    void walkKept(KeptWalk& walk) const override;
    void dropKept(KeptDrop& drop) override;

    // State a derived driver keeps beyond the base's, for serialising the facade with its
    // drivers; the base keeps none.
    virtual Dict extraState() const { return {}; }
    virtual void restoreExtraState(const Dict&) {}

protected:
    void setLoggerName(std::string name) { logger_ = log::Logger(std::move(name)); }
    // Every command reaches the connection here, as its finished line; a driver whose
    // instrument takes another form on some links (binary frames) converts it here.
    virtual RetType sendLine(const Value& line, RspType rsp, const SendOptions& options);

private:
    RetType sendBytesEntry(const CommandEntry& entry, const Value& arg,
                           std::optional<double> user_delay);

    std::string sn_;
    Value address_;
    std::int64_t devtype_;
    bool isWebMode_;  // before operation_, which takes the link over
    mutable OperationLock operation_;
    std::atomic<bool> removalClaimed_{false};
    std::atomic<std::uint64_t> firstQueriedAt_{0};
    std::optional<DevInterface> devInterface_;
    DevInitState devState_ = DevInitState::ST_COMM;
    VER fwVer_{"0.0.0"};
    VER hwVer_{"0.0.0"};
    std::optional<VER> fpgaVer_;
    bool isCustomCalibration_ = false;
    std::string cmdEnding_ = "\r\n";
    CommandTable cmdList_;
    log::Logger logger_{"QEXDevice"};
    std::shared_ptr<HostOverrides> hostOverrides_;
};

}  // namespace orv

#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/base/stop.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"
#include "orv/service/comm_port.hpp"
#include "orv/service/device.hpp"
#include "orv/service/device_registry.hpp"
#include "orv/service/scan_table.hpp"

namespace orv {

// The facade's collaborators. The binding wires them to the host's modules; C++ callers
// start from defaultServiceHooks(): the core's CommService (LocalCommPort) in local mode,
// WebCommPort in web mode (the web callback made by webCallbackValue()), no logging set-up,
// the drivers of the compiled families, standard output.
struct ServiceHooks {
    std::function<std::shared_ptr<CommPort>()> makeLocalComm;
    std::function<std::shared_ptr<CommPort>(const Value& web_callback, const Value& web_client_id)>
        makeWebComm;
    std::function<void()> applyLogging;
    std::shared_ptr<DeviceLoader> loader;
    std::function<void(const std::string&)> print;  // a line for standard output
};

ServiceHooks defaultServiceHooks();

struct ServiceDirs {
    std::string root;
    std::string files;
    std::string log;
};

// Serial number -> driver, in registration order.
using DeviceTable = std::vector<std::pair<Value, std::shared_ptr<Device>>>;

// A host's own scan, called with the scan mode and the interfaces in place of the
// communication service's.
using ScanCallback = std::function<RetType(ScanMode, const Value& interface)>;

struct ScanOutcome {
    RetType result;
    // True when `result` is the scan's own result (its lines normalised), false when the
    // facade answered in its place.
    bool fromScan = true;
};

// A by-name call of a driver operation, checked: the driver to call, or the refusal to
// answer instead.
struct DispatchTarget {
    std::shared_ptr<Device> device;
    std::optional<RetType> refusal;
};

// What a host supplies to the dispatch by name. The serial number is the `sn` keyword when
// the caller gave one, else the first positional argument, else None (callSerialNumber);
// taking it may fail like any step of the call. `run` calls the driver's operation with the
// caller's other arguments and keeps its result (a Python host hands back the very object
// the operation returned); it answers false when the driver has no operation of that name.
struct OperationCall {
    std::function<Value()> serialNumber;
    std::function<bool(const std::shared_ptr<Device>& driver)> run;
};

// Everything a serialised service carries; the communication service never is part of it.
struct ServiceState {
    bool running = false;
    std::string version;
    ServiceDirs dirs;
    std::string loggerName;
    log::Extra loggerExtra;
    Value webClientId;
    ScanTable scanInfo;
    Value scanDfu;
    DeviceTable devices;
};

// The service facade: working directories, logging, scanning, driver creation, teardown,
// the web hand-over and the dispatch of driver operations by name (a host binding keeps only
// its attribute lookup and its calling convention).
//
// Threads may share a service. The driver table, the scan table and the communication
// service are guarded by one lock that is held only to read or change them, never across
// I/O, a log line or a call into a driver; each driver's operations run one at a time
// (Device::operationLock). The working folders are replaced whole: a reader sees the old
// three or the new three. The other fields are set by the constructor and by restore(),
// which a host calls on a service no other thread holds yet (unpickling).
class CoreService : public KeepsHostObjects {
public:
    // Throws OSError when a working folder cannot be created (after printing why).
    CoreService(ServiceHooks hooks, const Value& web_callback = Value(),
                Value web_client_id = Value(),
                const std::optional<std::string>& working_root = std::nullopt);
    // Tears every driver down, as shutdown() does.
    ~CoreService();
    CoreService(const CoreService&) = delete;
    CoreService& operator=(const CoreService&) = delete;

    bool running() const { return running_.load(); }
    const std::string& version() const { return version_; }
    ServiceDirs dirs() const { return *folders(); }
    const Value& webClientId() const { return webClientId_; }
    const log::Logger& logger() const { return logger_; }
    const log::Extra& loggerExtra() const { return loggerExtra_; }
    std::shared_ptr<CommPort> comm() const;
    ScanTable scanInfo() const;
    const Value& scanDfu() const { return scanDfu_; }
    DeviceTable devices() const;
    std::shared_ptr<Device> findDevice(const Value& sn) const;

    // Creates the folder and its parents; false (reported) on any failure.
    bool createDirectory(const Value& directory);
    RetType queryORVCoreVer() const;  // RetData: the package version text
    // Creates and records new working folders process-wide; RetData {"root_directory",
    // "files_dir", "log_dir"}, or ERROR with nothing changed.
    RetType setRootDirectory(const Value& base_dir = Value(), const Value& files_dir_name = "files",
                             const Value& log_dir_name = "orv_core_log");
    RetType getRootDirectory() const;  // this service's three folders, as setRootDirectory

    // Tears the drivers down (with a callback, all but `keep_devs`), scans and rebuilds the
    // scan table; RetData: the normalised scan lines.
    RetType scanDevices(const Value& interface = DevInterface::LAN,
                        const ScanCallback& callback = nullptr, const ValueList& keep_devs = {});
    ScanOutcome scan(const Value& interface, const ScanCallback& callback,
                     const ValueList& keep_devs);
    // RetData {sn: (address, dev_type, in_dfu)}, filtered; ERROR_SCAN for an unseen `sn`.
    RetType getScanInfo(const Value& sn = Value(), const Value& filter = ScanFilter::ALL) const;

    // Creates, registers and initialises the driver of `sn` (directly with an address and a
    // known type, else from the scan table); answers the driver's initialisation result.
    RetType initDev(const Value& sn, const Value& address = "", const Value& dev_type = -1,
                    const Value& is_custom_calibration = false);
    // Removes the driver (the link stays with the communication service); ERROR_GET_SN. A
    // web-mode driver's host is told "disconnect" between two operations. A stop while
    // waiting for the device leaves it registered; one raised inside the host's
    // "disconnect" is thrown after the device is removed (the host may have heard it), a
    // failure the host raises there leaves it registered and serving. Calls
    // side by side remove a driver once: one tells the host and removes it, the others answer
    // ERROR_GET_SN; a call that finds the driver replaced after its wait goes on with the new
    // one, and never removes a driver it did not tell.
    RetType DeInitDev(const Value& sn);
    // RetData: the driver's link; ERROR_GET_SN without a driver.
    RetType getDeviceConnection(const Value& sn) const;

    // The dispatch of driver operations by name, the same for every host:
    // - the host first writes the call's debug line (logDispatch) with its own text forms of
    //   the arguments;
    // - refusals (logged at error level): no serial number (ERROR_GET_SN), an unknown one
    //   (ERROR_GET_SN), a name that is empty or starts with "_" (ERROR_METHOD_NOT_FOUND: the
    //   drivers' internals are never served), a name the driver lacks (the same);
    // - `run` holds no lock of the service: what it calls may be the host's own code (a
    //   Python driver attribute), which runs under no lock of the core; the driver's own
    //   operations take its operation lock themselves (call() below, or the binding's);
    // - a failure anywhere from taking the serial number to the end of the operation answers
    //   ERROR "Exception from calling: <name>", logged with the failure attached.
    // Answers nullopt when the operation ran (its result is the host's), else the facade's
    // own result. It may wait for the device table, so the host holds no lock of its own that
    // another thread's call may need (Python: the GIL is released).
    std::optional<RetType> dispatch(std::string_view name, const OperationCall& call) const;
    // dispatch() for a host that must not wait for a lock here (Python: it holds the GIL).
    // `ran` is false, with nothing done and nothing logged, where waiting would be needed (the
    // device table held by another thread) or the serial number is not a str; the host then
    // dispatches the waiting way.
    struct ImmediateDispatch {
        bool ran = false;
        std::optional<RetType> answer;  // as dispatch() answers
    };
    ImmediateDispatch dispatchWithoutWaiting(std::string_view name,
                                             const OperationCall& call) const;
    // For C++ hosts: the debug line, then the dispatch of `op` on the driver of `sn`, run
    // holding the driver's operation lock; the operation's own result, or the facade's.
    RetType call(std::string_view name, const Value& sn,
                 const std::function<RetType(Device& driver)>& op) const;
    static Value callSerialNumber(const Value* keyword_sn, const Value* first_positional);
    // The call's debug line; the argument texts are made only when it is written.
    template <class ArgsText, class KwargsText>
    void logDispatch(std::string_view name, ArgsText args_text, KwargsText kwargs_text) const {
        if (!logger_.enabled(log::DEBUG)) return;
        logger_.debug("Calling func: '{}()' with {} and {}", name, args_text(), kwargs_text());
    }
    DispatchTarget dispatchTarget(std::string_view name, const Value& sn) const;
    // dispatchTarget past the serial number's own check, for `device` found under it.
    DispatchTarget targetOf(std::string_view name, const Value& sn,
                            std::shared_ptr<Device> device) const;

    // Gives the service a new web communication service and every driver a new web
    // connection carrying `web_callback`, all in one step that waits for no driver; does
    // nothing without a web client id. An operation already running ends on the connection
    // it started with. A stop or a failure while the new ones are made changes nothing.
    void setWebCallback(const Value& web_callback);
    // Tears the drivers down one at a time; failures are logged, never thrown, and a stop
    // (StopRequest) leaves registered exactly the devices the host was not told of.
    void shutdown();
    void dealloc() { running_.store(false); }

    // The communication service and the drivers. A clear takes the communication service away
    // (scans and initDev then answer ERROR_COMM_NOT_INIT, as after restore()); the drivers stay,
    // for the teardown when the service goes (a cycle through a driver is broken at the
    // driver's own objects).
    void walkKept(KeptWalk& walk) const override;
    void dropKept(KeptDrop& drop) override;

    ServiceState state() const;
    // Replaces every field with `state`; the service is left without a communication
    // service until setWebCallback() gives it one.
    void restore(ServiceState state);

private:
    std::shared_ptr<const ServiceDirs> folders() const;
    std::shared_ptr<const ServiceDirs> publishFolders(std::shared_ptr<const ServiceDirs> next);
    void reportCreateFailure(const Value& directory);
    RetType buildDevice(const Value& sn, const Value& address, std::int64_t dev_type,
                        const Value& is_custom_calibration);
    RetType removedWhileMade(Device& driver);  // logged
    std::shared_ptr<DeviceLink> openLocalLink(CommPort& port, const Value& sn, const Value& address,
                                              std::int64_t dev_type);
    std::optional<ScanEntry> scanEntry(const Value& sn) const;
    RetType notScanned(const Value& sn) const;  // logged
    RetType unknownDevType(const Value& dev_type) const;
    RetType refuse(RetCode code, const std::string& message) const;
    RetType operationMissing(std::string_view name) const;
    RetType dispatchFailed(std::string_view name) const;
    ScanOutcome absorbScan(RetType result);
    void logFailure(const std::string& message) const;
    std::size_t indexOf(const Value& sn) const;  // devices_.size() when absent; tables_ held
    std::shared_ptr<Device> deviceOf(const Value& sn) const;  // none when absent; tables_ held
    std::vector<Value> registeredSerials() const;
    std::vector<std::shared_ptr<Device>> drivers() const;        // in order
    std::vector<std::shared_ptr<Device>> driversLocked() const;  // drivers(), tables_ held
    enum class Registration { done, linkReplaced, hostToldGone };
    // Registers `driver` under `sn`, unless its link was made by `linkedBy` (null: by any)
    // and another communication service has replaced that one since, or a host was told `sn`
    // is gone after the driver first queried it: nothing changed then. `replaced` receives
    // the driver it replaced, to be let go of after the lock (a host's driver may need the
    // host to go).
    Registration registerDevice(const Value& sn, std::shared_ptr<Device> driver,
                                const CommPort* linkedBy, std::shared_ptr<Device>& replaced);
    // Takes `driver` on for removal, noting when the host is told, if it is still the driver
    // registered under `sn` and no other caller took it on.
    bool claimForRemoval(const Value& sn, const std::shared_ptr<Device>& driver);
    // DeInitDev: a stop raised inside the host's "disconnect" is handed back in `heard` (the
    // first one only), the device removed all the same; a stop before it is thrown, with
    // nothing changed.
    RetType deInit(const Value& sn, std::optional<StopRequest>& heard);
    // Takes `driver` on for removal and tells its web host "disconnect", between two of its
    // operations; false, with nothing done, where it is no longer the driver registered under
    // `sn` or another caller took it on. A stop before the host is told is thrown.
    bool tellHostGone(const Value& sn, const std::shared_ptr<Device>& driver,
                      std::optional<StopRequest>& heard);
    // Gives the service `port` and each driver of `table` its link of `links`, in one step,
    // if the table is still `table`; what they replace is handed back in the arguments.
    bool publishWebLinks(const std::vector<std::shared_ptr<Device>>& table,
                         std::shared_ptr<CommPort>& port,
                         std::vector<std::shared_ptr<DeviceLink>>& links);
    // Removes `driver` if it is still the one registered under `sn`.
    void unregisterDevice(const Value& sn, const std::shared_ptr<Device>& driver);

    ServiceHooks hooks_;
    std::atomic<bool> running_ = false;
    std::string version_;
    mutable ForkSafeMutex dirsLock_;  // guards dirs_, which points at folders never changed
    std::shared_ptr<const ServiceDirs> dirs_;
    bool hasLogger_ = false;
    log::Logger logger_{"ORVCoreService"};
    log::Extra loggerExtra_;
    mutable ForkSafeMutex tables_;  // guards comm_, scanInfo_, devices_ and toldGoneAt_
    std::shared_ptr<CommPort> comm_;
    Value webClientId_;
    ScanTable scanInfo_;
    Value scanDfu_ = Dict();
    DeviceTable devices_;
    // Per serial number, the moment (Device::nextMoment) a host was last told it is gone. A
    // driver that queried its host before that moment is not registered: the host heard of it
    // before that "disconnect".
    std::unordered_map<std::string, std::uint64_t> toldGoneAt_;
};

}  // namespace orv

#include "orv/service/core_service.hpp"

#include <algorithm>
#include <filesystem>
#include <iostream>
#include <optional>

#include "orv/base/stop.hpp"
#include "orv/base/working_dirs.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/service/local_comm_port.hpp"
#include "orv/service/text_arg.hpp"
#include "orv/service/web_comm_port.hpp"

namespace orv {

namespace fs = std::filesystem;

namespace {

// Python's os.path.abspath: absolute, "." and ".." folded, no trailing separator.
std::string absoluteText(const std::string& path) {
    std::string text = working_dirs::absolute(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == fs::path::preferred_separator) text.pop_back();
    return text;
}

// Joining as pathlib does: an absolute name replaces the root, an empty one is the root.
std::string joinText(const std::string& root, const std::string& name) {
    if (name.empty()) return root;
    return absoluteText((fs::path(root) / name).string());
}

std::string forwardSlashes(std::string text) {
    std::replace(text.begin(), text.end(), '\\', '/');
    return text;
}

std::string permissionMessage(const std::string& path) {
    return "Wrong permission to create " + path + "! please check your permission -> init failed";
}

// The text Python gives an OSError: "[Errno 13] Permission denied: '/path'".
std::string osErrorText(const std::error_code& ec, const std::string& path) {
    return "[Errno " + std::to_string(ec.value()) + "] " + ec.message() + ": " +
           pysem::strRepr(path);
}

void makeFolders(const std::string& name) {
    const fs::path path = pysem::fsPath(name);
    std::error_code ec;
    fs::create_directories(path, ec);
    if (!ec && !fs::is_directory(path, ec) && !ec) {
        ec = std::make_error_code(std::errc::file_exists);
    }
    if (ec) throw OSError(osErrorText(ec, name));
}

}  // namespace

ServiceHooks defaultServiceHooks() {
    ServiceHooks hooks;
    hooks.makeLocalComm = []() -> std::shared_ptr<CommPort> {
        return std::make_shared<LocalCommPort>();
    };
    hooks.makeWebComm = [](const Value& callback,
                           const Value& client_id) -> std::shared_ptr<CommPort> {
        return std::make_shared<WebCommPort>(callback, client_id);
    };
    hooks.applyLogging = [] {};
    hooks.loader = std::shared_ptr<DeviceLoader>(std::shared_ptr<DeviceLoader>(), &nativeDrivers());
    hooks.print = [](const std::string& line) { std::cout << line << std::endl; };
    return hooks;
}

CoreService::CoreService(ServiceHooks hooks, const Value& web_callback, Value web_client_id,
                         const std::optional<std::string>& working_root)
    : hooks_(std::move(hooks)), version_(ORV_VERSION) {
    std::string root = absoluteText(working_root ? *working_root : fs::current_path().string());
    auto dirs = std::make_shared<const ServiceDirs>(
        ServiceDirs{root, joinText(root, "files"), joinText(root, "orv_core_log")});
    for (const std::string* folder : {&dirs->files, &dirs->log}) {
        if (!createDirectory(Value(*folder))) throw OSError(permissionMessage(*folder));
    }
    publishFolders(dirs);
    hooks_.applyLogging();
    if (pysem::truthy(web_client_id)) {
        loggerExtra_ = {{"user", pysem::str(web_client_id)}};
        logger_ = log::Logger("ORVCoreServiceJson", loggerExtra_);
    }
    hasLogger_ = true;
    logger_.info("========= ORVService v{} - {} =========", version_,
                 web_callback.isNone() ? "local" : "web");
    logger_.info("Working Root directory: {}", forwardSlashes(dirs->root));
    logger_.info("Files        directory: {}", forwardSlashes(dirs->files));
    logger_.info("Log file     directory: {}", forwardSlashes(dirs->log));
    running_ = true;
    logger_.info("Init successfully");
    comm_ = web_callback.isNone() ? hooks_.makeLocalComm()
                                  : hooks_.makeWebComm(web_callback, web_client_id);
    webClientId_ = std::move(web_client_id);
}

CoreService::~CoreService() {
    try {
        shutdown();
    } catch (const StopRequest& stop) {
        reportIgnoredStop(stop, "ORVCoreService teardown");
    } catch (...) {
        // A destructor must not throw; shutdown() already logged what it could.
    }
}

void CoreService::logFailure(const std::string& message) const {
    log::logFailure(logger_, message);
}

bool CoreService::createDirectory(const Value& directory) {
    try {
        makeFolders(requirePathText(directory, "directory"));
        return true;
    } catch (const std::exception&) {
        if (hasLogger_) {
            logFailure("Error creating directory '" + pysem::str(directory) +
                       "': " + log::describeCurrent());
        }
        reportCreateFailure(directory);
        return false;
    }
}

void CoreService::reportCreateFailure(const Value& directory) {
    std::string shown = directory.isStr() ? absoluteText(directory.asStr()) : pysem::str(directory);
    hooks_.print(permissionMessage(forwardSlashes(shown)));
}

RetType CoreService::queryORVCoreVer() const {
    return RetType(RetCode::OK, std::nullopt, version_);
}

namespace {

Value dirsValue(const ServiceDirs& d) {
    return Dict{{"root_directory", d.root}, {"files_dir", d.files}, {"log_dir", d.log}};
}

}  // namespace

RetType CoreService::setRootDirectory(const Value& base_dir, const Value& files_dir_name,
                                      const Value& log_dir_name) {
    try {
        std::string root = absoluteText(base_dir.isNone() ? fs::current_path().string()
                                                          : requirePathText(base_dir, "base_dir"));
        auto next = std::make_shared<const ServiceDirs>(
            ServiceDirs{root, joinText(root, requirePathText(files_dir_name, "files_dir_name")),
                        joinText(root, requirePathText(log_dir_name, "log_dir_name"))});
        if (!createDirectory(Value(next->files))) {
            return RetType(RetCode::ERROR, "Failed to create files directory: " + next->files);
        }
        if (!createDirectory(Value(next->log))) {
            return RetType(RetCode::ERROR, "Failed to create log directory: " + next->log);
        }
        const std::shared_ptr<const ServiceDirs> old = publishFolders(next);
        logger_.info("Directories updated:");
        logger_.info("  Root directory: {} -> {}", old->root, next->root);
        logger_.info("  Files dir: {} -> {}", old->files, next->files);
        logger_.info("  Log dir: {} -> {}", old->log, next->log);
        return RetType(RetCode::OK, std::nullopt, dirsValue(*next));
    } catch (const std::exception&) {
        std::string message = "Error setting working directories: " + log::describeCurrent();
        logFailure(message);
        return RetType(RetCode::ERROR, message);
    }
}

RetType CoreService::getRootDirectory() const {
    return RetType(RetCode::OK, std::nullopt, dirsValue(*folders()));
}

std::shared_ptr<const ServiceDirs> CoreService::folders() const {
    std::lock_guard lock(dirsLock_);
    return dirs_;
}

// The service's folders and the process's change in one step, so that calls side by side
// leave the two naming the same folders; the folders replaced are answered.
std::shared_ptr<const ServiceDirs> CoreService::publishFolders(
    std::shared_ptr<const ServiceDirs> next) {
    std::lock_guard lock(dirsLock_);
    working_dirs::init(next->root, next->files, next->log);  // throws with nothing changed
    return std::exchange(dirs_, std::move(next));
}

void CoreService::shutdown() {
    try {
        logger_.debug("DeInit ORVCore Service");
        // One device at a time, holding none while waiting for the next: a busy device holds
        // up only its own turn, and the host's "disconnect" may run the other devices'
        // operations, also on a thread it waits for. A stop before a device's "disconnect"
        // ends the teardown there, that device and the later ones still registered; one
        // raised inside the host's "disconnect" comes after the host may have heard it, so the
        // teardown goes on and the stop is passed on at its end (as ExitStack does).
        std::optional<StopRequest> heard;
        for (const Value& sn : registeredSerials()) deInit(sn, heard);
        if (heard) throw *std::move(heard);
    } catch (const std::exception&) {
        logFailure("Error in DeInitDev: " + log::describeCurrent());
    }
}

std::shared_ptr<CommPort> CoreService::comm() const {
    std::lock_guard lock(tables_);
    return comm_;
}

ScanTable CoreService::scanInfo() const {
    std::lock_guard lock(tables_);
    return scanInfo_;
}

DeviceTable CoreService::devices() const {
    std::lock_guard lock(tables_);
    return devices_;
}

void CoreService::walkKept(KeptWalk& walk) const {
    std::unique_lock lock(tables_, std::try_to_lock);
    if (!lock) return;
    walk.part(comm_);
    for (const auto& [sn, driver] : devices_) walk.part(driver);
}

void CoreService::dropKept(KeptDrop& drop) {
    std::unique_lock lock(tables_, std::try_to_lock);
    if (!lock) return;
    drop.take(std::exchange(comm_, nullptr));
}

ServiceState CoreService::state() const {
    const std::shared_ptr<const ServiceDirs> dirs = folders();
    std::lock_guard lock(tables_);
    return ServiceState{running_.load(), version_,  *dirs,    logger_.name(), loggerExtra_,
                        webClientId_,    scanInfo_, scanDfu_, devices_};
}

void CoreService::restore(ServiceState state) {
    std::shared_ptr<CommPort> dropped;  // let go of after the lock, like the replaced drivers
    std::lock_guard lock(tables_);
    running_ = state.running;
    version_ = std::move(state.version);
    {
        auto dirs = std::make_shared<const ServiceDirs>(std::move(state.dirs));
        std::lock_guard held(dirsLock_);
        dirs_ = std::move(dirs);
    }
    loggerExtra_ = std::move(state.loggerExtra);
    logger_ = log::Logger(std::move(state.loggerName), loggerExtra_);
    hasLogger_ = true;
    comm_.swap(dropped);
    webClientId_ = std::move(state.webClientId);
    scanInfo_ = std::move(state.scanInfo);
    scanDfu_ = std::move(state.scanDfu);
    devices_.swap(state.devices);  // the drivers let go of go with `state`, after the lock
}

}  // namespace orv

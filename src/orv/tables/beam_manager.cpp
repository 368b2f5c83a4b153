#include "orv/tables/beam_manager.hpp"

#include "orv/base/working_dirs.hpp"
#include "orv/json/json.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/text_encode.hpp"
#include "orv/tables/beam_files.hpp"
#include "orv/tables/beam_shape.hpp"
#include "orv/tables/table_files.hpp"

namespace orv::tables {

namespace {

constexpr const char* kLoadFailed = "BeamTable loading exception";

}  // namespace

BeamPatternTableManager::BeamPatternTableManager(Value sn, Value devtype, Value numBeam,
                                                 const RfLayoutFn& rfLayout,
                                                 std::optional<BeamChecks> checks, bool isWebMode)
    : webMode_(isWebMode),
      checks_(std::move(checks)),
      sn_(std::move(sn)),
      devtype_(std::move(devtype)),
      numBeam_(std::move(numBeam)),
      layout_(unpackLayout(rfLayout())) {
    if (!webMode_) {
        defaultDir_ = working_dirs::filesDir() / "BeamTable";
        path_ = "";
    }
}

void BeamPatternTableManager::updateFreq(Value freq, Value dr, Value comDr, Value eleDr) {
    const auto held = lock();
    freq_ = std::move(freq);
    dr_ = std::move(dr);
    comDr_ = std::move(comDr);
    eleDr_ = std::move(eleDr);
}

void BeamPatternTableManager::updateTessel(Value kitName) {
    const auto held = lock();
    tessel_ = std::move(kitName);
}

RetType BeamPatternTableManager::load(const Value& freq, const Value& tessel,
                                      const HostCallback& callback) {
    SharedLoad loaded = loadShared(freq, tessel, callback);
    if (loaded.table) loaded.result.data = *loaded.table;
    return std::move(loaded.result);
}

SharedLoad BeamPatternTableManager::loadShared(const Value& freq, const Value& tessel,
                                               const HostCallback& callback) {
    auto held = lock();
    // A frequency that is not a number or a kit name that is not text is the caller's fault
    // and raises before anything changes.
    logger_.info("Loading Beam Table by: {}GHz, TESSEL_NAME: '{}'",
                 pysem::percentFormat("%.1f", freq), pyops::concat("", tessel));
    table_.reset();
    ++version_;
    freq_ = freq;
    tessel_ = tessel;
    if (!webMode_) {
        // Names that could leave the folder give no path; the load below then refuses.
        const auto path = beam_files::tablePath(*defaultDir_, sn_, freq_, tessel_);
        path_ = path ? path->string() : "";
    }
    if (callback) {
        held.unlock();  // the host keeps the table: its code runs without the lock
        const Value layout =
            Value::tuple({layout_.boards, layout_.icsPerBoard, layout_.channelsPerIc});
        const Dict request{{"func_name", "_load"},  {"freq", freq},         {"tessel", tessel},
                           {"devtype", devtype_},   {"num_beam", numBeam_}, {"rf_layout", layout},
                           {"check_funcs", Value()}};
        return {callback(request), nullptr};
    }
    // A refused document leaves no table: nothing may work on one half read or converted.
    try {
        return loadFromFile();
    } catch (const beam_files::UpgradeError& e) {
        table_.reset();
        logger_.error("{}", e.what());
        return {RetType(RetCode::ERROR_BF_BEAM_FILE, e.what()), nullptr};
    } catch (const std::exception&) {
        table_.reset();
        log::logFailure(logger_, kLoadFailed);
        return {RetType(RetCode::ERROR_BF_BEAM, kLoadFailed), nullptr};
    }
}

const std::string& BeamPatternTableManager::filePath() const {
    if (!path_) {
        throw AttributeError(
            "'BeamPatternTableManager' object has no attribute '_BeamPatternTableManager__path'");
    }
    return *path_;
}

SharedLoad BeamPatternTableManager::loadFromFile() {
    if (filePath().empty()) {
        throw ValueError("The serial number " + pysem::repr(sn_) + " or the kit name " +
                         pysem::repr(tessel_) + " cannot be part of a file name");
    }
    const std::filesystem::path path(filePath());
    std::error_code ec;
    const bool present = std::filesystem::exists(pysem::fsPath(path), ec);
    if (ec) throw OSError(ec.value(), path.string());
    if (!present) {
        std::filesystem::create_directories(pysem::fsPath(*defaultDir_), ec);
        if (ec) throw OSError(ec.value(), defaultDir_->string());
        return {generateDefaultBeamTableFile(), nullptr};
    }
    // Kept for the write-back, which takes it in place of the table's dump where they match.
    ReadText read{files::readDecodedText(path)};
    bool repeatsAKey = false;
    keepTable(json::loads(read.text, repeatsAKey));
    read.asRead = !repeatsAKey;
    if (!table_->isDict()) {
        throw TypeError("A beam table is a JSON object, not " + table_->typeName());
    }
    const Value* current = table_->asDict().find(Value(enumName(BTField::VERSION)));
    Value version;
    if (!current || current->isNone()) {
        const Value* old = table_->asDict().find(Value("version"));
        version = old ? *old : Value();
        read.asRead = false;
        upgradeOldDocument(version);
    } else {
        version = *current;
        logger_.info("Beam Table version: {}", pysem::str(version));
    }
    beam_shape::check(*table_, layout_.boards * layout_.icsPerBoard, layout_.channelsPerIc);
    logger_.info("Loaded Beam Table from: {}", filePath());
    if (version != Value(beam_files::currentVersionText())) {
        logger_.info("Upgrade Beam Table version to {}", kBeamTableVersion);
    }
    RetType saved = writeTableFile(nullptr, &read);
    if (!saved.ok()) return {std::move(saved), nullptr};
    return {RetType(RetCode::OK), shareTable()};
}

std::optional<Value> BeamPatternTableManager::beamTable() const {
    const auto held = lock();
    return table_ ? std::optional<Value>(*table_) : std::nullopt;
}

void BeamPatternTableManager::setBeamTable(std::optional<Value> table) {
    const auto held = lock();
    if (table) {
        keepTable(std::move(*table));
    } else {
        table_.reset();
    }
    ++version_;
}

void BeamPatternTableManager::keepTable(Value table) {
    table_ = std::make_shared<Value>(std::move(table));
    readers_ = std::make_shared<std::atomic<int>>(0);
}

std::shared_ptr<const Value> BeamPatternTableManager::sharedBeamTable() const {
    const auto held = lock();
    return shareTable();
}

std::shared_ptr<const Value> BeamPatternTableManager::shareTable() const {
    if (!table_) return nullptr;
    readers_->fetch_add(1, std::memory_order_relaxed);
    return {table_.get(), [table = table_, readers = readers_](const Value*) {
                readers->fetch_sub(1, std::memory_order_release);
            }};
}

// Only the lock's holder hands out a share of the table, so a table no reader holds stays so
// while it is changed; one still shared is left to its readers whole.
Value& BeamPatternTableManager::editableTable() {
    if (readers_->load(std::memory_order_acquire) > 0) {
        keepTable(Value(*table_));
    }
    // Every table is made non-const (keepTable), and shared only as read-only.
    return const_cast<Value&>(*table_);
}

// The checks are set at construction; only a clear changes them, under the manager's lock.
void BeamPatternTableManager::walkKept(KeptWalk& walk) const {
    std::unique_lock held(callMutex_, std::try_to_lock);
    if (!held || !checks_) return;
    walk.function(checks_->beam);
    walk.function(checks_->icGain);
}

void BeamPatternTableManager::dropKept(KeptDrop& drop) {
    std::unique_lock held(callMutex_, std::try_to_lock);
    if (held) drop.take(std::exchange(checks_, std::nullopt));
}

}  // namespace orv::tables

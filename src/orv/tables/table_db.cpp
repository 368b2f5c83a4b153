/*
 * Builds query payloads from a shared template, sends them through a table client and unwraps the
 * replies. A query made without applySetting only waits in unsent_; the next one with it sends
 * everything waiting as one batch and gets the answers back as a list in queueing order. The
 * template, the queue and the client calls are used under the object's lock. Failures reach the
 * caller as exceptions, except those of the constructor.
 */
#include "orv/tables/table_db.hpp"

#include "orv/db/db_queryer.hpp"
#include "orv/log/log_failure.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/kept_walk.hpp"
#include "orv/pysem/py_ops.hpp"
#include "orv/pysem/pytext.hpp"
#include "orv/pysem/str_methods.hpp"
#include "orv/tables/table_enums.hpp"

namespace orv::tables {

namespace {

Value queryName(std::size_t n) { return Value("query-" + std::to_string(n)); }

}  // namespace

TableDbError::TableDbError(RetCode code, const Value& msg)
    : ret_(code, msg.isNone() ? std::nullopt : std::optional<std::string>(pysem::str(msg))),
      msg_(pysem::str(msg)) {}

TableClientFactory defaultTableClientFactory() {
    return [](const Value& table) { return std::make_shared<db::DBQueryer>(table); };
}

// A std::exception here is logged, not thrown. The client is made first, so when that fails
// template_ and unsent_ stay unset too, and later calls that need them throw through missing().
TableDb::TableDb(const Value& tableName, Dict templ, const TableClientFactory& factory) {
    try {
        client_ = (factory ? factory : defaultTableClientFactory())(tableName);
        if (!client_) throw RuntimeError("no table client was made");
        template_ = std::move(templ);
        unsent_ = Dict{};
    } catch (const std::exception&) {
        client_.reset();
        log::logFailure(logger_, "Dynamically import DB lib failed");
    }
}

RetType TableDb::getTableList(const Value& name) {
    const auto held = lock();
    if (!client_) missing("__db");
    // The name lands inside the command: "Foo" asks for "getFooList".
    const std::string command = pyops::concat("get", name) + "List";
    return returnDB(client_->queryDB(Value(*template_), Value(command)));
}

RetType TableDb::setFreq(const Value& freq) {
    const auto held = lock();
    if (!template_) missing("__template");
    template_->set("frequency", freq);
    return RetType();
}

RetType TableDb::setTesselName(const Value& name) {
    const auto held = lock();
    if (!template_) missing("__template");
    template_->set(enumName(TesselField::TESSEL_NAME), name);
    return RetType();
}

void TableDb::cleanQueryCache() {
    const auto held = lock();
    if (!unsent_) missing("__query_unsend");
    unsent_->clear();
}

RetType TableDb::query(const Value& key, const Value& category, bool applySetting) {
    const auto held = lock();
    if (!template_) missing("__template");
    // Works on a copy, so category and query never leak into the template that later queries start
    // from.
    Dict payload = *template_;
    payload.set("category", category);
    payload.set("query", dottedKeys(key));
    // The count before adding is also the payload's number, so names run query-0, query-1 and so
    // on without gaps.
    const std::size_t waiting = unsent_->size();
    if (!applySetting) {
        unsent_->set(queryName(waiting), Value(std::move(payload)));
        return RetType();
    }
    logger_.debug("[Query]: {}", pysem::str(Value(payload)));
    if (waiting == 0)
        return returnDB(client_->queryDB(Value(std::move(payload)), Value("getData")));
    return sendHeldBack(Value(std::move(payload)));
}

// Whatever goes wrong, the batch is dropped: a later query must not resend stale payloads
// or number its own after them.
RetType TableDb::sendHeldBack(Value payload) {
    // The current query goes in last: with two waiting it becomes query-2, and its answer is the
    // last of three.
    unsent_->set(queryName(unsent_->size()), std::move(payload));
    try {
        RetType reply = returnDB(client_->queryDB(Value(*unsent_), Value("getMultiData")));
        if (!reply.data.isDict()) {
            throw AttributeError("'" + reply.data.typeName() + "' object has no attribute 'items'");
        }
        const Dict& answers = reply.data.asDict();
        ValueList ordered(answers.size(), Value(0));
        const auto size = static_cast<std::int64_t>(ordered.size());
        for (std::size_t i = 0; i < answers.size(); ++i) {
            const Value& name = answers.keyAt(i);
            // The number in the name picks the slot, whatever order the answers come in: "query-1"
            // fills slot 1. A negative number counts from the end as in a Python list, and a slot
            // that no name points at keeps its 0.
            std::int64_t at = pysem::parseInt(pysem::replace(pysem::str(name), "query-", ""));
            if (at < 0) at += size;
            if (at < 0 || at >= size) throw IndexError("list assignment index out of range");
            ordered[static_cast<std::size_t>(at)] = answers.valueAt(i);
        }
        unsent_->clear();
        return RetType(RetCode::OK, std::nullopt, Value(std::move(ordered)));
    } catch (...) {
        unsent_->clear();
        throw;
    }
}

// A reply that is a bare string counts as a connection error; a code other than 0 throws with the
// reply's message.
RetType TableDb::returnDB(const Value& dbInfo) const {
    if (dbInfo.isStr()) throw TableDbError(RetCode::ERROR_DB_SERVER, "DB server connection error");
    if (pyops::item(dbInfo, Value("code")) == Value(0)) {
        const Value& res = pyops::item(dbInfo, Value("data"));
        // A dict with a single entry is replaced by its value: {"a": 5} gives 5, while an empty
        // dict or one with two keys is returned whole.
        if (res.isDict() && res.asDict().size() == 1) {
            return RetType(RetCode::OK, std::nullopt, res.asDict().valueAt(0));
        }
        return RetType(RetCode::OK, std::nullopt, res);
    }
    throw TableDbError(RetCode::ERROR_DB_FEEDBACK, pyops::item(dbInfo, Value("message")));
}

// Normalises a key to a list of dotted paths: "a" gives ["a"], ["a", "b"] gives ["a.b"], and
// [["a", "b"], ["c"]] gives ["a.b", "c"]. An empty list stays empty.
Value TableDb::dottedKeys(const Value& key) const {
    ValueList keys;
    if (!key.isList()) {
        keys.push_back(key);
        return Value(std::move(keys));
    }
    for (const Value& element : key.items()) {
        if (!element.isList()) {
            // An element that is not a list means the key itself is one path, so it is joined
            // whole and the loop ends.
            keys.emplace_back(pyops::join(".", key));
            break;
        }
        keys.emplace_back(pyops::join(".", element));
    }
    return Value(std::move(keys));
}

Dict TableDb::templ() const {
    const auto held = lock();
    if (!template_) missing("__template");
    return *template_;
}

void TableDb::setTemplate(Dict templ) {
    const auto held = lock();
    if (!template_) missing("__template");
    template_ = std::move(templ);
}

std::size_t TableDb::heldBack() const {
    const auto held = lock();
    return unsent_ ? unsent_->size() : 0;
}

void TableDb::missing(const char* field) const {
    // Spells the field as Python's name mangling does: "__db" is reported as "_QEXTableDB__db".
    throw AttributeError(std::string("'_QEXTableDB' object has no attribute '_QEXTableDB") + field +
                         "'");
}

void TableDb::walkKept(KeptWalk& walk) const {
    // Never waits for the mutex: if it cannot be had at once, the walk skips this object's dicts.
    std::unique_lock held(mutex_, std::try_to_lock);
    if (!held) return;
    if (template_) walk.dict(*template_);
    if (unsent_) walk.dict(*unsent_);
}

}  // namespace orv::tables

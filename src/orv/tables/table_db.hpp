#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "orv/base/order_mutex.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/db/table_client.hpp"
#include "orv/log/log.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"

namespace orv::tables {

// A failure of the remote table database, carrying the result to answer with.
class TableDbError : public std::exception {
public:
    // The message is the server's, so it may be any JSON value; None leaves RetMsg empty.
    TableDbError(RetCode code, const Value& msg);
    const RetType& ret() const { return ret_; }
    const char* what() const noexcept override { return msg_.c_str(); }

private:
    RetType ret_;
    std::string msg_;
};

// Makes the client of one table; DBQueryer unless a test puts a fake in its place.
using TableClientFactory = std::function<std::shared_ptr<db::TableClient>(const Value& table)>;
TableClientFactory defaultTableClientFactory();

// The front through which a web-mode calibration manager reads the remote table database:
// it turns lookups into query payloads built on a template (serial number, frequency), can
// hold queries back and send them in one request, and checks every reply.
//
// Threads may share a front: every operation takes the front's own (recursive) lock, held
// while a request waits for its reply, so held-back queries are numbered and sent in order.
class TableDb : public KeepsHostObjects {
public:
    // A client that cannot be created is logged ("Dynamically import DB lib failed") and
    // leaves a front whose operations then fail with AttributeError.
    TableDb(const Value& tableName, Dict templ, const TableClientFactory& factory = {});

    // The template alone under "get" + name + "List".
    RetType getTableList(const Value& name);
    RetType setFreq(const Value& freq);
    RetType setTesselName(const Value& name);
    void cleanQueryCache();
    // applySetting false holds the query back; true sends it, together with every held-back
    // query when there are any (the answer is then the list of answers, in order).
    RetType query(const Value& key = Value(""), const Value& category = Value("GENERAL"),
                  bool applySetting = true);
    // The reply check: a text reply is a transfer failure, a non-zero code the server's.
    RetType returnDB(const Value& dbInfo) const;

    bool ready() const { return client_ != nullptr; }
    Dict templ() const;
    // Replaces the template; the binding keeps it equal to the dict its caller passed.
    void setTemplate(Dict templ);
    // Runs `call` on this front with `templ` as its template (when it has one), as one step:
    // no other thread's template comes between.
    template <class Call>
    auto withTemplate(Dict templ, Call&& call) {
        const auto held = lock();
        if (ready()) setTemplate(std::move(templ));
        return call(*this);
    }
    std::size_t heldBack() const;

    // The template and the held-back queries, which hold the caller's values.
    void walkKept(KeptWalk& walk) const override;

private:
    std::unique_lock<OrderMutex> lock() const { return std::unique_lock<OrderMutex>(mutex_); }
    Value dottedKeys(const Value& key) const;
    RetType sendHeldBack(Value payload);
    [[noreturn]] void missing(const char* field) const;

    log::Logger logger_{"TblDB"};
    std::shared_ptr<db::TableClient> client_;
    std::optional<Dict> template_;
    std::optional<Dict> unsent_;
    // Held across a request: an order lock, which the thread's own signal handlers, run from
    // the request's waits, take again.
    mutable OrderMutex mutex_;
};

}  // namespace orv::tables

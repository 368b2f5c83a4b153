#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "orv/base/enums.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/lock_handover/held_locks.hpp"
#include "orv/pysem/errors.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// The command the host receives for a new reply time-out, followed by whole seconds.
inline constexpr std::string_view kConnParamCommand = "conn_param:";

// A device's connection in web mode: the hosting web application talks to the instrument,
// and this object hands it the device's commands through its callback, at once or queued and
// handed over as one list with the next command sent.
//
// `Host` says what the host's objects are: a command and a reply type (passed on
// untouched), the callback and its result (handed back unchanged), and the queue the
// callback is given. C++ embedders use WebConnection below; the Python binding instantiates
// it with Python objects so the host sees its own objects, and its queue list, by identity.
template <class Host>
class BasicWebConnection {
public:
    using Object = typename Host::Object;
    using Result = typename Host::Result;
    using Callback = typename Host::Callback;
    using Queue = typename Host::Queue;

    BasicWebConnection(std::string sn, Callback web_callback, std::string web_client_id)
        : sn_(std::move(sn)),
          callback_(std::move(web_callback)),
          clientId_(std::move(web_client_id)) {}

    // apply_sending false queues `cmd` and returns a success result with data 0 (callers of
    // integer commands read 0 as success). Otherwise the callback gets `cmd`, or the whole
    // queue with `cmd` last, and its result is returned. A failing callback leaves the queue
    // as it was, this command added.
    //
    // The host's callback runs under no lock (held_locks::HostCode): another thread may send
    // on this connection meanwhile. The queue's own lock is held only to change the queue.
    Result sendCmd(const Object& cmd, const Object& rspType, bool apply_sending) {
        std::unique_lock lock(queueLock_);
        if (!apply_sending) {
            Host::append(queue_, cmd);
            return Host::queuedResult();
        }
        const Callback callback = callback_;
        if (Host::empty(queue_)) {
            lock.unlock();
            return Host::call(callback, sn_, cmd, rspType);
        }
        Host::append(queue_, cmd);
        Object batch = Host::takeBatch(queue_);
        lock.unlock();
        Result result = callWithBatch(callback, batch, rspType);
        lock.lock();
        Host::batchSent(queue_);
        return result;
    }

    // Hands "conn_param:<whole seconds>" over at once (with anything queued). A time-out that
    // is no number fails with TypeError before anything is sent.
    void setConnTimeout(const Object& timeout) {
        std::string command(kConnParamCommand);
        command += Host::wholeNumber(timeout);
        sendCmd(Host::text(command), Host::noReply(), true);
    }

    // None (an empty callback) clears it; queued commands stay queued.
    void setWebCallback(Callback web_callback) {
        const std::lock_guard lock(queueLock_);
        std::swap(callback_, web_callback);
    }

    const std::string& sn() const { return sn_; }
    const std::string& webClientId() const { return clientId_; }
    Callback webCallback() const {
        const std::lock_guard lock(queueLock_);
        return callback_;
    }
    Queue batchCmdList() const {
        const std::lock_guard lock(queueLock_);
        return queue_;
    }

private:
    Result callWithBatch(const Callback& callback, const Object& batch, const Object& rspType) {
        try {
            return Host::call(callback, sn_, batch, rspType);
        } catch (...) {
            const std::lock_guard lock(queueLock_);
            Host::putBack(queue_, batch);
            throw;
        }
    }

    std::string sn_;
    Callback callback_;
    std::string clientId_;  // kept for the host; the connection does not use it
    mutable typename Host::QueueLock queueLock_;  // guards callback_ and queue_
    Queue queue_{};
};

// The host as a C++ embedder sees it: plain values, a std::function callback.
struct ValueWebHost {
    using Object = Value;
    using Result = RetType;
    using Callback =
        std::function<RetType(const std::string& sn, const Value& payload, const Value& rspType)>;
    using Queue = ValueList;
    using QueueLock = ForkSafeMutex;

    static void append(Queue& q, const Value& cmd) { q.push_back(cmd); }
    static bool empty(const Queue& q) { return q.empty(); }
    // The batch leaves the queue while the host has it, so that a command another thread
    // sends meanwhile starts a batch of its own; a failed batch goes back in front.
    static Value takeBatch(Queue& q) { return Value(std::exchange(q, {})); }
    static void putBack(Queue& q, const Value& batch) {
        q.insert(q.begin(), batch.items().begin(), batch.items().end());
    }
    static void batchSent(Queue&) {}
    static RetType call(const Callback& cb, const std::string& sn, const Value& payload,
                        const Value& rspType) {
        if (!cb) throw TypeError("'NoneType' object is not callable");
        const held_locks::HostCode host_code;
        return cb(sn, payload, rspType);
    }
    static RetType queuedResult() { return RetType(RetCode::OK, std::nullopt, 0); }
    // "%d" % (timeout,): integers unchanged, other numbers truncated, TypeError otherwise.
    static std::string wholeNumber(const Value& v);
    static Value text(std::string s) { return Value(std::move(s)); }
    static Value noReply() { return Value(RspType::RSP_NONE); }
};

using WebConnection = BasicWebConnection<ValueWebHost>;

}  // namespace orv

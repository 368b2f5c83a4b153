/*
 * Keeps the host's callback and one link per serial number, both guarded by mutex_. initDeviceConn
 * copies the callback under the lock, makes the link without it, then locks again to store the
 * link.
 */
#include "orv/service/web_comm_service.hpp"

#include <utility>

#include "orv/pysem/kept_walk.hpp"
#include "orv/service/text_arg.hpp"

namespace orv {

WebCommService::WebCommService(Value webCallback, const Value& webClientId, WebLinkMaker makeLink)
    : clientId_(requireText(webClientId, "web_client_id")),
      makeLink_(std::move(makeLink)),
      callback_(std::move(webCallback)) {}

Value WebCommService::callback() const {
    std::lock_guard lock(mutex_);
    return callback_;
}

void WebCommService::setWebCallback(Value webCallback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(webCallback);
}

// Two simultaneous calls for one sn can each make a link: each caller gets its own, and the last
// one stored stays in the table.
Value WebCommService::initDeviceConn(const Value& sn) {
    const std::string& text = requireText(sn, "sn");
    Value link = makeLink_(text, callback(), clientId_);
    std::lock_guard lock(mutex_);
    devConn_.erase(sn);
    devConn_.set(sn, link);
    return link;
}

Value WebCommService::storedConn(const std::string& sn) const {
    std::lock_guard lock(mutex_);
    const Value* held = devConn_.find(Value(sn));
    return held ? *held : Value();
}

void WebCommService::walkKept(KeptWalk& walk) const {
    // A busy mutex is not waited for: the walk then reports nothing, and dropKept likewise leaves
    // everything in place.
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return;
    walk.value(callback_);
    walk.dict(devConn_);
}

void WebCommService::dropKept(KeptDrop& drop) {
    std::unique_lock lock(mutex_, std::try_to_lock);
    if (!lock) return;
    drop.take(std::exchange(callback_, Value()));
    drop.take(std::exchange(devConn_, Dict()));
}

}  // namespace orv

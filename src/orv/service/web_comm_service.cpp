#include "orv/service/web_comm_service.hpp"

#include <utility>

#include "orv/service/text_arg.hpp"

namespace orv {

WebCommService::WebCommService(Value webCallback, const Value& webClientId, WebLinkMaker makeLink)
    : callback_(std::move(webCallback)),
      clientId_(requireText(webClientId, "web_client_id")),
      makeLink_(std::move(makeLink)) {}

void WebCommService::setWebCallback(Value webCallback) { callback_ = std::move(webCallback); }

Value WebCommService::initDeviceConn(const Value& sn) {
    const std::string& text = requireText(sn, "sn");
    devConn_.erase(sn);
    devConn_.set(sn, makeLink_(text, callback_, clientId_));
    return *devConn_.find(sn);
}

Value WebCommService::storedConn(const std::string& sn) const {
    const Value* held = devConn_.find(Value(sn));
    return held ? *held : Value();
}

}  // namespace orv

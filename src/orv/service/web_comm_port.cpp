/*
 * Lets C++ hosts use the web communication service through the CommPort and DeviceLink interfaces.
 * WebCommPort gives the service a maker that unwraps the host's callback and builds a
 * WebConnection from it. initDeviceConn then wraps that connection in a WebLink, which forwards
 * commands to it. Operations the web mode lacks end in missing, which throws AttributeError.
 */
#include "orv/service/web_comm_port.hpp"

#include "orv/pysem/errors.hpp"

namespace orv {

namespace {

using Callback = ValueWebHost::Callback;

// Being noreturn, it lets the callers that declare a return type end without a return statement.
[[noreturn]] void missing(const char* owner, const char* name) {
    throw AttributeError(std::string("'") + owner + "' object has no attribute '" + name + "'");
}

// None gives an empty callback, which hasWebCallback reports as false. Any other value must hold
// exactly the Callback type that webCallbackValue stores.
Callback callbackOf(const Value& web_callback) {
    if (web_callback.isNone()) return {};
    if (auto held = web_callback.asNative<Callback>()) return *held;
    throw TypeError("web_callback must come from webCallbackValue(), not " +
                    web_callback.typeName());
}

}  // namespace

Value webCallbackValue(Callback callback) {
    return Value::object(std::make_shared<Callback>(std::move(callback)), "function");
}

WebLink::WebLink(std::shared_ptr<WebConnection> connection) : connection_(std::move(connection)) {}

// Of the options, only apply_sending reaches the connection.
RetType WebLink::send(const Value& cmd, RspType rsp, const SendOptions& options) {
    return connection_->sendCmd(cmd, Value(rsp), options.apply_sending);
}

RetType WebLink::sendWithDefaults(const Value& cmd) {
    return connection_->sendCmd(cmd, Value(RspType::RSP_NONE), true);
}

bool WebLink::initConnection() { missing("_webConn", "initConnection"); }
// The error names initConnection, not this method; rawChannel likewise reports pureSendTcpCmd.
bool WebLink::initConnectionRebooting() { missing("_webConn", "initConnection"); }
bool WebLink::closeConnection() { missing("_webConn", "closeConnection"); }
Value WebLink::getConnAvailable() { missing("_webConn", "getConnAvailable"); }
RawChannelLink& WebLink::rawChannel() { missing("_webConn", "pureSendTcpCmd"); }
void WebLink::setConnTimeout(const Value& timeout) { connection_->setConnTimeout(timeout); }

// The returned value shares ownership of the connection, so it may outlive this link.
Value WebLink::object() const { return Value::object(connection_, "_webConn"); }

WebCommPort::WebCommPort(const Value& web_callback, const Value& web_client_id)
    : service_(web_callback, web_client_id,
               [](const std::string& sn, const Value& callback, const std::string& client_id) {
                   // Runs once for each link made, with the callback the service holds at that
                   // moment. The native type stored here must stay WebConnection, because
                   // initDeviceConn asks for that type.
                   return Value::object(
                       std::make_shared<WebConnection>(sn, callbackOf(callback), client_id),
                       "_webConn");
               }) {
    callbackOf(web_callback);  // refuse a callback no C++ host could have made, at once
}

RetType WebCommPort::scanDevices(ScanMode, const Value&) {
    missing("QEXWebCommService", "scanDevices");
}

RetType WebCommPort::connectDevice(const Value&, const Value&, const Value&) {
    missing("QEXWebCommService", "connectDevice");
}

std::shared_ptr<DeviceLink> WebCommPort::getDeviceConn(const Value&) {
    missing("QEXWebCommService", "getDeviceConn");
}

Value WebCommPort::getDeviceInterface(const Value&) {
    missing("QEXWebCommService", "getDeviceInterface");
}

// The service's table and the new WebLink share one connection. An sn that is not text throws
// TypeError from the service before any link is made.
std::shared_ptr<DeviceLink> WebCommPort::initDeviceConn(const Value& sn) {
    return std::make_shared<WebLink>(service_.initDeviceConn(sn).asNative<WebConnection>());
}

}  // namespace orv

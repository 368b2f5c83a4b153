#include "orv/links/connection.hpp"

namespace orv {

// The interface's own operations: nothing to open, report or send.
bool DevConnection::initConnection() { return false; }
Value DevConnection::getConnAvailable() { return {}; }
void DevConnection::setConnTimeout(const Value&) {}
RetType DevConnection::sendCmd(const Value&, RspType, double) { return RetType(); }
bool DevConnection::closeConnection() { return false; }

}  // namespace orv

#pragma once

#include <functional>
#include <mutex>
#include <string>

#include "orv/fork/fork_safe_mutex.hpp"
#include "orv/pysem/keeps_host_objects.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// Creates the web link of one serial number, which hands that device's traffic to the
// hosting application's callback: (sn, callback, client id) -> the link object.
using WebLinkMaker =
    std::function<Value(const std::string& sn, const Value& callback, const std::string& clientId)>;

// The web-mode communication service: no sockets and no scan; it hands out one web link
// per serial number, built with the application's callback and client id. Logs nothing.
class WebCommService : public KeepsHostObjects {
public:
    // TypeError unless the client id is text; the callback is kept as given.
    WebCommService(Value webCallback, const Value& webClientId, WebLinkMaker makeLink);

    // Links made earlier keep the callback they were made with.
    void setWebCallback(Value webCallback);
    // Replaces the serial number's link with a new one and returns it. The earlier link is not
    // told: a driver that still holds it can go on using it. TypeError unless sn is text.
    Value initDeviceConn(const Value& sn);
    // The link now stored for sn, or None.
    Value storedConn(const std::string& sn) const;

    // The callback and the links; a cleared service has neither (a link made later gets None).
    void walkKept(KeptWalk& walk) const override;
    void dropKept(KeptDrop& drop) override;

private:
    Value callback() const;

    std::string clientId_;
    WebLinkMaker makeLink_;
    // Guards the callback and the table, never held while a link is made: the maker may
    // call into the host.
    mutable ForkSafeMutex mutex_;
    Value callback_;
    Dict devConn_;
};

}  // namespace orv

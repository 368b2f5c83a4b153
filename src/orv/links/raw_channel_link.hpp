#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <string>

#include "orv/base/order_mutex.hpp"
#include "orv/base/ret_type.hpp"
#include "orv/pysem/value.hpp"

namespace orv {

// What one receive on the raw channel brought. A dump reader must tell the instrument
// falling silent (the normal end) from a peer that went away or a broken socket, so the
// outcomes stay apart instead of all reading as "no data".
struct RawReceipt {
    enum class Kind { Data, TimedOut, Closed, Failed };
    Kind kind = Kind::Failed;
    std::string bytes;  // Data: the bytes as they came
    RetType failure;    // TimedOut and Failed: the link's own result
};

// A link that also offers an unframed channel beside its commands: text written as it is,
// bytes read as they come, no retries, no reconnection. Only the TCP link has one; the
// beamformer's log dump needs it. Serial, USB and web links do not take this form.
class RawChannelLink {
public:
    virtual ~RawChannelLink() = default;
    // Writes the text unchanged (UTF-8); nullopt when written, the failure's result otherwise.
    virtual std::optional<RetType> pureSendTcpCmd(const Value& cmd) = 0;
    // One receive of at most `maxBytes`.
    virtual RawReceipt receiveRaw(std::size_t maxBytes) = 0;
    // The receive time-out the link keeps, in the form setConnTimeout takes it back.
    virtual Value connTimeout() const = 0;
    virtual void setConnTimeout(const Value& timeout) = 0;
    // Keeps the link's other users out until released: a command sent from another thread
    // in the middle of a dump would read part of the dump as its reply. A link without a
    // lock of its own hands back an empty hold.
    virtual std::unique_lock<OrderMutex> holdExclusive() { return {}; }
};

}  // namespace orv

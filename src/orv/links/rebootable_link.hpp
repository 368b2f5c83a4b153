#pragma once

namespace orv {

// A link whose re-opening can also wait for its device to restart (the serial link: opening
// the port with DTR asserted reboots the power detector). The service's power-detector
// re-initialisation needs this form; other links do not take the flag.
class RebootableLink {
public:
    virtual ~RebootableLink() = default;
    virtual bool initConnection(bool reboot) = 0;
};

}  // namespace orv

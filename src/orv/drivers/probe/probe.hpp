#pragma once

#include "orv/service/device.hpp"

namespace orv::drivers::probe {

// A level setter with its query, a text label, a counter: one operation of each kind a
// family writes (number argument, text argument, integer, float and text queries).
class Probe : public Device {
public:
    using Device::Device;

    // Every answer of the probe is one line ending in CR LF; it echoes no command and writes
    // no prompt or status line.
    ReplyFraming replyFraming() const override { return ReplyFraming::lines(); }
    void initDevCmd() override;
    RetType instanceInit(const Value& is_custom_calibration) override;

    // float(level) as Python converts it; TypeError for what is no number. apply_sending
    // false queues the line on a web connection.
    RetType setLevel(const Value& level, const Value& apply_sending);
    RetType getLevel();
    RetType setLabel(const Value& label);
    RetType getLabel();
    RetType getCount();
};

// A cut-down variant: no label.
class ProbeLite : public Probe {
public:
    using Probe::Probe;
    static DisabledOperations classDisabledOperations();
    DisabledOperations disabledOperations() const override { return classDisabledOperations(); }
};

}  // namespace orv::drivers::probe

// One TX configuration of both polarisations of the dual-polarisation evaluation board into
// register steps and its "CH_MODULE_CTRL" line, on the built-in calibration table and the
// built-in kit's phase offsets, timed from C++.
//   trill_device_control ITERATIONS   -> prints "line <text>" and "cpp <s>" (per conversion)
// bench/trill_device_control.py runs this beside its pure-Python version of the computation.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "orv/drivers/quarn/quarn_config.hpp"
#include "orv/drivers/quarn/quarn_protocol.hpp"
#include "orv/drivers/trillcell/trillcell_steps.hpp"
#include "orv/tables/trill_cali.hpp"

namespace {

using orv::Dict;
using orv::Value;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kTxMode = 1;

Value oneIc(const Value& channels) { return Value::list({Value::list({channels})}); }

Value branch(const Value& gains, const Value& phases) {
    return Dict{{"DISABLE", oneIc(Value::list({0, 0, 0, 0}))},
                {"PHASE", oneIc(phases)},
                {"GAIN", oneIc(gains)},
                {"COM_STEP", Value::list({Value::list({0})})}};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s ITERATIONS\n", argv[0]);
        return 2;
    }
    const int iterations = std::atoi(argv[1]);
    const Value user = Dict{
        {"HORIZON", branch(Value::list({-3.0, -1.0, 0.0, 2.5}), Value::list({0, 45, 90, 135}))},
        {"VERTICAL", branch(Value::list({0.0, 0.0, 0.0, 0.0}), Value::list({0, 45, 90, 135}))}};
    const Value kit = Dict{{"OFFSET_TX", Dict{{"HORIZON", Value::list({180, 0, 0, 180})},
                                              {"VERTICAL", Value::list({0, 0, 180, 180})}}}};
    const Value device =
        orv::drivers::quarn::item(orv::drivers::quarn::zeroConfig({1}, 4, 2), "TX");
    const std::string mode = "TX";
    const orv::drivers::trillcell::ChainContext chain{
        orv::tables::builtinDualPolTable(), kit, mode, 0, 1, 4};
    const orv::drivers::quarn::ChainIcMap chains{1};
    const std::vector<std::int64_t> icOrder{0};
    const orv::drivers::quarn::ChainShape shape{chains, icOrder, 2, 2};

    std::string line;
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) {
        auto steps = orv::drivers::trillcell::configurationSteps(user, device, chain, "DevCtrl");
        if (steps.failure) std::exit(1);
        std::vector<Value> configs;
        configs.push_back(std::move(steps.device));
        line = orv::drivers::quarn::chainLines(kTxMode, 0, 0, configs, shape).front();
    }
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("line %s\ncpp %.9f\n", line.c_str(), took.count() / iterations);
    return 0;
}

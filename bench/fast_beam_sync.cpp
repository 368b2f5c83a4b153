// One full fast-beam upload of the dual-polarisation beamformer (324 lines) by the core,
// called from C++ over a link that answers at once.
//   fast_beam_sync UPLOADS  -> prints "cpp <s>" (the best upload, in seconds)
// bench/fast_beam_sync.py runs this beside the same upload called from Python.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "orv/drivers/quarncora/quarncora.hpp"
#include "orv/links/answering_link.hpp"
#include "orv/service/device_link.hpp"

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s UPLOADS\n", argv[0]);
        return 2;
    }
    auto link =
        std::make_shared<orv::AnsweringLink>(std::map<std::string, std::string, std::less<>>{
            {"QUERY_FW_VERSION", "1.0.0.2"}, {"GET_FPGA_VER", "0.2.4.4"}, {"ExtCtrl_EN?", "0"}});
    auto driver = orv::Device::create<orv::drivers::quarncora::QuarnCora>(orv::DeviceArgs{
        "QC-BENCH", "bench", 16, std::make_shared<orv::LocalLink>(link), std::nullopt});
    if (!driver->syncFastBeamConfig().ok()) return 1;  // warm up; reads the FPGA version
    double best = 1e9;
    for (int upload = 0; upload < std::atoi(argv[1]); ++upload) {
        const std::size_t before = link->commands();
        const auto start = Clock::now();
        if (!driver->syncFastBeamConfig().ok()) return 1;
        const std::chrono::duration<double> took = Clock::now() - start;
        if (link->commands() - before != 324) return 1;
        if (took.count() < best) best = took.count();
    }
    std::printf("cpp %.9f\n", best);
    return 0;
}

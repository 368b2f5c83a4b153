// The dual-polarisation beamformer's steering computation (direction conversion, gain split,
// attenuation steps, "SET_UDIC_ATT"/"SETBEAM" texts) for a fixed set of directions, timed in
// C++.
//   quarncora_steering COUNT ROUNDS    -> prints "cpp <s>" (best round, seconds for COUNT)
//   quarncora_steering COUNT --lines   -> prints every line, for comparison
// bench/quarncora_steering.py runs this and compares with a pure-Python version.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "orv/drivers/quarncora/quarncora_steering_protocol.hpp"

namespace {

using orv::drivers::quarncora::SteeringOrder;
using Clock = std::chrono::steady_clock;

// The same sequence as orders() in quarncora_steering.py: every polarisation and mode, both
// angle kinds, negative phis, gains over the whole range.
std::vector<SteeringOrder> orders(int count) {
    std::vector<SteeringOrder> out;
    out.reserve(static_cast<std::size_t>(count));
    for (std::int64_t i = 0; i < count; ++i) {
        const bool azEl = i % 7 < 4;
        const double first =
            azEl ? static_cast<double>(i * 37 % 1201) / 10 - 60 : static_cast<double>(i * 11 % 30);
        const double second = azEl ? static_cast<double>(i * 53 % 601) / 10 - 30
                                   : static_cast<double>(i * 47 % 720 - 360);
        out.push_back(
            {i % 6, i / 6 % 2, azEl, first, second, static_cast<double>(i * 29 % 401) / 10});
    }
    return out;
}

// The lines of every order, one text; `out` is reused between rounds, as a caller steering
// many directions would.
void steerAll(const std::vector<SteeringOrder>& all, std::string& out) {
    out.clear();
    for (const SteeringOrder& order : all) {
        orv::drivers::quarncora::appendSteeringLines(out, order, true);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s COUNT ROUNDS|--lines\n", argv[0]);
        return 2;
    }
    const std::vector<SteeringOrder> all = orders(std::atoi(argv[1]));
    std::string out;
    if (std::strcmp(argv[2], "--lines") == 0) {
        steerAll(all, out);
        std::fputs(out.c_str(), stdout);
        return 0;
    }
    double best = 1e9;
    for (int round = 0; round < std::atoi(argv[2]); ++round) {
        const auto start = Clock::now();
        steerAll(all, out);
        const std::chrono::duration<double> took = Clock::now() - start;
        if (took.count() < best) best = took.count();
    }
    std::printf("cpp %.9f\n", best);
    return 0;
}

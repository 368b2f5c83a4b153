// setBeamAngle of a QuarnAlto28A from C++ over an in-process link that accepts every command:
// angle -> phase matrix -> device steps -> MODULE_CTRL_ line, with no I/O in the way.
//   steering ROOT ITERATIONS   -> prints "steering <s>" (seconds per call)
// ROOT holds files/ with the calibration table and the kit; bench/steering.py writes them and
// runs this.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "orv/base/working_dirs.hpp"
#include "orv/drivers/quarn/quarn_models.hpp"
#include "orv/links/connection.hpp"
#include "orv/service/device_link.hpp"
#include "orv/tables/tessel_manager.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Answers the firmware query with a version that has beam memory and everything else with 0.
class AcceptingLink : public orv::DevConnection {
public:
    bool initConnection() override { return true; }
    orv::Value getConnAvailable() override { return orv::Value(true); }
    void setConnTimeout(const orv::Value&) override {}
    orv::RetType sendCmd(const orv::Value& cmd, orv::RspType, double) override {
        const bool version = cmd.isStr() && cmd.asStr().rfind("QUERY_FW_VERSION", 0) == 0;
        return orv::RetType(orv::RetCode::OK, std::nullopt,
                            version ? orv::Value("1.2.11") : orv::Value(std::int64_t{0}));
    }
    using DevConnection::sendCmd;
    double defaultUserDelay() const override { return 0; }
    bool closeConnection() override { return true; }
};

void require(const orv::RetType& r, const char* what) {
    if (r.ok()) return;
    std::fprintf(stderr, "%s: %s\n", what, r.str().c_str());
    std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s ROOT ITERATIONS\n", argv[0]);
        return 2;
    }
    const std::string root = argv[1];
    const int iterations = std::atoi(argv[2]);
    orv::working_dirs::init(root, root + "/files", root + "/log");
    using orv::drivers::quarn::QuarnAlto28A;
    auto d = orv::Device::create<QuarnAlto28A>(orv::DeviceArgs{
        "SN1", orv::Value("127.0.0.1"),
        static_cast<std::int64_t>(orv::QEXDevType::DEV_QUARN_ALTO_28A),
        std::make_shared<orv::LocalLink>(std::make_shared<AcceptingLink>()), std::nullopt});
    require(d->instanceInit(orv::Value(false)), "init");
    require(d->loadCalibrationTable(orv::Value(true)), "calibration table");
    require(d->tesselMgt()->parse(), "kits");
    require(d->selectTessel(orv::Value("Kit16")), "kit");
    require(d->setRFMode(orv::Value(orv::RFMode::TX), orv::Value()), "RF mode");
    const orv::Value gain(-6.5), theta(std::int64_t{30}), phi(std::int64_t{45});
    const orv::Value dual(orv::POLARIZATION::DUAL), currentMode;
    require(d->setBeamAngle(gain, theta, phi, dual, currentMode), "warm-up");
    const auto start = Clock::now();
    for (int i = 0; i < iterations; ++i) d->setBeamAngle(gain, theta, phi, dual, currentMode);
    const std::chrono::duration<double> took = Clock::now() - start;
    std::printf("steering %.9f\n", took.count() / iterations);
    return 0;
}

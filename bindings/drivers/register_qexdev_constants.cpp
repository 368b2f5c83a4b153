/*
 * Publishes the core's fastbeam limits as module attributes, single limits as numbers and ranges
 * as two-item tuples. The values are copied at registration, so rebinding an attribute in Python
 * does not change the core's limit.
 */
#include "orv/drivers/fastbeam/dual_pol_limits.hpp"
#include "register.hpp"

namespace orv::binding {

// orvcore.qexdev.constants re-exports these; the core's values are the only copy.
void registerQexdevConstants(py::module_& m) {
    namespace lim = orv::drivers::fastbeam::limits;
    // Keeps the pair's order, first then second, in a tuple that Python code cannot modify.
    auto pair = [](auto p) { return py::make_tuple(p.first, p.second); };
    m.attr("QUARNCORA_RF_FREQ_MIN_KHZ") = lim::kRfFreqMinKhz;
    m.attr("QUARNCORA_RF_FREQ_MAX_KHZ") = lim::kRfFreqMaxKhz;
    m.attr("QUARNCORA_AZ_MAX_DEG") = lim::kAzMaxDeg;
    m.attr("QUARNCORA_EL_MAX_DEG") = lim::kElMaxDeg;
    m.attr("QUARNCORA_THETA_MAX_DEG") = lim::kThetaMaxDeg;
    m.attr("PHI_MAX_DEG") = lim::kPhiMaxDeg;
    m.attr("QUARNCORA_COM_GAIN_MIN_MAX_DB") = pair(lim::kComGainMinMaxDb);
    m.attr("QUARNCORA_ELE_GAIN_MIN_MAX_DB") = pair(lim::kEleGainMinMaxDb);
    m.attr("QUARNCORA_RESTRICTED_COM_ELE_GAIN_MIN_MAX_DB") =
        pair(lim::kRestrictedComEleGainMinMaxDb);
}

}  // namespace orv::binding

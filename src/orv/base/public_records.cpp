/*
 * Turns the four records into Values and gives each its Python-style text. The recordValue()
 * overloads move a record into shared ownership through wrap(), and the NativeObject
 * specialisations print the fields of the record so held.
 */
#include "orv/base/public_records.hpp"

#include <memory>
#include <utility>

#include "orv/pysem/pytext.hpp"

namespace orv {

namespace {

constexpr const char* kModule = "orvcore.QEXPublic.";

// The name is appended to kModule, so an AzElAngle goes under orvcore.QEXPublic.AzElAngle.
template <class T>
Value wrap(T record, const char* name) {
    return Value::object(std::make_shared<T>(std::move(record)), std::string(kModule) + name);
}

}  // namespace

Value recordValue(AzElAngle angle) { return wrap(std::move(angle), "AzElAngle"); }
Value recordValue(ThetaPhiAngle angle) { return wrap(std::move(angle), "ThetaPhiAngle"); }
Value recordValue(BFICICConfig config) { return wrap(std::move(config), "BFICICConfig"); }
Value recordValue(BFICConfig config) { return wrap(std::move(config), "BFICConfig"); }

template <>
std::string NativeObject<AzElAngle>::repr() const {
    return "AzElAngle(azimuth=" + pysem::repr(obj_->azimuth) +
           ", elevation=" + pysem::repr(obj_->elevation) + ")";
}

template <>
std::string NativeObject<ThetaPhiAngle>::repr() const {
    return "ThetaPhiAngle(theta=" + pysem::repr(obj_->theta) + ", phi=" + pysem::repr(obj_->phi) +
           ")";
}

// Field names and order are written out by hand: a field added to the struct shows only once it is
// added here.
template <>
std::string NativeObject<BFICICConfig>::repr() const {
    return "BFICICConfig(enable=" + pysem::repr(obj_->enable) +
           ", com_gain_db=" + pysem::repr(obj_->com_gain_db) +
           ", ele_gain_db=" + pysem::repr(obj_->ele_gain_db) +
           ", phase_deg=" + pysem::repr(obj_->phase_deg) + ")";
}

// A default record, whose two fields are empty dicts, reads BFICConfig(tx={}, rx={}).
template <>
std::string NativeObject<BFICConfig>::repr() const {
    return "BFICConfig(tx=" + pysem::repr(obj_->tx) + ", rx=" + pysem::repr(obj_->rx) + ")";
}

}  // namespace orv

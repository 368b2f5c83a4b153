/*
 * Turns the beamformer's configuration into a dictionary and back. extraState writes the fields
 * under fixed keys, and restoreExtraState reads the same keys through small helpers that throw
 * when an entry is absent or, for the integer fields, has another type. A field added on one side
 * has to be added on the other, or it is dropped or refused on restore.
 */
#include "orv/drivers/quarn/quarn.hpp"
#include "orv/pysem/errors.hpp"

// What a serialised facade carries of a beamformer besides the base's part: the fields its
// operations read. The table managers are not carried; they come back with the next
// initialisation.
namespace orv::drivers::quarn {

namespace {

// The reference points into state, so it must not outlive that dictionary. A missing key throws
// instead of giving a default.
const Value& stateItem(const Dict& state, const char* key) {
    const Value* v = state.find(Value(key));
    if (!v) throw ValueError(std::string("beamformer state lacks ") + key);
    return *v;
}

std::int64_t intItem(const Dict& state, const char* key) {
    const Value& v = stateItem(state, key);
    if (!v.isInt()) throw TypeError(std::string("beamformer state: ") + key + " must be int");
    return v.asInt();
}

std::vector<std::int64_t> intsItem(const Dict& state, const char* key) {
    return toInts(stateItem(state, key), std::string("beamformer state: ") + key);
}

}  // namespace

// toList stores the two integer vectors as list values; intsItem turns them back on restore.
Dict Quarn::extraState() const {
    return Dict{{"_supportDevTypes", supportDevTypes},
                {"_freq", freq},
                {"_tessel_name", tesselName},
                {"_rf_mode", rfMode},
                {"_dfu_support", dfuSupport},
                {"_num_board", numBoard},
                {"_num_ic_per_board", numIcPerBoard},
                {"_num_channel_per_ic", numChannelPerIc},
                {"_num_channel_per_row", numChannelPerRow},
                {"_num_polarization", numPolarization},
                {"_beam_storage_limit", beamStorageLimit},
                {"_beam_saving_count", beamSavingCount},
                {"_ic_order", toList(icOrder)},
                {"_chain_ic_map", toList(chainIcMap)},
                {"_TC_config_defalut", tcConfigDefault},
                {"_TC_config", tcConfig},
                {"_dev_config", devConfig},
                {"_ui_config", uiConfig},
                {"_pre_load_table", preLoadTable},
                {"_load_beam_table", loadBeamTable}};
}

void Quarn::restoreExtraState(const Dict& state) {
    supportDevTypes = stateItem(state, "_supportDevTypes");
    freq = stateItem(state, "_freq");
    tesselName = stateItem(state, "_tessel_name");
    rfMode = stateItem(state, "_rf_mode");
    dfuSupport = stateItem(state, "_dfu_support").asBool();
    // Only the type is checked here, not the range, so code using these counts has to cope with
    // zero and negative values, as phaseMatrixRowLength does.
    numBoard = intItem(state, "_num_board");
    numIcPerBoard = intItem(state, "_num_ic_per_board");
    numChannelPerIc = intItem(state, "_num_channel_per_ic");
    numChannelPerRow = intItem(state, "_num_channel_per_row");
    numPolarization = intItem(state, "_num_polarization");
    beamStorageLimit = intItem(state, "_beam_storage_limit");
    beamSavingCount = intItem(state, "_beam_saving_count");
    icOrder = intsItem(state, "_ic_order");
    chainIcMap = intsItem(state, "_chain_ic_map");
    // The key's spelling is part of the stored form; changing it here alone would refuse the
    // states extraState writes.
    tcConfigDefault = stateItem(state, "_TC_config_defalut");
    tcConfig = stateItem(state, "_TC_config");
    devConfig = stateItem(state, "_dev_config");
    uiConfig = stateItem(state, "_ui_config");
    preLoadTable = stateItem(state, "_pre_load_table").asBool();
    loadBeamTable = stateItem(state, "_load_beam_table").asBool();
}

}  // namespace orv::drivers::quarn

#pragma once

#include "orv/drivers/trillcell/trillcell.hpp"

// The products of the family. An edition's fields and link time-out are set in the second
// construction phase, after the RF-mode query, as the products' constructors order them.
namespace orv::drivers::trillcell {

// The evaluation board: 2x2 elements at 28 GHz.
class TrillCellEvb : public TrillCell {
public:
    using TrillCell::TrillCell;
    void onConstructed() override;
};

// The 32x32-element module at 29.5 GHz; its tables are not read at initialisation.
class TrillCellOrbit : public TrillCell {
public:
    using TrillCell::TrillCell;
    void onConstructed() override;
};

// The slot module: up to four slots of 16x16 elements at 26.5, 28 or 29.5 GHz.
class TrillCellMarl : public TrillCell {
public:
    using TrillCell::TrillCell;
    void onConstructed() override;

    Value supportedFreq{ValueList{}};
    Value initList{ValueList{}};    // the slots the last slot initialisation reported
    Value rfModeList{ValueList{}};  // per slot, from the last RF-mode query
    Value caliTblL2{Dict{}};
    Value caliTbl{Dict{}};

protected:
    // A slot module is built whatever its RF-mode query answered; it stays in STANDBY.
    void readModeAtConstruction() override;
};

}  // namespace orv::drivers::trillcell

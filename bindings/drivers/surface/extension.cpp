#include "drivers/driver_kit.hpp"
#include "register.hpp"

// The phase pattern generator behind orvcore.qexdev.surface_phase_synth, a module of its own
// beside the family's.
ORV_EXTENSION_BINDING(surface) { registerPhaseSynth(module); }

/*
 * Binds the phase pattern generator as the submodule `surface_phase_synth`. Arguments are turned
 * into core values or path text, the core does the work, and patterns return as newly built nested
 * lists. Rotation differs: it moves the caller's own cell objects through the core without
 * converting them, and may return its input. The command-line helpers at the end share one options
 * builder and take options that have already been parsed.
 */
#include "orv/drivers/surface/phase_synth.hpp"

#include <string>
#include <utility>
#include <vector>

#include "drivers/surface/surface_docs.hpp"
#include "host_calls/python_call.hpp"
#include "orv/drivers/surface/phase_synth_cli.hpp"
#include "register.hpp"
#include "values/truthy.hpp"
#include "values/value_caster.hpp"

namespace orv::binding {

namespace surface = orv::drivers::surface;

namespace {

std::string typeName(const py::handle& obj) { return Py_TYPE(obj.ptr())->tp_name; }

// Built with the C API: array mode is called on every steering and every row is a new list.
py::list toPython(const surface::PatternList& patterns) {
    // A list made with a size starts with empty slots, so each loop must fill every index before
    // the list reaches Python code.
    py::list out(patterns.size());
    for (std::size_t p = 0; p < patterns.size(); ++p) {
        py::list rows(patterns[p].size());
        for (std::size_t r = 0; r < patterns[p].size(); ++r) {
            const std::vector<int>& row = patterns[p][r];
            py::list cells(row.size());
            for (std::size_t c = 0; c < row.size(); ++c) {
                // PyList_SET_ITEM takes over the new integer's reference and does not release what
                // the slot held, which is right only because the slot is still empty.
                PyList_SET_ITEM(cells.ptr(), static_cast<Py_ssize_t>(c), PyLong_FromLong(row[c]));
            }
            rows[r] = std::move(cells);
        }
        out[p] = std::move(rows);
    }
    return out;
}

// One path for all three entry points: calc_math and calc_numpy fix the second argument, while
// `calc` leaves it to the caller. The flags go by truth value, so 0 and an empty list count as
// False.
py::list calc(const py::object& config, const py::object& usingNumpy, const py::object& save,
              const py::object& plot) {
    return toPython(
        surface::calc(fromPython(config), truthy(usingNumpy), truthy(save), truthy(plot)));
}

// What a caller's iterable gives, handed to `take` one by one as a Python for loop takes it.
template <class Take>
void forEachItem(const py::handle& iterable, Take&& take) {
    // The iterable may be any Python object with an iterator, and its code can run between items,
    // so no length is read in advance. An empty result from nextOf ends the walk.
    const py::object items = iterOf(iterable);
    for (Py_ssize_t step = 0;; ++step) {
        py::object item = nextOf(items);
        if (!item) return;
        take(std::move(item));
        betweenSteps(step);
    }
}

// A count of quarter turns past C++'s integers turns as far as its last quarter, n & 3.
long long lastQuarter(const py::object& n) {
    // Python's own & works on integers of any size: 2**64 + 3 gives 3, which then fits easily.
    const py::object three = py::cast(3);
    return int64Of(throughGate([&] { return PyNumber_And(n.ptr(), three.ptr()); }));
}

// The caller's own cells end up in the turned rows; n <= 0 hands back the very list given.
py::object rotatePattern90(const py::object& pattern, const py::object& n) {
    // Only the outer object must be a list; the rows are just iterated, so tuples work as rows.
    if (!PyList_Check(pattern.ptr())) {
        throw py::type_error("pattern must be a list, not " + typeName(pattern));
    }
    // bool derives from int in Python, so True passes and means one turn.
    if (!PyLong_Check(n.ptr())) throw py::type_error("n must be an integer, not " + typeName(n));
    int overflow = 0;
    // Does not raise for a huge value: it sets `overflow` to 1 or -1 by sign and returns -1. That
    // is why `turns` is trusted below only where overflow is 0.
    long long turns = PyLong_AsLongLongAndOverflow(n.ptr(), &overflow);
    if (overflow < 0 || (overflow == 0 && turns <= 0)) return pattern;
    // Four extra quarters change nothing in the orientation but keep the count above zero, as for
    // every other n that gets this far. For n = 2**64 the last quarter is 0 and turns is 4; for
    // 2**64 + 1 it is 5.
    if (overflow > 0) turns = 4 + lastQuarter(n);

    std::vector<std::vector<py::object>> rows;
    // Copies references, not cells, into C++ rows, so the caller's lists are left unchanged while
    // the rotation moves the references about.
    forEachItem(pattern, [&](py::object row) {
        std::vector<py::object>& cells = rows.emplace_back();
        forEachItem(row, [&](py::object cell) { cells.push_back(std::move(cell)); });
    });
    py::list turned;
    // The row count and width are read from the result, since a quarter turn swaps them: 2 rows of
    // 3 become 3 rows of 2.
    for (auto& row : surface::rotateQuarterTurns(std::move(rows), turns)) {
        py::list cells(row.size());
        for (std::size_t i = 0; i < row.size(); ++i) cells[i] = std::move(row[i]);
        turned.append(std::move(cells));
    }
    return turned;
}

std::string pathText(const py::object& path) {
    // os.fsdecode takes str, bytes and path-like objects and raises TypeError for others, so
    // callers may pass a pathlib.Path.
    return methodOf(importModule("os"), "fsdecode")(path).cast<std::string>();
}

surface::GeneratorOptions generatorOptions(const py::object& freq, const py::object& feed,
                                           const py::object& inc, const py::object& ref,
                                           const py::object& moduleMn,
                                           const py::object& edgeGapSize) {
    // Filled by position, so the order here must match the order of the fields in
    // GeneratorOptions. Both command-line bindings below depend on it.
    return {fromPython(freq), fromPython(feed),     fromPython(inc),
            fromPython(ref),  fromPython(moduleMn), fromPython(edgeGapSize)};
}

}  // namespace

void registerPhaseSynth(py::module_& m) {
    namespace doc = docs::surface;
    py::module_ s = m.def_submodule("surface_phase_synth", doc::synth);
    s.attr("light_speed") = surface::kLightSpeed;
    s.def("clip", &surface::clip, py::arg("n"), py::arg("minn"), py::arg("maxn"), doc::clip);
    s.def("get_wave_len", &surface::getWaveLen, py::arg("freq_hz"), doc::getWaveLen);
    s.def("rotate_pattern_90", &rotatePattern90, py::arg("pattern"), py::arg("n") = 1,
          doc::rotatePattern90);
    s.def(
        "calc_math",
        [](const py::object& config, const py::object& save, const py::object& plot) {
            // The flag is wrapped as a Python bool because calc takes objects and does the truth
            // test itself.
            return calc(config, py::cast(false), save, plot);
        },
        py::arg("ptn_config"), py::arg("save") = false, py::arg("plot") = false, doc::calcMath);
    s.def(
        "calc_numpy",
        [](const py::object& config, const py::object& save, const py::object& plot) {
            return calc(config, py::cast(true), save, plot);
        },
        py::arg("ptn_config"), py::arg("save") = false, py::arg("plot") = false, doc::calcNumpy);
    s.def("calc", &calc, py::arg("ptn_config"), py::arg("using_numpy"), py::arg("save"),
          py::arg("plot"), doc::calc);
    s.def(
        "convert_csv",
        [](const py::object& input, const py::object& output) {
            surface::convertCsv(pathText(input), pathText(output));
        },
        py::arg("input_path"), py::arg("output_path"), doc::convertCsv);
    // The command line's steps after option parsing; the parser itself is the package's.
    s.attr("max_modules") = surface::kMaxCommandLineModules;
    // Published for callers to pass as `max_bytes`; convert_csv_within has no default for it.
    s.attr("max_csv_bytes") = surface::kMaxCsvInputBytes;
    s.def(
        "convert_csv_within",
        [](const py::object& input, const py::object& output, std::size_t maxBytes) {
            // Hands the core's result back to Python, whereas convert_csv above returns None.
            return surface::convertCsvWithin(pathText(input), pathText(output), maxBytes);
        },
        py::arg("input_path"), py::arg("output_path"), py::arg("max_bytes"));
    s.def(
        "command_line_config",
        [](const py::object& freq, const py::object& feed, const py::object& inc,
           const py::object& ref, const py::object& moduleMn, const py::object& edgeGapSize) {
            // Returns the configuration built from the options, while run_generator takes the same
            // six and returns nothing.
            return surface::commandLineConfig(
                generatorOptions(freq, feed, inc, ref, moduleMn, edgeGapSize));
        },
        py::arg("freq"), py::arg("feed"), py::arg("inc"), py::arg("ref"), py::arg("module_mn"),
        py::arg("edge_gap_size"));
    s.def(
        "run_generator",
        [](const py::object& freq, const py::object& feed, const py::object& inc,
           const py::object& ref, const py::object& moduleMn, const py::object& edgeGapSize) {
            surface::runGenerator(generatorOptions(freq, feed, inc, ref, moduleMn, edgeGapSize));
        },
        py::arg("freq"), py::arg("feed"), py::arg("inc"), py::arg("ref"), py::arg("module_mn"),
        py::arg("edge_gap_size"));
}

}  // namespace orv::binding

import copy
import importlib.util
import random
import sys
from pathlib import Path

import pytest

from orvcore.qexdev import surface_phase_synth as synth
from surface_reference import plain_patterns

STUBS = Path(__file__).resolve().parent / "stubs"
BENCH = Path(__file__).resolve().parents[2] / "bench" / "surface_pattern.py"


def load_bench():
    spec = importlib.util.spec_from_file_location("surface_pattern_bench", BENCH)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


bench = load_bench()


def surface(**changes):
    cfg = {
        "freq_hz": 28 * 1000000000.0,
        "element_spacing": [5.4, 5.4],
        "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
        "module_mn": (1, 1),
        "antenna_size": [32, 32],
        "incident": {"angle": (0, 0), "distance": 1},
        "reflection": {"angle": (0, 0), "distance": 1},
    }
    cfg.update(changes)
    return cfg


MODES = [synth.calc_math, synth.calc_numpy]


@pytest.fixture
def plotting_stub(monkeypatch):
    monkeypatch.syspath_prepend(str(STUBS))
    yield
    for name in ("matplotlib.pyplot", "matplotlib"):
        sys.modules.pop(name, None)


# ---- small functions ---------------------------------------------------------------------

def test_wave_length():
    assert synth.get_wave_len(28000 * 1000000.0) == 0.010714285714285714
    assert synth.light_speed == 300000000.0
    with pytest.raises(ZeroDivisionError):
        synth.get_wave_len(0)
    with pytest.raises(TypeError):
        synth.get_wave_len("28")


@pytest.mark.parametrize("pattern, n, expected", [
    ([[1, 2], [3, 4]], 1, [[2, 4], [1, 3]]),
    ([[1, 2], [3, 4]], 2, [[4, 3], [2, 1]]),
    ([[1, 2, 3], [4, 5, 6]], 1, [[3, 6], [2, 5], [1, 4]]),
    ([], 1, []),
    ([[1, 2, 3], [4, 5]], 1, [[2, 5], [1, 4]]),  # only the shortest row's columns
    ([[1, 2, 3], [4, 5]], 4, [[1, 2], [4, 5]]),
    ([(1, 2), (3, 4)], 1, [[2, 4], [1, 3]]),
    ([[1, 2], [3, 4]], 5, [[2, 4], [1, 3]]),
    ([[1, 2], [3, 4]], 10**30 + 1, [[2, 4], [1, 3]]),
    ([[1, 2], [3, 4]], True, [[2, 4], [1, 3]]),
])
def test_rotate_pattern(pattern, n, expected):
    before = copy.deepcopy(pattern)
    turned = synth.rotate_pattern_90(pattern, n)
    assert turned == expected
    assert all(type(row) is list for row in turned)
    assert pattern == before


def test_rotate_keeps_the_callers_objects():
    cells = [[object(), object()], [object(), object()]]
    turned = synth.rotate_pattern_90(cells)
    assert turned[0][0] is cells[0][1] and turned[1][1] is cells[1][0]
    assert all(row is not cells[0] and row is not cells[1] for row in turned)
    for n in (0, -3):
        assert synth.rotate_pattern_90(cells, n) is cells
    assert synth.rotate_pattern_90(cells, n=0) is cells


@pytest.mark.parametrize("pattern, n", [(((1, 2), (3, 4)), 1), ([[1]], 1.5), ([[1]], "1")])
def test_rotate_refuses_other_kinds(pattern, n):
    with pytest.raises(TypeError):
        synth.rotate_pattern_90(pattern, n)


@pytest.mark.parametrize("args, expected", [((5, 0, 3), 3), ((-1, 0, 3), 0), ((2, 5, 3), 5),
                                            ((1.5, 0, 3), 1.5)])
def test_clip(args, expected):
    assert synth.clip(*args) == expected


# ---- geometry ----------------------------------------------------------------------------

@pytest.mark.parametrize("calc", MODES)
@pytest.mark.parametrize("angles", [((0, 0), (0, 0)), ((60, 30), (-20, 250))])
def test_single_element_is_its_own_reference(calc, angles):
    cfg = surface(antenna_size=[1, 1], incident={"angle": angles[0], "distance": 0.3},
                  reflection={"angle": angles[1], "distance": 7})
    assert calc(cfg) == [[[0]]]


@pytest.mark.parametrize("calc", MODES)
def test_normal_incidence_is_mirror_symmetric(calc):
    [pattern] = calc(surface())
    assert pattern == [row[::-1] for row in pattern]
    assert pattern == pattern[::-1]
    assert any(1 in row for row in pattern)  # not trivially blank


@pytest.mark.parametrize("calc", MODES)
def test_result_shape_and_kinds(calc):
    patterns = calc(surface(module_mn=(2, 2), incident={"angle": (30, 10), "distance": 1}))
    assert len(patterns) == 4
    assert all(len(p) == 32 and all(len(row) == 32 for row in p) for p in patterns)
    rows = [row for p in patterns for row in p]
    assert len({id(row) for row in rows}) == len(rows)
    assert {type(cell) for row in rows for cell in row} == {int}


# One element per module and both points far out along +x (or +y): the path lengths differ
# by exactly the element offsets, 2.5 mm being a quarter wavelength at 30 GHz, so the bits
# alternate from the farthest element, which is always 0.
@pytest.mark.parametrize("calc", MODES)
@pytest.mark.parametrize("module_mn, gap, phi, expected", [
    ((4, 1), [2.5, 2.5, 0, 0], 0, [[[0]], [[1]], [[0]], [[1]]]),  # leftmost first
    ((1, 2), [0, 0, 2.5, 2.5], 90, [[[1]], [[0]]]),  # upper first
])
def test_module_order(calc, module_mn, gap, phi, expected):
    point = {"angle": (90, phi), "distance": 1}
    cfg = surface(freq_hz=30e9, antenna_size=[1, 1], module_mn=module_mn, edge_gap_size=gap,
                  incident=point, reflection=point)
    assert calc(cfg) == expected


@pytest.mark.parametrize("calc", MODES)
def test_spacing_pairs_with_columns_and_rows(calc):
    point = {"angle": (90, 0), "distance": 1}
    cfg = surface(freq_hz=30e9, antenna_size=[2, 3], element_spacing=[2.5, 5.0],
                  incident=point, reflection=point)
    assert calc(cfg) == [[[0, 1, 0], [0, 1, 0]]]


GEOMETRIES = {
    "oblique 2x2": bench.SURFACE,
    "normal": surface(),
    "row of modules": surface(module_mn=(3, 1), antenna_size=[6, 8], edge_gap_size=[10, 3, 7, 1],
                              incident={"angle": (-25, 40), "distance": 2},
                              reflection={"angle": (70, 315), "distance": 0.4}),
    "column, 3.5 GHz": surface(freq_hz=3.5e9, element_spacing=[27.0, 27.0], module_mn=(1, 2),
                               antenna_size=[10, 10],
                               incident={"angle": (15, 90), "distance": 3.0},
                               reflection={"angle": (50, 180), "distance": 5}),
    "uneven pitch": surface(element_spacing=[3.3, 7.1], module_mn=(2, 3), antenna_size=[5, 7],
                            incident={"angle": (80, 300), "distance": 0.25},
                            reflection={"angle": (10, 5), "distance": 0.5}),
    "negative pitch": surface(element_spacing=[-5.4, 4], module_mn=[2, 2, 9],
                              antenna_size=(4, 3), edge_gap_size=(1, 2, 3, 4, 5)),
}


def random_geometries(count=12):
    rng = random.Random(20261213)
    for i in range(count):
        yield f"random {i}", surface(
            freq_hz=rng.uniform(3, 40) * 1e9,
            element_spacing=[round(rng.uniform(1, 30), 2), round(rng.uniform(1, 30), 2)],
            edge_gap_size=[round(rng.uniform(0, 60), 2) for _ in range(4)],
            module_mn=(rng.randint(1, 3), rng.randint(1, 3)),
            antenna_size=[rng.randint(1, 12), rng.randint(1, 12)],
            incident={"angle": (rng.randint(-89, 89), rng.randint(0, 359)),
                      "distance": round(rng.uniform(0.05, 5), 3)},
            reflection={"angle": (rng.randint(-89, 89), rng.randint(0, 359)),
                        "distance": round(rng.uniform(0.05, 5), 3)})


ALL_GEOMETRIES = list(GEOMETRIES.items()) + list(random_geometries())


@pytest.mark.parametrize("name, cfg", ALL_GEOMETRIES, ids=[n for n, _ in ALL_GEOMETRIES])
def test_each_mode_matches_its_oracle(name, cfg):
    assert synth.calc_math(cfg) == plain_patterns(cfg)
    assert synth.calc_numpy(cfg) == bench.numpy_patterns(cfg)
    assert synth.calc(cfg, 0, None, "") == synth.calc_math(cfg)


def test_save_writes_nothing(tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    cfg = surface(incident={"angle": (20, 0), "distance": 1})
    for calc in MODES:
        assert calc(cfg, save=True) == calc(cfg, save=False)
    assert list(tmp_path.iterdir()) == []


# ---- failures ----------------------------------------------------------------------------

def without(*keys, **changes):
    cfg = surface(**changes)
    for key in keys:
        del cfg[key]
    return cfg


FAILURES = {
    "first missing key": (without("incident", "module_mn"), KeyError, "'incident'"),
    "missing frequency": (without("freq_hz"), KeyError, "'freq_hz'"),
    "missing angle": (surface(reflection={"distance": 1}), KeyError, "'angle'"),
    "later key": (without("antenna_size", "edge_gap_size"), KeyError, "'antenna_size'"),
    "one spacing": (surface(element_spacing=[5.4]), ValueError, "not enough values"),
    "three sizes": (surface(antenna_size=[1, 2, 3]), ValueError, "too many values"),
    "short angle": (surface(incident={"angle": (0,), "distance": 1}), ValueError, "unpack"),
    "short module_mn": (surface(module_mn=(2,)), IndexError, "index out of range"),
    "short gaps": (surface(edge_gap_size=[1, 2, 3]), IndexError, "index out of range"),
    "float size": (surface(antenna_size=[32.0, 32]), TypeError, "integer"),
    "float modules": (surface(module_mn=(1, 1.0)), TypeError, "integer"),
    "zero frequency": (surface(freq_hz=0), ZeroDivisionError, "division by zero"),
    "text distance": (surface(incident={"angle": (0, 0), "distance": "1"}), TypeError, "str"),
    "no rows": (surface(antenna_size=[0, 32]), ValueError, ""),
    "no modules": (surface(module_mn=(0, 1)), ValueError, ""),
    "negative count": (surface(module_mn=(1, -2)), ValueError, ""),
    "beyond memory": (surface(antenna_size=[2**40, 2**40]), MemoryError, ""),
}


@pytest.mark.parametrize("calc", MODES)
@pytest.mark.parametrize("name", FAILURES)
def test_failures(calc, name):
    cfg, error, text = FAILURES[name]
    with pytest.raises(error) as caught:
        calc(cfg)
    assert text in str(caught.value)


def test_missing_array_library_fails_before_the_record_is_read(monkeypatch):
    monkeypatch.setitem(sys.modules, "numpy", None)
    with pytest.raises(ModuleNotFoundError) as caught:
        synth.calc_numpy({})
    assert caught.value.name == "numpy"
    assert synth.calc_math(surface()) == synth.calc(surface(), False, False, False)


def test_plot_needs_only_the_plotting_library_to_load(monkeypatch, plotting_stub):
    cfg = surface(incident={"angle": (20, 0), "distance": 1})
    assert synth.calc_math(cfg, plot=True) == synth.calc_math(cfg)
    assert synth.calc_numpy(cfg, plot=1) == synth.calc_numpy(cfg)
    monkeypatch.setitem(sys.modules, "matplotlib.pyplot", None)
    for calc in MODES:
        with pytest.raises(ModuleNotFoundError):
            calc({}, plot=True)

"""Array-mode surface pattern computation: calc_numpy through the Python API against the same
computation written with numpy (Python's round where the computation rounds, .tolist() at the
end), on a 64 x 64 surface (2 x 2 modules of 32 x 32) at oblique angles.

    .venv/bin/python bench/surface_pattern.py [--repeat N]

Checks that both give the same patterns, prints both times (best of N) and their ratio; the
goal is a ratio of at least 5.
"""

import argparse
import math
import time

import numpy as np

from orvcore.qexdev import surface_phase_synth

SURFACE = {
    "freq_hz": 28 * 1000000000.0,
    "element_spacing": [5.4, 5.4],
    "edge_gap_size": [49.8, 49.8, 49.73, 49.87],
    "module_mn": (2, 2),
    "antenna_size": [32, 32],
    "incident": {"angle": (30, 20), "distance": 1.2},
    "reflection": {"angle": (45, 200), "distance": 2.5},
}


def focal_point(distance, theta_deg, phi_deg):
    th = theta_deg * math.pi / 180
    ph = phi_deg * math.pi / 180
    return np.array([round(distance * math.sin(th) * math.cos(ph), 5),
                     round(distance * math.sin(th) * math.sin(ph), 5),
                     round(distance * math.cos(th), 5)])


def relative_phases(position, focus, wave_len):
    diff = focus - position
    lengths = np.sqrt(diff[:, 0] ** 2 + diff[:, 1] ** 2 + diff[:, 2] ** 2)
    phases = lengths / wave_len * 360
    return phases - phases.max()


def numpy_patterns(cfg):
    """Array mode with numpy: only the element grid and the focal points are rounded."""
    wave_len = 300000000.0 / cfg["freq_hz"]
    dx, dy = cfg["element_spacing"]
    cols_of_modules, rows_of_modules = cfg["module_mn"][0], cfg["module_mn"][1]
    row_cnt, col_cnt = cfg["antenna_size"]
    gap = cfg["edge_gap_size"]

    x_shift = (col_cnt - 1) / 2 * dx
    y_shift = (row_cnt - 1) / 2 * dy
    grid = np.array([(round((m - 1) * dx - x_shift, 5), round((n - 1) * dy - y_shift, 5), 0)
                     for m in range(1, col_cnt + 1) for n in range(1, row_cnt + 1)], dtype=float)
    grid = grid[np.lexsort((grid[:, 0], -grid[:, 1]))]

    x_size = (grid[:, 0].max() - grid[:, 0].min()) + (gap[0] + gap[1]) / 2
    y_size = (grid[:, 1].max() - grid[:, 1].min()) + (gap[2] + gap[3]) / 2
    center_h = (cols_of_modules - 1) / 2
    center_v = (rows_of_modules - 1) / 2
    offsets = np.array([((h - center_h) * x_size, (center_v - v) * y_size, 0)
                        for v in range(rows_of_modules) for h in range(cols_of_modules)],
                       dtype=float)
    position = (grid[None, :, :] + offsets[:, None, :]).reshape(-1, 3) * 0.001

    inc = cfg["incident"]
    ref = cfg["reflection"]
    delay = (relative_phases(position, focal_point(inc["distance"], *inc["angle"]), wave_len)
             + relative_phases(position, focal_point(ref["distance"], *ref["angle"]), wave_len)
             ) % 360
    bits = ((delay > 90) & (delay <= 270)).astype(int)
    per_module = row_cnt * col_cnt
    return [bits[j * per_module:(j + 1) * per_module].reshape(row_cnt, col_cnt).tolist()
            for j in range(cols_of_modules * rows_of_modules)]


def best_of(repeat, fn):
    best = float("inf")
    for _ in range(repeat):
        start = time.perf_counter()
        fn()
        best = min(best, time.perf_counter() - start)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeat", type=int, default=20)
    args = parser.parse_args()
    ours = surface_phase_synth.calc_numpy(SURFACE)
    theirs = numpy_patterns(SURFACE)
    if ours != theirs:
        raise SystemExit("the library and the numpy version give different patterns")
    t_ours = best_of(args.repeat, lambda: surface_phase_synth.calc_numpy(SURFACE))
    t_numpy = best_of(args.repeat, lambda: numpy_patterns(SURFACE))
    print(f"calc_numpy (library):  {t_ours * 1e3:8.3f} ms")
    print(f"numpy version:         {t_numpy * 1e3:8.3f} ms")
    print(f"ratio: {t_numpy / t_ours:.1f}x (goal: at least 5x)")


if __name__ == "__main__":
    main()

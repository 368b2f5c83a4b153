"""Plain-mode surface phase computation written straight from its description, step by step,
in pure Python: the oracle the library's plain mode must match exactly."""

import math

LIGHT_SPEED = 300000000.0


def plain_patterns(cfg):
    wave_len = LIGHT_SPEED / cfg["freq_hz"]
    inc_distance = cfg["incident"]["distance"]
    ref_distance = cfg["reflection"]["distance"]
    dx, dy = cfg["element_spacing"]
    module_mn = cfg["module_mn"]
    row_cnt, col_cnt = cfg["antenna_size"]
    gap = cfg["edge_gap_size"]
    inc_th, inc_ph = cfg["incident"]["angle"]
    ref_th, ref_ph = cfg["reflection"]["angle"]

    subarray_num = row_cnt * col_cnt
    scale_mn = module_mn[0] * module_mn[1]

    x_shift = (col_cnt - 1) / 2 * dx
    y_shift = (row_cnt - 1) / 2 * dy
    grid = []
    for m in range(1, col_cnt + 1):
        for n in range(1, row_cnt + 1):
            grid.append((round((m - 1) * dx - x_shift, 5), round((n - 1) * dy - y_shift, 5), 0))
    grid.sort(key=lambda p: (-p[1], p[0]))

    x_size = (col_cnt - 1) * dx + round((gap[0] + gap[1]) / 2, 5)
    y_size = (row_cnt - 1) * dy + round((gap[2] + gap[3]) / 2, 5)
    center_h = (module_mn[0] - 1) / 2
    center_v = (module_mn[1] - 1) / 2
    position = []
    for v in range(module_mn[1]):
        for h in range(module_mn[0]):
            x_offset = (h - center_h) * x_size
            y_offset = (center_v - v) * y_size
            for x, y, z in grid:
                position.append((x + x_offset, y + y_offset, z))
    position = [tuple(round(c * 0.001, 5) for c in p) for p in position]

    def focal(distance, th_deg, ph_deg):
        th = th_deg * math.pi / 180
        ph = ph_deg * math.pi / 180
        return (round(distance * math.sin(th) * math.cos(ph), 5),
                round(distance * math.sin(th) * math.sin(ph), 5),
                round(distance * math.cos(th), 5))

    def phases(f):
        lengths = [math.sqrt(round(f[0] - p[0], 5) * round(f[0] - p[0], 5)
                             + round(f[1] - p[1], 5) * round(f[1] - p[1], 5)
                             + round(f[2] - p[2], 5) * round(f[2] - p[2], 5))
                   for p in position]
        values = [d / wave_len * 360 for d in lengths]
        top = max(values)
        return [p - top for p in values]

    inc = phases(focal(inc_distance, inc_th, inc_ph))
    ref = phases(focal(ref_distance, ref_th, ref_ph))
    bits = [1 if 90 < (a + b) % 360 <= 270 else 0 for a, b in zip(inc, ref)]
    return [[bits[j * subarray_num + r * col_cnt:j * subarray_num + (r + 1) * col_cnt]
             for r in range(row_cnt)]
            for j in range(scale_mn)]

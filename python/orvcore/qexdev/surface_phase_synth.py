"""Surface phase pattern generator: the 1-bit element states of a reconfigurable surface from
the frequency and the feed and reflection geometry, and its own command line.

    python -m orvcore.qexdev.surface_phase_synth --freq 28 --inc 30 0 --ref 0 45
    python -m orvcore.qexdev.surface_phase_synth --convert grid.csv grid.txt

Loading the module loads neither the array nor the plotting library: array mode asks for
them on each call.
"""

import math
import sys

from orvcore._orvcore import surface_phase_synth as _core

light_speed = _core.light_speed

clip = _core.clip
get_wave_len = _core.get_wave_len
rotate_pattern_90 = _core.rotate_pattern_90
calc_math = _core.calc_math
calc_numpy = _core.calc_numpy
calc = _core.calc
convert_csv = _core.convert_csv

__all__ = [
    "light_speed", "clip", "get_wave_len", "rotate_pattern_90", "calc_math", "calc_numpy",
    "calc", "convert_csv",
]


def _number(text):
    from argparse import ArgumentTypeError

    try:
        return float(text)
    except ValueError:
        raise ArgumentTypeError(f"invalid float value: {text!r}") from None


# A number the computation cannot use is a usage error naming the option (argparse adds
# "argument --freq:"), not a pattern computed from nothing.
def _finite(text):
    from argparse import ArgumentTypeError

    value = _number(text)
    if not math.isfinite(value):
        raise ArgumentTypeError(f"{text!r} is not a finite number")
    return value


def _whole(text):
    from argparse import ArgumentTypeError

    try:
        value = int(text)
        float(value)  # the angles are computed as floats
    except ValueError:
        raise ArgumentTypeError(f"invalid int value: {text!r}") from None
    except OverflowError:
        raise ArgumentTypeError(f"{text!r} is too large") from None
    return value


def _count(text):
    from argparse import ArgumentTypeError

    value = _whole(text)
    if value <= 0:  # sides of no module make no surface
        raise ArgumentTypeError(f"{text!r} is not a positive number of modules")
    return value


def _frequency(text):
    from argparse import ArgumentTypeError

    value = _number(text)
    if not (math.isfinite(value) and value > 0):  # the wavelength is computed from it
        raise ArgumentTypeError(f"{text!r} is not a positive finite frequency in GHz")
    return value


def _parser():
    import argparse  # only the command line parses options

    parser = argparse.ArgumentParser(epilog=(
        f"Limits: at most {_core.max_modules} modules (m x n); an input CSV of at most "
        f"{_core.max_csv_bytes} bytes."))
    parser.add_argument("--freq", type=_frequency, default=28, help="freq with GHz")
    parser.add_argument("--feed", type=_finite, nargs=2, default=[1, 1],
                        help="incident/reflection feed_distance with m")
    parser.add_argument("--inc", type=_whole, nargs=2, default=(0, 0), help="incident")
    parser.add_argument("--ref", type=_whole, nargs=2, default=(0, 0), help="reflection")
    parser.add_argument("--module_mn", type=_count, nargs=2, default=[1, 1], help="mxn modules")
    parser.add_argument("--edge_gap_size", type=_finite, nargs=4,
                        default=[49.8, 49.8, 49.73, 49.87],
                        help="Gap size(L, R, U, D) between modules")
    convert = parser.add_argument_group("convert")
    convert.add_argument("--convert", action="store_true", help="Convert CSV file")
    convert.add_argument("input_csv", nargs="?", help="Path to the input CSV file")
    convert.add_argument("output_csv", nargs="?", help="Path to the output CSV file")
    return parser


def _main(argv=None):
    parser = _parser()
    args = parser.parse_args(argv)
    if args.convert:
        if not args.input_csv or not args.output_csv:
            parser.error("--convert requires both input_csv and output_csv")
        if not _core.convert_csv_within(args.input_csv, args.output_csv, _core.max_csv_bytes):
            parser.error(f"input_csv holds more than {_core.max_csv_bytes} bytes")
        print("CSV conversion completed. Output saved to " + args.output_csv)
        return
    m, n = args.module_mn
    if m * n > _core.max_modules:
        parser.error(f"--module_mn {m} {n} is {m * n} modules; at most "
                     f"{_core.max_modules} are allowed")
    _core.run_generator(args.freq, args.feed, args.inc, args.ref, args.module_mn,
                        args.edge_gap_size)


if __name__ == "__main__":
    _main(sys.argv[1:])

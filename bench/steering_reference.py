"""The device base's direction conversion in plain Python, for the benchmarks' pure-Python
versions: direction cosines u = sin(az), v = sin(el), rounded to 9 decimals."""

import math


def azel_to_thetaphi(azimuth, elevation):
    u = math.sin(math.radians(azimuth))
    v = math.sin(math.radians(elevation))
    theta = round(math.degrees(math.asin(min(1, math.sqrt(u * u + v * v)))), 9)
    phi = round(math.degrees(math.atan2(v, u)) % 360, 9)
    return theta, 0.0 if phi >= 360 else phi

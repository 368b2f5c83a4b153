from os import PathLike
from typing import Any, Dict, List, Sequence, Union

__all__ = [
    "light_speed",
    "clip",
    "get_wave_len",
    "rotate_pattern_90",
    "calc_math",
    "calc_numpy",
    "calc",
    "convert_csv",
]

light_speed: float

def clip(n: Any, minn: Any, maxn: Any) -> Any:
    """n held within [minn, maxn]; minn wins when minn > maxn.

    Args:
        n: The value.
        minn: Lower bound.
        maxn: Upper bound.
    """
def get_wave_len(freq_hz: float) -> float:
    """The wavelength in metres of a frequency in Hz.

    Args:
        freq_hz: Frequency in Hz.

    Raises:
        ZeroDivisionError: freq_hz is 0.
    """
def rotate_pattern_90(pattern: list[Any], n: int = 1) -> list[Any]:
    """The pattern turned counter-clockwise by n quarter turns.

    r rows of c values become c rows of r values; the cells are shared, not copied.

    Args:
        pattern: A list of rows.
        n: Number of quarter turns. Default 1; n <= 0 returns the same list.

    Raises:
        TypeError: pattern is not a list, or n not an integer.
    """
def calc_math(ptn_config: Dict[str, Any], save: Any = False, plot: Any = False) -> List[List[List[int]]]:
    """Module patterns of a surface, computed without numpy.

    Args:
        ptn_config: {"freq_hz": Hz, "incident": {"angle": (theta, phi) deg, "distance": m},
            "reflection": the same, "element_spacing": (dx, dy) mm, "module_mn": (M, N),
            "antenna_size": (rows, cols), "edge_gap_size": (L, R, U, D) mm}.
        save: Accepted and ignored. Default False.
        plot: True requires matplotlib to load; nothing is drawn. Default False.

    Returns:
        list: M x N module patterns, the top row of modules first, each left to right; a pattern
        is rows of 0 and 1.

    Raises:
        KeyError: A missing key.
        ModuleNotFoundError: plot is true and matplotlib is missing.
    """
def calc_numpy(ptn_config: Dict[str, Any], save: Any = False, plot: Any = False) -> List[List[List[int]]]:
    """Module patterns of a surface, computed with numpy.

    Args:
        ptn_config: As for calc_math.
        save: Accepted and ignored. Default False.
        plot: True requires matplotlib to load; nothing is drawn. Default False.

    Returns:
        list: M x N module patterns as calc_math gives them.

    Raises:
        KeyError: A missing key.
        ModuleNotFoundError: numpy (or, with plot, matplotlib) is missing.
    """
def calc(ptn_config: Dict[str, Any], using_numpy: Any, save: Any, plot: Any) -> List[List[List[int]]]:
    """Module patterns of a surface.

    Args:
        ptn_config: As for calc_math.
        using_numpy: True computes with numpy.
        save: Accepted and ignored.
        plot: True requires matplotlib to load; nothing is drawn.

    Returns:
        list: M x N module patterns as calc_math gives them.

    Raises:
        KeyError: A missing key.
        ModuleNotFoundError: A library that is asked for is missing.
    """
def convert_csv(input_path: Union[str, PathLike[str]], output_path: Union[str, PathLike[str]]) -> None:
    """Writes a CSV grid of integers as the text form of a list of integer rows.

    Args:
        input_path: Path of the CSV file.
        output_path: Path of the text file to write.
    """

"""orvcore: device control for millimetre-wave instruments."""

try:
    from orvcore._orvcore import __version__
except ImportError as failed:
    # What stopped the native module's set-up (a Ctrl-C, an error of the Python code it ran)
    # reaches the importer as it came, as from a module of Python code: pybind11 makes it the
    # cause of an ImportError.
    if failed.__cause__ is not None and str(failed) == "initialization failed":
        raise failed.__cause__ from None
    raise

__all__ = ["__version__"]

__version__: str

__all__ = ["__version__"]

# The metaclass of the compiled classes (pybind11's), named so that the stubs' classes have
# one as they do at runtime; it adds nothing a type checker needs.
class _pybind11_type(type): ...

"""The version of quenlat, written here alone: the package and its build read it."""

__version__ = "0.1.0"

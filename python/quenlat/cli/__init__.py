"""The command line: ``quenlat sweep``, ``quenlat validate`` and ``quenlat report``."""

from .main import main

__all__ = ["main"]

"""``python -m quenlat``: the same as the ``quenlat`` command."""

import sys

from .cli import main

if __name__ == "__main__":
    sys.exit(main())

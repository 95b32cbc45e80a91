"""python3 -m q8api --version: the package's and the library's versions."""

from __future__ import annotations

import argparse
import sys
from typing import List, Optional

from . import __version__
from ._lib import LibraryNotFoundError, library, library_path, library_version


def main(argv: Optional[List[str]] = None) -> int:
    parser = argparse.ArgumentParser(prog="python3 -m q8api", description=__doc__)
    parser.add_argument("--version", action="store_true", help="print the versions and exit")
    args = parser.parse_args(argv)
    if not args.version:
        parser.print_help()
        return 0
    print(f"q8api (Python package) {__version__}")
    try:
        lib = library()
    except LibraryNotFoundError as e:
        print(f"libq8api: not found: {e}", file=sys.stderr)
        return 1
    print(f"libq8api {library_version(lib) or 'unknown'} ({library_path(lib) or lib._name})")
    return 0


if __name__ == "__main__":
    sys.exit(main())

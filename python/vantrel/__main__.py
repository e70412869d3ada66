"""Command line: ``python -m vantrel [demo|replay] ...``; see ``--help``."""

from __future__ import annotations

import sys

from vantrel.cli import main

if __name__ == "__main__":
    sys.exit(main())

"""The ``python -m vantrel`` command line.

``demo``
    a seeded simulated trading session with a summary and the final depth.
``replay FILE``
    applies the order actions of a CSV file to a ``DepthOrderBook`` and prints
    the fills and the final depth, or every event.

With no subcommand a short demo runs.
"""

from __future__ import annotations

import argparse
import os
import sys
from typing import Optional, Sequence

from . import demo, replay

PROG = "python -m vantrel"

#: The session size of the short demo that runs without a subcommand.
SHORT_DEMO_ACTIONS = 20_000


def build_parser() -> argparse.ArgumentParser:
    from vantrel import __version__

    parser = argparse.ArgumentParser(
        prog=PROG,
        description="vantrel order-matching engine: a simulated market and a replay of order files.",
        epilog=f"Without a subcommand a short demo runs (like '{PROG} demo --orders "
               f"{SHORT_DEMO_ACTIONS}'). '{PROG} COMMAND --help' tells more.",
    )
    parser.add_argument("--version", action="version", version=f"vantrel {__version__}")
    commands = parser.add_subparsers(dest="command", metavar="COMMAND")
    demo.add_parser(commands)
    replay.add_parser(commands)
    return parser


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Run the command line with ``argv`` (default: ``sys.argv[1:]``); returns the exit status."""
    if sys.stdout is None or sys.stderr is None:
        # Started with a standard stream closed: nowhere to write to (or
        # to say so, when it is the error stream).
        if sys.stderr is not None:
            print(f"{PROG}: standard output is closed", file=sys.stderr)
        return 1
    parser = build_parser()
    try:
        args = parser.parse_args(argv)  # --help and --version write too
        if args.command is None:
            args = parser.parse_args(["demo", "--orders", str(SHORT_DEMO_ACTIONS)])
            status = demo.run(args)
            print(f"\n(a short demo; try '{PROG} demo --help' and '{PROG} replay --help')")
            return status
        result: int = args.run(args)
        return result
    except BrokenPipeError:
        # The reader went away (for instance '| head'): stop quietly.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        return 1
    except KeyboardInterrupt:
        print("interrupted", file=sys.stderr)
        return 130
    except (OSError, UnicodeEncodeError) as exc:
        # The output could not be written (a full disk, a closed terminal,
        # text that its encoding cannot hold).
        print(f"{PROG}: cannot write the output: {exc}", file=sys.stderr)
        return 1


__all__ = ["main", "build_parser"]

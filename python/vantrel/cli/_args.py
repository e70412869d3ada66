"""Argument types and the handling of Ctrl-C that the commands share."""

from __future__ import annotations

import argparse
import contextlib
import re
import signal
import threading
from typing import Any, Iterator, Optional


def symbol(text: str) -> str:
    """A book's symbol: text that encodes as UTF-8.  Bytes of another
    encoding on the command line arrive as lone surrogates, which a book's
    symbol cannot hold."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError(f"not UTF-8 text: {text!r}") from None
    return text


_WHOLE = re.compile(r"[+-]?[0-9]+\Z")


def whole_number(text: str) -> Optional[int]:
    """The value of a whole number written in plain ASCII digits with an
    optional sign (around it, spaces), else None: int() would also take
    '1_000' and digits of other scripts."""
    digits = text.strip()
    return int(digits) if _WHOLE.match(digits) else None


class Interrupts:
    """Ctrl-C between the book's operations.

    The commands' listeners run inside the book's delivery, which reports
    what a listener raises and goes on, so a KeyboardInterrupt raised there
    would be dropped.  While a session runs in the main thread, the signal
    only sets a flag, and ``check`` (called after each operation) raises the
    interrupt there.  Elsewhere, or under another handler, nothing changes.

    With ``operating=False`` the flag is kept only inside ``operation()``;
    outside it (waiting for input, say) the signal interrupts at once, as
    Python's own handler does.
    """

    def __init__(self, operating: bool = True) -> None:
        self.pending = False
        self.operating = operating
        self._previous: Any = None

    def __enter__(self) -> "Interrupts":
        if (threading.current_thread() is threading.main_thread()
                and signal.getsignal(signal.SIGINT) is signal.default_int_handler):
            self._previous = signal.signal(signal.SIGINT, self._note)
        return self

    def __exit__(self, *exc: object) -> None:
        if self._previous is not None:
            signal.signal(signal.SIGINT, self._previous)
            self._previous = None
        self.check()  # one that came after the last check

    def _note(self, signum: int, frame: Any) -> None:
        if not self.operating:
            raise KeyboardInterrupt
        self.pending = True

    @contextlib.contextmanager
    def operation(self) -> Iterator[None]:
        """A stretch of work (a book operation) that an interrupt waits for."""
        operating, self.operating = self.operating, True
        try:
            yield
        finally:
            self.operating = operating

    def check(self) -> None:
        if self.pending:
            self.pending = False
            raise KeyboardInterrupt

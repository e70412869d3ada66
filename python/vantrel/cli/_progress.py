"""A progress bar on standard error, shown only for long runs on a terminal."""

from __future__ import annotations

import time
from typing import TextIO

# The bar appears only once a run has taken this long, so short runs stay quiet.
_SHOW_AFTER = 0.75
_REDRAW_EVERY = 0.1
_WIDTH = 30


class Progress:
    """Draws ``[#####.....]  42%  12,345/30,000`` on ``stream`` while a run is long."""

    def __init__(self, total: int, stream: TextIO) -> None:
        self.total = total
        self.stream = stream
        isatty = getattr(stream, "isatty", None)
        self.enabled = bool(isatty and isatty()) and total > 0
        self.start = time.monotonic()
        self.last_draw = 0.0
        self.drawn = False

    def update(self, done: int) -> None:
        if not self.enabled:
            return
        now = time.monotonic()
        if now - self.start < _SHOW_AFTER or now - self.last_draw < _REDRAW_EVERY:
            return
        self.last_draw = now
        self.drawn = True
        filled = _WIDTH * done // self.total
        percent = 100 * done // self.total
        self.stream.write(f"\r[{'#' * filled}{'.' * (_WIDTH - filled)}] {percent:3d}%  "
                          f"{done:,}/{self.total:,}")
        self.stream.flush()

    def close(self) -> None:
        if self.drawn:
            self.stream.write("\r\x1b[K")
            self.stream.flush()
            self.drawn = False

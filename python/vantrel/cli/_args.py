"""Argument types the commands share."""

from __future__ import annotations

import argparse


def symbol(text: str) -> str:
    """A book's symbol: text that encodes as UTF-8.  Bytes of another
    encoding on the command line arrive as lone surrogates, which a book's
    symbol cannot hold."""
    try:
        text.encode("utf-8")
    except UnicodeEncodeError:
        raise argparse.ArgumentTypeError(f"not UTF-8 text: {text!r}") from None
    return text

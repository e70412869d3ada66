"""Command line: ``python -m vantrel``."""

from __future__ import annotations

import sys


def main(argv: list[str] | None = None) -> int:
    import _vantrel

    import vantrel

    print(f"vantrel {vantrel.__version__}")
    names = ["DEPTH", "SHARED_PTR_DISOWN", "oc_no_conditions", "oc_all_or_none",
             "oc_immediate_or_cancel", "oc_fill_or_kill", "oc_stop", "os_new", "os_accepted",
             "os_complete", "os_cancelled", "os_rejected"]
    for name in names:
        print(f"  {name} = {getattr(_vantrel, name)}")
    bid = vantrel.ComparablePrice(True, 101)
    ok = bid < 100 and bid.matches(100) and not bid.matches(102)
    print(f"self-check: {'ok' if ok else 'FAILED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())

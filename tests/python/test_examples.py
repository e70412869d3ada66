"""The examples a user copies: they run, say what they promise, type-check, and the
C++ example builds against the installed engine package."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
EXAMPLES = ROOT / "examples"


def run_example(name, *args):
    proc = subprocess.run([sys.executable, str(EXAMPLES / name), *args], capture_output=True,
                          text=True, timeout=120, cwd=ROOT)
    assert proc.returncode == 0, proc.stderr
    # A listener failure would only be reported on standard error.
    assert proc.stderr == ""
    return proc.stdout


def test_quickstart():
    out = run_example("quickstart.py")
    assert "fill: 200 @ 1251, incoming buy" in out
    assert "traded on entry: True; filled 200, open 50, cost 250200" in out
    assert "market price 1251, bid state cancelled: True" in out
    assert "best bid Level(price=1251, qty=50, orders=1), best ask Level(price=1252, qty=100, " \
           "orders=1), spread 1" in out
    assert "  Ask 100 @ Sell at 1252\n  Bid 50 @ Buy at 1251\n  Bid 300 @ Buy at 1249\n" in out


def test_listeners():
    out = run_example("listeners.py")
    lines = out.splitlines()
    start = lines.index("add a sell of 4 at 100: trades")
    assert lines[start + 1].startswith("  accept")
    assert "fill" in lines[start + 2] and lines[start + 2].endswith(": 4 @ 100")
    assert lines[start + 3] == "  depth    bids [(100, 6, 1)] asks []"
    assert lines[start + 4].startswith("  bbo      Level(price=100, qty=6, orders=1) / None")
    # The second bid level changes the depth but not the best levels.
    start = lines.index("add a buy of 5 at 95: a second bid level")
    assert lines[start + 2] == "  depth    bids [(100, 6, 1), (95, 5, 1)] asks [(103, 5, 1)]"
    assert not lines[start + 3].startswith("  bbo")
    assert "refused: not found" in out
    assert "  reject" in out and "size must be positive" in out


def test_stop_orders():
    out = run_example("stop_orders.py")
    assert "(stop at 105)" in out and "(stop at 95)" in out
    assert "1 buy stops and 1 sell stops held" in out
    assert "market price 106, 0 buy stops and 1 sell stops held; the buy stop filled 5" in out
    # Released by the trade at 105: its fill comes before its trigger.
    lines = out.splitlines()
    trigger = next(i for i, line in enumerate(lines) if line.startswith("  trigger_stop"))
    assert "@ 106" in lines[trigger - 1]


def test_conditions():
    out = run_example("conditions.py")
    blocks = out.split("\n")
    assert "    bids [(100, 1, 1)], asks []" in blocks  # plain: 1 rests
    assert blocks.count("    bids [], asks []") == 1  # immediate-or-cancel: nothing rests
    assert "    bids [(100, 10, 1)], asks [(100, 9, 2)]" in blocks  # all-or-none rests whole
    assert "    cancel" in out and "(10 not traded)" in out  # fill-or-kill


def test_sample_replay_file():
    proc = subprocess.run([sys.executable, "-m", "vantrel", "replay", str(EXAMPLES / "orders.csv")],
                          capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr
    assert "fill 200 @ 1251" in proc.stdout
    assert "11 actions: 11 applied, 0 failed" in proc.stdout


def test_mypy_passes_on_the_package_and_the_examples():
    pytest.importorskip("mypy", reason="mypy is not installed")
    proc = subprocess.run([sys.executable, "-m", "mypy", "--config-file", str(ROOT / "mypy.ini")],
                          capture_output=True, text=True, timeout=300, cwd=ROOT)
    assert proc.returncode == 0, proc.stdout + proc.stderr


def test_cpp_example_builds_against_the_installed_package(tmp_path):
    if shutil.which("cmake") is None or shutil.which("c++") is None and shutil.which("g++") is None:
        pytest.skip("cmake or a C++ compiler is missing")
    proc = subprocess.run(["bash", str(ROOT / "scripts" / "check_cpp_consumer.sh")],
                          capture_output=True, text=True, timeout=290,
                          env={**os.environ, "WORK": str(tmp_path)})
    assert proc.returncode == 0, proc.stdout + proc.stderr
    assert "fill      #" in proc.stdout
    assert proc.stdout.rstrip().endswith("example ok")
    # Built from the installed headers only, not from the source tree.
    assert (tmp_path / "prefix" / "include" / "vantrel" / "book" / "order_book.h").exists()
    flags = (tmp_path / "example" / "build.ninja")
    if flags.exists():
        text = flags.read_text()
        assert str(tmp_path / "prefix" / "include") in text
        assert f"-I{ROOT}" not in text and f"-isystem {ROOT}" not in text


def test_readme_python_blocks_run_as_written():
    blocks = re.findall(r"```python\n(.*?)```", (ROOT / "README.md").read_text(), re.S)
    assert len(blocks) >= 3
    # The guide's blocks continue one another, as in one interactive session.
    proc = subprocess.run([sys.executable, "-c", "\n".join(blocks)], capture_output=True,
                          text=True, timeout=120, cwd=ROOT)
    assert proc.returncode == 0, proc.stderr
    assert proc.stderr == ""
    assert "fill 200 @ 1251" in proc.stdout
    assert "Level(price=1250, qty=30, orders=1)" in proc.stdout

import gc
import subprocess
import sys
import textwrap

import pytest


def run_python(code: str) -> subprocess.CompletedProcess:
    """Runs code in a fresh interpreter; returns the finished process."""
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=120)


@pytest.fixture
def subprocess_python():
    return run_python


@pytest.fixture(autouse=True)
def _collect():
    yield
    gc.collect()

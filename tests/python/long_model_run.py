"""The long run of the reference model, outside the test suite.

    python tests/python/long_model_run.py [operations] [--seed N] [--jobs J]

Runs that many random operations (default ten million) through a recording
DepthOrderBook and the model, split over J worker processes with seeds N,
N+1, ...; every operation is compared as in the property test.  Prints the
number of operations checked; the first disagreement stops its worker and
is printed with the operations that led to it.
"""

from __future__ import annotations

import argparse
import multiprocessing
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import model_check  # noqa: E402


def work(args):
    seed, operations = args
    try:
        return seed, model_check.run_random(seed, operations), None
    except AssertionError as exc:
        return seed, 0, str(exc)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("operations", nargs="?", type=int, default=10_000_000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--jobs", type=int, default=os.cpu_count() or 1)
    parser.add_argument("--chunk", type=int, default=100_000, help="operations per task")
    args = parser.parse_args(argv)

    tasks = []
    left, seed = args.operations, args.seed
    while left > 0:
        n = min(args.chunk, left)
        tasks.append((seed, n))
        left -= n
        seed += 1

    start = time.time()
    checked = 0
    failures = []
    with multiprocessing.Pool(args.jobs) as pool:
        for task_seed, n, failure in pool.imap_unordered(work, tasks):
            checked += n
            if failure:
                failures.append((task_seed, failure))
                print(f"seed {task_seed}: {failure}", flush=True)
    elapsed = time.time() - start
    print(f"{checked} operations checked against the model in {elapsed:.0f} s "
          f"({len(tasks)} tasks, seeds {args.seed}..{seed - 1}, {args.jobs} workers); "
          f"{len(failures)} disagreements")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

"""The command line as a new user meets it: python -m vantrel, demo and replay."""

import csv
import io
import json
import os
import signal
import subprocess
import sys
import textwrap
import time
from pathlib import Path

import pytest

import vantrel
from vantrel.cli import SHORT_DEMO_ACTIONS, main
from vantrel.cli import _progress, demo, replay


def run_cli(*args, env=None, stdin=None):
    return subprocess.run([sys.executable, "-m", "vantrel", *args], capture_output=True,
                          text=True, timeout=300, env=env, input=stdin)


def write(tmp_path, text, name="orders.csv"):
    path = tmp_path / name
    path.write_text(textwrap.dedent(text).lstrip())
    return path


# --- demo -------------------------------------------------------------------

def test_demo_small_prints_the_summary():
    proc = run_cli("demo", "--orders", "3000", "--seed", "5")
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    for word in ("3,000 actions", "orders", "trades", "volume", "VWAP", "events", "fill ",
                 "throughput", "actions/s", "bid qty", "ask qty"):
        assert word in out
    # Not a terminal: no progress bar, nothing on standard error.
    assert proc.stderr == ""


def test_no_subcommand_runs_a_short_demo():
    proc = run_cli()
    assert proc.returncode == 0, proc.stderr
    assert f"{SHORT_DEMO_ACTIONS:,} actions" in proc.stdout
    assert "a short demo" in proc.stdout


def test_demo_is_reproducible_and_consistent():
    config = demo.DemoConfig(actions=4000, seed=11)
    first, second = demo.run_session(config), demo.run_session(config)
    strip = lambda r: {k: v for k, v in r.as_dict().items() if "second" not in k}
    assert strip(first) == strip(second)
    assert strip(demo.run_session(demo.DemoConfig(actions=4000, seed=12))) != strip(first)

    # Every kind of order was sent, and trades happened.
    assert set(first.orders) == {"limit", "immediate_or_cancel", "market", "stop",
                                 "all_or_none", "fill_or_kill"}
    assert first.trades == first.events["fill"] > 0
    assert first.events["trigger_stop"] > 0 and first.events["replace"] > 0
    assert first.volume > 0 and first.vwap is not None
    assert first.as_dict()["orders"]["total"] == first.orders_added


def test_demo_keeps_the_orders_in_step_with_the_book():
    # The session's listener applies every event to its order, so each resting
    # order's own open quantity and price agree with the book's tracker.
    result = demo.run_session(demo.DemoConfig(actions=3000, seed=2))
    book = result.book
    entries = list(book.bids().items()) + list(book.asks().items())
    assert entries
    for key, tracker in entries:
        order = tracker.ptr()
        assert order.open_qty() == tracker.open_qty()
        assert order.price() == key.price()
        assert order.state() == vantrel.os_accepted
    # The depth agrees with the resting limit orders.
    levels = {}
    for key, tracker in entries:
        if key.price():
            qty, count = levels.get((key.isBuy(), key.price()), (0, 0))
            levels[(key.isBuy(), key.price())] = (qty + tracker.open_qty(), count + 1)
    for is_buy, side in ((True, result.depth.bids), (False, result.depth.asks)):
        best = sorted((p for b, p in levels if b == is_buy), reverse=is_buy)[:5]
        assert [level.price for level in side] == best
        assert all(levels[(is_buy, l.price)] == (l.qty, l.orders) for l in side)


def test_demo_json_summary(capsys):
    assert main(["demo", "--orders", "500", "--json"]) == 0
    data = json.loads(capsys.readouterr().out)
    assert data["actions"] == 500
    assert set(data["depth"]) == {"bids", "asks"}
    assert data["trades"] == data["events"]["fill"]


@pytest.mark.parametrize("args, message", [
    (["--orders", "-1"], "must not be negative"),
    (["--orders", "many"], "not a whole number"),
    (["--orders", "1_000"], "not a whole number"),
    (["--orders", "\u0663"], "not a whole number"),  # a digit of another script
    (["--plot", ""], "needs a file name"),
    (["--max-qty", "0"], "must be at least 1"),
    (["--start-price", "5"], "at least 20"),
    (["--start-price", str(1 << 62)], "must be below 4,611,686,018,427,387,904 ticks"),
    (["--max-qty", str(10**12 + 1)], "must be at most 1,000,000,000,000"),
    (["--symbol", "\udcff"], "not UTF-8 text"),
])
def test_demo_bad_arguments(capsys, args, message):
    with pytest.raises(SystemExit) as exit_info:
        main(["demo", *args])
    assert exit_info.value.code == 2
    assert message in capsys.readouterr().err


def test_ctrl_c_inside_the_books_delivery_stops_the_demo(monkeypatch, capfd):
    # The listeners run inside the book's delivery, which would report and
    # drop a KeyboardInterrupt raised there; the demo stops after the
    # operation instead.
    seen = []
    original = demo._BookCounter.on_order_book_change

    def counting(self, book):
        seen.append(1)
        if len(seen) == 100:
            signal.raise_signal(signal.SIGINT)
        original(self, book)

    monkeypatch.setattr(demo._BookCounter, "on_order_book_change", counting)
    # Python's own handler, as in a terminal (a runner in the background may
    # have the signal ignored).
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    try:
        with pytest.raises(KeyboardInterrupt):
            demo.run_session(demo.DemoConfig(actions=5000))
        assert signal.getsignal(signal.SIGINT) is signal.default_int_handler
    finally:
        signal.signal(signal.SIGINT, previous)
    assert 100 <= len(seen) < 110
    assert "Caught exception during callback" not in capfd.readouterr().err


class _Terminal(io.StringIO):
    def isatty(self):
        return True


def test_progress_bar_only_on_a_terminal_and_only_when_long(monkeypatch):
    monkeypatch.setattr(_progress, "_SHOW_AFTER", 0.0)
    monkeypatch.setattr(_progress, "_REDRAW_EVERY", 0.0)
    terminal, pipe = _Terminal(), io.StringIO()
    for stream in (terminal, pipe):
        demo.run_session(demo.DemoConfig(actions=3000), _progress.Progress(3000, stream))
    assert "%" in terminal.getvalue() and terminal.getvalue().endswith("\r\x1b[K")
    assert pipe.getvalue() == ""

    # A short run on a terminal stays quiet.
    monkeypatch.setattr(_progress, "_SHOW_AFTER", 60.0)
    quiet = _Terminal()
    demo.run_session(demo.DemoConfig(actions=2000), _progress.Progress(2000, quiet))
    assert quiet.getvalue() == ""


@pytest.mark.parametrize("name, written", [("session.png", "session.png"), ("session", "session.png")])
def test_plot_writes_a_png(tmp_path, name, written):
    pytest.importorskip("matplotlib")
    target = tmp_path / written
    proc = run_cli("demo", "--orders", "2000", "--plot", str(tmp_path / name))
    assert proc.returncode == 0, proc.stderr
    assert target.read_bytes()[:8] == b"\x89PNG\r\n\x1a\n"
    assert f"plot written to {target}" in proc.stdout


def test_plot_without_matplotlib_says_how_to_get_it(tmp_path):
    # A matplotlib that cannot be imported stands in for a missing one.
    fake = tmp_path / "fake" / "matplotlib"
    fake.mkdir(parents=True)
    (fake / "__init__.py").write_text("raise ImportError('No module named matplotlib')\n")
    env = dict(os.environ)
    env["PYTHONPATH"] = os.pathsep.join([str(fake.parent)] + sys.path)
    target = tmp_path / "session.png"
    proc = run_cli("demo", "--orders", "2000", "--plot", str(target), env=env)
    assert proc.returncode == 2
    assert "needs matplotlib" in proc.stderr
    assert "pip install 'vantrel[plot]'" in proc.stderr
    assert "Traceback" not in proc.stderr
    assert not target.exists()
    assert proc.stdout == ""


@pytest.mark.parametrize("target, reason", [
    ("no/such/x.png", "No such file or directory"),
    ("x.unknownformat", "is not supported"),
])
def test_plot_that_cannot_be_written(tmp_path, capsys, target, reason):
    pytest.importorskip("matplotlib")
    status = main(["demo", "--orders", "300", "--plot", str(tmp_path / target)])
    assert status == 1
    err = capsys.readouterr().err
    assert "cannot write the plot" in err and reason in err


# --- replay -----------------------------------------------------------------

GOOD = """\
    # a small session
    action,id,side,price,qty,stop_price,conditions
    add,s1,sell,101,5
    add,s2,sell,102,5
    add,b1,buy,100,10
    add,b2,buy,102,7
    replace,b1,,99,-4
    cancel,s2
    cancel,s2
    """

# The same actions with bad lines in between.
MIXED = """\
    # a small session
    action,id,side,price,qty,stop_price,conditions
    add,s1,sell,101,5
    add,x1,bye,100,10
    add,s2,sell,102,5
    add,b1,buy,100,10
    add,b1,buy,100,10
    add,x2,buy,1.5,10
    add,b2,buy,102,7
    cancel,nobody
    replace,b1,,99,-4
    add,x3,buy,100,10,,sometimes
    cancel,s2
    add,x4,buy,-3,10
    cancel,s2
    frobnicate,b1
    """


class _FailingOutput(io.StringIO):
    """Standard output that fails at its third write."""

    def __init__(self, failure):
        super().__init__()
        self.failure, self.writes = failure, 0

    def write(self, text):
        self.writes += 1
        if self.writes == 3:
            raise self.failure
        return super().write(text)


@pytest.mark.parametrize("failure, status, message", [
    (KeyboardInterrupt(), 130, "interrupted"),
    (OSError(28, "No space left on device"), 1, "cannot write the output"),
])
def test_replay_stops_when_its_output_fails_inside_the_books_delivery(
        tmp_path, monkeypatch, capfd, failure, status, message):
    # The events are written from listeners, inside the book's delivery,
    # which reports and drops what they raise; the failure still ends the
    # replay at once.
    path = write(tmp_path, GOOD)
    output = _FailingOutput(failure)
    monkeypatch.setattr(sys, "stdout", output)
    assert main(["replay", "--events", str(path)]) == status
    err = capfd.readouterr().err
    assert message in err and "Caught exception during callback" not in err
    assert output.writes == 3


def test_ctrl_c_while_the_replay_waits_for_input():
    # Python's own handler, as in a terminal (a runner in the background
    # may have the signal ignored, which the child would inherit).
    script = ("import signal, sys; signal.signal(signal.SIGINT, signal.default_int_handler); "
              "from vantrel.cli import main; sys.exit(main(['replay', '-']))")
    proc = subprocess.Popen([sys.executable, "-c", script], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                            start_new_session=True)
    try:
        proc.stdin.write("add,s1,sell,101,5\n")
        proc.stdin.flush()
        time.sleep(1.0)  # reading the next line now
        proc.send_signal(signal.SIGINT)
        proc.wait(timeout=30)  # with the input still open
        err = proc.stderr.read()
    finally:
        proc.kill()
        for stream in (proc.stdin, proc.stdout, proc.stderr):
            stream.close()
    assert proc.returncode == 130 and "interrupted" in err


@pytest.mark.parametrize("args", [["replay", "--events"], ["replay"]])
def test_output_that_cannot_encode_an_order_id_is_an_output_failure(tmp_path, args):
    path = tmp_path / "orders.csv"
    path.write_text("add,\u00e91,sell,10,5\nadd,b,buy,10,5\n", encoding="utf-8")
    proc = run_cli(*args, str(path), env={**os.environ, "PYTHONIOENCODING": "ascii"})
    assert proc.returncode == 1
    assert "cannot write the output" in proc.stderr and "refused" not in proc.stderr + proc.stdout


def test_replay_prints_fills_and_the_final_depth(tmp_path):
    proc = run_cli("replay", str(write(tmp_path, GOOD)))
    assert proc.returncode == 0, proc.stderr
    out = proc.stdout
    assert "line 6: fill 5 @ 101: b2 (buy) with s1" in out
    assert "line 6: fill 2 @ 102: b2 (buy) with s2" in out
    assert "line 9: cancel_reject s2: not found" in out
    assert "final depth" in out
    depth_rows = out.split("final depth", 1)[1]
    assert "6         99" in depth_rows  # b1 after the replace: 6 at 99
    assert "7 actions: 7 applied, 0 failed" in out
    assert proc.stderr == ""


def test_replay_reports_bad_lines_and_goes_on(tmp_path):
    path = write(tmp_path, MIXED)
    proc = run_cli("replay", str(path))
    assert proc.returncode == 1
    errors = proc.stderr.splitlines()
    assert errors == [
        f"{path}:4: unknown side 'bye' (expected buy or sell)",
        f"{path}:7: order id 'b1' is already used (line 6)",
        f"{path}:8: price must be a whole number, got '1.5'",
        f"{path}:10: unknown order id 'nobody' (no earlier add)",
        f"{path}:12: unknown condition 'sometimes' (expected aon, ioc, fok or a number)",
        f"{path}:14: price must not be negative, got -3",
        f"{path}:16: unknown action 'frobnicate' (expected one of add, cancel, replace, "
        f"market_price)",
        f"{path}: 7 of 14 lines failed",
    ]
    assert "14 actions: 7 applied, 7 failed" in proc.stdout


def test_replay_with_bad_lines_loses_nothing(tmp_path):
    def events(text, name):
        proc = run_cli("replay", "--events", "--format", "json", str(write(tmp_path, text, name)))
        rows = [json.loads(line) for line in proc.stdout.splitlines()]
        return [{k: v for k, v in row.items() if k != "line"} for row in rows]

    good = events(GOOD, "good.csv")
    assert good == events(MIXED, "mixed.csv")
    assert [row["event"] for row in good].count("fill") == 2


def test_replay_events_as_csv_in_delivery_order(tmp_path):
    path = write(tmp_path, """\
        add,b1,buy,100,10
        add,s1,sell,100,4
        add,s2,sell,0,2,,ioc
        add,z,buy,100,0
        """)
    proc = run_cli("replay", "--events", str(path))
    assert proc.returncode == 0, proc.stderr
    rows = list(csv.DictReader(io.StringIO(proc.stdout)))
    assert list(rows[0]) == list(replay.EVENT_FIELDS)
    assert [(r["line"], r["event"], r["order"], r["qty"], r["price"], r["matched"]) for r in rows] == [
        ("1", "accept", "b1", "10", "100", ""),
        ("1", "depth_change", "", "", "", ""),
        ("1", "bbo_change", "", "", "", ""),
        ("1", "book_update", "", "", "", ""),
        ("2", "accept", "s1", "4", "100", ""),
        ("2", "fill", "s1", "4", "100", "b1"),
        ("2", "depth_change", "", "", "", ""),
        ("2", "bbo_change", "", "", "", ""),
        ("2", "book_update", "", "", "", ""),
        ("3", "accept", "s2", "2", "0", ""),
        ("3", "fill", "s2", "2", "100", "b1"),
        ("3", "depth_change", "", "", "", ""),
        ("3", "bbo_change", "", "", "", ""),
        ("3", "book_update", "", "", "", ""),
        ("4", "reject", "z", "", "", ""),
    ]
    assert rows[-1]["reason"] == "size must be positive"
    bbo = next(r for r in rows if (r["line"], r["event"]) == ("2", "bbo_change"))
    assert (bbo["bid"], bbo["ask"]) == ("100", "")


def test_replay_stop_orders_held_released_and_cancelled(tmp_path):
    path = write(tmp_path, """\
        add,s1,sell,100,5
        add,b1,buy,100,5
        add,hs,buy,0,3,105
        add,now,buy,99,1,100
        add,gone,sell,90,2,95
        cancel,gone
        add,s2,sell,105,10
        add,b2,buy,105,1
        """)
    proc = run_cli("replay", "--events", "--format", "json", str(path))
    assert proc.returncode == 0, proc.stderr
    events = [json.loads(line) for line in proc.stdout.splitlines()]
    kinds = [(e["line"], e["event"], e.get("order")) for e in events
             if e["event"] not in ("depth_change", "bbo_change", "book_update")]
    assert kinds == [
        (1, "accept", "s1"),
        (2, "accept", "b1"), (2, "fill", "b1"),
        (3, "accept_stop", "hs"),
        (4, "accept", "now"),  # its stop is reached already: it enters at once
        (5, "accept_stop", "gone"),
        (6, "cancel_stop", "gone"),
        (7, "accept", "s2"),
        (8, "accept", "b2"), (8, "fill", "b2"),
        (8, "fill", "hs"), (8, "trigger_stop", "hs"),  # released by the trade at 105
    ]
    depth = [e for e in events if e["event"] == "depth_change"][-1]
    assert depth["asks"] == [{"price": 105, "qty": 6, "orders": 1}]


def test_replay_market_price_line_releases_stops(tmp_path):
    path = write(tmp_path, """\
        market_price,,,100
        add,ss,sell,0,2,95
        add,b1,buy,90,5
        market_price,,,94
        add,b2,buy,80,1
        """)
    proc = run_cli("replay", "--events", "--format", "json", str(path))
    assert proc.returncode == 0, proc.stderr
    events = [json.loads(line) for line in proc.stdout.splitlines()]
    assert [(e["line"], e["event"], e.get("order")) for e in events
            if e["event"] in ("accept_stop", "fill", "trigger_stop")] == [
        (2, "accept_stop", "ss"), (5, "fill", "ss"), (5, "trigger_stop", "ss")]


def test_replay_columns_in_the_order_of_the_header(tmp_path):
    path = write(tmp_path, """\
        id,action,qty,price,side
        b1,add,10,100,buy
        s1,add,4,100,s
        """)
    # The header does not start with 'action': the file uses the default order.
    assert run_cli("replay", str(path)).returncode == 1
    path = write(tmp_path, """\
        action,qty,price,side,id
        add,10,100,buy,b1
        add,4,100,s,s1
        """)
    proc = run_cli("replay", str(path))
    assert proc.returncode == 0, proc.stderr
    assert "line 3: fill 4 @ 100: s1 (sell) with b1" in proc.stdout


@pytest.mark.parametrize("text, message", [
    ("action,id,colour\n", "unknown column 'colour'"),
    ("action,id,id\n", "column 'id' appears twice"),
    ("action,side,price\n", "no 'id' column"),
])
def test_replay_bad_header_stops_at_once(tmp_path, text, message):
    for events in ([], ["--events"]):
        proc = run_cli("replay", *events, str(write(tmp_path, text + "add,b1,buy,1,1\n")))
        assert proc.returncode == 2
        assert message in proc.stderr
        assert proc.stdout == ""  # not even the events' header row


def test_replay_unreadable_file():
    for events in ([], ["--events"]):
        proc = run_cli("replay", *events, "/no/such/file.csv")
        assert proc.returncode == 2
        assert proc.stderr.strip() == "vantrel replay: cannot read /no/such/file.csv: No such file or directory"
        assert proc.stdout == ""


def test_replay_events_of_a_file_without_actions_are_the_header_row(tmp_path):
    proc = run_cli("replay", "--events", str(write(tmp_path, "action,id,side,price,qty\n")))
    assert proc.returncode == 0, proc.stderr
    assert proc.stdout == "line,event,order,side,qty,price,matched,reason,bid,ask\n"


@pytest.mark.parametrize("args, stream", [(["--help"], "stdout"), (["--version"], "stdout"),
                                          (["demo", "--orders", "10"], "stdout"),
                                          (["replay", "-"], "stdin")])
def test_a_closed_or_full_standard_stream_is_a_message(args, stream):
    if stream == "stdin":
        proc = subprocess.run([sys.executable, "-m", "vantrel", *args], stdin=subprocess.DEVNULL,
                              capture_output=True, text=True, timeout=120,
                              preexec_fn=lambda: os.close(0))
        assert proc.returncode == 2
        assert proc.stderr.strip() == "vantrel replay: cannot read <stdin>: standard input is closed"
        return
    with open("/dev/full", "w") as full:
        proc = subprocess.run([sys.executable, "-m", "vantrel", *args], stdout=full,
                              stderr=subprocess.PIPE, text=True, timeout=120)
    assert proc.returncode == 1
    assert "Traceback" not in proc.stderr
    assert "cannot write the output" in proc.stderr


def test_replay_from_standard_input_and_a_broken_line_of_bytes(tmp_path):
    proc = run_cli("replay", "-", stdin="add,b1,buy,100,10\nadd,s1,sell,100,10\n")
    assert proc.returncode == 0, proc.stderr
    assert "line 2: fill 10 @ 100: s1 (sell) with b1" in proc.stdout

    path = tmp_path / "latin1.csv"
    path.write_bytes(b"add,b1,buy,100,10\nadd,caf\xe9,sell,100,4\nadd,s1,sell,100,4\n")
    proc = run_cli("replay", str(path))
    assert proc.returncode == 1
    assert f"{path}:2: not valid UTF-8 text" in proc.stderr
    assert "line 3: fill 4 @ 100: s1 (sell) with b1" in proc.stdout


@pytest.mark.parametrize("line, message", [
    ("add,b1,buy,100", "add needs a quantity"),
    ("add,b1,,100,1", "add needs a side"),
    ("add,b1,buy,,1", "add needs a price"),
    ("add,b1,buy,100,1,,,extra", "8 fields, at most 7 expected"),
    ("add,b1,buy,18446744073709551616,1", "is larger than the largest allowed"),
    ("add,b1,buy,100,1_000", "quantity must be a whole number, got '1_000'"),
    # Two such orders at one price would wrap the level's total.
    ("add,b1,buy,100,18446744073709551615", r"quantity 18446744073709551615 is larger than the largest allowed \(1000000000000\)"),
    ("replace,b1,,,-1000000000001", "size change -1000000000001 is larger than the largest allowed"),
    ("add,b1,buy,100,1,,4294967296", "conditions 4294967296 is larger"),
    ("cancel", "cancel needs an order id"),
    ("cancel,b1,buy,100", "cancel takes no price"),
    ("replace,b1,,,1,7", "replace takes no stop_price"),
    ("replace,b1,,,9223372036854775808", "outside the 64-bit signed range"),
    ("market_price,b1,,5", "market_price takes no id"),
    ("market_price", "market_price needs a price"),
])
def test_replay_line_errors(line, message):
    with pytest.raises(replay.LineError, match=message):
        replay.parse_action(1, next(csv.reader([line])))


@pytest.mark.parametrize("line, expected", [
    ("add,b1,BUY,market,5,,FOK", dict(is_buy=True, price=0, qty=5, conditions=3)),
    ("add,b1,s,7,5,3,aon+ioc", dict(is_buy=False, price=7, stop_price=3, conditions=3)),
    ("add,b1,b,7,5,0,2", dict(stop_price=0, conditions=2)),
    ("replace,b1,,,+5", dict(price=0, qty=5)),
    (" replace , b1 , sell , 99 , -4 ", dict(is_buy=False, price=99, qty=-4)),
])
def test_replay_line_forms(line, expected):
    action = replay.parse_action(1, next(csv.reader([line])))
    assert {key: getattr(action, key) for key in expected} == expected


def test_replay_side_of_a_replace_must_match(tmp_path):
    proc = run_cli("replay", str(write(tmp_path, "add,b1,buy,100,10\nreplace,b1,sell,101\n")))
    assert proc.returncode == 1
    assert "order 'b1' is a buy order, the line says sell" in proc.stderr

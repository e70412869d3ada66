"""A bounded run of the surface fuzzer (`fuzz_surface.py`), and the faults it
found, each run in its own interpreter (those still open as strict expected
failures).  The long runs happen outside the suite:

    python tests/python/fuzz_surface.py 1000000 --jobs 8
"""

import sys

import pytest

import fuzz_surface

SEEDS = (101, 202, 303, 404)
CALLS = 6000


@pytest.mark.parametrize("seed", SEEDS)
def test_every_failure_is_documented_and_the_interpreter_survives(seed):
    summary, code, report = fuzz_surface.run_chunk(seed, CALLS, timeout=600)
    assert code == 0 and summary is not None, f"the fuzzed interpreter died ({code}):\n{report}"
    assert summary["undocumented"] == []
    assert summary["calls"] == CALLS
    # The run reaches the engine, not only the argument checks.
    assert summary["outcomes"].get("returned", 0) > CALLS // 5


def test_the_fuzzer_learns_argument_kinds():
    """Most functions get past their conversions once their messages are read."""
    fuzzer = fuzz_surface.Fuzzer(7)
    fuzzer.run(3000)
    assert len(fuzzer.signatures) > 150
    assert fuzzer.signatures["SimpleOrder_fill"][2] == "u64"
    assert fuzz_surface.kind_of("std::shared_ptr< vantrel::simple::SimpleOrder > const &") == "order"
    assert fuzz_surface.kind_of(
        "vantrel::book::OrderBook< std::shared_ptr< vantrel::simple::SimpleOrder > >::TrackerMap &"
    ) == "map"


def _survives(subprocess_python, code):
    proc = subprocess_python(code)
    assert proc.returncode == 0, f"exit {proc.returncode}\n{proc.stderr[-3000:]}"
    return proc.stdout


def test_a_map_cleared_while_its_book_matches_is_refused(subprocess_python):
    """Clearing the map handed to match_order after the matching pass left
    the all-or-none sell it passed over to a freed entry."""
    out = _survives(subprocess_python, """
        import vantrel
        from vantrel import SimpleOrder

        class Book(vantrel.DepthOrderBook):
            def match_order(self, inbound, price, current, deferred):
                matched = super().match_order(inbound, price, current, deferred)
                try:
                    current.clear()
                except RuntimeError:
                    print("refused")
                return matched

        book = Book("X")
        book.set_order_listener(vantrel.InStepListener())
        book.add(SimpleOrder(False, 100, 50), vantrel.oc_all_or_none)
        book.add(SimpleOrder(True, 100, 5))   # passes the all-or-none sell over
        print(len(book.asks()), len(book.bids()))
    """)
    *refusals, asks, bids = out.split()
    # One refusal per matching pass: two entries and the passed-over sell's retry.
    assert refusals == ["refused"] * 3 and (asks, bids) == ("1", "1")


@pytest.mark.parametrize("accessor", ["order_qty", "is_buy", "stop_price"])
def test_an_order_deleted_by_its_own_accessor_during_add(subprocess_python, accessor):
    """The book read the order through the wrapper's own shared pointer,
    which delete_SimpleOrder freed under it; the call now holds a share."""
    out = _survives(subprocess_python, f"""
        import _vantrel, vantrel
        from vantrel import SimpleOrder

        class Order(SimpleOrder):
            def {accessor}(self):
                value = SimpleOrder.{accessor}(self)
                _vantrel.delete_SimpleOrder(self)
                return value

        book = vantrel.DepthOrderBook("X")
        order = Order(True, 100, 5)
        try:
            book.add(order)
        except (RuntimeError, ReferenceError) as exc:
            print(type(exc).__name__)
        print(len(book.bids()))
    """)
    # The order's next read goes through its deleted wrapper and fails; the
    # order never reached the book.
    assert out.split() == ["ReferenceError", "0"]


DISOWN_AFTER_DEATH = {
    "vantrel_book_OrderBook": "_vantrel.vantrel_book_OrderBook_add(native, vantrel.SimpleOrder(True, 100, 5))",
    "DepthOrderBook": "_vantrel.vantrel_book_OrderBook_add(native, vantrel.SimpleOrder(True, 100, 5))",
    "SimpleOrderBook": "None",
    "OrderListener": "_vantrel.OrderListener_on_trigger_stop(native, vantrel.SimpleOrder(True, 1, 1))",
    "vantrel_book_OrderBookListener": "None",
    "DepthListener": "None",
}


@pytest.mark.parametrize("cls", sorted(DISOWN_AFTER_DEATH))
def test_disown_after_the_python_instance_died(subprocess_python, cls):
    """A director whose Python instance is gone behaves as a plain engine
    object; disowning it then must not revive (and reference) the dead
    instance."""
    out = _survives(subprocess_python, f"""
        import gc, _vantrel, vantrel

        class Instance:
            pass

        instance = Instance()
        native = _vantrel.new_{cls}(instance)    # a director on an instance that dies
        del instance
        gc.collect()
        _vantrel.disown_{cls}(native)
        _vantrel.disown_{cls}(native)
        print({DISOWN_AFTER_DEATH[cls]})
        _vantrel.delete_{cls}(native)
        gc.collect()
        print("done")
    """)
    assert out.split()[-1] == "done"


if __name__ == "__main__":
    sys.exit(pytest.main([__file__, "-q"]))

"""Native allocations that fail (memory runs out inside the engine or the
binding): the call raises MemoryError and leaves every object as it was."""

import os
import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

SHIM_SOURCE = pathlib.Path(__file__).parent / "support" / "failing_new.cpp"

# What every script starts with: the shim's controls, and a loop that arms
# each allocation count in turn until the call gets through unharmed.
PRELUDE = """
import ctypes, gc, sys
import _vantrel, vantrel
shim = ctypes.CDLL(None)

def each_failure(call):
    '''Runs call(n) with the n-th native allocation failing, for n = 1, 2, ...
    until one runs with no failure; yields n and what the call raised.'''
    for n in range(1, 200):
        shim.failing_new_arm(n)
        try:
            call(n)
            raised = None
        except MemoryError as error:
            raised = error
        finally:
            shim.failing_new_disarm()
        if not shim.failing_new_thrown():
            return
        yield n, raised
    raise AssertionError("the call always allocated again")


def depth_follows_the_book(book):
    depth = [(level.price(), level.aggregate_qty())
             for level in book.depth().get_bid_levels() if level.price()]
    book_levels = {}
    for key, tracker in book.bids().items():
        book_levels[key.price()] = book_levels.get(key.price(), 0) + tracker.open_qty()
    return depth == sorted(book_levels.items(), reverse=True)[:5]
"""


@pytest.fixture(scope="module")
def failing_new(tmp_path_factory):
    if os.environ.get("LD_PRELOAD"):
        pytest.skip("the process already preloads an allocator (sanitizer run)")
    compiler = shutil.which("c++") or shutil.which("g++")
    if compiler is None:
        pytest.skip("no C++ compiler")
    library = tmp_path_factory.mktemp("shim") / "libfailing_new.so"
    subprocess.run([compiler, "-shared", "-fPIC", "-O1", "-o", str(library), str(SHIM_SOURCE)],
                   check=True, capture_output=True)

    def run(code):
        env = dict(os.environ, LD_PRELOAD=str(library))
        done = subprocess.run([sys.executable, "-c", PRELUDE + textwrap.dedent(code)], env=env,
                              capture_output=True, text=True, timeout=120)
        assert done.returncode == 0, done.stderr
        return done.stdout

    return run


def test_setting_a_listener_without_memory_keeps_the_one_set_before(failing_new):
    out = failing_new("""
        def listener_of(base):
            def told(self, *args):
                self.told += 1
            methods = {name: told for name in ("on_accept", "on_order_book_change",
                                               "on_depth_change", "on_bbo_change")}
            listener = type("Counting", (base,), methods)()
            listener.told = 0
            return listener

        failures = 0
        for setter, base, delete in [
                ("set_order_listener", vantrel.OrderListener, _vantrel.delete_OrderListener),
                ("set_order_book_listener", vantrel.vantrel_book_OrderBookListener,
                 _vantrel.delete_vantrel_book_OrderBookListener),
                ("set_depth_listener", vantrel.DepthListener, _vantrel.delete_DepthListener),
                ("set_bbo_listener", vantrel.DepthOrderBookBboListener,
                 _vantrel.delete_DepthOrderBookBboListener)]:
            book = vantrel.DepthOrderBook()
            before = listener_of(base)
            getattr(book, setter)(before)
            made = [listener_of(base)]  # made before the failures are armed
            for n, raised in each_failure(lambda n: getattr(book, setter)(made[-1])):
                new, _ = made[-1], made.append(listener_of(base))
                if raised is None:  # the failure was the binding's own to bear
                    getattr(book, setter)(before)
                    continue
                failures += 1
                # The book still holds the listener set before, and only that one.
                try:
                    delete(before)
                    sys.exit(f"{setter}, failure {n}: the listener set before is not held")
                except RuntimeError:
                    pass
                delete(new)
                told = before.told
                book.add(vantrel.SimpleOrder(n % 2 == 0, 10, 1))
                assert before.told > told, (setter, n)
        print("failures", failures)
    """)
    assert int(out.split()[-1]) > 0


def test_a_string_argument_or_message_without_memory_is_a_memory_error(failing_new):
    out = failing_new("""
        symbol = "ABCDEFGHIJKLMNOPQRSTUVWXYZ" * 3  # too long to be kept in place
        book = vantrel.DepthOrderBook("XYZ")
        failures = 0
        def refused(call):
            def run(n):
                try:
                    call(n)
                except TypeError:  # the message was made: the failure came later or never
                    pass
            return run

        for call in (lambda n: book.set_symbol(symbol + str(n)),
                     lambda n: vantrel.DepthOrderBook(symbol),
                     # The messages of a refused argument are strings too.
                     refused(lambda n: book.add("not an order")),
                     refused(lambda n: book.cancel("not an order"))):
            for n, raised in each_failure(call):
                failures += raised is not None
            assert book.symbol() != "", book.symbol()
        book.set_symbol(symbol)
        assert book.symbol() == symbol
        print("failures", failures)
    """)
    assert int(out.split()[-1]) > 0


def test_a_book_subclass_keeps_its_depth_when_a_hook_finds_no_memory(failing_new):
    out = failing_new("""
        class Plain(vantrel.DepthOrderBook):  # its hooks hand the calls back
            pass

        failures = 0
        for make in (Plain,):
            book = make()
            order = vantrel.SimpleOrder(True, 100, 10)
            book.add(order)
            for n, raised in each_failure(lambda n: book.cancel(order)):
                failures += 1
                assert depth_follows_the_book(book), (make, n, raised)
                if not len(book.bids()):
                    order = vantrel.SimpleOrder(True, 100, 10)
                    book.add(order)
        print("failures", failures)
    """)
    assert int(out.split()[-1]) >= 0


# A subclass's add and replace reach the depth book's own, which make room
# for the level they open before the book changes (the plain book's would
# leave the depth short of the order, and report success).
def test_a_book_subclass_makes_room_for_the_level_it_opens(failing_new):
    out = failing_new("""
        class Plain(vantrel.DepthOrderBook):
            pass

        def full_book():
            book = Plain()
            for price in range(100, 105):
                book.add(vantrel.SimpleOrder(True, price, 1))
            moving = vantrel.SimpleOrder(True, 90, 1)
            book.add(moving)
            return book, moving

        failures = 0
        for operation in ("add", "replace"):
            book, moving = full_book()
            calls = {"add": lambda: book.add(vantrel.SimpleOrder(True, 105, 1)),
                     "replace": lambda: book.replace(moving, 0, 110)}
            for n, raised in each_failure(lambda n: calls[operation]()):
                failures += 1
                assert depth_follows_the_book(book), (operation, n, raised)
                assert raised is not None, (operation, n)
                book, moving = full_book()
        print("failures", failures)
    """)
    assert int(out.split()[-1]) > 0


def test_levels_owed_by_released_stops_or_an_interrupted_operation_find_room(failing_new):
    out = failing_new("""
        def with_stops_released():
            book = vantrel.DepthOrderBook()
            for price in range(96, 101):
                book.add(vantrel.SimpleOrder(True, price, 10))
            book.set_market_price(100)
            book.add(vantrel.SimpleOrder(True, 101, 1, 105))
            book.add(vantrel.SimpleOrder(True, 102, 1, 105))
            book.add(vantrel.SimpleOrder(True, 95, 1))
            book.set_market_price(105)  # both released, entered by the next add
            return book, vantrel.SimpleOrder(True, 94, 1)

        class AddsFromItsListener(vantrel.OrderListener):
            def __init__(self, book):
                super().__init__()
                self.book = book
                self.made = vantrel.SimpleOrder(True, 102, 1)
            def on_accept(self, order):
                if order.price() == 105:  # the outer operation's records still wait
                    made, self.made = self.made, vantrel.SimpleOrder(True, 102, 1)
                    try:
                        self.book.add(made)
                    except MemoryError:
                        pass

        def with_a_nested_add():
            book = vantrel.DepthOrderBook()
            for price in range(96, 101):
                book.add(vantrel.SimpleOrder(True, price, 10))
            book.set_order_listener(AddsFromItsListener(book))
            return book, vantrel.SimpleOrder(True, 105, 1)

        failures = 0
        for setup in (with_stops_released, with_a_nested_add):
            for n, raised in each_failure(lambda n: None):
                pass
            n = 0
            while True:
                n += 1
                book, entering = setup()
                shim.failing_new_arm(n)
                try:
                    book.add(entering)
                except MemoryError:
                    pass
                finally:
                    shim.failing_new_disarm()
                thrown = shim.failing_new_thrown()
                book.set_order_listener(None)
                assert depth_follows_the_book(book), (setup.__name__, n)
                if not thrown:
                    break
                failures += 1
        print("failures", failures)
    """)
    assert int(out.split()[-1]) > 0


def test_a_call_that_cannot_hold_what_it_read_is_a_memory_error(failing_new):
    # Reading each item drops an object of the module, so the call asks
    # whether what it read still stands; without memory to hold the items it
    # cannot tell, which is no reason to say the arguments kept changing.
    out = failing_new("""
        book = vantrel.DepthOrderBook()
        book.add(vantrel.SimpleOrder(True, 100, 5))
        spare = [vantrel.depth_level_vector() for _ in range(5000)]

        class Cursor:
            def __init__(self, target):
                self.target = target

            @property
            def this(self):
                if spare:
                    spare.pop()  # made before the failures: its end allocates nothing
                return self.target.this

        cursors = [Cursor(book.depth().bids()) for _ in range(10)]
        failures = 0
        for n, raised in each_failure(lambda n: vantrel.depth_level_vector(cursors)):
            failures += raised is not None
        assert spare, "the cursors ran out of objects to drop"
        print("failures", failures)
    """)
    assert int(out.split()[-1]) > 0

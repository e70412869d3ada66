"""The engine against the reference model: random sequences of every order
kind, condition, stop order, cancel, replace and market price change (some
started by the order listener during the delivery of another operation's
events) go through a recording DepthOrderBook and the model, and every event, the
resting and held orders, the market price, the orders' own state, the depth
(which must equal the book) and the listener calls are compared after every
operation.  The number of operations checked is printed at the end of the
module; a long run outside the suite is `long_model_run.py`."""

import pytest
from hypothesis import HealthCheck, example, given, settings
from hypothesis import strategies as st

from model_check import PRICES, Pair

checked = {"operations": 0, "sequences": 0}


@pytest.fixture(scope="module", autouse=True)
def _report(request):
    yield
    line = (f"reference model: {checked['operations']} operations in "
            f"{checked['sequences']} sequences agreed with the engine")
    plugins = request.config.pluginmanager
    reporter = plugins.get_plugin("terminalreporter")
    capture = plugins.get_plugin("capturemanager")
    if reporter is None or capture is None:
        print(line)
        return
    with capture.global_and_fixture_disabled():
        reporter.write_line("")
        reporter.write_line(line)


price = st.integers(min_value=PRICES[0] - 1, max_value=PRICES[-1]).map(
    lambda p: 0 if p < PRICES[0] else p)
conditions = st.sampled_from([0, 0, 0, 1, 2, 3, 4, 5])
stop = st.one_of(st.just(0), st.just(0), st.integers(min_value=93, max_value=107))
pick = st.integers(min_value=-2, max_value=1000)   # -2: the outer operation's order

plain_operation = st.one_of(
    st.tuples(st.just("add"), st.booleans(), price, st.integers(0, 20), stop, conditions, conditions),
    st.tuples(st.just("add"), st.booleans(), price, st.integers(1, 20), st.just(0),
              st.just(0), st.just(0)),
    st.tuples(st.just("cancel"), pick),
    st.tuples(st.just("replace"), pick, st.integers(-25, 25),
              st.one_of(st.just(0), st.sampled_from(PRICES))),
    st.tuples(st.just("market"), price),
)
# An operation whose order listener starts another one on the book.
operation = st.one_of(plain_operation, plain_operation, plain_operation, plain_operation,
                      st.tuples(st.just("nested"), plain_operation, plain_operation))


def add(is_buy, price, qty, stop=0, conditions=0):
    return ("add", is_buy, price, qty, stop, conditions, conditions)


# The four ways the depth could leave the book, spelled out so that every
# run checks them whatever the random sequences hit.
IOC_REST_SHARING_ITS_LEVEL = [add(True, 99, 4), add(False, 99, 50, conditions=1),
                              add(False, 99, 10, conditions=2)]
STOP_TRADING_ON_RELEASE = [add(False, 100, 1), add(True, 100, 1), add(True, 106, 5, stop=105),
                           add(False, 105, 10), add(True, 105, 2)]
RESTING_MARKET_ORDER_REPLACED = [add(True, 0, 5), ("replace", 0, 3, 0), ("replace", 0, 0, 100),
                                 add(False, 100, 2)]
PARTLY_FILLED_MOVED = [add(True, 100, 10), add(False, 100, 4), ("replace", 0, 0, 101),
                       ("replace", 0, -2, 99)]


@settings(derandomize=True, max_examples=300, deadline=None, database=None,
          suppress_health_check=[HealthCheck.too_slow, HealthCheck.data_too_large])
@given(st.lists(operation, min_size=20, max_size=100))
@example(IOC_REST_SHARING_ITS_LEVEL)
@example(STOP_TRADING_ON_RELEASE)
@example(RESTING_MARKET_ORDER_REPLACED)
@example(PARTLY_FILLED_MOVED)
def test_engine_agrees_with_the_model(operations):
    pair = Pair()
    try:
        for op in operations:
            pair.apply(op)
    finally:
        checked["operations"] += pair.operations
        checked["sequences"] += 1


def test_the_examples_reach_what_they_name():
    """The spelled-out sequences really do what their names say."""
    pair = Pair()
    for op in IOC_REST_SHARING_ITS_LEVEL:
        pair.apply(op)
    ioc = pair.ids[-1]
    assert ("cancel", ioc, 6) in pair.log
    assert pair.model.aggregated(False) == [(99, 1, 50)]

    pair = Pair()
    for op in STOP_TRADING_ON_RELEASE:
        pair.apply(op)
    stop_id = pair.ids[2]
    fills = [e for e in pair.log if e[0] == "fill" and e[1] == stop_id]
    assert fills and pair.log.index(fills[0]) < pair.log.index(("trigger_stop", stop_id))

    pair = Pair()
    for op in RESTING_MARKET_ORDER_REPLACED[:3]:
        pair.apply(op)
    assert pair.model.aggregated(True) == [(100, 1, 8)]

    pair = Pair()
    for op in PARTLY_FILLED_MOVED[:3]:
        pair.apply(op)
    assert pair.model.aggregated(True) == [(101, 1, 6)]

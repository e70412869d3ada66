"""Side-aware prices: ordering, matching and text form."""

import pytest

import _vantrel
from vantrel import ComparablePrice as CP


@pytest.mark.parametrize("expr, expected", [
    (lambda: CP(True, 0) < 5, True),
    (lambda: CP(True, 0) < 0, False),
    (lambda: CP(False, 7) < 0, False),
    (lambda: CP(True, 101) < 100, True),
    (lambda: CP(False, 101) < 100, False),
    (lambda: CP(False, 99) < 100, True),
    (lambda: CP(True, 100) == CP(False, 100), True),
    (lambda: CP(True, 100) != CP(False, 100), False),
    (lambda: CP(False, 0) >= 0, True),
    (lambda: CP(False, 0) >= 3, False),
    (lambda: CP(True, 0) <= 3, True),
    (lambda: CP(True, 100) > 101, True),
    (lambda: CP(True, 100) > 100, False),
    (lambda: CP(True, 100) < CP(True, 99), True),
    (lambda: CP(True, 100) < CP(False, 99), True),  # side of the right ignored
    (lambda: CP(True, 99) < CP(True, 100), False),
    (lambda: CP(True, 99) > CP(False, 100), True),
    (lambda: 100 > CP(True, 101), True),  # reflected to CP.__lt__
    (lambda: 5 == CP(True, 5), True),
])
def test_ordering(expr, expected):
    assert expr() is expected


@pytest.mark.parametrize("is_buy, price, rhs, expected", [
    (True, 100, 100, True), (True, 100, 99, True), (True, 100, 0, True), (True, 100, 101, False),
    (False, 100, 101, True), (False, 100, 99, False), (False, 100, 0, True),
    (False, 0, 1, True), (False, 0, 2 ** 64 - 1, True), (True, 0, 12345, True),
])
def test_matches(is_buy, price, rhs, expected):
    assert CP(is_buy, price).matches(rhs) is expected


def test_no_less_equal_between_two_prices():
    # Only the Price form exists for <= and >=.
    assert _vantrel.ComparablePrice___le__(CP(True, 1), CP(True, 1)) is NotImplemented
    with pytest.raises(TypeError):
        CP(True, 1) <= CP(True, 1)  # noqa: B015


def test_module_level_reflected_forms():
    assert _vantrel.__lt__(100, CP(True, 101)) is False  # right > left
    assert _vantrel.__gt__(100, CP(True, 101)) is True
    assert _vantrel.__le__(100, CP(True, 100)) is True
    assert _vantrel.__ge__(100, CP(False, 100)) is True
    assert _vantrel.__eq__(7, CP(False, 7)) is True
    assert _vantrel.__ne__(7, CP(False, 7)) is False


@pytest.mark.parametrize("is_buy, price, text", [
    (True, 1250, "Buy at 1250"), (False, 0, "Sell at Market"), (True, 0, "Buy at Market"),
    (False, 7, "Sell at 7"),
])
def test_text_form_and_accessors(is_buy, price, text):
    p = CP(is_buy, price)
    assert str(p) == text
    assert p.isBuy() is is_buy and p.price() == price and p.isMarket() is (price == 0)


def test_text_forms_of_a_key_without_its_native_part():
    destroyed = CP(True, 100)
    _vantrel.delete_ComparablePrice(destroyed)
    never_made = CP.__new__(CP)
    for p in (destroyed, never_made):
        assert repr(p).startswith("<vantrel._vocabulary.ComparablePrice; proxy of")
        assert str(p) == repr(p)

"""``demo --plot``: the depth over time and the trades, drawn with matplotlib."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any, Optional

if TYPE_CHECKING:
    from .demo import DemoResult

_TRADE_POINTS = 20_000


def load_pyplot() -> Optional[Any]:
    """matplotlib's pyplot on a file-only backend, or None when matplotlib is missing."""
    try:
        import matplotlib
    except ImportError:
        return None
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    return plt


def draw(plt: Any, result: "DemoResult", path: str) -> None:
    """Write a PNG: visible levels and trades against time above, traded volume below."""
    series = result.series
    assert series is not None
    fig, (top, bottom) = plt.subplots(
        2, 1, figsize=(11, 7), sharex=True, gridspec_kw={"height_ratios": [3, 1]})

    for side, color, label in ((series.bids, "tab:green", "bid levels"),
                               (series.asks, "tab:red", "ask levels")):
        xs, ys, sizes = [], [], []
        for at, levels in zip(series.sample_at, side):
            for price, qty in levels:
                xs.append(at)
                ys.append(price)
                sizes.append(qty)
        if sizes:
            largest = max(sizes)
            top.scatter(xs, ys, s=[2 + 30 * q / largest for q in sizes], c=color, alpha=0.35,
                        linewidths=0, label=label)
    if series.trade_at:
        # Every trade counts in the volume below; the scatter shows a fair share of them.
        stride = max(1, len(series.trade_at) // _TRADE_POINTS)
        top.scatter(series.trade_at[::stride], series.trade_price[::stride], s=3, c="black",
                    alpha=0.5, linewidths=0, label="trades")
    top.set_ylabel("price (ticks)")
    top.set_title(f"vantrel demo: {result.config.symbol}, seed {result.config.seed}, "
                  f"{result.config.actions:,} actions, {result.trades:,} trades")
    top.legend(loc="upper left", markerscale=3, fontsize="small")

    buckets = max(1, min(200, result.config.actions))
    width = max(1, result.config.actions // buckets)
    volume = [0] * (result.config.actions // width + 1)
    for at, qty in zip(series.trade_at, series.trade_qty):
        volume[at // width] += qty
    bottom.bar([i * width for i in range(len(volume))], volume, width=width, align="edge",
               color="tab:blue")
    bottom.set_ylabel("volume")
    bottom.set_xlabel("action")
    fig.tight_layout()
    fig.savefig(path, dpi=110)
    plt.close(fig)

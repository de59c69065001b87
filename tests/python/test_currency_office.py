"""DOLLARDE, DOLLARFR and EUROCONVERT against LibreOffice.

We save the formulas, remove their cached values so LibreOffice computes each
one itself, and compare. Where LibreOffice reads the conversion rules
otherwise, both readings are modelled below and each side must match its own:

- the Portuguese escudo (PTE) and the drachma (GRD) get 2 decimal places
  there; our currency table gives them 0;
- a triangulation precision is read there as decimal places of the euro
  amount, and applied to conversions from and to the euro too; here it is
  significant digits, applied only between two national currencies.

Everywhere else the two must agree."""
import itertools
import math

import pytest

import office
from verdamo import Vm

RATES = {
    "BEF": (40.3399, 0), "LUF": (40.3399, 0), "DEM": (1.95583, 2), "ESP": (166.386, 0),
    "FRF": (6.55957, 2), "IEP": (0.787564, 2), "ITL": (1936.27, 0), "NLG": (2.20371, 2),
    "ATS": (13.7603, 2), "PTE": (200.482, 0), "FIM": (5.94573, 2), "GRD": (340.75, 0),
    "SIT": (239.64, 2), "EUR": (1, 2),
}
LIBREOFFICE_PRECISION = {**RATES, "PTE": (200.482, 2), "GRD": (340.75, 2)}


def round_half_away(x, places):
    f = 10.0 ** places
    return math.copysign(math.floor(abs(x) * f + 0.5), x) / f


def euroconvert(amount, source, target, full, tri, table, significant):
    if source == target:
        return amount
    euros = amount / table[source][0]
    if tri is not None and (not significant or "EUR" not in (source, target)) and euros != 0:
        places = tri - 1 - math.floor(math.log10(abs(euros))) if significant else tri
        euros = round_half_away(euros, places)
    r = table[target][0] * euros
    if not full and r != 0:
        r = round_half_away(r, table[target][1])
    return r


PRICES = [1.02, 3.5, 12.1875]
EURO_CASES = [
    (amount, source, target, full, tri)
    for source, target in itertools.product(RATES, RATES)
    for amount in (1, 123.456)
    for full in (False, True)
    for tri in (None, 3, 5, 8)
]


def formulas():
    out = []
    for p in PRICES:
        for f in range(1, 1001):
            out.append(("DOLLARDE", f"=DOLLARDE({p},{f})"))
            out.append(("DOLLARFR", f"=DOLLARFR({p},{f})"))
    for amount, source, target, full, tri in EURO_CASES:
        args = f'{amount},"{source}","{target}",{"TRUE" if full else "FALSE"}'
        if tri is not None:
            args += f",{tri}"
        out.append(((amount, source, target, full, tri), f"=EUROCONVERT({args})"))
    return out


@pytest.fixture(scope="module")
def computed(tmp_path_factory):
    cases = formulas()
    where = {i: (i // 200 + 1, i % 200 + 1) for i in range(len(cases))}
    vm = Vm()
    vm.set_cell_formula_batch({where[i]: f for i, (_, f) in enumerate(cases)})
    theirs = office.recomputed(vm, tmp_path_factory.mktemp("currency"), "currency")
    return [(key, f, vm.get_cell(*where[i]), theirs.get(where[i])) for i, (key, f) in enumerate(cases)]


def close(a, b):
    return isinstance(a, (int, float)) and isinstance(b, (int, float)) and \
        math.isclose(a, b, rel_tol=1e-13, abs_tol=1e-15)


def test_dollar_fractions_agree_with_libreoffice(computed):
    bad = [(f, ours, lo) for key, f, ours, lo in computed if key in ("DOLLARDE", "DOLLARFR")
           and not (isinstance(ours, float) and close(ours, lo))]
    assert not bad, bad[:10]


def test_euroconvert_against_libreoffice(computed):
    bad = []
    for key, f, ours, lo in computed:
        if isinstance(key, str):
            continue
        amount, source, target, full, tri = key
        part = euroconvert(amount, source, target, full, tri, RATES, significant=True)
        theirs = euroconvert(amount, source, target, full, tri, LIBREOFFICE_PRECISION, significant=False)
        same_reading = tri is None and (full or target not in ("PTE", "GRD"))
        if not close(ours, part) or not close(lo, theirs) or (same_reading and not close(ours, lo)):
            bad.append((f, ours, part, lo, theirs))
    assert not bad, bad[:10]

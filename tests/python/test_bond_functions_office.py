"""The coupon and bond functions against LibreOffice on generated bonds: every
basis and frequency, maturities on a month's last day (the 31st, a shorter
month's end, the end of February) and in mid-month, settlement anywhere in
the coupon schedule. The differences that remain are the rows of KNOWN, each
with its reason: a new difference fails, and so does a row that no longer
differs.

    PYTHONPATH=build .venv/bin/python tests/python/test_bond_functions_office.py

prints the current differences in the table's format (reasons of rows
already in the table kept), to refresh KNOWN after a change.

LibreOffice 7.4 answers #VALUE! for every ODDFPRICE and ODDFYIELD call, the
common application's own examples included: those are checked against
PRICE and YIELD where the odd first period is a regular one, and against
each other over long first periods.
"""
import calendar
import datetime
import math
import random
import tempfile
from pathlib import Path

import pytest

import office
from verdamo import ExcelError, Vm

EPOCH = datetime.date(1899, 12, 30)
SEED = 7100
ODD_FIRST = ("ODDFPRICE", "ODDFYIELD")

# Why a case differs: LibreOffice and the common application differ and we
# follow what the common application documents.
COMMON = "the common application documents "
REASONS = {
    "yield_last_period": COMMON + "YIELD in the last coupon period as the closed form of its help (the simple-"
                                  "interest yield of the last payment); LibreOffice inverts PRICE there too",
    "duration_dsc": COMMON + "DURATION(1 July 2018, 1 January 2048, 8%, 9%, 2, 1) as 10.9191453: each coupon "
                             "DSC/E and then whole periods away, as PRICE discounts it; LibreOffice takes that "
                             "time from the year fraction to maturity (10.9215740 there)",
    "actual_periods": COMMON + "ODDLPRICE and ODDLYIELD as sums over the quasi-coupon periods of the odd "
                               "period, each share over that period's own length (NLi), which its values count "
                               "in actual days under every actual basis (122.36705839 for ODDLPRICE(1 March "
                               "2020, 1 March 2030, 15 January 2020, 7.5%, 5.89%, 120, 2, 2)); LibreOffice "
                               "divides by one year fraction's length under basis 1 and by 360 or 365 over the "
                               "frequency under bases 2 and 3",
    "accrint_first_period": "the common application counts ACCRINT from the coupon date a period before "
                            "first_interest, over that period's length, each whole period before it one coupon "
                            "(22.4940701375 for issue 26 December 2020, first interest 1 December 2021, "
                            "settlement 1 March 2021, 2.5% on 5000 twice a year, basis 1); under the actual "
                            "bases the whole periods' own days differ from that length, and LibreOffice takes "
                            "one year fraction from issue to settlement",
    "accrint_periods": COMMON + "ACCRINT as the sum over quasi-coupon periods of the days accrued in each "
                                "(A_i / NL_i); under 30/360 LibreOffice takes one count from issue to settlement, "
                                "a day apart where the span crosses a quasi-coupon date at a month's end",
    "dsc_share": "the common application prices under actual/360 and actual/365 with the days to the next coupon "
                 "as the period's share of the year less the days since the last coupon (E - A): "
                 "PRICE(DATE(2020,3,1),DATE(2030,3,1),0.04,0.05,155,1,2) is 126.0435 there, 125.9581 with "
                 "LibreOffice's actual days; PRICE, YIELD and DURATION discount alike",
}

# formula: (ours, LibreOffice's, reason).
KNOWN = {
    '=DURATION(46022,46812,0.0952,0.0532,4,0)': (1.9782988300042965, 1.97552105222652, 'duration_dsc'),
    '=MDURATION(46022,46812,0.0952,0.0532,4,0)': (1.9523328037148884, 1.94959148546977, 'duration_dsc'),
    '=ACCRINT(45958,46812,46022,0.0952,1000,4,0)': (16.39555555555555, 16.66, 'accrint_periods'),
    '=DURATION(51713,53034,0.071,0.1036,1,1)': (3.2126123582881685, 3.21337005907888, 'duration_dsc'),
    '=MDURATION(51713,53034,0.071,0.1036,1,1)': (2.911029683117224, 2.91171625505516, 'duration_dsc'),
    '=ACCRINT(51649,53034,51713,0.071,1000,1,1)': (12.25479452054795, 12.4493150684932, 'accrint_first_period'),
    '=ODDLPRICE(52771,53034,52640,0.071,0.1036,95,1,1)': (92.98955342960829, 92.9816975629453, 'actual_periods'),
    '=ODDLYIELD(52771,53034,52640,0.071,107.101,95,1,1)': (-0.0887911708967038, -0.0884608892881463, 'actual_periods'),
    '=DURATION(52029,53266,0.0111,0.0181,2,1)': (3.3248780108526494, 3.32844726062202, 'duration_dsc'),
    '=MDURATION(52029,53266,0.0111,0.0181,2,1)': (3.2950577383208457, 3.29859497608842, 'duration_dsc'),
    '=ACCRINT(51965,53266,52029,0.0111,1000,2,1)': (2.1822378693250073, 1.94630136986301, 'accrint_first_period'),
    '=ODDLPRICE(53123,53266,53052,0.0111,0.0181,100,2,1)': (99.72658821557444, 99.7261641350853, 'actual_periods'),
    '=ODDLYIELD(53123,53266,53052,0.0111,96.915,100,2,1)': (0.09262277401640008, 0.0924968166885833, 'actual_periods'),
    '=DURATION(49649,50525,0.0929,0.0453,4,1)': (2.17662577181053, 2.17280914829477, 'duration_dsc'),
    '=MDURATION(49649,50525,0.0929,0.0453,4,1)': (2.152251523309055, 2.14847763903273, 'duration_dsc'),
    '=ACCRINT(49585,50525,49649,0.0929,1000,4,1)': (10.721849047386417, 16.2893150684932, 'accrint_first_period'),
    '=ODDLPRICE(50444,50525,50404,0.0929,0.0453,95,4,1)': (96.09116530577938, 96.0854466347312, 'actual_periods'),
    '=ODDLYIELD(50444,50525,50404,0.0929,96.093,95,4,1)': (0.045214484421389305, 0.0449459833822058, 'actual_periods'),
    '=PRICE(49826,51866,0.0327,0.1224,95,1,2)': (62.52962959669949, 62.4067533054932, 'dsc_share'),
    '=YIELD(49826,51866,0.0327,114.093,95,1,2)': (-0.0014395439058722537, -0.0014349051926726, 'dsc_share'),
    '=PRICE(49974,51682,0.0633,0.0153,95,1,2)': (116.81753391188737, 116.79246325288, 'dsc_share'),
    '=YIELD(49974,51682,0.0633,101.924,95,1,2)': (0.04872839952812036, 0.0485603484384371, 'dsc_share'),
    '=PRICE(50160,51560,0.1152,0.0698,105,1,2)': (118.62083823062211, 118.507901486473, 'dsc_share'),
    '=YIELD(50160,51560,0.1152,106.559,105,1,2)': (0.10456285801200893, 0.104099831239841, 'dsc_share'),
    '=DURATION(50160,51560,0.1152,0.0698,1,2)': (3.294560880812145, 3.35289421414548, 'duration_dsc'),
    '=MDURATION(50160,51560,0.1152,0.0698,1,2)': (3.079604487579122, 3.13413181355906, 'duration_dsc'),
    '=ACCRINT(50096,51560,50160,0.1152,1000,1,2)': (15.36, 20.48, 'accrint_first_period'),
    '=ODDLPRICE(51295,51560,51163,0.1152,0.0698,105,1,2)': (107.68943551583419, 107.727851665931, 'actual_periods'),
    '=ODDLYIELD(51295,51560,51163,0.1152,106.559,105,1,2)': (0.08461012849957524, 0.0848696389116307, 'actual_periods'),
    '=PRICE(49325,51537,0.006,0.1371,100,1,2)': (48.374358606969885, 48.2870882945692, 'dsc_share'),
    '=YIELD(49325,51537,0.006,103.461,100,1,2)': (0.00026607525096278284, 0.000265452455313797, 'dsc_share'),
    '=PRICE(51195,52687,0.1015,0.1411,100,2,2)': (88.0074916402302, 87.9026870081553, 'dsc_share'),
    '=YIELD(51195,52687,0.1015,87.778,100,2,2)': (0.14192420644531478, 0.141546826814978, 'dsc_share'),
    '=PRICE(51705,52778,0.0271,0.1271,95,2,2)': (72.62819623983908, 72.52858749612, 'dsc_share'),
    '=YIELD(51705,52778,0.0271,96.349,95,2,2)': (0.02348967360690657, 0.0233973877973044, 'dsc_share'),
    '=PRICE(50617,52656,0.0765,0.1318,105,2,2)': (81.07657733895172, 80.9570674186167, 'dsc_share'),
    '=YIELD(50617,52656,0.0765,87.795,105,2,2)': (0.11326508241764821, 0.112973120606808, 'dsc_share'),
    '=PRICE(51771,52943,0.1058,0.1192,95,2,2)': (93.02914005335708, 92.9363907948216, 'dsc_share'),
    '=YIELD(51771,52943,0.1058,107.585,95,2,2)': (0.06482447861415763, 0.0646242544273192, 'dsc_share'),
    '=DURATION(51771,52943,0.1058,0.1192,2,2)': (2.706450265521099, 2.75922804329888, 'duration_dsc'),
    '=MDURATION(51771,52943,0.1058,0.1192,2,2)': (2.554218823632596, 2.60402797593325, 'duration_dsc'),
    '=ACCRINT(51706,52943,51771,0.1058,1000,2,2)': (15.282222222222222, 19.1027777777778, 'accrint_first_period'),
    '=ODDLPRICE(52800,52943,52729,0.1058,0.1192,95,2,2)': (94.63210732224513, 94.6234950405056, 'actual_periods'),
    '=ODDLYIELD(52800,52943,52729,0.1058,107.585,95,2,2)': (-0.1978937482291504, -0.192415496305037, 'actual_periods'),
    '=PRICE(48838,50617,0.0486,0.0418,100,4,2)': (102.98038013048176, 102.956446070668, 'dsc_share'),
    '=YIELD(48838,50617,0.0486,85.078,100,4,2)': (0.0864635577692332, 0.0863502843937617, 'dsc_share'),
    '=DURATION(48838,50617,0.0486,0.0418,4,2)': (4.348141678891587, 4.42036390111381, 'duration_dsc'),
    '=MDURATION(48838,50617,0.0486,0.0418,4,2)': (4.303173515653013, 4.37464882093504, 'duration_dsc'),
    '=ACCRINT(48773,50617,48838,0.0486,1000,4,2)': (5.53500000000001, 8.775, 'accrint_first_period'),
    '=ODDLPRICE(50535,50617,50495,0.0486,0.0418,100,4,2)': (100.146178148456, 100.148335173223, 'actual_periods'),
    '=ODDLYIELD(50535,50617,50495,0.0486,85.078,100,4,2)': (0.8336726347845402, 0.821920852066097, 'actual_periods'),
    '=PRICE(49308,50525,0.0654,0.1054,105,4,2)': (92.40891264239107, 92.3548883381537, 'dsc_share'),
    '=YIELD(49308,50525,0.0654,112.073,105,4,2)': (0.040572055200882584, 0.0404971450082605, 'dsc_share'),
    '=PRICE(49752,50464,0.0821,0.0599,105,4,2)': (108.5073811344748, 108.471410333653, 'dsc_share'),
    '=YIELD(49752,50464,0.0821,89.224,105,4,2)': (0.1703168737964167, 0.169783934530637, 'dsc_share'),
    '=PRICE(48769,50487,0.0511,0.0471,105,4,2)': (105.68956941662991, 105.662020036947, 'dsc_share'),
    '=YIELD(48769,50487,0.0511,87.018,105,4,2)': (0.094128781219188, 0.0940019209706499, 'dsc_share'),
    '=PRICE(45290,47452,0.0717,0.0236,105,1,3)': (130.62757970386141, 130.619194376284, 'dsc_share'),
    '=YIELD(45290,47452,0.0717,104.784,105,1,3)': (0.0686845850944463, 0.0686459855363172, 'dsc_share'),
    '=DURATION(45290,47452,0.0717,0.0236,1,3)': (5.113063030475234, 5.11854248253003, 'duration_dsc'),
    '=MDURATION(45290,47452,0.0717,0.0236,1,3)': (4.9951768566581025, 5.00052997511726, 'duration_dsc'),
    '=ACCRINT(45226,47452,45290,0.0717,1000,1,3)': (12.179178082191791, 12.5720547945205, 'accrint_first_period'),
    '=PRICE(46627,47327,0.0871,0.0205,95,1,3)': (107.56694101209703, 107.56091971205, 'dsc_share'),
    '=YIELD(46627,47327,0.0871,109.026,95,1,3)': (0.013090743607514166, 0.0130711184609043, 'dsc_share'),
    '=PRICE(47787,48152,0.1053,0.009,100,2,3)': (109.56538533295047, 109.56942873524, 'dsc_share'),
    '=YIELD(47787,48152,0.1053,100.123,100,2,3)': (0.10397327465595363, 0.104424666058105, 'dsc_share'),
    '=PRICE(47768,48029,0.0597,0.0693,105,2,3)': (104.0911244098758, 104.061509759122, 'dsc_share'),
    '=YIELD(47768,48029,0.0597,86.287,105,2,3)': (0.3603051654502212, 0.358022009508546, 'dsc_share'),
    '=PRICE(46141,46812,0.0286,0.1444,105,2,3)': (85.75185263628781, 85.7024632791733, 'dsc_share'),
    '=YIELD(46141,46812,0.0286,100.102,105,2,3)': (0.05425667924075861, 0.0541310439928914, 'dsc_share'),
    '=DURATION(46141,46812,0.0286,0.1444,2,3)': (1.7880979999462523, 1.79083772597365, 'duration_dsc'),
    '=MDURATION(46141,46812,0.0286,0.1444,2,3)': (1.6676907292914123, 1.67024596714573, 'duration_dsc'),
    '=ACCRINT(46078,46812,46141,0.0286,1000,2,3)': (4.818904109589043, 4.93643835616438, 'accrint_first_period'),
    '=ODDLPRICE(46668,46812,46597,0.0286,0.1444,105,2,3)': (100.40385022463508, 100.378212396857, 'actual_periods'),
    '=ODDLYIELD(46668,46812,46597,0.0286,100.102,105,2,3)': (0.152478797513594, 0.151751669549212, 'actual_periods'),
    '=PRICE(46630,47925,0.0146,0.0617,100,2,3)': (85.20436517746232, 85.182924027046, 'dsc_share'),
    '=YIELD(46630,47925,0.0146,108.606,100,2,3)': (-0.009223897827762007, -0.00921295126349035, 'dsc_share'),
    '=PRICE(52321,53174,0.0732,0.0915,105,4,3)': (100.2285039413353, 100.285075681167, 'dsc_share'),
    '=YIELD(52321,53174,0.0732,105.7,105,4,3)': (0.06659659762319281, 0.0667892333458386, 'dsc_share'),
    '=PRICE(51118,53082,0.0514,0.0238,100,4,3)': (113.89646023406561, 113.890876658547, 'dsc_share'),
    '=YIELD(51118,53082,0.0514,85.875,100,4,3)': (0.08432485072091156, 0.0842871089621389, 'dsc_share'),
    '=PRICE(46194,48273,0.0938,0.0596,95,4,3)': (112.83370423667054, 112.819923140783, 'dsc_share'),
    '=YIELD(46194,48273,0.0938,102.509,95,4,3)': (0.08124609777692227, 0.0812082600654238, 'dsc_share'),
    '=PRICE(51049,53191,0.0456,0.0486,100,4,3)': (98.47576377214969, 98.4659274320607, 'dsc_share'),
    '=YIELD(51049,53191,0.0456,93.26,100,4,3)': (0.05928929157324303, 0.0592653007119596, 'dsc_share'),
    '=DURATION(51049,53191,0.0456,0.0486,4,3)': (5.138910742890555, 5.14439019494535, 'duration_dsc'),
    '=MDURATION(51049,53191,0.0456,0.0486,4,3)': (5.077222489641412, 5.08263616553411, 'duration_dsc'),
    '=ACCRINT(50985,53191,51049,0.0456,1000,4,3)': (7.83945205479451, 7.99561643835617, 'accrint_first_period'),
    '=ODDLPRICE(53109,53191,53069,0.0456,0.0486,100,4,3)': (99.92801649318199, 99.9279334017614, 'actual_periods'),
    '=ODDLYIELD(53109,53191,53069,0.0456,93.26,100,4,3)': (0.3690493831057892, 0.368614766452027, 'actual_periods'),
    '=DURATION(47732,48273,0.0457,0.0644,4,4)': (1.4409233746001968, 1.43814559682242, 'duration_dsc'),
    '=MDURATION(47732,48273,0.0457,0.0644,4,4)': (1.4180920919202804, 1.41535832774571, 'duration_dsc'),
    '=YIELD(45337,45427,0.0575,99.5,100,2,0)': (0.0767801857585145, 0.0775170853741574, 'yield_last_period'),
    '=YIELD(45337,45427,0.0575,99.5,100,2,1)': (0.07698829534081372, 0.0777374419284304, 'yield_last_period'),
}


def serial(d):
    return (d - EPOCH).days


def month_end(year, month):
    return datetime.date(year, month, calendar.monthrange(year, month)[1])


def months_before(d, months):
    t = d.year * 12 + d.month - 1 - months
    y, m = divmod(t, 12)
    return datetime.date(y, m + 1, min(d.day, calendar.monthrange(y, m + 1)[1]))


def maturities(rng):
    """One maturity of each kind: the 31st, the end of a month of 30 days,
    the end of February (of a leap year or not) and a mid-month day."""
    year = rng.randint(2026, 2045)
    return [datetime.date(year, rng.choice([1, 3, 5, 7, 8, 10, 12]), 31),
            month_end(year, rng.choice([4, 6, 9, 11])),
            month_end(rng.choice([year, 2028, 2032]), 2),
            datetime.date(year, rng.randint(1, 12), rng.randint(1, 28))]


def bonds():
    """(maturity, settlement, frequency, basis, rate, yld, pr, redemption,
    whole): settlement more than one period before maturity (YIELD's last
    period is its own case), now and then on a coupon date or a month's end.
    `whole` marks the one bond of each basis and frequency (of each kind of
    maturity in turn) that every function is called on."""
    rng = random.Random(SEED)
    out = []
    for basis in range(5):
        for i, freq in enumerate((1, 2, 4)):
            for kind, maturity in enumerate(maturities(rng)):
                months = rng.randint(12 // freq + 1, 72)
                settlement = months_before(maturity, months)
                shift = rng.choice(["day", "day", "coupon", "month end"])
                if shift == "day":
                    settlement -= datetime.timedelta(days=rng.randint(1, 27))
                elif shift == "month end":
                    settlement = month_end(settlement.year, settlement.month)
                out.append((maturity, settlement, freq, basis, round(rng.uniform(0.005, 0.12), 4),
                            round(rng.uniform(0.005, 0.15), 4), round(rng.uniform(85, 115), 3),
                            rng.choice([100, 100, 95, 105]), kind == (basis * 3 + i) % 4))
    return out


def formulas():
    out = []
    for maturity, settlement, freq, basis, rate, yld, pr, redemption, whole in bonds():
        s, m = serial(settlement), serial(maturity)
        out += [f"={name}({s},{m},{freq},{basis})"
                for name in ("COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM", "COUPPCD")]
        out += [f"=PRICE({s},{m},{rate},{yld},{redemption},{freq},{basis})",
                f"=YIELD({s},{m},{rate},{pr},{redemption},{freq},{basis})"]
        if not whole:
            continue
        out += [f"=DURATION({s},{m},{rate},{yld},{freq},{basis})",
                f"=MDURATION({s},{m},{rate},{yld},{freq},{basis})"]
        # Interest accrued from an issue before settlement, and an odd last
        # period from an interest date before settlement to maturity.
        issue = serial(months_before(settlement, 2)) - 3
        out.append(f"=ACCRINT({issue},{m},{s},{rate},1000,{freq},{basis})")
        last = serial(months_before(maturity, 12 // freq + 1))
        late = last + (m - last) // 3
        out += [f"=ODDLPRICE({late},{m},{last},{rate},{yld},{redemption},{freq},{basis})",
                f"=ODDLYIELD({late},{m},{last},{rate},{pr},{redemption},{freq},{basis})"]
    # YIELD in the last coupon period.
    out += ["=YIELD(45337,45427,0.0575,99.5,100,2,0)", "=YIELD(45337,45427,0.0575,99.5,100,2,1)"]
    return out


def tolerance(formula):
    # Both searches stop within about 1e-10 of the yield.
    return 1e-9 if "YIELD" in formula else 1e-12


def comparable(value):
    """A number, a date as its serial, or an error's literal."""
    if isinstance(value, datetime.datetime):
        return (value - datetime.datetime(1899, 12, 30)).days
    if isinstance(value, datetime.date):
        return serial(value)
    if isinstance(value, ExcelError):
        return str(value)
    return value


def same(formula, ours, theirs):
    if isinstance(ours, (int, float)) and isinstance(theirs, (int, float)):
        return math.isclose(ours, theirs, rel_tol=tolerance(formula), abs_tol=1e-12)
    return ours == theirs


def ours(calls):
    vm = Vm()
    vm.set_cell_formula_batch({(row, 1): f for row, f in enumerate(calls, 1)})
    return [comparable(vm.get_cell(row, 1)) for row in range(1, len(calls) + 1)]


def compare(calls):
    with tempfile.TemporaryDirectory(prefix="verdamo-bonds-") as folder:
        theirs = office.formula_values(calls, Path(folder) / "bonds.xlsx")
    return [(f, o, comparable(t)) for f, o, t in zip(calls, ours(calls), theirs)]


def differences(results):
    return {f: (o, t) for f, o, t in results if not same(f, o, t)}


@pytest.fixture(scope="module")
def results():
    return compare(formulas())


def test_every_known_difference_names_a_reason_and_every_reason_serves():
    assert {row[2] for row in KNOWN.values()} == set(REASONS)


def test_bond_functions_agree_with_libreoffice_but_for_the_known_differences(results):
    differ = differences(results)
    new = {f: v for f, v in differ.items() if f not in KNOWN}
    gone = [f for f in KNOWN if f not in differ]
    changed = {f: v for f, v in differ.items()
               if f in KNOWN and not (same(f, v[0], KNOWN[f][0]) and same(f, v[1], KNOWN[f][1]))}
    assert (new, gone, changed) == ({}, [], {})


def test_every_function_is_called_on_every_basis_and_frequency():
    called = {}
    for f in formulas():
        name, args = f[1:].split("(", 1)
        called.setdefault(name, set()).add(tuple(args.rstrip(")").split(",")[-2:]))
    assert set(called) == {"COUPDAYBS", "COUPDAYS", "COUPDAYSNC", "COUPNCD", "COUPNUM", "COUPPCD", "PRICE", "YIELD",
                           "DURATION", "MDURATION", "ACCRINT", "ODDLPRICE", "ODDLYIELD"}


def odd_first_cases():
    """ODDFPRICE and ODDFYIELD of bonds whose first period is a regular one
    (issue on the coupon date before settlement, first coupon the one after
    it), beside PRICE and YIELD of the same bond, under the bases whose
    regular period is one period's share (not bases 2 and 3: their shares
    count actual days over 360 or 365 days a year); and bonds with a long
    first period (issue one to three periods before that), under every
    basis, whose yield at the price ODDFPRICE gives is the yield it was
    given. Mid-month days, where the 30/360 counts of a period and of its
    parts agree."""
    rng = random.Random(SEED + 1)
    regular, long_first = [], []
    for basis in range(5):
        for freq in (1, 2, 4):
            maturity = datetime.date(rng.randint(2030, 2045), rng.randint(1, 12), rng.randint(1, 28))
            step = 12 // freq
            periods = rng.randint(3, 40)
            next_coupon = months_before(maturity, step * periods)
            previous = months_before(next_coupon, step)
            settlement = previous + datetime.timedelta(days=rng.randint(1, 25))
            s, m, first = serial(settlement), serial(maturity), serial(next_coupon)
            rate, yld, pr = round(rng.uniform(0.005, 0.12), 4), round(rng.uniform(0.005, 0.15), 4), 97.5
            if basis not in (2, 3):
                tail = f"{rate},{yld},100,{freq},{basis})"
                regular.append((f"=ODDFPRICE({s},{m},{serial(previous)},{first},{tail}", f"=PRICE({s},{m},{tail}"))
                tail = f"{rate},{pr},100,{freq},{basis})"
                regular.append((f"=ODDFYIELD({s},{m},{serial(previous)},{first},{tail}", f"=YIELD({s},{m},{tail}"))
            issue = serial(months_before(previous, step * rng.randint(1, 3))) + rng.randint(1, 20)
            price = f"ODDFPRICE({s},{m},{issue},{first},{rate},{yld},100,{freq},{basis})"
            long_first.append((f"=ODDFYIELD({s},{m},{issue},{first},{rate},{price},100,{freq},{basis})", yld))
    return regular, long_first


def test_odd_first_periods_price_as_regular_bonds_and_invert(tmp_path):
    regular, long_first = odd_first_cases()
    got = ours([f for pair in regular for f in pair] + [f for f, _ in long_first])
    pairs = list(zip(got[0:2 * len(regular):2], got[1:2 * len(regular):2]))
    wrong = [(odd, plain, a, b) for (odd, plain), (a, b) in zip(regular, pairs)
             if not math.isclose(a, b, rel_tol=1e-9 if "YIELD" in odd else 1e-12)]
    wrong += [(f, y, g) for (f, y), g in zip(long_first, got[2 * len(regular):])
              if not math.isclose(g, y, rel_tol=1e-9)]
    assert wrong == []
    # LibreOffice 7.4 answers none of them: a version that does is compared.
    theirs = office.formula_values([odd for odd, _ in regular] + [f for f, _ in long_first], tmp_path / "odd.xlsx")
    assert set(theirs) == {"#VALUE!"}


def main():
    differ = differences(compare(formulas()))
    print("KNOWN = {")
    for f, (o, t) in differ.items():
        reason = KNOWN[f][2] if f in KNOWN else "TODO"
        print(f"    {f!r}: ({o!r}, {t!r}, {reason!r}),")
    print("}")


if __name__ == "__main__":
    main()

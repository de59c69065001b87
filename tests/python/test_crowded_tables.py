"""Tables keyed by texts a file or a macro holds hash with the process's key.

Texts crafted to fall in one bucket of a table under a key the test fixes
(VERDAMO_TEST_HASH_KEY) crowd it under that key only: there the work is far
slower than with texts at random, and still answers its deadline and Ctrl-C
in time; under another key, as every process has its own, it costs what
texts at random cost. Each table is crowded at 2,300 keys, which it holds in
2,357 buckets (the standard library's table past its growth from 1,109):
every crafted key lands in bucket 0 there.

The tables: the attribute names of one XML element, Dictionary and
Collection keys, the values of an equality filter (from Python and from a
macro's AutoFilter), and the number formats a save looks the edited cells'
codes up in.

Each run is a process of its own (the harness of test_deadline_stops.py),
since the key is fixed when a process starts."""
import json

import pytest

from sheet_packages import NS, write_sheets_package
from test_deadline_stops import CHOSEN_KEY, OTHER_KEY, crowding_texts, hash_key_env, run_stopped_calls, stopped_calls

KEYS = 2300
BUCKETS = 2357


@pytest.fixture(scope="module")
def data_files(tmp_path_factory):
    """{"crowded": path, "spread": path}: JSON files of seven-character texts
    ("s" and six letters and digits), five-character format codes in quotes,
    and the packages made of them."""
    pytest.importorskip("numpy")
    tmp = tmp_path_factory.mktemp("crowded")
    out = {}
    for kind in ("crowded", "spread"):
        crowded = kind == "crowded"
        data = {"texts": crowding_texts(CHOSEN_KEY, KEYS, BUCKETS, crowded=crowded),
                "codes": crowding_texts(CHOSEN_KEY, KEYS, BUCKETS, prefix=b'"', suffix=b'"', width=5, crowded=crowded)}
        data["attributes"] = attributes_book(tmp / f"{kind}-attributes.xlsx", data["texts"])
        data["formats"] = formats_book(tmp / f"{kind}-formats.xlsx", data["codes"])
        out[kind] = tmp / f"{kind}.json"
        out[kind].write_text(json.dumps(data))
    return out


def attributes_book(path, names, elements=20):
    """One sheet whose extension list holds `elements` elements, each with an
    attribute of every name."""
    attrs = " ".join(f'{n}=""' for n in names)
    ext = "".join(f"<e {attrs}/>" for _ in range(elements))
    sheet = (f'<worksheet {NS}><sheetData><row r="1"><c r="A1"><v>1</v></c></row></sheetData>'
             f'<extLst><ext uri="{{0}}">{ext}</ext></extLst></worksheet>')
    return write_sheets_package(path, [("Data", sheet)])


def formats_book(path, codes):
    """One sheet, and a styles part with a custom number format of every code."""
    import zipfile
    write_sheets_package(path, [("Data", f'<worksheet {NS}><sheetData/></worksheet>')])
    fmts = "".join(f'<numFmt numFmtId="{164 + i}" formatCode="{c.replace(chr(34), "&quot;")}"/>'
                   for i, c in enumerate(codes))
    with zipfile.ZipFile(path, "a") as z:
        z.writestr("xl/styles.xml", f'<styleSheet {NS}><numFmts count="{len(codes)}">{fmts}</numFmts>'
                                    '<fonts count="1"><font/></fonts><fills count="1"><fill/></fills>'
                                    '<borders count="1"><border/></borders><cellStyleXfs count="1"><xf/></cellStyleXfs>'
                                    '<cellXfs count="1"><xf/></cellXfs></styleSheet>')
    return str(path)


# Each table: (setup, timed, repeat): setup is the harness's, given `data`,
# a JSON file of the texts and codes, `tmp`, a folder to write in, and
# `repeat`, how many times the call does its work (1 under the key the
# texts crowd; under another, enough for a time well above the noise);
# timed when the call takes timeout_ms.
ROWS = 100_000
LOOKUPS = 20
MACRO_SETUP = ("import json\n"
               "t = json.load(open(data))\n"
               "def fresh():\n"
               " vm = verdamo.Vm()\n"
               " vm.set_budgets(max_instructions=None)\n"
               " vm.set_range(f'A1:A{len(t[\"texts\"])}', [[KEY] for x in t['texts']])\n"
               " return vm\n"
               "def call(vm, timeout_ms):\n"
               " for _ in range(repeat):\n"
               "  vm.run(MACRO, 'M', timeout_ms=timeout_ms)\n")


def macro(source):
    return f"MACRO = {source!r}\n"


FILTERED = ("import json\n"
            "t = json.load(open(data))['texts']\n"
            "def fresh():\n"
            " vm = verdamo.Vm()\n"
            " vm.set_budgets(max_instructions=None)\n"
            f" vm.set_range('A1:A{ROWS + 1}', [['name']] + [[t[r % len(t)]] for r in range({ROWS})])\n"
            " vm.set_range(f'C1:C{len(t)}', [[x] for x in t])\n"
            f" vm.add_autofilter('A1:A{ROWS + 1}')\n"
            " return vm\n")
AUTOFILTER = (f'Sub M()\n Range("A1:A{ROWS + 1}").AutoFilter Field:=1, Criteria1:=Range("C1:C{KEYS}").Value, '
              "Operator:=xlFilterValues\nEnd Sub\n")
TABLES = {
    "attribute names": (
        "import json\n"
        "path = json.load(open(data))['attributes']\n"
        "def fresh():\n return None\n"
        "def call(vm, timeout_ms):\n"
        " for _ in range(repeat):\n"
        "  verdamo.load_workbook(path, timeout_ms=timeout_ms)\n", True, 20),
    # Stored, a Dictionary's text key is "s" and the text: the cells hold
    # the crafted texts without their "s".
    "Dictionary keys": (
        macro(f'Sub M()\n Set d = New Scripting.Dictionary\n v = Range("A1:A{KEYS}").Value\n'
              f" For r = 1 To {KEYS}: d.Add v(r, 1), r: Next\n"
              f" For k = 1 To {LOOKUPS}: For r = 1 To {KEYS}: x = d(v(r, 1)): Next: Next\nEnd Sub\n")
        + MACRO_SETUP.replace("KEY", "x[1:]"), True, 3),
    "Collection keys": (
        macro(f'Sub M()\n Set c = New Collection\n v = Range("A1:A{KEYS}").Value\n'
              f" For r = 1 To {KEYS}: c.Add r, v(r, 1): Next\n"
              f" For k = 1 To {LOOKUPS}: For r = 1 To {KEYS}: x = c(v(r, 1)): Next: Next\nEnd Sub\n")
        + MACRO_SETUP.replace("KEY", "x"), True, 3),
    "filter values from Python": (
        FILTERED + "def call(vm, timeout_ms):\n for _ in range(repeat):\n  vm.set_equality_filter(0, t)\n", False, 10),
    "filter values from AutoFilter": (
        macro(AUTOFILTER) + FILTERED
        + "def call(vm, timeout_ms):\n for _ in range(repeat):\n  vm.run(MACRO, 'M', timeout_ms=timeout_ms)\n",
        True, 10),
    "number formats at save": (
        "import json, os\n"
        "t = json.load(open(data))\n"
        "def fresh():\n"
        " vm = verdamo.load_workbook(t['formats'])\n"
        f" for r in range(1, {ROWS + 1}):\n"
        "  vm.set_number_format(f'A{r}', t['codes'][r % len(t['codes'])])\n"
        " return vm\n"
        "def call(vm, timeout_ms):\n"
        " for _ in range(repeat):\n"
        "  vm.save_workbook(os.path.join(tmp, 'out.xlsx'))\n", False, 1),
}


@pytest.mark.parametrize("table", list(TABLES))
def test_crafted_keys_crowd_a_table_only_under_their_key(table, data_files, tmp_path):
    setup, timed, repeat = TABLES[table]

    def runs(kind, times):
        return f"data = {str(data_files[kind])!r}\ntmp = {str(tmp_path)!r}\nrepeat = {times}\n" + setup

    # Under the key they were made for they crowd the table: the work is far
    # slower, and still answers its stops in time.
    crowded = stopped_calls(runs("crowded", 1), timed, 0.3, 0.8, env=hash_key_env(CHOSEN_KEY),
                            timed_out="TimeoutError: " if table != "attribute names" else
                            "OSError: READER_TIMEOUT: workbook read exceeded its deadline")
    spread = run_stopped_calls(runs("spread", 1), timed, env=hash_key_env(CHOSEN_KEY))["whole"]
    assert crowded > 5 * spread, (crowded, spread)
    # Under another key they cost what texts at random cost.
    other = [run_stopped_calls(runs(kind, repeat), timed, env=hash_key_env(OTHER_KEY))["whole"]
             for kind in ("crowded", "spread")]
    assert other[0] < 2 * other[1], other

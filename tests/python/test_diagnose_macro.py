"""diagnose_macro: strict runs against a workbook file, root causes with their
suggestions, the hidden-cells observation, and the JSON document."""
import inspect
import json
import random

import openpyxl
import pytest

import verdamo


@pytest.fixture(scope="module")
def book(tmp_path_factory):
    # Sheet1 (rows 4-6 and column C hidden, C3:D4 merged, A1 = 7) and Sheet2.
    path = tmp_path_factory.mktemp("diag") / "book.xlsx"
    wb = openpyxl.Workbook()
    ws = wb.active
    ws.title = "Sheet1"
    ws["A1"] = 7
    for r in (4, 5, 6):
        ws.row_dimensions[r].hidden = True
    ws.column_dimensions["C"].hidden = True
    ws.merge_cells("C3:D4")
    wb.create_sheet("Sheet2")
    wb.save(path)
    return str(path)


def sub(body):
    return "Sub M()\n" + body + "End Sub\n"


def diagnose(book, body, name="M"):
    text = verdamo.diagnose_macro(sub(body), name, book)
    assert isinstance(text, str)
    return text, json.loads(text)


def test_signature():
    assert str(inspect.signature(verdamo.diagnose_macro)) == (
        "(vba_code, macro_name, workbook_path, max_memory_bytes=1073741824)")


@pytest.mark.parametrize("body, name, expected", [
    ('    MsgBox "a"\n    MsgBox "b"\n', "M", '{"schema_version":1,"ok":true,"messages":["a","b"]}'),
    ("    x = 1\n", "m", '{"schema_version":1,"ok":true,"messages":[]}'),
    ("    x = 1\n", "X",
     '{"schema_version":1,"ok":false,"message":"Sub \'X\' not found","location":null,"root_causes":[],'
     '"messages":[]}'),
])
def test_exact_documents(book, body, name, expected):
    text, doc = diagnose(book, body, name)
    assert text == expected
    assert doc == json.loads(expected)


def test_failure_keys_come_in_order(book):
    body = '    MsgBox "start"\n    Range("A1:D8").Copy\n    Worksheets("Sheet9").Range("A1").Value = 1\n'
    doc = json.loads(verdamo.diagnose_macro(sub(body), "M", book), object_pairs_hook=lambda pairs: pairs)
    assert [k for k, _ in doc] == ["schema_version", "ok", "message", "location", "root_causes", "messages",
                                   "observations"]
    values = dict(doc)
    assert values["ok"] is False and values["message"] == "Sheet 'Sheet9' not found"
    assert dict(values["location"]) == {"file": "<vba>", "line": 4, "column": 5}
    assert values["messages"] == ["start"]


PASTE_SHAPE = '    Range("A1:B3").Copy\n    Range("B2:D3").Paste\n'

ROOT_CAUSES = [
    # (body, code, evidence fields expected, suggestions)
    ('    Worksheets("Sheet9").Range("A1").Value = 1\n', "WORKSHEET_NOT_FOUND",
     {"expression": 'Worksheets("Sheet9")', "requested": "Sheet9", "available": ["Sheet1", "Sheet2"],
      "suggested": "Sheet1"},
     ["did you mean 'Sheet1'?"]),
    # A handler does not hide the failure from the diagnosis.
    ('    On Error Resume Next\n    x = Worksheets("Zebra").Range("A1").Value\n    MsgBox "went on"\n',
     "WORKSHEET_NOT_FOUND",
     {"requested": "Zebra", "available": ["Sheet1", "Sheet2"], "suggested": None},
     ["check the available names: Sheet1, Sheet2"]),
    (PASTE_SHAPE, "PASTE_SHAPE_MISMATCH",
     {"source_addr": "A1:B3", "source_rows": 3, "source_cols": 2, "dest_addr": "B2:D3", "dest_rows": 2,
      "dest_cols": 3, "transpose": False, "copy_location": {"file": "<vba>", "line": 2, "column": 5}},
     ["resize the destination to B2:C4", "or specify only the top-left cell B2"]),
    ('    Range("A1").Copy\n    x = 1\n\n    Range("D4").Paste\n', "PASTE_INTO_NON_ANCHOR_MERGED_CELL",
     {"dest_addr": "D4", "dest_sheet": "Sheet1", "merged_range": "C3:D4",
      "copy_location": {"file": "<vba>", "line": 2, "column": 5}},
     ["unmerge C3:D4 before pasting", "or paste into its top-left cell C3 instead"]),
    ("    Dim arr(1 To 3)\n    x = arr(5)\n", "ARRAY_INDEX_OUT_OF_BOUNDS",
     {"name": "arr", "index": 5, "lower": 1, "upper": 3},
     ["check that 'arr' is large enough for index 5 (valid range is 1 To 3)"]),
    ('    Worksheets("Sheet1").Protect\n    Worksheets("sheet1").Range("A1").Value = 1\n', "SHEET_PROTECTED",
     {"sheet": "Sheet1"}, ['unprotect the sheet first: Worksheets("Sheet1").Unprotect']),
    ('    Range("B2").Paste\n', "PASTE_WITHOUT_COPY", {"dest_addr": "B2"},
     ["add a Range(...).Copy before this Paste, or check whether Application.CutCopyMode was cleared first"]),
]


@pytest.mark.parametrize("body, code, evidence, suggestions", ROOT_CAUSES, ids=[c[1] for c in ROOT_CAUSES])
def test_root_causes(book, body, code, evidence, suggestions):
    _, doc = diagnose(book, body)
    assert doc["ok"] is False and doc["messages"] == []
    [cause] = doc["root_causes"]
    assert (cause["code"], cause["certainty"]) == (code, "definite")
    assert {k: cause[k] for k in evidence} == evidence
    assert cause["suggestions"] == suggestions
    assert list(cause)[-1] == "suggestions"


def test_statement_location_of_the_failing_paste(book):
    _, doc = diagnose(book, PASTE_SHAPE)
    assert doc["location"] == {"file": "<vba>", "line": 3, "column": 5}
    assert doc["message"] == "Paste error: shape mismatch (source 3x2, destination 2x3)"


@pytest.mark.parametrize("body, prefix", [
    ("    Do\n    Loop\n", "BUDGET: "),
    ('    On Error Resume Next\n    Shell "calc"\n', "SECURITY: "),
    ('    x = "a" + 1\n', "Type mismatch"),
])
def test_failures_without_a_recorded_kind_have_no_root_cause(book, body, prefix):
    _, doc = diagnose(book, body)
    assert doc["ok"] is False and doc["message"].startswith(prefix)
    assert doc["root_causes"] == []
    assert doc["location"]["line"] >= 2


@pytest.mark.parametrize("statement", [
    'ActiveWorkbook.SaveAs "x.xlsx"',
    "Application.Quit",
    'Workbooks.Open "other.xlsx"',
])
def test_refused_effect_points_at_its_statement(book, statement):
    _, doc = diagnose(book, '    Range("A1").Value = 1\n    On Error Resume Next\n    ' + statement + "\n")
    assert doc["ok"] is False
    assert doc["message"] == "SECURITY: blocked external VBA effect: " + statement
    assert doc["root_causes"] == []
    assert doc["location"] == {"file": "<vba>", "line": 4, "column": 5}


def test_compile_error_points_at_its_position(book):
    src = "Sub M()\n    x = 1\n    Call Missing\nEnd Sub\n"
    doc = json.loads(verdamo.diagnose_macro(src, "M", book))
    assert doc["ok"] is False and doc["root_causes"] == []
    assert doc["location"] == {"file": "<vba>", "line": 3, "column": 5}


def test_hidden_cells_observation(book):
    _, doc = diagnose(book, '    Range("A1:D8").Copy\n    MsgBox "done"\n')
    assert doc["ok"] is True and doc["messages"] == ["done"]
    assert doc["observations"] == [{
        "code": "RANGE_CONTAINS_HIDDEN_CELLS", "certainty": "observed",
        "range": {"sheet": "Sheet1", "address": "A1:D8", "rows": 8, "columns": 4},
        "visibility": {"hidden_rows": ["4:6"], "hidden_columns": ["C:C"], "total_cells": 32, "visible_cells": 15},
        "message": "The range contains hidden rows or columns. Excel operations using visible cells only may "
                   "produce a multi-area range.",
    }]
    _, doc = diagnose(book, '    Range("A5:B5").Copy\n')
    assert doc["observations"][0]["visibility"] == {
        "hidden_rows": ["5:5"], "hidden_columns": [], "total_cells": 2, "visible_cells": 0}
    _, doc = diagnose(book, '    Range("A7:B8").Copy\n')
    assert "observations" not in doc


def test_locations_count_characters_after_crlf_lines(book):
    src = 'Sub M()\r\n    MsgBox "\u00e9\U0001d11e"\r\nWorksheets("Nope").Range("A1").Value = 1\r\nEnd Sub\r\n'
    doc = json.loads(verdamo.diagnose_macro(src, "M", book))
    assert doc["location"] == {"file": "<vba>", "line": 3, "column": 1}
    src = 'Sub M()\n  x = "\u00e9\U0001d11e": Worksheets("Nope").Range("A1").Value = 1\nEnd Sub\n'
    doc = json.loads(verdamo.diagnose_macro(src, "M", book))
    assert doc["location"]["column"] == src.splitlines()[1].index("Worksheets") + 1


def vba_literal(text):
    return '"' + text.replace('"', '""') + '"'


# Unicode scalar values of every kind: controls, quotes, backslashes, the
# slash, DEL, BMP letters, the scalars at the surrogate and plane edges
# and astral characters.
SCALAR_POOLS = [range(0x00, 0x20), [0x22, 0x5C, 0x2F, 0x7F], range(0x20, 0x7F), range(0xA0, 0x800),
                range(0x800, 0xD800), range(0xE000, 0x10000), range(0x10000, 0x110000),
                [0x00, 0xD7FF, 0xE000, 0xFFFF, 0x10000, 0x10FFFF]]


def seeded_texts(seed, count=40):
    rng = random.Random(seed)
    return ["".join(chr(rng.choice(rng.choice(SCALAR_POOLS))) for _ in range(rng.randrange(0, 12)))
            for _ in range(count)]


def test_generated_msgbox_texts_round_trip(book):
    texts = seeded_texts(51)
    body = "".join(f"    MsgBox {vba_literal(t)}\n" for t in texts)
    _, doc = diagnose(book, body)
    assert doc["ok"] is True
    assert doc["messages"] == texts


def chr_expression(text):
    # ChrW makes one UTF-16 unit; a character beyond them stands as a literal.
    return " & ".join(f"ChrW({ord(c)})" if ord(c) < 0x10000 else vba_literal(c) for c in text) or '""'


@pytest.mark.parametrize("seed", [51, 52, 53])
def test_texts_built_from_character_codes_round_trip(book, seed):
    # The macro builds each text from Chr codes: half in one & expression,
    # half appended to a variable one character at a time.
    texts = seeded_texts(seed)
    body = []
    for i, t in enumerate(texts):
        if i % 2:
            body.append(f"    MsgBox {chr_expression(t)}\n")
        else:
            body.append('    s = ""\n')
            body += [f"    s = s & {chr_expression(c)}\n" for c in t]
            body.append("    MsgBox s\n")
    _, doc = diagnose(book, "".join(body))
    assert doc["ok"] is True, doc
    assert doc["messages"] == texts


def test_boundaries(book, tmp_path):
    with pytest.raises(SyntaxError) as e:
        verdamo.diagnose_macro("Sub M()\n x = 1\n Loop\nEnd Sub\n", "M", book)
    assert (e.value.msg, e.value.lineno, e.value.offset) == ("Loop without a matching Do", 3, 2)
    with pytest.raises(OSError):
        verdamo.diagnose_macro(sub("    x = 1\n"), "M", str(tmp_path / "missing.xlsx"))
    with pytest.raises(TypeError):
        verdamo.diagnose_macro(sub("    x = 1\n"), "M", None)


def test_callers_models_and_the_file_are_untouched(book):
    vm = verdamo.load_workbook(book)
    vm.run("Sub S()\n Range(\"A1\").Value = 5\nEnd Sub\n", "S")
    _, doc = diagnose(book, '    MsgBox Range("A1").Value\n    Range("A1").Value = 99\n    Range("B9").Paste\n')
    assert doc["messages"] == ["7"]
    assert vm.get_cell(1, 1) == 5
    assert verdamo.load_workbook(book).get_cell(1, 1) == 7
    # Nothing of one diagnosis reaches the next.
    _, doc = diagnose(book, '    MsgBox Range("A1").Value\n')
    assert doc["messages"] == ["7"]


@pytest.mark.parametrize("body, message, line", [
    ('    Range("A1").Resize(2).Value = 5\n    Range("A1").MergeArea.Value = 9\n',
     "Range property/method 'mergearea' is not implemented", 3),
    ('    With Range("A1")\n        .Offset(1, 0).Text = "x"\n    End With\n',
     "Unable to set the Text property of the Range class", 3),
])
def test_a_refused_member_is_the_failure_with_its_line(book, body, message, line):
    _, doc = diagnose(book, body)
    assert doc["ok"] is False and doc["message"] == message
    assert doc["location"] == {"file": "<vba>", "line": line, "column": 9 if "With" in body else 5}
    assert doc["root_causes"] == []

import inspect
import math
import re
import zipfile
import xml.etree.ElementTree as ET

import pytest

from verdamo import Vm

NS = {"m": "http://schemas.openxmlformats.org/spreadsheetml/2006/main"}


@pytest.mark.parametrize("name, signature", [
    ("set_style", "(addr, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None)"),
    ("set_row_style", "(row, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None)"),
    ("set_column_style", "(col, font=None, fill=None, border=None, alignment=None, protection=None, named_style=None, sheet=None)"),
    ("copy_style", "(source, dest, sheet=None)"),
    ("set_number_format", "(addr, format_code, sheet=None)"),
    ("get_cell_number_format", "(row, col)"),
])
def test_method_signatures(name, signature):
    assert str(inspect.signature(getattr(Vm(), name))) == signature


def saved_styles(tmp_path, vm, name="out.xlsx"):
    path = tmp_path / name
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        styles = z.read("xl/styles.xml").decode()
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    return path, styles, sheet


def cell_style_ids(sheet_xml):
    return {m.group(1): int(m.group(2)) for m in re.finditer(r'<c r="([A-Z]+\d+)" s="(\d+)"', sheet_xml)}


@pytest.mark.parametrize("given, stored", [
    ("#4472c4", "FF4472C4"),
    ("  ##4472C4\t", "FF4472C4"),
    ("4472C4", "FF4472C4"),
    ("80ff0000", "80FF0000"),
])
def test_colours_are_normalised(tmp_path, given, stored):
    vm = Vm()
    vm.set_style("A1", font={"color": given})
    _, styles, _ = saved_styles(tmp_path, vm)
    assert f'<color rgb="{stored}"/>' in styles


@pytest.mark.parametrize("kwargs, exc, message", [
    ({"font": {"color": "4472C"}}, ValueError, 'color must be a 6-digit RGB or 8-digit ARGB hex string, got "4472C"'),
    ({"font": {"color": " 4472C4FF00"}}, ValueError,
     'color must be a 6-digit RGB or 8-digit ARGB hex string, got " 4472C4FF00"'),
    ({"font": {"color": 'a"\\\n'}}, ValueError,
     'color must be a 6-digit RGB or 8-digit ARGB hex string, got "a\\"\\\\\\n"'),
    ({"font": {"color": 0x4472C4}}, TypeError, '"color" must be a string'),
    ({"font": {"bold": 1}}, TypeError, '"bold" must be a bool'),
    ({"font": {"italic": None}}, TypeError, '"italic" must be a bool'),
    ({"font": {"size": "12"}}, TypeError, '"size" must be a number'),
    ({"font": {"name": 3}}, TypeError, '"name" must be a string'),
    ({"fill": {"type": "Solid", "color": "FF0000"}}, ValueError,
     'fill[\'type\'] "Solid" is not supported yet: only "solid" is implemented '
     '(gradient and pattern fills are a future milestone)'),
    ({"fill": {"type": "solid"}}, ValueError, "fill requires a 'color'"),
    ({"border": {"left": "thin"}}, TypeError, 'border["left"] must be a dict'),
    ({"border": {"top": {"style": 1}}}, TypeError, '"style" must be a string'),
    ({"alignment": {"indent": -1}}, TypeError, '"indent" must be a non-negative integer'),
    ({"alignment": {"indent": 1.5}}, TypeError, '"indent" must be a non-negative integer'),
    ({"alignment": {"indent": 2**32}}, TypeError, '"indent" must be a non-negative integer'),
    ({"alignment": {"wrap_text": "yes"}}, TypeError, '"wrap_text" must be a bool'),
    ({"protection": {"locked": 0}}, TypeError, '"locked" must be a bool'),
    # Values a styles part cannot hold are refused at the call.
    ({"font": {"size": math.nan}}, ValueError, '"size" must be a finite number of at least 0, got NaN'),
    ({"font": {"size": -2}}, ValueError, '"size" must be a finite number of at least 0, got -2'),
    ({"font": {"name": "A\x01"}}, ValueError,
     '"name" contains a control character (U+0001) a styles part cannot hold: "A\\x01"'),
    ({"alignment": {"horizontal": "middle"}}, ValueError,
     '"horizontal" must be one of general, left, center, right, fill, justify, centerContinuous, distributed; '
     'got "middle"'),
    ({"alignment": {"vertical": "Center"}}, ValueError,
     '"vertical" must be one of top, center, bottom, justify, distributed; got "Center"'),
    ({"border": {"left": {"style": "thik"}}}, ValueError, '"style" must be one of none, thin, medium, dashed, dotted, '
     'thick, double, hair, mediumDashed, dashDot, mediumDashDot, dashDotDot, mediumDashDotDot, slantDashDot; '
     'got "thik"'),
    ({"font": []}, TypeError, None),
])
def test_refused_dict_values_record_nothing(tmp_path, kwargs, exc, message):
    vm = Vm()
    with pytest.raises(exc) as info:
        vm.set_style("A1", **kwargs)
    if message is not None:
        assert str(info.value) == message
    _, styles, sheet = saved_styles(tmp_path, vm)
    assert ' s="' not in sheet and "<cellXfs" in styles and "applyFont" not in styles


# A key a style dict does not take is refused, whichever dict holds it and
# whatever the others hold: (the dicts, the dict named, the key shown, the
# accepted keys).
UNKNOWN_KEYS = [
    ({"fill": {"fill_type": "gray125", "color": "FFFF0000"}}, "fill", '"fill_type"', "type, color"),
    ({"font": {"bold": True, "colour": "FF0000", "italics": True}}, "font", '"colour"',
     "bold, italic, underline, strike, size, color, name"),
    ({"border": {"left": {"style": "thin"}, "Top": {}}}, "border", '"Top"', "left, right, top, bottom, diagonal"),
    ({"border": {"left": {"style": "thin", "colour": "000000"}}}, 'border["left"]', '"colour"', "style, color"),
    ({"alignment": {"horizontal": "center", "wrap": True}}, "alignment", '"wrap"',
     "horizontal, vertical, wrap_text, indent"),
    ({"protection": {"locked": True, 1: True}}, "protection", "1", "locked, hidden"),
]


class DictSubclass(dict):
    pass


@pytest.mark.parametrize("method, target", [("set_style", "B2"), ("set_row_style", 2), ("set_column_style", 2)])
@pytest.mark.parametrize("dicts, name, key, accepted", UNKNOWN_KEYS, ids=[f"{c[1]}-{c[2]}" for c in UNKNOWN_KEYS])
def test_unknown_dict_keys_are_refused_and_nothing_is_applied(tmp_path, method, target, dicts, name, key, accepted):
    vm = Vm()
    vm.set_cell(2, 2, 1)
    # A valid dict given beside the refused one is not applied either, nor is
    # a refused key hidden in a dict subclass.
    given = {"font": {"bold": True}, "fill": {"color": "00FF00"}, **dicts}
    for kwargs in (given, {k: DictSubclass(v) for k, v in given.items()}):
        with pytest.raises(ValueError) as info:
            getattr(vm, method)(target, **kwargs)
        assert str(info.value) == f"{name} has no key {key}; the accepted keys are {accepted}"
    for k in accepted.split(", "):
        assert k in getattr(Vm, method).__doc__
    _, styles, sheet = saved_styles(tmp_path, vm)
    assert ' s="' not in sheet and ' style="' not in sheet
    assert "applyFont" not in styles and "applyFill" not in styles and "FF00FF00" not in styles


def test_first_refused_key_wins_and_later_keys_are_not_read():
    vm = Vm()
    with pytest.raises(TypeError, match='^"bold" must be a bool$'):
        vm.set_style("A1", font={"bold": 1, "size": "x"})
    with pytest.raises(TypeError, match='^"size" must be a number$'):
        vm.set_style("A1", font={"size": "x"}, fill={"type": "gradient"})


@pytest.mark.parametrize("call, exc, message", [
    (lambda vm: vm.set_style("A1"), ValueError,
     "set_style requires at least one of font/fill/border/alignment/protection/named_style"),
    (lambda vm: vm.set_row_style(1), ValueError,
     "set_row_style requires at least one of font/fill/border/alignment/protection/named_style"),
    (lambda vm: vm.set_column_style(1, sheet="nope"), ValueError,
     "set_column_style requires at least one of font/fill/border/alignment/protection/named_style"),
    (lambda vm: vm.set_row_style(0, font={"bold": True}), ValueError, "row must be between 1 and 1_048_576"),
    (lambda vm: vm.set_row_style(1048577, font={}), ValueError, "row must be between 1 and 1_048_576"),
    (lambda vm: vm.set_column_style(16385, font={}), ValueError, "col must be between 1 and 16_384"),
    (lambda vm: vm.set_column_style(0, named_style="X"), ValueError, "col must be between 1 and 16_384"),
    (lambda vm: vm.set_row_style(-1, font={}), ValueError, "row must be between 1 and 1_048_576"),
    (lambda vm: vm.copy_style("A1:A2", "B1"), ValueError, "copy_style's source must be exactly one cell"),
    (lambda vm: vm.set_style("A1", font={}, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    (lambda vm: vm.set_number_format("A1", "0", sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    # Checks run in order: the sheet error hides the dict error.
    (lambda vm: vm.set_style("A1", font={"bold": 1}, sheet="Nope"), ValueError, "Sheet 'Nope' not found"),
    (lambda vm: vm.set_style("A1", font="bold"), TypeError, None),
    (lambda vm: vm.set_number_format("A1", "0\x02"), ValueError,
     "format_code contains a control character (U+0002) a styles part cannot hold"),
])
def test_method_refusals(call, exc, message):
    vm = Vm()
    with pytest.raises(exc) as info:
        call(vm)
    if message is not None:
        assert str(info.value) == message


def test_bad_address_is_refused_before_anything_else():
    vm = Vm()
    with pytest.raises(ValueError) as bad:
        vm.set_style("A0", font={"bold": 1}, sheet="Nope")
    assert "Sheet" not in str(bad.value) and "bold" not in str(bad.value)


def test_number_format_reader():
    vm = Vm()
    vm.set_sheet("Other")
    vm.set_sheet("sheet1")
    assert vm.get_cell_number_format(3, 3) is None
    vm.set_number_format("C3", "0.00")
    vm.set_number_format("B2:B3", "General")
    vm.set_number_format("A1", "#,##0", sheet="OTHER")
    assert vm.get_cell_number_format(3, 3) == "0.00"
    assert vm.get_cell_number_format(3, 2) == "General"
    assert vm.get_cell_number_format(1, 1) is None
    with pytest.raises(ValueError, match="^row must be between 1 and 1_048_576$"):
        vm.get_cell_number_format(0, 99999)
    assert vm.active_sheet() == "sheet1"
    vm.set_sheet("other")
    assert vm.get_cell_number_format(1, 1) == "#,##0"


# A format code is read as cells and TEXT read it: one that is no format, or
# longer than a file holds, is refused naming it, from Python and from a
# macro alike, and nothing is set.
BAD_FORMATS = [
    ("[Red", "number format '[Red' is not valid: '[' has no closing ']'"),
    ('0.0.0"', "number format '0.0.0\"' is not valid: a quoted text has no closing '\"'"),
    ("0.0.0", "number format '0.0.0' is not valid: two decimal points in one section"),
    ("[Bleu]0", "number format '[Bleu]0' is not valid: [Bleu] is no colour, condition, currency or elapsed-time code"),
    ("0;0;0;@;0", "number format '0;0;0;@;0' is not valid: more than four sections"),
    ("@;0", "number format '@;0' is not valid: '@' (the text) stands only in the last section"),
    ("0" * 256, "number format '" + "0" * 40 + "...' is 256 characters long; a format holds at most 255"),
]


@pytest.mark.parametrize("code, message", BAD_FORMATS, ids=[c[:12] for c, _ in BAD_FORMATS])
def test_a_format_code_that_is_no_format_is_refused_naming_it(code, message):
    vm = Vm()
    vm.set_number_format("A1", "0.00")
    with pytest.raises(ValueError) as info:
        vm.set_number_format("A1:B2", code)
    assert str(info.value) == message
    with pytest.raises(RuntimeError) as info:
        vm.run(f'Sub M()\nRange("A1").NumberFormat = "{code.replace(chr(34), chr(34) * 2)}"\nEnd Sub\n', "M")
    assert str(info.value).startswith(message)
    vm.run('Sub M()\nOn Error Resume Next\nRange("A1").NumberFormat = "[Red"\nn = Err.Number\nEnd Sub\n', "M")
    assert vm.variables()["n"] == 1004
    assert (vm.get_cell_number_format(1, 1), vm.get_cell_number_format(2, 2)) == ("0.00", None)


def test_the_codes_of_the_language_are_taken(tmp_path):
    codes = ["General", "@", "0", "#,##0.00;[Red]-#,##0.00", '_(* #,##0_);_(* (#,##0);_(* "-"_);_(@_)',
             "[$-409]mmmm d, yyyy;@", "[h]:mm:ss.000", "# ?/?", "0.00E+00", '[>=100]"big";[<0]"neg";0', "0" * 255,
             ""]
    vm = Vm()
    for col, code in enumerate(codes, 1):
        vm.set_number_format(f"{chr(64 + col)}1", code)
        assert vm.get_cell_number_format(1, col) == code
    vm.save_workbook(str(tmp_path / "formats.xlsx"))


def test_style_edits_merge_and_survive_undo(tmp_path):
    vm = Vm()
    vm.set_cell(1, 1, 5)
    vm.set_style("A1", font={"bold": True})
    vm.set_style("A1", fill={"color": "00FF00"}, font={"size": 20})
    vm.undo()
    _, styles, sheet = saved_styles(tmp_path, vm)
    xf = ET.fromstring(styles).find("m:cellXfs", NS)[cell_style_ids(sheet)["A1"]]
    font = ET.fromstring(styles).find("m:fonts", NS)[int(xf.get("fontId"))]
    assert font.find("m:b", NS).get("val") == "1" and font.find("m:sz", NS).get("val") == "20"
    assert xf.get("applyFill") == "1"


def test_range_edit_shares_one_format_and_copies_take_the_source(tmp_path):
    vm = Vm()
    vm.set_style("A1:B2", font={"bold": True})
    vm.copy_style("A1", "D1:D3")
    vm.copy_style("C9", "A2")  # an unstyled source: A2 goes back to format 0 whatever the call order
    _, styles, sheet = saved_styles(tmp_path, vm)
    ids = cell_style_ids(sheet)
    assert ids["A1"] == ids["B1"] == ids["B2"] == ids["D1"] == ids["D3"] != 0
    assert ids.get("A2", 0) == 0
    assert ET.fromstring(styles).find("m:cellXfs", NS).get("count") == "2"


def test_missing_named_style_fails_the_save_and_a_later_name_repairs_it(tmp_path):
    vm = Vm()
    vm.set_style("A1", named_style="X")
    with pytest.raises(OSError, match=r"named style 'X' not found in this file's <cellStyles>"):
        vm.save_workbook(str(tmp_path / "bad.xlsx"))
    assert not (tmp_path / "bad.xlsx").exists()
    vm.set_style("A1", named_style="Normal")
    vm.save_workbook(str(tmp_path / "good.xlsx"))


def test_styled_workbook_opens_in_openpyxl(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    vm = Vm()
    vm.set_cell(1, 1, 1.25)
    vm.set_cell(2, 2, "text")
    vm.set_style("A1:B2", font={"bold": True, "italic": True, "underline": True, "strike": True, "size": 14,
                                 "color": "#4472c4", "name": "Arial"},
                 fill={"type": "solid", "color": "FFFF00"},
                 border={"left": {"style": "thin", "color": "000000"}, "bottom": {"style": "double"}, "top": {}},
                 alignment={"horizontal": "center", "vertical": "top", "wrap_text": True, "indent": 2},
                 protection={"locked": False, "hidden": True})
    vm.set_number_format("A1", "0.000")
    vm.set_number_format("B1", "0.00")
    vm.set_number_format("C1", "0.000")
    vm.set_style("E5", named_style="Normal", font={"size": 9})
    vm.set_row_style(5, font={"italic": True})
    vm.set_column_style(3, fill={"color": "00FF00"})
    vm.set_column_style(3, border={"right": {"style": "thick"}})
    path, styles, _ = saved_styles(tmp_path, vm)

    root = ET.fromstring(styles)
    for container in ("numFmts", "fonts", "fills", "borders", "cellXfs"):
        el = root.find(f"m:{container}", NS)
        assert int(el.get("count")) == len(el), container

    ws = openpyxl.load_workbook(path).active
    a1 = ws["A1"]
    assert (a1.font.b, a1.font.i, a1.font.u, a1.font.strike, a1.font.sz, a1.font.name) == \
        (True, True, "single", True, 14.0, "Arial")
    assert a1.font.color.rgb == "FF4472C4"
    assert (a1.fill.patternType, a1.fill.fgColor.rgb) == ("solid", "FFFFFF00")
    assert (a1.border.left.style, a1.border.left.color.rgb, a1.border.bottom.style) == ("thin", "FF000000", "double")
    assert a1.border.top.style is None
    assert (a1.alignment.horizontal, a1.alignment.vertical, a1.alignment.wrap_text, a1.alignment.indent) == \
        ("center", "top", True, 2)
    assert (a1.protection.locked, a1.protection.hidden) == (False, True)
    assert a1.number_format == "0.000" and ws["C1"].number_format == "0.000"
    assert ws["B1"].number_format == "0.00" and ws["B1"].font.b
    assert ws["A2"].font.b and ws["A2"].number_format == "General"
    assert ws["E5"].style == "Normal" and ws["E5"].font.sz == 9
    assert ws.row_dimensions[5].font.i
    col = ws.column_dimensions["C"]
    assert col.fill.fgColor.rgb == "FF00FF00" and col.border.right.style == "thick"
    # New custom formats start at 164 and are shared.
    assert [n.get("numFmtId") for n in root.find("m:numFmts", NS)] == ["164"]


def test_saving_twice_applies_the_same_edits_again(tmp_path):
    vm = Vm()
    vm.set_style("A1", font={"bold": True})
    vm.set_number_format("A1", "0.0000")
    _, first, s1 = saved_styles(tmp_path, vm, "one.xlsx")
    _, second, s2 = saved_styles(tmp_path, vm, "two.xlsx")
    assert first == second and s1 == s2


def test_number_format_reader_on_a_loaded_workbook(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    import verdamo

    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["A2"], ws["A3"] = 45000, 1.5, 2
    ws["A1"].number_format = "mm-dd-yy"  # built-in id 14
    ws["A2"].number_format = "0.0%"      # a custom id
    path = tmp_path / "formats.xlsx"
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    assert vm.get_cell_number_format(1, 1) == "m/d/yyyy"
    assert vm.get_cell_number_format(2, 1) == "0.0%"
    assert vm.get_cell_number_format(3, 1) is None
    vm.set_number_format("A3", "General")
    vm.copy_style("A1", "A3")  # a copy changes only what a save writes
    assert vm.get_cell_number_format(3, 1) == "General"


def test_empty_dicts_are_present_edits(tmp_path):
    vm = Vm()
    vm.set_style("A1", font={}, border={"left": {}}, protection={})
    _, styles, sheet = saved_styles(tmp_path, vm)
    xf = ET.fromstring(styles).find("m:cellXfs", NS)[cell_style_ids(sheet)["A1"]]
    assert (xf.get("applyFont"), xf.get("applyBorder"), xf.get("applyProtection")) == ("1", "1", "1")
    assert "<border><left/></border>" in styles


def test_loaded_package_styles_are_edited_not_replaced(tmp_path):
    openpyxl = pytest.importorskip("openpyxl")
    from openpyxl.styles import Font, NamedStyle
    import verdamo

    wb = openpyxl.Workbook()
    ws = wb.active
    ws["A1"], ws["A2"], ws["A3"], ws["B1"] = 1, 2, 3, "x"
    ws["A1"].font = Font(italic=True, size=13)
    ws["A1"].number_format = "0.0000"
    good = NamedStyle(name="Good Style")
    good.font = Font(color="FF00AA00", bold=True)
    wb.add_named_style(good)
    ws["B1"].style = "Good Style"
    src = tmp_path / "src.xlsx"
    wb.save(src)

    vm = verdamo.load_workbook(str(src))
    vm.set_style("A1", font={"bold": True})
    vm.set_number_format("A2", "0.00000")
    vm.set_style("A3", named_style="Good Style", fill={"color": "FFFF00"})
    vm.set_column_style(4, font={"strike": True})
    out = tmp_path / "out.xlsx"
    vm.save_workbook(str(out))
    ws = openpyxl.load_workbook(out).active
    a1 = ws["A1"]
    assert (a1.font.b, a1.font.i, a1.font.sz, a1.number_format) == (True, True, 13.0, "0.0000")
    assert ws["A2"].number_format == "0.00000"
    assert ws["A3"].style == "Good Style" and ws["A3"].font.b and ws["A3"].fill.fgColor.rgb == "FFFFFF00"
    assert ws["B1"].style == "Good Style" and ws.column_dimensions["D"].font.strike
    with pytest.raises(OSError, match="named style 'Nope' not found in this file's <cellStyles>"):
        vm.set_style("A1", named_style="Nope")
        vm.save_workbook(str(tmp_path / "bad.xlsx"))
    # Without pending edits the loaded styles part is carried over byte for byte.
    plain = verdamo.load_workbook(str(src))
    plain.save_workbook(str(tmp_path / "same.xlsx"))
    with zipfile.ZipFile(src) as a, zipfile.ZipFile(tmp_path / "same.xlsx") as b:
        assert a.read("xl/styles.xml") == b.read("xl/styles.xml")

"""Macros: a text written to a cell that is an error value's literal, in any
case, is that error value, as typing it makes it: through every write form,
blocks and arrays alike. A leading apostrophe or a cell formatted as text
keeps the text, and so does set_cell from Python."""
import re
import zipfile

import pytest

import verdamo

E = verdamo.ExcelError

# (as written, the error it is)
LITERALS = [
    ("#N/A", "#N/A"),
    ("#div/0!", "#DIV/0!"),
    ("#REF!", "#REF!"),
    ("#Value!", "#VALUE!"),
    ("#NUM!", "#NUM!"),
    ("#name?", "#NAME?"),
    ("#NULL!", "#NULL!"),
    ("#spill!", "#SPILL!"),
    ("#CALC!", "#CALC!"),
    ("#Getting_Data", "#GETTING_DATA"),
]

# (statements writing the text s to row i, the columns they write there)
FORMS = [
    ('Range("A" & i).Value = s', 1),
    ('Range("A" & i).Value2 = s', 1),
    ('Range("A" & i).Formula = s', 1),
    ('Range("A" & i & ":B" & i).Value = s', 2),
    ('Range("A" & i & ":B" & i).Value = Array(s, s)', 2),
    ('Range("A" & i & ":B" & i).Formula = Array(s, "=1")', 1),
    ("Cells(i, 1).Value = s", 1),
    ("Cells(i, 1) = s", 1),
    ('Range("C3").Offset(i - 3, -2).Value = s', 1),
    ('Worksheets("Sheet1").Cells(i, 1).Value = s', 1),
    ('Worksheets("Sheet1").Range("A" & i & ":B" & i).Value = s', 2),
    ('Set r = Range("A" & i)\nr.Value = s', 1),
    ('Set r = Range("A" & i & ":B" & i)\nr.Value2 = s', 2),
    ("Set r = Range(\"A1\")\nr.Cells(i, 1).Value = s", 1),
    ('Set r = Range("A" & i & ":B" & i)\nFor Each c In r\nc.Value = s\nNext', 2),
    ('With Range("A" & i)\n.Value = s\nEnd With', 1),
]


@pytest.mark.parametrize("form, columns", FORMS, ids=[f[0] for f in FORMS])
def test_each_literal_through_each_write_form_is_its_error(form, columns):
    texts = ", ".join(f'"{typed}"' for typed, _ in LITERALS)
    vm = verdamo.Vm()
    vm.run(f"Sub M()\nt = Array({texts})\nFor i = 1 To {len(LITERALS)}\ns = t(i - 1)\n{form}\nNext\nEnd Sub\n", "M")
    for i, (_, error) in enumerate(LITERALS, start=1):
        assert [vm.get_cell(i, c) for c in range(1, columns + 1)] == [E(error)] * columns, (i, error)


def test_the_error_reads_as_one_in_formulas_macros_and_the_saved_file(tmp_path):
    vm = verdamo.Vm()
    vm.run('Sub M()\nRange("A1").Value = "#N/A"\nRange("B1").Formula = "=IFERROR(A1,""gap"")"\n'
           'Range("B2").Formula = "=ISNA(A1)"\nx = IsError(Range("A1").Value)\ny = Range("A1").Text\n'
           't = TypeName(Range("A1").Value)\nz = IsError(Range("B1").Value)\nEnd Sub\n', "M")
    assert (vm.get_cell(1, 2), vm.get_cell(2, 2)) == ("gap", True)
    v = vm.variables()
    assert (v["x"], v["y"], v["t"], v["z"]) == (True, "#N/A", "Error", False)
    path = tmp_path / "gap.xlsx"
    vm.save_workbook(str(path))
    with zipfile.ZipFile(path) as z:
        sheet = z.read("xl/worksheets/sheet1.xml").decode()
    assert re.search(r'<c r="A1" t="e"><v>#N/A</v></c>', sheet)
    assert verdamo.load_workbook(str(path)).get_cell(1, 1) == E("#N/A")


# (the value written, what A1 holds): only a whole literal is an error.
TEXTS = [
    ('"\'#N/A"', "#N/A"),
    ('"#NA"', "#NA"),
    ('"#N/A!"', "#N/A!"),
    ('"x#N/A"', "x#N/A"),
    ('"#N/A #REF!"', "#N/A #REF!"),
    ('" #n/a "', E("#N/A")),
]


@pytest.mark.parametrize("written, held", TEXTS, ids=[t[0] for t in TEXTS])
def test_only_a_whole_literal_is_an_error(written, held):
    vm = verdamo.Vm()
    vm.run(f'Sub M()\nRange("A1").Value = {written}\nEnd Sub\n', "M")
    assert vm.get_cell(1, 1) == held


def test_a_text_formatted_cell_and_python_keep_the_text():
    vm = verdamo.Vm()
    vm.run('Sub M()\nRange("A1").NumberFormat = "@"\nRange("A1").Value = "#N/A"\nEnd Sub\n', "M")
    vm.set_cell(2, 1, "#N/A")
    assert (vm.get_cell(1, 1), vm.get_cell(2, 1)) == ("#N/A", "#N/A")

"""Chart, drawing and pivot edit methods: the shared binding path (arguments,
the setter's failures as ValueError) and what a save does with a queued edit
it cannot apply."""
import inspect
import os

import pytest

from verdamo import Vm, load_workbook

openpyxl = pytest.importorskip("openpyxl")

CHART = "xl/charts/chart1.xml"


@pytest.fixture
def loaded(tmp_path):
    path = tmp_path / "book.xlsx"
    wb = openpyxl.Workbook()
    wb.active["A1"] = 1
    wb.save(path)
    return load_workbook(str(path))


def test_signature():
    assert str(inspect.signature(Vm.set_chart_title)) == "(self, /, chart_part, text)"


@pytest.mark.parametrize("path", [CHART, "not/a/chart"])
def test_a_model_not_loaded_is_refused_before_the_path(path):
    with pytest.raises(ValueError, match="^chart title edits require a loaded XLSX/XLSM workbook$"):
        Vm().set_chart_title(path, "T")


@pytest.mark.parametrize("args, error, message", [
    ((CHART.replace(".xml", ".XML"), "T"), ValueError, "chart_part must be an xl/charts/*.xml path"),
    (("xl/charts/", "T"), ValueError, "chart_part must be an xl/charts/*.xml path"),
    ((CHART, "a\tb"), ValueError, "chart title contains a control character"),
    ((CHART, "\x9f"), ValueError, "chart title contains a control character"),
    ((CHART, "x" * 16385), ValueError, "chart title must be at most 16384 bytes"),
    ((CHART, "\u20ac" * 5462), ValueError, "chart title must be at most 16384 bytes"),  # bytes, not characters
    ((CHART, None), TypeError, "text"),
    ((CHART,), TypeError, "text"),
])
def test_refusals(loaded, args, error, message):
    with pytest.raises(error, match=message.replace("*", r"\*").replace(".", r"\.")):
        loaded.set_chart_title(*args)


def test_a_queued_edit_of_a_missing_part_fails_the_save(loaded, tmp_path):
    assert loaded.set_chart_title(CHART, "x" * 16384) is None
    assert loaded.set_chart_title(chart_part="xl/charts/chart9.xml", text="") is None
    out = tmp_path / "out.xlsx"
    for _ in range(2):  # the edit stays queued
        with pytest.raises(OSError, match="^chart title edit rejected: source workbook has no xl/charts/chart1.xml$"):
            loaded.save_workbook(str(out))
    assert not out.exists()


def test_a_model_loaded_from_ods_keeps_its_edit_out_of_an_xlsx_save(tmp_path):
    source = Vm()
    source.set_cell(1, 1, "x")
    source.save_workbook(str(tmp_path / "in.ods"))
    vm = load_workbook(str(tmp_path / "in.ods"))
    vm.set_chart_title(CHART, "T")
    with pytest.raises(OSError, match="^chart title edit rejected: source workbook has no xl/charts/chart1.xml$"):
        vm.save_workbook(str(tmp_path / "out.xlsx"))
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert sorted(os.listdir(tmp_path)) == ["in.ods", "out.ods"]

"""Chart, drawing and pivot edit methods: the shared binding path (arguments,
the setter's failures as ValueError), edits the package cannot take refused
when they are made, and dropping the queued edits of a part."""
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


def test_an_edit_of_a_missing_part_is_refused_when_made(loaded, tmp_path):
    for args in ((CHART, "x" * 16384), ("xl/charts/chart9.xml", "")):
        with pytest.raises(ValueError, match=f"^chart title edit rejected: source workbook has no {args[0]}$"):
            loaded.set_chart_title(*args)
    out = tmp_path / "out.xlsx"
    for _ in range(2):  # nothing was queued
        loaded.save_workbook(str(out))
    with pytest.raises(ValueError, match=f"^no edits are queued for {CHART}$"):
        loaded.discard_pending_edits(CHART)


def test_a_model_loaded_from_ods_refuses_edits_its_saves_cannot_apply(tmp_path):
    source = Vm()
    source.set_cell(1, 1, "x")
    source.save_workbook(str(tmp_path / "in.ods"))
    vm = load_workbook(str(tmp_path / "in.ods"))
    with pytest.raises(ValueError, match="^chart title edit rejected: source workbook has no xl/charts/chart1.xml$"):
        vm.set_chart_title(CHART, "T")
    vm.save_workbook(str(tmp_path / "out.xlsx"))
    vm.save_workbook(str(tmp_path / "out.ods"))
    assert sorted(os.listdir(tmp_path)) == ["in.ods", "out.ods", "out.xlsx"]

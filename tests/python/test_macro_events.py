import pytest

from verdamo import Vm

COUNTING = (
    "Sub Worksheet_Change(ByVal Target As Range)\n"
    " Sheets(\"log\").Cells(1, 1) = Sheets(\"log\").Cells(1, 1).Value + 1\n"
    "End Sub\n"
)
SELF_WRITING = "Sub Worksheet_Change(ByVal Target As Range)\n Range(\"B1\") = 1\nEnd Sub\n"


def log_count(vm):
    vm.run("Sub Peek()\n x = Sheets(\"log\").Cells(1, 1).Value\nEnd Sub\n", "Peek")
    return vm.variables()["x"]


def with_log():
    vm = Vm()
    vm.set_sheet("log")
    vm.set_sheet("Sheet1")
    return vm


def test_run_with_events_dispatches_writes_and_runs_workbook_open_first():
    vm = with_log()
    src = COUNTING + (
        "Sub Workbook_Open()\n Cells(1, 3) = \"open\"\nEnd Sub\n"
        "Sub Main()\n Range(\"A1:B2\").Formula = \"=1+1\"\nEnd Sub\n"
    )
    assert vm.run_with_events(src, "Main") is None
    # Workbook_Open's own write is one dispatch, the formula block another.
    assert log_count(vm) == 2
    assert vm.get_cell(2, 2) == 2 and vm.get_cell(1, 3) == "open"
    # run never dispatches.
    vm.run(src, "Main")
    assert log_count(vm) == 2


def test_run_with_events_failures():
    with pytest.raises(RuntimeError, match="^Worksheet_Change event chain exceeded 64 dispatches$"):
        Vm().run_with_events(SELF_WRITING + "Sub Main()\n Range(\"A1\") = 1\nEnd Sub\n", "Main")
    vm = Vm()
    with pytest.raises(RuntimeError):
        vm.run_with_events("Sub Workbook_Open()\n Err.Raise 5\nEnd Sub\nSub Main()\n Cells(1, 1) = 1\nEnd Sub\n",
                           "Main")
    assert vm.get_cell(1, 1) is None
    with pytest.raises(SyntaxError):
        vm.run_with_events("Sub Main(\n", "Main")


@pytest.mark.parametrize("name, error", [
    (" Workbook_Open ", None),
    ("workbook_open", None),
    ("Worksheet_Open", "^unsupported event 'Worksheet_Open': explicit event dispatch supports Workbook_Open, "
                       "Workbook_BeforeClose, Worksheet_Change, Worksheet_Calculate, and Worksheet_SelectionChange$"),
    ("Workbook_BeforeClose", "^event 'Workbook_BeforeClose' not found$"),
])
def test_run_event(name, error):
    vm = Vm()
    src = "Sub Workbook_Open()\n Cells(1, 1) = 1\nEnd Sub\n"
    if error is None:
        assert vm.run_event(src, name) is True
        assert vm.get_cell(1, 1) == 1
    else:
        with pytest.raises(RuntimeError, match=error):
            vm.run_event(src, name)
    vm.set_enable_events(False)
    assert vm.run_event(src, name) is False


def test_event_deadline_raises_runtime_error():
    vm = Vm()
    vm.set_budgets(max_instructions=None)
    src = "Sub Workbook_Open()\n Do\n  Call Spin\n Loop\nEnd Sub\nSub Spin()\nEnd Sub\n"
    with pytest.raises(RuntimeError, match="^TIMEOUT:") as e:
        vm.run_event(src, "Workbook_Open", timeout_ms=50)
    assert not isinstance(e.value, TimeoutError)


def test_run_worksheet_change_runs_the_handler_once():
    vm = with_log()
    assert vm.run_worksheet_change(SELF_WRITING.replace("End Sub", " " + COUNTING.split("\n")[1] + "\nEnd Sub"),
                                   "A1") is True
    assert log_count(vm) == 1 and vm.get_cell(1, 2) == 1
    with pytest.raises(RuntimeError, match="^Worksheet_Change: invalid target range 'A0'$"):
        vm.run_worksheet_change(COUNTING, "A0")


def test_set_cell_with_trigger_events_uses_the_cached_program():
    vm = with_log()
    with pytest.raises(RuntimeError, match="^trigger_events requires a previously parsed VBA program$"):
        Vm().set_cell(1, 1, 5, trigger_events=True)
    vm.run(COUNTING + "Sub Main()\nEnd Sub\n", "Main")
    vm.set_cell(2, 2, 7, trigger_events=True)
    vm.set_cell(2, 3, 7)
    assert vm.get_cell(2, 2) == 7
    vm.run(COUNTING + "Sub Main()\nEnd Sub\n", "Main")
    assert log_count(vm) == 1
    vm.run(SELF_WRITING.replace("Range(\"B1\") = 1", "Err.Raise 5") + "Sub Main()\nEnd Sub\n", "Main")
    with pytest.raises(RuntimeError):
        vm.set_cell(3, 3, 1, trigger_events=True)
    assert vm.get_cell(3, 3) == 1



def test_run_with_events_takes_code_names_from_the_loaded_package(tmp_path):
    import openpyxl
    import verdamo

    wb = openpyxl.Workbook()
    wb.active.title = "Data"
    wb.create_sheet("Second")
    path = tmp_path / "Book.xlsx"
    wb.save(path)
    vm = verdamo.load_workbook(str(path))
    src = "Sub Main()\n Worksheets(2).Range(\"A1\") = 1\n Worksheets(2).Activate\nEnd Sub\n"
    vm.run_with_events(src, "Main")
    assert vm.active_sheet() == "second" and vm.get_cell(1, 1) == 1
    # The file is read once, at load: one that is gone since changes nothing.
    path.unlink()
    vm.run_with_events("Sub Main()\n Cells(2, 2) = 1\nEnd Sub\n", "Main")
    assert vm.get_cell(2, 2) == 1

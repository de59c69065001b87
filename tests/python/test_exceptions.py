import concurrent.futures
import copy
import pickle

import pytest

import verdamo
from verdamo import ExcelError, ReadCancellation, Vm


def test_excel_error_equality_hash_and_text():
    na = ExcelError("#N/A")
    assert na == ExcelError("#N/A") and not (na != ExcelError("#N/A"))
    assert na != ExcelError("#REF!") and not (na == ExcelError("#REF!"))
    assert na != "#N/A" and "#N/A" != na
    assert na != 5
    assert (hash(na), hash(ExcelError("#REF!"))) == (4, 5)
    assert hash(ExcelError("#GETTING_DATA")) == 13
    table = {na: "na", ExcelError("#REF!"): "ref"}
    assert table[ExcelError("#N/A")] == "na" and table[ExcelError("#REF!")] == "ref"
    assert repr(na) == "ExcelError('#N/A')" and str(na) == "#N/A"


KNOWN_CODES = ["#DIV/0!", "#N/A", "#VALUE!", "#REF!", "#NAME?", "#NUM!", "#NULL!",
               "#SPILL!", "#CALC!", "#GETTING_DATA"]


def test_excel_error_takes_the_known_codes_by_position_or_keyword():
    for code in KNOWN_CODES:
        assert ExcelError(code).code == code
    assert ExcelError(code="#NUM!").code == "#NUM!"

    class Code(str):
        pass

    assert ExcelError(Code("#N/A")) == ExcelError("#N/A")


# Any other text would have been kept, then written to a cell as #VALUE!.
@pytest.mark.parametrize("code", ["", "#FOO", "#value!", "#N/A ", " #N/A", "not an error", "\u00e9\u4e2d"])
def test_excel_error_refuses_a_code_the_engine_does_not_know(code):
    with pytest.raises(ValueError) as e:
        ExcelError(code)
    assert str(e.value) == ("ExcelError code must be one of " + ", ".join(f"'{c}'" for c in KNOWN_CODES)
                            + f"; got '{code}'")


@pytest.mark.parametrize("op", ["<", "<=", ">", ">="])
def test_excel_error_has_no_ordering(op):
    with pytest.raises(TypeError):
        eval(f"a {op} b", {"a": ExcelError("#N/A"), "b": ExcelError("#REF!")})


def test_excel_error_code_is_read_only():
    e = ExcelError("#N/A")
    with pytest.raises(AttributeError):
        e.code = "#REF!"
    assert "e.g." in type(e).code.__doc__


def test_read_cancellation_flag_is_one_way():
    first, second = ReadCancellation(), ReadCancellation()
    assert first.cancelled is False
    assert first.cancel() is None
    assert first.cancelled is True
    first.cancel()
    assert first.cancelled is True
    assert second.cancelled is False
    with pytest.raises(AttributeError):
        first.cancelled = False


def error_cells():
    """A worker's result holding error values (run in another process)."""
    return verdamo.run_macro('Sub M()\nRange("A1").Formula = "=1/0"\nRange("B1").Formula = "=NA()"\nEnd Sub\n', "M")


# An error value travels by value: pickled and copied it is the same error,
# so a worker process's result holding one comes back whole.
def test_excel_error_pickles_and_copies_by_value(tmp_path):
    for code in KNOWN_CODES:
        error = ExcelError(code)
        for protocol in range(pickle.HIGHEST_PROTOCOL + 1):
            back = pickle.loads(pickle.dumps(error, protocol=protocol))
            assert type(back) is ExcelError and back == error and back.code == code
        assert copy.copy(error) == error and copy.deepcopy({"e": [error]}) == {"e": [error]}
    with concurrent.futures.ProcessPoolExecutor(1) as pool:
        assert pool.submit(error_cells).result() == {(1, 1): ExcelError("#DIV/0!"), (1, 2): ExcelError("#N/A")}
    pandas = pytest.importorskip("pandas")
    vm = Vm()
    vm.set_cell_formula(1, 1, "=1/0")
    vm.cells_df().to_pickle(tmp_path / "cells.pkl")
    assert pandas.read_pickle(tmp_path / "cells.pkl").loc[1, 1] == ExcelError("#DIV/0!")


# A workbook is not copied behind the caller's back: every way of copying a
# Vm is refused naming the one that exists.
@pytest.mark.parametrize("copier", [copy.copy, copy.deepcopy, pickle.dumps, lambda vm: pickle.dumps(vm, protocol=0)],
                         ids=["copy", "deepcopy", "pickle", "pickle protocol 0"])
def test_copying_a_vm_is_refused_naming_fork(copier):
    vm = Vm()
    vm.set_cell(1, 1, 5)
    with pytest.raises(TypeError) as e:
        copier(vm)
    assert str(e.value) == ("a Vm cannot be copied or pickled: vm.fork() gives an independent copy in this process; "
                            "to hand the workbook to another process, save_workbook() it and load_workbook() it there")
    assert vm.fork().get_cell(1, 1) == 5

import pytest

from verdamo import ExcelError, ReadCancellation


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

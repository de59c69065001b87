import pytest

from verdamo import ExcelError, ReadCancellation


def test_excel_error_equality_hash_and_text():
    na = ExcelError("#N/A")
    assert na == ExcelError("#N/A") and not (na != ExcelError("#N/A"))
    assert na != ExcelError("#REF!") and not (na == ExcelError("#REF!"))
    assert na != "#N/A" and "#N/A" != na
    assert na != 5
    assert (hash(na), hash(ExcelError("#REF!"))) == (4, 5)
    # The hash is the code's length in bytes, not characters.
    assert hash(ExcelError("é")) == 2
    table = {na: "na", ExcelError("#REF!"): "ref"}
    assert table[ExcelError("#N/A")] == "na" and table[ExcelError("#REF!")] == "ref"
    assert repr(na) == "ExcelError('#N/A')" and str(na) == "#N/A"
    # Shown as stored, without escaping.
    assert repr(ExcelError("it's")) == "ExcelError('it's')"


def test_excel_error_takes_any_text_and_keyword():
    for code in ["", "#value!", "not an error", "\u00e9\u4e2d"]:
        assert ExcelError(code).code == code
    assert ExcelError(code="#NUM!").code == "#NUM!"

    class Code(str):
        pass

    assert ExcelError(Code("#N/A")) == ExcelError("#N/A")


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

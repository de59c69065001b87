import inspect

import verdamo


def test_hello_is_stable_and_has_signature():
    assert verdamo.hello() == verdamo.hello()
    assert isinstance(verdamo.hello(), str) and verdamo.hello()
    assert str(inspect.signature(verdamo.hello)) == "()"


def test_module_sets_only_registered_names():
    public = {n for n in vars(verdamo) if not n.startswith("__")}
    assert public <= {
        "StreamReader", "StreamWriter", "ExcelError", "ReadCancellation", "Vm",
        "create_stream", "create_stream_bounded", "diagnose_macro", "hello",
        "load_workbook", "open_stream", "run_macro",
    }
    assert verdamo.__doc__ == ""

import inspect
import re

import pytest

import verdamo

REGISTRATION_ORDER = [
    "StreamReader", "StreamWriter", "ExcelError", "ReadCancellation", "Vm",
    "create_stream", "create_stream_bounded", "diagnose_macro", "hello",
    "load_workbook", "open_stream", "run_macro",
]


def test_hello_is_stable_and_has_signature():
    assert verdamo.hello() == verdamo.hello()
    assert isinstance(verdamo.hello(), str) and verdamo.hello()
    assert str(inspect.signature(verdamo.hello)) == "()"


def test_module_sets_only_registered_names_in_order():
    public = [n for n in vars(verdamo) if not n.startswith("__")]
    assert public == [n for n in REGISTRATION_ORDER if n in public]
    assert {"ExcelError", "ReadCancellation", "Vm", "hello"} <= set(public)


def test_help_opens_with_what_the_module_is_and_where_to_start():
    doc = verdamo.__doc__
    assert doc.startswith("A headless spreadsheet engine")
    for entry in ("Vm()", "load_workbook(path)", "Vm.run(", "run_macro(", "diagnose_macro(", "open_stream(path)",
                  "create_stream(path)", "help(verdamo.Vm)"):
        assert entry in doc, entry
    # Each name the text gives is the module's or a Vm method.
    for name in set(re.findall(r"\b([a-z_]+)\(", doc)) - {"help"}:
        assert hasattr(verdamo, name) or hasattr(verdamo.Vm, name), name


# help() tells what each name does: every class, function, method and
# property the module registers has a docstring.
def test_every_registered_name_and_member_has_a_docstring():
    documented = {}
    for name in REGISTRATION_ORDER:
        obj = getattr(verdamo, name)
        documented[name] = obj.__doc__
        if isinstance(obj, type):
            documented.update({f"{name}.{m}": member.__doc__ for m, member in vars(obj).items()
                               if not m.startswith("_")})
    assert [name for name, doc in documented.items() if not (doc or "").strip()] == []


def public_calls():
    """(name, callable) of every function, class and method of the module that
    a caller is meant to call (a class stands for its constructor)."""
    for name in REGISTRATION_ORDER:
        obj = getattr(verdamo, name)
        yield name, obj
        if isinstance(obj, type):
            yield from ((f"{name}.{m}", member) for m, member in vars(obj).items()
                        if not m.startswith("_") and callable(member))


# help() tells what each argument is: the docstring of every public call
# names each parameter of its text signature.
def test_every_public_call_names_its_parameters():
    calls = list(public_calls())
    assert len(calls) > 140
    unnamed = {}
    for name, obj in calls:
        params = [p for p in inspect.signature(obj).parameters if p != "self"]
        doc = obj.__doc__ or ""
        lacking = [p for p in params if not re.search(rf"(?<![\w.]){re.escape(p)}(?!\w)", doc)]
        if lacking:
            unnamed[name] = lacking
    assert unnamed == {}


@pytest.mark.parametrize("obj, signature", [
    (verdamo.ExcelError, "(code)"),
    (verdamo.ReadCancellation, "()"),
    (verdamo.ReadCancellation.cancel, "(self, /)"),
])
def test_signatures(obj, signature):
    assert str(inspect.signature(obj)) == signature


@pytest.mark.parametrize("call, message", [
    (lambda: verdamo.hello(1), "hello() takes no positional arguments"),
    (lambda: verdamo.hello(x=1), "hello() got an unexpected keyword argument 'x'"),
    (lambda: verdamo.ExcelError(), "ExcelError() missing required argument 'code'"),
    (lambda: verdamo.ExcelError("#N/A", "x"), "ExcelError() takes at most 1 positional argument"),
    (lambda: verdamo.ExcelError("#N/A", code="x"), "ExcelError() got multiple values for argument 'code'"),
    (lambda: verdamo.ExcelError(None), "ExcelError() argument 'code' must be str, not None"),
    (lambda: verdamo.ExcelError(5), "ExcelError() argument 'code' must be str, not int"),
    (lambda: verdamo.ExcelError(b"#N/A"), "ExcelError() argument 'code' must be str, not bytes"),
    (lambda: verdamo.ReadCancellation(True), "ReadCancellation() takes no positional arguments"),
    (lambda: verdamo.ReadCancellation().cancel(1), "cancel() takes no positional arguments"),
])
def test_binding_refusals_are_type_errors_naming_the_culprit(call, message):
    with pytest.raises(TypeError) as info:
        call()
    assert str(info.value).startswith(message)

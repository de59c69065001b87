/*
 * Supplies the two ordered lists from which the module's exec step fills the module: class adders,
 * which run first, and function definitions, which are added after them. Each list is built on the
 * first call to its accessor and handed out by reference from then on. The one function defined
 * here, hello, binds against an empty signature and returns a fixed text.
 */
#include "lib/module_functions.h"

#include "lib/args.h"
#include "lib/diagnose_macro.h"
#include "lib/excel_error.h"
#include "lib/load_workbook.h"
#include "lib/py_vm.h"
#include "lib/read_cancellation.h"
#include "lib/stream_bindings.h"

namespace verdamo_binding {

namespace {

const Signature HELLO_SIG{"hello", {}};

PyObject* hello(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BoundArgs a;
    if (!bind_args(HELLO_SIG, args, nargs, kwnames, a)) return nullptr;
    return PyUnicode_FromString("Hello from verdamo!");
}

PyMethodDef HELLO_DEF = {"hello", as_cfunction(hello), FASTCALL_FLAGS,
                         VD_DOC("hello()", "Return a fixed greeting, to check that the module loads.")};

}  // namespace

const std::vector<ClassAdder>& class_adders() {
    // Registration order: StreamReader, StreamWriter, ExcelError,
    // ReadCancellation, Vm.
    static const std::vector<ClassAdder> adders = {
        add_stream_reader_class,
        add_stream_writer_class,
        add_excel_error_class,
        add_read_cancellation_class,
        add_vm_class,
    };
    return adders;
}

// The list holds pointers, not copies, and the function objects made from them keep those
// pointers, so each definition must have static storage, as HELLO_DEF does.
const std::vector<PyMethodDef*>& module_functions() {
    // Alphabetical: create_stream, create_stream_bounded, diagnose_macro,
    // hello, load_workbook, open_stream, run_macro.
    static const std::vector<PyMethodDef*> defs = {create_stream_def(), create_stream_bounded_def(),
                                                   diagnose_macro_def(), &HELLO_DEF, load_workbook_def(),
                                                   open_stream_def(),
                                                   &RUN_MACRO_DEF};
    return defs;
}

}  // namespace verdamo_binding

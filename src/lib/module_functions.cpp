#include "lib/module_functions.h"

namespace verdamo_binding {

namespace {

PyObject* hello(PyObject*, PyObject*) { return PyUnicode_FromString("Hello from verdamo!"); }

PyMethodDef HELLO_DEF = {"hello", hello, METH_NOARGS,
                         "hello()\n--\n\nReturn a fixed greeting, to check that the module loads."};

}  // namespace

const std::vector<ClassAdder>& class_adders() {
    static const std::vector<ClassAdder> adders = {};
    return adders;
}

const std::vector<PyMethodDef*>& module_functions() {
    static const std::vector<PyMethodDef*> defs = {&HELLO_DEF};
    return defs;
}

}  // namespace verdamo_binding

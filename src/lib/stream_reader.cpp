// Class StreamReader and the module function open_stream: the rows of one
// worksheet as a Python iterator, fed by the stream layer's worker.
#include <new>
#include <optional>

#include "lib/args.h"
#include "lib/borrow.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "lib/stream_bindings.h"
#include "stream/stream_reader.h"

namespace stream {

// The worker never sees this object; it shares only the channel held by
// `reader`, whose receiving end goes with it.
struct PyStreamReader {
    // Must stay the first member: as_reader casts between PyObject* and this struct, which holds
    // only while the object header sits at offset zero.
    PyObject_HEAD
    // A row is waited for without the interpreter lock, so another thread
    // may call in meanwhile: the borrow rule keeps it off the reader.
    verdamo_binding::BorrowFlag borrow;
    // Constructed in new_reader and not emptied before dealloc, not even by close(), so the
    // methods dereference it without a check.
    std::optional<StreamReader> reader;
};

}  // namespace stream

namespace verdamo_binding {

using stream::PyStreamReader;

namespace {

PyStreamReader* as_reader(PyObject* o) { return reinterpret_cast<PyStreamReader*>(o); }

// Stored in each reader's borrow flag by new_reader, as the text for a call that finds the reader
// taken.
constexpr const char* READER_BUSY =
    "StreamReader is busy in another thread: a reader serves one call at a time; read it from one thread or "
    "hold a lock around its calls";

// A macro rather than a constant, so the preprocessor can paste it into the docstring literals. It
// repeats the names, order and defaults of reader_params by hand; change the two together.
#define STREAM_READER_SIGNATURE                                                                          \
    "(path, sheet=None, include_row_numbers=False, max_rows=None, max_row_bytes=None, max_columns=None, " \
    "timeout_ms=None)"

// What a reader yields, said by both the class and open_stream: a row the
// file leaves out is not yielded, so position and sheet row part ways.
#define STREAM_ROWS_DOC                                                                                   \
    "Only the rows the file stores are yielded: a row it leaves out, as files do with a row that holds "    \
    "nothing, is skipped rather than given as an empty list, so the n-th row read is sheet row n only "     \
    "when no row before it was left out. include_row_numbers=True yields (row number, list) instead, the "  \
    "row number being the row's number on the sheet (1 for the first)."

// What the arguments do, said by both the class and open_stream.
#define STREAM_READER_ARGS_DOC                                                                                      \
    "path is a str, bytes or os.PathLike. sheet is the sheet's name in any case, None for the first sheet; a "   \
    "name no sheet has raises ValueError \"Sheet 'name' not found\". max_rows ends the iteration after that "     \
    "many rows, without an error or a warning, and closes the reader (None: every row). max_row_bytes (16 MiB "  \
    "when None) and max_columns (16384 when None) bound one row's XML text and its last column: a row past "     \
    "either raises OSError naming the row when it is reached, after the rows before it. timeout_ms bounds the "  \
    "wait for each row, not the whole read: a row that takes longer raises TimeoutError \"stream reader timed "  \
    "out after N ms\", the reader stays open and the next call waits again (None: no limit). A file that "      \
    "cannot be read raises OSError."

// The order here is the index new_reader uses to fetch each argument, from 0 for path to 6 for
// timeout_ms. A parameter inserted in the middle shifts every later index there.
std::vector<Param> reader_params() {
    return {Param::path("path"),          Param::str("sheet").or_none(),       Param::flag("include_row_numbers").default_bool(false),
            Param::usize("max_rows").or_none(), Param::usize("max_row_bytes").or_none(), Param::usize("max_columns").or_none(),
            Param::u64("timeout_ms").or_none()};
}

// The class and open_stream take the same parameters; their signatures differ only in the name
// they carry.
const Signature NEW_SIG{"StreamReader", reader_params()};
const Signature OPEN_STREAM_SIG{"open_stream", reader_params()};
const Signature NO_ARGS_SIG{"close", {}};
const Signature EXIT_SIG{"__exit__", {Param::object("_ty"), Param::object("_value"), Param::object("_tb")}};

PyTypeObject* stream_reader_type();

// Keeps an argument that was not given apart from a given 0: the first stays nullopt, the second
// becomes a size of 0.
std::optional<size_t> opt_size(const BoundArgs& a, size_t i) {
    if (auto v = a.opt_u64(i)) return static_cast<size_t>(*v);
    return std::nullopt;
}

// Both constructors: the bound arguments in parameter order.
PyObject* new_reader(PyTypeObject* type, const BoundArgs& a) {
    stream::StreamReaderOptions options;
    options.path = a.str(0);
    options.sheet = a.opt_str(1);
    options.include_row_numbers = a.flag(2);
    options.max_rows = opt_size(a, 3);
    options.max_row_bytes = opt_size(a, 4);
    options.max_columns = opt_size(a, 5);
    options.timeout_ms = a.opt_u64(6);
    // The file is opened before any Python object is allocated, so a failure has only the
    // exception to raise and no half-built instance to undo.
    auto reader = stream::stream_reader_from_path(options);
    if (!reader.ok()) return raise_stream_failure(reader.failure(), FailureKind::Read, options.path);
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;  // the reader goes, and its worker ends at its next send
    // tp_alloc hands back raw zeroed memory, so both C++ members are constructed in place. Nothing
    // may return between the allocation and these two lines, as reader_dealloc would then destroy
    // a member that never began its life.
    new (&as_reader(self)->borrow) BorrowFlag{0, 0, READER_BUSY};
    new (&as_reader(self)->reader) std::optional<stream::StreamReader>(std::move(reader.value()));
    return self;
}

PyObject* reader_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(NEW_SIG, args, kwargs, a)) return nullptr;
        return new_reader(type, a);
    });
}

// Runs the destructor that tp_free does not know of, then frees the memory, then gives back the
// reference the instance held on its heap type. The type is read first because self is gone after
// tp_free, and released last because tp_free comes from it.
void reader_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // Dropping the receiving end lets the worker end at its next send.
    as_reader(self)->reader.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

PyObject* row_values(const stream::StreamRow& row) {
    // The list starts with null slots. If a conversion fails midway, the PyRef drops the list,
    // whose own dealloc skips the slots still null.
    PyRef list(PyList_New(static_cast<Py_ssize_t>(row.values.size())));
    if (!list) return nullptr;
    for (size_t i = 0; i < row.values.size(); ++i) {
        PyObject* v = variant_to_py(row.values[i]);
        if (!v) return nullptr;
        // Takes over the reference to v, so v is not released here.
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), v);
    }
    return list.release();
}

// The next item, waited for with the interpreter lock let go (other threads
// run meanwhile) and Python's signals heard between slices of the wait.
PyObject* reader_next(PyObject* self) {
    // Held for the whole call, including the wait without the interpreter lock, so close() from
    // another thread cannot change the reader while the wait is using it.
    BorrowGuard guard(as_reader(self)->borrow, BorrowKind::Exclusive);
    if (!guard.ok()) return nullptr;
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        stream::StreamReader& reader = *as_reader(self)->reader;
        using Clock = stream::StreamReader::Clock;
        // Fixed once per call, outside the loop of slices. Taken inside the lambda it would move
        // on with each slice, and the timeout would never be reached. The next call to reader_next
        // gets a deadline of its own.
        const std::optional<Clock::time_point> give_up = reader.wait_deadline();
        // Three layers of answer: an empty outer optional means the slice ended with nothing yet,
        // a result that is not ok is a failure, and an ok result with an empty inner optional is
        // the end of the rows.
        std::optional<stream::StreamResult<std::optional<stream::StreamRow>>> got;
        // Runs without the interpreter lock, so the lambda must touch no Python object or API. It
        // returns true once there is an answer of any sort, which ends the wait; a false result
        // from the wait itself leaves this call with an exception to pass on.
        if (!PythonCall::current()->wait_released([&](std::chrono::milliseconds slice) {
                got = reader.next_until(Clock::now() + slice, give_up);
                return got.has_value();
            }))
            return nullptr;
        auto& next = *got;
        if (!next.ok()) return raise_stream_failure(next.failure(), FailureKind::Read, reader.path());
        if (!next.value()) return nullptr;  // StopIteration
        const stream::StreamRow& row = *next.value();
        PyRef values(row_values(row));
        if (!values) return nullptr;  // that row is lost and not counted
        // Reported only once the list exists, so the reader's count follows rows that were
        // converted.
        reader.row_returned();
        if (!reader.include_row_numbers()) return values.release();
        PyRef number(PyLong_FromUnsignedLong(row.number));
        if (!number) return nullptr;
        // PyTuple_Pack takes its own references to both items, so the two PyRefs still release
        // theirs.
        return PyTuple_Pack(2, number.get(), values.get());
    });
}

// Takes the exclusive borrow before looking at the arguments, so while another thread waits in
// reader_next the call is refused rather than closing the reader under it.
PyObject* reader_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BorrowGuard guard(as_reader(self)->borrow, BorrowKind::Exclusive);
    if (!guard.ok()) return nullptr;
    BoundArgs a;
    if (!bind_args(NO_ARGS_SIG, args, nargs, kwnames, a)) return nullptr;
    as_reader(self)->reader->close();
    Py_RETURN_NONE;
}

// The with statement expects a new reference, so the reader's count is raised.
PyObject* reader_enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* reader_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BorrowGuard guard(as_reader(self)->borrow, BorrowKind::Exclusive);
    if (!guard.ok()) return nullptr;
    BoundArgs a;
    // The three exception arguments are only checked for number and names; their values play no
    // part, as the reader closes the same way after success and after an error.
    if (!bind_args(EXIT_SIG, args, nargs, kwnames, a)) return nullptr;
    as_reader(self)->reader->close();
    Py_RETURN_FALSE;
}

// A shared borrow lets several threads ask at once, but it is refused while reader_next or a close
// holds the reader exclusively. Reading this property can therefore raise.
PyObject* reader_closed(PyObject* self, void*) {
    BorrowGuard guard(as_reader(self)->borrow, BorrowKind::Shared);
    if (!guard.ok()) return nullptr;
    return PyBool_FromLong(as_reader(self)->reader->closed());
}

PyMethodDef METHODS[] = {
    {"close", as_cfunction(reader_close), FASTCALL_FLAGS,
     VD_DOC("close($self)", "Stop reading and release the worker receiver.")},
    {"__enter__", reader_enter, METH_NOARGS, VD_DOC("__enter__($self)", "Return the reader itself.")},
    {"__exit__", as_cfunction(reader_exit), FASTCALL_FLAGS,
     VD_DOC("__exit__($self, _ty, _value, _tb)",
            "Close the reader and return False, so an exception of the block (_ty, _value, _tb) propagates.")},
    {nullptr, nullptr, 0, nullptr},
};

// With no setter, assigning to the attribute raises AttributeError.
PyGetSetDef GETSET[] = {
    {"closed", reader_closed, nullptr, "Whether this reader has been explicitly closed or exhausted.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// PyObject_SelfIter makes the reader its own iterator, so a second for loop carries on where the
// first one stopped instead of starting again.
PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(VD_DOC(
                    "StreamReader" STREAM_READER_SIGNATURE,
                    "Iterate the rows of one worksheet of an XLSX or XLSM file without loading the workbook: each "
                    "row is a list of values from column A to its last cell (None where a cell is empty). "
                    STREAM_ROWS_DOC " " STREAM_READER_ARGS_DOC " A worker thread reads ahead at most two rows; "
                    "close(), the end of a with-block or dropping the reader stops it."))},
    {Py_tp_new, reinterpret_cast<void*>(reader_tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(reader_dealloc)},
    {Py_tp_iter, reinterpret_cast<void*>(PyObject_SelfIter)},
    {Py_tp_iternext, reinterpret_cast<void*>(reader_next)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

// Without the base type flag Python code cannot subclass this, so type->tp_alloc in new_reader is
// given this very type. The immutable flag keeps attributes of the class from being replaced.
PyType_Spec TYPE_SPEC = {
    "verdamo.StreamReader",
    sizeof(PyStreamReader),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    SLOTS,
};

// The static pointer keeps one reference for the life of the process and callers get a borrowed
// one. On failure it stays null with the Python error set, and a later call tries again.
PyTypeObject* stream_reader_type() {
    static PyObject* type = nullptr;
    if (!type) type = PyType_FromSpec(&TYPE_SPEC);
    return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* open_stream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(OPEN_STREAM_SIG, args, nargs, kwnames, a)) return nullptr;
        // As a plain function it is not handed the type, unlike reader_tp_new, so it fetches it,
        // creating it if need be. Both then share new_reader.
        PyTypeObject* type = stream_reader_type();
        if (!type) return nullptr;
        return new_reader(type, a);
    });
}

// Needs static storage, because a Python function object keeps a pointer to its PyMethodDef rather
// than a copy.
PyMethodDef OPEN_STREAM_DEF = {
    "open_stream", as_cfunction(open_stream), FASTCALL_FLAGS,
    VD_DOC("open_stream" STREAM_READER_SIGNATURE,
           "Open a StreamReader over one worksheet of an XLSX or XLSM file without loading the workbook, and "
           "return it: iterate it (for row in open_stream(path)) or use it in a with-block. Each row it yields "
           "is a list of values from column A to the row's last cell (None where a cell is empty). "
           STREAM_ROWS_DOC " " STREAM_READER_ARGS_DOC)};

}  // namespace

int add_stream_reader_class(PyObject* module) {
    PyTypeObject* type = stream_reader_type();
    if (!type) return -1;
    // The module takes its own reference, so the one held by the static pointer in
    // stream_reader_type is untouched.
    return PyModule_AddObjectRef(module, "StreamReader", reinterpret_cast<PyObject*>(type));
}

PyMethodDef* open_stream_def() { return &OPEN_STREAM_DEF; }

// Shared by the reader and the writer, which differ only in the kind they pass for an OS failure:
// Read here, Save there. Returns the result of raise_failure, so callers can return it directly as
// their own failure.
PyObject* raise_stream_failure(const stream::StreamFailure& failure, FailureKind os_kind, std::string_view path) {
    switch (failure.kind) {
        case stream::StreamFailureKind::Value: return raise_failure(FailureKind::ArgumentValue, failure.message);
        case stream::StreamFailureKind::Memory: return raise_failure(FailureKind::Memory, failure.message);
        case stream::StreamFailureKind::Timeout: return raise_failure(FailureKind::Timeout, failure.message);
        case stream::StreamFailureKind::OS: break;
    }
    // Only an OS failure carries the path into the exception; the other kinds raise with their
    // message alone.
    return raise_failure(os_kind, failure.message, path);
}

}  // namespace verdamo_binding

// Class StreamWriter and the module functions create_stream and
// create_stream_bounded: a single-sheet XLSX file written row by row.
#include <new>
#include <optional>

#include "lib/args.h"
#include "lib/borrow.h"
#include "lib/convert.h"
#include "lib/py_ref.h"
#include "lib/stream_bindings.h"
#include "stream/stream_writer.h"

namespace stream {

// Instances are built by wrap and torn down by writer_dealloc, the only places that start and end
// the life of the C++ members. In between the optional always holds a writer, also after close()
// or abort(), so the methods dereference it without a check.
struct PyStreamWriter {
    // Has to come first, since as_writer reinterprets the PyObject pointer as a pointer to this
    // struct.
    PyObject_HEAD
    std::optional<StreamWriter> writer;
    // Appending iterates a Python iterable, whose code could call back into
    // the writer: each call has the object to itself.
    verdamo_binding::BorrowFlag borrow;
};

}  // namespace stream

namespace verdamo_binding {

using stream::PyStreamWriter;

namespace {

PyStreamWriter* as_writer(PyObject* o) { return reinterpret_cast<PyStreamWriter*>(o); }

// Put into each writer's borrow flag by wrap. The same borrow also refuses a call made from within
// an append on the same thread, when the iterable's code calls back.
constexpr const char* WRITER_BUSY =
    "StreamWriter is busy in another thread: a writer serves one call at a time; append from one thread or hold "
    "a lock around its calls";

#define STREAM_WRITER_SIGNATURE "(path, max_pending_bytes=None, max_rows=None, max_columns=None)"
// 16777216 is 16 MiB and 1073741824 is 1 GiB. The defaults in force come from the stream constants
// in BOUNDED_SIG, so this text has to be changed along with them.
#define STREAM_BOUNDED_SIGNATURE                                                                  \
    "(path, *, max_row_bytes=16777216, max_work_bytes=1073741824, max_rows=1048576, max_columns=16384)"

// What every writer's docstring says of its file and its end.
#define STREAM_WRITER_FILE_DOC                                                                                      \
    "path (a str, bytes or os.PathLike) is the .xlsx or .xlsm file to write, one sheet \"Sheet1\"; any other "  \
    "name is refused. Rows go to a "                                                                             \
    "temporary file beside it; the file at path appears, or is replaced, only at close() (or the end of a "      \
    "with-block without an exception). abort(), an exception in the with-block, or a writer dropped without "    \
    "close() leaves no file and the target as it was. Returns the new StreamWriter. append(values) writes a "    \
    "row; a date is refused, as the stream writes no number formats or formulas: write its serial number or a " \
    "text."
// The row figure follows from the estimate: 64 MiB is 67,108,864 bytes, and six values of 56 bytes
// cost 336, which gives 199,728 rows without any text. With about 3 bytes of text per value a row
// costs 354, which gives roughly 190,000.
#define STREAM_WRITER_LIMITS_DOC                                                                                    \
    " max_pending_bytes bounds every value written since the start, 56 bytes plus a text's UTF-8 bytes each "    \
    "(64 MiB when None: about 190,000 rows of six short columns); max_rows bounds the rows and max_columns the "  \
    "values of one row (None: no bound). A row past a limit raises MemoryError and is not written; the writer "  \
    "stays open."

// legacy_writer reads these by position: 1 is max_pending_bytes, 2 is max_rows and 3 is
// max_columns. Keep the two in the same order, and STREAM_WRITER_SIGNATURE with them.
std::vector<Param> writer_params() {
    return {Param::path("path"), Param::usize("max_pending_bytes").or_none(), Param::usize("max_rows").or_none(),
            Param::usize("max_columns").or_none()};
}

const Signature NEW_SIG{"StreamWriter", writer_params()};
const Signature CREATE_SIG{"create_stream", writer_params()};
// Everything after path is keyword-only and has a default, so each limit has a value after binding
// and create_stream_bounded can read it without an optional.
const Signature BOUNDED_SIG{
    "create_stream_bounded",
    {Param::path("path"),
     Param::usize("max_row_bytes").default_uint(stream::BOUNDED_DEFAULT_MAX_ROW_BYTES).kw_only(),
     Param::usize("max_work_bytes").default_uint(stream::BOUNDED_DEFAULT_MAX_WORK_BYTES).kw_only(),
     Param::usize("max_rows").default_uint(stream::SHEET_MAX_ROWS).kw_only(),
     Param::usize("max_columns").default_uint(stream::SHEET_MAX_COLUMNS).kw_only()}};
const Signature APPEND_SIG{"append", {Param::value_row("values")}};
const Signature CLOSE_SIG{"close", {}};
const Signature ABORT_SIG{"abort", {}};
const Signature EXIT_SIG{"__exit__", {Param::object("ty"), Param::object("_value"), Param::object("_tb")}};

// Fixes the kind for OS failures to Save, so that every writer method raises the same exception
// for them.
PyObject* fail(const stream::StreamFailure& f, std::string_view path) {
    return raise_stream_failure(f, FailureKind::Save, path);
}

// nullopt means the caller gave no limit, which is not the same as a limit of 0.
std::optional<size_t> opt_size(const BoundArgs& a, size_t i) {
    if (auto v = a.opt_u64(i)) return static_cast<size_t>(*v);
    return std::nullopt;
}

// Common end of all the constructors: turns a made writer into a Python object, or its failure
// into an exception. The writer is made before the object, so a refused path or limit allocates
// nothing on the Python side.
PyObject* wrap(PyTypeObject* type, stream::StreamResult<stream::StreamWriter>&& made, std::string_view path) {
    if (!made.ok()) return fail(made.failure(), path);
    PyObject* self = type->tp_alloc(type, 0);
    if (!self) return nullptr;  // the writer goes and removes its temporary file
    // The memory from tp_alloc is zeroed but holds no C++ objects yet. Both members must be
    // constructed before anything can release self, since writer_dealloc destroys the optional
    // unconditionally.
    new (&as_writer(self)->writer) std::optional<stream::StreamWriter>(std::move(made.value()));
    new (&as_writer(self)->borrow) BorrowFlag{0, 0, WRITER_BUSY};
    return self;
}

// Serves both the StreamWriter constructor and create_stream, which bind different signatures with
// the same parameter list.
PyObject* legacy_writer(PyTypeObject* type, const BoundArgs& a) {
    return wrap(type, stream::stream_writer_from_path(a.str(0), opt_size(a, 1), opt_size(a, 2), opt_size(a, 3)),
                a.str(0));
}

PyObject* writer_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwargs) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(NEW_SIG, args, kwargs, a)) return nullptr;
        return legacy_writer(type, a);
    });
}

// Order matters: the type is read while self is still valid, the writer is destroyed before its
// memory is freed, and the type reference goes last because tp_free belongs to the type.
void writer_dealloc(PyObject* self) {
    PyTypeObject* type = Py_TYPE(self);
    // An unclosed writer removes its temporary file.
    as_writer(self)->writer.~optional();
    type->tp_free(self);
    Py_DECREF(type);
}

// The value's estimate before it is converted: text counts its UTF-8 bytes.
bool value_estimate(PyObject* item, size_t& estimate) {
    // Each value costs the fixed overhead, None and numbers included; only text adds to it. By the
    // 56 bytes the docstrings give, a number counts 56 and the text "hello" counts 61.
    estimate = stream::VALUE_OVERHEAD_BYTES;
    if (!PyUnicode_Check(item)) return true;
    Py_ssize_t len = 0;
    // Fails with an exception set when the text has no UTF-8 form, as with a lone surrogate. The
    // caller then gives up the row.
    if (!PyUnicode_AsUTF8AndSize(item, &len)) return false;
    const size_t n = static_cast<size_t>(len);
    // The sum stops at SIZE_MAX instead of wrapping round, because a wrapped sum would look small
    // and pass the limit check.
    estimate = n > SIZE_MAX - estimate ? SIZE_MAX : estimate + n;
    return true;
}

// Collects and converts the whole row first and hands it to the writer in a single write_row at
// the end. Every earlier return therefore leaves the row unwritten, whether a limit, a conversion
// or the iterable's own code stopped it.
PyObject* writer_append(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        // Taken before the iterable is touched and held until the row is written, so code run by
        // the iteration cannot append to or close this writer halfway through a row.
        BorrowGuard guard(as_writer(self)->borrow, BorrowKind::Exclusive);
        if (!guard.ok()) return nullptr;
        BoundArgs a;
        if (!bind_args(APPEND_SIG, args, nargs, kwnames, a)) return nullptr;
        stream::StreamWriter& writer = *as_writer(self)->writer;
        // Asked before iteration starts, so a writer that cannot take a row fails without running
        // any of the iterable's code. The value it yields is passed to each admission check and to
        // write_row for this row.
        auto row = writer.begin_row();
        if (!row.ok()) return fail(row.failure(), writer.path());
        PyRef it(PyObject_GetIter(a.object(0)));
        if (!it) return nullptr;
        std::vector<verdamo_types::Variant> values;
        while (PyRef item{PyIter_Next(it.get())}) {
            // Checked for each item before it is converted and stored, so a very long iterable is
            // stopped at the limit and not gathered in memory first.
            if (auto c = writer.admit_column(row.value()); !c.ok()) return fail(c.failure(), writer.path());
            size_t estimate = 0;
            if (!value_estimate(item.get(), estimate)) return nullptr;
            // The estimate is charged before conversion, so an oversized text is refused before a
            // converted copy of it is made.
            if (auto b = writer.admit_bytes(row.value(), estimate); !b.ok()) return fail(b.failure(), writer.path());
            verdamo_types::Variant v;
            // The position passed along counts from 1: with 3 rows written and 2 values already
            // converted, this item is row 4, column 3.
            if (!py_to_variant_at(item.get(), v, static_cast<uint32_t>(writer.row_count() + 1),
                                  static_cast<uint32_t>(values.size() + 1), ValueSink::Stream))
                return nullptr;
            values.push_back(std::move(v));
        }
        // PyIter_Next returns null both at the end and on an error, so the loop ends alike for
        // both. Without this check a row cut short by an exception would be written as if
        // complete.
        if (PyErr_Occurred()) return nullptr;
        if (auto w = writer.write_row(values, row.value()); !w.ok()) return fail(w.failure(), writer.path());
        Py_RETURN_NONE;
    });
}

// Shared by close() and a with-block that ended normally. It takes the borrow itself, so its
// callers must not already hold one.
PyObject* close_writer(PyObject* self) {
    BorrowGuard guard(as_writer(self)->borrow, BorrowKind::Exclusive);
    if (!guard.ok()) return nullptr;
    stream::StreamWriter& writer = *as_writer(self)->writer;
    // A failed close raises as a save failure on the target path, so the caller learns that the
    // file was not finished.
    if (auto c = writer.close(); !c.ok()) return fail(c.failure(), writer.path());
    Py_RETURN_NONE;
}

// The counterpart of close_writer for throwing the output away. The result of abort() is not
// looked at, so once the borrow is granted the call ends in None.
PyObject* abort_writer(PyObject* self) {
    BorrowGuard guard(as_writer(self)->borrow, BorrowKind::Exclusive);
    if (!guard.ok()) return nullptr;
    as_writer(self)->writer->abort();
    Py_RETURN_NONE;
}

PyObject* writer_close(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(CLOSE_SIG, args, nargs, kwnames, a)) return nullptr;
        return close_writer(self);
    });
}

// The arguments are bound before the borrow is taken in abort_writer, so a wrong call raises for
// its arguments even while the writer is busy.
PyObject* writer_abort(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    BoundArgs a;
    if (!bind_args(ABORT_SIG, args, nargs, kwnames, a)) return nullptr;
    return abort_writer(self);
}

PyObject* writer_enter(PyObject* self, PyObject*) { return Py_NewRef(self); }

PyObject* writer_exit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(EXIT_SIG, args, nargs, kwnames, a)) return nullptr;
        // The first argument is the exception type, None when the block ended normally; only then
        // is the file published. If the close or abort itself raises, done is null and that
        // exception goes on to the caller.
        PyRef done(a.object(0) == Py_None ? close_writer(self) : abort_writer(self));
        if (!done) return nullptr;
        Py_RETURN_FALSE;
    });
}

// Takes no borrow, unlike the methods. The properties built on it thus answer even while an append
// is under way, for example from the code of the iterable being appended.
stream::StreamWriter& writer_of(PyObject* self) { return *as_writer(self)->writer; }

// Shows a limit that was not set as None, so Python code can tell it from a limit of 0.
PyObject* size_or_none(std::optional<size_t> v) {
    if (!v) Py_RETURN_NONE;
    return PyLong_FromSize_t(*v);
}

PyObject* get_closed(PyObject* self, void*) { return PyBool_FromLong(!writer_of(self).open()); }
PyObject* get_row_count(PyObject* self, void*) { return PyLong_FromSize_t(writer_of(self).row_count()); }
PyObject* get_pending_bytes(PyObject* self, void*) { return PyLong_FromSize_t(writer_of(self).pending_bytes()); }
// Returned as a plain integer, not through size_or_none: this limit always has a value, even when
// the caller gave None and the default applies.
PyObject* get_max_pending_bytes(PyObject* self, void*) {
    return PyLong_FromSize_t(writer_of(self).max_pending_bytes());
}
PyObject* get_max_row_bytes(PyObject* self, void*) { return size_or_none(writer_of(self).max_row_bytes()); }
PyObject* get_max_rows(PyObject* self, void*) { return size_or_none(writer_of(self).max_rows()); }
PyObject* get_max_columns(PyObject* self, void*) { return size_or_none(writer_of(self).max_columns()); }

PyMethodDef METHODS[] = {
    {"append", as_cfunction(writer_append), FASTCALL_FLAGS,
     VD_DOC("append($self, values)",
            "Append one row: a sequence of values, such as a list or tuple (None leaves its column empty). "
            "A str, bytes or dict is not a row and raises TypeError, as does an iterator that is not a "
            "sequence.")},
    {"close", as_cfunction(writer_close), FASTCALL_FLAGS,
     VD_DOC("close($self)", "Finish the file and publish it over the target; nothing when already closed.")},
    {"abort", as_cfunction(writer_abort), FASTCALL_FLAGS,
     VD_DOC("abort($self)", "Discard temporary output without publishing; safe after close or failure.")},
    {"__enter__", writer_enter, METH_NOARGS, VD_DOC("__enter__($self)", "Return the writer itself.")},
    {"__exit__", as_cfunction(writer_exit), FASTCALL_FLAGS,
     VD_DOC("__exit__($self, ty, _value, _tb)",
            "Close the writer (publishing the file) when ty is None, or abort it when the block raised; returns "
            "False, so the exception (ty, _value, _tb) propagates.")},
    {nullptr, nullptr, 0, nullptr},
};

// max_pending_bytes and max_work_bytes are two names for one number, read by the same getter: the
// cumulative limit, which create_stream_bounded takes as max_work_bytes. No entry has a setter, so
// all are read-only.
PyGetSetDef GETSET[] = {
    {"closed", get_closed, nullptr, "Whether this writer has finalized its ZIP and closed.", nullptr},
    {"row_count", get_row_count, nullptr, "Number of rows successfully appended to the temporary ZIP.", nullptr},
    {"pending_bytes", get_pending_bytes, nullptr,
     "Cumulative accepted-value estimate, reset on close; not retained memory.", nullptr},
    {"max_pending_bytes", get_max_pending_bytes, nullptr,
     "Maximum cumulative accepted-value estimate (including per-cell overhead).", nullptr},
    {"max_work_bytes", get_max_pending_bytes, nullptr, "Total admitted work, including already-written rows.",
     nullptr},
    {"max_row_bytes", get_max_row_bytes, nullptr, "Separate per-row estimate in bounded mode; None in legacy mode.",
     nullptr},
    {"max_rows", get_max_rows, nullptr, "Maximum number of rows accepted by this writer.", nullptr},
    {"max_columns", get_max_columns, nullptr, "Maximum number of columns accepted in each row.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// There is no iterator or finalizer slot; a writer that is simply dropped is dealt with in
// writer_dealloc.
PyType_Slot SLOTS[] = {
    {Py_tp_doc, const_cast<char*>(VD_DOC("StreamWriter" STREAM_WRITER_SIGNATURE,
                                         "Write a new single-sheet .xlsx (or .xlsm) file row by row. "
                                         STREAM_WRITER_FILE_DOC STREAM_WRITER_LIMITS_DOC))},
    {Py_tp_new, reinterpret_cast<void*>(writer_tp_new)},
    {Py_tp_dealloc, reinterpret_cast<void*>(writer_dealloc)},
    {Py_tp_methods, METHODS},
    {Py_tp_getset, GETSET},
    {0, nullptr},
};

// The basic size must cover the whole struct, as tp_alloc reserves exactly that for the members
// wrap constructs. Leaving out the base type flag means no Python subclass can exist.
PyType_Spec TYPE_SPEC = {
    "verdamo.StreamWriter",
    sizeof(PyStreamWriter),
    0,
    Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE,
    SLOTS,
};

// Created on first use by whichever comes first, the module setup or a create function, and kept
// for the life of the process. Null means failure, with a Python exception set.
PyTypeObject* stream_writer_type() {
    static PyObject* type = nullptr;
    if (!type) type = PyType_FromSpec(&TYPE_SPEC);
    return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* create_stream(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(CREATE_SIG, args, nargs, kwnames, a)) return nullptr;
        PyTypeObject* type = stream_writer_type();
        if (!type) return nullptr;
        return legacy_writer(type, a);
    });
}

// Uses the same Python class as create_stream; only the stream-layer factory differs, here with a
// separate limit for a single row.
PyObject* create_stream_bounded(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
        BoundArgs a;
        if (!bind_args(BOUNDED_SIG, args, nargs, kwnames, a)) return nullptr;
        PyTypeObject* type = stream_writer_type();
        if (!type) return nullptr;
        // The indices follow BOUNDED_SIG, not writer_params: 1 is max_row_bytes, 2 is
        // max_work_bytes, 3 is max_rows and 4 is max_columns. The factory takes them in that
        // order, and as all four are sizes the compiler would not notice a swap.
        auto size = [&](size_t i) { return static_cast<size_t>(a.u64(i)); };
        return wrap(type, stream::bounded_writer_from_path(a.str(0), size(1), size(2), size(3), size(4)), a.str(0));
    });
}

// Static because the function object made from it goes on pointing at this entry.
PyMethodDef CREATE_STREAM_DEF = {
    "create_stream", as_cfunction(create_stream), FASTCALL_FLAGS,
    VD_DOC("create_stream" STREAM_WRITER_SIGNATURE,
           "Open a StreamWriter with one cumulative estimate limit and optional row and column limits. "
           STREAM_WRITER_FILE_DOC STREAM_WRITER_LIMITS_DOC)};

PyMethodDef CREATE_STREAM_BOUNDED_DEF = {
    "create_stream_bounded", as_cfunction(create_stream_bounded), FASTCALL_FLAGS,
    VD_DOC("create_stream_bounded" STREAM_BOUNDED_SIGNATURE,
           "Append-only output with separate per-row and cumulative work admission limits. "
           STREAM_WRITER_FILE_DOC " max_row_bytes bounds one row's values and max_work_bytes every value written "
           "since the start (56 bytes plus a text's UTF-8 bytes each); max_rows (up to 1048576) and max_columns "
           "(up to 16384) bound the rows and one row's values. A row past a limit raises MemoryError and is not "
           "written; the writer stays open.")};

}  // namespace

// Returns -1 with a Python exception set on failure, the convention for module setup steps. The
// module gets a reference of its own to the class.
int add_stream_writer_class(PyObject* module) {
    PyTypeObject* type = stream_writer_type();
    if (!type) return -1;
    return PyModule_AddObjectRef(module, "StreamWriter", reinterpret_cast<PyObject*>(type));
}

// Hands out the address of the static entry, which keeps the definitions private to this source
// while the module setup can still register them.
PyMethodDef* create_stream_def() { return &CREATE_STREAM_DEF; }
PyMethodDef* create_stream_bounded_def() { return &CREATE_STREAM_BOUNDED_DEF; }

}  // namespace verdamo_binding

// Vm methods on rectangles of cells, merges, hidden lines and sizes.
#include <algorithm>

#include <fmt/format.h>

#include "lib/convert.h"
#include "lib/errors.h"
#include "lib/py_ref.h"
#include "lib/py_vm.h"
#include "lib/vm_sheet_args.h"
#include "reader/cell_refs.h"
#include "types/address.h"
#include "vm/vm.h"

namespace verdamo_binding {

using verdamo_types::MAX_COLS;
using verdamo_types::MAX_ROWS;
using verdamo_types::Variant;
using vm::Rect;

// Turns the optional sheet argument at position i into the key that the model's methods take. On
// nullopt the Python error is already set, so a caller only has to return nullptr. The position
// differs with the signature: 1 in get_range, 2 in set_range, 4 in sort_range.
std::optional<std::string> resolve_sheet_arg(vm::Vm& model, const BoundArgs& a, size_t i) {
    std::optional<std::string_view> name;
    // None leaves name empty, and the model then decides which sheet is meant; a string is passed
    // on as it was given.
    if (!a.is_none(i)) name = a.str(i);
    auto key = model.resolve_sheet_key(name);
    if (!key) {
        raise_failure(FailureKind::Model, key.error());
        return std::nullopt;
    }
    return *key;
}

namespace {

// A whole column ("A:A", "$B:$D") or row ("1:1"), which formulas take but a
// method reading or writing cells cannot: the message says what to give.
std::optional<std::string> whole_line_fault(std::string_view addr) {
    // Text that does not parse here either is no whole line, and the caller falls back on the
    // message it already has.
    const auto r = reader::parse_sqref_piece(addr);
    if (!r) return std::nullopt;
    // "A:A" parses as rows 1 to MAX_ROWS. The test could not tell it from A1 to the last row
    // written out, so the function is meant for an address that validation has already refused.
    // Columns are tested first, so an area that spans the whole sheet is reported as whole
    // columns.
    if (r->first.row == 1 && r->second.row == MAX_ROWS)
        return fmt::format("{} names whole columns: give the rows too, such as A1:A100 (max_row() is the last row "
                           "in use)",
                           addr);
    // The same for "1:1", which parses as columns 1 to MAX_COLS of one row.
    if (r->first.col == 1 && r->second.col == MAX_COLS)
        return fmt::format("{} names whole rows: give the columns too, such as A1:Z1 (max_column() is the last "
                           "column in use)",
                           addr);
    return std::nullopt;
}

}  // namespace

// Every method here that takes an address goes through this function before it looks up the sheet.
// It returns a rectangle inside the sheet, or nullopt with the Python error set. The what text
// only opens the out-of-bounds message.
std::optional<Rect> checked_area(const std::string& addr, std::string_view what) {
    auto r = reader::validate_range_addr(addr);
    if (!r) {
        // The hint about whole lines replaces the parser's own message when it applies; for other
        // malformed text value_or keeps r.error().
        raise_failure(FailureKind::ArgumentValue, whole_line_fault(addr).value_or(r.error()));
        return std::nullopt;
    }
    // Only the last corner is compared: with the corners in order, the first one cannot lie
    // further out.
    if (r->last_row > MAX_ROWS || r->last_col > MAX_COLS) {
        raise_failure(FailureKind::ArgumentValue,
                      fmt::format("{} exceeds sheet bounds (max row {}, max col {}), got row {}, col {}", what,
                                  MAX_ROWS, MAX_COLS, r->last_row, r->last_col));
        return std::nullopt;
    }
    return *r;
}

namespace {

// A template because the model's methods return different result types, and all that is needed of
// them is error(). The null that raise_failure gives is handed on, so callers can report and leave
// in one return statement.
template <typename R>
PyObject* raise_model(const R& r) {
    return raise_failure(FailureKind::Model, r.error());
}

// A written cell keeps no formula record behind: recalculation reads them.
verdamo_types::Status drop_formula_records(vm::Vm& m, const std::string& key, uint32_t row, uint32_t col,
                                           const vm::Rows& rows) {
    // One counter runs over the whole block and does not restart with each row, so many short rows
    // tick as often as one long row: 3 rows of 2 cells count 0 to 5.
    uint64_t n = 0;
    for (size_t i = 0; i < rows.size(); ++i) {
        for (size_t j = 0; j < rows[i].size(); ++j) {
            // A tick that fails leaves the function with the earlier cells already cleared. The
            // caller therefore has to run this inside an edit that can be taken back, as
            // vm_set_range does.
            VD_CHECK(verdamo_types::work_tick_at(n++));
            // The indexes are offsets from the 1-based top left cell: for a block starting at B3,
            // rows[1][2] is row 3+1 and column 2+2, which is D4.
            m.set_formula_entry(key, vm::cell_key(uint32_t(row + i), uint32_t(col + j)), std::nullopt);
        }
    }
    return {};
}

// Every element of an iterable, converted; false with the Python error set.
// A value refused names the place it was meant for: `place(j)` for the j-th
// element, 0-based.
template <typename Place>
bool collect_values(PyObject* iterable, std::vector<Variant>& out, Place place) {
    // An object that cannot be iterated gives null here with Python's TypeError set, which meets
    // the promise made to the caller.
    PyRef it(PyObject_GetIter(iterable));
    if (!it) return false;
    while (PyObject* item = PyIter_Next(it.get())) {
        // PyIter_Next returns a new reference; owned drops it on each way out of the loop body,
        // the early returns included.
        PyRef owned(item);
        Variant v;
        if (!binding_tick(out.size())) return false;
        if (!py_to_variant(item, v)) {
            // The refused value has not been pushed yet, so out.size() is its own index: after two
            // accepted values the third is named by place(2).
            name_refused_place(place(out.size()));
            return false;
        }
        out.push_back(std::move(v));
    }
    // PyIter_Next returns null both at the end and when the iterator raises, and only the error
    // state tells the two apart. Without this test a generator that fails halfway would pass as a
    // short but complete row.
    return !PyErr_Occurred();
}

// ---- Rectangles ----

const Signature GET_RANGE_SIG{"get_range", {Param::str("addr"), Param::str("sheet").or_none()}};

// The address is checked before the sheet is resolved, so when both are wrong the error is about
// the address. Reading needs only a shared borrow, while the writing methods below take an
// exclusive one.
PyObject* vm_get_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(GET_RANGE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        // The corners go in as first row, first column, last row, last column, all four of the
        // same type, so a mixed-up order would compile.
        auto rows = v.model->read_rect(*key, r->first_row, r->first_col, r->last_row, r->last_col);
        if (!rows) return raise_model(rows);
        return grid_to_py(*rows);
    });
}

const Signature SET_RANGE_SIG{"set_range",
                              {Param::str("addr"), Param::value_rows("values"), Param::str("sheet").or_none()}};

// Works in two phases. First all values are pulled out of Python into rows and their shape is
// compared with the address; only then is the model touched. A refused value, a wrong shape or an
// iterator that raises therefore leaves the sheet as it was.
PyObject* vm_set_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SET_RANGE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 2);
        if (!key) return nullptr;
        vm::Rows rows;
        std::vector<size_t> lengths;
        PyRef outer(PyObject_GetIter(a.object(1)));
        if (!outer) return nullptr;
        while (PyObject* item = PyIter_Next(outer.get())) {
            PyRef owned(item);
            // The row is tested before it is iterated, because a str is iterable too and would
            // otherwise be spread over the cells one character at a time. rows.size() is the index
            // of this row, since it has not been added yet.
            if (!binding_tick(rows.size()) ||
                !check_row_of_rows(SET_RANGE_SIG.name, "values", a.object(1), item, rows.size()))
                return nullptr;
            std::vector<Variant> row;
            // The sheet row that this input row is meant for, used to name a refused value: with
            // addr B17:C18, the first value of the second row is B18. The shape is checked only
            // after the loop, so surplus input can be named by a cell beyond addr.
            const uint32_t at = static_cast<uint32_t>(r->first_row + rows.size());
            if (!collect_values(item, row, [&](size_t j) {
                    return verdamo_types::cell_a1(at, static_cast<uint32_t>(r->first_col + j));
                }))
                return nullptr;
            // The length has to be noted before the next line moves the row away.
            lengths.push_back(row.size());
            rows.push_back(std::move(row));
        }
        // Tells an iterator that raised from one that simply ended, as in collect_values.
        if (PyErr_Occurred()) return nullptr;
        // Both corners belong to the range, hence the + 1: A1:C3 gives 3 - 1 + 1 = 3 rows, and a
        // single cell gives 1 by 1. The lengths are kept per row so that ragged input can be told
        // from a block of the wrong size.
        const uint32_t h = r->last_row - r->first_row + 1, w = r->last_col - r->first_col + 1;
        if (auto shape = check_grid_shape(h, w, lengths); !shape)
            return raise_failure(FailureKind::ArgumentValue, shape.error());
        // One edit: stopped anywhere, the write and the records go back.
        auto written = v.model->attempt_edit([&]() -> verdamo_types::Status {
            // VD_CHECK leaves the lambda with the failure, so no record is dropped for a block
            // that was not written.
            VD_CHECK(v.model->write_rect(*key, r->first_row, r->first_col, rows));
            return drop_formula_records(*v.model, *key, r->first_row, r->first_col, rows);
        });
        if (!written) return raise_model(written);
        Py_RETURN_NONE;
    });
}

// Both offsets default to 0, so a caller can move along one axis without naming the other.
const Signature MOVE_RANGE_SIG{"move_range",
                               {Param::str("addr"), Param::i64("rows").default_int(0),
                                Param::i64("cols").default_int(0), Param::str("sheet").or_none()}};

// The destination is worked out in signed 64-bit numbers and checked against the sheet on all four
// sides before anything is narrowed to the unsigned type the model takes. Whether the move would
// cut a merge or a table is left to the model.
PyObject* vm_move_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(MOVE_RANGE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        // Clamping to twice the sheet's size cannot turn a bad offset into a good one: from row 5,
        // an offset of minus a million million becomes -2 * MAX_ROWS, and the sum is still far
        // below 1.
        const int64_t dr = a.i64(1), dc = a.i64(2);
        // Offsets are clamped first so the sums cannot overflow.
        const int64_t cr = std::clamp<int64_t>(dr, -int64_t(MAX_ROWS) * 2, int64_t(MAX_ROWS) * 2);
        const int64_t cc = std::clamp<int64_t>(dc, -int64_t(MAX_COLS) * 2, int64_t(MAX_COLS) * 2);
        // The first corner is the one that can leave at the top or left. For A3:B4, rows=-2 lands
        // on row 1 and is accepted, while rows=-3 gives 0 and is refused.
        if (int64_t(r->first_row) + cr < 1 || int64_t(r->first_col) + cc < 1)
            return raise_failure(FailureKind::ArgumentValue,
                                 "move destination is out of bounds (row/col must stay >= 1)");
        // The last corner is the one that can leave at the bottom or right, so the size of the
        // range counts here: a range ending in the last row cannot move down at all.
        if (int64_t(r->last_row) + cr > MAX_ROWS || int64_t(r->last_col) + cc > MAX_COLS)
            return raise_failure(FailureKind::ArgumentValue,
                                 fmt::format("move destination exceeds sheet bounds (max row {}, max col {})",
                                             MAX_ROWS, MAX_COLS));
        auto key = resolve_sheet_arg(*v.model, a, 3);
        if (!key) return nullptr;
        // The checks above put both sums between 1 and the sheet's maximum, so the casts lose
        // nothing. Only the new top left corner is passed, as the size does not change. A move by
        // 0 and 0 goes to the model like any other.
        if (auto moved = v.model->move_range_on_sheet(*key, *r, uint32_t(r->first_row + cr),
                                                      uint32_t(r->first_col + cc));
            !moved)
            return raise_model(moved);
        Py_RETURN_NONE;
    });
}

const Signature SORT_RANGE_SIG{"sort_range",
                               {Param::str("addr"), Param::col("key_col"), Param::flag("descending").default_bool(false),
                                Param::flag("header").default_bool(false), Param::str("sheet").or_none()}};

// Checks the address, then the key column against it, then the sheet, and leaves the sort itself
// to the model.
PyObject* vm_sort_range(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(SORT_RANGE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        const uint32_t key_col = a.u32(1);
        // key_col counts from the sheet's column A, not from the range's first column: for C2:E9
        // it may be 3 to 5, and 1 is refused, not read as C.
        if (key_col < r->first_col || key_col > r->last_col)
            return raise_failure(FailureKind::ArgumentValue,
                                 fmt::format("key_col {} is outside the range's column span {}..={}", key_col,
                                             r->first_col, r->last_col));
        auto key = resolve_sheet_arg(*v.model, a, 4);
        if (!key) return nullptr;
        // Positions 2 and 3 are descending and header. Both are flags, so swapping them here or in
        // the signature would compile and sort differently.
        if (auto sorted = v.model->sort_range_on_sheet(*key, *r, key_col, a.flag(2), a.flag(3)); !sorted)
            return raise_model(sorted);
        Py_RETURN_NONE;
    });
}

// The order is min_row, max_row, min_col, max_col, so the two upper bounds sit at positions 1 and
// 3. Only these two and sheet admit None.
const Signature ITER_ROWS_SIG{"iter_rows",
                              {Param::row("min_row").default_uint(1), Param::row("max_row").or_none(),
                               Param::col("min_col").default_uint(1), Param::col("max_col").or_none(),
                               Param::str("sheet").or_none()}};
// Sharing the parameter list is what lets iterate read both methods' arguments at the same
// positions. Objects in one source file are initialized in the order they are defined, so this
// line has to stay below ITER_ROWS_SIG.
const Signature ITER_COLS_SIG{"iter_cols", ITER_ROWS_SIG.params};

// The common body of iter_rows and iter_cols; by_rows selects the signature and the model call.
// The whole grid is built before returning, which is why both give a list and not a Python
// iterator.
PyObject* iterate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool by_rows) {
    return with_vm_long(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(by_rows ? ITER_ROWS_SIG : ITER_COLS_SIG, args, nargs, kwnames, a)) return nullptr;
        auto opt_u32 = [&](size_t i) -> std::optional<uint32_t> {
            if (a.is_none(i)) return std::nullopt;
            return a.u32(i);
        };
        // An omitted upper bound stays an empty optional and is not filled in here, because the
        // sheet it would depend on has not been resolved yet.
        const std::optional<uint32_t> max_row = opt_u32(1), max_col = opt_u32(3);
        auto key = resolve_sheet_arg(*v.model, a, 4);
        if (!key) return nullptr;
        // Both calls take the bounds in the same order, rows before columns; only the grid that
        // comes back differs, its outer level being rows in one case and columns in the other.
        auto grid = by_rows ? v.model->iter_rows_values(*key, a.u32(0), max_row, a.u32(2), max_col)
                            : v.model->iter_cols_values(*key, a.u32(0), max_row, a.u32(2), max_col);
        if (!grid) return raise_model(grid);
        return grid_to_py(*grid);
    });
}

PyObject* vm_iter_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return iterate(self, args, nargs, kwnames, true);
}

PyObject* vm_iter_cols(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return iterate(self, args, nargs, kwnames, false);
}

const Signature APPEND_ROW_SIG{"append_row", {Param::value_row("values"), Param::str("sheet").or_none()}};

// The values are read before the sheet argument is resolved for the write, so a value no cell can
// hold is reported ahead of an unknown sheet name. The row number returned is the one the model
// chose, not the one worked out in place.
PyObject* vm_append_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(APPEND_ROW_SIG, args, nargs, kwnames, a)) return nullptr;
        std::vector<Variant> values;
        // The row is the sheet's next one; a sheet that does not exist names
        // the column alone (its own error comes once the values are read).
        auto place = [&](size_t j) {
            // Appended values start in column A, so the 0-based j becomes column 1 + j: j = 2 is
            // C. This lambda runs only for a refused value, so good input pays nothing for the
            // lookups.
            const auto col = static_cast<uint32_t>(1 + j);
            std::optional<std::string_view> name;
            if (!a.is_none(1)) name = a.str(1);
            auto key = v.model->resolve_sheet_key(name);
            if (!key) return fmt::format("column {}", verdamo_types::xlsx_col_letters(col));
            // The row is the model's append cursor if it has one, else the one below the used
            // range, else 1. With no cursor and a used range ending in row 7, a bad third value is
            // named C8.
            uint32_t at = 1;
            if (auto cursor = v.model->append_row(*key)) at = *cursor;
            else if (auto used = v.model->sheet_used_range(*key)) at = used->last_row + 1;
            return verdamo_types::cell_a1(at, col);
        };
        if (!collect_values(a.object(0), values, place)) return nullptr;
        // With no values there would be no cell to write and no row number to return.
        if (values.empty()) return raise_failure(FailureKind::ArgumentValue, "append_row: values must not be empty");
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        // Taken before the call, so the loop below does not depend on what append_row_values
        // leaves in the vector.
        const size_t width = values.size();
        auto row = v.model->append_row_values(*key, values);
        if (!row) return raise_model(row);
        // Runs only once the row is written, and over exactly the cells written: three values
        // clear the records of columns 1 to 3 in that row.
        for (size_t j = 0; j < width; ++j)
            v.model->set_formula_entry(*key, vm::cell_key(*row, uint32_t(1 + j)), std::nullopt);
        return PyLong_FromUnsignedLong(*row);
    });
}

const Signature CELLS_DF_SIG{"cells_df", {}};

// Goes over the stored cells twice: once to find how far they reach, then to place them in a dense
// grid. The grid becomes the frame's data, with row and column labels that count from 1.
PyObject* vm_cells_df(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm_long(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(CELLS_DF_SIG, args, nargs, kwnames, a)) return nullptr;
        // pandas is imported when the method is called, so the rest of the module works without
        // it.
        PyRef pandas(PyImport_ImportModule("pandas"));
        if (!pandas) {
            // Python's own import error is dropped first, so that the one raised next, which says
            // how to install pandas, takes its place.
            PyErr_Clear();
            return raise_failure(FailureKind::Import,
                                 "pandas is required for cells_df(); install it with: pip install pandas");
        }
        PyRef frame(PyObject_GetAttrString(pandas.get(), "DataFrame"));
        if (!frame) return nullptr;
        auto map = v.model->cells();
        if (!map) return raise_model(map);
        // Answered before the sizing below, which would otherwise end with a grid of no rows and
        // no columns.
        if ((*map)->empty()) return PyObject_CallNoArgs(frame.get());
        // The grid runs from A1 to the highest row and the highest column, which may come from
        // different cells. A lone value in C5 makes 5 rows by 3 columns, so 15 cells.
        uint32_t rows = 0, cols = 0;
        for (const auto& e : **map) {
            rows = std::max(rows, e.row());
            cols = std::max(cols, e.col());
        }
        // Multiplied in 64 bits because a full sheet, 1,048,576 by 16,384, has over 17 thousand
        // million cells, more than 32 bits hold. The limit is tested before the grid is allocated:
        // two cells far apart are cheap to store but need a huge dense grid.
        const uint64_t cells = uint64_t(rows) * cols;
        if (cells > vm::MAX_READ_CELLS)
            return raise_failure(FailureKind::ArgumentValue,
                                 fmt::format(limits::RANGE_OPERATION_CELLS.message, "read", cells,
                                             vm::MAX_READ_CELLS));
        // Cells that the map does not hold keep the default Variant they are created with here.
        vm::Rows grid(rows, std::vector<Variant>(cols));
        // Sheet numbers start at 1 and vector indexes at 0, so C5 goes to grid[4][2]. The first
        // pass took the maximum over these same entries, so no index falls outside.
        for (const auto& e : **map) grid[e.row() - 1][e.col() - 1] = e.cell.value;
        PyRef data(grid_to_py(grid));
        if (!data) return nullptr;
        PyRef kwargs(PyDict_New());
        PyRef columns(PyList_New(0)), index(PyList_New(0));
        if (!kwargs || !columns || !index) return nullptr;
        // Without explicit labels pandas would number from 0, and df.loc[row, col] would be one
        // off from the sheet's own row and column numbers.
        for (uint32_t c = 1; c <= cols; ++c)
            if (!list_append_new(columns.get(), PyLong_FromUnsignedLong(c))) return nullptr;
        for (uint32_t r = 1; r <= rows; ++r)
            if (!list_append_new(index.get(), PyLong_FromUnsignedLong(r))) return nullptr;
        // The dict takes references of its own, so columns and index still belong to their PyRef
        // and are released there.
        if (PyDict_SetItemString(kwargs.get(), "columns", columns.get()) != 0 ||
            PyDict_SetItemString(kwargs.get(), "index", index.get()) != 0)
            return nullptr;
        // DataFrame gets the grid as its one positional argument. PyTuple_Pack also adds its own
        // reference, so data is not released here.
        PyRef pos(PyTuple_Pack(1, data.get()));
        if (!pos) return nullptr;
        return PyObject_Call(frame.get(), pos.get(), kwargs.get());
    });
}

const Signature MAX_ROW_SIG{"max_row", {Param::str("sheet").or_none()}};
const Signature MAX_COLUMN_SIG{"max_column", {Param::str("sheet").or_none()}};
const Signature DIMENSION_SIG{"calculate_dimension", {Param::str("sheet").or_none()}};

// Selects which part of the used range used_extent returns, and with it the signature to bind
// against.
enum class Extent : uint8_t { Row, Column, Dimension };

// The common body of max_row, max_column and calculate_dimension, which ask the model the same
// question. Each has its own signature, so binding works with the name of the method that was
// called.
PyObject* used_extent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, Extent what) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        const Signature& sig = what == Extent::Row ? MAX_ROW_SIG : what == Extent::Column ? MAX_COLUMN_SIG : DIMENSION_SIG;
        BoundArgs a;
        if (!bind_args(sig, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        auto used = v.model->sheet_used_range(*key);
        // A sheet with nothing in use is no error: the three methods return None for it, while an
        // unknown sheet has already raised above.
        if (!used) Py_RETURN_NONE;
        switch (what) {
        case Extent::Row: return PyLong_FromUnsignedLong(used->last_row);
        case Extent::Column: return PyLong_FromUnsignedLong(used->last_col);
        case Extent::Dimension:
            // Both corners are written even when they are the same cell: a sheet that uses only B2
            // gives "B2:B2".
            return unicode_from(verdamo_types::cell_a1(used->first_row, used->first_col) + ":" +
                                verdamo_types::cell_a1(used->last_row, used->last_col));
        }
        // Each enumerator returns inside the switch; this line only closes the path after it.
        Py_RETURN_NONE;
    });
}

PyObject* vm_max_row(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return used_extent(self, args, nargs, kwnames, Extent::Row);
}
PyObject* vm_max_column(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return used_extent(self, args, nargs, kwnames, Extent::Column);
}
PyObject* vm_calculate_dimension(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return used_extent(self, args, nargs, kwnames, Extent::Dimension);
}

// ---- Merges ----

const Signature MERGE_SIG{"merge_cells", {Param::str("addr"), Param::str("sheet").or_none()}};
// Has the same parameters in the same order as MERGE_SIG, so the shared body can read address and
// sheet at positions 0 and 1 for both.
const Signature UNMERGE_SIG{"unmerge_cells", {Param::str("addr"), Param::str("sheet").or_none()}};

// The flag selects the signature and the model call. Whether the rectangle overlaps a merge, or
// matches one to remove, is for the model to judge; its refusal is raised as a model error.
PyObject* merge_or_unmerge(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool merge) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(merge ? MERGE_SIG : UNMERGE_SIG, args, nargs, kwnames, a)) return nullptr;
        auto r = checked_area(a.str(0));
        if (!r) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        auto done = merge ? v.model->merge_cells(*key, *r) : v.model->unmerge_cells(*key, *r);
        if (!done) return raise_model(done);
        Py_RETURN_NONE;
    });
}

PyObject* vm_merge_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return merge_or_unmerge(self, args, nargs, kwnames, true);
}
PyObject* vm_unmerge_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return merge_or_unmerge(self, args, nargs, kwnames, false);
}

const Signature MERGED_SIG{"merged_cells", {Param::str("sheet").or_none()}};

// Reads the model's stored merges directly and turns each one into A1 text, in the order in which
// they are stored.
PyObject* vm_merged_cells(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(MERGED_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        PyRef list(PyList_New(0));
        if (!list) return nullptr;
        // Uses find because this is a read under a shared borrow and must not add an entry for the
        // sheet. A sheet with no entry gives an empty list, not None.
        if (auto it = v.model->merges.find(*key); it != v.model->merges.end()) {
            for (const auto& m : it->second) {
                // A merge is stored as two corner pairs. They are flattened by position, so this
                // line depends on the order of the fields in Rect.
                const Rect r{m.first.first, m.first.second, m.second.first, m.second.second};
                if (!list_append_new(list.get(), unicode_from(reader::merge_rect_to_a1(r)))) return nullptr;
            }
        }
        // release hands the reference to Python; returning list.get() would let the PyRef drop the
        // list on the way out.
        return list.release();
    });
}

// ---- Hidden lines and sizes ----

const Signature HIDDEN_ROWS_SIG{"hidden_rows", {Param::str("sheet").or_none()}};
const Signature HIDDEN_COLS_SIG{"hidden_columns", {Param::str("sheet").or_none()}};

// The common body of hidden_rows and hidden_columns. The count is known up front, so the list is
// created at full size and filled by index, not grown as in vm_merged_cells.
PyObject* hidden(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool rows) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(rows ? HIDDEN_ROWS_SIG : HIDDEN_COLS_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 0);
        if (!key) return nullptr;
        const std::vector<uint32_t> lines =
            rows ? v.model->hidden_rows_on_sheet(*key) : v.model->hidden_columns_on_sheet(*key);
        PyRef list(PyList_New(Py_ssize_t(lines.size())));
        if (!list) return nullptr;
        for (size_t i = 0; i < lines.size(); ++i) {
            PyObject* n = PyLong_FromUnsignedLong(lines[i]);
            // Leaving here is fine with the list half filled: its remaining slots are null, and
            // Python skips those when it frees the list.
            if (!n) return nullptr;
            // PyList_SET_ITEM takes over the reference to n, so n must not be put into a PyRef or
            // released here.
            PyList_SET_ITEM(list.get(), Py_ssize_t(i), n);
        }
        return list.release();
    });
}

PyObject* vm_hidden_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return hidden(self, args, nargs, kwnames, true);
}
PyObject* vm_hidden_columns(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return hidden(self, args, nargs, kwnames, false);
}

const Signature SET_ROW_HIDDEN_SIG{"set_row_hidden", {Param::row("row"), Param::flag("hidden").default_bool(true),
                                                      Param::str("sheet").or_none()}};
// Matches SET_ROW_HIDDEN_SIG position by position: the line number first, then the flag, then the
// sheet. Only the kind of the first parameter differs, col against row.
const Signature SET_COL_HIDDEN_SIG{"set_column_hidden", {Param::col("col"), Param::flag("hidden").default_bool(true),
                                                         Param::str("sheet").or_none()}};

// Here rows says which kind of line is meant, and a.flag(1) whether to hide or show it; the flag
// defaults to true, so a bare call hides. The change needs an exclusive borrow, unlike the listing
// in hidden.
PyObject* set_hidden(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool rows) {
    return with_vm(self, BorrowKind::Exclusive, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(rows ? SET_ROW_HIDDEN_SIG : SET_COL_HIDDEN_SIG, args, nargs, kwnames, a)) return nullptr;
        const uint32_t line = a.u32(0);
        auto key = resolve_sheet_arg(*v.model, a, 2);
        if (!key) return nullptr;
        if (rows) {
            v.model->set_row_hidden_on_sheet(*key, line, a.flag(1));
        } else {
            v.model->set_column_hidden_on_sheet(*key, line, a.flag(1));
        }
        Py_RETURN_NONE;
    });
}

PyObject* vm_set_row_hidden(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return set_hidden(self, args, nargs, kwnames, true);
}
PyObject* vm_set_column_hidden(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return set_hidden(self, args, nargs, kwnames, false);
}

const Signature ROW_HEIGHT_SIG{"row_height", {Param::row("row"), Param::str("sheet").or_none()}};
// Uses Param::col where ROW_HEIGHT_SIG uses Param::row; both are read with a.u32(0), so size_of
// can serve the two.
const Signature COLUMN_WIDTH_SIG{"column_width", {Param::col("col"), Param::str("sheet").or_none()}};

// The common body of row_height and column_width: it picks the model call by the flag and returns
// a float, or None when the model has no size for that line.
PyObject* size_of(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, bool rows) {
    return with_vm(self, BorrowKind::Shared, [&](PyVm& v) -> PyObject* {
        BoundArgs a;
        if (!bind_args(rows ? ROW_HEIGHT_SIG : COLUMN_WIDTH_SIG, args, nargs, kwnames, a)) return nullptr;
        auto key = resolve_sheet_arg(*v.model, a, 1);
        if (!key) return nullptr;
        auto size = rows ? v.model->row_height_on_sheet(*key, a.u32(0)) : v.model->column_width_on_sheet(*key, a.u32(0));
        // Tests whether a size is there, not whether it is zero: a stored size of 0 is still
        // returned as 0.0.
        if (!size) Py_RETURN_NONE;
        return PyFloat_FromDouble(*size);
    });
}

PyObject* vm_row_height(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return size_of(self, args, nargs, kwnames, true);
}
PyObject* vm_column_width(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
    return size_of(self, args, nargs, kwnames, false);
}

}  // namespace

// Stands outside the unnamed namespace so that other source files can refer to it. Python keeps
// pointers into the array, so it must live as long as the type that uses it. as_cfunction fits the
// four-parameter functions to the table's pointer type, and FASTCALL_FLAGS has to describe their
// real parameters. The names repeat those in the signatures above and have to be changed together
// with them. The null row marks the end.
PyMethodDef VM_RANGE_METHODS[] = {
    {"get_range", as_cfunction(vm_get_range), FASTCALL_FLAGS,
     VD_DOC("get_range($self, addr, sheet=None)",
            "The values of one rectangle of cells, as a list of rows (lists), top to bottom and left to right.\n\n"
            "addr is A1 text with both corners (\"A1:C10\") or one cell (\"B2\"), '$' allowed; a whole column "
            "or row (\"A:A\", \"1:1\") raises ValueError, as does more than one area. " SHEET_ARG_DOC "\n\n"
            "Returns [[value, ...], ...], one list per row even for one cell ([[5]]); an empty cell is None, a "
            "number int or float, a whole day that a date function gave a datetime.date, an error value an "
            "ExcelError.")},
    {"set_range", as_cfunction(vm_set_range), FASTCALL_FLAGS,
     VD_DOC("set_range($self, addr, values, sheet=None)",
            "Write a block of values into one rectangle of cells, as one undo step; returns None.\n\n"
            "addr is A1 text with both corners (\"A1:C3\") or one cell, as get_range takes it. values is a "
            "sequence of rows, each a sequence of values (a list of lists, or df.values.tolist()), with as many "
            "rows and columns as addr: another shape raises ValueError \"shape mismatch: range expects RxC, got "
            "RxC\", rows of different lengths \"ragged input: ...\". A str, bytes or dict is not a row "
            "(TypeError). " SHEET_ARG_DOC "\n\n"
            "Each value is written as set_cell writes it: None empties the cell, a str stays text (\"=1+1\" "
            "too; formulas go through set_cell_formula), a formula the cell held goes. A value no cell holds "
            "(NaN, a date, bytes) raises naming its cell (\"B17: cell value must be a finite number, not nan\") "
            "and nothing of the block is written.")},
    {"move_range", as_cfunction(vm_move_range), FASTCALL_FLAGS,
     VD_DOC("move_range($self, addr, rows=0, cols=0, sheet=None)",
            "Move the rectangle addr (A1 text) by rows down and cols right (negative: up and left), with the "
            "formula references, names, tables, validations and cell formats that point into it; returns None. "
            "A move that would cut a merge, a table or an array formula, or leave the sheet, raises ValueError "
            "and changes nothing. " SHEET_ARG_DOC "\n\n"
            "A spilled array moves whole, or its formula alone (spilling again where it lands);\n"
            "a range holding only part of one is refused, naming the spill.")},
    {"sort_range", as_cfunction(vm_sort_range), FASTCALL_FLAGS,
     VD_DOC("sort_range($self, addr, key_col, descending=False, header=False, sheet=None)",
            "Sort the rows of the range addr by the sheet column key_col (stable), as one undo step; returns None.\n\n"
            "key_col is a sheet column inside the range. descending=True sorts from the largest. With header=True the "
            "range's first row stays\n"
            "where it is. Formulas move with their rows (relative references follow), and so do the\n"
            "cells' number formats: a date keeps showing as one; fonts, fills and borders stay.\n\n"
            "A table's header and totals rows stay where they are: over a table's rows the sort orders\n"
            "its data rows alone (with header=False too), and a range holding a table's header or totals\n"
            "row and rows outside the table is refused, naming the table.\n\n"
            "Merged cells move with their rows when all are one size and merge every sorted\n"
            "row (or block of rows) alike; otherwise the sort is refused, naming a merge.\n\n"
            "A sort cannot keep a spilled array whole (it moves the formula's row, not the cells\n"
            "it spills into): rows holding any cell of one are refused, naming the spill.\n\n" SHEET_ARG_DOC)},
    {"iter_rows", as_cfunction(vm_iter_rows), FASTCALL_FLAGS,
     VD_DOC("iter_rows($self, min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)",
            "The values of the rows min_row to max_row, columns min_col to max_col, as a list of rows (lists); "
            "a list, not an iterator.\n\n"
            "min_row and min_col start at 1 (not at the first used cell); max_row=None ends at the last used "
            "row and max_col=None at the last used column of the sheet, so iter_rows() is the sheet from A1 "
            "to its last used cell. Bounds are 1 to 1,048,576 (rows) and 1 to 16,384 (columns). " SHEET_ARG_DOC
            "\n\n"
            "Returns [] on an empty sheet when max_row is None, and when max_row < min_row or max_col < "
            "min_col; values as get_range gives them, None for an empty cell.")},
    {"iter_cols", as_cfunction(vm_iter_cols), FASTCALL_FLAGS,
     VD_DOC("iter_cols($self, min_row=1, max_row=None, min_col=1, max_col=None, sheet=None)",
            "As iter_rows, column by column: a list of columns min_col to max_col, each the values of rows "
            "min_row to max_row from top to bottom; max_row and max_col None end at the used range. "
            SHEET_ARG_DOC)},
    {"append_row", as_cfunction(vm_append_row), FASTCALL_FLAGS,
     VD_DOC("append_row($self, values, sheet=None)",
            "Write values (a sequence, from column A on) into the row below the sheet's last used row, as one "
            "undo step, and return that row's number (1 on an empty sheet). " SHEET_ARG_DOC)},
    {"cells_df", as_cfunction(vm_cells_df), FASTCALL_FLAGS,
     VD_DOC("cells_df($self)",
            "The active sheet's cells as a pandas DataFrame: rows indexed 1 to the last stored row, columns "
            "named 1 to the last stored column (ints, as cells() numbers them), None where a cell is empty; "
            "df.loc[row, col] is get_cell(row, col). An empty sheet gives an empty DataFrame. It takes no "
            "arguments: for another sheet, set_sheet() it first, or build one from get_range(). ImportError "
            "when pandas is not installed.")},
    {"max_row", as_cfunction(vm_max_row), FASTCALL_FLAGS,
     VD_DOC("max_row($self, sheet=None)", "The highest used row, or None on an empty sheet. " SHEET_ARG_DOC)},
    {"max_column", as_cfunction(vm_max_column), FASTCALL_FLAGS,
     VD_DOC("max_column($self, sheet=None)", "The highest used column, or None on an empty sheet. " SHEET_ARG_DOC)},
    {"calculate_dimension", as_cfunction(vm_calculate_dimension), FASTCALL_FLAGS,
     VD_DOC("calculate_dimension($self, sheet=None)",
            "The used range as \"B2:D10\" (from the smallest used row and column), or None on an empty sheet. "
            SHEET_ARG_DOC)},
    {"merge_cells", as_cfunction(vm_merge_cells), FASTCALL_FLAGS,
     VD_DOC("merge_cells($self, addr, sheet=None)",
            "Merge the range addr (A1 text); it may not overlap another merge. Returns None. " SHEET_ARG_DOC)},
    {"unmerge_cells", as_cfunction(vm_unmerge_cells), FASTCALL_FLAGS,
     VD_DOC("unmerge_cells($self, addr, sheet=None)",
            "Remove the merge whose range is addr (A1 text). Returns None. " SHEET_ARG_DOC)},
    {"merged_cells", as_cfunction(vm_merged_cells), FASTCALL_FLAGS,
     VD_DOC("merged_cells($self, sheet=None)", "The merged ranges as A1 texts (\"A1:B2\"), in order. " SHEET_ARG_DOC)},
    {"hidden_rows", as_cfunction(vm_hidden_rows), FASTCALL_FLAGS,
     VD_DOC("hidden_rows($self, sheet=None)", "The hidden row numbers, ascending. " SHEET_ARG_DOC)},
    {"hidden_columns", as_cfunction(vm_hidden_columns), FASTCALL_FLAGS,
     VD_DOC("hidden_columns($self, sheet=None)", "The hidden column numbers, ascending. " SHEET_ARG_DOC)},
    {"set_row_hidden", as_cfunction(vm_set_row_hidden), FASTCALL_FLAGS,
     VD_DOC("set_row_hidden($self, row, hidden=True, sheet=None)",
            "Hide the row (hidden=True) or show it (hidden=False); returns None. " SHEET_ARG_DOC)},
    {"set_column_hidden", as_cfunction(vm_set_column_hidden), FASTCALL_FLAGS,
     VD_DOC("set_column_hidden($self, col, hidden=True, sheet=None)",
            "Hide the column col (hidden=True) or show it (hidden=False); returns None. " SHEET_ARG_DOC)},
    {"row_height", as_cfunction(vm_row_height), FASTCALL_FLAGS,
     VD_DOC("row_height($self, row, sheet=None)",
            "The row's height in points as the loaded file gives it (customHeight or not), or None. " SHEET_ARG_DOC)},
    {"column_width", as_cfunction(vm_column_width), FASTCALL_FLAGS,
     VD_DOC("column_width($self, col, sheet=None)",
            "The width of the column col in characters as the loaded file gives it (customWidth or not), or None. "
            SHEET_ARG_DOC)},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace verdamo_binding

#pragma once
// The one value type of cells, formula results and VBA variables, with the
// spreadsheet error codes, the stored cell and the spill rectangle.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "types/result.h"

namespace verdamo_types {

// The seven classic error values, then those of spilled arrays and of data
// that is not there yet.
enum class ExcelError : uint8_t {
    DivZero = 0,
    NA = 1,
    Value = 2,
    Ref = 3,
    Name = 4,
    Num = 5,
    Null = 6,
    Spill = 7,        // #SPILL!
    Calc = 8,         // #CALC!
    GettingData = 9,  // #GETTING_DATA
};

inline constexpr size_t EXCEL_ERROR_KINDS = 10;  // ExcelError's values are 0 .. EXCEL_ERROR_KINDS-1
std::string_view error_literal(ExcelError e);  // "#DIV/0!" ...
std::string_view error_name(ExcelError e);     // "DivZero" ... (debug text)
// Exact, case-sensitive, untrimmed match of one of the literals.
std::optional<ExcelError> error_from_str(std::string_view s);
// The number the spreadsheets give an error (ERROR.TYPE): #NULL! 1, #DIV/0! 2,
// #VALUE! 3, #REF! 4, #NAME? 5, #NUM! 6, #N/A 7, #GETTING_DATA 8, #SPILL! 9,
// #CALC! 14. Sorts order errors by it.
int64_t error_type_code(ExcelError e);

// Owning pointer with value semantics: keeps the large kinds out of line so a
// Variant stays the size of a string.
template <typename T>
class Box {
public:
    Box() : p_(std::make_unique<T>()) {}
    Box(T v) : p_(std::make_unique<T>(std::move(v))) {}
    Box(const Box& o) : p_(std::make_unique<T>(o.get())) {}
    Box(Box&&) noexcept = default;
    Box& operator=(const Box& o) {
        if (this != &o) p_ = std::make_unique<T>(o.get());
        return *this;
    }
    Box& operator=(Box&&) noexcept = default;

    // A moved-from box reads as an empty value instead of crashing.
    const T& get() const { return p_ ? *p_ : empty(); }
    T& get() {
        if (!p_) p_ = std::make_unique<T>();
        return *p_;
    }
    const T& operator*() const { return get(); }
    T& operator*() { return get(); }
    const T* operator->() const { return &get(); }
    T* operator->() { return &get(); }

    friend bool operator==(const Box& a, const Box& b) { return a.get() == b.get(); }

private:
    static const T& empty() {
        static const T e{};
        return e;
    }
    std::unique_ptr<T> p_;
};

struct Variant;

struct Empty {
    friend bool operator==(const Empty&, const Empty&) = default;
};
struct Null {
    friend bool operator==(const Null&, const Null&) = default;
};
// Whole-day serial of the 1900 date system.
struct Date {
    int64_t serial = 0;
    friend bool operator==(const Date&, const Date&) = default;
};

struct ArrayTail;

// Row-major values with their shape; a plain list is 1 row x n.
struct Array {
    uint64_t rows = 1;
    uint64_t cols = 0;
    std::vector<Variant> values;
    // Set only inside the formula evaluator (formula/eval/tail.h), on an
    // array whose last rows (or columns) are all alike, such as a whole
    // column read past the sheet's used rows: they are kept once, and
    // `values` holds the rows (columns) before them. Every array that leaves
    // the evaluator has them written out and no tail.
    std::shared_ptr<const ArrayTail> tail;
    // Set by the worksheet functions that build an array out of cells
    // (UNIQUE, FILTER, SORT, VSTACK, TOCOL, ...): its Empty elements are
    // entries of that array, which COUNTA counts, where a blank cell read
    // through a reference is not. Every other reading of them is a blank's.
    // Not part of the value: equality ignores it.
    bool blanks_are_entries = false;

    static Array list(std::vector<Variant> v);
    static Array shaped(uint64_t rows, uint64_t cols, std::vector<Variant> v);
    friend bool operator==(const Array&, const Array&);
};

// The rows (or, `by_columns`, the columns) of an array from `kept` on:
// each is `line`, one row of `cols` values (one column of `rows` values).
struct ArrayTail {
    bool by_columns = false;
    uint64_t kept = 0;
    std::vector<Variant> line;
    friend bool operator==(const ArrayTail&, const ArrayTail&);
};

struct ArrayBound {
    int64_t lower = 0;
    int64_t upper = -1;
    // upper - lower + 1, or 0 when upper < lower.
    uint64_t len() const;
    friend bool operator==(const ArrayBound&, const ArrayBound&) = default;
};

struct VbaArray {
    std::vector<ArrayBound> bounds;
    std::vector<Variant> elements;
    // Declared with its bounds (Dim a(3)): Erase empties its elements and
    // keeps it sized, where it releases a dynamic array.
    bool fixed = false;
    // The type its elements were declared or made with, as the interpreter
    // codes declared types (0: Variant): Dim a() As String, Split's result.
    // An array declared with a type takes a whole array of that type only.
    // Not part of equality, which compares bounds and elements.
    uint8_t element_tag = 0;

    static Result<VbaArray> new_zeroed(std::vector<ArrayBound> bounds);
    static VbaArray from_vec(std::vector<Variant> values);
    static Result<size_t> linear_index_for(const std::vector<ArrayBound>& bounds,
                                           const std::vector<int64_t>& indices);
    Result<size_t> linear_index(const std::vector<int64_t>& indices) const;
    Result<const Variant*> get(const std::vector<int64_t>& indices) const;
    Result<int64_t> lbound(uint32_t d) const;
    Result<int64_t> ubound(uint32_t d) const;
    friend bool operator==(const VbaArray&, const VbaArray&);
};

struct RecordField;
// A VBA user-defined type value: member name to value.
struct Record {
    std::vector<RecordField> fields;
    const Variant* find(std::string_view name) const;
    Variant* find(std::string_view name);
    void set(std::string name, Variant v);
    friend bool operator==(const Record&, const Record&);
};

using VariantBase = std::variant<int64_t, double, std::string, bool, Date, ExcelError, Empty, Null,
                                 Box<Array>, Box<VbaArray>, Box<Record>>;

struct Variant : VariantBase {
    enum class Kind : uint8_t { Integer, Float, Str, Boolean, Date, Error, Empty, Null, Array, VbaArray, Record };

    Variant() : VariantBase(std::in_place_type<Empty>) {}
    using VariantBase::VariantBase;
    using VariantBase::operator=;
    Variant(Array a) : VariantBase(std::in_place_type<Box<Array>>, std::move(a)) {}
    Variant(VbaArray a) : VariantBase(std::in_place_type<Box<VbaArray>>, std::move(a)) {}
    // Defined below RecordField: a record's fields must be complete first.
    Variant(Record r);

    Kind kind() const { return static_cast<Kind>(index()); }
    bool is_integer() const { return index() == 0; }
    bool is_float() const { return index() == 1; }
    bool is_str() const { return index() == 2; }
    bool is_bool() const { return index() == 3; }
    bool is_date() const { return index() == 4; }
    bool is_error() const { return index() == 5; }
    bool is_empty() const { return index() == 6; }
    bool is_null() const { return index() == 7; }
    bool is_array() const { return index() == 8; }
    bool is_vba_array() const { return index() == 9; }
    bool is_record() const { return index() == 10; }

    // Unchecked accessors: call only after testing the kind.
    int64_t as_int() const { return std::get<0>(*this); }
    double as_float() const { return std::get<1>(*this); }
    const std::string& as_str() const { return std::get<2>(*this); }
    std::string& as_str() { return std::get<2>(*this); }
    bool as_bool() const { return std::get<3>(*this); }
    Date as_date() const { return std::get<4>(*this); }
    ExcelError as_error() const { return std::get<5>(*this); }
    const Array& as_array() const { return *std::get<8>(*this); }
    Array& as_array() { return *std::get<8>(*this); }
    const VbaArray& as_vba_array() const { return *std::get<9>(*this); }
    VbaArray& as_vba_array() { return *std::get<9>(*this); }
    const Record& as_record() const { return *std::get<10>(*this); }
    Record& as_record() { return *std::get<10>(*this); }

    static Variant empty() { return Variant(); }
    static Variant null() { return Variant(Null{}); }
    static Variant date(int64_t serial) { return Variant(Date{serial}); }
    static Variant error(ExcelError e) { return Variant(e); }
};

struct RecordField {
    std::string name;
    Variant value;
    // The member's declared scalar type, as the interpreter codes it (0:
    // Variant or none): what an assignment to the member converts to.
    uint8_t tag = 0;
    friend bool operator==(const RecordField&, const RecordField&) = default;
};

inline Variant::Variant(Record r) : VariantBase(std::in_place_type<Box<Record>>, std::move(r)) {}

std::string_view kind_name(Variant::Kind k);

// Display text: used by "&", messages and VBA built-ins.
void append_display(std::string& out, const Variant& v);
std::string display_text(const Variant& v);

// Debug text: the kind's name with its payload (Float(2.0), Str("a")).
std::string debug_text(const Variant& v);
std::string debug_text(ExcelError e);
std::string debug_text(const VbaArray& a);
std::string debug_text(const ArrayBound& b);
// A text as its debug form: double quotes, with quotes, backslashes and
// unprintable characters escaped ("a\"b", "\n", "\u{1}"). Messages quote
// user text this way.
void append_debug_quoted(std::string& out, std::string_view s);
std::string debug_quoted(std::string_view s);

// How a formula's relative form (formula/workbook/relative_form.h) writes
// one reference: this mark, a byte of flags (column absolute 1, row absolute
// 2, shape << 2: 0 a cell, 1 a whole column's end, 2 a whole row's end), then
// the column and row parts as raw 32-bit values: offsets from the formula's
// cell where relative, as written where absolute, 0 where a line has none.
inline constexpr char FORM_REF_MARK = '\x01';
inline constexpr size_t FORM_REF_BYTES = 10;

// A formula cell's text as given, or none, with std::optional's surface
// (reading gives the text by value), and how the formula evaluates. A
// dynamic-array formula (one set from Python, or stored in a file as one)
// reads a range as an array where one value is wanted and spills an array
// result; any other formula reads the cell in its own row or column there, as
// formulas of older files do. `marked`: its value could differ read the other
// way, so a saved file marks it as a dynamic-array formula. The meaning
// belongs to the formula, so it travels with the cell through every copy,
// move and journal, and a new text for the same formula (a rewrite) keeps it.
//
// The text is kept one of two ways: bytes of its own, or a relative form
// shared by the copies of one formula with the position the text renders at
// (relative_form.h makes the forms; a form is used only where rendering gives
// the text back byte for byte). Either way the value is the same text, so
// copies, moves and comparisons see no difference.
class FormulaText {
public:
    // A relative form's bytes, counted by the texts rendered from it.
    class Form;

    FormulaText() = default;
    FormulaText(std::nullopt_t) {}
    FormulaText(std::string_view text) { set_own(text); }
    FormulaText(const std::string& text) { set_own(text); }
    FormulaText(const char* text) { set_own(text); }
    FormulaText(std::optional<std::string> text) {
        if (text) set_own(*text);
    }
    // The text the relative form `form` renders at (row, col), and the text
    // the form of `sibling` (one made so) renders there, sharing its bytes.
    static FormulaText rendered(std::string_view form, uint32_t row, uint32_t col);
    static FormulaText rendered_like(const FormulaText& sibling, uint32_t row, uint32_t col);
    // The text of `sibling`'s form at (row, col) where it renders `text`
    // byte for byte, sharing the form; none where it does not.
    static FormulaText rendered_as(const FormulaText& sibling, uint32_t row, uint32_t col, std::string_view text);
    FormulaText(const FormulaText& o) : dynamic_(o.dynamic_), marked_(o.marked_) { copy_text(o); }
    FormulaText(FormulaText&& o) noexcept
        : p_(o.p_), kind_(o.kind_), short_size_(o.short_size_), dynamic_(o.dynamic_), marked_(o.marked_) {
        o.kind_ = NONE;
    }
    ~FormulaText() { drop_text(); }
    FormulaText& operator=(const FormulaText& o) {
        if (this != &o) {
            FormulaText copy(o);
            *this = std::move(copy);
        }
        return *this;
    }
    FormulaText& operator=(FormulaText&& o) noexcept {
        if (this != &o) {
            drop_text();
            p_ = o.p_, kind_ = o.kind_, short_size_ = o.short_size_;
            dynamic_ = o.dynamic_, marked_ = o.marked_;
            o.kind_ = NONE;
        }
        return *this;
    }

    // Keeps the meaning: the same formula written anew.
    FormulaText& operator=(std::string_view text) {
        drop_text();
        set_own(text);
        return *this;
    }
    FormulaText& operator=(const std::string& text) { return *this = std::string_view(text); }
    FormulaText& operator=(const char* text) { return *this = std::string_view(text); }
    FormulaText& operator=(std::nullopt_t) {
        reset();
        return *this;
    }
    FormulaText& operator=(const std::optional<std::string>& text) {
        if (!text) {
            reset();
        } else {
            *this = std::string_view(*text);
        }
        return *this;
    }
    // Takes the text of `o` (a copy, or its rendering at another place)
    // and keeps this one's meaning.
    void set_text_of(const FormulaText& o) {
        const bool d = dynamic_, m = marked_;
        *this = o;
        dynamic_ = d && has_value(), marked_ = m && dynamic_;
    }

    bool has_value() const { return kind_ != NONE; }
    explicit operator bool() const { return kind_ != NONE; }
    // The text (empty without one).
    std::string operator*() const;
    std::string value() const { return **this; }
    std::string value_or(std::string_view other) const { return has_value() ? **this : std::string(other); }
    // Appends the text to `out`, where a caller gathers many.
    void append_to(std::string& out) const;
    // The text as a view: of its own bytes, or rendered into `scratch`
    // (valid while both are), so a caller reading many makes no copies.
    std::string_view view(std::string& scratch) const {
        if (auto own = own_view()) return *own;
        scratch.clear();
        append_to(scratch);
        return scratch;
    }
    // The text's length in bytes, without making it.
    size_t size() const;
    // A text of its own, as a view; none for a rendered one.
    std::optional<std::string_view> own_view() const {
        if (kind_ == SHORT) return std::string_view(short_, short_size_);
        if (kind_ != OWN) return std::nullopt;
        return std::string_view(static_cast<const char*>(p_.ptr) + sizeof(size_t), *static_cast<const size_t*>(p_.ptr));
    }
    // The relative form it renders from, or empty for a text of its own.
    std::string_view form() const;
    // How many texts share its form (0 for a text of its own).
    uint32_t form_users() const;
    uint32_t form_row() const { return kind_ == SHARED ? p_.row : 0; }
    uint32_t form_col() const { return kind_ == SHARED ? p_.col : 0; }
    // Bytes the text keeps of its own (a shared form is counted once,
    // elsewhere).
    size_t own_bytes() const { return kind_ == OWN ? *static_cast<const size_t*>(p_.ptr) : 0; }
    void reset() {
        drop_text();
        dynamic_ = marked_ = false;
    }
    operator std::optional<std::string>() const {
        return has_value() ? std::optional<std::string>(**this) : std::nullopt;
    }

    bool dynamic() const { return dynamic_; }
    bool marked() const { return marked_; }
    // Only a formula has a meaning; a marked one is dynamic.
    void set_meaning(bool dynamic, bool marked) {
        dynamic_ = has_value() && dynamic;
        marked_ = dynamic_ && marked;
    }

    friend bool operator==(const FormulaText& a, const FormulaText& b) {
        return a.dynamic_ == b.dynamic_ && a.marked_ == b.marked_ && a.same_text(b);
    }
    friend bool operator==(const FormulaText& a, std::nullopt_t) { return !a.has_value(); }
    friend bool operator==(const FormulaText& a, std::string_view b) { return a.has_value() && a.text_equals(b); }
    friend bool operator==(const FormulaText& a, const std::string& b) { return a == std::string_view(b); }
    friend bool operator==(const FormulaText& a, const char* b) { return a == std::string_view(b); }
    friend bool operator==(const FormulaText& a, const std::optional<std::string>& b) {
        return b ? a == std::string_view(*b) : !a.has_value();
    }

private:
    // SHORT: a text of its own that fits in place; OWN: a longer one.
    enum Kind : uint8_t { NONE, SHORT, OWN, SHARED };
    void set_own(std::string_view text);
    void copy_text(const FormulaText& o);
    void drop_text() noexcept;
    bool same_text(const FormulaText& o) const;
    bool text_equals(std::string_view text) const;
    // SHARED: whether it renders `text`.
    bool walk_equals(std::string_view text) const;

    // OWN: a block of the size then the bytes; SHARED: the Form and where
    // it renders.
    struct Placed {
        void* ptr = nullptr;
        uint32_t row = 0, col = 0;
    };
    static constexpr size_t SHORT_BYTES = sizeof(Placed);
    union {
        Placed p_ = {};
        char short_[SHORT_BYTES];
    };
    Kind kind_ = NONE;
    uint8_t short_size_ = 0;
    bool dynamic_ = false;
    bool marked_ = false;
};

// One stored cell: its value and, for a formula cell, the formula as given.
// `rich` names the formatted runs a text read from a file had (1-based in the
// model's list of them; 0: none). Like the meaning of a formula, it travels
// with the cell through moves, copies and the journal, and a cell written
// anew is plain. It sits in the formula's padding: a cell costs no more.
struct CellContent {
    Variant value;
    [[no_unique_address]] FormulaText formula;
    uint32_t rich = 0;
    friend bool operator==(const CellContent&, const CellContent&) = default;
};
static_assert(sizeof(CellContent) == sizeof(Variant) + sizeof(FormulaText), "a cell's runs take no room of their own");

// The rectangle a dynamic-array result spills into.
struct SpillRect {
    uint32_t top = 1;
    uint32_t left = 1;
    uint64_t rows = 0;
    uint64_t cols = 0;
    bool contains(uint32_t r, uint32_t c) const {
        return r >= top && c >= left && uint64_t(r) < uint64_t(top) + rows && uint64_t(c) < uint64_t(left) + cols;
    }
    friend bool operator==(const SpillRect&, const SpillRect&) = default;
};

}  // namespace verdamo_types

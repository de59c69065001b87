#pragma once
// The records one read sheet turns into: cells, tables, autofilters and data
// validations. Data only; the readers fill them, the model keeps them and the
// saver writes them back.
#include <algorithm>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <set>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "formula/pivot_layout.h"
#include "types/address.h"
#include "types/variant.h"

namespace reader {

using verdamo_types::ExcelError;

// A rectangle of cells as written in a part: first corner, last corner, 1-based.
using verdamo_types::Rect;

using CellPos = std::pair<uint32_t, uint32_t>;  // (row, column)

// The outline (grouping) of one row or column: its level, 1 to 7 (0 outside
// any group), and whether the group it summarises is collapsed.
struct LineOutline {
    uint8_t level = 0;
    bool collapsed = false;
    friend bool operator==(const LineOutline&, const LineOutline&) = default;
};

// Values by cell position, in position order: a vector, not a tree, because a
// part lists its cells in order and a load holds millions of them. Writes
// append; one out of order (or repeating a position) marks the list unsorted,
// and the next read sorts it stably, the last write of a position winning, as
// a map's insert_or_assign would.
template <typename V>
class CellSeq {
public:
    using value_type = std::pair<CellPos, V>;
    using iterator = typename std::vector<value_type>::iterator;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    // Forwards its value: a cell is built once in its slot, not moved through copies.
    template <typename U = V>
    void insert_or_assign(CellPos k, U&& v) {
        if (sorted_ && !items_.empty() && !(items_.back().first < k)) {
            if (items_.back().first == k) {
                items_.back().second = std::forward<U>(v);
                return;
            }
            sorted_ = false;
        }
        items_.emplace_back(k, std::forward<U>(v));
    }
    // A map's emplace: an existing position keeps its value.
    std::pair<iterator, bool> emplace(CellPos k, V v) {
        if (auto it = find(k); it != items_.end()) return {it, false};
        insert_or_assign(k, std::move(v));
        normalize();
        return {find(k), true};
    }
    V& operator[](CellPos k) {
        if (auto it = find(k); it != items_.end()) return it->second;
        insert_or_assign(k, V{});
        return find(k)->second;
    }
    V& at(CellPos k) { return const_cast<V&>(std::as_const(*this).at(k)); }
    const V& at(CellPos k) const {
        auto it = find(k);
        if (it == items_.end()) throw std::out_of_range("CellSeq::at");
        return it->second;
    }
    iterator find(CellPos k) {
        normalize();
        auto it = lower(k);
        return it != items_.end() && it->first == k ? it : items_.end();
    }
    const_iterator find(CellPos k) const { return const_cast<CellSeq*>(this)->find(k); }
    size_t count(CellPos k) const { return find(k) != items_.end() ? 1 : 0; }
    size_t erase(CellPos k) {
        auto it = find(k);
        if (it == items_.end()) return 0;
        items_.erase(it);
        return 1;
    }
    iterator erase(const_iterator it) { return items_.erase(it); }
    size_t size() const {
        normalize();
        return items_.size();
    }
    bool empty() const { return items_.empty(); }
    void clear() {
        items_.clear();
        sorted_ = true;
    }
    void reserve(size_t n) { items_.reserve(n); }
    iterator begin() {
        normalize();
        return items_.begin();
    }
    iterator end() { return items_.end(); }
    const_iterator begin() const {
        normalize();
        return items_.begin();
    }
    const_iterator end() const { return items_.end(); }
    friend bool operator==(const CellSeq& a, const CellSeq& b) {
        a.normalize();
        b.normalize();
        return a.items_ == b.items_;
    }
    friend bool operator==(const CellSeq& a, const std::map<CellPos, V>& b) {
        return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](const auto& x, const auto& y) {
                   return x.first == y.first && x.second == y.second;
               });
    }

private:
    iterator lower(CellPos k) {
        return std::lower_bound(items_.begin(), items_.end(), k,
                                [](const value_type& e, const CellPos& key) { return e.first < key; });
    }
    void normalize() const {
        if (sorted_) return;
        auto& v = const_cast<std::vector<value_type>&>(items_);
        std::stable_sort(v.begin(), v.end(), [](const value_type& a, const value_type& b) { return a.first < b.first; });
        // Of equal positions, the last written stays.
        size_t out = 0;
        for (size_t i = 0; i < v.size(); ++i) {
            if (i + 1 < v.size() && v[i + 1].first == v[i].first) continue;
            if (out != i) v[out] = std::move(v[i]);
            ++out;
        }
        v.resize(out);
        sorted_ = true;
    }

    std::vector<value_type> items_;
    mutable bool sorted_ = true;
};

// A text with formatted runs (or a phonetic reading), kept as the file held
// it: `runs` is the inner XML of its <si> or inline <is> element, written
// back byte for byte while a cell holds `text`, its plain text.
struct RichText {
    std::string text;
    std::string runs;
    friend bool operator==(const RichText&, const RichText&) = default;
};

// A what-if data table, as the formula element of its first cell holds it
// (<f t="dataTable" ref="B3:B5" dt2D="0" dtr="0" r1="A1"/>). Its cells keep
// the values the file cached; the application computes them again from the
// input cells r1 and r2.
struct DataTableDef {
    Rect ref;
    // The element's attributes as written, in order, t and ref among them:
    // ref, r1 and r2 are written anew after edits that move them.
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's text, which it rarely has
    friend bool operator==(const DataTableDef&, const DataTableDef&) = default;
};

// A column run's width in characters, and whether the file marked it custom
// (customWidth): files of the application and other writers often give a
// width without the mark, and a save writes the mark back only where the
// file had it. bestFit (the width was fitted to the contents) goes back as
// the file marked it too.
struct ColumnWidth {
    double width = 0;
    bool custom = true;
    bool best_fit = false;
    ColumnWidth() = default;
    ColumnWidth(double w, bool marked = true, bool fitted = false) : width(w), custom(marked), best_fit(fitted) {}
    friend bool operator==(const ColumnWidth&, const ColumnWidth&) = default;
};
using ColumnWidthRuns = std::vector<std::tuple<uint32_t, uint32_t, ColumnWidth>>;

// A row's height in points, and whether the file marked it custom
// (customHeight): the application gives rows it sized to their contents a
// height without the mark, and a save writes the mark back only where the
// file had it.
struct RowHeight {
    double height = 0;
    bool custom = true;
    RowHeight() = default;
    RowHeight(double h, bool marked = true) : height(h), custom(marked) {}
    friend bool operator==(const RowHeight&, const RowHeight&) = default;
};
using RowHeights = std::map<uint32_t, RowHeight>;

struct SheetCell {
    std::variant<int64_t, double, std::string, bool, ExcelError> value;
    enum class Kind : uint8_t { Integer, Float, Text, Boolean, Error };
    Kind kind() const { return static_cast<Kind>(value.index()); }
    friend bool operator==(const SheetCell&, const SheetCell&) = default;
};

// The value a read cell holds.
inline verdamo_types::Variant cell_variant(SheetCell&& c) {
    return std::visit(
        [](auto&& v) {
            return verdamo_types::Variant(std::in_place_type<std::decay_t<decltype(v)>>, std::move(v));
        },
        std::move(c.value));
}

struct DateGroupItem {
    std::optional<int32_t> year;
    std::optional<uint32_t> month;
    std::optional<uint32_t> day;
    std::optional<uint32_t> hour;
    std::optional<uint32_t> minute;
    std::optional<uint32_t> second;
    std::string grouping;
    friend bool operator==(const DateGroupItem&, const DateGroupItem&) = default;
};

struct FilterCriteria {
    struct Values {
        std::vector<std::string> values;
        friend bool operator==(const Values&, const Values&) = default;
    };
    struct Custom {
        std::string operator_;
        std::string value;
        std::optional<std::string> operator2;
        std::optional<std::string> value2;
        bool and_ = false;
        friend bool operator==(const Custom&, const Custom&) = default;
    };
    struct Blank {
        friend bool operator==(const Blank&, const Blank&) = default;
    };
    struct Top10 {
        bool top = true;
        bool percent = false;
        double val = 0;
        friend bool operator==(const Top10&, const Top10&) = default;
    };
    struct DateGroup {
        std::vector<DateGroupItem> items;
        friend bool operator==(const DateGroup&, const DateGroup&) = default;
    };
    // A kind the model does not evaluate (icon, colour and dynamic filters):
    // kept as read, so its rows count as filtered and a save writes it back.
    struct Other {
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Values, Custom, Blank, Top10, DateGroup, Other> criteria;
    friend bool operator==(const FilterCriteria&, const FilterCriteria&) = default;
};

struct FilterColumn {
    std::optional<std::string> raw_xml;  // absent for a column made by the model
    FilterCriteria criteria;
    uint32_t col_id = 0;                 // 0-based offset within the filter range
    bool hidden_button = false;
    bool show_button = false;
    bool col_id_changed = false;
    friend bool operator==(const FilterColumn&, const FilterColumn&) = default;
};

struct AutoFilterDef {
    Rect ref;
    std::vector<FilterColumn> columns;
    friend bool operator==(const AutoFilterDef&, const AutoFilterDef&) = default;
};

struct TableColumn {
    std::optional<std::string> id;
    std::string name;
    std::optional<std::string> totals_row_function;
    std::optional<std::string> totals_row_label;
    std::optional<std::string> calculated_column_formula;
    // The totals row's formula of a "custom" totals-row function.
    std::optional<std::string> totals_row_formula;
    friend bool operator==(const TableColumn&, const TableColumn&) = default;
};

struct TableEditOp {
    struct SetDisplayName {
        std::string name;
        friend bool operator==(const SetDisplayName&, const SetDisplayName&) = default;
    };
    struct SetRef {
        Rect ref;
        friend bool operator==(const SetRef&, const SetRef&) = default;
    };
    struct SetAutoFilterRef {
        Rect ref;
        friend bool operator==(const SetAutoFilterRef&, const SetAutoFilterRef&) = default;
    };
    struct SetStyle {
        std::optional<std::string> style;
        friend bool operator==(const SetStyle&, const SetStyle&) = default;
    };
    struct SetTotalsRowShown {
        bool shown = false;
        friend bool operator==(const SetTotalsRowShown&, const SetTotalsRowShown&) = default;
    };
    // Appended, or inserted before the column at 0-based position `at`.
    struct AddColumn {
        std::string name;
        std::optional<uint32_t> at;
        friend bool operator==(const AddColumn&, const AddColumn&) = default;
    };
    struct RemoveColumn {
        std::string name;
        friend bool operator==(const RemoveColumn&, const RemoveColumn&) = default;
    };
    struct SetFilterColumn {
        uint32_t offset = 0;
        FilterCriteria criteria;
        friend bool operator==(const SetFilterColumn&, const SetFilterColumn&) = default;
    };
    struct ClearFilterColumn {
        uint32_t offset = 0;
        friend bool operator==(const ClearFilterColumn&, const ClearFilterColumn&) = default;
    };
    // The column at 0-based position `index` takes a new name.
    struct SetColumnName {
        uint32_t index = 0;
        std::string name;
        friend bool operator==(const SetColumnName&, const SetColumnName&) = default;
    };
    // 0 drops the header row, and the autoFilter with it.
    struct SetHeaderRowCount {
        uint32_t count = 1;
        friend bool operator==(const SetHeaderRowCount&, const SetHeaderRowCount&) = default;
    };
    struct SetTotalsRowCount {
        uint32_t count = 0;
        friend bool operator==(const SetTotalsRowCount&, const SetTotalsRowCount&) = default;
    };
    // The calculated-column formula the column at `index` already has.
    struct SetColumnFormula {
        uint32_t index = 0;
        std::string text;
        friend bool operator==(const SetColumnFormula&, const SetColumnFormula&) = default;
    };
    // The table's id, which no other table of the workbook may hold.
    struct SetId {
        uint32_t id = 0;
        friend bool operator==(const SetId&, const SetId&) = default;
    };
    std::variant<SetDisplayName, SetRef, SetAutoFilterRef, SetStyle, SetTotalsRowShown, AddColumn,
                 RemoveColumn, SetFilterColumn, ClearFilterColumn, SetColumnName, SetHeaderRowCount,
                 SetTotalsRowCount, SetColumnFormula, SetId>
        op;
    friend bool operator==(const TableEditOp&, const TableEditOp&) = default;
};

struct TableDef {
    std::string name;
    std::string display_name;
    Rect ref;
    uint32_t header_row_count = 1;
    uint32_t totals_row_count = 0;
    bool totals_row_shown = true;
    std::optional<std::string> style_name;
    std::optional<Rect> auto_filter_ref;
    std::vector<FilterColumn> autofilter_columns;
    std::vector<TableColumn> columns;
    // The part's own id as read; none for a table not read from a part, or
    // whose part gives none. A save gives every table of the workbook its own.
    std::optional<uint32_t> id;
    std::string part_path;  // empty for a table not read from a part
    std::vector<TableEditOp> pending_edits;
    friend bool operator==(const TableDef&, const TableDef&) = default;
};

struct DataValidationRule {
    std::string validation_type = "none";
    std::vector<Rect> sqref;
    std::string raw_xml;
    std::optional<std::string> operator_;
    std::optional<std::string> formula1;
    std::optional<std::string> formula2;
    std::optional<std::string> prompt_title;
    std::optional<std::string> prompt;
    std::optional<std::string> error_style;
    std::optional<std::string> error_title;
    std::optional<std::string> error;
    bool allow_blank = false;
    bool show_input_message = false;
    bool show_error_message = false;
    bool sqref_changed = false;
    // A rule of the worksheet's extension list (the application keeps there
    // the lists drawn from other sheets): its position in that list as read.
    // Such a rule is written back there, never into the main list.
    std::optional<size_t> ext_index;
    friend bool operator==(const DataValidationRule&, const DataValidationRule&) = default;
};

struct WorkbookSheet {
    std::string name;
    CellSeq<SheetCell> cells;
    std::optional<std::string> sheet_id;
    std::optional<std::string> relationship_id;
    std::optional<std::string> part_path;
    std::vector<Rect> merges;
    std::vector<std::pair<uint32_t, uint32_t>> hidden_rows;
    std::vector<std::pair<uint32_t, uint32_t>> hidden_columns;
    std::map<CellPos, uint32_t> style_ids;
    CellSeq<std::string> formulas;
    std::map<CellPos, std::string> number_formats;
    // Formulas of an OpenDocument file as the file writes them, where the
    // model's syntax cannot hold them (their cells keep their values) or where
    // they mark some of their sheets absolute and some not: in `formulas` too
    // then.
    std::map<CellPos, std::string> odf_formulas;
    // Cells whose formula (in `formulas`) marks every sheet it names
    // absolute ("[$Data.A1]"), in the order they were read: a cell repeated
    // over rows gives its copies before the next cell's.
    std::vector<CellPos> odf_absolute_sheets;
    std::optional<std::string> state;
    RowHeights row_heights;
    ColumnWidthRuns column_widths;
    std::map<uint32_t, uint32_t> row_styles;
    std::vector<std::tuple<uint32_t, uint32_t, uint32_t>> column_styles;
    std::map<uint32_t, LineOutline> row_outlines;
    std::vector<std::tuple<uint32_t, uint32_t, LineOutline>> column_outlines;
    std::vector<TableDef> tables;
    std::vector<DataValidationRule> data_validations;
    std::vector<std::vector<Rect>> conditional_format_ranges;
    std::vector<CellPos> comment_cells;
    std::optional<AutoFilterDef> autofilter;
    std::vector<formula::PivotLayout> pivots;
    // Anchor cell of each array formula -> the range it fills.
    std::map<CellPos, Rect> array_formulas;
    // The anchors among them that are dynamic (their results spill).
    std::set<CellPos> dynamic_array_formulas;
    // Text cells read with formatted runs: each with the 1-based place of its
    // runs in the workbook's list of them.
    std::vector<std::pair<CellPos, uint32_t>> rich_cells;
    // What-if data tables by the cell holding their formula element.
    std::map<CellPos, DataTableDef> data_tables;
};

// A sheet of the tab list that is no worksheet: a chart, dialog or macro
// sheet. It is not read into the model; a save carries its part and
// everything that part reaches over as they are, and writes its tab back at
// its place among the worksheets. A legacy sheet the file keeps no part for
// (its tab has an empty relationship id) has no relationship and no part.
struct CarriedSheet {
    std::string name;
    std::optional<std::string> sheet_id;
    std::optional<std::string> state;
    std::string relationship_id;  // in the source workbook relationships; empty without a part
    std::string relationship_type;
    std::string part_path;  // empty without a part
    size_t tab = 0;  // 0-based position in the source tab list
    friend bool operator==(const CarriedSheet&, const CarriedSheet&) = default;
};

// The record the workbook model takes over on load: the sheet, the non-zero
// number-format ids of styled cells and the sheet's declared dimension.
struct BufferSheet {
    WorkbookSheet sheet;
    std::map<CellPos, uint32_t> number_format_ids;
    std::optional<Rect> dimension;
};

}  // namespace reader

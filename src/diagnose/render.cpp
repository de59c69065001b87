// The diagnosis document: each object from its fixed template, filled slot by
// slot in order.
#include "diagnose/render.h"

#include <type_traits>

#include "diagnose/json_string.h"
#include "types/address.h"

namespace diagnose {

namespace {

namespace res = vm::resolution;
using diagnostics::json_string;
using std::to_string;

std::string bool_json(bool b) { return b ? "true" : "false"; }

// Commas go before every element but the first, so an empty list gives [] and there is no trailing
// comma.
std::string strings_json(const std::vector<std::string>& texts) {
    std::string out = "[";
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        diagnostics::append_json_string(out, texts[i]);
    }
    return out + "]";
}

// A missing text becomes a bare null, which a reader can tell from the empty string "".
std::string optional_string_json(const std::optional<std::string>& s) { return s ? json_string(*s) : "null"; }

// Returns members without the surrounding braces, because the caller places them inside an object
// of its own.
std::string evidence_json(const vm::ResolutionEvidence& ev) {
    return "\"expression\":" + json_string(ev.expression) + ",\"requested\":" + json_string(ev.requested) +
           ",\"available\":" + strings_json(ev.available) + ",\"suggested\":" + optional_string_json(ev.suggested);
}

// Chooses the members by the type held in the variant. Like the overload above, it returns them
// without braces and without a comma at either end. copy_location is already finished JSON, an
// object or null, so it is appended as it is; passing it through json_string would turn it into a
// quoted text.
std::string evidence_json(const vm::ResolutionFailureKind& kind, const std::string& copy_location) {
    return std::visit(
        [&](const auto& k) -> std::string {
            using K = std::decay_t<decltype(k)>;
            if constexpr (std::is_same_v<K, res::WorksheetNotFound> || std::is_same_v<K, res::WorkbookNotFound>) {
                // Picks the ResolutionEvidence overload, so this is not a recursive call.
                return evidence_json(k.evidence);
            } else if constexpr (std::is_same_v<K, res::ArrayIndexOutOfBounds>) {
                return "\"name\":" + json_string(k.name) + ",\"index\":" + to_string(k.index) +
                       ",\"lower\":" + to_string(k.lower) + ",\"upper\":" + to_string(k.upper);
            } else if constexpr (std::is_same_v<K, res::PasteShapeMismatch>) {
                // The destination's first cell feeds only the suggestions.
                return "\"source_addr\":" + json_string(k.source_address) +
                       ",\"source_rows\":" + to_string(k.source_rows) + ",\"source_cols\":" + to_string(k.source_cols) +
                       ",\"dest_addr\":" + json_string(k.destination_address) +
                       ",\"dest_rows\":" + to_string(k.destination_rows) +
                       ",\"dest_cols\":" + to_string(k.destination_cols) + ",\"transpose\":" + bool_json(k.transpose) +
                       ",\"copy_location\":" + copy_location;
            } else if constexpr (std::is_same_v<K, res::PasteWithoutCopy>) {
                // This kind carries no copy_location, since there was no copy to point to.
                return "\"dest_addr\":" + json_string(k.destination_address);
            } else if constexpr (std::is_same_v<K, res::SheetProtected>) {
                return "\"sheet\":" + json_string(k.sheet);
            } else if constexpr (std::is_same_v<K, res::PasteIntoNonAnchorMergedCell>) {
                return "\"dest_addr\":" + json_string(k.destination_address) +
                       ",\"dest_sheet\":" + json_string(k.destination_sheet) +
                       ",\"merged_range\":" + json_string(rect_addr(k.merged)) + ",\"copy_location\":" + copy_location;
            } else if constexpr (std::is_same_v<K, res::PastePartialMergedRange>) {
                return "\"dest_addr\":" + json_string(k.destination_address) +
                       ",\"dest_sheet\":" + json_string(k.destination_sheet) +
                       ",\"conflicts\":" + conflicts_json(k.conflicts) + ",\"copy_location\":" + copy_location;
            } else if constexpr (std::is_same_v<K, res::PasteMergeLayoutMismatch>) {
                return "\"source_addr\":" + json_string(k.source_address) +
                       ",\"source_sheet\":" + json_string(k.source_sheet) +
                       ",\"dest_addr\":" + json_string(k.destination_address) +
                       ",\"dest_sheet\":" + json_string(k.destination_sheet) +
                       ",\"conflicts\":" + conflicts_json(k.conflicts) + ",\"copy_location\":" + copy_location;
            } else if constexpr (std::is_same_v<K, res::MultiAreaShapeMismatch>) {
                return "\"area_index\":" + to_string(k.area_index) + ",\"source_area\":" + area_json(k.source_area) +
                       ",\"destination_area\":" + area_json(k.destination_area);
            } else {
                // The last branch takes whatever the tests above let through. The assertion limits
                // it to these three kinds, which share the same two area lists, so a kind newly
                // added to the variant stops the build until it gets a branch.
                static_assert(std::is_same_v<K, res::MultiAreaToSingleAreaPaste> ||
                              std::is_same_v<K, res::MultiAreaCountMismatch> ||
                              std::is_same_v<K, res::MultiAreaPasteUnsupported>);
                return "\"source_areas\":" + areas_json(k.source_areas) +
                       ",\"destination_areas\":" + areas_json(k.destination_areas);
            }
        },
        kind);
}

constexpr std::string_view HIDDEN_CELLS_MESSAGE =
    "The range contains hidden rows or columns. Excel operations using visible cells only may produce a "
    "multi-area range.";

// Gives a whole array, though it holds just one object. Sheet name and address are escaped as free
// text, the counts are plain numbers, and the hidden rows and columns are lists of interval
// strings such as "3:5" and "B:D".
std::string observations_json(const vm::HiddenCellsObservation& o) {
    return "[{\"code\":\"RANGE_CONTAINS_HIDDEN_CELLS\",\"certainty\":\"observed\",\"range\":{\"sheet\":" +
           json_string(o.source_sheet) + ",\"address\":" + json_string(o.source_text) +
           ",\"rows\":" + to_string(o.rows) + ",\"columns\":" + to_string(o.cols) +
           "},\"visibility\":{\"hidden_rows\":" + row_intervals_json(o.hidden_rows) +
           ",\"hidden_columns\":" + col_intervals_json(o.hidden_cols) + ",\"total_cells\":" +
           to_string(o.total_cells) + ",\"visible_cells\":" + to_string(o.visible_cells) +
           "},\"message\":" + json_string(HIDDEN_CELLS_MESSAGE) + "}]";
}

}  // namespace

std::string col_to_letters(uint32_t col) { return verdamo_types::xlsx_col_letters(col); }

// Rows 2 to 5 of columns 2 to 4 give "B2:D5"; when both corners are the same cell, the address is
// just "B2".
std::string rect_addr(const vm::Rect& r) {
    std::string out = col_to_letters(r.first_col) + to_string(r.first_row);
    if (r.first_row == r.last_row && r.first_col == r.last_col) return out;
    return out + ":" + col_to_letters(r.last_col) + to_string(r.last_row);
}

// Both ends are written even for a single column, so 3 to 3 gives "C:C", unlike the short form in
// rect_addr.
std::string col_interval_addr(const vm::Interval& i) { return col_to_letters(i.start) + ":" + col_to_letters(i.end); }

// With no known position the result is null, so the key stays in the document and its value tells
// whether there is one.
std::string location_json(const std::optional<diagnostics::Location>& at) {
    if (!at) return "null";
    return "{\"file\":" + json_string(at->file) + ",\"line\":" + to_string(at->line) +
           ",\"column\":" + to_string(at->column) + "}";
}

// Both ends belong to the rectangle, hence the + 1: rows 2 to 5 count as 4.
std::string area_json(const vm::Rect& r) {
    // Widened so a malformed rectangle cannot wrap around.
    const int64_t rows = int64_t(r.last_row) - r.first_row + 1, cols = int64_t(r.last_col) - r.first_col + 1;
    return "{\"address\":" + json_string(rect_addr(r)) + ",\"rows\":" + to_string(rows) +
           ",\"columns\":" + to_string(cols) + "}";
}

std::string areas_json(const std::vector<vm::Rect>& areas) {
    std::string out = "[";
    for (size_t i = 0; i < areas.size(); ++i) {
        if (i) out += ',';
        out += area_json(areas[i]);
    }
    return out + "]";
}

// Each pair holds the first and last corner of a conflict, each as row then column, which is the
// order Rect takes. A conflict of one cell therefore comes out as a single address.
std::vector<std::string> conflict_addrs(const std::vector<std::pair<vm::CellPos, vm::CellPos>>& conflicts) {
    std::vector<std::string> addrs;
    addrs.reserve(conflicts.size());
    for (const auto& [first, last] : conflicts)
        addrs.push_back(rect_addr(vm::Rect{first.first, first.second, last.first, last.second}));
    return addrs;
}

std::string conflicts_json(const std::vector<std::pair<vm::CellPos, vm::CellPos>>& conflicts) {
    return strings_json(conflict_addrs(conflicts));
}

// A single row keeps both ends as well: row 4 alone is "4:4".
std::string row_intervals_json(const std::vector<vm::Interval>& rows) {
    std::vector<std::string> texts;
    texts.reserve(rows.size());
    for (const vm::Interval& i : rows) texts.push_back(to_string(i.start) + ":" + to_string(i.end));
    return strings_json(texts);
}

std::string col_intervals_json(const std::vector<vm::Interval>& cols) {
    std::vector<std::string> texts;
    texts.reserve(cols.size());
    for (const vm::Interval& i : cols) texts.push_back(col_interval_addr(i));
    return strings_json(texts);
}

// The evidence is joined in with no separator of its own: the text before it ends in a comma and
// the text after it starts with one. Each evidence branch must therefore give at least one member
// and no outer commas.
std::string root_cause_json(const RootCause& cause, const std::optional<diagnostics::Location>& copy_location) {
    // Code and certainty are fixed identifiers, written without escaping.
    return "{\"code\":\"" + cause.code + "\",\"certainty\":\"" + cause.certainty + "\"," +
           evidence_json(cause.kind, location_json(copy_location)) +
           ",\"suggestions\":" + strings_json(cause.suggestions()) + "}";
}

namespace {

// The document, its messages written in place into one string sized for
// them; with `release` (the same list), each text goes once written.
std::string document(const Diagnosis& d, std::vector<std::string>* release,
                     const std::optional<diagnostics::Location>& statement_location,
                     const std::optional<diagnostics::Location>& copy_location) {
    std::string head;
    // The two shapes differ: a successful run leaves out message, location and root_causes, while
    // a failed one always has all three.
    if (d.ok) {
        head = "{\"schema_version\":1,\"ok\":true,\"messages\":";
    } else {
        // A failure without a recorded kind still gets the key, with an empty list.
        const std::string causes = d.root_cause ? "[" + root_cause_json(*d.root_cause, copy_location) + "]" : "[]";
        head = "{\"schema_version\":1,\"ok\":false,\"message\":" + json_string(d.message.value_or("")) +
               ",\"location\":" + location_json(statement_location) + ",\"root_causes\":" + causes +
               ",\"messages\":";
    }
    // Does not depend on ok, so both shapes can end with it. Without an observation the key is
    // left out, not set to null.
    const std::string observations = d.observation ? ",\"observations\":" + observations_json(*d.observation) : "";
    // Texts without escapes fill it exactly.
    size_t size = head.size() + 2 + observations.size() + 1;
    // Three more bytes per message allow for its two quotes and a comma. Escapes make a text
    // longer, and the string then grows past this size.
    for (const std::string& m : d.messages) size += m.size() + 3;
    std::string out;
    out.reserve(size);
    out += head;
    out += '[';
    for (size_t i = 0; i < d.messages.size(); ++i) {
        if (i) out += ',';
        diagnostics::append_json_string(out, d.messages[i]);
        // Must follow the append, since it empties the text just read. Swapping with a temporary
        // frees the buffer at once, which clear() need not do, so a long list is not held twice in
        // full. The list keeps its length, so the loop's index and bound stay valid.
        if (release) std::string().swap((*release)[i]);
    }
    out += ']';
    out += observations;
    out += '}';
    return out;
}

}  // namespace

std::string to_json(const Diagnosis& d, const std::optional<diagnostics::Location>& statement_location,
                    const std::optional<diagnostics::Location>& copy_location) {
    // The null pointer turns the release off, so the caller's diagnosis stays as it was.
    return document(d, nullptr, statement_location, copy_location);
}

// Chosen when the caller gives up the diagnosis, as with std::move. It yields the same text as the
// overload above but uses up the messages on the way; the other fields are left alone.
std::string to_json(Diagnosis&& d, const std::optional<diagnostics::Location>& statement_location,
                    const std::optional<diagnostics::Location>& copy_location) {
    // The same list goes in twice, read through the const reference and emptied through the
    // pointer.
    std::string out = document(d, &d.messages, statement_location, copy_location);
    // By now the list holds only empty strings; clearing it leaves no entries that could be taken
    // for real messages.
    d.messages.clear();
    return out;
}

}  // namespace diagnose

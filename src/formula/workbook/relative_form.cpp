#include "formula/workbook/relative_form.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "types/address.h"
#include "types/deadline.h"
#include "types/keyed_hash.h"

namespace formula::workbook {

using namespace formula::ast;

namespace {

// Characters that continue a name or a number: a reference is a whole run of
// them, so "LOG10(", "Sheet1!", "x.A1" and letters beyond ASCII never yield one.
constexpr bool run_char_slow(unsigned c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '$' || c == '\\' || c == '?' || c >= 0x80;
}
// What each byte does to the scan.
enum CharClass : uint8_t {
    OTHER,   // copied as it is
    RUN,     // part of a name, number or reference
    QUOTE,   // opens a text literal
    REFUSE,  // quoted sheet names, brackets, the form's own marker: no form
};
struct ClassTable {
    CharClass at[256];
    constexpr ClassTable() : at{} {
        for (unsigned c = 0; c < 256; ++c)
            at[c] = c == '"' ? QUOTE : c == '\'' || c == '[' || c == ']' || c == 0x01 ? REFUSE
                   : run_char_slow(c)                                        ? RUN
                                                                             : OTHER;
    }
};
constexpr ClassTable CLASSES;
bool run_char(unsigned char c) { return CLASSES.at[c] == RUN; }

// A whole run read as one end of a whole-column ("$C") or whole-row ("$5")
// range inside the grid.
bool as_line(std::string_view run, RangeShape shape, RefCorner& out, bool& as_written) {
    size_t i = 0;
    const bool abs = i < run.size() && run[i] == '$';
    if (abs) ++i;
    if (i == run.size() || run.size() - i > (shape == RangeShape::Columns ? 3 : 7)) return false;
    bool written = shape == RangeShape::Columns || run[i] != '0';
    uint32_t value = 0;
    for (; i < run.size(); ++i) {
        char c = run[i];
        if (shape == RangeShape::Columns) {
            if (c >= 'a' && c <= 'z') c = char(c - 32), written = false;
            if (c < 'A' || c > 'Z') return false;
            value = value * 26 + uint32_t(c - 'A' + 1);
        } else {
            if (c < '0' || c > '9') return false;
            value = value * 10 + uint32_t(c - '0');
        }
    }
    out = RefCorner{};
    out.shape = shape;
    as_written = written;
    if (shape == RangeShape::Columns) {
        out.col = value;
        out.col_abs = abs;
        return value <= verdamo_types::MAX_COLS;
    }
    out.row = value;
    out.row_abs = abs;
    return value >= 1 && value <= verdamo_types::MAX_ROWS;
}

// A cell reference at p[i] that makes a whole run: [$]letters[$]digits inside
// the grid, not followed by more of the run, "(" (a function) or "!" (a
// sheet). Moves i past it.
bool scan_ref(const char* p, size_t n, size_t& i, RefCorner& out, bool& as_written) {
    size_t j = i;
    out.col_abs = p[j] == '$';
    j += out.col_abs;
    uint32_t col = 0;
    const size_t letters_at = j;
    unsigned lower = 0;  // 0x20 once a letter was in lower case
    while (j < n && j - letters_at < 4) {
        const unsigned raw = static_cast<unsigned char>(p[j]);
        const unsigned c = raw & ~0x20u;  // upper case
        if (c < 'A' || c > 'Z') break;
        lower |= raw & 0x20u;
        col = col * 26 + (c - 'A' + 1);
        ++j;
    }
    const size_t letters = j - letters_at;
    if (letters == 0 || letters > 3 || col > verdamo_types::MAX_COLS) return false;
    out.row_abs = j < n && p[j] == '$';
    j += out.row_abs;
    uint32_t row = 0;
    const size_t digits_at = j;
    while (j < n && unsigned(p[j] - '0') < 10 && j - digits_at < 7) row = row * 10 + uint32_t(p[j++] - '0');
    if (j == digits_at || row == 0 || row > verdamo_types::MAX_ROWS) return false;
    if (j < n && (run_char(static_cast<unsigned char>(p[j])) || p[j] == '(' || p[j] == '!')) return false;
    out.row = row;
    out.col = col;
    as_written = lower == 0 && p[digits_at] != '0';
    i = j;
    return true;
}

// A reference in the form as FORM_REF_MARK starts it (types/variant.h, which
// renders a form back). Fixed length, and the mark never occurs elsewhere, so
// the form reads back one way only.
constexpr size_t REF_BYTES = verdamo_types::FORM_REF_BYTES;
static_assert(verdamo_types::FORM_REF_MARK == 0x01);
static_assert(int(RangeShape::Columns) == 1 && int(RangeShape::Rows) == 2);
char* put_ref(char* out, const RefCorner& ref, uint32_t row, uint32_t col) {
    *out++ = verdamo_types::FORM_REF_MARK;
    *out++ = char((ref.col_abs ? 1 : 0) | (ref.row_abs ? 2 : 0) | (int(ref.shape) << 2));
    const bool has_col = ref.shape != RangeShape::Rows, has_row = ref.shape != RangeShape::Columns;
    const int32_t parts[2] = {!has_col || ref.col_abs ? int32_t(ref.col) : int32_t(ref.col) - int32_t(col),
                              !has_row || ref.row_abs ? int32_t(ref.row) : int32_t(ref.row) - int32_t(row)};
    std::memcpy(out, parts, sizeof(parts));
    return out + sizeof(parts);
}

template <typename F>
void each_node(const FormulaExpr& root, F&& f) {
    std::vector<const FormulaExpr*> stack{&root};
    while (!stack.empty()) {
        const FormulaExpr* e = stack.back();
        stack.pop_back();
        f(*e);
        push_operands(*e, stack);
    }
}

uint32_t shift(uint32_t v, bool abs, int64_t d) { return abs ? v : uint32_t(int64_t(v) + d); }

// Where a run ends, from `i`.
size_t run_end(std::string_view text, size_t i) {
    while (i < text.size() && run_char(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

}  // namespace

std::optional<size_t> relative_form(std::string_view text, uint32_t row, uint32_t col, char* const first,
                                    std::vector<RefCorner>* refs, bool* as_written) {
    // A cell takes at least 2 characters and REF_BYTES in the form; a whole
    // line range at least 3 and twice REF_BYTES and its ":".
    static_assert(REF_BYTES / 2 <= 7 && (2 * REF_BYTES + 1) / 3 <= 7);
    char* out = first;
    size_t i = 0;
    bool written = true, ref_written = true;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const CharClass cls = CLASSES.at[c];
        if (cls == OTHER) {
            *out++ = char(c);
            ++i;
            continue;
        }
        if (cls == REFUSE) return std::nullopt;
        if (cls == QUOTE) {
            // A text literal, doubled quotes included, is copied as written;
            // the form's own marker inside it would read back as a reference.
            const size_t start = i++;
            while (i < text.size()) {
                if (text[i] == char(verdamo_types::FORM_REF_MARK)) return std::nullopt;
                if (text[i] == '"') {
                    if (i + 1 < text.size() && text[i + 1] == '"') {
                        i += 2;
                        continue;
                    }
                    break;
                }
                ++i;
            }
            if (i >= text.size()) return std::nullopt;
            ++i;
            std::memcpy(out, text.data() + start, i - start);
            out += i - start;
            continue;
        }
        // Most runs are cell references: read one straight off the text.
        RefCorner ref;
        if (size_t j = i; scan_ref(text.data(), text.size(), j, ref, ref_written)) {
            i = j;
            written = written && ref_written;
            out = put_ref(out, ref, row, col);
            if (refs) refs->push_back(ref);
            continue;
        }
        const size_t start = i;
        i = run_end(text, i);
        const std::string_view run = text.substr(start, i - start);
        // A run before "(" names a function and one before "!" a sheet.
        auto ends_name = [&](size_t at) { return at < text.size() && (text[at] == '(' || text[at] == '!'); };
        if (ends_name(i)) {
            for (char ch : run) *out++ = ch;
            continue;
        }
        // Whole columns (A:C) and whole rows (1:3): two ends of one kind
        // joined by ":".
        if (i + 1 < text.size() && text[i] == ':' && run_char(static_cast<unsigned char>(text[i + 1]))) {
            const size_t end = run_end(text, i + 1);
            const std::string_view second = text.substr(i + 1, end - i - 1);
            RefCorner b;
            bool lines = false, b_written = true;
            for (RangeShape shape : {RangeShape::Columns, RangeShape::Rows})
                if (!lines && !ends_name(end) && as_line(run, shape, ref, ref_written) &&
                    as_line(second, shape, b, b_written))
                    lines = true;
            if (lines) {
                written = written && ref_written && b_written;
                out = put_ref(out, ref, row, col);
                *out++ = ':';
                out = put_ref(out, b, row, col);
                if (refs) {
                    refs->push_back(ref);
                    refs->push_back(b);
                }
                i = end;
                continue;
            }
        }
        for (char ch : run) *out++ = ch;
    }
    if (as_written) *as_written = written;
    return size_t(out - first);
}

bool sound_template(const FormulaExpr& tree, std::vector<RefCorner> refs) {
    std::vector<RefCorner> corners;
    corners.reserve(refs.size());
    each_node(tree, [&](const FormulaExpr& e) {
        if (const auto* c = e.get_if<CellRef>()) {
            corners.push_back({c->row, c->col, c->row_abs, c->col_abs});
        } else if (const auto* r = e.get_if<Range>()) {
            const bool has_col = r->shape != RangeShape::Rows, has_row = r->shape != RangeShape::Columns;
            auto corner = [&](uint32_t row, uint32_t col, bool row_abs, bool col_abs) {
                return RefCorner{has_row ? row : 0, has_col ? col : 0, has_row && row_abs, has_col && col_abs,
                                 r->shape};
            };
            corners.push_back(corner(r->start_row, r->start_col, r->start_row_abs, r->start_col_abs));
            corners.push_back(corner(r->end_row, r->end_col, r->end_row_abs, r->end_col_abs));
        }
    });
    if (corners.size() != refs.size()) return false;
    std::sort(corners.begin(), corners.end());
    std::sort(refs.begin(), refs.end());
    return corners == refs;
}

FormulaExpr shifted(const FormulaExpr& tree, int64_t dr, int64_t dc) {
    FormulaExpr out = tree;
    std::vector<FormulaExpr*> stack{&out};
    while (!stack.empty()) {
        FormulaExpr* e = stack.back();
        stack.pop_back();
        switch (e->kind()) {
        case FormulaExpr::Kind::CellRef: {
            auto& c = e->as<CellRef>();
            c.row = shift(c.row, c.row_abs, dr);
            c.col = shift(c.col, c.col_abs, dc);
            break;
        }
        case FormulaExpr::Kind::Range: {
            auto& r = e->as<Range>();
            if (r.shape != RangeShape::Columns) {
                r.start_row = shift(r.start_row, r.start_row_abs, dr);
                r.end_row = shift(r.end_row, r.end_row_abs, dr);
            }
            if (r.shape != RangeShape::Rows) {
                r.start_col = shift(r.start_col, r.start_col_abs, dc);
                r.end_col = shift(r.end_col, r.end_col_abs, dc);
            }
            break;
        }
        default: push_operands(*e, stack); break;
        }
    }
    return out;
}

void TextSharer::FreeSlots::operator()(uint64_t* p) const { std::free(p); }

size_t TextSharer::find(std::string_view form, uint64_t h) {
    const size_t mask = slot_count_ - 1;
    const uint64_t tag = h & ~uint64_t(UINT32_MAX);
    size_t probes = 0;
    for (size_t i = slot_of(tag, mask);; i = (i + 1) & mask, ++probes) {
        const uint64_t s = slots_[i];
        if (s == 0 || ((s & ~uint64_t(UINT32_MAX)) == tag && forms_[uint32_t(s) - 1].form() == form)) {
            // A long run is weighed as the work it was (types/deadline.h), so
            // a stop is answered even where forms crowd together.
            probes_ += probes;
            if (probes_ >= PROBES_PER_UNIT) {
                verdamo_types::work_charge_later(probes_ / PROBES_PER_UNIT);
                probes_ %= PROBES_PER_UNIT;
            }
            return i;
        }
    }
}

void TextSharer::regrow(size_t size) {
    size = std::max({size, slot_count_, size_t(1024)});
    while (size & (size - 1)) size += size & -size;  // a power of two
    auto* fresh = static_cast<uint64_t*>(std::calloc(size, sizeof(uint64_t)));
    if (!fresh) throw std::bad_alloc();
    // Each slot keeps its form's tag, whose bits place it: the table is laid
    // out again from the slots alone, without the forms' bytes.
    const size_t mask = size - 1;
    for (size_t k = 0; k < slot_count_; ++k) {
        const uint64_t slot = slots_[k];
        if (slot == 0) continue;
        size_t i = slot_of(slot & ~uint64_t(UINT32_MAX), mask);
        while (fresh[i] != 0) i = (i + 1) & mask, ++probes_;
        fresh[i] = slot;
    }
    verdamo_types::work_charge_later(probes_ / PROBES_PER_UNIT);
    probes_ %= PROBES_PER_UNIT;
    slots_.reset(fresh);
    slot_count_ = size;
}

void TextSharer::make_room() {
    if ((forms_.size() + 1) * 2 <= slot_count_) return;
    if (prune_ && !forms_.empty()) {
        // A sharer that lives on keeps no form longer than some text uses it:
        // it holds at most about twice those in use. Their slots go with
        // them; the others' slots, renumbered, stay.
        std::vector<uint32_t> moved_to(forms_.size(), 0);
        size_t kept = 0;
        for (size_t i = 0; i < forms_.size(); ++i) {
            if (forms_[i].form_users() == 1) continue;
            if (kept != i) forms_[kept] = std::move(forms_[i]);
            moved_to[i] = uint32_t(++kept);
        }
        forms_.resize(kept);
        for (size_t k = 0; k < slot_count_; ++k) {
            uint64_t& slot = slots_[k];
            if (slot == 0) continue;
            const uint32_t to = moved_to[uint32_t(slot) - 1];
            slot = to == 0 ? 0 : (slot & ~uint64_t(UINT32_MAX)) | to;
        }
        // Slots freed in the middle of a run would cut it short: laid out again.
        regrow(slot_count_);
    }
    if ((forms_.size() + 1) * 2 > slot_count_) regrow(2 * (forms_.size() + 1));
}

void TextSharer::reserve(size_t forms) {
    // Geometric, so that many sheets reserving in turn move the forms made
    // before them a few times only.
    if (forms_.size() + forms > forms_.capacity())
        forms_.reserve(std::max(forms_.size() + forms, 2 * forms_.capacity()));
    if ((forms_.size() + forms) * 2 > slot_count_) regrow(2 * (forms_.size() + forms));
}

std::optional<TextSharer::Made> TextSharer::make_form(std::string_view text, uint32_t row, uint32_t col,
                                                      std::vector<char>& buf) const {
    const size_t bound = relative_form_bound(text.size());
    if (buf.size() < bound) buf.resize(std::max(bound, size_t(256)));
    bool as_written = false;
    const std::optional<size_t> written = relative_form(text, row, col, buf.data(), nullptr, &as_written);
    // A form with no reference saves nothing over the text; one that would
    // write the text otherwise cannot stand for it.
    if (!written || !as_written || std::memchr(buf.data(), verdamo_types::FORM_REF_MARK, *written) == nullptr)
        return std::nullopt;
    const std::string_view form(buf.data(), *written);
    return Made{form, verdamo_types::keyed_hash(form)};
}

void TextSharer::ahead(std::string_view text, uint32_t row, uint32_t col) {
    Ahead& a = ahead_[ahead_next_++ % AHEAD];
    a.text.assign(text);
    a.row = row, a.col = col;
    a.made = make_form(text, row, col, a.buf);
    a.used = false;
    if (a.made && slot_count_ != 0)
        __builtin_prefetch(&slots_[slot_of(a.made->hash & ~uint64_t(UINT32_MAX), slot_count_ - 1)]);
}

verdamo_types::FormulaText TextSharer::text_at(std::string_view text, uint32_t row, uint32_t col) {
    std::optional<Made> made;
    bool found = false;
    for (Ahead& a : ahead_) {
        if (a.used || a.row != row || a.col != col || a.text != text) continue;
        made = a.made, a.used = true, found = true;
        break;
    }
    if (!found) made = make_form(text, row, col, buf_);
    if (!made) return text;
    const auto [form, h] = *made;
    if (slot_count_ == 0) make_room();
    size_t at = find(form, h);
    if (slots_[at] == 0) {
        // Past 2^32 - 1 forms the index would not fit its slot: the text stays its own.
        if (forms_.size() >= UINT32_MAX - 1) return text;
        if ((forms_.size() + 1) * 2 > slot_count_) {
            make_room();
            at = find(form, h);
        }
        forms_.push_back(verdamo_types::FormulaText::rendered(form, row, col));
        slots_[at] = (h & ~uint64_t(UINT32_MAX)) | forms_.size();
    }
    // The form renders the text back (as_written): no rendering to compare.
    return verdamo_types::FormulaText::rendered_like(forms_[uint32_t(slots_[at]) - 1], row, col);
}

void TextSharer::share(verdamo_types::FormulaText& f, uint32_t row, uint32_t col) {
    const std::optional<std::string_view> text = f.own_view();
    if (!text) return;
    verdamo_types::FormulaText kept = text_at(*text, row, col);
    if (!kept.form().empty()) f.set_text_of(kept);
}

}  // namespace formula::workbook

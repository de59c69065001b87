// FormulaText's two ways of keeping a text: bytes of its own, or a relative
// form shared by a formula's copies, rendered at the text's position.
#include <atomic>
#include <cstring>
#include <new>

#include "types/address.h"
#include "types/variant.h"

namespace verdamo_types {

// A reference-counted form: the object and its bytes lie in one allocation, and the bytes do not
// change once make() has copied them. Each SHARED text owns one count.
class FormulaText::Form {
public:
    // The count starts at one and belongs to the caller, who must not call hold() for it.
    static Form* make(std::string_view bytes) {
        void* at = ::operator new(sizeof(Form) + bytes.size());
        Form* f = new (at) Form(bytes.size());
        std::memcpy(f->data(), bytes.data(), bytes.size());
        return f;
    }
    // Relaxed is enough: the caller's sibling already holds a count, so the form cannot go away
    // meanwhile.
    void hold() const { refs_.fetch_add(1, std::memory_order_relaxed); }
    void release() const {
        // fetch_sub answers the count before the subtraction, so 1 means this was the last user.
        // The acquire and release order makes other threads' reads of the form finish before it is
        // freed.
        if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            // Built by placement new in a raw block larger than the object, so it is destroyed by
            // hand and the raw block freed.
            this->~Form();
            ::operator delete(const_cast<Form*>(this));
        }
    }
    std::string_view bytes() const { return {data(), size_}; }
    uint32_t users() const { return refs_.load(std::memory_order_relaxed); }

private:
    explicit Form(size_t size) : size_(size) {}
    // The bytes start right behind the object.
    char* data() { return reinterpret_cast<char*>(this + 1); }
    const char* data() const { return reinterpret_cast<const char*>(this + 1); }
    mutable std::atomic<uint32_t> refs_{1};
    size_t size_;
};

namespace {

// A reference with its position worked out. A part whose has_ flag is false is not rendered, and
// its number means nothing.
struct Ref {
    bool col_abs, row_abs, has_col, has_row;
    uint32_t col, row;
};

// The reference record at form[i] (FORM_REF_MARK first) placed at (row, col).
Ref read_ref(std::string_view form, size_t i, uint32_t row, uint32_t col) {
    // After the mark come one byte of flags and two 32-bit numbers, column first. They may lie
    // unaligned, hence the memcpy.
    const auto flags = static_cast<unsigned char>(form[i + 1]);
    int32_t parts[2];
    std::memcpy(parts, form.data() + i + 2, sizeof(parts));
    Ref r;
    r.col_abs = flags & 1, r.row_abs = flags & 2;
    // Above the two absolute bits, shape 1 is a column alone, 2 a row alone, and 0 both. Flags 5
    // thus mean an absolute column without a row.
    const unsigned shape = flags >> 2;
    r.has_col = shape != 2, r.has_row = shape != 1;
    // A relative part is a signed distance from the text's own position: at row 10, a part of -3
    // gives row 7. An absolute part is taken as stored.
    r.col = !r.has_col || r.col_abs ? uint32_t(parts[0]) : uint32_t(int64_t(col) + parts[0]);
    r.row = !r.has_row || r.row_abs ? uint32_t(parts[1]) : uint32_t(int64_t(row) + parts[1]);
    return r;
}

// The longest reference a form renders: "$" and seven letters, "$" and ten
// digits (any 32-bit column and row).
constexpr size_t REF_TEXT_MAX = 24;

// Writes the reference's text at `out` (REF_TEXT_MAX bytes free) and answers
// where it ends: a reference is rendered in place, not a character at a time
// into a string.
char* put_ref(char* out, const Ref& r) {
    if (r.has_col) {
        if (r.col_abs) *out++ = '$';
        out = put_col_letters(out, r.col);
    }
    if (r.has_row) {
        if (r.row_abs) *out++ = '$';
        char digits[10];
        size_t n = 0;
        uint32_t v = r.row;
        // Digits come out last first, 120 as 0, 2, 1, and are then copied backwards. The loop runs
        // at least once, so a zero still prints a digit.
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v > 0);
        while (n > 0) *out++ = digits[--n];
    }
    return out;
}

// Walks the form: calls plain(bytes) for each stretch between references
// and ref(Ref) for each reference, while they answer true.
template <typename Plain, typename OnRef>
bool walk(std::string_view form, uint32_t row, uint32_t col, Plain&& plain, OnRef&& ref) {
    size_t i = 0;
    while (i < form.size()) {
        const size_t mark = form.find(FORM_REF_MARK, i);
        const size_t stop = mark == std::string_view::npos ? form.size() : mark;
        // Two references side by side have no stretch between them, and plain() is not called.
        if (stop > i && !plain(form.substr(i, stop - i))) return false;
        // A record needs all its FORM_REF_BYTES; with fewer left the walk ends, as read_ref would
        // read past the form.
        if (stop == form.size() || form.size() - stop < FORM_REF_BYTES) return true;
        if (!ref(read_ref(form, stop, row, col))) return false;
        i = stop + FORM_REF_BYTES;
    }
    return true;
}

}  // namespace

FormulaText FormulaText::rendered(std::string_view form, uint32_t row, uint32_t col) {
    FormulaText t;
    t.p_ = Placed{Form::make(form), row, col};
    t.kind_ = SHARED;
    return t;
}

FormulaText FormulaText::rendered_like(const FormulaText& sibling, uint32_t row, uint32_t col) {
    if (sibling.kind_ != SHARED) return rendered(sibling.form(), row, col);
    FormulaText t;
    // The new text takes a count of its own on the sibling's form; only the position differs.
    static_cast<const Form*>(sibling.p_.ptr)->hold();
    t.p_ = Placed{sibling.p_.ptr, row, col};
    t.kind_ = SHARED;
    return t;
}

FormulaText FormulaText::rendered_as(const FormulaText& sibling, uint32_t row, uint32_t col, std::string_view text) {
    if (sibling.kind_ != SHARED) return FormulaText();
    FormulaText t;
    // Checked before the form is held: a text refused costs no count.
    t.p_ = Placed{sibling.p_.ptr, row, col};
    // Marked SHARED for the comparison alone, since form() gives bytes only for that kind.
    t.kind_ = SHARED;
    const bool same = t.walk_equals(text);
    // Back to NONE before any return: dropping a SHARED text releases a count, and none has been
    // taken yet.
    t.kind_ = NONE;
    t.p_ = Placed{};
    if (!same) return FormulaText();
    static_cast<const Form*>(sibling.p_.ptr)->hold();
    t.p_ = Placed{sibling.p_.ptr, row, col};
    t.kind_ = SHARED;
    return t;
}

// Keeps up to SHORT_BYTES inside the object and longer texts in a heap block with their length in
// front. It overwrites the old state without freeing it, so the object must hold no text on entry.
void FormulaText::set_own(std::string_view text) {
    if (text.size() <= SHORT_BYTES) {
        kind_ = SHORT;
        short_size_ = uint8_t(text.size());
        // An empty view may have a null pointer, which memcpy must not be given.
        if (!text.empty()) std::memcpy(short_, text.data(), text.size());
        return;
    }
    char* block = static_cast<char*>(::operator new(sizeof(size_t) + text.size()));
    const size_t n = text.size();
    std::memcpy(block, &n, sizeof(n));
    std::memcpy(block + sizeof(size_t), text.data(), n);
    p_ = Placed{block, 0, 0};
    kind_ = OWN;
}

// An own text is copied byte for byte, a shared one costs only a count. As with set_own, whatever
// this object held must be dropped first.
void FormulaText::copy_text(const FormulaText& o) {
    if (o.kind_ == OWN || o.kind_ == SHORT) {
        set_own(*o.own_view());
    } else if (o.kind_ == SHARED) {
        static_cast<const Form*>(o.p_.ptr)->hold();
        p_ = o.p_, kind_ = SHARED;
    }
}

void FormulaText::drop_text() noexcept {
    if (kind_ == OWN) {
        ::operator delete(p_.ptr);
    } else if (kind_ == SHARED) {
        static_cast<const Form*>(p_.ptr)->release();
    }
    // Cleared so that a second call frees nothing.
    p_ = Placed{};
    kind_ = NONE;
    short_size_ = 0;
}

// Other threads may take or release counts meanwhile, so the number is only a snapshot.
uint32_t FormulaText::form_users() const { return kind_ == SHARED ? static_cast<const Form*>(p_.ptr)->users() : 0; }

std::string_view FormulaText::form() const {
    return kind_ == SHARED ? static_cast<const Form*>(p_.ptr)->bytes() : std::string_view();
}

void FormulaText::append_to(std::string& out) const {
    if (auto own = own_view()) {
        out += *own;
        return;
    }
    if (kind_ != SHARED) return;
    walk(
        form(), p_.row, p_.col,
        [&](std::string_view s) {
            out += s;
            return true;
        },
        [&](const Ref& r) {
            char buf[REF_TEXT_MAX];
            out.append(buf, size_t(put_ref(buf, r) - buf));
            return true;
        });
}

std::string FormulaText::operator*() const {
    std::string out;
    // A form's reference records are longer than most references' texts:
    // its size is enough for the text in one allocation, as a rule.
    if (kind_ == SHARED) out.reserve(form().size());
    append_to(out);
    return out;
}

size_t FormulaText::size() const {
    if (auto own = own_view()) return own->size();
    if (kind_ != SHARED) return 0;
    size_t n = 0;
    // Each reference is rendered just to measure it, since its length depends on the position; a
    // shared text's size therefore costs a whole walk.
    walk(
            form(), p_.row, p_.col,
            [&](std::string_view s) {
                n += s.size();
                return true;
            },
            [&](const Ref& r) {
                char buf[REF_TEXT_MAX];
                n += size_t(put_ref(buf, r) - buf);
                return true;
            });
    return n;
}

bool FormulaText::same_text(const FormulaText& o) const {
    // No text equals only no text, not an empty one.
    if (kind_ == NONE || o.kind_ == NONE) return kind_ == o.kind_;
    // One form at one position gives one text. At different positions the texts can still agree,
    // for instance when every reference is absolute, so those go on to be compared.
    if (kind_ == SHARED && o.kind_ == SHARED && p_.ptr == o.p_.ptr && p_.row == o.p_.row && p_.col == o.p_.col)
        return true;
    if (auto own = own_view()) return o.text_equals(*own);
    if (auto own = o.own_view()) return text_equals(*own);
    // Both are shared here, and each is rendered in full.
    return **this == *o;
}

bool FormulaText::text_equals(std::string_view text) const {
    if (auto own = own_view()) return *own == text;
    if (kind_ == NONE) return false;
    return walk_equals(text);
}

bool FormulaText::walk_equals(std::string_view text) const {
    // Piece by piece, so a comparison makes no copy.
    size_t at = 0;
    // Matching every piece is not enough, the text must end there too: a form rendering "A1+B2"
    // matches the start of "A1+B20" but stops at 5 of 6 characters.
    return walk(
               form(), p_.row, p_.col,
               [&](std::string_view s) {
                   // at grows only by lengths that matched, so it never passes the end of the
                   // text, where substr would throw. A text that ends early yields a shorter
                   // piece, which differs.
                   if (text.substr(at, s.size()) != s) return false;
                   at += s.size();
                   return true;
               },
               [&](const Ref& r) {
                   char buf[REF_TEXT_MAX];
                   const std::string_view ref(buf, size_t(put_ref(buf, r) - buf));
                   if (text.substr(at, ref.size()) != ref) return false;
                   at += ref.size();
                   return true;
               }) &&
           at == text.size();
}

}  // namespace verdamo_types

/*
 * Finds the anchors of a drawing part by searching its text for their tags, and replaces chosen
 * ones without building a tree. The names read from the root element come first, since the
 * searched tags are spelled with the part's own prefix. The listing then walks the part once,
 * merging the kinds of anchor into document order, and gives spans into the original text. Edits
 * run on those spans, and the results are joined with the untouched text between them.
 */
#include "ooxml_patch/drawing_text.h"

#include <algorithm>
#include <array>

#include "ooxml_patch/drawing_patchers.h"
#include "reader/xml_span.h"

namespace ooxml_patch {

using verdamo_types::fail;
using verdamo_types::failf;

namespace {

constexpr size_t NPOS = std::string_view::npos;
constexpr std::string_view DRAWING_NS = "http://schemas.openxmlformats.org/drawingml/2006/spreadsheetDrawing";

// The first start tag `open` at or after `from` whose name ends there: a
// blank or '>' follows.
size_t find_start(std::string_view text, std::string_view open, size_t from) {
    // The check on the following character keeps a longer name from matching:
    // "<xdr:oneCellAnchorX" is passed over when looking for "<xdr:oneCellAnchor".
    for (size_t at = text.find(open, from); at != NPOS; at = text.find(open, at + 1)) {
        const size_t after = at + open.size();
        if (after < text.size() && std::string_view("\t\n\r >").find(text[after]) != NPOS) return at;
    }
    return NPOS;
}

// One kind of anchor and where its next start tag lies, searched again only
// once the walk has passed it, so a walk reads the part once per kind.
struct AnchorForm {
    std::string open;   // "<xdr:twoCellAnchor"
    std::string close;  // "</xdr:twoCellAnchor>"
    size_t next = NPOS;

    size_t find(std::string_view text, size_t from) {
        // NPOS is final: a kind with no further start tag is not searched for again. A start that
        // lies before `from` is inside an anchor already taken, so it is skipped.
        if (next != NPOS && next < from) next = find_start(text, open, from);
        return next;
    }
};

}  // namespace

// Without a root element, or with one not called wsDr, the usual "xdr:" and "a:" stay in place and
// no declaration is offered.
DrawingNames::DrawingNames(std::string_view text) {
    auto root = reader::find_next_open_tag(text, 0);
    if (!root) return;
    const size_t colon = root->name.find(':');
    if (root->name.substr(colon == NPOS ? 0 : colon + 1) != "wsDr") return;
    if (colon == NPOS) {
        // A root without a prefix is in the default namespace, which should be the drawing one.
        x_ = declared_prefix(text, *root, DRAWING_NS).value_or("");
    } else {
        // The colon stays in the prefix because x() merely joins the two strings: a root "d:wsDr"
        // gives "d:", and x("sp") gives "d:sp".
        x_ = std::string(root->name.substr(0, colon + 1));
    }
    if (auto prefix = declared_prefix(text, *root, DRAWINGML_NS)) {
        a_ = *prefix;
        return;
    }
    // Bound where inserted, under the usual prefix.
    a_declaration_ = " xmlns:a=\"" + std::string(DRAWINGML_NS) + "\"";
}

Result<std::vector<Span>> list_drawing_anchors(std::string_view text, const DrawingNames& n, AnchorSet set,
                                               size_t last) {
    std::vector<AnchorForm> forms;
    // The two-cell kind must stay first, as the loop stops after it when only that kind is
    // counted.
    for (std::string_view kind : {"twoCellAnchor", "oneCellAnchor", "absoluteAnchor"}) {
        const std::string open = "<" + n.x(kind);
        forms.push_back({open, "</" + n.x(kind) + ">", find_start(text, open, 0)});
        if (set == AnchorSet::TwoCell) break;
    }
    std::vector<Span> out;
    size_t pos = 0;
    for (size_t i = 0; i <= last; ++i) {
        AnchorForm* form = nullptr;
        size_t start = NPOS;
        // The earliest start among the kinds wins. Exhausted kinds report NPOS, which is never
        // below `start`, so `form` stays null once no anchor is left.
        for (AnchorForm& f : forms) {
            const size_t at = f.find(text, pos);
            if (at < start) start = at, form = &f;
        }
        // The message names the index asked for, not the one where the anchors ran out.
        if (!form) return failf("drawing anchor index {} is out of range", last);
        const size_t close = text.find(form->close, start);
        if (close == NPOS)
            return fail(set == AnchorSet::TwoCell ? "drawing twoCellAnchor is unterminated"
                                                  : "drawing anchor is unterminated");
        pos = close + form->close.size();
        out.push_back({start, pos});
    }
    return out;
}

Result<std::string> patch_anchors(std::string_view text, const DrawingNames& n, AnchorSet set,
                                  const std::vector<size_t>& indices, const AnchorEdit& edit) {
    // Needed before the listing, since back() on an empty vector is undefined.
    if (indices.empty()) return std::string(text);
    const std::vector<Span> spans = VD_TRY(list_drawing_anchors(text, n, set, indices.back()));
    std::vector<std::string> changed(indices.size());
    // Nothing is joined until every edit has succeeded, and each edit sees the anchor as it was in
    // the original text.
    for (size_t k = indices.size(); k-- > 0;) {
        const Span s = spans[indices[k]];
        changed[k] = VD_TRY(edit(text.substr(s.begin, s.end - s.begin), indices[k]));
    }
    size_t size = text.size();
    // A text of 100 characters whose anchor at 20 to 50 becomes 35 long gives 100 - 30 + 35 = 105.
    for (size_t k = 0; k < indices.size(); ++k) {
        const Span s = spans[indices[k]];
        size = size - (s.end - s.begin) + changed[k].size();
    }
    std::string out;
    out.reserve(size);
    size_t pos = 0;
    // Copies the gap before each anchor, then its new text. Indices out of order or repeated would
    // put s.begin before pos and wrap the unsigned length.
    for (size_t k = 0; k < indices.size(); ++k) {
        const Span s = spans[indices[k]];
        out.append(text.substr(pos, s.begin - pos));
        out.append(changed[k]);
        pos = s.end;
    }
    out.append(text.substr(pos));
    return out;
}

Result<Span> find_drawing_anchor(std::string_view text, size_t index) {
    const std::vector<Span> spans = VD_TRY(list_drawing_anchors(text, DrawingNames(text), AnchorSet::All, index));
    // The list holds index + 1 spans, so it is never empty and its last one is the anchor asked
    // for.
    return spans.back();
}

}  // namespace ooxml_patch

#pragma once
// What the drawing patchers share: the prefixes the part writes its
// spreadsheet-drawing and DrawingML elements with, the enumeration of its
// anchors, and the pass that edits anchors one by one.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "ooxml_patch/text_patch.h"
#include "types/result.h"

namespace ooxml_patch {

using verdamo_types::Result;

// Element names as the part writes them: most producers write "xdr:" and
// "a:", some the drawing namespace as the default one (no prefix). The root
// element says which.
class DrawingNames {
public:
    explicit DrawingNames(std::string_view text);

    // "xdr:sp" for "sp", or "sp" in a part whose drawing namespace is the default.
    std::string x(std::string_view local) const { return x_ + std::string(local); }
    std::string a(std::string_view local) const { return a_ + std::string(local); }
    // The attribute to put on an inserted DrawingML element when the root does
    // not declare that namespace; empty when it does.
    const std::string& a_declaration() const { return a_declaration_; }

private:
    std::string x_ = "xdr:";
    std::string a_ = "a:";
    std::string a_declaration_;
};

// Which anchors an index counts: every kind (shape edits) or the two-cell
// ones only (anchor edits).
enum class AnchorSet : uint8_t { All, TwoCell };

// The anchor texts of indices 0..=last, in document order; fails as
// find_drawing_anchor does (for two-cell anchors: "drawing twoCellAnchor is
// unterminated").
Result<std::vector<Span>> list_drawing_anchors(std::string_view text, const DrawingNames& n, AnchorSet set,
                                               size_t last);

// The new text of one anchor, given its current text and its index.
using AnchorEdit = std::function<Result<std::string>(std::string_view anchor, size_t index)>;

// Runs `edit` on the anchors at `indices` (ascending, distinct), highest
// first, so the first failure reported is that of the highest index. The
// anchors are found once: an edit changes only its own anchor, so the
// others stay where they were.
Result<std::string> patch_anchors(std::string_view text, const DrawingNames& n, AnchorSet set,
                                  const std::vector<size_t>& indices, const AnchorEdit& edit);

// The keys of an anchor-indexed store, ascending.
template <typename T>
std::vector<size_t> anchor_indices(const std::map<size_t, T>& edits) {
    std::vector<size_t> out;
    out.reserve(edits.size());
    for (const auto& [index, value] : edits) out.push_back(index);
    return out;
}

// The edits of an anchor-indexed store, each through set(anchor, names, value).
template <typename T, typename Set>
Result<std::string> rewrite_each_anchor(std::string_view text, const std::map<size_t, T>& edits, Set set) {
    const DrawingNames n(text);
    return patch_anchors(text, n, AnchorSet::All, anchor_indices(edits),
                         [&](std::string_view anchor, size_t index) { return set(anchor, n, edits.at(index)); });
}

}  // namespace ooxml_patch

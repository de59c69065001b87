/*
 * Resolves each value-metadata block to an error kind by following a chain of indexes through
 * three XML texts. Each text is parsed once into lists whose positions are the indexes the other
 * texts use, so an element with missing data still takes its slot. A link that is missing or out
 * of range leaves that block without an error and does not stop the others. The kinds found this
 * way then overwrite the matching cells of a parsed sheet, which must already hold those cells.
 */
#include "reader/rich_value_xml.h"

#include <string>

#include "reader/package_parts.h"
#include "reader/text_util.h"
#include "reader/workbook_part.h"
#include "reader/worksheet_parser.h"
#include "reader/xml_iter.h"
#include "reader/zip_package.h"

namespace reader {

using verdamo_types::ExcelError;

namespace {

// Matched exactly, letter case included, against both the type list and the name of a future
// metadata section.
constexpr std::string_view RICH_VALUE_TYPE = "XLRICHVALUE";

// Each value-metadata block's rich-value block (an index into the
// XLRICHVALUE future metadata), and each such future block's rich value.
struct ValueMetadata {
    // Both lists keep an empty entry for a block that gives no usable index, so the blocks after
    // it keep their numbers.
    std::vector<std::optional<uint32_t>> value_blocks;
    std::vector<std::optional<uint32_t>> rich_values;
};

// Reads in one pass, with the current section deciding what an element means, since "bk" occurs in
// more than one of them. The type list has to come before the value metadata: a record is checked
// against the types gathered so far, and one met earlier matches nothing.
ValueMetadata parse_metadata(std::string_view xml) {
    ValueMetadata out;
    std::vector<std::string> types;
    // The section being read: the type list, the rich values' future
    // metadata, the value metadata, or another (cell metadata, other futures).
    enum class Section : uint8_t { Other, Types, RichFuture, Values } section = Section::Other;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) continue;
        const std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            if (ln == "metadataTypes" || ln == "futureMetadata" || ln == "valueMetadata") section = Section::Other;
            continue;
        }
        // A self-closing section element has no content, so it opens no section.
        const bool start = ev.kind == EvKind::Start;
        if (ln == "metadataTypes") {
            if (start) section = Section::Types;
        } else if (ln == "futureMetadata") {
            const Attr* name = find_attr(ev.attrs, "name");
            // Blocks of another future must not be counted here, or the indexes in the value
            // metadata would point at the wrong entries.
            if (start) section = name && name->value.view() == RICH_VALUE_TYPE ? Section::RichFuture : Section::Other;
        } else if (ln == "valueMetadata") {
            if (start) section = Section::Values;
        } else if (ln == "cellMetadata") {
            if (start) section = Section::Other;
        } else if (ln == "metadataType" && section == Section::Types) {
            const Attr* name = find_attr(ev.attrs, "name");
            // A type without a name still takes a position, because records refer to types by
            // number.
            types.push_back(name ? name->value.str() : std::string());
        } else if (ln == "bk" && section == Section::RichFuture) {
            out.rich_values.emplace_back();
        } else if (ln == "rvb" && section == Section::RichFuture && !out.rich_values.empty()) {
            // The first readable index stays; a later element of the same block counts only while
            // none has been found.
            if (!out.rich_values.back()) out.rich_values.back() = u32_attr(ev.attrs, "i");
        } else if (ln == "bk" && section == Section::Values) {
            out.value_blocks.emplace_back();
        } else if (ln == "rc" && section == Section::Values && !out.value_blocks.empty()) {
            // t is the 1-based position of the record's type, v the 0-based
            // block of that type's future metadata.
            const auto t = u32_attr(ev.attrs, "t");
            // With the types { other, XLRICHVALUE }, t="2" v="0" passes and stores 0, while t="1"
            // is skipped. The range tests come before types[*t - 1], so t="0" or a number past the
            // list never indexes it.
            if (!out.value_blocks.back() && t && *t >= 1 && *t <= types.size() && types[*t - 1] == RICH_VALUE_TYPE)
                out.value_blocks.back() = u32_attr(ev.attrs, "v");
        }
    }
    return out;
}

// A rich value: its structure and its values, in the structure's key order.
struct RichValue {
    // An index into the structures part; none when the attribute is missing or unreadable, and the
    // value then resolves to no error.
    std::optional<uint32_t> structure;
    std::vector<std::string> values;
};

// The position of an entry in the result is the number the future metadata refers to. Text counts
// only inside a "v" element, so whitespace between elements is dropped.
std::vector<RichValue> parse_values(std::string_view xml) {
    std::vector<RichValue> out;
    bool in_v = false;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        if (ev.kind == EvKind::Text) {
            // Appending, not assigning, keeps the whole value when its text arrives in several
            // events.
            if (in_v && !out.empty() && !out.back().values.empty()) out.back().values.back() += ev.text.view();
            continue;
        }
        const std::string_view ln = local_name(ev.name);
        if (ev.kind == EvKind::End) {
            if (ln == "v") in_v = false;
            continue;
        }
        if (ln == "rv") {
            out.push_back(RichValue{u32_attr(ev.attrs, "s"), {}});
            in_v = false;
        } else if (ln == "v" && !out.empty()) {
            // An empty value gets its slot too, since values are matched to the structure's keys
            // by position alone.
            out.back().values.emplace_back();
            in_v = ev.kind == EvKind::Start;
        }
    }
    return out;
}

// For each structure, the position of its errorType key when it is the
// "_error" structure.
std::vector<std::optional<size_t>> parse_error_structures(std::string_view xml) {
    std::vector<std::optional<size_t>> out;
    bool error_structure = false;
    size_t keys = 0;
    XmlIter it(xml);
    Ev ev;
    while (it.next_ev(ev)) {
        // End events are skipped, or a closing tag would count its structure or key a second time.
        if (ev.kind != EvKind::Start && ev.kind != EvKind::Empty) continue;
        const std::string_view ln = local_name(ev.name);
        if (ln == "s") {
            const Attr* t = find_attr(ev.attrs, "t");
            error_structure = t && t->value.view() == "_error";
            keys = 0;
            out.emplace_back();
        } else if (ln == "k" && !out.empty()) {
            const Attr* n = find_attr(ev.attrs, "n");
            // For the keys colOffset, errorType, rwOffset the stored position is 1. Each key is
            // counted, named or not, to stay in step with the values.
            if (error_structure && n && n->value.view() == "errorType" && !out.back()) out.back() = keys;
            ++keys;
        }
    }
    return out;
}

// The error an errorType code names: ERROR.TYPE's number less one.
std::optional<ExcelError> error_of_type(std::string_view code) {
    // Text that is not a plain number gives no error kind.
    const auto n = parse_plain_u32(uws_trim(code));
    if (!n) return std::nullopt;
    // Searches the kinds by their code and so does not rely on the enum's order: code 8 picks the
    // kind whose error_type_code is 9. The sum is made in 64 bits because the largest uint32_t
    // plus one would wrap to 0.
    for (size_t k = 0; k < verdamo_types::EXCEL_ERROR_KINDS; ++k) {
        const auto e = static_cast<ExcelError>(k);
        if (verdamo_types::error_type_code(e) == int64_t(*n) + 1) return e;
    }
    return std::nullopt;
}

}  // namespace

std::vector<std::optional<ExcelError>> rich_value_errors(std::string_view metadata_xml, std::string_view values_xml,
                                                         std::string_view structures_xml) {
    const ValueMetadata meta = parse_metadata(metadata_xml);
    const std::vector<RichValue> values = parse_values(values_xml);
    const std::vector<std::optional<size_t>> structures = parse_error_structures(structures_xml);
    // One entry for each value block, found or not, so that vm="N" can be looked up at N - 1.
    std::vector<std::optional<ExcelError>> out(meta.value_blocks.size());
    for (size_t j = 0; j < meta.value_blocks.size(); ++j) {
        const auto block = meta.value_blocks[j];
        // Each index comes from the file, so it is checked against the list it points into before
        // use.
        if (!block || *block >= meta.rich_values.size() || !meta.rich_values[*block]) continue;
        const uint32_t i = *meta.rich_values[*block];
        if (i >= values.size() || !values[i].structure || *values[i].structure >= structures.size()) continue;
        const auto key = structures[*values[i].structure];
        // A rich value may hold fewer values than its structure has keys, hence the size test.
        // With key position 1 and the values { "0", "8" }, the text "8" gives #SPILL!.
        if (key && *key < values[i].values.size()) out[j] = error_of_type(values[i].values[*key]);
    }
    return out;
}

namespace {

// The text of the workbook-level part related by `type_suffix` (else at
// `fallback`); empty when it is missing or cannot be read.
verdamo_types::Result<std::string> related_part_text(ZipArchive& archive, std::string_view workbook_rels,
                                                     std::string_view type_suffix, std::string_view fallback,
                                                     const PartText& read) {
    // A plain yes or no for resolve_xlsx_target: a failed lookup counts as absent here, whereas
    // the lookup before the read passes its failure on.
    auto exists = [&archive](const std::string& name) {
        auto has = zip_has_entry(archive, name);
        return has.ok() && *has;
    };
    std::string path(fallback);
    const std::map<std::string, std::string> targets = xlsx_rels(workbook_rels, type_suffix);
    // The fallback path serves only when there is no such relationship; one whose target cannot be
    // resolved gives an empty text instead. Of several targets, the first in key order is taken.
    if (!targets.empty()) {
        auto resolved = resolve_xlsx_target(targets.begin()->second, exists);
        if (!resolved) return std::string();
        path = std::move(*resolved);
    }
    if (!VD_TRY(zip_has_entry(archive, path))) return std::string();
    return read(path);
}

}  // namespace

// A missing part becomes an empty text, which parses to an empty list, so the chain simply ends
// there. A failure from any of the three reads ends the whole call.
verdamo_types::Result<RichValueErrors> read_rich_value_errors(ZipArchive& archive, std::string_view workbook_rels,
                                                              const PartText& read) {
    const std::string metadata =
        VD_TRY(related_part_text(archive, workbook_rels, "/sheetMetadata", "xl/metadata.xml", read));
    const std::string values =
        VD_TRY(related_part_text(archive, workbook_rels, "/rdRichValue", "xl/richData/rdrichvalue.xml", read));
    const std::string structures = VD_TRY(related_part_text(
        archive, workbook_rels, "/rdRichValueStructure", "xl/richData/rdrichvaluestructure.xml", read));
    return rich_value_errors(metadata, values, structures);
}

void apply_rich_value_errors(const RichValueErrors& kinds, XlsxSheetData& data) {
    for (const auto& [pos, vm] : data.rich_error_cells) {
        // Zero is ruled out before the subtraction; vm 1 reads kinds[0].
        if (vm == 0 || vm > kinds.size() || !kinds[vm - 1]) continue;
        // Looks the cell up without creating one, so a position that has no cell stays empty.
        if (auto it = data.cells.find(pos); it != data.cells.end()) it->second = SheetCell{*kinds[vm - 1]};
    }
}

}  // namespace reader

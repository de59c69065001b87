#pragma once
// Package part names, relationship parts and their targets, content-type
// declarations, and the parts the XLSX writer always generates itself.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "types/result.h"
#include "types/keyed_hash.h"

namespace reader {

using RawEntries = verdamo_types::TextMap<std::string>;

struct RelDecl {
    std::string type;
    std::string target;
    friend bool operator==(const RelDecl&, const RelDecl&) = default;
};

struct RelDeclWithId {
    std::string id;
    std::string type;
    std::string target;
    // TargetMode="External": the target is a URI outside the package.
    bool external = false;
    friend bool operator==(const RelDeclWithId&, const RelDeclWithId&) = default;
};

struct ContentTypeDecls {
    std::vector<std::pair<std::string, std::string>> defaults;   // (extension, content type)
    std::vector<std::pair<std::string, std::string>> overrides;  // (part name, content type)
};

std::string part_rels_name(std::string_view part);
std::string rels_target_dir(std::string_view rels_part);
std::string normalize_part_path(std::string_view path);
// A target against a directory prefix: a leading '/' starts from the package root.
std::string join_rel_target(std::string_view dir_prefix, std::string_view target);
// A reference to a part (a relationship's target, a content type's part
// name) with its %XX escapes decoded: references are URIs, part names the
// text they stand for. The reference as written when the decoded bytes are
// no UTF-8 text or hold a NUL; a '%' without two hex digits after it stays.
std::string decode_part_uri(std::string_view target);
// Whether the package holds a part of that name.
using PartExists = std::function<bool(const std::string&)>;
// The part a relationship target names: decoded, joined to the directory
// prefix of its relationship part and normalised. Given `exists`, a target
// whose decoded name is no part of the package while its name as written is
// one (a writer that does not escape '%') names the part as written.
std::string rel_target_part(std::string_view dir_prefix, std::string_view target, const PartExists& exists = {});
// A target of the workbook's relationship part as a part name, decoded and
// chosen with `exists` as rel_target_part does.
verdamo_types::Result<std::string> resolve_xlsx_target(std::string_view target, const PartExists& exists = {});

// Targets resolve against the entries' names (rel_target_part).
std::set<std::string> direct_rel_targets(const RawEntries& entries, std::string_view rels_part);
std::vector<RelDecl> carry_over_rels(const RawEntries& entries, std::string_view rels_part,
                                     std::string_view dir_prefix, const std::set<std::string>& kept,
                                     const std::vector<std::string_view>& excluded_types);
bool is_writer_owned_part(std::string_view name);
std::optional<uint32_t> parse_sheet_part_number(std::string_view name);
// k of "xl/charts/chart-new-{k}.xml" or "xl/charts/_rels/chart-new-{k}.xml.rels",
// read as created chart numbers are (parse_uint64).
std::optional<uint64_t> created_chart_part_number(std::string_view name);

std::vector<RelDecl> workbook_rels_decls(std::string_view xml);
std::vector<RelDeclWithId> workbook_rels_decls_with_ids(std::string_view xml);
// The relationship names no part of the package: an external target (by its
// mode, or an http(s) address written without one) or a place in the
// workbook ("#Sheet!A1", as shapes' links hold them).
bool rel_names_no_part(const RelDeclWithId& rel);
std::vector<std::string> relationship_ids(std::string_view xml);
verdamo_types::Result<std::map<std::string, std::string>> xlsx_worksheet_rels(std::string_view xml);
// Each part has one role in a package. Refuses, naming the relationship, one
// of the relationship part `rels_part` (text `xml`) that names the part it
// belongs to, a part the read takes by its name (the workbook, its styles
// and shared strings) in another role, or a part of the package's own
// machinery (its content types, any relationship part) in any role, however
// the target spells it; `among_themselves`, also one naming a
// part another of its relationships names in another role. A workbook whose
// sheet is the workbook itself would read as an empty sheet, and no save
// could write both.
// `package_roles`, when given: the roles the package gives its parts
// elsewhere (package_part_roles), which no relationship may give another.
using PartRoles = std::map<std::string, std::string>;  // part name in lower case -> role
verdamo_types::Status check_part_roles(std::string_view rels_part, std::string_view xml, const PartExists& exists,
                                       bool among_themselves, const PartRoles* package_roles = nullptr);
// The roles of the parts the package relationships name (document
// properties, a thumbnail), and of those its content types declare a theme,
// a calculation chain or document properties: a workbook relationship that
// made one of them a sheet would have one part written twice, in two roles.
PartRoles package_part_roles(std::optional<std::string_view> package_rels, std::optional<std::string_view> content_types,
                             const PartExists& exists);
// Sheets of the tab list that are no worksheets: chart, dialog and macro
// sheets, by relationship type.
bool is_carried_sheet_type(std::string_view type);
// Their relationships of the workbook's relationship part, by id (the first of
// an id wins); targets outside the package are left out.
std::map<std::string, RelDecl> xlsx_carried_sheet_rels(std::string_view xml);
std::map<std::string, std::string> xlsx_rels(std::string_view xml, std::string_view type_suffix);
bool workbook_has_external_link_relationship(std::string_view xml);
ContentTypeDecls content_type_decls(std::string_view xml);
// Raw hyperlink start tags; links through a relationship id only when keep_linked.
std::vector<std::string> extract_hyperlinks(std::string_view worksheet_xml, bool keep_linked);

}  // namespace reader

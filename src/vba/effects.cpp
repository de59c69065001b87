#include "vba/effects.h"

#include <string>
#include <unordered_set>

#include <fmt/format.h>
#include "types/keyed_hash.h"


namespace check {

namespace {

constexpr NameKind S = NameKind::Statement;
constexpr NameKind M = NameKind::Member;

// Files, folders, processes, keystrokes, the environment and the registry,
// external objects, and saving, closing, printing or mailing the workbook.
constexpr EffectName REFUSED[] = {
    {"shell", S},        {"sendkeys", S},      {"appactivate", S},  {"environ", S},      {"createobject", S},
    {"getobject", S},    {"wscript", S},       {"filesystemobject", S},
    {"chdir", S},        {"chdrive", S},       {"mkdir", S},        {"rmdir", S},        {"kill", S},
    {"filecopy", S},     {"name", S},          {"setattr", S},      {"dir", S},          {"curdir", S},
    {"filelen", S},      {"filedatetime", S},  {"getattr", S},
    {"open", S},         {"close", S},         {"print", S},        {"write", S},        {"input", S},
    {"line", S},         {"get", S},           {"put", S},          {"seek", S},         {"lock", S},
    {"unlock", S},       {"reset", S},         {"freefile", S},     {"eof", S},          {"lof", S},
    {"loc", S},
    {"savesetting", S},  {"getsetting", S},    {"getallsettings", S}, {"deletesetting", S},
    {"save", M},         {"saveas", M},        {"savecopyas", M},   {"saveworkspace", M}, {"close", M},
    {"printout", M},     {"printpreview", M},  {"exportasfixedformat", M}, {"sendmail", M},
    {"protect", M},      {"unprotect", M},     {"followhyperlink", M},
    {"run", M},          {"ontime", M},        {"onkey", M},        {"sendkeys", M},     {"quit", M},
    {"wait", M},         {"open", M},          {"opentext", M},     {"openxml", M},
};

// Debugging aids, the user interface and formatting: nothing a caller of the
// model could observe depends on them.
constexpr EffectName HARMLESS[] = {
    {"debug", S},             {"beep", S},              {"doevents", S},          {"randomize", S},
    {"stop", S},
    {"select", M},            {"activate", M},          {"goto", M},              {"screenupdating", M},
    {"displayalerts", M},     {"statusbar", M},         {"displaystatusbar", M},  {"calculation", M},
    {"enableevents", M},      {"cursor", M},            {"interactive", M},       {"enablecancelkey", M},
    {"displayformulabar", M}, {"displayfullscreen", M}, {"asktoupdatelinks", M},  {"windowstate", M},
    {"caption", M},           {"saved", M},             {"scrollrow", M},         {"scrollcolumn", M},
    {"smallscroll", M},       {"largescroll", M},       {"zoom", M},              {"freezepanes", M},
    {"displaygridlines", M},  {"displayheadings", M},   {"displaypagebreaks", M},  {"displayscrollbars", M},
    {"enableanimations", M},  {"printcommunication", M}, {"referencestyle", M},    {"visible", M},
    {"displaycommentindicator", M}, {"showwindowsintaskbar", M},
    {"font", M},              {"interior", M},          {"borders", M},           {"borderaround", M},
    {"horizontalalignment", M},
    {"verticalalignment", M}, {"wraptext", M},          {"orientation", M},       {"indentlevel", M},
    {"shrinktofit", M},       {"columnwidth", M},       {"rowheight", M},         {"autofit", M},
    {"style", M},             {"tab", M},               {"pagesetup", M},
};

// Members that only read a value or lead to another object.
constexpr std::string_view READS[] = {
    "value",  "value2",     "formula", "formula2", "formular1c1", "text",      "address",   "row",        "column",
    "count",  "name",       "index",   "cells",       "range",     "rows",      "columns",    "entirerow",
    "entirecolumn", "offset", "resize", "item",       "parent",    "usedrange", "worksheets", "sheets",
    "areas",  "currentregion", "end",  "activesheet", "activecell", "hasformula", "numberformat",
    "numberformatlocal", "specialcells",
};

using NameSet = verdamo_types::KeyedSet<std::string_view>;

NameSet names_of(std::span<const EffectName> table, NameKind kind) {
    NameSet out;
    for (const auto& e : table)
        if (e.kind == kind) out.insert(e.name);
    return out;
}

// Built once, read-only after.
const NameSet& refused_set(NameKind kind) {
    static const NameSet statements = names_of(REFUSED, S), members = names_of(REFUSED, M);
    return kind == S ? statements : members;
}

const NameSet& harmless_set(NameKind kind) {
    static const NameSet statements = names_of(HARMLESS, S), members = names_of(HARMLESS, M);
    return kind == S ? statements : members;
}

}  // namespace

std::span<const EffectName> refused_effects() { return REFUSED; }
std::span<const EffectName> harmless_no_ops() { return HARMLESS; }

bool is_refused_statement(std::string_view name) { return refused_set(S).count(name) != 0; }
bool is_refused_member(std::string_view name) { return refused_set(M).count(name) != 0; }
bool is_harmless_member(std::string_view name) { return harmless_set(M).count(name) != 0; }
bool is_harmless_statement(std::string_view name) { return harmless_set(S).count(name) != 0; }

bool is_refused_without_arguments(std::string_view name) {
    return name == "curdir" || name == "freefile" || name == "dir";
}

bool any_refused_member(std::span<const std::string> path) {
    for (const auto& m : path)
        if (is_refused_member(m)) return true;
    return false;
}

bool is_refused_path(const std::optional<std::string>& object, std::span<const std::string> path) {
    return any_refused_member(path) || (object && is_refused_statement(*object));
}

bool names_read(std::string_view member) {
    static const NameSet reads(std::begin(READS), std::end(READS));
    return reads.count(member) != 0;
}

Verdict judge_members(std::span<const std::string> path) {
    if (any_refused_member(path)) return Verdict::Refused;
    for (const auto& m : path)
        if (is_harmless_member(m)) return Verdict::Harmless;
    for (const auto& m : path)
        if (!names_read(m)) return Verdict::Unsupported;
    return path.empty() ? Verdict::Unsupported : Verdict::Read;
}

bool is_effect_library(std::string_view name) {
    return name == "vba" || name == "interaction" || name == "filesystem";
}

std::string not_implemented_message(std::string_view object, std::string_view what, std::string_view member) {
    return fmt::format("{} {} '{}' is not implemented", object, what, member);
}

std::string refusal_message(std::string_view written) {
    return fmt::format("SECURITY: blocked external VBA effect: {}", written);
}

}  // namespace check

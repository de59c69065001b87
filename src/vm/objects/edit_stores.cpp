/*
 * Lets one loop treat maps of different value types alike: with_map turns an EditStore value into
 * the member map it names and passes it to a generic lambda, while edit_stores() supplies the list
 * to loop over. Created charts sit in a vector instead, so they get a separate step beside the
 * maps. Around a setter the order is snapshot_part_edits before the change, part_edits_to_try with
 * that snapshot after it, and restore_part_edits if the edit is refused. The snapshot has the same
 * two members as the model's queue, so the QueuedEdits queries work on either.
 */
#include "vm/objects/edit_stores.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <type_traits>
#include <utility>

#include "vm/objects/chart_create.h"
#include "vm/vm.h"

namespace vm {

namespace {

// Calls f with the part-keyed map of a store; created charts are a list and
// are handled by the callers.
template <typename Maps, typename F>
auto with_map(Maps& e, EditStore store, F&& f) {
    // The return type is deduced, so f must return the same type for each map type; lambdas with
    // nothing to answer return 0 for that reason.
    switch (store) {
    case EditStore::ChartSeries: return f(e.chart_series);
    case EditStore::ChartSeriesLineColors: return f(e.chart_series_line_colors);
    case EditStore::ChartSeriesFillColors: return f(e.chart_series_fill_colors);
    case EditStore::ChartTitles: return f(e.chart_titles);
    case EditStore::ChartLegendPositions: return f(e.chart_legend_positions);
    case EditStore::ChartStyles: return f(e.chart_styles);
    case EditStore::ChartAxisTitles: return f(e.chart_axis_titles);
    case EditStore::ChartLegendOverlays: return f(e.chart_legend_overlays);
    case EditStore::ChartDataLabels: return f(e.chart_data_labels);
    case EditStore::PivotSources: return f(e.pivot_sources);
    case EditStore::DrawingAnchors: return f(e.drawing_anchors);
    case EditStore::DrawingShapeNames: return f(e.drawing_shape_names);
    case EditStore::DrawingShapeDescriptions: return f(e.drawing_shape_descriptions);
    case EditStore::DrawingShapeTitles: return f(e.drawing_shape_titles);
    case EditStore::DrawingShapeTexts: return f(e.drawing_shape_texts);
    case EditStore::DrawingShapeTextRuns: return f(e.drawing_shape_text_runs);
    case EditStore::DrawingShapeHidden: return f(e.drawing_shape_hidden);
    case EditStore::DrawingShapeRotations: return f(e.drawing_shape_rotations);
    case EditStore::DrawingShapeFlips: return f(e.drawing_shape_flips);
    case EditStore::DrawingShapeFills: return f(e.drawing_shape_fills);
    case EditStore::DrawingShapeLineColors: return f(e.drawing_shape_line_colors);
    case EditStore::DrawingShapeLineWidths: return f(e.drawing_shape_line_widths);
    case EditStore::DrawingShapeLineDashes: return f(e.drawing_shape_line_dashes);
    case EditStore::DrawingShapeGeometries: return f(e.drawing_shape_geometries);
    case EditStore::ChartCreations: break;
    }
    // ChartCreations ends up here with an empty map, so loops over edit_stores() need no special
    // case: a find misses and nothing is copied or erased.
    PartMap<bool> none;
    return f(none);
}

}  // namespace

const std::vector<EditStoreInfo>& edit_stores() {
    using S = EditStore;
    using K = PartKind;
    // A new store needs a row here as well as a case in with_map: without the row, snapshot,
    // restore, trial and discard would all pass it by.
    static const std::vector<EditStoreInfo> stores = {
        {S::ChartSeries, K::Chart},
        {S::ChartCreations, K::Drawing},
        {S::ChartSeriesLineColors, K::Chart},
        {S::ChartSeriesFillColors, K::Chart},
        {S::ChartTitles, K::Chart},
        {S::ChartLegendPositions, K::Chart},
        {S::ChartStyles, K::Chart},
        {S::ChartAxisTitles, K::Chart},
        {S::ChartLegendOverlays, K::Chart},
        {S::ChartDataLabels, K::Chart},
        {S::PivotSources, K::PivotCache},
        {S::DrawingAnchors, K::Drawing},
        {S::DrawingShapeNames, K::Drawing},
        {S::DrawingShapeDescriptions, K::Drawing},
        {S::DrawingShapeTitles, K::Drawing},
        {S::DrawingShapeTexts, K::Drawing},
        {S::DrawingShapeTextRuns, K::Drawing},
        {S::DrawingShapeHidden, K::Drawing},
        {S::DrawingShapeRotations, K::Drawing},
        {S::DrawingShapeFlips, K::Drawing},
        {S::DrawingShapeFills, K::Drawing},
        {S::DrawingShapeLineColors, K::Drawing},
        {S::DrawingShapeLineWidths, K::Drawing},
        {S::DrawingShapeLineDashes, K::Drawing},
        {S::DrawingShapeGeometries, K::Drawing},
    };
    return stores;
}

// Binds references and copies nothing, so the result must not outlive vm and shows later changes
// to its queue.
QueuedEdits queued_edits(const Vm& vm) { return {vm.chart_edits, vm.chart_creations}; }

bool store_empty(const QueuedEdits& queued, EditStore store) {
    // Answered before with_map, which would report the list as empty whatever it holds.
    if (store == EditStore::ChartCreations) return queued.creations.empty();
    return with_map(queued.edits, store, [](const auto& m) { return m.empty(); });
}

bool store_empty(const Vm& vm, EditStore store) { return store_empty(queued_edits(vm), store); }

bool store_has_part(const QueuedEdits& queued, EditStore store, std::string_view part) {
    if (store == EditStore::ChartCreations)
        return std::any_of(queued.creations.begin(), queued.creations.end(),
                           [&](const ChartCreation& c) { return c.drawing_part == part; });
    return with_map(queued.edits, store, [&](const auto& m) { return m.find(part) != m.end(); });
}

bool store_has_part(const Vm& vm, EditStore store, std::string_view part) {
    return store_has_part(queued_edits(vm), store, part);
}

// The views point at text held by the model's own stores, so use them before an edit of that part
// is erased.
std::vector<std::string_view> store_parts(const Vm& vm, EditStore store) {
    std::vector<std::string_view> out;
    if (store == EditStore::ChartCreations) {
        for (const ChartCreation& c : vm.chart_creations) out.push_back(c.drawing_part);
        return out;
    }
    with_map(vm.chart_edits, store, [&](const auto& m) {
        for (const auto& [part, edits] : m) out.push_back(part);
        return 0;
    });
    return out;
}

PartEditsSnapshot snapshot_part_edits(const Vm& vm, std::string_view part) {
    PartEditsSnapshot out;
    for (const EditStoreInfo& s : edit_stores())
        with_map(vm.chart_edits, s.store, [&](const auto& from) {
            // At run time both with_map calls get the same store and so the same member, but the
            // compiler builds the inner lambda for every pair of map types. The is_same_v test
            // drops the pairs that could not be copied; decay_t is needed because one side is
            // const.
            if (auto it = from.find(part); it != from.end())
                with_map(out.edits, s.store, [&](auto& to) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(to)>, std::decay_t<decltype(from)>>)
                        to.emplace(it->first, it->second);
                    return 0;
                });
            return 0;
        });
    // The list is taken whole, not just the charts of this part, because restore_part_edits puts
    // it back by replacing the vector.
    out.creations = vm.chart_creations;
    return out;
}

void restore_part_edits(Vm& vm, std::string_view part, PartEditsSnapshot snapshot) {
    for (const EditStoreInfo& s : edit_stores())
        with_map(vm.chart_edits, s.store, [&](auto& to) {
            // Erasing comes first: emplace leaves an existing key alone, so the refused value
            // would stay. It also removes an entry the setter added where the snapshot has none.
            if (auto it = to.find(part); it != to.end()) to.erase(it);
            with_map(snapshot.edits, s.store, [&](auto& from) {
                if constexpr (std::is_same_v<std::decay_t<decltype(to)>, std::decay_t<decltype(from)>>)
                    if (auto it = from.find(part); it != from.end()) to.emplace(it->first, std::move(it->second));
                return 0;
            });
            return 0;
        });
    vm.chart_creations = std::move(snapshot.creations);
}

namespace {

// A store that holds, per part, edits by position inside it.
template <typename T>
struct ByPosition : std::false_type {};
template <typename T>
struct ByPosition<std::map<size_t, T>> : std::true_type {};

// decay_t strips the const and reference that decltype of a lambda parameter carries; mapped_type
// cannot be named on a reference.
template <typename Map>
constexpr bool by_position = ByPosition<typename std::decay_t<Map>::mapped_type>::value;

// A position names a series or an anchor, but an axis in the axis-title
// store: series 2 and axis 2 of a chart are unrelated elements.
bool names_axis(EditStore store) { return store == EditStore::ChartAxisTitles; }

}  // namespace

PartEditsSnapshot part_edits_to_try(const Vm& vm, std::string_view part, const PartEditsSnapshot& before) {
    // The positions the call touched, in any store.
    std::set<std::pair<bool, size_t>> touched;
    // First pass: compares the part's edits now with those in the snapshot and collects the
    // positions that are new or differ. Stores without positions are skipped, as the second pass
    // copies them whole.
    for (const EditStoreInfo& s : edit_stores())
        with_map(vm.chart_edits, s.store, [&](const auto& now) {
            if constexpr (by_position<decltype(now)>) {
                auto it = now.find(part);
                if (it == now.end()) return 0;
                with_map(before.edits, s.store, [&](const auto& was) {
                    if constexpr (std::is_same_v<std::decay_t<decltype(was)>, std::decay_t<decltype(now)>>) {
                        auto old = was.find(part);
                        for (const auto& [position, edit] : it->second) {
                            // The snapshot had no entry for the part in this store, so each
                            // position in it is new.
                            if (old == was.end()) {
                                touched.emplace(names_axis(s.store), position);
                                continue;
                            }
                            auto e = old->second.find(position);
                            if (e == old->second.end() || !(e->second == edit))
                                touched.emplace(names_axis(s.store), position);
                        }
                    }
                    return 0;
                });
            }
            return 0;
        });
    // Second pass: gathers what all stores hold at the touched positions. If a call changed only
    // the line colour of series 2, the formula edit queued for series 2 comes along, while series
    // 5 stays out.
    PartEditsSnapshot out;
    for (const EditStoreInfo& s : edit_stores())
        with_map(vm.chart_edits, s.store, [&](const auto& from) {
            auto it = from.find(part);
            if (it == from.end()) return 0;
            with_map(out.edits, s.store, [&](auto& to) {
                if constexpr (std::is_same_v<std::decay_t<decltype(to)>, std::decay_t<decltype(from)>>) {
                    if constexpr (by_position<decltype(from)>) {
                        typename std::decay_t<decltype(from)>::mapped_type kept;
                        for (const auto& [axis, position] : touched)
                            if (axis == names_axis(s.store))
                                if (auto e = it->second.find(position); e != it->second.end()) kept.emplace(*e);
                        // An empty map under the part's key would make store_has_part answer true
                        // for a store with nothing to try.
                        if (!kept.empty()) to.emplace(it->first, std::move(kept));
                    } else {
                        to.emplace(it->first, it->second);
                    }
                }
                return 0;
            });
            return 0;
        });
    for (const ChartCreation& c : vm.chart_creations) {
        if (c.drawing_part != part) continue;
        // Charts are matched by number, not by place in the list. With 1 and 2 in the snapshot and
        // 1, 2 and 3 now, only 3 is kept, plus 1 or 2 if its content differs.
        auto was = std::find_if(before.creations.begin(), before.creations.end(),
                                [&](const ChartCreation& b) { return b.number == c.number; });
        if (was == before.creations.end() || !(*was == c)) out.creations.push_back(c);
    }
    return out;
}

size_t discard_part_edits(Vm& vm, std::string_view part) {
    size_t n = 0;
    for (const EditStoreInfo& s : edit_stores())
        with_map(vm.chart_edits, s.store, [&](auto& m) {
            if (auto it = m.find(part); it != m.end()) {
                m.erase(it);
                // Counts once per store, however many positions it held: three shape names, one
                // fill and two created charts in a drawing give 1 + 1 + 2 = 4.
                ++n;
            }
            return 0;
        });
    // Created charts: those anchored in the drawing, or the one of that path.
    // Their numbers are not given again, so a path held for one never names another.
    n += size_t(std::erase_if(vm.chart_creations, [&](const ChartCreation& c) {
        const bool gone = c.drawing_part == part || created_chart_part(c) == part;
        // The base only rises: with a base of 3, dropping chart 5 makes it 5, and dropping chart 4
        // afterwards leaves it at 5.
        if (gone) vm.created_chart_base = std::max(vm.created_chart_base, c.number);
        return gone;
    }));
    return n;
}

}  // namespace vm

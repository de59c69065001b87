// Object state that a macro cannot see directly: heap ids, the reclaim pass
// and its counter, rename retargeting, and which forms are still refused.
#include <gtest/gtest.h>

#include <chrono>

#include "vba/parser.h"
#include "vm/macro/interp.h"
#include "vm_interp_helpers.h"

using namespace vm_test;
using vm::ObjectRef;

namespace {

// `module`: module-level declarations, for objects that outlive the run
// (the entry Sub's own end with it).
std::string body(vm::Vm& vm, const std::string& statements, const std::string& module = {}) {
    return run(vm, module + "Sub Main()\n" + statements + "\nEnd Sub\n");
}

}  // namespace

TEST(VmMacroObjects, HeapIdsCountPerKindAndAreNeverReused) {
    vm::Vm vm;
    // Module-level, so that they outlive each run.
    const std::string shared = "Dim a, b, d\n";
    ASSERT_EQ(run(vm, shared + "Sub Main()\nSet a = New Collection\nSet b = New Collection\nSet d = New Scripting.Dictionary\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(vm.object_vars.at("a"), (ObjectRef{ObjectRef::Collection{1}}));
    EXPECT_EQ(vm.object_vars.at("b"), (ObjectRef{ObjectRef::Collection{2}}));
    EXPECT_EQ(vm.object_vars.at("d"), (ObjectRef{ObjectRef::Dictionary{1}}));
    // Dropped objects go at the run's end; their ids stay used.
    ASSERT_EQ(run(vm, shared + "Sub Main()\nSet a = Nothing\nSet a = New Collection\nEnd Sub\n"), "ok");
    EXPECT_EQ(vm.object_vars.at("a"), (ObjectRef{ObjectRef::Collection{3}}));
    EXPECT_EQ(vm.collections.count(1), 0u);
    EXPECT_EQ(vm.collections.count(2), 1u);
    vm.next_dictionary_id = UINT64_MAX;
    EXPECT_EQ(body(vm, "Set d = New Scripting.Dictionary"), "Dictionary identity space exhausted");
}

TEST(VmMacroObjects, EveryThirtySecondObjectAssignmentReclaims) {
    vm::Vm vm;
    ASSERT_EQ(body(vm, "Set keep = New Collection\nkeep.Add 1", "Dim keep\n"), "ok");
    // An orphan the next pass frees: created outside any variable's reach.
    vm.collections[99];
    vm.reclaim_pending = true;
    vm.object_assignments_since_reclaim = 0;
    for (int i = 1; i <= 31; ++i) {
        ASSERT_TRUE(vm::interp::assign_object_variable(vm, "r", ObjectRef{ObjectRef::Workbook{}}).ok());
    }
    EXPECT_EQ(vm.collections.count(99), 1u);
    EXPECT_EQ(vm.object_assignments_since_reclaim, 31);
    ASSERT_TRUE(vm::interp::assign_object_variable(vm, "r", ObjectRef{ObjectRef::Workbook{}}).ok());
    EXPECT_EQ(vm.collections.count(99), 0u);
    EXPECT_EQ(vm.collections.count(1), 1u);
    EXPECT_EQ(vm.object_assignments_since_reclaim, 0);
}

TEST(VmMacroObjects, PassesOverManyLiveContainersWaitUntilPaidFor) {
    vm::Vm vm;
    const std::string module = "Dim a(1 To 1000) As Collection\n";
    ASSERT_EQ(body(vm, "For i = 1 To 1000\n Set a(i) = New Collection\nNext", module), "ok");
    EXPECT_EQ(vm.live_after_reclaim, 1000u);
    vm.collections[5000];  // garbage
    vm.reclaim_pending = true;
    // Each trigger pays for 4 live objects: the 250th covers the 1,000.
    for (int i = 1; i <= 249; ++i) vm::interp::reclaim_unreachable_collections(vm);
    EXPECT_EQ(vm.collections.count(5000), 1u);
    vm::interp::reclaim_unreachable_collections(vm);
    EXPECT_EQ(vm.collections.count(5000), 0u);
    EXPECT_EQ(vm.collections.size(), 1000u);
    // The end of a run always reclaims.
    vm.collections[5001];
    vm.reclaim_pending = true;
    ASSERT_EQ(body(vm, "x = 1", module), "ok");
    EXPECT_EQ(vm.collections.count(5001), 0u);
}

TEST(VmMacroObjects, ReachabilityFollowsContainersArraysAndWithSubjects) {
    vm::Vm vm;
    const std::string module = "Dim outer, inner, gone\nDim a(1 To 2) As Object\n";
    // inner lives through outer's item and the dictionary through the array;
    // the With subject keeps its Collection while the block runs.
    ASSERT_EQ(body(vm,
                   "Set outer = New Collection\nSet inner = New Collection\nouter.Add inner\nSet inner = Nothing\n"
                   "Set a(1) = New Scripting.Dictionary\n"
                   "With New Collection\n n = .Count\nEnd With\nSet gone = New Collection\nSet gone = Nothing",
                   module),
              "ok");
    EXPECT_EQ(vm.collections.size(), 2u);  // outer and inner
    EXPECT_EQ(vm.dictionaries.size(), 1u);
    ASSERT_EQ(body(vm, "Erase a\nSet outer = Nothing", module), "ok");
    EXPECT_TRUE(vm.collections.empty());
    EXPECT_TRUE(vm.dictionaries.empty());
}

TEST(VmMacroObjects, RenameRetargetsADictionaryItem) {
    vm::Vm vm;
    ASSERT_TRUE(vm.ensure_sheet_at("Data").ok());
    ASSERT_EQ(body(vm, "Set ws = Worksheets(\"Data\")\nSet r = ws.Range(\"B2\")\nSet d = New Scripting.Dictionary\nd.Add \"r\", r",
                   "Dim d\n"),
              "ok");
    ASSERT_TRUE(vm.rename_sheet("Data", "Sales").ok());
    const uint64_t id = std::get<ObjectRef::Dictionary>(vm.object_vars.at("d").value).id;
    const auto* found = vm.dictionaries.at(id).find("sr");  // the text key "r", its kind first
    ASSERT_NE(found, nullptr);
    const auto& item = std::get<ObjectRef>(*found);
    EXPECT_EQ(std::get<ObjectRef::Range>(item.value).range.sheet, "sales");
}

TEST(VmMacroObjects, OnlyBuiltinFormsAreStillRefused) {
    const char* supported[] = {
        "Set c = New Collection\nc.Add 1\nc.Remove 1\nFor Each e In c\nNext",
        "Set d = New Scripting.Dictionary\nd.Add 1, 2\nFor Each k In d.Keys\nNext\nd.RemoveAll\nd.Remove 1",
        "Set r = Range(\"A1:B2\")\nx = r\nr(1) = 2\nr.Value = 3\nr.ClearContents\nWith r\n.Value = 1\nEnd With",
        "For Each c In Range(\"A1:A2\")\nNext\nSet ws = ActiveSheet\nws.Activate\nDim o As New Collection",
        "Dim a(1) As Collection\nSet a(0) = New Collection\np.x = 1\nWith p\n.y = 2\nEnd With",
    };
    for (const char* s : supported) {
        vm::Vm vm;
        const std::string r = body(vm, s);
        EXPECT_EQ(r.find("not supported in macros yet"), std::string::npos) << s << ": " << r;
    }
    // Class module forms run: New, fields, member calls, With and Item.
    vm::Vm vm;
    auto cls = parser::parse(
        "VERSION 1.0 CLASS\nAttribute VB_Name = \"Foo\"\nPublic v\nProperty Get item(i)\n item = i * 2\nEnd Property\n"
        "Sub add(x)\n v = x\nEnd Sub\nFunction twice(x)\n twice = x * 2\nEnd Function\n");
    auto mod = parser::parse(
        "Sub Main()\n Set f = New Foo\n f.v = 1\n With f\n .v = .v + 1\n End With\n f.Add 5\n a = f(3) + f.Item(1)\n"
        " b = f.twice(f.v)\n Call f.twice(1)\nEnd Sub\n");
    ASSERT_TRUE(cls.ok() && mod.ok());
    auto st = vm.run_sub_multi({{"Foo", *cls}, {"Module1", *mod}}, "Main");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(vm.globals.at("a"), verdamo_types::Variant(int64_t{8}));
    EXPECT_EQ(vm.globals.at("b"), verdamo_types::Variant(int64_t{10}));
    EXPECT_EQ(body(vm, "Set f = New Bar"), "Class 'bar' is not registered");
}

TEST(VmMacroObjects, TerminationsThatCreateInstancesReclaimEachOnce) {
    // Each Class_Terminate creates the next instance and drops it: a chain of
    // 100,000 terminations, each its own pass. Passes that revisited every
    // instance terminated before took quadratic time; the deadline, far above
    // linear work, catches that.
    vm::Vm vm;
    auto cls = parser::parse(
        "VERSION 1.0 CLASS\nAttribute VB_Name = \"Node\"\nPrivate Sub Class_Terminate()\n"
        " If spawned < 100000 Then\n  spawned = spawned + 1\n  Set t = New Node\n  Set t = Nothing\n End If\n"
        "End Sub\n");
    auto mod = parser::parse("Dim spawned\nSub Main()\n spawned = 0\n Set t = New Node\n Set t = Nothing\nEnd Sub\n");
    ASSERT_TRUE(cls.ok() && mod.ok());
    vm.deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    auto st = vm.run_sub_multi({{"Node", *cls}, {"Module1", *mod}}, "Main");
    ASSERT_TRUE(st.ok()) << st.error();
    EXPECT_EQ(vm.globals.at("spawned"), verdamo_types::Variant(int64_t{100000}));
    EXPECT_LT(vm.instruction_count, 1'000'000u);
    EXPECT_TRUE(vm.class_instances.empty());
    EXPECT_TRUE(vm.terminated_instances.empty());
}

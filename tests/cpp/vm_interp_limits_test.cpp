// What a run holds and how long it runs, where the checks sit inside single
// statements: a deadline that stops a ReDim Preserve part way, and the
// memory budget of values moved rather than copied.
#include <malloc.h>

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "types/limits.h"
#include "vm/macro/interp.h"
#include "vm_interp_helpers.h"

namespace {

using namespace vm_test;
using verdamo_types::Variant;

// Under one block of the walks that weigh work against the deadline, so the
// clock is read only where the ReDim's own phases are weighed.
constexpr int64_t N = 60'000;

std::string module() {
    const std::string n = std::to_string(N);
    return "Dim a()\n"
           "Sub Fill()\n ReDim a(1 To " + n + ")\n For i = 1 To " + n + ": a(i) = i: Next\nEnd Sub\n"
           "Sub Grow()\n For j = 1 To k: Next\n ReDim Preserve a(1 To " + n + " + 7)\nEnd Sub\n"
           "Sub Shrink()\n ReDim Preserve a(1 To " + n + ")\nEnd Sub\n"
           "Sub SetK()\n k = k + 1\nEnd Sub\nDim k\n";
}

// The clock is read where the countdown of the run's probe runs out: making
// the new array, moving the kept elements into it (which moves them back),
// or a statement between; each attempt shifts it by one loop turn. Wherever
// it falls, the array is the old one or the new one, whole.
TEST(VmInterpLimits, ReDimPreserveStoppedByTheDeadlineKeepsTheArrayWhole) {
    vm::Vm vm;
    vm.max_instructions.reset();
    const std::string src = module();
    ASSERT_EQ(run(vm, src, "Fill"), "ok");
    for (int attempt = 0; attempt < 300; ++attempt) {
        vm.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1);
        ASSERT_EQ(run(vm, src, "Grow"), limits::VBA_TIMEOUT.message) << attempt;
        vm.deadline.reset();
        const Variant a = var(vm, "a");
        ASSERT_TRUE(a.is_vba_array()) << attempt;
        const auto& e = a.as_vba_array().elements;
        ASSERT_TRUE(e.size() == size_t(N) || e.size() == size_t(N + 7)) << attempt << ": " << e.size();
        for (int64_t i = 0; i < N; ++i) ASSERT_EQ(e[size_t(i)], Variant(i + 1)) << attempt << " at " << i;
        ASSERT_EQ(run(vm, src, "Shrink"), "ok");
        ASSERT_EQ(run(vm, src, "SetK"), "ok");
    }
}

// ReDim Preserve makes the new array while the old one is still held, and
// moves what it keeps: each counts once, so a growing array passes however
// often it grows while both fit.
TEST(VmInterpLimits, ReDimPreserveCountsTheNewArrayBesideTheOld) {
    vm::Vm vm;
    vm.max_instructions.reset();
    vm.max_memory_bytes = 17'000'000;
    EXPECT_EQ(run(vm, "Sub Main()\n Dim a()\n For n = 1 To 100\n ReDim Preserve a(n * 2000)\n a(n) = n\n Next\n"
                      " x = UBound(a)\nEnd Sub\n"),
              "ok");
    EXPECT_EQ(dbg(vm, "x"), "Integer(200000)");
    vm.max_memory_bytes = 6'000'000;
    EXPECT_EQ(run(vm, "Sub Main()\n Dim a()\n For n = 1 To 100\n ReDim Preserve a(n * 2000)\n Next\nEnd Sub\n")
                  .substr(0, 34),
              "BUDGET: VBA memory limit exceeded ");
}

// A class instance counts what the heap gives it: its node on the heap, its
// tables of fields with their buckets and names, and its values. A chain of
// instances holding a Double, a String and an object field is counted at
// what the allocator hands out for it, within a few percent: counted at its
// values alone it passed the budget by half as much again.
TEST(VmInterpLimits, InstancesCountWhatTheAllocatorGivesThem) {
    vm::Vm vm;
    vm.max_instructions.reset();
    vm.max_memory_bytes.reset();
    const std::string node = "VERSION 1.0 CLASS\nBEGIN\n  MultiUse = -1\nEND\nAttribute VB_Name = \"Node\"\n"
                             "Public d As Double\nPublic s As String\nPublic nxt As Node\n";
    const std::string chain = "Dim h As Node\nSub Main()\n Dim n As Node\n For i = 1 To 100000\n  Set n = New Node\n"
                              "  n.d = i * 1.5\n  n.s = \"item number \" & i\n  Set n.nxt = h\n  Set h = n\n Next\n"
                              "End Sub\n";
    const size_t before = mallinfo2().uordblks;
    ASSERT_EQ(run_project(vm, {{"Node", node}, {"Module1", chain}}), "ok");
    const double made = double(mallinfo2().uordblks - before);
    ASSERT_EQ(vm.class_instances.size(), 100000u);
    double counted = 0;
    for (const auto& [id, inst] : vm.class_instances) counted += double(vm::interp::instance_bytes(inst));
    EXPECT_GT(counted, 0.9 * made);
    EXPECT_LT(counted, 1.2 * made);
}

}  // namespace

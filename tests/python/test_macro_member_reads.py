import verdamo

# A property read with an empty argument list reads the same as without one.
MACRO = (
    "Sub M()\n"
    " Range(\"A1\") = 7\n"
    " Range(\"B1\") = Range(\"A1\").Value() + 1\n"
    " Range(\"B2\") = Cells(1, 1).Value() * 2\n"
    " x = Range(\"A1\").Value()\n"
    " Cells(3, 1) = x & \"|\" & Cells(1, 2).Value()\n"
    " Range(\"B3\") = ActiveSheet.Range(\"A1\").Value() + ActiveSheet.Cells(1, 1).Value()\n"
    "End Sub\n"
)


def test_empty_argument_list_on_value_reads():
    cells = verdamo.run_macro(MACRO, "M")
    assert cells == verdamo.run_macro(MACRO.replace(".Value()", ".Value"), "M")
    vm = verdamo.Vm()
    vm.run(MACRO, "M")
    assert [vm.get_cell(1, c) for c in (1, 2)] == [7, 8]
    assert [vm.get_cell(2, 2), vm.get_cell(3, 1), vm.get_cell(3, 2)] == [14, "7|8", 14]

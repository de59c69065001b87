"""Calling a worksheet function on numbers of any magnitude: formulas read no
exponent notation, so numeric arguments go through cells."""


def call(vm, name, *args):
    """NAME over `args`: numbers are written to row 1 from column 30 (AD) on
    and referenced, text is written into the formula as it stands. The result
    is read from row 1, column 40."""
    refs = []
    for i, a in enumerate(args):
        if isinstance(a, str):
            refs.append(a)
        else:
            vm.set_cell(1, 30 + i, a)
            refs.append(f"A{chr(ord('D') + i)}1")
    vm.set_cell_formula(1, 40, f"={name}({','.join(refs)})")
    return vm.get_cell(1, 40)


def spilled(vm, row, col):
    """The whole result of the formula anchored at (row, col): its value when
    it is one cell, else the values of the rectangle it spills into, row by
    row in one list. The rectangle ends at the first empty cell right of and
    below the anchor (spilled blanks read as 0), so the neighbours must be
    empty."""
    def extent(step_row, step_col):
        n = 1
        while vm.get_cell(row + step_row * n, col + step_col * n) is not None:
            n += 1
        return n
    height, width = extent(1, 0), extent(0, 1)
    if height == 1 and width == 1:
        return vm.get_cell(row, col)
    return [vm.get_cell(r, c) for r in range(row, row + height) for c in range(col, col + width)]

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

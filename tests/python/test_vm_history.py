import pytest

from verdamo import Vm


def test_undo_and_redo_step_through_single_edits():
    vm = Vm()
    assert vm.undo() is False and vm.redo() is False
    vm.set_cell(1, 1, "keep")
    vm.set_cell(1, 1, "a")
    vm.set_cell(2, 1, "b")
    vm.set_cell(1, 1, None)
    assert [vm.undo() for _ in range(3)] == [True, True, True]
    assert vm.cells() == {(1, 1): "keep"}
    assert vm.can_undo and vm.can_redo
    assert vm.redo() and vm.cells() == {(1, 1): "a"}
    vm.set_cell(3, 3, 3)  # a new edit drops what could be redone
    assert not vm.can_redo and vm.redo() is False
    assert vm.undo() and vm.undo() and vm.undo()
    assert vm.cells() == {} and not vm.can_undo and vm.can_redo


def test_history_keeps_the_newest_128_steps():
    vm = Vm()
    for i in range(1, 131):
        vm.set_cell(1, 1, i)
    for expected in range(129, 1, -1):
        assert vm.undo() is True
        assert vm.get_cell(1, 1) == expected
    assert vm.undo() is False and not vm.can_undo
    assert vm.get_cell(1, 1) == 2


def test_commit_makes_one_step():
    vm = Vm()
    vm.set_cell(1, 1, "before")
    vm.begin_transaction()
    vm.set_cell(1, 1, "x")
    vm.set_cell(2, 2, "y")
    assert vm.commit_transaction() is True
    assert vm.commit_transaction() is False
    assert vm.undo() and vm.cells() == {(1, 1): "before"}
    assert vm.redo() and vm.cells() == {(1, 1): "x", (2, 2): "y"}


def test_abort_restores_the_start():
    vm = Vm()
    vm.set_cell(1, 1, "before")
    vm.begin_transaction()
    vm.set_cell(1, 1, "x")
    vm.set_cell(3, 1, "z")
    assert vm.abort_transaction() is True
    assert vm.cells() == {(1, 1): "before"}
    assert vm.abort_transaction() is False
    # The history from before the transaction is intact.
    assert vm.undo() and vm.cells() == {} and not vm.can_undo


def test_only_one_transaction_at_a_time():
    vm = Vm()
    vm.begin_transaction()
    with pytest.raises(RuntimeError) as info:
        vm.begin_transaction()
    assert str(info.value) == "an edit transaction is already active"
    vm.set_cell(1, 1, 1)
    assert vm.commit_transaction() is True
    vm.begin_transaction()
    assert vm.abort_transaction() is True

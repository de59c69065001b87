VENV_PY := .venv/bin/python
BUILD   := build
JOBS    ?= $(shell nproc)

.PHONY: deps build test test-cpp test-python demo bench clean

deps:
	@bash scripts/ensure-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPython_EXECUTABLE=$(abspath $(VENV_PY)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	$(BUILD)/verdamo_tests --gtest_brief=1
	PYTHONPATH=$(abspath $(BUILD)) $(VENV_PY) -m pytest -q tests/python

demo: deps
	$(VENV_PY) -m pip install -q .
	cd examples && ../$(VENV_PY) demo.py

bench: build
	PYTHONPATH=$(abspath $(BUILD)) $(VENV_PY) bench/run.py

clean:
	rm -rf $(BUILD)

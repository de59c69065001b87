VENV_PY := .venv/bin/python
BUILD   := build
JOBS    ?= $(shell nproc)

.PHONY: deps build test demo bench clean fuzz

# make demo (in pip's build directory) and make test (in build/) compile the
# same sources with the same flags, so ccache serves whichever runs second,
# given two things: the directory each compiles in is not hashed (with -g it
# would be), and both name one compiler (the package build takes $CXX when
# set, else Python's own, which may name the same compiler another way).
export CCACHE_NOHASHDIR := 1
export CXX

deps:
	@bash scripts/ensure-deps.sh

build: deps
	@cmake -S . -B $(BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	    -DPython_EXECUTABLE=$(abspath $(VENV_PY)) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS)

# The benchmarks compile here too, so a change to an interface they use is
# found by the tests rather than by the next make bench.
test: build
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	$(BUILD)/verdamo_tests --gtest_brief=1
	PYTHONPATH=$(abspath $(BUILD)) $(VENV_PY) -m pytest -q tests/python

# pip shows the compile only with -v: then each file compiled prints a line
# with the count ([12/456] Building CXX ...), and a failing one its errors.
# The package build takes its job count from CMAKE_BUILD_PARALLEL_LEVEL, so
# JOBS bounds it as it bounds make build.
demo: deps
	CMAKE_BUILD_PARALLEL_LEVEL=$(JOBS) $(VENV_PY) -m pip install -v .
	cd examples && ../$(VENV_PY) demo.py

bench: build
	@cmake --build $(BUILD) --target benches -j $(JOBS)
	@# Peers run beside us where they install; a bench skips one that is missing.
	-$(VENV_PY) -m pip install -q ironcalc python-calamine formulas
	PYTHONPATH=$(abspath $(BUILD)) $(VENV_PY) bench/run.py $(abspath $(BUILD))/bench

clean:
	rm -rf $(BUILD)

# Coverage-guided fuzzing of the XML tokenizer, the package checks, the
# workbook parts, the formula parser and the VBA parser, each for
# FUZZ_SECONDS; installs clang when missing.
FUZZ_SECONDS ?= 60
fuzz:
	bash fuzz/run_fuzz.sh $(FUZZ_SECONDS)

#!/usr/bin/env bash
# Builds the reader fuzz targets with clang's libFuzzer and runs each for a
# fixed number of runs: run_fuzz.sh [runs] (default 200000). Needs clang++.
# Crashes land in build/fuzz/; turn each into a generated case of the corpus
# replay tests (tests/cpp/reader_xml_test.cpp, tests/cpp/reader_zip_test.cpp).
set -euo pipefail
cd "$(dirname "$0")/../../.."
RUNS=${1:-200000}
CXX=${CLANGXX:-clang++}
if ! command -v "$CXX" >/dev/null; then
  echo "clang++ not found: the fuzz targets need clang's libFuzzer" >&2
  exit 1
fi
OUT=build/fuzz
mkdir -p "$OUT/objs"
FLAGS=(-g -O1 -std=c++20 -fsanitize=address,undefined -I. -Isrc $(pkg-config --cflags minizip))
LIBS=($(pkg-config --libs minizip) -lz -lfmt -licuuc -licui18n)
objs=()
for src in types/*.cpp src/reader/*.cpp; do
  obj="$OUT/objs/$(echo "$src" | tr / _).o"
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer-no-link -c "$src" -o "$obj"
  objs+=("$obj")
done
for target in xml_tokenizer zip_package workbook_parts; do
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "src/reader/fuzz/${target}_fuzz.cc" "${objs[@]}" "${LIBS[@]}" \
    -o "$OUT/${target}_fuzz"
  mkdir -p "$OUT/corpus_$target"
  (cd "$OUT" && "./${target}_fuzz" -runs="$RUNS" -max_len=65536 "corpus_$target")
done

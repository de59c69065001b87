#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (installing the Debian clang
# package when clang++ is missing) and runs each for a bounded time:
# run_fuzz.sh [seconds per target] (default 60). Crashes land in build/fuzz/;
# turn each into a case of the replay tests (tests/cpp/reader_xml_test.cpp,
# tests/cpp/reader_zip_test.cpp, tests/cpp/reader_parts_fuzz_test.cpp,
# tests/cpp/parser_fuzz_replay_test.cpp).
set -euo pipefail
cd "$(dirname "$0")/.."
SECONDS_PER_TARGET=${1:-60}
CXX=${CLANGXX:-clang++}
if ! command -v "$CXX" >/dev/null; then
  echo "installing Debian package: clang"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq clang >/dev/null
fi
OUT=build/fuzz
mkdir -p "$OUT/objs"
FLAGS=(-g -O1 -std=c++20 -fsanitize=address,undefined -I. -Isrc $(pkg-config --cflags minizip))
LIBS=($(pkg-config --libs minizip) -lz -lfmt -licuuc -licui18n)
JOBS=${JOBS:-3}
# The reader, the formula parser with its rewrites, stored prefixes and ODF
# formula conversion (and the name table they look names up in), and the VBA
# front end: none of them needs the evaluator or the model.
srcs=(types/*.cpp src/reader/*.cpp src/formula/parser.cpp src/formula/ast.cpp src/formula/rewrite.cpp
      src/formula/stored_prefixes.cpp src/formula/odf_formula.cpp src/formula/eval/name_table.cpp
      src/formula/fuzz_target.cpp src/vba/*.cpp)
objs=()
stale=()
for src in "${srcs[@]}"; do
  obj="$OUT/objs/$(echo "$src" | tr / _).o"
  objs+=("$obj")
  if [ ! -f "$obj" ] || [ "$src" -nt "$obj" ] || [ -n "$(find types src -name '*.h' -newer "$obj" -print -quit)" ]; then
    stale+=("$src")
  fi
done
export CXX OUT
export FLAGS_TEXT="${FLAGS[*]}"
if [ ${#stale[@]} -gt 0 ]; then
  printf '%s\n' "${stale[@]}" | xargs -P "$JOBS" -I{} sh -c \
    'obj="$OUT/objs/$(echo "{}" | tr / _).o"; $CXX $FLAGS_TEXT -fsanitize=fuzzer-no-link -c "{}" -o "$obj"'
fi
for target in xml_tokenizer zip_package workbook_parts formula_parser vba_parser; do
  "$CXX" "${FLAGS[@]}" -fsanitize=fuzzer "fuzz/${target}_fuzz.cc" "${objs[@]}" "${LIBS[@]}" \
    -o "$OUT/${target}_fuzz"
  mkdir -p "$OUT/corpus_$target"
  echo "== ${target}: ${SECONDS_PER_TARGET} s"
  (cd "$OUT" && "./${target}_fuzz" -max_total_time="$SECONDS_PER_TARGET" -max_len=65536 -rss_limit_mb=4096 \
     -print_final_stats=1 "corpus_$target" 2>&1 | tee "${target}.log" | grep -E "^(Done|stat::|==|SUMMARY)" || true)
  if grep -q -E "^(==[0-9]+==ERROR|SUMMARY: )" "$OUT/${target}.log"; then
    echo "${target}: finding, see $OUT/${target}.log" >&2
    exit 1
  fi
done

#!/bin/sh
# Times the working tree's decoder against that of an anchor commit in one
# program, sample by sample (anchor_bench.cc, which says what it prints), on
# feeds held in files: whole, in slices, or the walk alone, with simdjson's
# On-Demand API beside them.
#
# Usage: bench/anchor_bench.sh COMMIT WORK_DIR FEED SAMPLES SAMPLE_SECONDS [MODE [ROUTINE]]
#   MODE: whole (the default), slices or walk; ROUTINE: the index routine
#   (portable, sse2, avx2, avx512, neon) of the working tree, and of the
#   anchor where it has it; else each tree's own choice
#   e.g. bench/anchor_bench.sh b6b9c28 build-anchor feed100.json 21 0
#        bench/anchor_bench.sh b6b9c28 build-anchor feed30.json 31 0.05 walk
#        bench/anchor_bench.sh 4ba52bd build-anchor feed30.json 31 0.05 whole avx2
# Once built, WORK_DIR/anchor_bench FEED SAMPLES SAMPLE_SECONDS [MODE
# [ROUTINE]] runs again without building.
# The anchor's sources are taken with git archive into WORK_DIR, and both
# trees' library sources (all of src/ but main.cc) are compiled with the
# same flags (CXXFLAGS, else -O3 -DNDEBUG; add -DFEEDSUM_PORTABLE_SCAN for
# the portable loop in both); the anchor's namespace is renamed so that the
# two decoders link into one program. Needs libsimdjson-dev.
set -eu
commit="$1"
work="$2"
shift 2
root="$(cd "$(dirname "$0")/.." && pwd)"
flags="${CXXFLAGS:--O3 -DNDEBUG}"
rm -rf "$work/anchor-src" "$work/anchor" "$work/working"
mkdir -p "$work/anchor-src" "$work/anchor" "$work/working"
git -C "$root" archive "$commit" src | tar -x -C "$work/anchor-src"

cxx() {
  # shellcheck disable=SC2086 # the flags are words
  c++ $flags -std=c++20 '-DFEEDSUM_VERSION="anchor-bench"' "$@"
}

compile_tree() {  # SOURCE_DIR OBJECT_DIR [FLAGS...]
  tree="$1"
  objects="$2"
  shift 2
  for source in "$tree"/src/*.cc; do
    [ "$(basename "$source")" = main.cc ] && continue
    cxx "$@" -I"$tree/src" -c "$source" -o "$objects/$(basename "$source").o"
  done
}
compile_tree "$work/anchor-src" "$work/anchor" -Dfeedsum=feedsum_anchor
compile_tree "$root" "$work/working"
cxx -Dfeedsum=feedsum_anchor -I"$work/anchor-src/src" -c "$root/bench/anchor_bench_entry.cc" -o "$work/anchor/entry.o"
cxx -I"$root/src" -c "$root/bench/anchor_bench_entry.cc" -o "$work/working/entry.o"
cxx -I"$root/src" -I"$root/bench" "$root/bench/anchor_bench.cc" "$root/bench/simdjson_feed_decoder.cc" \
  "$root/bench/simdjson_normal_feed_decoder.cc" "$work"/anchor/*.o "$work"/working/*.o -lsimdjson -lcurl -lisal \
  -o "$work/anchor_bench"
"$work/anchor_bench" "$@"

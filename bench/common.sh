# What bench/run-benchmark and bench/run-large-inputs share; sourced, with root set to the
# repository's top and status to 0.

# Builds the benchmark's programs and the engine in the program's own build folder and options
# (scripts/run), so neither rebuilds the other's work; sets build and bin.
build_bench() {
  build="$root/build-run"
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DSEALKIT_BUILD_TESTS=OFF >/dev/null
  cmake --build "$build" --target brelvo_bench brelvo_batch_bench bench_make_inputs BrelvoEngine BrelvoEngineVetter >/dev/null
  bin="$build/bin"
}

# The value of key=... in a line of brelvo_bench's figures, read from standard input.
field() { tr ' ' '\n' | awk -F= -v key="$1" '$1 == key { print $2 }'; }

check() {  # name value goal verdict-expression goal-text; a missed goal sets status to 1
  local verdict
  verdict=$(awk -v v="$2" -v g="$3" "BEGIN { exit !($4) }" && echo met || echo MISSED)
  printf '%-52s %10s (goal %s) %s\n' "$1" "$2" "$5" "$verdict"
  [ "$verdict" = met ] || status=1
}

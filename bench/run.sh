#!/usr/bin/env bash
# Runs every benchmark program in BUILD_DIR/bench and prints the ratios they declare.
#
# A program declares a ratio measured in interleaved pairs (bench/PairedTiming.h: the benchmark
# sets the counters ratio, measured_us, reference_us and pairs) in its main() with
#   benchmark::AddCustomContext("pair:<label>", "<benchmark> <goal>");
# and this script prints "<label> ratio: X.XX (median of N interleaved pairs, ...) (goal <= <goal>)".
# A ratio of two benchmarks' mean times is declared with
#   benchmark::AddCustomContext("ratio:<label>", "<numerator benchmark> <denominator benchmark> <goal>");
# and printed as "<label> ratio: X.XX (goal <= <goal>)", or as not met when either benchmark sets a
# counter "incomplete" above 0 (its runs stopped at a bound); load moves such a ratio, so new
# figures use pairs. A program declares one of its counters against a goal with
#   benchmark::AddCustomContext("goal:<label>", "<benchmark> <counter> <= <goal>");  (or >=)
# and this script prints "<label>: X.XX (goal <= <goal>)"; "info:<label>" = "<benchmark> <counter>
# ..." prints counters for comparison, without a goal ("n/a" for a counter the benchmark did not
# set, such as instruction counts where the kernel does not count them). Last it prints the
# stripped size of the core library against its goal.
# Results are read from --benchmark_out, since a program may print diagnostics on standard output.
set -euo pipefail

BUILD_DIR=${1:-build}
BENCH_DIR="$BUILD_DIR/bench"
if [ ! -d "$BENCH_DIR" ]; then
  echo "no benchmark folder: $BENCH_DIR (build with -DVESK_BUILD_BENCH=ON)" >&2
  exit 1
fi

OUT_DIR=$(mktemp -d)
trap 'rm -rf "$OUT_DIR"' EXIT

found=0
for program in "$BENCH_DIR"/*; do
  [ -f "$program" ] && [ -x "$program" ] || continue
  found=1
  name=$(basename "$program")
  echo "== $name"
  "$program" --benchmark_format=json --benchmark_out="$OUT_DIR/$name.json" \
    --benchmark_out_format=json >"$OUT_DIR/$name.stdout"
done
if [ "$found" = 0 ]; then
  echo "no benchmark programs in $BENCH_DIR" >&2
  exit 1
fi

python3 - "$OUT_DIR" <<'PY'
import json, pathlib, sys

for result in sorted(pathlib.Path(sys.argv[1]).glob("*.json")):
    data = json.loads(result.read_text())
    times = {}
    medians = {}
    counters = {}
    for bench in data.get("benchmarks", []):
        if bench.get("run_type", "iteration") != "iteration":
            continue
        times[bench["name"]] = bench["real_time"]
        counters[bench["name"]] = {k: v for k, v in bench.items() if isinstance(v, (int, float))}
        # A declaration may name a benchmark without its "/iterations:N/..." suffix.
        base = bench["name"].split("/")[0]
        times.setdefault(base, times[bench["name"]])
        counters.setdefault(base, counters[bench["name"]])
        if "median_us" in bench:
            medians[bench["name"]] = bench["median_us"]
        print(f"  {bench['name']:<40} {bench['real_time']:>12.1f} {bench.get('time_unit', 'ns')}")
    for key, value in sorted(data.get("context", {}).items()):
        if not key.startswith("ratio:"):
            continue
        label = key[len("ratio:"):]
        numerator, denominator, goal = value.split()
        if numerator not in times or denominator not in times or times[denominator] <= 0:
            print(f"{label} ratio: n/a (missing {numerator} or {denominator})")
            continue
        # A benchmark whose runs stopped at a bound (counter "incomplete" above 0) has no time to
        # compare: the ratio is not met.
        stopped = [n for n in (numerator, denominator) if counters[n].get("incomplete", 0) > 0]
        if stopped:
            print(f"{label} ratio: n/a ({' and '.join(stopped)} did not complete) (goal <= {goal}, NOT MET)")
            continue
        median = ""
        if medians.get(numerator) and medians.get(denominator):
            median = f", of the medians {medians[numerator] / medians[denominator]:.2f}"
        ratio = times[numerator] / times[denominator]
        met = "" if ratio <= float(goal) else ", NOT MET"
        print(f"{label} ratio: {ratio:.2f}{median} (goal <= {goal}{met})")
    # "pair:<label>" = "<benchmark> <goal>": the median of the per-pair ratios against its goal.
    for key, value in sorted(data.get("context", {}).items()):
        if not key.startswith("pair:"):
            continue
        label = key[len("pair:"):]
        name, goal = value.split()
        bench = counters.get(name, {})
        if "ratio" not in bench:
            print(f"{label} ratio: n/a (missing {name} ratio)")
            continue
        met = "" if bench["ratio"] <= float(goal) else ", NOT MET"
        print(f"{label} ratio: {bench['ratio']:.2f} (median of {bench['pairs']:.0f} interleaved "
              f"pairs; medians {bench['measured_us']:.2f} us against {bench['reference_us']:.2f} us)"
              f" (goal <= {goal}{met})")
    # "goal:<label>" = "<benchmark> <counter> <<= or >=> <goal>": one counter against its goal.
    for key, value in sorted(data.get("context", {}).items()):
        if not key.startswith("goal:"):
            continue
        label = key[len("goal:"):]
        name, counter, relation, goal = value.split()
        bench = counters.get(name, {})
        if counter not in bench:
            print(f"{label}: n/a (missing {name} {counter})")
            continue
        met = bench[counter] <= float(goal) if relation == "<=" else bench[counter] >= float(goal)
        print(f"{label}: {bench[counter]:.2f} (goal {relation} {goal}{'' if met else ', NOT MET'})")
    # "info:<label>" = "<benchmark> <counter>": a counter shown for comparison, without a goal.
    for key, value in sorted(data.get("context", {}).items()):
        if not key.startswith("info:"):
            continue
        label = key[len("info:"):]
        name, *names = value.split()
        bench = counters.get(name, {})
        if not bench:
            print(f"{label}: n/a (missing {name})")
            continue
        shown = [f"{bench[c]:.2f}" if c in bench else "n/a" for c in names]
        print(f"{label}: " + " / ".join(shown))
PY

# The size of the core library as a game ships it: stripped of symbols and debugging sections.
core=$(ls "$BUILD_DIR"/VeskAPI/libVeskAPI.so* 2>/dev/null | head -n 1 || true)
if [ -n "$core" ]; then
  stripped="$OUT_DIR/libVeskAPI.stripped"
  strip --strip-unneeded -o "$stripped" "$core"
  bytes=$(stat -c %s "$stripped")
  awk -v b="$bytes" 'BEGIN { printf "libVeskAPI.so stripped, MiB: %.2f (goal <= 2%s)\n", b / 1048576, (b <= 2 * 1048576 ? "" : ", NOT MET") }'
fi

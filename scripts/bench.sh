#!/usr/bin/env bash
# Builds and runs every benchmark in bench/ and prints one table: what each measures, its figure in
# its own unit (a latency's median and 99th percentile, idle wake-ups a second, marquee steps a
# second, how busy a printer's line was kept), and the reference it is read against.
# Run by hand on an otherwise idle machine, never in CI. Extra arguments go to every benchmark
# (e.g. --benchmark_filter=Idle).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=$(bash scripts/build.sh | tail -n 1)
if ! command -v python3 >/dev/null; then
  echo "bench: installing python3" >&2
  SUDO=""; [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  $SUDO apt-get update && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends python3
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
for bench in "$dir"/bench/bench_*; do
  [ -x "$bench" ] || continue
  name=$(basename "$bench")
  echo "bench: running $name" >&2
  "$bench" --benchmark_format=console --benchmark_out="$out/$name.json" --benchmark_out_format=json "$@" >&2 ||
    echo "bench: $name failed" >&2
done
python3 - "$out" <<'PY'
import json, os, sys

def ms(us):
    return f"{us / 1000:.3f} ms"

def joined(*texts):
    return "; ".join(t for t in texts if t)

# Each row in its own unit: a latency in ms (median and p99), idle wake-ups a second, marquee steps
# a second, or the share of the time a printer's line was busy. A row with none of these figures
# says so rather than showing a latency of 0.
def row(name, b):
    label = b.get("label", "")
    if b.get("error_occurred"):
        return (name, "-", "-", "skipped: " + b.get("error_message", ""))
    if "wakeups_per_s" in b:
        return (name, f'{b["wakeups_per_s"]:.1f} wake-ups/s', "-", label)
    if "ui_wakeups_per_s" in b:
        others = b.get("other_threads_wakeups_per_s")
        return (name, f'{b["ui_wakeups_per_s"]:.1f} wake-ups/s', "-",
                joined(label, None if others is None else f"the other threads {others:.1f} wake-ups/s"))
    if "steps_per_s" in b:
        return (name, f'{b["steps_per_s"]:.1f} steps/s', "-", label)
    if "wire_busy_pct" in b:
        unit = "bitmap" if "bytes_per_bitmap" in b else "line"
        reference = f'{b.get("bytes_per_" + unit, 0):.0f} bytes a {unit}; goal: the line never idle'
        if "render_ms_per_" + unit in b:
            reference += (f'; rendering {b["render_ms_per_" + unit]:.2f} ms a {unit} beside'
                          f' {b.get("wire_ms_per_" + unit, 0):.0f} ms on the wire')
        return (name, f'{b["wire_busy_pct"]:.1f}% line busy', "-", reference)
    if "line_busy" in b:
        return (name, f'{b["line_busy"] * 100:.1f}% line busy', "-",
                joined(f'{b.get("bytes_per_line", 0):.0f} bytes a line', label))
    if "median_us" in b:
        reference = label
        if not reference and "wire_us" in b:
            reference = "wire " + ms(b["wire_us"])
        if not reference and "reference_us" in b:
            reference = "reference " + ms(b["reference_us"])
        return (name, ms(b["median_us"]), ms(b.get("p99_us", 0)), reference)
    return (name, "-", "-", joined(label, "no figure reported"))

rows = []
for file in sorted(os.listdir(sys.argv[1])):
    with open(os.path.join(sys.argv[1], file)) as f:
        try:
            report = json.load(f)
        except ValueError:
            continue
    for b in report.get("benchmarks", []):
        # The arguments stay in the name (local_server:1), the fixed iteration count does not.
        parts = b.get("run_name", b["name"]).split("/")
        name = "/".join(p for p in parts if not p.startswith("iterations:")).removeprefix("BM_")
        rows.append(row(name, b))

head = ("benchmark", "median", "p99", "reference")
widths = [max(len(r[i]) for r in rows + [head]) for i in range(3)]
line = lambda r: "  ".join(r[i].ljust(widths[i]) for i in range(3)) + "  " + r[3]
print(line(head))
print("  ".join("-" * w for w in widths) + "  " + "-" * 9)
for r in rows:
    print(line(r))
PY

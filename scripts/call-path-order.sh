#!/usr/bin/env bash
# Writes cmake/call-path.order: the functions of our libraries and of the host
# that a hot scalar write runs, in both processes, for the linker to lay out
# together (see KELVO_CALL_PATH_ORDER in cmake/Defaults.cmake). Profiles
# bench/sdk_bench under callgrind; needs valgrind and a build with the
# benchmarks. Run it again after changing the call path: a list that is out
# of date still links, it only helps less.
#   scripts/call-path-order.sh [build dir, default build]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The client counts from the public call, the host from the request's dispatch.
valgrind --tool=callgrind --trace-children=yes --demangle=no --collect-atstart=no \
  --callgrind-out-file="$work/cg.%p" \
  --toggle-collect='_ZN8tavi4cxx12DoubleScalar8setValueEd' --toggle-collect='_ZN4VORI7Invoker3run*' \
  "$build/bin/sdk_bench" --benchmark_filter='BM_ScalarWrite/' >"$work/log" 2>&1

# Functions our own binaries define, so that the list names nothing else.
for f in "$build"/lib/lib*.so "$build"/sdk-home/cpp/bin/kelvosdk_kvhost; do
  nm --defined-only "$f" 2>/dev/null | awk '{print $3}'
done | sort -u >"$work/ours"

python3 - "$work" >cmake/call-path.order <<'EOF'
import collections, glob, re, sys
work = sys.argv[1]
ours = set(open(work + "/ours").read().split())
cost = collections.Counter()
for path in glob.glob(work + "/cg.*"):
    names, current, inclusive = {}, None, False
    for line in open(path, errors="replace"):
        m = re.match(r"(c?fn)=\((\d+)\)(?: (.*))?$", line.rstrip("\n"))
        if m:
            if m.group(3):
                names[m.group(2)] = m.group(3).split("'")[0]
            if m.group(1) == "fn":
                current = names.get(m.group(2))
        elif line.startswith("calls="):
            inclusive = True  # the next cost line is the callee's
        elif current and line[:1] in "0123456789+-*":
            fields = line.split()
            if not inclusive and len(fields) > 1:
                cost[current] += int(fields[1])
            inclusive = False
print("# Functions a hot scalar write runs (client and host), most costly first;")
print("# made by scripts/call-path-order.sh.")
for name, _ in cost.most_common():
    if name in ours:
        print(name)
EOF
echo "cmake/call-path.order: $(grep -vc '^#' cmake/call-path.order) functions"

#!/usr/bin/env bash
# Times our git queries against `git status --porcelain --untracked-files=no` on the same generated
# working trees (10,000 and 100,000 tracked files; clean, one change first in index order, one change
# last, clean with every index entry racy, clean with every file's stat data stale) in one run of GitStatusBench: the git runs are benchmarks of their own (GitCli), interleaved
# at random with ours over several repetitions, so that a busy machine weighs on both alike. Prints
# the medians and the ratios ours/git, by wall-clock time and by CPU time (all threads; for git the
# child's user + system time).
#
#   bench/compare-git-status.sh [REPO_DIR]
#
# REPO_DIR keeps the generated trees between runs (default $TMPDIR/trelling-bench-repos).
# SIZES="10000" limits the sizes, REPETITIONS=N sets the repetitions (default 7), OPS="GitCli|IsCommitted"
# the benchmarks run (GitCli must stay for the ratios), STATES="stale" the tree states.
# Builds build-bench/ (Release) when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
repo_dir=${1:-${TMPDIR:-/tmp}/trelling-bench-repos}
sizes=${SIZES:-10000 100000}
states=${STATES:-clean early last racy stale}
repetitions=${REPETITIONS:-7}
build=$root/build-bench
bench=$build/bench/GitStatusBench

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELLING_TESTS=OFF >/dev/null
cmake --build "$build" --target GitStatusBench --parallel 2 >/dev/null

out=$(mktemp -d /tmp/trelling-compare-XXXXXX)
trap 'rm -rf "$out"' EXIT

echo "== load before: $(uptime)" >&2
ops=${OPS:-"GitCli|IsCommittedFirst|IsCommitted|IsCommittedGeneral|IsCommittedWatched|IsCommittedWatchedEdit|LastModifiedFirst|LastModified|LastModifiedGeneral"}
"$bench" --repo-dir="$repo_dir" --sizes="$(echo "$sizes" | tr ' ' ',')" --benchmark_filter="^($ops)/($(echo "$sizes" | tr ' ' '|'))/($(echo "$states" | tr ' ' '|'))(/|\$)" \
    --benchmark_repetitions="$repetitions" --benchmark_enable_random_interleaving=true \
    --benchmark_report_aggregates_only=true --benchmark_min_time=0.3 --benchmark_format=json \
    >"$out/runs.json"
echo "== load after: $(uptime)" >&2
for size in $sizes; do "$bench" --repo-dir="$repo_dir" --prepare="$size:clean" >/dev/null; done

# runs.json holds one object per aggregate, one field per line:
#   "name": "IsCommitted/100000/clean/process_time/real_time_median",  (or GitCli/.../manual_time_median)
#   "real_time": ..., "cpu_time": ..., and the counters "cpu_ms" (git) and "cache_bytes".
awk -v sizes="$sizes" -v states="$states" '
    function value(line) { sub(/^[^:]*: */, "", line); sub(/,$/, "", line); gsub(/"/, "", line); return line }
    /"name":/ {
        name = value($0); median = name ~ /_median$/
        split(name, n, "/"); key = n[1] "/" n[2] "/" n[3]
    }
    median && /"real_time":/ { wall[key] = value($0) + 0 }
    median && /"cpu_time":/ && n[1] != "GitCli" { cpu[key] = value($0) + 0 }
    median && /"cpu_ms":/ { cpu[key] = value($0) + 0 }
    median && /"cache_bytes":/ { memory[n[2]] = value($0) + 0 }
    function row(title, op, s, t,    k, g) {
        k = op "/" s "/" t; g = "GitCli/" s "/" t
        if (!(k in wall) || !(g in wall)) return
        printf "  %-22s %7s %-6s %9.2f %9.2f   %6.2f %6.2f\n", title, s, t, wall[k], cpu[k],
            wall[k] / wall[g], cpu[k] / cpu[g]
    }
    END {
        ns = split(sizes, S, " "); nt = split(states, T, " ")
        printf "  %-22s %7s %-6s %9s %9s   %6s %6s\n", "", "files", "tree", "wall ms", "cpu ms", "wall", "cpu"
        printf "  %-22s %7s %-6s %9s %9s   %13s\n", "", "", "", "", "", "ratio to git"
        for (s = 1; s <= ns; s++) for (t = 1; t <= nt; t++) {
            row("git status", "GitCli", S[s], T[t])
            row("isCommitted first", "IsCommittedFirst", S[s], T[t])
            row("isCommitted repeated", "IsCommitted", S[s], T[t])
            row("isCommitted general", "IsCommittedGeneral", S[s], T[t])
            row("isCommitted watched", "IsCommittedWatched", S[s], T[t])
            row("watched, after 1 edit", "IsCommittedWatchedEdit", S[s], T[t])
            row("lastModified first", "LastModifiedFirst", S[s], T[t])
            row("lastModified repeated", "LastModified", S[s], T[t])
            row("lastModified general", "LastModifiedGeneral", S[s], T[t])
            printf "\n"
        }
        for (s = 1; s <= ns; s++)
            if (S[s] in memory)
                printf "  remembered for a tree of %s files: %.1f MiB\n", S[s], memory[S[s]] / 1048576
    }
' "$out/runs.json"

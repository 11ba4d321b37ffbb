#!/usr/bin/env bash
# Times our git queries against `git status --porcelain --untracked-files=no` on the same generated
# working trees (1,000, 10,000 and 100,000 tracked files; clean, one change first in index order, one
# change last) and prints the ratios ours/git, by wall-clock time and by CPU time.
#
#   bench/compare-git-status.sh [REPO_DIR]
#
# REPO_DIR keeps the generated trees between runs (default $TMPDIR/trelling-bench-repos).
# SIZES="1000 10000" limits the sizes. Builds build-bench/ (Release) when needed.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
repo_dir=${1:-${TMPDIR:-/tmp}/trelling-bench-repos}
sizes=${SIZES:-1000 10000 100000}
states="clean early last"
build=$root/build-bench
bench=$build/bench/GitStatusBench

command -v hyperfine >/dev/null || { echo "hyperfine is missing (scripts/install-deps)" >&2; exit 1; }
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTRELLING_TESTS=OFF >/dev/null
cmake --build "$build" --target GitStatusBench --parallel 2 >/dev/null

out=$(mktemp -d /tmp/trelling-compare-XXXXXX)
trap 'rm -rf "$out"' EXIT

filter="/($(echo "$sizes" | tr ' ' '|'))/"
echo "== ours (Google Benchmark)" >&2
"$bench" --repo-dir="$repo_dir" --benchmark_filter="$filter" --benchmark_format=csv \
    --benchmark_min_time=1 >"$out/ours.csv"

echo "== git status (hyperfine)" >&2
for size in $sizes; do
    for state in $states; do
        path=$("$bench" --repo-dir="$repo_dir" --prepare="$size:$state")
        # --no-optional-locks: git must not refresh and rewrite the index between runs either.
        hyperfine -N --style none --warmup 3 --min-runs 20 --export-csv "$out/git-$size-$state.csv" \
            "git -C $path --no-optional-locks status --porcelain --untracked-files=no" >/dev/null
    done
done
for size in $sizes; do "$bench" --repo-dir="$repo_dir" --prepare="$size:clean" >/dev/null; done

# ours.csv: name,iterations,real_time,cpu_time,time_unit,... with names like
# "IsCommitted/1000/clean/real_time" and times in ms. hyperfine: command,mean,stddev,median,user,
# system,min,max in seconds.
awk -F, -v out="$out" -v sizes="$sizes" -v states="$states" '
    FILENAME ~ /ours.csv$/ && $1 ~ /^"/ {
        gsub(/"/, "", $1); split($1, n, "/")
        wall[n[1] "/" n[2] "/" n[3]] = $3; cpu[n[1] "/" n[2] "/" n[3]] = $4
        next
    }
    END {
        split(sizes, S, " "); split(states, T, " ")
        ops = "IsCommitted IsPushed LastModified EnumerationCommitted"
        split(ops, O, " ")
        printf "%-7s %-6s %10s %10s", "files", "state", "git wall", "git cpu"
        for (o = 1; o <= 4; o++) printf " | %-20s %12s", O[o] " ms", "ratio w/cpu"
        printf "\n"
        for (s = 1; s in S; s++) for (t = 1; t in T; t++) {
            file = out "/git-" S[s] "-" T[t] ".csv"
            getline header < file; getline line < file; close(file)
            split(line, g, ",")
            gw = g[2] * 1000; gc = (g[5] + g[6]) * 1000
            printf "%-7s %-6s %10.2f %10.2f", S[s], T[t], gw, gc
            for (o = 1; o <= 4; o++) {
                k = O[o] "/" S[s] "/" T[t]
                printf " | %9.2f / %-8.2f %5.2f/%-6.2f", wall[k], cpu[k], wall[k] / gw, cpu[k] / gc
            }
            printf "\n"
        }
        printf "\nfull halves of a status on the clean tree (ms wall / cpu):\n"
        for (s = 1; s in S; s++)
            printf "%-7s tree->index %8.2f / %-8.2f index->workdir %8.2f / %-8.2f\n", S[s],
                wall["DiffTreeToIndex/" S[s] "/clean"], cpu["DiffTreeToIndex/" S[s] "/clean"],
                wall["DiffIndexToWorkdir/" S[s] "/clean"], cpu["DiffIndexToWorkdir/" S[s] "/clean"]
    }
' "$out/ours.csv"

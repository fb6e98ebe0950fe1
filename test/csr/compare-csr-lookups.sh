#!/bin/bash
# Exhaustive comparison of the CSR lookups of two or more revisions (default:
# the switch-statement version before the box table, and the working tree):
# each revision's lookups, box tables, diagnostic and formatter are built at
# 32 bits with CsrLookupSweep.cpp, and the sweeps' outputs must be the same.
#   test/csr/compare-csr-lookups.sh [REV...]   (WORKTREE: the working tree)
set -euo pipefail
Root=$(git rev-parse --show-toplevel)
Driver=$Root/test/csr/CsrLookupSweep.cpp
Work=$(mktemp -d)
trap 'rm -rf "$Work"' EXIT
# The last version whose bus and device lookups were switch statements.
Revisions=("$@")
[ $# -eq 0 ] && Revisions=(0d69033^ WORKTREE)

Outputs=()
for Rev in "${Revisions[@]}"; do
  Tree=$Work/$(echo "$Rev" | tr -c 'A-Za-z0-9\n' _)
  mkdir -p "$Tree"
  if [ "$Rev" = WORKTREE ]; then
    cp -r "$Root/include" "$Root/hw" "$Root/register_access" "$Tree/"
  else
    git -C "$Root" archive "$Rev" include hw register_access | tar -x -C "$Tree"
  fi
  clang++ -m32 -std=c++20 -O1 -w -I"$Tree" -I"$Tree/include" -o "$Tree/sweep" "$Driver" \
    "$Tree"/register_access/{CsrLookup,CsrTables,CsrFatalError,DecimalFormat}.cpp
  Start=$(date +%s)
  # The module is 32-bit code; the host runs it as the 32-bit host tests do.
  qemu-i386 -L / "$Tree/sweep" > "$Tree/sweep.txt"
  echo "$Rev: $(tail -n 1 "$Tree/sweep.txt") in $(($(date +%s) - Start)) s," \
    "$(wc -l < "$Tree/sweep.txt") slices, digest $(sha256sum < "$Tree/sweep.txt" | cut -c1-16)"
  Outputs+=("$Tree/sweep.txt")
done
for Output in "${Outputs[@]:1}"; do
  if ! diff -q "${Outputs[0]}" "$Output" >/dev/null; then
    diff "${Outputs[0]}" "$Output" | head -40 || true
    echo "compare-csr-lookups: the lookups differ (slices above)"
    exit 1
  fi
done
echo "compare-csr-lookups: ${#Revisions[@]} revisions, identical on every slice"

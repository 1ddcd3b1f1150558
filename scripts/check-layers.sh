#!/usr/bin/env bash
# Checks that the proxy's folders call one way: no object of a folder uses
# a symbol that is defined only in a folder above it.
# Usage: check-layers.sh <nm> <folder> <object:object:...> <folder> <objects> ...
# (the folders from the bottom up)
set -euo pipefail
nm=$1
shift
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
level=-1
names=()
while [ $# -ge 2 ]; do
  level=$((level + 1))
  names[$level]=$1
  IFS=: read -r -a objects <<<"$2"
  shift 2
  for o in "${objects[@]}"; do
    "$nm" --defined-only "$o" | awk -v l="$level" 'NF >= 3 && $2 ~ /^[TDBRVW]$/ { print $3, l }' >>"$tmp/defined"
    "$nm" -u "$o" | awk -v l="$level" -v o="$(basename "$o")" '{ print $NF, l, o }' >>"$tmp/used"
  done
done
[ -s "$tmp/defined" ] || { echo "check-layers: no symbols read" >&2; exit 1; }
# the lowest folder that defines each symbol
sort -k1,1 -k2,2n "$tmp/defined" | awk '!seen[$1]++' >"$tmp/lowest"
bad=$(awk 'NR == FNR { low[$1] = $2; next } ($1 in low) && low[$1] > $2 { print }' "$tmp/lowest" "$tmp/used" | sort -u)
if [ -n "$bad" ]; then
  echo "symbols used by a folder below the one that defines them:"
  echo "$bad" | while read -r sym user obj; do
    def=$(awk -v s="$sym" '$1 == s { print $2 }' "$tmp/lowest")
    echo "  $obj (${names[$user]}) uses $sym from ${names[$def]}"
  done
  exit 1
fi
echo "the $((level + 1)) folders call one way"

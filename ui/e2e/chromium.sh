#!/usr/bin/env bash
# Starts $TOVRIN_CHROMIUM with every --disable-features list it is given
# joined into one. Chromium keeps only the last of a repeated switch, so the
# suites' own list would otherwise replace the one Playwright passes.
set -euo pipefail
features=()
args=()
for arg in "$@"; do
  case $arg in
    --disable-features=*) features+=("${arg#--disable-features=}") ;;
    *) args+=("$arg") ;;
  esac
done
if ((${#features[@]})); then
  joined=$(IFS=,; echo "${features[*]}")
  args=("--disable-features=$joined" "${args[@]}")
fi
exec "${TOVRIN_CHROMIUM:-/usr/bin/chromium}" "${args[@]}"

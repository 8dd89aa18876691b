#!/usr/bin/env bash
# scripts/format --check refuses a badly formatted C++ file and page file,
# names both, and passes once scripts/format has rewritten them.
set -euo pipefail
tree=$(cd "$(dirname "$0")/../.." && pwd)
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
mkdir -p "$dir/src" "$dir/ui/src"
cp "$tree/.clang-format" "$dir/"
cp "$tree/ui/.prettierrc.json" "$dir/ui/"
printf 'int  main( ) {return 0 ;}\n' >"$dir/src/bad.cpp"
printf 'int main() { return 0; }\n' >"$dir/src/good.cpp"
printf "export const a = {b:1,c:'x'}\n" >"$dir/ui/src/bad.ts"
printf 'export const a = 1;\n' >"$dir/ui/src/good.ts"

if listed=$("$tree/scripts/format" --check all "$dir"); then
  echo "FAIL: the check passed unformatted files"
  exit 1
fi
echo "$listed"
expected=$'src/bad.cpp: not formatted (scripts/format)\nui/src/bad.ts: not formatted (scripts/format)'
if [ "$listed" != "$expected" ]; then
  echo "FAIL: expected exactly:"
  echo "$expected"
  exit 1
fi
"$tree/scripts/format" all "$dir"
"$tree/scripts/format" --check all "$dir"
echo "the check refuses unformatted files and passes formatted ones"

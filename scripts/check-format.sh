#!/usr/bin/env bash
# Checks that the C++ sources follow the root .clang-format: lists every file
# that clang-format would change and fails when there is one. Changes nothing.
# Fix a file with `clang-format -i FILE`.
set -euo pipefail
cd "$(dirname "$0")/.."

mapfile -t files < <(git ls-files -- 'src/*.h' 'src/*.cpp' 'tests/*.h' 'tests/*.cpp' \
  'tools/*.h' 'tools/*.cpp' 'bench/*.h' 'bench/*.cpp' 'fuzz/*.h' 'fuzz/*.cpp')
if [ ${#files[@]} -eq 0 ]; then
  echo "check-format: no sources found" >&2
  exit 1
fi

if ! command -v clang-format >/dev/null; then
  echo "check-format: clang-format not found (package clang-format)" >&2
  exit 1
fi

bad=()
for f in "${files[@]}"; do
  [ -f "$f" ] || continue  # deleted in the work tree but not yet in the index
  clang-format --style=file --dry-run --Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done

if [ ${#bad[@]} -ne 0 ]; then
  echo "check-format: ${#bad[@]} of ${#files[@]} files are not formatted per .clang-format:" >&2
  printf '  %s\n' "${bad[@]}" >&2
  echo "check-format: see the changes with 'clang-format --dry-run FILE'," \
    "apply them with 'clang-format -i FILE'" >&2
  exit 1
fi
echo "check-format: ${#files[@]} files formatted per .clang-format"

#!/usr/bin/env bash
# The project's C and C++ sources in the style of its .clang-format; the
# public header, include/veltranova.h, stays as it is written.
#   bash scripts/format.sh           formats every source in place
#   bash scripts/format.sh --check   changes nothing; fails and names the
#                                    files that are not formatted (the test
#                                    command runs this)
# The sources are those git knows of (or, outside a git checkout, those
# under src, tools, tests, bench and include).
set -euo pipefail
VN_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$VN_ROOT"
clang_format=${CLANG_FORMAT:-clang-format}
if ! command -v "$clang_format" >/dev/null; then
  echo "format: $clang_format not found (scripts/setup.sh installs clang-format)" >&2
  exit 1
fi
pattern='\.(c|cc|cpp|cxx|h|hpp)$'
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t files < <(git ls-files | grep -E "$pattern" | grep -vx 'include/veltranova.h')
else
  mapfile -t files < <(find src tools tests bench include -type f | grep -E "$pattern" |
    grep -vx 'include/veltranova.h' | grep -v '^tests/fuzz/corpus/' | sort)
fi
if [ "${1:-}" = --check ]; then
  if ! out=$("$clang_format" --dry-run -Werror "${files[@]}" 2>&1); then
    echo "format: FAILED: these files differ from .clang-format (bash scripts/format.sh fixes them):" >&2
    grep -E '^[^ ]+:[0-9]+:[0-9]+: (error|warning):' <<<"$out" | cut -d: -f1 | sort -u | sed 's/^/  /' >&2
    exit 1
  fi
  echo "format: ${#files[@]} sources formatted as .clang-format says"
else
  "$clang_format" -i "${files[@]}"
  echo "format: ${#files[@]} sources formatted"
fi

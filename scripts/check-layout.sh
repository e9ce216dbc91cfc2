#!/usr/bin/env bash
# Checks the layout rules that keep the tree readable as the link order:
#  - a library is one top-level folder, named as the library: every folder it
#    takes sources from lies under it, and no other library takes sources
#    from there (host/ is the one family of small stand-ins, one per subfolder);
#  - a library includes project headers only from itself, from libraries
#    before it in the top-level CMakeLists, and from host/; host/ includes
#    only host/.
# Exits 1 with one line per fault. ROOT names another tree (the checker's own
# test gives it a broken copy).
set -euo pipefail
root="${ROOT:-$(cd "$(dirname "$0")/.." && pwd)}"
cd "$root"

mapfile -t order < <(sed -n -E 's/^[[:space:]]*add_subdirectory\(([^) ]+)\).*/\1/p' CMakeLists.txt |
  grep -v -E '^(tests|bench|tools)(/|$)' || true)
declare -A rank=()
i=0
for d in "${order[@]}"; do rank[$d]=$i; i=$((i + 1)); done
faults=0
fault() { echo "layout: $*"; faults=$((faults + 1)); }

for d in "${order[@]}"; do
  case $d in */*) fault "library folder $d is not a top-level folder" ;; esac
  [ -d "$d" ] || fault "library folder $d does not exist"
done

# Every reeltune_library(<name> DIRS ... DEPS ...) call, joined onto one line.
declare -A owner=()
while IFS=$'\t' read -r cml name dirs; do
  top=${cml%%/*}
  [ "$name" = "$top" ] || fault "$cml: library $name is not named after its folder $top/"
  [ -n "${rank[$top]+x}" ] || fault "$cml: folder $top/ is not in the link order"
  for dir in $dirs; do
    case $dir in
      "$top" | "$top"/*) ;;
      *) fault "$cml: library $name takes sources from $dir, outside $top/" ;;
    esac
  done
  if [ -n "${owner[$top]+x}" ]; then
    fault "$top/ holds two libraries: ${owner[$top]} and $name"
  fi
  owner[$top]=$name
done < <(git ls-files -co --exclude-standard '*CMakeLists.txt' | grep -v -E '^(tests|bench|tools)/' | while read -r f; do
  awk -v f="$f" '
    /reeltune_library\(/ { call = ""; open = 1 }
    open { call = call " " $0; if ($0 ~ /\)/) { open = 0
      sub(/.*reeltune_library\(/, "", call); sub(/\).*/, "", call)
      n = split(call, w, /[[:space:]]+/); name = ""; dirs = ""; mode = ""
      for (k = 1; k <= n; k++) {
        if (w[k] == "") continue
        if (name == "") { name = w[k]; continue }
        if (w[k] == "DIRS" || w[k] == "DEPS") { mode = w[k]; continue }
        if (mode == "DIRS") dirs = dirs " " w[k]
      }
      printf "%s\t%s\t%s\n", f, name, dirs } }' "$f"
done)

for d in "${order[@]}"; do
  [ "$d" = host ] && continue
  if [ -z "${owner[$d]+x}" ] && git ls-files -co --exclude-standard "$d" | grep -q -E '\.(cpp|c)$'; then
    fault "$d/ has sources but no library"
  fi
done

# Includes: the first folder of a project header names its library.
while IFS= read -r f; do
  src=${f%%/*}
  [ -n "${rank[$src]+x}" ] || continue
  while IFS= read -r inc; do
    dst=${inc%%/*}
    [ "$dst" = "$src" ] && continue
    if [ "$dst" = tests ] || [ "$dst" = bench ]; then
      fault "$f includes $inc, which is not part of any library"
    elif [ -z "${rank[$dst]+x}" ]; then
      continue
    elif [ "$src" = host ] || [ "${rank[$dst]}" -gt "${rank[$src]}" ]; then
      fault "$f includes $inc from a library later in the link order"
    fi
  done < <(sed -n -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]+)".*/\1/p' "$f")
done < <(git ls-files -co --exclude-standard '*.h' '*.hpp' '*.cpp' '*.c' | grep -v -E '^(tests|bench|tools)/')

if [ "$faults" -gt 0 ]; then
  echo "layout: $faults fault(s)"
  exit 1
fi
echo "layout: ${#order[@]} libraries in link order, every include points down"

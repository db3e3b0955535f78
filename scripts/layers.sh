#!/usr/bin/env bash
# Fails when a file of src/ includes a header of a folder that its own
# folder's library does not use (the USES of tarnwick_layer in
# CMakeLists.txt, followed down): the linker only notices calls, and this
# also catches a header-only use against the layer order. Fails too when it
# includes another folder's internal header (internal.h, internal_<what>.h,
# at any depth of that folder): only a folder's face is for the others.
# Tests live outside src/ and may include internal headers.
set -euo pipefail
cd "$(dirname "$0")/.."

declare -A uses
while read -r name deps; do
  uses[$name]=$deps
done < <(awk '
  /^tarnwick_layer\(/ { text = ""; open = 1 }
  open { text = text " " $0 }
  open && /\)/ {
    open = 0
    gsub(/[()]/, " ", text)
    n = split(text, word, /[ \t]+/)
    name = ""; deps = ""; inUses = 0
    for (i = 1; i <= n; i++) {
      if (word[i] == "tarnwick_layer") { name = word[i + 1]; continue }
      if (word[i] == "USES") { inUses = 1; continue }
      if (word[i] == "SOURCES") inUses = 0
      if (inUses && word[i] ~ /^tarnwick_/) deps = deps " " substr(word[i], 10)
    }
    print name deps
  }' CMakeLists.txt)

# The folders below `folder`, each once per path to it.
below() {
  local dep
  for dep in ${uses[$1]}; do
    echo "$dep"
    below "$dep"
  done
}

status=0
for folder in "${!uses[@]}"; do
  allowed=" $folder $(below "$folder" | sort -u | tr '\n' ' ') "
  while IFS=: read -r file line text; do
    header=${text#*\"}
    header=${header%%\"*}
    included=${header%%/*}
    if [[ $allowed != *" $included "* ]]; then
      echo "$file:$line: src/$folder/ may include only from:$allowed(not $included/)" >&2
      status=1
    elif [[ $included != "$folder" && ${header##*/} == internal*.h ]]; then
      echo "$file:$line: $header is internal to src/$included/" >&2
      status=1
    fi
  done < <(grep -rn '^#include "[a-z_]*/' "src/$folder" || true)
done
exit $status

#!/usr/bin/env bash
# check_cuda_header_deps.sh <ninja> <build-dir> <source-dir> <cuda-include-dir> [<foreign-path>...]
#
# Reads the headers every object of a Ninja build was compiled from (ninja -t deps) and fails
# when one is a CUDA header from anywhere but <cuda-include-dir>: one inside a foreign path
# (a CUDA toolkit on the compiler's default search path), or one from outside the project's
# source and build folders named like a header of <cuda-include-dir> in a folder of CUDA
# headers. Paths are compared
# after resolving symbolic links, since default search folders may link into a toolkit. Fails
# too when no object read a header of <cuda-include-dir>, so an empty or unreadable
# dependency log cannot pass.
set -euo pipefail

ninja=$1 build=$(realpath "$2") source=$(realpath "$3") allowed=$(realpath "$4")
shift 4
foreign=()
for path in "$@"; do foreign+=("$(realpath "$path")"); done

# "object: #deps ..." lines, each followed by its files indented; keep each file once, with
# the first object that read it.
pairs=$("$ninja" -C "$build" -t deps | awk '
  /^[^ ]/ { object = $1; sub(/:$/, "", object); next }
  /^ +[^ ]/ { sub(/^ +/, ""); if (!($0 in seen)) { seen[$0] = 1; print object "\t" $0 } }')

# The headers of the allowed folder by their names relative to it (cuda.h, crt/host_config.h).
declare -A cuda_names
while IFS= read -r name; do cuda_names[$name]=1; done < <(cd "$allowed" && find . -type f | sed 's|^\./||')

bad=0
read_allowed=0
while IFS=$'\t' read -r object header; do
  [[ -n $header ]] || continue
  [[ $header == /* ]] || header=$build/$header
  real=$(realpath -m "$header")
  if [[ $real == "$allowed"/* ]]; then
    read_allowed=1
    continue
  fi
  [[ $real == "$source"/* || $real == "$build"/* ]] && continue
  reason=""
  for path in "${foreign[@]}"; do
    [[ $real == "$path" || $real == "$path"/* ]] && reason="inside $path"
  done
  # A header reached through an include of a CUDA name ("cuda.h", "crt/host_config.h") from
  # a folder that holds a CUDA toolkit's headers; a library's own cuda.h elsewhere (Boost's
  # predef/language/cuda.h) is not one.
  suffix=$header
  while [[ $suffix == */* && -z $reason ]]; do
    suffix=${suffix#*/}
    root=${header%"/$suffix"}
    [[ -n ${cuda_names[$suffix]:-} && -e $root/cuda_runtime_api.h ]] &&
      reason="named like $allowed/$suffix"
  done
  if [[ -n $reason ]]; then
    echo "$object read $header ($reason)"
    bad=1
  fi
done <<<"$pairs"

if ((!read_allowed)); then
  echo "no object of $build read a header of $allowed: the dependency log is empty or wrong"
  exit 1
fi
exit $bad

#!/usr/bin/env bash
# Fetches the CUDA 12.8 headers and the platform's own libcudart.so.12 from PyPI's wheels into
# a cache folder, for the build against the real headers:
#   <cache>/include   the runtime wheel's headers, nvml.h, and the compiler wheel's crt/
#   <cache>/lib       libcudart.so.12
# A complete cache is reused. Exits non-zero with one line on standard error when the wheels
# cannot be fetched; pip's own output goes to <cache>/pip.log.
set -euo pipefail

cache=${1:?usage: fetch_cuda12_headers.sh <cache-folder>}
wheels=(nvidia-cuda-runtime-cu12==12.8.90 nvidia-nvml-dev-cu12==12.8.90 nvidia-cuda-nvcc-cu12==12.8.93)
needed=(include/cuda.h include/cuda_runtime_api.h include/nvml.h include/crt/host_config.h
  include/crt/host_defines.h lib/libcudart.so.12)

complete() {
  local file
  for file in "${needed[@]}"; do [[ -e $cache/$file ]] || return 1; done
}
complete && exit 0

fail() {
  echo "CUDA 12 wheels not fetched ($1; see $cache/pip.log)" >&2
  exit 1
}

mkdir -p "$cache"
pip=(python3 -m pip)
command -v python3 >/dev/null && "${pip[@]}" --version >/dev/null 2>&1 || fail "no pip"
download=$cache/download
rm -rf "$download" "$cache/include" "$cache/lib"
"${pip[@]}" download --no-deps --disable-pip-version-check --dest "$download" "${wheels[@]}" \
  >"$cache/pip.log" 2>&1 || fail "pip download failed"

unpacked=$download/unpacked
for wheel in "$download"/*.whl; do
  unzip -qo "$wheel" 'nvidia/*/include/*' 'nvidia/cuda_runtime/lib/*' -d "$unpacked" \
    >>"$cache/pip.log" 2>&1 || [[ $? -eq 11 ]] || fail "cannot unpack $(basename "$wheel")"
done
# One folder holds every header, so the runtime headers' own includes of crt/ resolve there
# and never reach a toolkit on the compiler's default search path.
mkdir -p "$cache/include" "$cache/lib"
cp -r "$unpacked"/nvidia/cuda_runtime/include/. "$cache/include/"
cp "$unpacked"/nvidia/nvml_dev/include/nvml.h "$cache/include/"
cp -r "$unpacked"/nvidia/cuda_nvcc/include/crt "$cache/include/"
cp "$unpacked"/nvidia/cuda_runtime/lib/libcudart.so.12 "$cache/lib/"
rm -f "$cache/include/__init__.py"
rm -rf "$download"
complete || fail "the wheels lack an expected file"

#!/bin/sh
# Installs the Debian packages the build, tests and benchmarks need, only those that are missing.
# Idempotent: a machine that has them all is left alone. Installing needs root; without it the
# missing packages are listed and the build goes on (configure will name what it cannot find).
set -eu

packages="cmake ninja-build g++ pkg-config make binutils libgtest-dev libgmock-dev libbenchmark-dev
libspdlog-dev libfmt-dev libboost-fiber-dev libboost-context-dev libcpuinfo-dev
pocl-opencl-icd ocl-icd-opencl-dev opencl-headers python3-pip unzip clang-14 libclang-rt-14-dev"

missing=""
for p in $packages; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
    echo "install_deps: missing Debian packages (run as root to install):$missing" >&2
    exit 0
fi
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq --no-install-recommends $missing

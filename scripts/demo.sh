#!/bin/sh
# The main job: describe both plugins (the GPU one on the simulated GPU, once with two devices),
# run the demo kernels through the host plugin, then the same kernels through both plugins in
# every run mode (traced into trace.host.json and trace.gpu.json), and the C example host on
# each plugin.
set -eu
build=${1:-build}
"$build"/bin/orvinfo "$build"/lib/libhost_backend.so
"$build"/bin/orvinfo "$build"/lib/libgpu_backend.so
ORV_SIM_DEVICES=2 "$build"/bin/orvinfo "$build"/lib/libgpu_backend.so
"$build"/bin/orvdemo "$build"/lib/libhost_backend.so "$build"/lib/kernels
# This run is traced: each plugin writes its timeline, summarised by orvtrace.
ORVANE_TRACE_FILE="$build"/trace.json "$build"/bin/orvmodes "$build"/lib/libhost_backend.so \
    "$build"/lib/kernels "$build"/lib/libgpu_backend.so "$build"/kernels/sim
"$build"/bin/orvtrace "$build"/trace.host.json "$build"/trace.gpu.json
"$build"/bin/host_c "$build"/lib/libhost_backend.so "$build"/lib/kernels/libsaxpy.so
"$build"/bin/host_c "$build"/lib/libgpu_backend.so "$build"/kernels/sim/saxpy.so

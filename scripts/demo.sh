#!/bin/sh
# The main job: describe the plugin that was built, then run the demo kernels through it.
set -eu
build=${1:-build}
"$build"/bin/orvinfo "$build"/lib/libhost_backend.so
"$build"/bin/orvdemo "$build"/lib/libhost_backend.so "$build"/lib/kernels

#!/bin/sh
# The main job: describe every plugin that was built, then run the demo on the host plugin.
set -eu
build=${1:-build}
for plugin in "$build"/lib/libhost_backend.so; do
    "$build"/bin/orvinfo "$plugin"
done

#!/bin/sh
# Runs each fuzzer for a fixed number of inputs with a fixed seed, after replaying the inputs
# of fuzz/corpus/<plugin>/ that once found a fault. Crashes go to <build>/artifacts/.
#   fuzz/run.sh <build folder> <inputs per fuzzer>
set -eu
build=$1
runs=$2
corpus=$(dirname "$0")/corpus
mkdir -p "$build/artifacts"
"$build/bin/injected_codes"
echo "injected_codes: unnamed failure codes carried, codes beyond the result types refused"
for plugin in host gpu; do
    fuzzer=$build/bin/fuzz_$plugin
    found=$(find "$corpus/$plugin" -type f ! -name '.*' 2>/dev/null | sort)
    if [ -n "$found" ]; then
        # shellcheck disable=SC2086 # one argument per file
        "$fuzzer" -artifact_prefix="$build/artifacts/$plugin-" $found >"$build/artifacts/$plugin-replay.log" 2>&1 ||
            { cat "$build/artifacts/$plugin-replay.log"; exit 1; }
        echo "fuzz_$plugin: $(echo "$found" | wc -l) corpus inputs replayed"
    fi
    "$fuzzer" -runs="$runs" -seed=1 -artifact_prefix="$build/artifacts/$plugin-" \
        >"$build/artifacts/$plugin.log" 2>&1 || { tail -60 "$build/artifacts/$plugin.log"; exit 1; }
    echo "fuzz_$plugin: $(grep -o 'Done [0-9]* runs in [0-9]* second(s)' "$build/artifacts/$plugin.log")"
done

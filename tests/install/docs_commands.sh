#!/bin/sh
# docs_commands.sh <source dir> <build dir> <work dir>
#
# Every command of the README and of docs/*.md (the lines of their ```sh blocks, a trailing
# backslash joining a line to the next) works as written. Each page's commands run in order, in
# one shell that stops at the first failure, in a folder of their own that looks like the source
# tree with build/ being the build under test. The commands must write only into build/ or a
# temporary folder: a file they leave beside the tree's entries, or anything new or changed in
# the source tree itself (through those entries), fails the page. Two kinds are not run here: a
# command that
# scripts/demo.sh runs (make demo runs it) must be exactly one of its commands, and `make
# <target>` must name targets the Makefile has (checked with make -n).
set -eu
src=$1
build=$2
work=$3

# One command per line: continuations joined, comments dropped, blanks squeezed.
commands() {
    awk '
        function flush() {
            sub(/[ \t]+#.*$/, "", line); gsub(/[ \t]+/, " ", line); if (line != "") print line
            line = ""
        }
        /^```/ { inblock = ($0 == "```sh"); next }
        !inblock { next }
        { text = $0; sub(/^[ \t]+/, "", text) }
        text ~ /\\$/ { sub(/\\$/, "", text); line = line text " "; next }
        { line = line text; flush() }
    ' "$1"
}

# The commands make demo runs, spelled as a page would: build/ for "$build", no quotes.
demo=$work/demo-commands
mkdir -p "$work"
commands_of_demo() {
    awk '
        /^#/ || /^set / || /^build=/ { next }
        /\\$/ { sub(/\\$/, ""); line = line $0 " "; next }
        { line = line $0; gsub(/"\$build"/, "build", line); gsub(/"/, "", line);
          gsub(/[ \t]+/, " ", line); sub(/^ /, "", line); if (line != "") print line; line = "" }
    ' "$src/scripts/demo.sh"
}
commands_of_demo >"$demo"

# Everything in the source tree newer than `marker`, build folders and .git left out; this
# needs no git, and sees changed files as well as new ones.
changed_in_source() {
    find "$src" \( -name build -o -name 'build-*' -o -name .git \) -prune -o -newer "$1" -print
}

status=0
for page in "$src/README.md" "$src"/docs/*.md; do
    name=$(basename "$page" .md)
    dir=$work/$name
    rm -rf "$dir"
    mkdir -p "$dir"
    for entry in "$src"/*; do
        case $(basename "$entry") in
            build | build-*) ;;
            *) ln -s "$entry" "$dir/$(basename "$entry")" ;;
        esac
    done
    ln -s "$build" "$dir/build"

    script=$dir.sh
    echo "set -ex" >"$script"
    commands "$page" >"$dir.commands"
    while IFS= read -r command; do
        case $command in
            make\ *)
                if make -n -C "$src" ${command#make } >/dev/null 2>&1; then
                    echo "$page: the Makefile has: $command"
                else
                    echo "$page: '$command' names no target of the Makefile"
                    status=1
                fi
                ;;
            *)
                if grep -qxF -- "$command" "$demo"; then
                    echo "$page: make demo runs: $command"
                else
                    echo "$command" >>"$script"
                fi
                ;;
        esac
    done <"$dir.commands"

    marker=$dir.start
    touch "$marker"
    if (cd "$dir" && sh "$script") >"$dir.log" 2>&1; then
        echo "$page: $(($(wc -l <"$script") - 1)) commands ran"
    else
        echo "$page: a command failed:"
        tail -n 40 "$dir.log"
        status=1
    fi
    left=$(find "$dir" -mindepth 1 -maxdepth 1 ! -type l)
    if [ -n "$left" ]; then
        echo "$page: the commands left files beside the source tree (build into build/):"
        echo "$left"
        status=1
    fi
    touched=$(changed_in_source "$marker")
    if [ -n "$touched" ]; then
        echo "$page: the commands wrote into the source tree:"
        echo "$touched"
        status=1
    fi
done
exit $status

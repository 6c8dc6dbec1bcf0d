#!/bin/sh
# extract_code_block.sh <page.md> <file name> <output>
#
# Writes the fenced code block of <page.md> whose first line is "// <file name>..." to
# <output>, and fails when the page holds no such block, so a kernel that a page shows is built
# as the page shows it.
set -eu
awk -v name="$2" '
    /^```/ {
        if (inblock) { if (found) exit; inblock = 0; next }
        inblock = 1; first = 1; next
    }
    inblock && first { first = 0; if (index($0, "// " name) == 1) found = 1 }
    inblock && found { print }
    END { if (!found) exit 1 }
' "$1" >"$3.tmp" || { rm -f "$3.tmp"; echo "$1 shows no code block $2" >&2; exit 1; }
mv "$3.tmp" "$3"

#!/bin/sh
# marked-catalogue.sh OUT.mo SOURCE...: a catalogue in which every message of the sources is
# its own English text marked with "@@", so that a test can see which texts went through it.
set -eu
out=$1
shift
work=$out.work
mkdir -p "$work" "$(dirname "$out")"
xgettext --language=C++ --keyword=_ --keyword=N_ --from-code=UTF-8 --no-location \
    -o "$work/all.pot" "$@"
sed 's/charset=CHARSET/charset=UTF-8/' "$work/all.pot" >"$work/all.po"
msgen -o "$work/en.po" "$work/all.po"
msgfilter --keep-header -i "$work/en.po" -o "$work/marked.po" sed -e '1s/^/@@/'
msgfmt -o "$out" "$work/marked.po"

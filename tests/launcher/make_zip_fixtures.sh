#!/bin/sh
# Mod archives made by Debian's zip for the archive check: $1 is the output
# folder. Each archive holds a readme first, so a manifest behind it is
# only found by stepping over (or around) the first entry.
set -eu
out=$1
rm -rf "$out"
mkdir -p "$out/src/mod"
cd "$out/src"
printf 'id = "kx.test"\nversion = "1.0"\n' > manifest.toml
printf 'id = "kx.test"\n' > Manifest.toml
printf 'id = "kx.test"\n' > 'mod\manifest.toml'
cp manifest.toml mod/manifest.toml
seq 1 2000 > readme.txt
zip -q -X -0 ../stored.zip readme.txt manifest.toml
zip -q -X -9 ../deflated.zip readme.txt manifest.toml
zip -q -X -9 ../nested.zip readme.txt mod/manifest.toml
# Written to a pipe, zip cannot seek back: every entry's sizes follow its
# data (flag bit 3).
zip -q -X -9 - readme.txt manifest.toml | cat > ../streamed.zip
zip -q -X -9 ../upper.zip readme.txt Manifest.toml
zip -q -X -9 ../backslash.zip readme.txt 'mod\manifest.toml'
zip -q -X -9 ../none.zip readme.txt

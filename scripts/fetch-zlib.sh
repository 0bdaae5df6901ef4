#!/usr/bin/env bash
# fetch-zlib.sh DEST: unpack Debian's zlib source into DEST (once). The
# source comes through apt from the same registry the machine uses, with a
# source list of the build's own; it is kept in a cache outside the tree so
# clean clones do not fetch it again.
set -euo pipefail
dest=$1
[ -e "$dest/inflate.c" ] && exit 0
cache=${ORVANE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/orvane}/zlib
if [ ! -e "$cache/src/inflate.c" ]; then
  work=$(mktemp -d)
  trap 'rm -rf "$work"' EXIT
  mkdir -p "$work/parts" "$work/lists/partial" "$work/cache/archives/partial"
  # Same registry and suites as the machine's own list, as a source list.
  src=/etc/apt/sources.list.d/debian.sources
  if [ -e "$src" ]; then
    awk 'BEGIN{RS="";ORS="\n\n"} /Types: deb/ && !/security/' "$src" |
      sed 's/^Types: deb$/Types: deb-src/' > "$work/parts/src.sources"
  else
    grep -h '^deb ' /etc/apt/sources.list | grep -v security | sed 's/^deb /deb-src /' > "$work/parts/src.list"
  fi
  apt_opts=(-q -o APT::Sandbox::User=root -o Dir::Etc::SourceList=/dev/null -o Dir::Etc::SourceParts="$work/parts"
            -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache")
  (cd "$work" && apt-get "${apt_opts[@]}" update >/dev/null &&
     apt-get "${apt_opts[@]}" source --download-only zlib >/dev/null 2>&1)
  dsc=$(ls "$work"/zlib_*.dsc | head -1)
  rm -rf "$cache"
  mkdir -p "$cache"
  dpkg-source -x --no-check "$dsc" "$cache/src" >/dev/null
fi
mkdir -p "$(dirname "$dest")"
rm -rf "$dest"
cp -r "$cache/src" "$dest"

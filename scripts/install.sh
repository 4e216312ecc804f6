#!/usr/bin/env bash
# make install and make uninstall: each destination (DESTDIR, or / when it
# is not set) keeps its own list of what make install put there, in
# BUILD/install-manifests, so that uninstalling one (a staged tree, or the
# machine itself) removes only what was installed there, whatever was
# installed elsewhere since.
#   DESTDIR=... scripts/install.sh install BUILD PREFIX
#   DESTDIR=... scripts/install.sh uninstall BUILD
# Uninstalling from the machine itself never removes a file that a Debian
# package owns (the tivan package's, say); folders that the install created
# go too once they are empty.
set -eu
export LC_ALL=C
what=$1 build=$2
dest=${DESTDIR:-}
key=$(printf '%s' "$(realpath -m "${dest:-/}")" | sha1sum | cut -c1-16)
list=$build/install-manifests/$key
mkdir -p "$build/install-manifests"

case "$what" in
  install)
    prefix=$3
    top=$dest$prefix
    folders() { if [ -d "$top" ]; then find "$top" -type d | sort; fi; }
    before=$(folders)
    # The folders above it that the install is to make.
    above=()
    d=$(dirname "$top")
    while [ ! -d "$d" ]; do
      above+=("$d")
      d=$(dirname "$d")
    done
    DESTDIR="$dest" cmake --install "$build" --prefix "$prefix" --strip
    # Added to what earlier installs here listed.
    old=
    [ -f "$list.files" ] && old=$list.files
    sort -u "$build/install_manifest.txt" $old >"$list.new"
    mv "$list.new" "$list.files"
    {
      comm -13 <(printf '%s\n' "$before") <(folders)
      [ ${#above[@]} -eq 0 ] || printf '%s\n' "${above[@]}"
      [ -f "$list.folders" ] && cat "$list.folders"
    } | { grep -v '^$' || true; } | sort -u >"$list.new"
    mv "$list.new" "$list.folders"
    printf '%s\n' "${dest:-/}" >"$list.destination"
    ;;
  uninstall)
    if [ ! -f "$list.files" ]; then
      echo "nothing to uninstall from ${dest:-/}: make install put nothing there (from $build)" >&2
      exit 1
    fi
    while IFS= read -r f; do
      path=$dest$f
      [ -e "$path" ] || [ -L "$path" ] || continue
      if [ -z "$dest" ] && command -v dpkg-query >/dev/null && dpkg-query -S "$f" >/dev/null 2>&1; then
        echo "-- Keeping $path: a Debian package's ($(dpkg-query -S "$f" 2>/dev/null | cut -d: -f1))"
        continue
      fi
      echo "-- Removing $path"
      rm -f "$path"
    done <"$list.files"
    # The folders the installs created, deepest first, when they are empty.
    if [ -f "$list.folders" ]; then
      sort -r "$list.folders" | while IFS= read -r d; do rmdir "$d" 2>/dev/null || true; done
    fi
    rm -f "$list.files" "$list.folders" "$list.destination"
    ;;
esac

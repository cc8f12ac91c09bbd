#!/bin/sh
# Fails when the given program or library names, among the libraries the
# loader must load with it, one whose name starts with one of the given
# prefixes: those are loaded at their first use instead.
# usage: needs_no_library.sh FILE PREFIX...
set -eu
file=$1
shift
needed=$(readelf -d "$file" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p')
case "$needed" in
  *libc.so*) ;;
  *) echo "cannot read the needed libraries of $file"; exit 1 ;;
esac
status=0
for prefix in "$@"; do
  for lib in $needed; do
    case "$lib" in
      "$prefix"*) echo "$file needs $lib to load"; status=1 ;;
    esac
  done
done
[ $status -eq 0 ] && echo "$file loads without $*"
exit $status

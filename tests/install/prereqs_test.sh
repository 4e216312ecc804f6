#!/bin/sh
# scripts/prereqs.sh for a user who is not root on a machine that has
# nothing: which packages each group asks for, and the one line printed,
# which must work as written. `id` and `dpkg-query` are stand-ins; PATH
# holds nothing else the script could find.
#   prereqs_test.sh SOURCE_DIR
set -u
src=$1
stubs=$(mktemp -d)
trap 'rm -rf "$stubs"' EXIT
printf '#!/bin/sh\n[ "${1:-}" = -u ] && echo 1000 || echo "user"\n' >"$stubs/id"
printf '#!/bin/sh\nexit 1\n' >"$stubs/dpkg-query"
chmod +x "$stubs/id" "$stubs/dpkg-query"
for tool in bash grep cat; do ln -s "$(command -v "$tool")" "$stubs/$tool"; done
fail=0
# check GROUPS -- PACKAGES-WANTED -- PACKAGES-NOT-WANTED
check() {
  groups=$1 want=$2 unwanted=$3
  out=$(PATH=$stubs "$stubs/bash" "$src/scripts/prereqs.sh" $groups 2>&1)
  status=$?
  line=$(printf '%s\n' "$out" | grep "^  su -c 'apt-get update && apt-get install -y --no-install-recommends ")
  if [ "$status" -ne 1 ] || [ -z "$line" ] || [ "$(printf '%s\n' "$out" | wc -l)" -ne 2 ]; then
    echo "prereqs.sh $groups: status $status, output:"
    printf '%s\n' "$out"
    fail=1
    return
  fi
  for p in $want; do
    case "$line " in *" $p "* | *" $p'"*) ;; *) echo "prereqs.sh $groups: $p missing in: $line" && fail=1 ;; esac
  done
  for p in $unwanted; do
    case "$line " in *" $p "* | *" $p'"*) echo "prereqs.sh $groups: $p not wanted in: $line" && fail=1 ;; esac
  done
}
check "" "make cmake ninja-build g++ pkg-config scdoc libncurses-dev libgpiod-dev" \
  "libgtest-dev libgmock-dev libbenchmark-dev file lintian tmux"
check "test" "make cmake libgtest-dev libgmock-dev tmux python3 man-db dpkg-dev file lintian" \
  "libbenchmark-dev"
check "bench" "make libbenchmark-dev strace time" "libgtest-dev lintian"
check "package" "make dpkg-dev file" "libgtest-dev"
out=$(PATH=$stubs "$stubs/bash" "$src/scripts/prereqs.sh" nonsense 2>&1)
[ $? -eq 2 ] || { echo "an unknown group: not status 2: $out"; fail=1; }
exit $fail

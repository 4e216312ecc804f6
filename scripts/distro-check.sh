#!/usr/bin/env bash
# The suite on a fresh minimal Debian, as a new user meets it: a minbase root
# of SUITE with only make installed, the checkout copied in, then as root
#   make test    (on a terminal, whose modes must be the same afterwards)
#   make run     (in tmux: the logger's logo must come up)
#   make package, apt-get install ./build/tivan_*.deb, tivand --status, tivanlog --version
#   scripts/distro-check.sh SUITE [ARCH]
# SUITE: bookworm (Debian 12) or trixie (Debian 13). ARCH: armhf or arm64
# for a board: the same steps with ARCH=ARCH (make test ARCH=..., make
# package ARCH=...), so the suite is cross-built with the release's own cross
# compiler against the architecture's libraries (multiarch, in the same
# root), and its tests, the logger in tmux and the installed package's
# programs run through qemu-user-static, registered with binfmt_misc
# (mounted first where it is not). LeakSanitizer does not work under qemu
# (no ptrace): such a run checks no leaks, a native one does.
# Run as root on a Debian machine (it installs debootstrap). The root comes
# from the Debian mirror the machine's apt sources name; the minimal root
# with make is kept as a tarball in BUILD/distro-check (BUILD=build unless
# set) and reused for 30 days. Everything runs in a mount namespace of its
# own, and in a PID namespace that ends with this script even when it is
# killed (SIGKILL included), so that nothing of the run is left going; its
# folder is removed on every exit, and any left by a killed run at the next
# start.
set -euo pipefail

# Resolved paths: the root's processes are found by /proc/PID/root, which
# names the root's real path, not one through a symbolic link.
here=$(cd "$(dirname "$0")" && pwd -P)
repo=$(cd "$here/.." && pwd -P)
self="$here/$(basename "$0")"

say() { printf 'distro-check: %s\n' "$*"; }
die() {
  say "$*" >&2
  exit 1
}

# Ends every process whose root is ROOT (a driver, a tmux server, a build
# still running) and waits until none is left; false after 10 s.
end_processes_in() {
  local pid found tries
  for ((tries = 0; tries < 50; tries++)); do
    found=no
    for pid in /proc/[0-9]*; do
      if [ "$(readlink "$pid/root" 2>/dev/null)" = "$1" ]; then
        found=yes
        kill -KILL "${pid#/proc/}" 2>/dev/null || true
      fi
    done
    [ "$found" = no ] && return 0
    sleep 0.2
  done
  return 1
}

# ---- Inside the mount namespace: the chroot's mounts, the run, and their end.
if [ "${1:-}" = "--in-namespace" ]; then
  root=$2
  arch=$3
  mounted=()
  # Every process still running in the root ends first, then the mounts go
  # in reverse order.
  leave() {
    local left
    end_processes_in "$root" || true
    for ((left = ${#mounted[@]} - 1; left >= 0; left--)); do
      umount "${mounted[left]}" 2>/dev/null || umount -l "${mounted[left]}" || true
    done
  }
  trap leave EXIT
  mnt() { # mnt TARGET MOUNT-ARGS...
    local target=$root$1
    shift
    mount "$@" "$target"
    mounted+=("$target")
  }
  # The mounts below must not reach the machine's own namespace: made
  # private, and where / is not a mount point (a container's chroot) the
  # root's folder becomes one, private, first.
  if ! mount --make-rprivate / 2>/dev/null; then
    mount --bind "$root" "$root"
    mounted+=("$root")
    mount --make-rprivate "$root"
  fi
  mnt /proc -t proc proc
  # The emulator's binfmt_misc entries, for the architecture's programs.
  [ -z "$arch" ] || mnt /proc/sys/fs/binfmt_misc -t binfmt_misc binfmt_misc
  mnt /sys -t sysfs sysfs
  # A /dev of its own: the usual nodes and a private devpts instance.
  mnt /dev -t tmpfs -o mode=0755,nosuid tmpfs
  for node in null:1:3 zero:1:5 full:1:7 random:1:8 urandom:1:9 tty:5:0; do
    IFS=: read -r name major minor <<<"$node"
    mknod -m 0666 "$root/dev/$name" c "$major" "$minor"
  done
  mkdir "$root/dev/pts" "$root/dev/shm"
  mnt /dev/pts -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5 devpts
  ln -s pts/ptmx "$root/dev/ptmx"
  mnt /dev/shm -t tmpfs -o mode=1777,nosuid,nodev tmpfs
  ln -s /proc/self/fd "$root/dev/fd"
  ln -s /proc/self/fd/0 "$root/dev/stdin"
  ln -s /proc/self/fd/1 "$root/dev/stdout"
  ln -s /proc/self/fd/2 "$root/dev/stderr"
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  status=0
  chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    HOME=/root TERM=dumb CI="${CI:-}" ARCH="$arch" /bin/sh /root/check.sh || status=$?
  exit "$status"
fi

# ---- On the host.
usage() {
  echo "usage: scripts/distro-check.sh bookworm|trixie [armhf|arm64]" >&2
  exit 2
}
case "${1:-}" in
  bookworm | trixie) suite=$1 ;;
  *) usage ;;
esac
case "${2:-}" in
  "" | amd64) arch= ;;
  armhf | arm64) arch=$2 ;;
  *) usage ;;
esac
[ $# -le 2 ] || usage
name=$suite${arch:+-$arch}
start=$(date +%s)
elapsed() { echo "$(($(date +%s) - start)) s"; }
[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap, chroot and mounts need it)"
"$repo/scripts/prereqs.sh" distro-check
[ -z "$arch" ] || "$repo/scripts/prereqs.sh" --arch="$arch" emulator

# The Debian archive the apt sources name: the first deb source of a plain
# suite (not -security, -updates) over http(s), from sources.list's one-line
# entries and the .sources files' deb822 stanzas.
host_mirror() {
  {
    [ -f /etc/apt/sources.list ] &&
      sed -e 's/#.*//' -e 's/\[[^]]*\]//' /etc/apt/sources.list |
      awk '$1 == "deb" && NF >= 3 { print $2, $3 }'
    for f in /etc/apt/sources.list.d/*.sources; do
      [ -f "$f" ] || continue
      awk 'BEGIN { RS = ""; FS = "\n" }
        {
          delete v; key = ""
          for (i = 1; i <= NF; i++) {
            line = $i
            if (line ~ /^#/) continue
            if (line ~ /^[ \t]/ && key != "") { v[key] = v[key] " " line; continue }
            p = index(line, ":")
            if (p == 0) continue
            key = tolower(substr(line, 1, p - 1))
            v[key] = substr(line, p + 1)
          }
          if (tolower(v["enabled"]) ~ /no/ || v["types"] !~ /(^|[ \t])deb([ \t]|$)/) next
          nu = split(v["uris"], uris, /[ \t]+/); ns = split(v["suites"], suites, /[ \t]+/)
          for (i = 1; i <= nu; i++) for (j = 1; j <= ns; j++)
            if (uris[i] != "" && suites[j] != "") print uris[i], suites[j]
        }' "$f"
    done
  } | awk '$1 ~ /^https?:\/\// && $1 !~ /security/ && $2 ~ /^[a-z]+$/ { print $1; exit }'
}
mirror=$(host_mirror || true)
mirror=${mirror:-http://deb.debian.org/debian}

build_dir=${BUILD:-build}
case "$build_dir" in /*) ;; *) build_dir=$repo/$build_dir ;; esac
mkdir -p "$build_dir/distro-check"
cache=$(cd "$build_dir/distro-check" && pwd -P)
tarball=$cache/$suite-minbase-make.tar

# Roots a killed run left: no run holds their lock, nothing runs in them
# and nothing is mounted under them.
for old in "$cache"/*-root.*; do
  [ -d "$old" ] || continue
  exec 8>>"$old/lock" || continue
  if flock -n 8 && end_processes_in "$old/root" &&
    ! awk -v w="$old/" 'index($5, w) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    say "removing $old, left by a run that was killed"
    rm -rf --one-file-system "$old"
  fi
  exec 8>&-
done

work=$(mktemp -d "$cache/$name-root.XXXXXX")
root=$work/root
child=
# Held for the run (and by its processes, which inherit it): the root is in use.
exec 9>"$work/lock"
flock 9

# The root's folder goes on every exit; never while anything is mounted
# under it (the mounts live in the namespace, so there should be none).
cleanup() {
  local status=$?
  trap - EXIT INT TERM HUP
  # The run's processes first, so that script (the child) ends at once.
  end_processes_in "$root" || true
  if [ -n "$child" ]; then
    kill "$child" 2>/dev/null || true
    wait "$child" 2>/dev/null || true
  fi
  # The tests' log of a failed run outlives the root.
  local log=$root/root/tivan/build${arch:+/$arch}/test/ctest.log
  if [ ! -f "$root/root/distro-check.passed" ] && [ -f "$log" ]; then
    cp "$log" "$cache/$name-ctest.log" && say "the tests' log: $cache/$name-ctest.log"
  fi
  if ! end_processes_in "$root"; then
    say "processes still running in $root; not removing it" >&2
  elif awk -v w="$work/" 'index($5, w) == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo; then
    say "mounts left under $work; not removing it" >&2
  else
    rm -rf --one-file-system "$work"
    say "root removed after $(elapsed)"
  fi
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP


fresh=$(find "$tarball" -mtime -30 2>/dev/null || true)
if [ -n "$fresh" ] && [ "$(cat "$tarball.mirror" 2>/dev/null)" = "$mirror" ]; then
  say "$suite: unpacking the cached minimal root ($tarball)"
  mkdir "$root"
  tar -C "$root" -xf "$tarball"
else
  say "$suite: debootstrap --variant=minbase from $mirror"
  if ! debootstrap --variant=minbase "$suite" "$root" "$mirror" >"$work/debootstrap.log" 2>&1; then
    tail -n 30 "$work/debootstrap.log" >&2
    die "debootstrap failed"
  fi
  # Only make, and no package lists left: what a user has after
  # `apt-get install make` on a fresh system, less the lists.
  cp /etc/resolv.conf "$root/etc/resolv.conf"
  if ! chroot "$root" /bin/sh -c 'export DEBIAN_FRONTEND=noninteractive
      apt-get update -q && apt-get install -y -q --no-install-recommends make &&
      apt-get clean && rm -rf /var/lib/apt/lists/*' </dev/null >"$work/make.log" 2>&1; then
    tail -n 30 "$work/make.log" >&2
    die "installing make in the $suite root failed"
  fi
  packed=$(mktemp "$tarball.XXXXXX")
  tar -C "$root" -cf "$packed" .
  echo "$mirror" >"$tarball.mirror"
  mv "$packed" "$tarball"
fi
# A throwaway root: dpkg need not sync every file it unpacks.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/distro-check-unsafe-io"
say "$suite: minimal root ready after $(elapsed)"

# The checkout: the files git knows (tracked, and new ones not ignored) or,
# outside git, the tree less build folders.
dest=$root/root/tivan
mkdir -p "$dest"
if command -v git >/dev/null && git -C "$repo" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$repo" && git ls-files -z -c -o --exclude-standard |
    while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
    tar --null -T - -cf -) | tar -C "$dest" -xf -
else
  tar -C "$repo" --exclude='./build*' --exclude=./.git -cf - . | tar -C "$dest" -xf -
fi

cat >"$root/root/check.sh" <<'EOF'
set -eu
cd /root/tivan
# ARCH: the board's architecture, empty for the machine's own.
out=build${ARCH:+/$ARCH}
t0=$(date +%s)
step() { printf '\ndistro-check: === at %s s: %s\n' "$(($(date +%s) - t0))" "$*"; }
step "make test"
before=$(stty -g)
status=0
make test ARCH="$ARCH" || status=$?
after=$(stty -g)
if [ "$before" != "$after" ]; then
  echo "distro-check: make test changed the terminal's modes"
  echo "  before: $before"
  echo "  after:  $after"
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

step "make, then make run (in tmux, until the logo is up)"
make ARCH="$ARCH"
tmux -L distro-check -f /dev/null new-session -d -x 80 -y 25 "make run ARCH='$ARCH'; sleep 600"
shown=no
for _ in $(seq 600); do
  if tmux -L distro-check capture-pane -p | grep -q 'A simple logging package'; then
    shown=yes
    break
  fi
  sleep 0.2
done
tmux -L distro-check capture-pane -p
tmux -L distro-check kill-server
$out/bin/tivand --unload >/dev/null 2>&1 || true
[ "$shown" = yes ] || { echo "distro-check: the logo did not come up"; exit 1; }

step "make package, lintian"
make package ARCH="$ARCH"
lintian --fail-on error,warning --color never $out/tivan_*.deb

step "apt-get install ./$out/tivan_*.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./$out/tivan_*.deb </dev/null >/tmp/install.log 2>&1 ||
  { cat /tmp/install.log; exit 1; }
tivanlog --version
tivand --version
st=0
tivand --status || st=$?
[ "$st" -eq 1 ] || { echo "distro-check: tivand --status without a driver: status $st, not 1"; exit 1; }
tivand --card fixed:42
tivand --status
tivand --unload
step "done"
touch /root/distro-check.passed
EOF

say "$name: make test and the rest in the root, on a terminal of its own"
# script gives the run a pseudo-terminal for its standard input, output and
# error, as an interactive shell has; unshare a mount namespace and a PID
# namespace of their own. Each link of the chain dies with its parent
# (setpriv --pdeathsig, unshare --kill-child), and the PID namespace's
# processes all end with its first.
cmd=$(printf '%q ' setpriv --pdeathsig KILL -- unshare --mount --propagation unchanged --pid --kill-child \
  -- "$self" --in-namespace "$root" "$arch")
SHELL=/bin/bash setpriv --pdeathsig KILL -- script -qec "$cmd" /dev/null </dev/null &
child=$!
status=0
wait "$child" || status=$?
child=
# Passed only when the run said so at its end (a killed run may end with 0).
[ "$status" -eq 0 ] && [ -f "$root/root/distro-check.passed" ] ||
  die "$name: failed (status $status) after $(elapsed)"
say "$name: passed in $(elapsed)"

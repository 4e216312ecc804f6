#!/usr/bin/env bash
# The suite on a fresh minimal Debian, as a new user meets it: a minbase root
# of SUITE with only make installed, the checkout copied in, then as root
#   make test    (on a terminal, whose modes must be the same afterwards)
#   make run     (in tmux: the logger's logo must come up)
#   make package, apt-get install ./build/tivan_*.deb, tivand --status, tivanlog --version
#   scripts/distro-check.sh SUITE        SUITE: bookworm (Debian 12) or trixie (Debian 13)
# Run as root on a Debian machine (it installs debootstrap). The root comes
# from the Debian mirror the machine's apt sources name; the minimal root
# with make is kept as a tarball in BUILD/distro-check (BUILD=build unless
# set) and reused for 30 days. Everything runs in a mount namespace of its
# own, so the chroot's mounts end with it whatever happens; its folder is
# removed on every exit.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
repo=$(cd "$here/.." && pwd)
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
  mnt /proc -t proc proc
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
    HOME=/root TERM=dumb CI="${CI:-}" /bin/sh /root/check.sh || status=$?
  exit "$status"
fi

# ---- On the host.
case "${1:-}" in
  bookworm | trixie) suite=$1 ;;
  *)
    echo "usage: scripts/distro-check.sh bookworm|trixie" >&2
    exit 2
    ;;
esac
start=$(date +%s)
elapsed() { echo "$(($(date +%s) - start)) s"; }
[ "$(id -u)" -eq 0 ] || die "run as root (debootstrap, chroot and mounts need it)"
"$repo/scripts/prereqs.sh" distro-check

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
cache=$build_dir/distro-check
mkdir -p "$cache"
tarball=$cache/$suite-minbase-make.tar
work=$(mktemp -d "$cache/$suite-root.XXXXXX")
root=$work/root
child=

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
t0=$(date +%s)
step() { printf '\ndistro-check: === at %s s: %s\n' "$(($(date +%s) - t0))" "$*"; }
step "make test"
before=$(stty -g)
status=0
make test || status=$?
after=$(stty -g)
if [ "$before" != "$after" ]; then
  echo "distro-check: make test changed the terminal's modes"
  echo "  before: $before"
  echo "  after:  $after"
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

step "make, then make run (in tmux, until the logo is up)"
make
tmux -L distro-check -f /dev/null new-session -d -x 80 -y 25 'make run; sleep 600'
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
build/bin/tivand --unload >/dev/null 2>&1 || true
[ "$shown" = yes ] || { echo "distro-check: the logo did not come up"; exit 1; }

step "make package, lintian"
make package
lintian --fail-on error,warning --color never build/tivan_*.deb

step "apt-get install ./build/tivan_*.deb"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q ./build/tivan_*.deb </dev/null >/tmp/install.log 2>&1 ||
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

say "$suite: make test and the rest in the root, on a terminal of its own"
# script gives the run a pseudo-terminal for its standard input, output and
# error, as an interactive shell has; unshare a mount namespace of its own.
cmd=$(printf '%q ' unshare --mount --propagation private -- "$self" --in-namespace "$root")
SHELL=/bin/bash script -qec "$cmd" /dev/null </dev/null &
child=$!
status=0
wait "$child" || status=$?
child=
# Passed only when the run said so at its end (a killed run may end with 0).
[ "$status" -eq 0 ] && [ -f "$root/root/distro-check.passed" ] ||
  die "$suite: failed (status $status) after $(elapsed)"
say "$suite: passed in $(elapsed)"

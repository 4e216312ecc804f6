#!/usr/bin/env bash
# Checks the Debian packages the make targets need; installs the missing ones
# when run as root, otherwise prints the one command to run and fails.
#   scripts/prereqs.sh [--arch=ARCH] [GROUP...]
# With --arch=armhf or arm64 (make ... ARCH=...), a cross build: Debian's
# cross compiler, the architecture's own libraries (libfoo-dev:ARCH, the
# architecture added to dpkg first) and, for the tests, qemu-user-static with
# its binfmt_misc entry, through which the built programs run.
# The build group is always checked; each group named adds its own:
#   build        make, make run, make install: compiler, CMake, libraries
#   test         make test
#   bench        make bench
#   package      make package
#   distro-check scripts/distro-check.sh
#   emulator     qemu-user-static and its binfmt_misc entry alone, for --arch
#                (scripts/distro-check.sh SUITE ARCH)
#   screenshots  scripts/screenshots.sh
# An entry is PACKAGE (checked with dpkg) or PACKAGE:COMMAND (present when
# COMMAND is on the PATH, so that a tool installed otherwise is accepted).
# Every package named here exists in Debian 12 and 13.
set -eu

group_build=(
  make:make
  cmake:cmake
  ninja-build:ninja
  g++:g++
  pkg-config:pkg-config
  scdoc:scdoc # manual pages
  libncurses-dev
  libcairo2-dev # tivanview --png
  libgpiod-dev
  libmosquitto-dev   # tivanpub's MQTT client
  prometheus-cpp-dev # tivand --metrics
  ncurses-term # terminal descriptions beyond the basic ones, for make run
)
group_test=(
  libgtest-dev
  libgmock-dev
  tmux:tmux       # the end-to-end tests' terminals
  python3:python3 # tivanview's command-line test
  tzdata          # tivanview's dating across real zones' clock changes
  man-db:man      # the manual pages' rendering test
  dpkg:dpkg-deb   # the package test
  dpkg-dev:dpkg-shlibdeps
  file:file       # CPack's dependency step
  lintian:lintian # the package's check
  mosquitto       # the MQTT broker tivanpub's tests start on a port of their own
  prometheus      # the server tivand --metrics' test starts on a port of its own; promtool
  openssl:openssl # the certificates of tivanpub's TLS test
  systemd:systemd-analyze # the check of tivanlog's service unit
  locales         # a locale of decimal commas, made by the spans test
)
group_bench=(
  libbenchmark-dev
  tmux:tmux
  python3:python3
  time
  strace:strace
  mosquitto # tivanpub's figures
)
group_package=(
  dpkg-dev:dpkg-shlibdeps # the package's dependencies
  file:file               # CPack picks the binaries for dpkg-shlibdeps with it
)
group_distro_check=(
  debootstrap:debootstrap
  bsdutils:script # a terminal for the run
  util-linux:unshare
  util-linux:setpriv
  util-linux:flock
)
group_emulator=(qemu-user-static)
group_screenshots=(
  xvfb:Xvfb # xterm under Xvfb, a fixed font, PNGs by import
  xterm:xterm
  imagemagick:import
  fonts-dejavu-core
)

groups=(build)
arch=
for g in "$@"; do
  case "$g" in
    --arch=armhf | --arch=arm64) arch=${g#--arch=} && continue ;;
    --arch=*)
      echo "prereqs.sh: unknown architecture '${g#--arch=}' (armhf or arm64)" >&2
      exit 2
      ;;
  esac
  g=${g#--} # the older --bench, --screenshots
  case "$g" in
    build | test | bench | package | distro-check | screenshots) groups+=("$g") ;;
    emulator) [ -n "$arch" ] && groups=(emulator) ;;
    *)
      echo "prereqs.sh: unknown group '$g' (build, test, bench, package, distro-check, screenshots or emulator)" >&2
      exit 2
      ;;
  esac
done

# A cross build: the compiler for the architecture, its libraries (the
# lib* and *-dev entries) of that architecture, the sanitizers' runtimes and
# the emulator for its tests.
[ -n "$arch" ] && [ "$arch" = "$(dpkg --print-architecture)" ] && arch=
if [ -n "$arch" ]; then
  case "$arch" in
    armhf) triplet=arm-linux-gnueabihf qemu=arm ;;
    arm64) triplet=aarch64-linux-gnu qemu=aarch64 ;;
  esac
  for g in group_build group_test group_bench; do
    declare -n entries=$g
    for i in "${!entries[@]}"; do
      case "${entries[i]}" in
        g++:g++) entries[i]="g++-$triplet:$triplet-g++" ;;
        *:*) ;;
        lib* | *-dev) entries[i]="${entries[i]}:$arch" ;;
      esac
    done
    unset -n entries
  done
  group_test+=("libasan8:$arch" "libubsan1:$arch" qemu-user-static)
fi

# The emulator's binfmt_misc entry, which runs the architecture's programs
# (opened once, flag F, so that it works in a chroot too).
binfmt=/proc/sys/fs/binfmt_misc
emulator_ready() {
  case " ${groups[*]} " in *" test "* | *" emulator "*) ;; *) return 0 ;; esac
  [ -e "$binfmt/qemu-$qemu" ] && grep -qx enabled "$binfmt/qemu-$qemu"
}
register_emulator() {
  [ -e "$binfmt/register" ] || mount -t binfmt_misc binfmt_misc "$binfmt" ||
    { echo "prereqs.sh: binfmt_misc cannot be mounted on $binfmt" >&2 && exit 1; }
  [ -e "$binfmt/qemu-$qemu" ] && echo 1 >"$binfmt/qemu-$qemu" && return 0
  grep -v '^#' "/usr/lib/binfmt.d/qemu-$qemu.conf" >"$binfmt/register" ||
    { echo "prereqs.sh: registering qemu-$qemu with binfmt_misc failed" >&2 && exit 1; }
}

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
for g in "${groups[@]}"; do
  declare -n entries="group_${g//-/_}"
  for entry in "${entries[@]}"; do
    pkg=${entry%%:*}
    cmd=${entry#*:}
    if [ -n "$arch" ] && [ "$cmd" = "$arch" ]; then # PACKAGE:ARCH
      pkg=$entry
      cmd=$entry
    fi
    if [ "$cmd" != "$entry" ]; then
      command -v "$cmd" >/dev/null 2>&1 && continue
    else
      have_pkg "$pkg" && continue
    fi
    case " ${need[*]} " in *" $pkg "*) ;; *) need+=("$pkg") ;; esac
  done
  unset -n entries
done
[ ${#need[@]} -eq 0 ] && { [ -z "$arch" ] || emulator_ready; } && exit 0

# One command, the same for root (run here) and for a user (printed): no
# Recommends, and the servers the tests start themselves disabled where
# systemd runs.
cmd=
if [ -n "$arch" ] && ! dpkg --print-foreign-architectures | grep -qx "$arch"; then
  cmd="dpkg --add-architecture $arch && "
fi
if [ ${#need[@]} -gt 0 ]; then
  cmd+="apt-get update && apt-get install -y --no-install-recommends ${need[*]}"
  services=()
  for svc in mosquitto prometheus; do
    case " ${need[*]} " in *" $svc "*) services+=("$svc") ;; esac
  done
  if [ -d /run/systemd/system ] && [ ${#services[@]} -gt 0 ]; then
    cmd+=" && systemctl disable --now ${services[*]}"
  fi
fi
if [ "$(id -u)" -eq 0 ]; then
  if [ ${#need[@]} -gt 0 ]; then
    echo "Installing missing prerequisites: ${need[*]}"
    log=$(mktemp)
    trap 'rm -f "$log"' EXIT
    # A fresh minimal root has no package lists yet. apt's and dpkg's
    # chatter is shown only when they fail.
    if ! DEBIAN_FRONTEND=noninteractive sh -c "$cmd" </dev/null >"$log" 2>&1; then
      cat "$log" >&2
      echo "prereqs.sh: installing ${need[*]} failed" >&2
      exit 1
    fi
  fi
  [ -z "$arch" ] || emulator_ready || register_emulator
else
  if [ -n "$cmd" ]; then
    echo "Missing prerequisites: ${need[*]}. Install them as root:" >&2
    if command -v sudo >/dev/null 2>&1 && id -nG | grep -qw sudo; then
      echo "  sudo sh -c '$cmd'" >&2
    else
      echo "  su -c '$cmd'" >&2
    fi
  fi
  if [ -n "$arch" ] && ! emulator_ready; then
    echo "The $arch programs run through qemu-user: as root, mount binfmt_misc on" >&2
    echo "  /proc/sys/fs/binfmt_misc and register /usr/lib/binfmt.d/qemu-$qemu.conf (or run this as root)" >&2
  fi
  exit 1
fi

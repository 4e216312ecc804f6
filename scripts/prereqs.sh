#!/usr/bin/env bash
# Checks the Debian packages the make targets need; installs the missing ones
# when run as root, otherwise prints the one command to run and fails.
#   scripts/prereqs.sh [GROUP...]
# The build group is always checked; each group named adds its own:
#   build        make, make run, make install: compiler, CMake, libraries
#   test         make test
#   bench        make bench
#   package      make package
#   distro-check scripts/distro-check.sh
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
)
group_screenshots=(
  xvfb:Xvfb # xterm under Xvfb, a fixed font, PNGs by import
  xterm:xterm
  imagemagick:import
  fonts-dejavu-core
)

groups=(build)
for g in "$@"; do
  g=${g#--} # the older --bench, --screenshots
  case "$g" in
    build | test | bench | package | distro-check | screenshots) groups+=("$g") ;;
    *)
      echo "prereqs.sh: unknown group '$g' (build, test, bench, package, distro-check or screenshots)" >&2
      exit 2
      ;;
  esac
done

have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
need=()
for g in "${groups[@]}"; do
  declare -n entries="group_${g//-/_}"
  for entry in "${entries[@]}"; do
    pkg=${entry%%:*}
    cmd=${entry#*:}
    if [ "$cmd" != "$entry" ]; then
      command -v "$cmd" >/dev/null 2>&1 && continue
    else
      have_pkg "$pkg" && continue
    fi
    case " ${need[*]} " in *" $pkg "*) ;; *) need+=("$pkg") ;; esac
  done
  unset -n entries
done
[ ${#need[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing prerequisites: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  # A fresh minimal root has no package lists yet. apt's and dpkg's chatter
  # is shown only when they fail.
  if ! { apt-get update -q && apt-get install -y -q --no-install-recommends "${need[@]}"; } \
    </dev/null >"$log" 2>&1; then
    cat "$log" >&2
    echo "prereqs.sh: installing ${need[*]} failed" >&2
    exit 1
  fi
  # The tests start the servers themselves: services an install started stop.
  if [ -d /run/systemd/system ]; then
    for svc in mosquitto prometheus; do
      case " ${need[*]} " in *" $svc "*) systemctl disable --now "$svc" >/dev/null 2>&1 || true ;; esac
    done
  fi
else
  echo "Missing prerequisites: ${need[*]}. Install them as root:" >&2
  if command -v sudo >/dev/null 2>&1 && id -nG | grep -qw sudo; then
    echo "  sudo sh -c 'apt-get update && apt-get install -y ${need[*]}'" >&2
  else
    echo "  su -c 'apt-get update && apt-get install -y ${need[*]}'" >&2
  fi
  exit 1
fi

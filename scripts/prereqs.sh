#!/usr/bin/env bash
# Checks the build prerequisites; installs the missing ones when run as root,
# otherwise prints the one apt-get line to run and fails.
set -eu
need=()
have_cmd() { command -v "$1" >/dev/null 2>&1; }
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
have_cmd cmake || need+=(cmake)
have_cmd ninja || need+=(ninja-build)
have_cmd g++ || need+=(g++)
have_cmd make || need+=(make)
have_cmd tmux || need+=(tmux)
have_cmd pkg-config || need+=(pkg-config)
have_cmd scdoc || need+=(scdoc)             # manual pages
have_cmd man || need+=(man-db)              # their rendering test
have_cmd dpkg-deb || need+=(dpkg)           # the package test
have_cmd dpkg-shlibdeps || need+=(dpkg-dev) # the package's dependencies
have_cmd python3 || need+=(python3)  # tivanview's command-line test
for p in libncurses-dev libcairo2-dev libgtest-dev libgmock-dev libbenchmark-dev libgpiod-dev ncurses-term tzdata; do
  have_pkg "$p" || need+=("$p")
done
if [ "${1:-}" = "--bench" ]; then
  have_cmd /usr/bin/time || [ -x /usr/bin/time ] || need+=(time)
  have_cmd strace || need+=(strace)
fi
if [ "${1:-}" = "--screenshots" ]; then
  # scripts/screenshots.sh: xterm under Xvfb, a fixed font, PNGs by import.
  have_cmd Xvfb || need+=(xvfb)
  have_cmd xterm || need+=(xterm)
  have_cmd import || need+=(imagemagick)
  have_pkg fonts-dejavu-core || need+=(fonts-dejavu-core)
fi
[ ${#need[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -eq 0 ]; then
  echo "Installing missing build prerequisites: ${need[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq "${need[@]}"
else
  echo "Missing build prerequisites. Run:" >&2
  echo "  sudo apt-get install -y ${need[*]}" >&2
  exit 1
fi

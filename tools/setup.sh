#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds the project.
#   tools/setup.sh run   - install what is missing, build, start the program
#   tools/setup.sh test  - install what is missing, build, run the whole suite
#   tools/setup.sh check - list the packages still missing for "test" (exit 1 if any)
# Once everything is installed, run and test need neither root nor the network.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in run|test|check) ;; *) echo "usage: $0 run|test|check" >&2; exit 2;; esac

# Names of real packages only: dpkg never reports a virtual name (such as
# libqt6charts6-dev, provided by qt6-charts-dev) as installed.
build_packages=(cmake ninja-build g++ ccache pkg-config qt6-base-dev libbz2-dev libssl-dev)
# The windows: QtWidgets and QtPrintSupport come with qt6-base-dev, QtCharts
# with qt6-charts-dev, whose CMake files also need QtOpenGL's
# (libqt6opengl6-dev, not among its dependencies); Qt's CMake files for QtGui
# need the OpenGL headers.
gui_packages=(qt6-charts-dev libqt6opengl6-dev libgl-dev)
test_packages=(dovecot-core dovecot-pop3d dovecot-imapd openssl python3 python3-aiosmtpd
               fetchmail curl isync tinyproxy xvfb xauth bzip2)

packages=("${build_packages[@]}" "${gui_packages[@]}")
[ "$mode" != run ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ "$mode" = check ]; then
    [ ${#missing[@]} -eq 0 ] && exit 0
    echo "missing packages: ${missing[*]}"
    exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
    as_root=()
    if [ "$(id -u)" -ne 0 ]; then
        if ! command -v sudo >/dev/null; then
            echo "Missing packages; install them as root: ${missing[*]}" >&2
            exit 1
        fi
        as_root=(sudo)
    fi
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -q
    "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/quorvex-ccache}
# Let clones in other folders share cached objects.
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=true
build=${QUORVEX_BUILD_DIR:-build}
build_type=${QUORVEX_BUILD_TYPE:-Debug}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$build_type" -DQUORVEX_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"

if [ "$mode" = run ]; then
    if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
        echo "No display found: the desktop program needs one." >&2
        echo "Without a display run the filtering proxies headless: $build/src/cli/quorvex-cli serve" >&2
        exit 1
    fi
    exec "$build/src/app/quorvex" "${@:2}"
fi

cd "$build"
ctest -j2 --output-on-failure --label-exclude "fuzz|bench" --timeout 600

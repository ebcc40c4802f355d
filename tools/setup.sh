#!/usr/bin/env bash
# Sets up a fresh Debian 12 machine and builds the project.
#   tools/setup.sh run   - install what is missing, build, start the program
#   tools/setup.sh test  - install what is missing, build, run the whole suite
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-}
case "$mode" in run|test) ;; *) echo "usage: $0 run|test" >&2; exit 2;; esac

build_packages=(cmake ninja-build g++ ccache pkg-config qt6-base-dev libbz2-dev libssl-dev)
gui_packages=(libqt6charts6-dev libgl-dev)
test_packages=(dovecot-core dovecot-pop3d dovecot-imapd openssl python3 python3-aiosmtpd
               fetchmail curl isync tinyproxy xvfb xauth bzip2)

packages=("${build_packages[@]}" "${gui_packages[@]}")
[ "$mode" = test ] && packages+=("${test_packages[@]}")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -q
    apt-get install -y -q --no-install-recommends "${missing[@]}"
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

#!/usr/bin/env bash
# Installs the Debian packages that the build (and, with "tests", the test
# suite; with "package", the Debian package build) needs, only when some are
# missing. apt-get runs as root, else via sudo.
set -euo pipefail

build_pkgs=(g++ cmake ninja-build pkg-config qt6-base-dev qt6-base-dev-tools
            qt6-qpa-plugins libminizip-dev zlib1g-dev fonts-dejavu-core xdg-utils
            qt6-image-formats-plugins libqt6svg6 shared-mime-info file)
test_pkgs=(zip unzip libarchive-tools python3 xvfb xauth xdotool dbus-bin locales libglib2.0-bin
           dbus-daemon desktop-file-utils appstream xfsprogs)
package_pkgs=(dpkg-dev file)

want=("${build_pkgs[@]}")
if [ "${1:-}" = "tests" ]; then
    want+=("${test_pkgs[@]}")
elif [ "${1:-}" = "package" ]; then
    want+=("${package_pkgs[@]}")
fi

missing=()
for p in "${want[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    if [ "$(id -u)" -eq 0 ]; then
        sudo_cmd=()
    else
        sudo_cmd=(sudo)
    fi
    export DEBIAN_FRONTEND=noninteractive
    "${sudo_cmd[@]}" apt-get update -qq
    "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" </dev/null
fi

#!/usr/bin/env bash
# Builds the Debian package vellumark_<version>_<arch>.deb into out/.
# Install it with:  sudo apt-get install ./out/vellumark_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
# dpkg-shlibdeps (dpkg-dev) works out the package's dependencies from the
# binaries; CPack finds the binaries with file.
missing=()
for p in dpkg-dev file; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

build=build-package
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELLUMARK_SYSTEM_INSTALL=ON "${launcher[@]}"
cmake --build "$build" -j"$(nproc)" --target vellumark tolvax
mkdir -p out
(cd "$build" && cpack -G DEB -B "$PWD/../out/cpack")
mv -f out/cpack/vellumark_*.deb out/
rm -rf out/cpack
ls -l out/vellumark_*.deb

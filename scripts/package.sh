#!/usr/bin/env bash
# Builds the Debian package vellumark_<version>_<arch>.deb into out/.
# Install it with:  sudo apt-get install ./out/vellumark_*.deb
#
# Only the two programs are built (no tests, no benchmarks), with Debian's
# hardening flags; `cmake --install` stages them without building anything
# else, and the package is put together as debhelper would: strip, compress,
# work out the dependencies from the binaries, write the control file, build.
set -euo pipefail
cd "$(dirname "$0")/.."
umask 022

scripts/setup.sh
# dpkg-dev: dpkg-buildflags, dpkg-shlibdeps, dpkg-gencontrol.
if ! dpkg-query -W -f='${Status}' dpkg-dev 2>/dev/null | grep -q 'install ok installed'; then
  SUDO=()
  [ "$(id -u)" -eq 0 ] || SUDO=(sudo)
  "${SUDO[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends dpkg-dev
fi

# The flags Debian builds its packages with, every hardening feature on
# (bindnow, PIE, relro, fortify, stack protector). CMake has no CPPFLAGS, so
# the preprocessor's flags (-D_FORTIFY_SOURCE) join the compiler's.
eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)"
# Files in the package get the date of the newest changelog entry.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/debian/changelog -STimestamp)
export SOURCE_DATE_EPOCH

build=build-package
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DVELLUMARK_SYSTEM_INSTALL=ON -DVELLUMARK_BUILD_TESTS=OFF -DTOLVAX_STATIC_LINK=OFF \
  -DCMAKE_CXX_FLAGS="$CXXFLAGS $CPPFLAGS" -DCMAKE_EXE_LINKER_FLAGS="$LDFLAGS" "${launcher[@]}"
cmake --build "$build" -j"$(nproc)" --target vellumark tolvax

# A debian/ folder as in a source package, so the dpkg tools find their files
# where they look for them: control, changelog, and the package's tree.
work=$build/deb
pkg=$work/debian/vellumark
rm -rf "$work"
mkdir -p "$work/debian"
cp packaging/debian/control packaging/debian/changelog "$work/debian/"
DESTDIR="$PWD/$pkg" cmake --install "$build"

# As dh_strip: no symbols, no compiler version notes.
strip --remove-section=.comment --remove-section=.note "$pkg"/usr/lib/vellumark/*
# As dh_compress: manual pages and the changelog, without names or dates.
gzip -9n "$pkg"/usr/share/man/man1/*.1 "$pkg/usr/share/doc/vellumark/changelog.Debian"

mkdir -p "$pkg/DEBIAN"
(cd "$pkg" && find usr -type f -print0 | LC_ALL=C sort -z | xargs -0 md5sum > DEBIAN/md5sums)
(cd "$work" &&
  dpkg-shlibdeps -Tdebian/vellumark.substvars debian/vellumark/usr/lib/vellumark/* &&
  dpkg-gencontrol -pvellumark -Pdebian/vellumark -Tdebian/vellumark.substvars)

mkdir -p out
rm -f out/vellumark_*.deb
dpkg-deb --root-owner-group --build "$pkg" out/
ls -l out/vellumark_*.deb

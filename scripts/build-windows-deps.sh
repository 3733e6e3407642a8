#!/usr/bin/env bash
# Builds libogg, libvorbis and libsoxr for Windows as static libraries, from
# Debian's source packages of the versions the Linux build links (those of
# the installed -dev packages), into PREFIX (default build-win/deps/prefix).
# Each library is built once per version; a stamp in the prefix says so.
#
# apt-get source fetches and verifies the sources as apt does (signed
# release files, hashes). Its deb-src entries are derived from the machine's
# own apt sources into a private apt state, so the system's is untouched.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
work=$(realpath -m "${1:-build-win/deps}")
prefix=$work/prefix
toolchain=$root/cmake/mingw-w64-x86_64.cmake
jobs=${JOBS:-2}

# libogg first: libvorbis builds against it.
libraries=(libogg libvorbis libsoxr)

source_version() {
  dpkg-query -W -f='${source:Version}' "$1-dev" 2>/dev/null ||
    { echo "build-windows-deps: $1-dev is not installed (scripts/install-deps.sh)" >&2; exit 1; }
}

stamp() { echo "$prefix/.built-$1-$2"; }

todo=()
for lib in "${libraries[@]}"; do
  version=$(source_version "$lib")
  [ -e "$(stamp "$lib" "$version")" ] || todo+=("$lib=$version")
done
[ ${#todo[@]} -eq 0 ] && exit 0

# A private apt state with the system's sources as deb-src entries.
apt_dir=$work/apt
rm -rf "$apt_dir"
mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
for f in /etc/apt/sources.list.d/*.sources; do
  [ -e "$f" ] || continue
  sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
done
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -e "$f" ] || continue
  sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' "$f" >>"$apt_dir/sources.list"
done
touch "$apt_dir/sources.list"
apt_options=(
  -o "Dir::Etc::SourceList=$apt_dir/sources.list"
  -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
  -o "Dir::State::Lists=$apt_dir/lists"
  -o "Dir::Cache=$apt_dir/cache"
)
# apt hands downloads to its _apt user, who cannot write into our folders.
[ "$(id -u)" -ne 0 ] || apt_options+=(-o APT::Sandbox::User=root)
apt-get "${apt_options[@]}" update -q

common=(
  -DCMAKE_TOOLCHAIN_FILE="$toolchain"
  -DCMAKE_BUILD_TYPE=Release
  -DCMAKE_INSTALL_PREFIX="$prefix"
  -DCMAKE_PREFIX_PATH="$prefix"
  -DBUILD_SHARED_LIBS=OFF
)
declare -A extra=(
  [libogg]="-DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF"
  [libvorbis]="-DOGG_INCLUDE_DIR=$prefix/include -DOGG_LIBRARY=$prefix/lib/libogg.a"
  [libsoxr]="-DWITH_OPENMP=OFF -DBUILD_TESTS=OFF -DWITH_LSR_BINDINGS=OFF -DBUILD_EXAMPLES=OFF"
)

for item in "${todo[@]}"; do
  lib=${item%%=*}
  version=${item#*=}
  src_dir=$work/src/$lib-$version
  rm -rf "$work/src" "$work/build/$lib"
  mkdir -p "$work/src"
  (cd "$work/src" && apt-get "${apt_options[@]}" source -q "$lib=$version")
  mv "$(find "$work/src" -mindepth 1 -maxdepth 1 -type d -name "$lib-*" | head -n 1)" "$src_dir"
  # shellcheck disable=SC2086 # the extra options are words on purpose
  cmake -S "$src_dir" -B "$work/build/$lib" "${common[@]}" ${extra[$lib]} -Wno-dev >/dev/null
  cmake --build "$work/build/$lib" -j"$jobs" >/dev/null
  cmake --install "$work/build/$lib" >/dev/null
  touch "$(stamp "$lib" "$version")"
  echo "build-windows-deps: $lib $version built into $prefix"
done
rm -rf "$work/src" "$work/build"

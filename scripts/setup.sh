#!/usr/bin/env bash
# Installs what the build needs on a Debian 12 machine, then builds GLFW 3.4 and raylib 6.0 from
# Debian's own source packages into .deps/prefix. Safe to run again: it does nothing that is done.
#
# Debian 12 ships neither raylib nor GLFW 3.4, so their sources come from newer Debian suites through
# a private apt configuration under .deps/apt (its own sources list, lists and cache). The system's
# apt state is never touched by that step, and apt checks every download against the signed archive.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
deps="$root/.deps"
prefix="$deps/prefix"
# The stamp names the build recipe: a prefix built by an older recipe is rebuilt from scratch.
stamp="$prefix/.complete-glfw3.4-raylib6.0-defaults-jpg"

die() { echo "setup: $*" >&2; exit 1; }

# ---------------------------------------------------------------- Debian packages
packages=(
  cmake g++ make pkg-config dpkg-dev xz-utils
  libgtest-dev libgmock-dev libbenchmark-dev libfmt-dev libcurl4-openssl-dev libssl-dev zlib1g-dev
  libx11-dev libxrandr-dev libxinerama-dev libxcursor-dev libxi-dev libxext-dev
  libgl1-mesa-dev libasound2-dev
  xvfb xauth python3 openssl unzip xdotool x11-apps
  clang libclang-rt-dev
)
missing=()
for p in "${packages[@]}"; do
  status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$status" == "install ok installed" ]] || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -q || die "apt-get update failed"
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}" \
    || die "could not install: ${missing[*]}"
fi

[[ -f "$stamp" ]] && exit 0
rm -rf "$prefix"

# ---------------------------------------------------------------- mirror of the system's apt sources
# The first URI that serves this release's main suite; both one-line and deb822 sources are read.
codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-bookworm}")
mirror=""
shopt -s nullglob
for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [[ -f "$f" ]] || continue
  mirror=$(awk -v c="$codename" '$1=="deb" { i=2; if ($2 ~ /^\[/) { while (i<=NF && $i !~ /\]$/) i++; i++ }
           if ($(i+1)==c) { print $i; exit } }' "$f")
  [[ -n "$mirror" ]] && break
done
if [[ -z "$mirror" ]]; then
  for f in /etc/apt/sources.list.d/*.sources; do
    mirror=$(awk -v c="$codename" '
      /^[ \t]*$/ { if (ok && uri != "") { print uri; exit } ok=0; uri=""; next }
      tolower($1)=="uris:" { uri=$2 }
      tolower($1)=="suites:" { for (i=2;i<=NF;i++) if ($i==c) ok=1 }
      END { if (ok && uri != "") print uri }' "$f" | head -n1)
    [[ -n "$mirror" ]] && break
  done
fi
[[ -n "$mirror" ]] || die "no Debian mirror for '$codename' found in the apt sources"
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
[[ -f "$keyring" ]] || die "missing $keyring"

# ---------------------------------------------------------------- sources through a private apt state
apt_dir="$deps/apt"
src_dir="$deps/src"
rm -rf "$apt_dir" "$src_dir"
mkdir -p "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/parts" "$src_dir"
for suite in trixie sid forky; do
  echo "deb-src [signed-by=$keyring] $mirror $suite main"
done >"$apt_dir/sources.list"
apt_opts=(
  -o "Dir::Etc::sourcelist=$apt_dir/sources.list" -o "Dir::Etc::sourceparts=$apt_dir/parts"
  -o "Dir::State::lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
  -o "Dir::State::status=/var/lib/dpkg/status" -o "APT::Get::List-Cleanup=0"
  -o "APT::Sandbox::User=root"
)
echo "setup: fetching GLFW and raylib sources from $mirror"
apt-get "${apt_opts[@]}" -q update >/dev/null || die "apt-get update of the private source lists failed"
cd "$src_dir"
apt-get "${apt_opts[@]}" -q source --download-only glfw3/trixie >/dev/null || die "could not download the glfw3 source package"
apt-get "${apt_opts[@]}" -q source --download-only raylib/sid >/dev/null \
  || apt-get "${apt_opts[@]}" -q source --download-only raylib/forky >/dev/null \
  || die "could not download the raylib source package"
glfw_dsc=$(ls glfw3_3.4*.dsc 2>/dev/null | head -n1)
raylib_dsc=$(ls raylib_6.0*.dsc 2>/dev/null | head -n1)
[[ -n "$glfw_dsc" ]] || die "the glfw3 source package is not version 3.4"
[[ -n "$raylib_dsc" ]] || die "the raylib source package is not version 6.0"
dpkg-source -q -x "$glfw_dsc" glfw >/dev/null 2>&1 || die "could not unpack $glfw_dsc"
dpkg-source -q -x "$raylib_dsc" raylib >/dev/null 2>&1 || die "could not unpack $raylib_dsc"

# ---------------------------------------------------------------- build both as static libraries
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S glfw -B glfw-build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DGLFW_BUILD_X11=ON -DGLFW_BUILD_WAYLAND=OFF \
  -DGLFW_BUILD_EXAMPLES=OFF -DGLFW_BUILD_TESTS=OFF -DGLFW_BUILD_DOCS=OFF >/dev/null || die "GLFW configure failed"
cmake --build glfw-build -j "$jobs" >/dev/null || die "GLFW build failed"
cmake --install glfw-build >/dev/null || die "GLFW install failed"

cmake -S raylib -B raylib-build -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" \
  -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -DCMAKE_POSITION_INDEPENDENT_CODE=ON \
  -DPLATFORM=Desktop -DUSE_EXTERNAL_GLFW=ON -DBUILD_EXAMPLES=OFF \
  -DCMAKE_C_FLAGS="-DSUPPORT_FILEFORMAT_JPG=1" >/dev/null || die "raylib configure failed"
cmake --build raylib-build -j "$jobs" >/dev/null || die "raylib build failed"
cmake --install raylib-build >/dev/null || die "raylib install failed"

rm -rf "$src_dir" "$apt_dir"
touch "$stamp"
echo "setup: GLFW 3.4 and raylib 6.0 are in $prefix"

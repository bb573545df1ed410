# What the scripts share. Source it from bash.
# shellcheck shell=bash disable=SC2034

set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd -P)
# What is slow to make and the same for every clone.
CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/hlsmesh
JOBS=${HLSMESH_JOBS:-$(nproc)}
# Debian leaves these off an ordinary user's path; nginx and nft live there.
PATH=$PATH:/usr/sbin:/sbin

# Debian 12 packages, by what they are needed for.
PACKAGES_BUILD=(g++ cmake ninja-build ccache libcjson-dev libtinyxml2-dev libsodium-dev libmd-dev libgtest-dev
  libgmock-dev)
PACKAGES_FUZZ=(clang libclang-rt-14-dev)
PACKAGES_WIN32=(g++-mingw-w64-i686-posix googletest dpkg-dev autoconf automake libtool make)
PACKAGES_TEST=(nginx-light coturn ffmpeg nftables iproute2 curl)
PACKAGES_WINE=(wine wine32:i386 qemu-system-x86 busybox-static)

say() { printf '==> %s\n' "$*" >&2; }

die() {
  printf '%s: %s\n' "${0##*/}" "$*" >&2
  exit 1
}

as_root() {
  if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

# quietly COMMAND...: shows the command's output only when it fails.
quietly() {
  local output status=0
  output=$("$@" 2>&1) || status=$?
  ((status == 0)) || printf '%s\n' "$output" >&2
  return "$status"
}

# cached NAME COMMAND...: has the command fill the folder $CACHE/NAME, its last argument, unless the calling script has
# done so since it last changed. The command runs in a scratch folder, and a second caller waits for the first.
cached() (
  local folder=$CACHE/$1 recipe work
  shift
  recipe=$(cksum <"$0")
  mkdir -p "$CACHE"
  exec 9>"$folder.lock"
  flock 9
  [[ -f $folder/.recipe && $(<"$folder/.recipe") == "$recipe" ]] && exit
  work=$(mktemp -d)
  # shellcheck disable=SC2064
  trap "rm -rf '$work'" EXIT
  rm -rf "$folder"
  mkdir "$folder"
  cd "$work"
  "$@" "$folder" 9>&-
  echo "$recipe" >"$folder/.recipe"
)

# install_packages PACKAGE...: installs those that are missing. nginx and coturn would start as system services, which
# the tests have no use for, so a policy that forbids it is in place meanwhile.
install_packages() {
  local package missing=()
  for package in $(printf '%s\n' "$@" | sort -u); do
    [[ $(dpkg-query -W -f '<${db:Status-Status}>' "$package" 2>/dev/null) == *'<installed>'* ]] || missing+=("$package")
  done
  ((${#missing[@]})) || return 0
  command -v apt-get >/dev/null || die "please install what Debian calls: ${missing[*]}"

  say "Installing ${missing[*]}"
  # shellcheck disable=SC2016
  quietly as_root bash -ec '
    policy=/usr/sbin/policy-rc.d
    if [[ ! -e $policy ]]; then
      trap "rm -f $policy" EXIT
      printf "#!/bin/sh\nexit 101\n" >$policy
      chmod +x $policy
    fi
    [[ $* != *:i386* ]] || dpkg --add-architecture i386
    apt-get update -q
    DEBIAN_FRONTEND=noninteractive apt-get install -qy --no-install-recommends -o DPkg::Lock::Timeout=600 "$@"
  ' install "${missing[@]}"
}

# own_apt_lists deb|deb-src: points this shell's apt at fresh lists of that type in the current folder, so that it can
# download without root and without a change to the system's source list.
own_apt_lists() {
  local list
  mkdir -p apt/parts apt/lists/partial
  for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.{list,sources}; do
    [[ ! -f $list ]] || sed -E "s/^deb /$1 /; s/^Types:.*/Types: $1/" "$list" >"apt/parts/${list##*/}"
  done
  export APT_CONFIG=$PWD/apt/config
  cat >"$APT_CONFIG" <<CONFIG
Dir::Etc::SourceList "/dev/null";
Dir::Etc::SourceParts "$PWD/apt/parts";
Dir::State::Lists "$PWD/apt/lists";
Dir::Cache "$PWD/apt";
APT::Sandbox::User "$(id -un)";
CONFIG
  quietly apt-get update
}

# build PRESET [TARGET...]: configures and builds build/PRESET.
build() {
  local preset=$1
  shift
  quietly cmake -S "$ROOT" --preset "$preset" &&
    cmake --build "$ROOT/build/$preset" -j "$JOBS" ${1:+--target "$@"}
}

#!/bin/sh
# Installs what the build needs on Debian 12. Run as root.
#   sh scripts/setup.sh        everything the build and all the tests need
#   sh scripts/setup.sh run    only what building, running and installing the
#                              program needs (make run, make install)
# Idempotent: a second run only checks what is there.
set -eu

# Building, running and installing the program (icons: rsvg-convert). ImGui
# is compiled from Debian's source package (dpkg-dev unpacks it), as Debian's
# libimgui.a holds characters in 16 bits; its glyphs come from libstb, as in
# Debian's own build.
RUN_PKGS="build-essential cmake ninja-build pkg-config dpkg-dev
 libstb-dev libsdl2-dev libabsl-dev nlohmann-json3-dev
 libssl-dev libx11-dev libfontconfig-dev
 fonts-dejavu-core tzdata python3 libgl1-mesa-dri librsvg2-bin"

# Everything else: tests, benchmarks, fuzzing, the Windows build and the
# packages.
PKGS="$RUN_PKGS git
 libgtest-dev libgmock-dev libbenchmark-dev
 clang-14 libclang-rt-14-dev
 xvfb x11-apps x11-xserver-utils x11-utils imagemagick xdotool openbox wmctrl
 chrony libfaketime iproute2 openssl fonts-wqy-microhei
 g++-mingw-w64-x86-64-posix wine64 perl make
 nsis desktop-file-utils appstream lintian icoutils"

sorted() { echo "$@" | tr ' ' '\n' | sort | tr '\n' ' '; }

# ImGui's sources and the Windows cross build's third-party sources come from
# Debian's source packages: a deb-src entry for the same archive and suites
# the host's own apt sources name for its binary packages (the security
# archive carries no sources of these).
srcs=/etc/apt/sources.list.d/halvoran-rack-src.sources
if [ ! -f "$srcs" ]; then
  targets=$(apt-get indextargets --format '$(SITE) $(RELEASE)' 'Identifier: Packages' 'Component: main' |
    grep -v -- '-security$' | sort -u)
  archive=$(printf '%s\n' "$targets" | head -n 1 | cut -d' ' -f1)
  suites=$(printf '%s\n' "$targets" | awk -v a="$archive" '$1 == a { printf "%s%s", sep, $2; sep = " " }')
  if [ -z "$archive" ] || [ -z "$suites" ]; then
    echo "no Debian archive with a main component among this machine's apt sources" >&2
    exit 1
  fi
  cat > "$srcs" <<EOT
Types: deb-src
URIs: $archive
Suites: $suites
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOT
  rm -f /var/lib/halvoran-rack-setup.stamp /var/lib/halvoran-rack-setup-run.stamp
fi

# Where the build looks for ImGui's sources (HR_IMGUI_SOURCE in
# cmake/deps.cmake), unpacked and patched by apt-get source.
imgui_src=/usr/local/src/halvoran-rack/imgui
fetch_imgui_source() {
  [ -f "$imgui_src/imgui.h" ] && return 0
  # Unpacked beside its place, so that the move is a rename.
  mkdir -p "$(dirname "$imgui_src")"
  tmp=$(mktemp -d "$imgui_src.XXXXXX")
  if ! (cd "$tmp" && apt-get source -q imgui >"$tmp/log" 2>&1); then
    cat "$tmp/log" >&2
    rm -rf "$tmp"
    echo "apt-get source imgui failed" >&2
    exit 1
  fi
  rm -rf "$imgui_src"
  mv "$tmp"/imgui-*/ "$imgui_src"
  rm -rf "$tmp"
}

run_stamp=/var/lib/halvoran-rack-setup-run.stamp
if [ "${1:-}" = run ]; then
  stamp=$run_stamp
  want=$(sorted $RUN_PKGS)
  if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg-query -W $RUN_PKGS >/dev/null 2>&1 \
     && [ -f "$imgui_src/imgui.h" ]; then
    exit 0
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q
  apt-get install -y -q --no-install-recommends $RUN_PKGS
  # The zone data the build embeds must be current.
  apt-get install -y -q --only-upgrade tzdata
  fetch_imgui_source
  echo "$want" > "$stamp"
  exit 0
fi

stamp=/var/lib/halvoran-rack-setup.stamp
want=$(sorted $PKGS)
had_chrony=no
dpkg-query -W -f='${Status}' chrony 2>/dev/null | grep -q 'ok installed' && had_chrony=yes
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg-query -W $PKGS >/dev/null 2>&1 \
   && [ -f "$imgui_src/imgui.h" ]; then
  exit 0
fi

# chrony's package would start a daemon that polls public servers: block
# service starts for the install only, and put back whatever policy the
# machine had before (or none).
policy=/usr/sbin/policy-rc.d
saved=$(mktemp -d)
if [ -e "$policy" ] || [ -L "$policy" ]; then
  cp -a "$policy" "$saved/policy-rc.d"
fi
restore_policy() {
  rm -f "$policy"
  if [ -e "$saved/policy-rc.d" ] || [ -L "$saved/policy-rc.d" ]; then
    cp -a "$saved/policy-rc.d" "$policy"
  fi
  rm -rf "$saved"
}
trap restore_policy EXIT
trap 'exit 130' INT TERM
printf '#!/bin/sh\nexit 101\n' > "$policy"
chmod 755 "$policy"

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $PKGS
# The zone data the build embeds must be current.
apt-get install -y -q --only-upgrade tzdata
fetch_imgui_source
# The packaged daemon stays off: the tests start their own on loopback, and no
# test needs port 123. A daemon that was already running before is the
# machine's own and is left alone.
if command -v systemctl >/dev/null 2>&1 && [ -d /run/systemd/system ] \
   && [ "$had_chrony" = no ] && systemctl is-active --quiet chrony.service; then
  systemctl stop chrony.service || true
fi
echo "$want" > "$stamp"
# The full set holds the run set.
sorted $RUN_PKGS > "$run_stamp"

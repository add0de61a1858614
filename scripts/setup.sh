#!/bin/sh
# Installs everything the build and the tests need on Debian 12. Run as root.
# Idempotent: a second run only checks what is there.
set -eu

PKGS="build-essential cmake ninja-build pkg-config git
 libimgui-dev libsdl2-dev libabsl-dev nlohmann-json3-dev
 libgtest-dev libgmock-dev libbenchmark-dev
 clang-14 libclang-rt-14-dev
 fonts-dejavu-core tzdata python3
 xvfb x11-apps x11-xserver-utils libx11-dev imagemagick xdotool libgl1-mesa-dri
 chrony libfaketime iproute2 libssl-dev openssl
 g++-mingw-w64-x86-64-posix wine64 dpkg-dev perl make"

# The Windows cross build takes its third-party sources from Debian's source
# packages: a deb-src entry for the same archive the host already uses.
srcs=/etc/apt/sources.list.d/halvoran-rack-src.sources
if [ ! -f "$srcs" ]; then
  cat > "$srcs" <<'EOT'
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOT
  rm -f /var/lib/halvoran-rack-setup.stamp
fi

stamp=/var/lib/halvoran-rack-setup.stamp
want=$(echo $PKGS | tr ' ' '\n' | sort | tr '\n' ' ')
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && dpkg-query -W $PKGS >/dev/null 2>&1; then
  exit 0
fi

# chrony's package would start a daemon that polls public servers: block
# service starts before installing anything.
if [ ! -x /usr/sbin/policy-rc.d ] || ! grep -q 'exit 101' /usr/sbin/policy-rc.d; then
  printf '#!/bin/sh\nexit 101\n' > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
fi

export DEBIAN_FRONTEND=noninteractive
apt-get update -q
apt-get install -y -q --no-install-recommends $PKGS
# The zone data the build embeds must be current.
apt-get install -y -q --only-upgrade tzdata
# Never let the packaged chrony run.
pkill -x chronyd 2>/dev/null || true
echo "$want" > "$stamp"

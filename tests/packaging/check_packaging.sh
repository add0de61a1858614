#!/bin/sh
# Checks what the install rules deliver.
#   check_packaging.sh install BUILD VERSION   DESTDIR install, validators, uninstall
#   check_packaging.sh deb BUILD VERSION       the .deb: name, Depends, files, lintian, dpkg --root
set -eu
mode=$1 build=$2 version=$3
work=$(mktemp -d)
manifest=$build/install_manifest.txt
kept=
[ ! -f "$manifest" ] || { cp "$manifest" "$work/manifest.kept"; kept=1; }
cleanup() {
  # Leave the build folder's record of the last real install as it was.
  if [ -n "$kept" ]; then cp "$work/manifest.kept" "$manifest"; else rm -f "$manifest"; fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# Every file an install holds, relative to the prefix.
expected_files() {
  cat <<EOT
bin/halvoran-rack
share/applications/halvoran-rack.desktop
share/doc/halvoran-rack/LICENSE
share/doc/halvoran-rack/README.md
share/doc/halvoran-rack/THIRD_PARTY_NOTICES
share/icons/hicolor/128x128/apps/halvoran-rack.png
share/icons/hicolor/16x16/apps/halvoran-rack.png
share/icons/hicolor/24x24/apps/halvoran-rack.png
share/icons/hicolor/256x256/apps/halvoran-rack.png
share/icons/hicolor/32x32/apps/halvoran-rack.png
share/icons/hicolor/48x48/apps/halvoran-rack.png
share/icons/hicolor/64x64/apps/halvoran-rack.png
share/icons/hicolor/scalable/apps/halvoran-rack.svg
share/man/man1/halvoran-rack.1.gz
share/metainfo/org.example.halvoran_rack.metainfo.xml
EOT
}

# The files under $1, relative to it, sorted.
files_under() { (cd "$1" && find . -type f | sed 's#^\./##' | LC_ALL=C sort); }

same_list() {  # label got-file want-file
  if ! diff -u "$3" "$2"; then fail "$1: the files differ from the list above (- wanted, + found)"; fi
}

# The tree under a prefix: desktop entry, metainfo, icon sizes.
check_tree() {  # prefix
  p=$1
  desktop=$p/share/applications/halvoran-rack.desktop
  desktop-file-validate "$desktop" || fail "desktop-file-validate"
  for line in 'Name=Halvoran Rack' 'Exec=halvoran-rack' 'Icon=halvoran-rack' \
              'Categories=Utility;Clock;' 'StartupWMClass=halvoran-rack' 'Type=Application' \
              'Actions=fullscreen;' '[Desktop Action fullscreen]' 'Name=Full screen' \
              'Exec=halvoran-rack --fullscreen'; do
    grep -qxF "$line" "$desktop" || fail "desktop entry lacks '$line'"
  done
  grep -q '^Comment=[A-Z]' "$desktop" || fail "desktop entry has no comment"
  metainfo=$p/share/metainfo/org.example.halvoran_rack.metainfo.xml
  appstreamcli validate --no-net "$metainfo" || fail "appstreamcli validate"
  grep -q "<release version=\"$version\"" "$metainfo" || fail "metainfo names no release $version"
  grep -q '<launchable type="desktop-id">halvoran-rack.desktop</launchable>' "$metainfo" ||
    fail "metainfo does not launch halvoran-rack.desktop"
  for size in 16 24 32 48 64 128 256; do
    png=$p/share/icons/hicolor/${size}x${size}/apps/halvoran-rack.png
    got=$(python3 -c 'import struct,sys
d=open(sys.argv[1],"rb").read(24)
assert d[:8]==b"\x89PNG\r\n\x1a\n" and d[12:16]==b"IHDR", "not a PNG"
print("%dx%d" % struct.unpack(">II", d[16:24]))' "$png") || fail "$png is not a PNG"
    [ "$got" = "${size}x${size}" ] || fail "$png is $got, not ${size}x${size}"
  done
  grep -q '^MIT License' "$p/share/doc/halvoran-rack/LICENSE" || fail "LICENSE is not the MIT licence"
  for name in 'Dear ImGui' 'SDL2' 'Abseil' 'nlohmann' 'DejaVu' 'tz database' 'OpenSSL'; do
    grep -q "$name" "$p/share/doc/halvoran-rack/THIRD_PARTY_NOTICES" || fail "no notice for $name"
  done
}

case $mode in
install)
  stage=$work/stage
  DESTDIR=$stage cmake --install "$build" --prefix /opt/hr >"$work/install.log" ||
    { cat "$work/install.log"; fail "cmake --install"; }
  [ -d "$stage/opt/hr" ] || fail "nothing under DESTDIR/PREFIX"
  [ "$(ls "$stage")" = opt ] || fail "files outside DESTDIR/PREFIX: $(ls "$stage")"
  files_under "$stage/opt/hr" >"$work/got"
  expected_files >"$work/want"
  same_list "install" "$work/got" "$work/want"
  [ -x "$stage/opt/hr/bin/halvoran-rack" ] || fail "the program is not executable"
  check_tree "$stage/opt/hr"
  # make uninstall: everything goes, other files in the tree stay.
  mkdir -p "$stage/opt/hr/share/applications"
  echo keep >"$stage/opt/hr/share/applications/other.desktop"
  DESTDIR=$stage cmake -DMANIFEST="$manifest" -P "$(dirname "$0")/../../packaging/linux/uninstall.cmake" \
    >"$work/uninstall.log" || { cat "$work/uninstall.log"; fail "uninstall"; }
  files_under "$stage" >"$work/left"
  [ "$(cat "$work/left")" = "opt/hr/share/applications/other.desktop" ] ||
    { cat "$work/left"; fail "uninstall left these files (or removed another)"; }
  [ ! -d "$stage/opt/hr/share/doc/halvoran-rack" ] || fail "uninstall left the doc folder"
  ;;
deb)
  (cd "$work" && cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/cpack") >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack"; }
  deb=$build/deb/halvoran-rack_${version}_amd64.deb
  [ -f "$deb" ] || { cat "$work/cpack.log"; fail "no $deb"; }
  echo "package: $deb"
  [ "$(dpkg-deb -f "$deb" Package)" = halvoran-rack ] || fail "package name"
  [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for lib in libc6 libsdl2-2.0-0 libstdc++6; do
    echo "$depends" | grep -q "$lib" || fail "Depends lacks $lib (not computed from the links?)"
  done
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./usr/##' | LC_ALL=C sort >"$work/got"
  { expected_files; echo share/doc/halvoran-rack/changelog.gz; echo share/doc/halvoran-rack/copyright; } |
    LC_ALL=C sort >"$work/want"
  same_list "package" "$work/got" "$work/want"
  lintian --tag-display-limit 0 "$deb" >"$work/lintian" 2>&1 || true
  cat "$work/lintian"
  ! grep -q '^E:' "$work/lintian" || fail "lintian reports errors"
  # A throw-away root that knows this machine's packages, so Depends are
  # checked against them rather than forced.
  root=$work/root
  mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log"
  cp /var/lib/dpkg/status "$root/var/lib/dpkg/status"
  dpkg --root="$root" --log=/dev/null -i "$deb" >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log"; fail "dpkg --root -i"; }
  dpkg --root="$root" -s halvoran-rack | grep -qx 'Status: install ok installed' || fail "not installed"
  check_tree "$root/usr"
  dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/doc/halvoran-rack/copyright | grep -q '^MIT License' ||
    fail "copyright file lacks the licence"
  # The installed program runs, on this machine's libraries.
  echo '{"server": "127.0.0.1:1", "backup": "127.0.0.1:2"}' >"$work/settings.json"
  status=0
  HALVORAN_RACK_CONFIG=$work/settings.json "$root/usr/bin/halvoran-rack" --check-ntp "" \
    >"$work/out" 2>"$work/err" || status=$?
  [ "$status" = 1 ] && [ "$(cat "$work/err")" = ": no server set" ] ||
    { cat "$work/out" "$work/err"; fail "the installed program did not answer --check-ntp \"\""; }
  ;;
*) fail "unknown mode $mode" ;;
esac
echo "$mode: all checks passed"

#!/bin/sh
# Builds halvoran-rack.exe and the test programs for Windows and runs them under
# Wine: a private Wine prefix in the build folder, a private X server, and a
# private chronyd on loopback. Every process started here is ended here.
set -eu
cd "$(dirname "$0")/../.."
root=$(pwd)
build=${HR_WIN_BUILD:-$root/build-windows}
exe=$build/src/main/halvoran-rack.exe
com=$build/src/main/halvoran-rack.com
jobs=$(nproc)

step() { printf '\n==== %s\n' "$*"; }
fail() { echo "FAILED: $*" >&2; exit 1; }

step "building"
sh scripts/windows/build.sh all
posix_only=$(cat "$build/posix-only.txt")

wine=/usr/lib/wine/wine64
wineserver=/usr/lib/wine/wineserver
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
work=$(mktemp -d)
xvfb_pid=
chrony_pid=
relay_chrony_pid=
relay_pid=
cleanup() {
  [ -z "$relay_pid" ] || kill "$relay_pid" 2>/dev/null || true
  [ -z "$relay_chrony_pid" ] || kill "$relay_chrony_pid" 2>/dev/null || true
  [ -z "$chrony_pid" ] || kill "$chrony_pid" 2>/dev/null || true
  "$wineserver" -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

step "the exe imports only system DLLs and is a GUI program"
x86_64-w64-mingw32-objdump -p "$exe" >"$work/pe.txt"
grep -E '^Subsystem|DLL Name' "$work/pe.txt"
grep -Eq '^Subsystem[[:space:]]+00000002' "$work/pe.txt" || fail "subsystem is not GUI (2)"
# DLLs every Windows 10 system has; anything else (a runtime DLL of the
# compiler, say) would have to be shipped beside the exe.
system_dlls='advapi32|bcrypt|comdlg32|crypt32|dwrite|gdi32|imm32|kernel32|msvcrt|ole32|oleaut32|opengl32|setupapi|shell32|user32|version|winmm|ws2_32|d3d11|dxgi|d3dcompiler_47|dwmapi|uxtheme|api-ms-win-core-winrt-l1-1-0|api-ms-win-core-winrt-string-l1-1-0'
sed -n 's/^[[:space:]]*DLL Name: //p' "$work/pe.txt" | tr 'A-Z' 'a-z' | sed 's/\.dll$//' |
  while read -r dll; do
    echo "$dll" | grep -Eqx "$system_dlls" || fail "imports a DLL that is not the system's: $dll.dll"
  done

# Resources: the icon group (type 14) with every size, and the version
# information (type 16) with the project's version.
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build/CMakeCache.txt")
[ -n "$version" ] || fail "no project version in $build/CMakeCache.txt"
wrestool -l "$exe" | tee "$work/res.txt"
grep -q -- '--type=14 ' "$work/res.txt" || fail "no icon group (type 14)"
grep -q -- '--type=16 ' "$work/res.txt" || fail "no version information (type 16)"
wrestool -x --type=14 "$exe" >"$work/icon.ico" || fail "cannot extract the icon"
sizes=$(icotool -l "$work/icon.ico" | sed -n 's/.*--width=\([0-9]*\) --height=\([0-9]*\).*/\1x\2/p' | sort -n | tr '\n' ' ')
echo "icon sizes: $sizes"
[ "$sizes" = "16x16 24x24 32x32 48x48 64x64 128x128 256x256 " ] || fail "icon sizes differ"
wrestool -x --raw --type=16 "$exe" | strings -e l >"$work/version.txt"
for want in "ProductName" "Halvoran Rack" "ProductVersion" "$version" "FileDescription"; do
  grep -qxF "$want" "$work/version.txt" || { cat "$work/version.txt"; fail "version information lacks '$want'"; }
done

# The manifest that makes it per-monitor DPI aware is linked in.
x86_64-w64-mingw32-objdump -s -j .rsrc "$exe" >/dev/null 2>&1 || fail "the exe has no resources"
strings "$exe" | grep -q '<dpiAwareness[^>]*>PerMonitorV2' || fail "no per-monitor DPI awareness in the manifest"
strings "$exe" | grep -q '<longPathAware[^>]*>true<' || fail "the manifest does not declare long paths"

step "halvoran-rack.com beside it is a console program with system DLLs only"
# A console waits for a console program and shows what it prints.
x86_64-w64-mingw32-objdump -p "$com" >"$work/pe-com.txt"
grep -E '^Subsystem|DLL Name' "$work/pe-com.txt"
grep -Eq '^Subsystem[[:space:]]+00000003' "$work/pe-com.txt" || fail "halvoran-rack.com: subsystem is not console (3)"
sed -n 's/^[[:space:]]*DLL Name: //p' "$work/pe-com.txt" | tr 'A-Z' 'a-z' | sed 's/\.dll$//' |
  while read -r dll; do
    echo "$dll" | grep -Eqx "$system_dlls" || fail "halvoran-rack.com imports a DLL that is not the system's: $dll.dll"
  done
wrestool -x --raw --type=16 "$com" | strings -e l >"$work/version-com.txt"
for want in "ProductName" "Halvoran Rack" "ProductVersion" "$version" "OriginalFilename" "halvoran-rack.com"; do
  grep -qxF "$want" "$work/version-com.txt" || { cat "$work/version-com.txt"; fail "halvoran-rack.com's version information lacks '$want'"; }
done

step "private X server and Wine prefix"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$work/display" >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
for _ in $(seq 50); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
export DISPLAY=":$(cat "$work/display")"
rm -rf "$WINEPREFIX"
mkdir -p "$WINEPREFIX"
# One wineserver for every run below (ended by cleanup), so runs start fast.
"$wineserver" -p 600
"$wine" wineboot -i >"$work/wineboot.log" 2>&1 || { cat "$work/wineboot.log"; fail "wineboot"; }
# A crashing program ends at once instead of waiting in Wine's debugger.
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /d '' /f >/dev/null 2>&1
# A font for Han characters, installed as a font installer does it: the file
# in the Fonts folder and its name in the registry. Wine's DirectWrite lists
# the registry's fonts only, and with the file in the Fonts folder Wine no
# longer lists the host's copy of it either.
cjk_font=/usr/share/fonts/truetype/wqy/wqy-microhei.ttc
[ -f "$cjk_font" ] || fail "no $cjk_font (scripts/setup.sh installs it)"
cp "$cjk_font" "$WINEPREFIX/drive_c/windows/Fonts/"
"$wine" reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\Fonts' \
  /v 'WenQuanYi Micro Hei & WenQuanYi Micro Hei Mono (TrueType)' /t REG_SZ /d wqy-microhei.ttc /f \
  >"$work/font.log" 2>&1 || { cat "$work/font.log"; fail "cannot register $cjk_font"; }

step "test programs under Wine"
# A Wine process now and then ends before the program's first line (seen once
# in several hundred starts, 0.03 s, no output): such a test gets one more run.
# A test that fails twice fails.
ctest --test-dir "$build" --output-on-failure -j "$jobs" --repeat until-pass:2 \
  -E "^($posix_only)(\\.|_NOT_BUILT\$)"

# ---------------------------------------------------------------- the program
# Windows sees the host's / as drive Z:.
winpath() { printf 'Z:%s' "$1" | tr '/' '\\'; }

# A settings file whose servers are both on loopback (never the defaults).
write_settings() {  # file server backup
  cat >"$1" <<EOT
{
  "server": "$2",
  "backup": "$3",
  "next_id": 2,
  "clocks": [
    {
      "id": 1,
      "zone": "UTC",
      "label": "",
      "style": "Led",
      "colour": [
        255,
        0,
        0
      ],
      "hour24": true
    }
  ]
}
EOT
}

# A UDP port nobody uses on this machine at the moment of asking.
free_udp_port() {
  while :; do
    p=$(( $(od -An -N2 -tu2 /dev/urandom) % 20000 + 30000 ))
    [ -z "$(ss -Hluna "sport = :$p")" ] && { echo "$p"; return; }
  done
}

# A TCP port nobody listens on at the moment of asking.
free_tcp_port() {
  while :; do
    p=$(( $(od -An -N2 -tu2 /dev/urandom) % 20000 + 30000 ))
    [ -z "$(ss -Hltna "sport = :$p")" ] && { echo "$p"; return; }
  done
}

step "chronyd on loopback, plain and NTS"
port=$(free_udp_port)
ke_port=$(free_tcp_port)
mkdir -m 700 "$work/chrony"
# A root that nothing but this run trusts, and a certificate for "localhost"
# from it. Neither names a place to fetch anything from, so Windows stays
# offline while it judges them.
c=$work/chrony
{ openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$c/root.key" \
    -out "$c/root.pem" -days 2 -subj "/CN=Halvoran Rack test root" \
    -addext basicConstraints=critical,CA:true -addext keyUsage=critical,keyCertSign,cRLSign &&
  openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout "$c/key.pem" \
    -out "$c/leaf.csr" -subj /CN=localhost &&
  printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:false\n' >"$c/leaf.ext" &&
  openssl x509 -req -in "$c/leaf.csr" -CA "$c/root.pem" -CAkey "$c/root.key" -CAcreateserial -days 2 \
    -extfile "$c/leaf.ext" -out "$c/cert.pem" &&
  openssl x509 -in "$c/root.pem" -outform DER -out "$c/root.der"; } \
  >"$c/openssl.log" 2>&1 || { cat "$c/openssl.log"; fail "openssl"; }
# "localhost" may resolve to either loopback address first.
cat >"$work/chrony/chrony.conf" <<EOT
local stratum 8
port $port
ntsport $ke_port
ntsserverkey $work/chrony/key.pem
ntsservercert $work/chrony/cert.pem
ntsdumpdir $work/chrony
bindaddress 127.0.0.1
bindaddress ::1
allow 127.0.0.1
allow ::1
cmdport 0
ntsratelimit interval -4 burst 32
bindcmdaddress $work/chrony/chronyd.sock
pidfile $work/chrony/chronyd.pid
EOT
# Waits until the chronyd of pid answers a real NTP query on port and, when
# one is given, listens on the key-exchange port; else fails with its log.
wait_chronyd() {  # pid port log [ke_port]
  ready=
  for _ in $(seq 20); do
    if chronyd -Q -t 3 "server 127.0.0.1 port $2 iburst maxsamples 1" >/dev/null 2>&1 &&
      { [ -z "${4:-}" ] || [ -n "$(ss -Hltn "sport = :$4")" ]; }; then ready=1; break; fi
    kill -0 "$1" 2>/dev/null || break
    sleep 0.5
  done
  [ -n "$ready" ] || { cat "$3"; fail "chronyd does not answer on port $2"; }
}
chronyd -d -x -u root -f "$work/chrony/chrony.conf" >"$work/chrony/log" 2>&1 &
chrony_pid=$!
wait_chronyd "$chrony_pid" "$port" "$work/chrony/log"
echo "chronyd answers on 127.0.0.1:$port"
# chrony's own client, trusting the certificate, measures through NTS: a
# failure of ours below is then ours.
cat >"$work/chrony/client.conf" <<EOT
server localhost nts ntsport $ke_port iburst maxsamples 1
ntstrustedcerts $work/chrony/root.pem
cmdport 0
pidfile $work/chrony/client.pid
EOT
ready=
for _ in $(seq 10); do
  if chronyd -Q -t 5 -u root -f "$work/chrony/client.conf" >"$work/chrony/client.log" 2>&1; then ready=1; break; fi
  kill -0 "$chrony_pid" 2>/dev/null || break
  sleep 0.5
done
[ -n "$ready" ] || { cat "$work/chrony/log" "$work/chrony/client.log"; fail "chronyd's NTS on port $ke_port does not work"; }
echo "chronyd's key exchange listens on localhost:$ke_port"
# A loopback port with nobody behind it.
dead_port=$(free_udp_port)
cfg="$work/cfg/settings.json"
mkdir -p "$work/cfg"
write_settings "$cfg" "127.0.0.1:$port" "127.0.0.1:$dead_port"
export HALVORAN_RACK_CONFIG="$(winpath "$cfg")"

# A check against the loopback chrony: the result line on standard output,
# nothing else, status 0, lines ending in LF alone.
check_reply() {  # label program name
  status=0
  "$wine" "$2" --check-ntp "127.0.0.1:$port" >"$work/$3.out" 2>"$work/$3.err" || status=$?
  cat "$work/$3.out" "$work/$3.err"
  [ "$status" = 0 ] || fail "$1 against chronyd: status $status"
  grep -Eqx "127\.0\.0\.1:$port: stratum 8 ref 127\.127\.1\.1 offset [+-][0-9]+\.[0-9]{3} ms delay [0-9]+\.[0-9]{3} ms" "$work/$3.out" ||
    fail "$1 printed no result line"
  [ ! -s "$work/$3.err" ] || fail "$1 wrote to standard error on success"
  ! grep -q "$(printf '\r')" "$work/$3.out" || fail "$1 ended its line with CR LF"
}

# A check against a closed port: status 1 and the error line alone. Wine waits
# for the time-out; Windows reports the closed port at once.
check_silent() {  # label program name
  status=0
  "$wine" "$2" --check-ntp "127.0.0.1:$dead_port" >"$work/$3.out" 2>"$work/$3.err" || status=$?
  cat "$work/$3.err"
  [ "$status" = 1 ] || fail "$1 against a closed port: status $status, not 1"
  grep -Eqx "127\.0\.0\.1:$dead_port: (no reply|.* \(os error 10054\))" "$work/$3.err" ||
    fail "$1 against a closed port: unexpected error line"
  [ ! -s "$work/$3.out" ] || fail "$1 wrote to standard output on failure"
}

step "--check-ntp"
check_reply "--check-ntp" "$exe" ok
status=0
"$wine" "$exe" --check-ntp "" >"$work/bad.out" 2>"$work/bad.err" || status=$?
cat "$work/bad.err"
[ "$status" = 1 ] || fail "--check-ntp with no server: status $status, not 1"
[ "$(cat "$work/bad.err")" = ": no server set" ] || fail "--check-ntp with no server: wrong error line"
[ ! -s "$work/bad.out" ] || fail "--check-ntp wrote to standard output on failure"
check_silent "--check-ntp" "$exe" dead

step "--check-ntp through halvoran-rack.com"
# The console program runs the same check and hands on its line and status.
check_reply "halvoran-rack.com --check-ntp" "$com" com-ok
check_silent "halvoran-rack.com --check-ntp" "$com" com-dead

step "--check-ntp nts://"
# Windows decides whom NTS trusts: its ROOT and Disallowed stores, here the
# prefix's, where a certificate is a registry value named after its SHA-1
# hash holding one serialized property (32, the certificate itself).
store_cert() {  # add|delete STORE DER
  hash=$(openssl x509 -inform DER -in "$3" -noout -fingerprint -sha1 | sed 's/.*=//; s/://g')
  key="HKLM\\Software\\Microsoft\\SystemCertificates\\$2\\Certificates\\$hash"
  if [ "$1" = delete ]; then
    "$wine" reg delete "$key" /f >/dev/null 2>&1 || fail "cannot take the test root out of $2"
    return
  fi
  len=$(stat -c %s "$3")
  blob=$(printf '2000000001000000%02x%02x%02x%02x' $((len & 255)) $((len >> 8 & 255)) $((len >> 16 & 255)) $((len >> 24 & 255)))
  blob=$blob$(od -An -v -tx1 "$3" | tr -d ' \n')
  "$wine" reg add "$key" /v Blob /t REG_BINARY /d "$blob" /f >/dev/null 2>&1 || fail "cannot put the test root into $2"
}
# Runs --check-ntp for an nts:// server: sets status and fills nts.out/nts.err.
check_nts() {  # server [command prefix...]
  server=$1; shift
  status=0
  "$@" "$wine" "$exe" --check-ntp "$server" >"$work/nts.out" 2>"$work/nts.err" || status=$?
  cat "$work/nts.out" "$work/nts.err"
}
expect_nts_error() {  # label server text [command prefix...]
  label=$1 server=$2 text=$3; shift 3
  check_nts "$server" "$@"
  [ "$status" = 1 ] || fail "--check-ntp NTS $label: status $status, not 1"
  grep -Fqx "$server: NTS key exchange failed: $text" "$work/nts.err" ||
    fail "--check-ntp NTS $label: unexpected error line"
}
# The test root in no store: not trusted, and SSL_CERT_FILE adds no trust
# on Windows.
expect_nts_error "with an untrusted root" "nts://localhost:$ke_port" "certificate not trusted"
expect_nts_error "with SSL_CERT_FILE naming the root" "nts://localhost:$ke_port" "certificate not trusted" \
  env SSL_CERT_FILE="$(winpath "$c/root.pem")"
store_cert add Root "$c/root.der"
check_nts "nts://localhost:$ke_port"
[ "$status" = 0 ] || { tail -n 20 "$work/chrony/log"; fail "--check-ntp NTS against chronyd: status $status"; }
grep -Eqx "nts://localhost:$ke_port: stratum 8 ref 127\.127\.1\.1 offset [+-][0-9]+\.[0-9]{3} ms delay [0-9]+\.[0-9]{3} ms" "$work/nts.out" ||
  fail "--check-ntp NTS printed no result line"
[ ! -s "$work/nts.err" ] || fail "--check-ntp NTS wrote to standard error on success"
# A name the certificate does not carry, resolving to loopback through a
# hosts file of this one command's own.
printf '127.0.0.1 localhost\n127.0.0.1 ke.nts.test\n' >"$work/hosts"
expect_nts_error "with a name the certificate lacks" "nts://ke.nts.test:$ke_port" "host name does not match" \
  unshare -m sh -c 'mount --bind "$0" /etc/hosts && exec "$@"' "$work/hosts"
# The root distrusted as well: Disallowed wins over ROOT.
store_cert add Disallowed "$c/root.der"
expect_nts_error "with the root in Disallowed" "nts://localhost:$ke_port" "certificate not trusted"
store_cert delete Disallowed "$c/root.der"
store_cert delete Root "$c/root.der"

step "--check-ntp nts:// with a forged datagram ahead of each reply"
# A second chronyd whose key exchange names 127.0.0.2, where a relay of ours
# passes each request on and puts a forged ICMP port unreachable or an
# oversized datagram ahead of the genuine reply. Anyone on the path can send
# either, so neither may end an NTS query.
rport=$(free_udp_port)
rke_port=$(free_tcp_port)
mkdir -m 700 "$work/relay"
cat >"$work/relay/chrony.conf" <<EOT
local stratum 8
port $rport
ntsport $rke_port
ntsntpserver 127.0.0.2
ntsserverkey $work/chrony/key.pem
ntsservercert $work/chrony/cert.pem
ntsdumpdir $work/relay
bindaddress 127.0.0.1
allow 127.0.0.1
cmdport 0
bindcmdaddress $work/relay/chronyd.sock
pidfile $work/relay/chronyd.pid
EOT
chronyd -d -x -u root -f "$work/relay/chrony.conf" >"$work/relay/log" 2>&1 &
relay_chrony_pid=$!
wait_chronyd "$relay_chrony_pid" "$rport" "$work/relay/log" "$rke_port"
# The relay's chronyd serves the certificate from the test root.
store_cert add Root "$c/root.der"
# Runs the exe against server through a relay in the given mode (pass, icmp
# or oversized); leaves status, LABEL.out, LABEL.err and the relay's LABEL.log.
through_relay() {  # mode label server
  /usr/bin/python3 scripts/windows/ntp_relay.py 127.0.0.2 "$rport" 127.0.0.1 "$rport" "$1" >"$work/relay/$2.log" 2>&1 &
  relay_pid=$!
  for _ in $(seq 50); do
    grep -qx ready "$work/relay/$2.log" && break
    kill -0 "$relay_pid" 2>/dev/null || break
    sleep 0.1
  done
  grep -qx ready "$work/relay/$2.log" || { cat "$work/relay/$2.log"; fail "$2: the relay did not start"; }
  status=0
  "$wine" "$exe" --check-ntp "$3" >"$work/relay/$2.out" 2>"$work/relay/$2.err" || status=$?
  kill "$relay_pid" 2>/dev/null || true
  wait "$relay_pid" 2>/dev/null || true
  relay_pid=
  cat "$work/relay/$2.out" "$work/relay/$2.err"
  sed -n 's/^injected /  relay: injected /p' "$work/relay/$2.log"
}
for mode in icmp oversized; do
  through_relay "$mode" "nts-$mode" "nts://localhost:$rke_port"
  grep -q '^injected ' "$work/relay/nts-$mode.log" || fail "NTS, $mode: the relay injected nothing"
  [ "$status" = 0 ] || { tail -n 20 "$work/relay/log"; fail "NTS, $mode ahead of the reply: status $status"; }
  grep -Eqx "nts://localhost:$rke_port: stratum 8 ref 127\.127\.1\.1 offset [+-][0-9]+\.[0-9]{3} ms delay [0-9]+\.[0-9]{3} ms" \
    "$work/relay/nts-$mode.out" || fail "NTS, $mode ahead of the reply: no result line"
done
# The forged datagrams do reach the program: a plain query, which ends at the
# first error, gets through the honest relay and fails through the others.
through_relay pass plain-pass "127.0.0.2:$rport"
[ "$status" = 0 ] || fail "plain query through the honest relay: status $status"
through_relay oversized plain-oversized "127.0.0.2:$rport"
[ "$status" = 1 ] || fail "plain query, oversized datagram ahead of the reply: status $status, not 1"
grep -Eqx "127\.0\.0\.2:$rport: .* \(os error 10040\)" "$work/relay/plain-oversized.err" ||
  fail "plain query, oversized datagram ahead of the reply: unexpected error line"
# Wine reports the port unreachable as 10061 (Windows: 10054), or, when it
# comes while the receive waits, wakes the receive no more, so the reply
# behind it goes unseen until the time-out.
through_relay icmp plain-icmp "127.0.0.2:$rport"
[ "$status" = 1 ] || fail "plain query, port unreachable ahead of the reply: status $status, not 1"
grep -Eqx "127\.0\.0\.2:$rport: (.* \(os error (10054|10061)\)|no reply)" "$work/relay/plain-icmp.err" ||
  fail "plain query, port unreachable ahead of the reply: unexpected error line"
kill "$relay_chrony_pid" 2>/dev/null || true
wait "$relay_chrony_pid" 2>/dev/null || true
relay_chrony_pid=
store_cert delete Root "$c/root.der"

# ---------------------------------------------------------------- window
# Pixels at logical points of the window, which Wine puts where it likes.
pixels() {  # window-id x,y ... -> "r,g,b" per point
  geo=$(xdotool getwindowgeometry --shell "$1")
  wx=$(echo "$geo" | sed -n 's/^X=//p'); wy=$(echo "$geo" | sed -n 's/^Y=//p')
  xwd -root -silent >"$work/shot.xwd"
  shift
  for p in "$@"; do
    px=$(( wx + ${p%,*} )); py=$(( wy + ${p#*,} ))
    /usr/bin/convert "$work/shot.xwd" -format "%[pixel:p{$px,$py}]\n" info: |
      sed 's/^srgb(\(.*\))$/\1/'
  done
}

# Starts window_exe with the given arguments (standard error to $err) and
# waits for its window: sets app and win, or fails naming label.
window_exe=$exe
start_window() {  # label err args...
  label=$1 err=$2; shift 2
  "$wine" "$window_exe" "$@" >"$work/win.out" 2>"$err" &
  app=$!
  window_of "$app"
  [ -n "$win" ] || { cat "$err"; fail "$label: no window"; }
}

# Waits for the program's window while process PID runs: sets win, empty
# when none came.
window_of() {  # pid
  win=
  for _ in $(seq 120); do
    win=$(xdotool search --onlyvisible --name '^Halvoran Rack$' 2>/dev/null | head -n 1) || true
    [ -n "$win" ] && break
    kill -0 "$1" 2>/dev/null || break
    sleep 0.5
  done
}

# Waits until no window of the program is left.
windows_gone() {
  for _ in $(seq 40); do
    xdotool search --onlyvisible --name '^Halvoran Rack$' >/dev/null 2>&1 || break
    sleep 0.25
  done
}

# Starts the program, waits for its window, checks the rack's pixels and
# closes it again.
window_test() {  # label args...
  label=$1; shift
  step "window: $label"
  start_window "$label" "$work/win.err" "$@"
  xdotool getwindowgeometry "$win"
  got=
  # The first frames may still be on their way.
  for _ in $(seq 20); do
    sleep 0.5
    # rack background in the free point above each unit; screw rims and
    # recessed centres on the left and right of both panels.
    got=$(pixels "$win" 500,0 500,64 19,16 15,13 1029,16 19,80 15,77 1029,179 | tr '\n' ' ')
    [ "$got" = "11,11,13 11,11,13 142,145,150 92,95,100 142,145,150 142,145,150 92,95,100 142,145,150 " ] && break
  done
  echo "pixels: $got"
  /usr/bin/convert "$work/shot.xwd" "$build/window-$(echo "$label" | tr -c 'a-z0-9\n' '-').png" 2>/dev/null || true
  [ "$got" = "11,11,13 11,11,13 142,145,150 92,95,100 142,145,150 142,145,150 92,95,100 142,145,150 " ] ||
    fail "$label: the rack's pixels differ"
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  windows_gone
}

window_test "OpenGL 3 (default)"
window_test "Direct3D 11 (--direct3d)" --direct3d

# Full screen on the 1920 x 1080 screen: the rack scaled by 1920 / 1040 and
# centred, so its point (240, 130) in the clock's Led window is pixel
# (443, 599), and the rest is the rack's background. The settings file stays
# byte for byte the same.
fullscreen_test() {  # label args...
  label=$1; shift
  step "full screen: $label"
  cp "$cfg" "$work/cfg-before"
  start_window "$label" "$work/win.err" --fullscreen "$@"
  size= got=
  for _ in $(seq 40); do
    sleep 0.5
    size=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | tr '\n' x)
    [ "$size" = "1920x1080x" ] || continue
    got=$(pixels "$win" 443,599 5,5 1900,1070 | tr '\n' ' ')
    [ "$got" = "15,5,5 11,11,13 11,11,13 " ] && break
  done
  echo "window: ${size%x} pixels, pixels: $got"
  /usr/bin/convert "$work/shot.xwd" "$build/fullscreen-$(echo "$label" | tr -c 'a-z0-9\n' '-').png" 2>/dev/null || true
  kill "$app" 2>/dev/null || true
  wait "$app" 2>/dev/null || true
  [ "$size" = "1920x1080x" ] || fail "$label: the full-screen window is ${size%x} pixels"
  [ "$got" = "15,5,5 11,11,13 11,11,13 " ] || fail "$label: the fitted rack's pixels differ"
  cmp -s "$cfg" "$work/cfg-before" || fail "$label: the settings file changed"
  windows_gone
}

fullscreen_test "OpenGL 3 (default)"
fullscreen_test "Direct3D 11 (--direct3d)" --direct3d

step "window at 192 DPI"
# Per-monitor DPI awareness: at twice the pixels per inch the window keeps its
# 1040 x 196 points and so has twice the pixels.
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 192 /f >/dev/null 2>&1
start_window "192 DPI" "$work/dpi.err"
sleep 1
size=$(xdotool getwindowgeometry --shell "$win" | sed -n 's/^\(WIDTH\|HEIGHT\)=//p' | tr '\n' x)
echo "window: ${size%x} pixels"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
[ "$size" = "2080x392x" ] || fail "at 192 DPI the window is ${size%x} pixels, not 2080x392"
windows_gone

step "three clocks at 144 DPI open on the screen"
# 64 + 3 x 132 points are 690 pixels at 144 DPI: Windows places a new window's
# corner, so the program moves it until all of it is on the monitor.
cfg3="$work/three.json"
write_settings "$cfg3" "127.0.0.1:$port" "127.0.0.1:$dead_port"
python3 - "$cfg3" <<'EOT'
import json, sys
path = sys.argv[1]
s = json.load(open(path))
s["clocks"] = [dict(s["clocks"][0], id=i + 1) for i in range(3)]
s["next_id"] = 4
open(path, "w").write(json.dumps(s, indent=2) + "\n")
EOT
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 144 /f >/dev/null 2>&1
export HALVORAN_RACK_CONFIG="$(winpath "$cfg3")"
start_window "three clocks at 144 DPI" "$work/three.err"
export HALVORAN_RACK_CONFIG="$(winpath "$cfg")"
place=
for _ in $(seq 40); do
  eval "$(xdotool getwindowgeometry --shell "$win")"
  place="${WIDTH}x${HEIGHT}+${X}+${Y}"
  [ "$HEIGHT" = 690 ] && [ $((Y + HEIGHT)) -le 1080 ] && break
  sleep 0.25
done
echo "window: $place"
kill "$app" 2>/dev/null || true
wait "$app" 2>/dev/null || true
"$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
[ "$HEIGHT" = 690 ] || fail "three clocks at 144 DPI: the window is $place, not 690 high"
[ $((Y + HEIGHT)) -le 1080 ] && [ "$Y" -ge 0 ] || fail "three clocks at 144 DPI: the window at $place leaves the screen"
windows_gone

step "Direct3D 11 against OpenGL 3 at 144 and 192 DPI"
# The same frame through both renderers at the display's scale (ctest ran it
# at 96): Direct3D 11 must fill the window as OpenGL 3 does.
for dpi in 144 192; do
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d $dpi /f >/dev/null 2>&1
  status=0
  HR_DX11_SCALE_ONLY=1 "$wine" "$build/tests/shell/shell_dx11_tests.exe" --gtest_filter='Dx11AtScale.*' \
    >"$work/dx$dpi.out" 2>&1 || status=$?
  "$wine" reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d 96 /f >/dev/null 2>&1
  grep -E '^\[  (PASSED|FAILED) ' "$work/dx$dpi.out" || true
  [ "$status" = 0 ] || { cat "$work/dx$dpi.out"; fail "Direct3D 11 at $dpi DPI differs from OpenGL 3"; }
done

step "relaunch with --direct3d alone"
# Mesa held to OpenGL 2.1 makes the default OpenGL 3.2 start fail; the program
# then starts itself again with "--direct3d" as its only argument and ends.
# Copies that run already (another checkout's tests, say) are not the second.
running_before=" $(for d in /proc/[0-9]*; do
  case $( (tr '\0' '\n' <"$d/cmdline") 2>/dev/null | head -n 1) in *halvoran-rack.exe) printf '%s ' "${d#/proc/}" ;; esac
done)"
status=0
MESA_GL_VERSION_OVERRIDE=2.1 "$wine" "$exe" --extra "two words" >"$work/re.out" 2>"$work/re.err" || status=$?
[ "$status" = 0 ] || { cat "$work/re.err"; fail "the first process ended with $status, not 0"; }
second=
for _ in $(seq 60); do
  for d in /proc/[0-9]*; do
    case $running_before in *" ${d#/proc/} "*) continue ;; esac
    args=$( (tr '\0' '\n' <"$d/cmdline") 2>/dev/null | sed '/^$/d') || continue
    case $(printf '%s\n' "$args" | head -n 1) in *halvoran-rack.exe) ;; *) continue ;; esac
    second=${d#/proc/}
    break
  done
  [ -n "$second" ] && break
  sleep 0.5
done
[ -n "$second" ] || fail "no second process"
printf 'second process: %s\n' "$(printf '%s\n' "$args" | tr '\n' ' ')"
[ "$(printf '%s\n' "$args" | sed 1d)" = "--direct3d" ] || fail "the second process got other arguments"
# Direct3D 11 on top of that OpenGL 2.1 fails too: the second copy shows the
# "no usable graphics" box (MessageBoxW). Dismiss it; the "Error: " line then
# arrives through the standard error handle it inherited.
box=
for _ in $(seq 60); do
  box=$(xdotool search --onlyvisible --name '^Halvoran Rack$' 2>/dev/null | head -n 1) || true
  [ -n "$box" ] && break
  sleep 0.5
done
[ -n "$box" ] || fail "the second process shows nothing"
xdotool getwindowgeometry "$box"
xwd -root -silent | /usr/bin/convert xwd:- "$build/relaunch-box.png" 2>/dev/null || true
xdotool key --window "$box" Return 2>/dev/null || true
for _ in $(seq 40); do kill -0 "$second" 2>/dev/null || break; sleep 0.25; done
kill "$second" 2>/dev/null || true
cat "$work/re.err"
grep -q '^Error: Direct3D 11 is not available' "$work/re.err" ||
  fail "no error line from the second process"

# The running Windows process whose program, the first element of its command
# line, is the Windows path given: sets found (its process id) and found_args
# (the rest of its command line, one argument a line, empty ones left out).
find_program() {  # windows-path
  found= found_args=
  for d in /proc/[0-9]*; do
    a=$( (tr '\0' '\n' <"$d/cmdline") 2>/dev/null | sed '/^$/d') || continue
    [ "$(printf '%s\n' "$a" | head -n 1)" = "$1" ] || continue
    found=${d#/proc/}
    found_args=$(printf '%s\n' "$a" | sed 1d)
    return 0
  done
}

step "halvoran-rack.com starts the exe beside it and returns at once"
status=0
"$wine" "$com" --on-top "two words" 'q"uo' 'tail\' >"$work/fwd.out" 2>"$work/fwd.err" || status=$?
cat "$work/fwd.out" "$work/fwd.err"
[ "$status" = 0 ] || fail "halvoran-rack.com with window switches: status $status, not 0"
for _ in $(seq 60); do
  find_program "$(winpath "$exe")"
  [ -n "$found" ] && break
  sleep 0.5
done
[ -n "$found" ] || fail "halvoran-rack.com started no halvoran-rack.exe beside it"
printf 'started: %s\n' "$(printf '%s\n' "$found_args" | tr '\n' ' ')"
[ "$found_args" = "$(printf '%s\n' --on-top "two words" 'q"uo' 'tail\')" ] ||
  fail "halvoran-rack.exe got other arguments"
window_of "$found"
[ -n "$win" ] || fail "the exe started by halvoran-rack.com shows no window"
kill "$found" 2>/dev/null || true
windows_gone
# Alone in a folder, it says what it could not start.
mkdir "$work/lone"
cp "$com" "$work/lone/"
status=0
"$wine" "$work/lone/halvoran-rack.com" >"$work/lone.out" 2>"$work/lone.err" || status=$?
cat "$work/lone.err"
[ "$status" = 1 ] || fail "halvoran-rack.com without the exe: status $status, not 1"
grep -Fq "$(winpath "$work/lone/halvoran-rack.exe"): " "$work/lone.err" &&
  grep -Eq ' \(os error [23]\)$' "$work/lone.err" ||
  fail "halvoran-rack.com without the exe: unexpected error line"

step "settings in the roaming folder, replaced whole, rejected bytes kept"
# Without HALVORAN_RACK_CONFIG a save goes to the roaming application-data
# folder, here the prefix's. A file it cannot use is kept beside it first; a
# temporary file left by a writer that is gone is removed, another one's stays.
roaming=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData/Roaming | grep -v /Public/ | head -n 1)
[ -d "$roaming" ] || fail "no roaming folder in the prefix"
mkdir -p "$roaming/halvoran-rack"
printf 'old' >"$roaming/halvoran-rack/settings.json"
dead="$roaming/halvoran-rack/settings.4000000-00000000000000aa.tmp"
printf 'left by a crash' >"$dead"
touch -d '2 hours ago' "$dead"
printf 'not one of ours' >"$roaming/halvoran-rack/settings.tmp"
(unset HALVORAN_RACK_CONFIG; "$wine" "$build/tests/settings/settings_save_probe.exe") ||
  fail "the save probe failed"
ls -l "$roaming/halvoran-rack"
[ ! -e "$dead" ] || fail "a dead writer's temporary file was left behind"
[ -e "$roaming/halvoran-rack/settings.tmp" ] || fail "a file not of ours was removed"
[ "$(cat "$roaming/halvoran-rack/settings.json.rejected")" = old ] || fail "the rejected bytes were not kept"
head -c 1 "$roaming/halvoran-rack/settings.json" | grep -q '{' || fail "settings.json was not replaced"
grep -q '"clocks"' "$roaming/halvoran-rack/settings.json" || fail "settings.json is not a settings file"
[ "$(ls "$roaming/halvoran-rack" | grep -c '\.tmp$')" = 1 ] || fail "the save left a temporary file"
rm -rf "$roaming/halvoran-rack"

# ---------------------------------------------------------------- packages
step "portable zip"
zip=$build/halvoran-rack-$version-windows-x64.zip
cmake -E tar tf "$zip" | grep -v '/$' | sort >"$work/zip.txt"
cat "$work/zip.txt"
for f in LICENSE README.md THIRD_PARTY_NOTICES halvoran-rack.exe halvoran-rack.com; do echo "halvoran-rack-$version/$f"; done |
  sort >"$work/zip.want"
diff -u "$work/zip.want" "$work/zip.txt" || fail "the zip holds other files"

step "installer: silent per-user install"
installer=$build/halvoran-rack-$version-setup.exe
# Runs with the user's rights: the manifest asks for no elevation.
strings "$installer" | grep -q 'level="asInvoker"' || fail "the installer asks for elevation"
users=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v /Public/ | head -n 1)
appdir="$users/Local/Programs/Halvoran Rack"
shortcut="$users/Roaming/Microsoft/Windows/Start Menu/Programs/Halvoran Rack.lnk"
wall_shortcut="$users/Roaming/Microsoft/Windows/Start Menu/Programs/Halvoran Rack (full screen).lnk"
uninstall_key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\halvoran-rack'
"$wine" "$installer" /S || fail "the installer failed"
ls -l "$appdir"
for f in halvoran-rack.exe halvoran-rack.com uninstall.exe LICENSE THIRD_PARTY_NOTICES README.md; do
  [ -f "$appdir/$f" ] || fail "not installed: $f"
done
[ -f "$shortcut" ] || fail "no Start-menu shortcut"
[ -f "$wall_shortcut" ] || fail "no full-screen Start-menu shortcut"
strings -e l "$wall_shortcut" | grep -qx -- '--fullscreen' || fail "the full-screen shortcut does not pass --fullscreen"
"$wine" reg query "$uninstall_key" >"$work/key.txt" 2>&1 || { cat "$work/key.txt"; fail "no entry among the installed programs"; }
tr -d '\r' <"$work/key.txt" | tee "$work/key"
grep -Eq 'DisplayName[[:space:]]+REG_SZ[[:space:]]+Halvoran Rack$' "$work/key" || fail "no DisplayName"
grep -Eq "DisplayVersion[[:space:]]+REG_SZ[[:space:]]+$version\$" "$work/key" || fail "no DisplayVersion"
grep -Eq 'UninstallString[[:space:]]+REG_SZ[[:space:]]+".*\\uninstall\.exe"$' "$work/key" || fail "no UninstallString"
# What the installed files take, in KB rounded up.
size_kb=$(( ($(cat "$appdir"/* | wc -c) + 1023) / 1024 ))
grep -Eq "EstimatedSize[[:space:]]+REG_DWORD[[:space:]]+$(printf '0x%x' "$size_kb")\$" "$work/key" ||
  fail "no EstimatedSize of $size_kb KB"
status=0
"$wine" "$appdir/halvoran-rack.exe" --check-ntp "" >"$work/inst.out" 2>"$work/inst.err" || status=$?
[ "$status" = 1 ] && [ "$(cat "$work/inst.err")" = ": no server set" ] ||
  { cat "$work/inst.out" "$work/inst.err"; fail "the installed exe did not answer --check-ntp \"\""; }

step "installer: silent uninstall keeps the settings"
mkdir -p "$users/Roaming/halvoran-rack"
printf 'the user settings' >"$users/Roaming/halvoran-rack/settings.json"
"$wine" "$appdir/uninstall.exe" /S || fail "the uninstaller failed"
# The uninstaller runs on from a copy of itself in the temporary folder.
for _ in $(seq 60); do [ -e "$appdir" ] || break; sleep 0.5; done
[ ! -e "$appdir" ] || { ls -l "$appdir"; fail "the program folder is still there"; }
[ ! -e "$shortcut" ] || fail "the Start-menu shortcut is still there"
[ ! -e "$wall_shortcut" ] || fail "the full-screen Start-menu shortcut is still there"
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
[ "$(cat "$users/Roaming/halvoran-rack/settings.json")" = "the user settings" ] ||
  fail "the uninstaller touched the settings file"
rm -rf "$users/Roaming/halvoran-rack"

# Installs into a folder of this run; both ends log to $work/setup.log (Wine
# has a word to say about reading the Z: drive's serial number).
inst=$work/inst
inst_win=$(winpath "$inst")
install_here() {
  status=0
  "$wine" "$installer" /S "/D=$inst_win" >>"$work/setup.log" 2>&1 || status=$?
}
# The uninstaller runs on from a copy of itself in the temporary folder, with
# "_?=" and the folder as its last argument: waits until that copy has ended.
wait_uninstaller() {
  for _ in $(seq 120); do
    busy=
    for d in /proc/[0-9]*; do
      case $( (tr '\0' ' ' <"$d/cmdline") 2>/dev/null) in *"_?=$inst_win"*) busy=1; break ;; esac
    done
    [ -z "$busy" ] && return 0
    sleep 0.5
  done
  fail "the uninstaller's copy did not end"
}
# Starts the installed program and waits for its window: sets app.
start_installed() {  # label
  window_exe=$inst/halvoran-rack.exe
  start_window "$1" "$work/inst-app.err"
  window_exe=$exe
}
# Waits until the process app has ended: sets app_status, or fails.
app_ended() {  # label
  for _ in $(seq 40); do kill -0 "$app" 2>/dev/null || break; sleep 0.25; done
  ! kill -0 "$app" 2>/dev/null || {
    kill "$app" 2>/dev/null || true
    kill -CONT "$app" 2>/dev/null || true
    fail "$1: the program (process $app) still runs"
  }
  app_status=0
  wait "$app" 2>/dev/null || app_status=$?
}
# A check through the installed halvoran-rack.com, stopped while it runs,
# keeps that file in use; the copies of the exe are none of its business.
hold_console() {
  "$wine" "$inst/halvoran-rack.com" --check-ntp "127.0.0.1:$dead_port" >"$work/held.out" 2>&1 &
  held=$!
  for _ in $(seq 100); do grep -q "$inst/halvoran-rack\.com" "/proc/$held/maps" 2>/dev/null && break; sleep 0.05; done
  grep -q "$inst/halvoran-rack\.com" "/proc/$held/maps" 2>/dev/null || fail "halvoran-rack.com did not start"
  kill -STOP "$held"
}
release_console() {
  kill -CONT "$held"
  wait "$held" 2>/dev/null || true
}
cp "$cfg" "$work/cfg-before"

step "installer: an install over a running copy closes it first"
install_here
[ "$status" = 0 ] || { cat "$work/setup.log"; fail "the installer failed: status $status"; }
start_installed "installed copy"
install_here
[ "$status" = 0 ] || { cat "$work/setup.log"; fail "the installer over a running copy: status $status, not 0"; }
app_ended "install over a running copy"
echo "the running copy ended with status $app_status"
# Closed as its user would close it, not ended by force.
[ "$app_status" = 0 ] || fail "the running copy ended with status $app_status, not 0"
cmp -s "$inst/halvoran-rack.exe" "$exe" || fail "halvoran-rack.exe was not replaced"
cmp -s "$cfg" "$work/cfg-before" || fail "the settings file changed"
windows_gone

step "installer: a silent uninstall closes a running copy and removes everything"
start_installed "installed copy"
status=0
"$wine" "$inst/uninstall.exe" /S >>"$work/setup.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the uninstaller failed: status $status"
wait_uninstaller
app_ended "silent uninstall"
echo "the running copy ended with status $app_status"
[ "$app_status" = 0 ] || fail "the running copy ended with status $app_status, not 0"
[ ! -e "$inst" ] || { ls -la "$inst"; fail "the installation folder is still there"; }
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
cmp -s "$cfg" "$work/cfg-before" || fail "the uninstaller touched the settings file"
windows_gone

step "installer: a silent uninstall ends a copy that does not close"
install_here
[ "$status" = 0 ] || { cat "$work/setup.log"; fail "the installer failed: status $status"; }
start_installed "installed copy"
# Stopped, it cannot answer the request to close.
kill -STOP "$app"
status=0
"$wine" "$inst/uninstall.exe" /S >>"$work/setup.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the uninstaller failed: status $status"
wait_uninstaller
app_ended "silent uninstall of a stopped copy"
echo "the stopped copy ended with status $app_status"
[ "$app_status" != 0 ] || fail "the stopped copy ended with status 0"
[ ! -e "$inst" ] || { ls -la "$inst"; fail "the installation folder is still there"; }
cmp -s "$cfg" "$work/cfg-before" || fail "the settings file changed"
windows_gone

step "installer: an interactive uninstall asks about a copy that does not close"
install_here
[ "$status" = 0 ] || { cat "$work/setup.log"; fail "the installer failed: status $status"; }
start_installed "installed copy"
kill -STOP "$app"
# The window of the uninstaller run in place (its caption ends in a space),
# or the box it shows (which has none).
wait_window() {  # name-pattern label -> found
  found=
  for _ in $(seq 120); do
    found=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -n 1) || true
    [ -n "$found" ] && return 0
    kill -0 "$un" 2>/dev/null || break
    sleep 0.25
  done
  fail "the interactive uninstaller shows no $2"
}
# A key for a window of it, focused first: without a window manager Wine may
# leave none of its windows active.
press() {  # window key
  xdotool windowfocus "$1" 2>/dev/null || true
  sleep 0.5
  xdotool key --window "$1" "$2"
}
# Starts it, confirms, and waits for the box about the copy still running.
uninstall_to_box() {
  "$wine" "$inst/uninstall.exe" "_?=$inst_win" >>"$work/setup.log" 2>&1 &
  un=$!
  wait_window '^Halvoran Rack Uninstall $' "window"
  uninstaller=$found
  sleep 0.5
  press "$uninstaller" Return
  wait_window '^Halvoran Rack Uninstall$' "box about the running copy"
  box=$found
}
uninstaller_status() {  # label: presses Return on the last page, sets status
  press "$uninstaller" Return
  for _ in $(seq 40); do kill -0 "$un" 2>/dev/null || break; sleep 0.25; done
  kill -0 "$un" 2>/dev/null && { kill "$un"; fail "$1: the uninstaller does not end"; }
  status=0
  wait "$un" || status=$?
}
uninstall_to_box
# Cancel: nothing is removed, and the copy runs on.
press "$box" Escape
sleep 2
uninstaller_status "cancel"
ls -A "$inst" | tr '\n' ' ' | tee "$work/left.txt"
echo
[ "$status" = 2 ] || fail "the cancelled uninstall: status $status, not 2"
[ "$(cat "$work/left.txt")" = "LICENSE README.md THIRD_PARTY_NOTICES halvoran-rack.com halvoran-rack.exe uninstall.exe " ] ||
  fail "the cancelled uninstall removed files"
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the cancelled uninstall removed the uninstall entry"
kill -0 "$app" 2>/dev/null || fail "the copy ended on cancel"
# Retry, once the copy has taken the request to close: the uninstall goes on.
uninstall_to_box
kill -CONT "$app"
app_ended "interactive uninstall"
[ "$app_status" = 0 ] || fail "the continued copy ended with status $app_status, not 0"
press "$box" Return
# On Retry it looks for the copy again, with a program of its own, and then
# removes the files, the uninstall entry last: a busy machine takes seconds.
# Its last page takes the key once that is done.
for _ in $(seq 60); do "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || break; sleep 0.5; done
sleep 1
uninstaller_status "retry"
[ "$status" = 0 ] || fail "the uninstall after Retry: status $status, not 0"
[ "$(ls -A "$inst")" = uninstall.exe ] || { ls -A "$inst"; fail "the uninstall after Retry left files"; }
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
rm -rf "$inst"
cmp -s "$cfg" "$work/cfg-before" || fail "the settings file changed"
windows_gone

step "installer: a file the uninstaller cannot remove is reported"
install_here
[ "$status" = 0 ] || { cat "$work/setup.log"; fail "the installer failed: status $status"; }
hold_console
# Run in place (_?=, which takes the rest of the command line as it is), the
# uninstaller's status is that of the uninstall.
status=0
"$wine" "$inst/uninstall.exe" /S "_?=$inst_win" >>"$work/setup.log" 2>&1 || status=$?
release_console
ls -A "$inst" | tee "$work/left.txt"
[ "$status" = 2 ] || fail "the uninstaller that left a file: status $status, not 2"
[ "$(tr '\n' ' ' <"$work/left.txt")" = "halvoran-rack.com uninstall.exe " ] ||
  fail "the uninstaller left other files than the one in use and itself"
"$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry went with files left behind"
# Once the file is free, the same uninstaller finishes the work.
status=0
"$wine" "$inst/uninstall.exe" /S "_?=$inst_win" >>"$work/setup.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the second uninstall: status $status, not 0"
[ "$(ls -A "$inst")" = uninstall.exe ] || { ls -A "$inst"; fail "the second uninstall left files"; }
! "$wine" reg query "$uninstall_key" >/dev/null 2>&1 || fail "the uninstall entry is still there"
rm -rf "$inst"
cmp -s "$cfg" "$work/cfg-before" || fail "the settings file changed"

step "installer: a file it cannot replace fails a silent install"
install_here
[ "$status" = 0 ] || { cat "$work/setup.log"; fail "the installer failed: status $status"; }
hold_console
install_here
release_console
[ "$status" = 2 ] || fail "the install over a file in use: status $status, not 2"
status=0
"$wine" "$inst/uninstall.exe" /S "_?=$inst_win" >>"$work/setup.log" 2>&1 || status=$?
[ "$status" = 0 ] || fail "the uninstall after the failed install: status $status, not 0"
rm -rf "$inst"

step "all Windows tests passed"

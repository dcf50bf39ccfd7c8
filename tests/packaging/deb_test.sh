#!/usr/bin/env bash
# test_packages: cpack -G DEB, dpkg -i, check the installed files and the programs, dpkg -P.
set -euo pipefail
build="$1"
if [ "$(id -u)" -ne 0 ]; then echo "SKIP: dpkg -i needs root"; exit 77; fi
for tool in cpack dpkg desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is missing"; exit 77; }
done
out="$(mktemp -d)"
installed=()
fail() { echo "FAIL: $*"; exit 1; }
cleanup() {
  for p in "${installed[@]}"; do dpkg_locked -P "$p" >/dev/null 2>&1 || true; done
  rm -rf "$out"
}
trap cleanup EXIT
# Another test or an apt run may hold dpkg's lock for a moment.
dpkg_locked() {
  for _ in $(seq 1 60); do
    if dpkg "$@"; then return 0; fi
    fuser /var/lib/dpkg/lock-frontend /var/lib/dpkg/lock >/dev/null 2>&1 || return 1
    sleep 1
  done
  return 1
}

# Not installed before: then removing them afterwards leaves the machine as it was.
for p in quorvel quorvel-signal; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    echo "SKIP: $p is installed on this machine already"; exit 77
  fi
done

(cd "$build" && cpack -G DEB -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack"; }
server_deb="$(ls "$out"/quorvel-signal_*_amd64.deb)"
app_deb="$(ls "$out"/quorvel_*_amd64.deb)"

installed=(quorvel-signal quorvel)
dpkg_locked -i "$server_deb" "$app_deb" >"$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -i"; }

# The server: its program, unit, configuration and start script.
help="$(/usr/bin/quorvel-signal --help)" || fail "quorvel-signal --help failed"
grep -q -- '--redis URL' <<<"$help" || fail "quorvel-signal --help"
for f in /lib/systemd/system/quorvel-signal.service /usr/lib/systemd/system/quorvel-signal.service; do
  [ -f "$f" ] && unit="$f"
done
[ -n "${unit:-}" ] || fail "no systemd unit"
for opt in DynamicUser=yes StateDirectory=quorvel-signal NoNewPrivileges=yes ProtectSystem=strict \
           ProtectHome=yes PrivateTmp=yes EnvironmentFile=/etc/quorvel-signal/quorvel-signal.conf; do
  grep -qx "$opt" "$unit" || fail "unit lacks $opt"
done
[ -f /etc/quorvel-signal/quorvel-signal.conf ] || fail "no default configuration"
grep -q /etc/quorvel-signal/quorvel-signal.conf <<<"$(dpkg-query -W -f='${Conffiles}' quorvel-signal)" ||
  fail "the configuration is not a conffile"
[ -x /usr/libexec/quorvel-signal/start ] || fail "no start script"

# The start script as systemd runs it, with a state folder of its own: it makes a certificate
# on the first start and the server comes up with TLS on it.
state="$out/state"
mkdir -p "$state"
(
  set -a
  . /etc/quorvel-signal/quorvel-signal.conf
  set +a
  export STATE_DIRECTORY="$state" QUORVEL_SIGNAL_PORT=0 QUORVEL_SIGNAL_STATE="$state/signal.sqlite"
  exec /usr/libexec/quorvel-signal/start
) >"$out/server.out" 2>&1 &
server=$!
for _ in $(seq 1 100); do grep -q 'listening on' "$out/server.out" && break; sleep 0.1; done
kill "$server" 2>/dev/null || true
wait "$server" 2>/dev/null || true
grep -q 'listening on 127.0.0.1:' "$out/server.out" || { cat "$out/server.out"; fail "server did not start"; }
grep -q 'TLS on port' "$out/server.out" || fail "server did not use the certificate it made"
[ -s "$state/tls/server.pem" ] && [ -s "$state/tls/server.key" ] || fail "no certificate made"
[ "$(stat -c %a "$state/tls/server.key")" = 600 ] || fail "the key is readable by others"

# The app: program, native library beside the real executable, desktop entry, icons.
[ -x /usr/lib/quorvel/quorvel ] || fail "no app program"
[ "$(readlink -f /usr/bin/quorvel)" = /usr/lib/quorvel/quorvel ] || fail "/usr/bin/quorvel"
[ -f /usr/lib/quorvel/quorvel_native.so ] || fail "no native library beside the program"
desktop-file-validate /usr/share/applications/quorvel.desktop || fail "desktop entry"
for size in 16 24 32 48 64 128 256; do
  icon=/usr/share/icons/hicolor/${size}x${size}/apps/quorvel.png
  [ "$(identify -format '%wx%h' "$icon" 2>/dev/null || echo missing)" = "${size}x${size}" ] ||
    fail "icon $icon"
done
# Every library the app and the native library need is there.
! grep -q 'not found' <<<"$(ldd /usr/lib/quorvel/quorvel /usr/lib/quorvel/quorvel_native.so)" ||
  fail "missing libraries"
# The Bengali translation is compiled into the app.
grep -qx 'quorvel_bn.qm' <(strings -el /usr/lib/quorvel/quorvel) || fail "no Bengali translation"

dpkg_locked -P quorvel quorvel-signal >"$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -r"; }
installed=()
[ ! -e /usr/bin/quorvel-signal ] && [ ! -e /usr/lib/quorvel/quorvel ] || fail "files left after dpkg -P"
echo "packages built, installed, checked and removed"

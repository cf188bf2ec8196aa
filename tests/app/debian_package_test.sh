#!/usr/bin/env bash
# The Debian package as a user gets it: made by cpack from a build folder,
# checked by lintian (no error), installed with apt-get, the installed
# `orvalde run` run over a sample folder, the installed window started on a
# virtual display and ended through its menu, then the package purged and
# nothing of it left. Everything started here is ended on exit. Needs root.
#   bash tests/app/debian_package_test.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
make_sample="$build/tests/sample/orvalde_make_sample"
[ -f "$build/CPackConfig.cmake" ] || { echo "package test: $build is not configured" >&2; exit 1; }
if [ "$(id -u)" -ne 0 ]; then
  echo "package test: SKIPPED: installing the package needs root" >&2
  exit 0
fi
if dpkg-query -W -f='${Status}' orvalde 2>/dev/null | grep -q "ok installed"; then
  echo "package test: orvalde is installed already; remove it first (apt-get purge orvalde)" >&2
  exit 1
fi

work="$(mktemp -d /tmp/orvalde-package.XXXXXX)"
chmod 755 "$work"
# Every process started here carries this variable; what is left with it is
# ended on exit (the program and its engines).
marker="ORVALDE_PACKAGE_TEST=$work"
export "${marker?}"
installed=0
xvfb=""

fail() {
  echo "package test: FAIL: $*" >&2
  exit 1
}
step() { echo "package test: $*"; }

marked_pids() {  # builtins only, so that it does not list a helper of its own
  local dir entry entries
  for dir in /proc/[0-9]*; do
    case "${dir#/proc/}" in "$$" | "$BASHPID") continue ;; esac
    mapfile -d '' -t entries 2>/dev/null <"$dir/environ" || continue
    for entry in "${entries[@]}"; do
      if [ "$entry" = "$marker" ]; then
        echo "${dir#/proc/}"
        break
      fi
    done
  done
  return 0
}

# The shared libraries the program and its engines have loaded (the marked
# processes but the virtual display), noted for the dependency check.
note_libraries() {
  local pid
  for pid in $(marked_pids); do
    [ "$pid" != "$xvfb" ] || continue
    awk '$6 ~ /\.so/ { print $6 }' "/proc/$pid/maps" 2>/dev/null || true
  done >>"$work/libraries.txt"
}

marked_programs() {
  local pid
  for pid in $(marked_pids); do
    printf '%s ' "$(cat "/proc/$pid/comm" 2>/dev/null)"
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  local pids
  mapfile -t pids < <(marked_pids)
  if [ ${#pids[@]} -gt 0 ]; then
    kill "${pids[@]}" 2>/dev/null || true
    sleep 2
    mapfile -t pids < <(marked_pids)
    [ ${#pids[@]} -eq 0 ] || kill -KILL "${pids[@]}" 2>/dev/null || true
  fi
  if [ -n "$xvfb" ]; then
    kill "$xvfb" 2>/dev/null || true
  fi
  if [ "$installed" = 1 ]; then
    DEBIAN_FRONTEND=noninteractive apt-get purge -y -qq orvalde >/dev/null 2>&1 || true
  fi
  if [ "$status" -ne 0 ]; then
    for log in "$work"/*.log; do
      [ -s "$log" ] && { echo "--- $log (last lines)" >&2; tail -n 15 "$log" >&2; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- the package
step "making the package (cpack in $build)"
rm -f "$build"/orvalde_*.deb
(cd "$build" && cpack -G DEB) >"$work/cpack.log" 2>&1 || fail "cpack ended with $?"
debs=("$build"/orvalde_*_amd64.deb)
if [ ${#debs[@]} -ne 1 ] || [ ! -f "${debs[0]}" ]; then
  fail "cpack made no single orvalde_*_amd64.deb"
fi
deb="${debs[0]}"
version="$(dpkg-deb -f "$deb" Version)"
step "$(basename "$deb"): $(du -k "$deb" | cut -f1) KB, $(dpkg-deb -f "$deb" Installed-Size) KB installed"
depends="$(dpkg-deb -f "$deb" Depends)"
echo "  Depends: $depends"
for needed in "libreoffice-calc-nogui | libreoffice-calc" libqt6widgets6 libqt6gui6 libqt6core6 \
  libuno-cppu3 libxlsxwriter qt6-translations-l10n fonts-noto-cjk; do
  [[ "$depends" == *"$needed"* ]] || fail "the package does not depend on $needed"
done

# Exactly these files: no test, benchmark or sample maker slips in.
expected="./usr/bin/orvalde
./usr/lib/orvalde/engine/liborvalde_engine_reader.so
./usr/share/applications/orvalde.desktop
./usr/share/doc/orvalde/changelog.Debian.gz
./usr/share/doc/orvalde/copyright
./usr/share/icons/hicolor/scalable/apps/orvalde.svg
./usr/share/lintian/overrides/orvalde
./usr/share/man/ja/man1/orvalde.1.gz
./usr/share/man/man1/orvalde.1.gz"
for size in 16 22 24 32 48 64 128 256; do
  expected+=$'\n'"./usr/share/icons/hicolor/${size}x${size}/apps/orvalde.png"
done
files="$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)"
[ "$files" = "$(LC_ALL=C sort <<<"$expected")" ] ||
  fail "the package's files differ from those expected:"$'\n'"$(diff <(LC_ALL=C sort <<<"$expected") <(echo "$files"))"
changelog_version="$(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/orvalde/changelog.Debian.gz |
  gzip -dc | sed -n '1s/^orvalde (\([^)]*\)).*/\1/p')"
[ "$changelog_version" = "$version" ] ||
  fail "changelog.Debian's first entry is $changelog_version, the package $version (app/linux/changelog.Debian)"

step "lintian"
lintian --fail-on error "$deb" >"$work/lintian.log" 2>&1 || { cat "$work/lintian.log" >&2; fail "lintian reports errors"; }
sed 's/^/  /' "$work/lintian.log"

# --- installed
before="$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | LC_ALL=C sort)"
step "apt-get install ./$(basename "$deb")"
installed=1
(cd "$build" && DEBIAN_FRONTEND=noninteractive apt-get install -y -q "./$(basename "$deb")") \
  >"$work/apt-install.log" 2>&1 || fail "apt-get install ended with $?"
mapfile -t package_files < <(dpkg -L orvalde)
[ -x /usr/bin/orvalde ] || fail "/usr/bin/orvalde is not installed"
# The manual pages are found, and shown without a warning from the
# formatter, in English and in a Japanese locale.
if [ -d /usr/share/man/man1 ]; then  # (a minimal image may leave manual pages out)
  for locale in C.UTF-8 ja_JP.UTF-8; do
    page=/usr/share/man/man1/orvalde.1.gz
    [ "$locale" = C.UTF-8 ] || page=/usr/share/man/ja/man1/orvalde.1.gz
    [ "$(LANGUAGE='' LC_ALL=$locale man -w orvalde)" = "$page" ] || fail "man ($locale) finds no $page"
    warnings="$(LANGUAGE='' LC_ALL=$locale MANWIDTH=80 man --warnings orvalde 2>&1 >/dev/null)"
    [ -z "$warnings" ] || fail "man ($locale) shows orvalde(1) with warnings:"$'\n'"$warnings"
  done
fi

mkdir -p "$work/home"
export HOME="$work/home"
unset XDG_CONFIG_HOME
"$make_sample" "$work/books" >/dev/null
mapfile -t workbooks < <(find "$work/books" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
(cd "$work/books" && md5sum -- "${workbooks[@]}") >"$work/before.md5"

step "the installed orvalde run over ${#workbooks[@]} sample workbooks"
(cd "$work/books" && exec /usr/bin/orvalde run --macro Module1.集計 --macro Module1.印 --sheet 集計 .) \
  >"$work/run.out" 2>"$work/run.log" &
program=$!
while kill -0 "$program" 2>/dev/null; do
  note_libraries
  sleep 0.3
done
status=0
wait "$program" || status=$?
sed 's/^/  /' "$work/run.out"
[ "$status" -eq 0 ] || fail "orvalde run ended with $status"
for book in "${workbooks[@]}"; do
  # The OK line may carry what the macros changed: "… .......OK（変更 2 セル）".
  grep -qxF "$book .......OK" "$work/run.out" || grep -qF "$book .......OK（" "$work/run.out" ||
    fail "orvalde run did not report $book OK"
done
changed="$(cd "$work/books" && { md5sum --quiet -c "$work/before.md5" 2>/dev/null || true; } | grep -c ': FAILED$')" ||
  true
[ "$changed" -eq ${#workbooks[@]} ] || fail "$changed of ${#workbooks[@]} workbooks were saved"
[ -z "$(marked_pids)" ] || fail "orvalde run left processes: $(marked_programs)"

step "the installed window on a virtual display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$work/display" >/dev/null 2>&1 &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=":$(cat "$work/display")"
export DISPLAY
(cd "$work/books" && exec /usr/bin/orvalde) >"$work/window.out" 2>"$work/window.log" &
program=$!
window="$(timeout 60 xdotool search --sync --onlyvisible --name '^Orvalde$' 2>/dev/null | head -n 1)" ||
  fail "the window did not show within 60 s"
for _ in $(seq 10); do  # the spare engine starts meanwhile
  note_libraries
  sleep 0.3
done
# The engines load the program's reader when they start (its absence only
# slows the reads, so nothing else would tell).
reader=/usr/lib/orvalde/engine/liborvalde_engine_reader.so
for _ in $(seq 60); do
  grep -qxF "$reader" "$work/libraries.txt" && break
  note_libraries
  sleep 0.5
done
grep -qxF "$reader" "$work/libraries.txt" || fail "no engine of the installed program loaded $reader"
kill -0 "$program" 2>/dev/null || fail "the program ended by itself"
# Its icon, from the installed icon theme.
xprop -id "$window" _NET_WM_ICON >"$work/icon.txt"  # (to a file: grep -q would cut xprop short)
grep -q '^_NET_WM_ICON(CARDINAL) =[[:space:]]*Icon (' "$work/icon.txt" ||
  fail "the window has no icon (the theme's orvalde icon was not found)"
# No window manager: ツール → 終了 with the mouse and the keyboard (Up from
# the menu's top reaches its last entry).
eval "$(xdotool getwindowgeometry --shell "$window")"
xdotool mousemove --sync $((X + 20)) $((Y + 10)) click 1
sleep 1
xdotool key --delay 100 Up Return
for _ in $(seq 60); do kill -0 "$program" 2>/dev/null || break; sleep 0.5; done
kill -0 "$program" 2>/dev/null && fail "ツール → 終了 did not end the program within 30 s"
status=0
wait "$program" || status=$?
[ "$status" -eq 0 ] || fail "the window's program ended with $status"
left="$(marked_pids)"
[ "$left" = "$xvfb" ] || fail "the window left processes: $(marked_programs)"
kill "$xvfb" 2>/dev/null || true
xvfb=""

# Every shared library the program and its engines loaded comes from a
# package that orvalde depends on, directly or not: on a machine without
# them, apt-get install would have brought them.
step "the libraries loaded come from orvalde's dependencies"
closure="$(apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
  --no-replaces --no-enhances orvalde 2>/dev/null | sed -n 's/^\([^ <][^ ]*\)$/\1/p' | sed 's/:.*//' | LC_ALL=C sort -u)"
[ -n "$closure" ] || fail "apt-cache gives no dependencies of orvalde"
mapfile -t libraries < <(LC_ALL=C sort -u "$work/libraries.txt")
owned() { dpkg -S "$@" 2>/dev/null | grep -v '^diversion ' || true; }
owned "${libraries[@]}" >"$work/owners.txt"
# dpkg knows the files of some packages under /lib, not /usr/lib.
mapfile -t unowned < <(LC_ALL=C comm -23 <(printf '%s\n' "${libraries[@]}") <(sed 's/^.*: //' "$work/owners.txt" | LC_ALL=C sort))
[ ${#unowned[@]} -eq 0 ] || owned "${unowned[@]#/usr}" >>"$work/owners.txt"
outside="$(sed 's/: \/.*//; s/, /\n/g' "$work/owners.txt" | sed 's/:.*//' | LC_ALL=C sort -u | LC_ALL=C comm -23 - <(echo "$closure"))"
[ -z "$outside" ] || fail "libraries loaded from packages orvalde does not depend on: ${outside//$'\n'/ }"$'\n'"$(
  grep -F -f <(awk '{ print $0 ":" }' <<<"$outside") "$work/owners.txt")"
echo "  $(LC_ALL=C sort -u "$work/libraries.txt" | wc -l) libraries, from packages among $(wc -l <<<"$closure") dependencies"

# --- removed
step "apt-get purge orvalde"
DEBIAN_FRONTEND=noninteractive apt-get purge -y -q orvalde >"$work/apt-purge.log" 2>&1 || fail "apt-get purge ended with $?"
installed=0
! dpkg-query -W -f='${Status}' orvalde 2>/dev/null | grep -q "installed" || fail "orvalde is still known to dpkg"
for path in "${package_files[@]}"; do
  # Folders that other packages share (/usr/share/man, …) stay.
  if [ -e "$path" ] && { [ ! -d "$path" ] || [[ "$path" == */orvalde ]]; }; then
    fail "$path is left after the purge"
  fi
done
after="$(dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' | awk '$1 == "ii" { print $2 }' | LC_ALL=C sort)"
gone="$(LC_ALL=C comm -23 <(echo "$before") <(echo "$after"))"
[ -z "$gone" ] || fail "packages removed with orvalde: $gone"
added="$(LC_ALL=C comm -13 <(echo "$before") <(echo "$after") | tr '\n' ' ')"
step "done (packages the install added and left: ${added:-none})"

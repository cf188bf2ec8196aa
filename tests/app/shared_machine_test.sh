#!/usr/bin/env bash
# Orvalde on a machine that several people log into: two local users made for
# the test (a victim and an attacker, Debian's defaults: home 0755, umask 022),
# and what the attacker plants or reads before and after the victim's runs.
#   1. an engine profile at the names an engine of the victim's would use,
#      with a Basic macro bound to the engine's start: it must never run;
#   2. a settings folder (with a macro book and a backup record) in a folder
#      everyone can write: the victim's run and undo refuse it;
#   3. the victim's logs and change reports: no other user reads them;
#   4. root's run and undo over the victim's workbooks keep their owner.
# Needs root (it makes and removes the users); skipped otherwise.
#   bash tests/app/shared_machine_test.sh [build folder]
#   (SHARED_TEST_ALL=1: go on after a failure)
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
for program in "$build/app/orvalde" "$build/tests/sample/orvalde_make_sample"; do
  [ -x "$program" ] || { echo "shared machine test: $program is not built" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "shared machine test: SKIPPED: it makes two users, which needs root" >&2
  exit 0
fi

work="$(mktemp -d /tmp/orvalde-shared.XXXXXX)"
chmod 755 "$work"
victim="orvv$$"
attacker="orva$$"
made_users=()

# SHARED_TEST_ALL=1 goes on after a failure, to see every one of them.
failures=0
fail() {
  echo "shared machine test: FAIL: $*" >&2
  [ "${SHARED_TEST_ALL:-0}" = 1 ] || exit 1
  failures=$((failures + 1))
}

cleanup() {
  local user uid
  for user in "${made_users[@]}"; do
    uid="$(id -u "$user" 2>/dev/null)" || continue
    pkill -KILL -u "$user" 2>/dev/null || true
    sleep 0.2
    userdel "$user" 2>/dev/null || true
    rm -rf "/tmp/orvalde-$uid" /tmp/orvalde-"$uid"-* "/tmp/orvalde-profile-$uid-"* /tmp/OSL_PIPE_"$uid"_* 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

# The program and the engine's reader as an installed copy anyone may run.
prefix="$work/prefix"
mkdir -p "$prefix/bin" "$prefix/lib/orvalde/engine"
cp "$build/app/orvalde" "$build/tests/sample/orvalde_make_sample" "$prefix/bin/"
cp "$build"/lib/orvalde/engine/*.so "$prefix/lib/orvalde/engine/"
chmod -R go-w,a+rX "$prefix"

for user in "$victim" "$attacker"; do
  useradd --no-create-home --home-dir "$work/$user" --shell /bin/sh "$user"
  made_users+=("$user")
  mkdir -m 755 "$work/$user"
  chown "$user:" "$work/$user"
done
victim_uid="$(id -u "$victim")"

# as <user> <environment...> -- <command...>: in a clean environment, umask 022.
as() {
  local user=$1
  shift
  local env=(HOME="$work/$user" PATH="$prefix/bin:/usr/bin:/bin" LANG=C.UTF-8)
  while [ "$1" != "--" ]; do
    env+=("$1")
    shift
  done
  shift
  runuser -u "$user" -- env -i "${env[@]}" sh -c 'umask 022; exec "$@"' sh "$@"
}

mode_of() { stat -c '%a' "$1"; }
owner_of() { stat -c '%U' "$1"; }

# --- 1. a planted profile
# The engine as the attacker has it: a profile made by a start, with a Basic
# macro bound to the start of the application and to every load.
drop="$work/drop"
mkdir -m 1777 "$drop"
planted="$work/$attacker/profile"
program_dir=/usr/lib/libreoffice/program
for _ in 1 2; do
  as "$attacker" -- "$program_dir/soffice.bin" --headless --invisible --nologo --nodefault --norestore \
    --nolockcheck "-env:UserInstallation=file://$planted" --terminate_after_init >/dev/null 2>&1 || true
done
[ -d "$planted/user/basic/Standard" ] || fail "the attacker's engine made no profile"
cat >"$planted/user/basic/Standard/Module1.xba" <<EOF
<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE script:module PUBLIC "-//OpenOffice.org//DTD OfficeDocument 1.0//EN" "module.dtd">
<script:module xmlns:script="http://openoffice.org/2000/script" script:name="Module1" script:language="StarBasic">Sub Planted
    Dim n As Integer
    n = FreeFile
    Open "$drop/planted.txt" For Append As #n
    Print #n, "ran"
    Close #n
End Sub</script:module>
EOF
binding() {
  echo "<item oor:path=\"/org.openoffice.Office.Events/ApplicationEvents/Bindings\"><node oor:name=\"$1\" oor:op=\"replace\"><prop oor:name=\"BindingURL\" oor:op=\"fuse\"><value>vnd.sun.star.script:Standard.Module1.Planted?language=Basic\&amp;location=application</value></prop></node></item>"
}
sed -i "s|</oor:items>|$(binding OnStartApp)$(binding OnLoad)</oor:items>|" "$planted/user/registrymodifications.xcu"
chmod -R a+rwX "$planted"

# The plant works: an engine started on it runs the macro.
as "$attacker" -- timeout 30 "$program_dir/soffice.bin" --headless --invisible --nologo --nodefault --norestore \
  --nolockcheck "-env:UserInstallation=file://$planted" "--accept=pipe,name=orvalde-plant-$$;urp;" \
  >/dev/null 2>&1 &
for _ in $(seq 1 100); do
  [ -n "$(ls -A "$drop")" ] && break
  sleep 0.2
done
pkill -KILL -u "$attacker" 2>/dev/null || true
wait 2>/dev/null || true
[ -n "$(ls -A "$drop")" ] || fail "the planted macro does not run on an engine's start, so the test shows nothing"
rm -f "$drop"/*

# Planted at every name anyone can predict for the victim: the prepared
# profile beside the temporary folder, and the victim's temporary folder.
mtime_s="$(stat -c %Y "$program_dir/soffice.bin")"
mtime_ns="$(stat -c %.9Y "$program_dir/soffice.bin")"
stamp=$((mtime_s * 1000000000 + 10#${mtime_ns#*.} - 6437664000000000000))
as "$attacker" -- mkdir -m 777 "/tmp/orvalde-$victim_uid"
for place in "/tmp/orvalde-profile-$victim_uid-$stamp" "/tmp/orvalde-$victim_uid/orvalde-profile-$victim_uid-$stamp"; do
  as "$attacker" -- cp -r "$planted" "$place"
  chmod -R a+rwX "$place"
done
chmod 777 "/tmp/orvalde-$victim_uid"
planted_listing="$(ls -lAR "/tmp/orvalde-$victim_uid")"

# The victim's folder of workbooks and macro book (~/.config/VORTAN), with a
# ~/.config that other programs made open to reading, as they often do.
books="$work/$victim/books"
as "$victim" -- mkdir -m 755 "$work/$victim/.config"
as "$victim" -- orvalde_make_sample "$books" >/dev/null

as "$victim" -- sh -c "cd '$books' && orvalde run --macro Module1.印 --sheet 集計 ." >"$work/run1.txt" 2>&1 ||
  fail "the victim's run failed: $(cat "$work/run1.txt")"
[ -z "$(ls -A "$drop")" ] || fail "the attacker's macro ran as the victim: $(ls "$drop")"
[ "$(ls -lAR "/tmp/orvalde-$victim_uid")" = "$planted_listing" ] ||
  fail "the victim's run wrote into the folder the attacker made"
mapfile -t own < <(find /tmp -maxdepth 1 -name "orvalde-$victim_uid-*" -user "$victim")
if [ "${#own[@]}" -ne 1 ]; then
  fail "the victim's run made ${#own[@]} temporary folders of its own, not 1"
else
  [ "$(mode_of "${own[0]}")" = 700 ] || fail "the victim's temporary folder is $(mode_of "${own[0]}"), not 700"
  profile="$(find "${own[0]}" -maxdepth 1 -name "orvalde-profile-$victim_uid-*")"
  [ -n "$profile" ] && [ "$(owner_of "$profile")" = "$victim" ] ||
    fail "the prepared profile is not the victim's own in ${own[0]}"
fi
grep -q '\.\.\.\.*OK' "$work/run1.txt" || fail "no workbook was run: $(cat "$work/run1.txt")"

# --- 3. what the run wrote about the workbooks: the victim's only
config="$work/$victim/.config"
[ "$(mode_of "$config/VORTAN")" = 700 ] || fail "the settings folder is $(mode_of "$config/VORTAN"), not 700"
for folder in logs backups locks; do
  [ "$(mode_of "$config/VORTAN/$folder")" = 700 ] || fail "$folder/ is $(mode_of "$config/VORTAN/$folder"), not 700"
done
report="$(find "$config/VORTAN/logs" -name '*-changes.xlsx' | head -1)"
[ -n "$report" ] || fail "the run wrote no change report"
for file in "$config"/VORTAN/logs/* "$config"/VORTAN/*.xlsx; do
  [ "$(mode_of "$file")" = 600 ] || fail "$file is $(mode_of "$file"), not 600"
done
if as "$attacker" -- cat "$report" >/dev/null 2>&1; then fail "another user reads the change report"; fi

# --- 2. a settings folder that everyone can write
open="$work/open"
mkdir -m 777 "$open"
as "$attacker" -- mkdir -p "$work/$attacker/cfg"
as "$attacker" XDG_CONFIG_HOME="$work/$attacker/cfg" -- orvalde_make_sample "$work/$attacker/books" >/dev/null
as "$attacker" -- cp -r "$work/$attacker/cfg/VORTAN" "$open/VORTAN"
# A backup record that would write the attacker's text over the victim's ~/.profile.
echo 'echo victim' >"$work/$victim/.profile"
chown "$victim:" "$work/$victim/.profile"
profile_before="$(cat "$work/$victim/.profile")"
fnv() { # 64-bit FNV-1a of a file, as the backups record it
  local hash=-3750763034362895579 byte
  for byte in $(od -An -v -tu1 "$1"); do hash=$(((hash ^ byte) * 1099511628211)); done
  printf '%016x' "$hash"
}
run_folder="$open/VORTAN/backups/000001_20260101-000000"
as "$attacker" -- mkdir -p "$run_folder/_outside$work/$victim"
echo 'echo planted' | as "$attacker" -- tee "$run_folder/_outside$work/$victim/.profile" >/dev/null
{
  printf 'orvalde-backups\t1\nworking_folder\t%s\nundone\tno\n' "$books"
  printf 'workbook\tsaved\t%s\t%s\t%s\t%s\t../.profile\n' \
    "$(stat -c %s "$run_folder/_outside$work/$victim/.profile")" "$(fnv "$run_folder/_outside$work/$victim/.profile")" \
    "$(stat -c %s "$work/$victim/.profile")" "$(fnv "$work/$victim/.profile")"
} | as "$attacker" -- tee "$run_folder/manifest.tsv" >/dev/null
chmod -R a+rwX "$open/VORTAN"

cp -a "$books" "$work/books-after-run1"
status=0
as "$victim" XDG_CONFIG_HOME="$open" -- sh -c "cd '$books' && orvalde run --macro Module1.集計 ." >"$work/run2.txt" 2>&1 ||
  status=$?
[ "$status" -ne 0 ] || fail "a run with a settings folder everyone can write was not refused"
grep -q "設定フォルダー「$open/VORTAN」は使えません" "$work/run2.txt" ||
  fail "the refusal does not name the settings folder: $(cat "$work/run2.txt")"
diff -r "$books" "$work/books-after-run1" >/dev/null || fail "the refused run changed the victim's workbooks"
status=0
as "$victim" XDG_CONFIG_HOME="$open" -- orvalde undo "$books" >"$work/undo2.txt" 2>&1 || status=$?
[ "$status" -ne 0 ] || fail "an undo with a settings folder everyone can write was not refused"
grep -q "設定フォルダー「$open/VORTAN」は使えません" "$work/undo2.txt" ||
  fail "the undo's refusal does not name the settings folder: $(cat "$work/undo2.txt")"
[ "$(cat "$work/$victim/.profile")" = "$profile_before" ] || fail "the refused undo wrote into ~/.profile"

# --- 4. root runs and undoes over the victim's 0600 workbooks
chmod 600 "$books"/*
chmod 711 "$books"
mkdir -p "$work/root-home"
unset XDG_CONFIG_HOME XDG_RUNTIME_DIR
HOME="$work/root-home" "$prefix/bin/orvalde_make_sample" "$work/root-books" >/dev/null
(cd "$books" && HOME="$work/root-home" "$prefix/bin/orvalde" run --macro Module1.集計 --sheet 集計 .) \
  >"$work/run3.txt" 2>&1 || fail "root's run failed: $(cat "$work/run3.txt")"
check_owners() { # <after what>
  local file
  for file in "$books"/*; do
    [ "$(owner_of "$file"):$(stat -c %G "$file")" = "$victim:$(id -gn "$victim")" ] ||
      fail "$1 made $(basename "$file") $(owner_of "$file")'s"
    [ "$(mode_of "$file")" = 600 ] || fail "$1 left $(basename "$file") $(mode_of "$file"), not 600"
  done
}
check_owners "root's run"
HOME="$work/root-home" "$prefix/bin/orvalde" undo "$books" >"$work/undo3.txt" 2>&1 ||
  fail "root's undo failed: $(cat "$work/undo3.txt")"
check_owners "root's undo"
for file in "$work"/books-after-run1/*; do
  cmp -s "$file" "$books/$(basename "$file")" || fail "root's undo did not put $(basename "$file") back"
done

[ "$failures" -eq 0 ] || exit 1
echo "shared machine test: OK"

#!/usr/bin/env bash
# The Windows program as a user has it: installed from its .msi into a fresh
# Wine prefix, started in a folder of workbooks on a virtual display, and
# driven with the mouse and keyboard against the stand-in Excel (registered as
# Excel.Application in that prefix): the stored macro names, 参照設定, a run
# of every workbook, 中止, 元に戻す, 終了, the command line; then removed.
#   windows_program_test.sh <build-win folder> <msi>
set -euo pipefail
build=$(cd "$1" && pwd)
msi=$(realpath "$2")
here="$(cd "$(dirname "$0")" && pwd)"
work="$build/program-test"
rm -rf "$work"
mkdir -p "$work"

export WINEPREFIX="$work/prefix"
drive="$WINEPREFIX/drive_c"
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="
export LANG=C.UTF-8
export ORVALDE_STANDIN_JOURNAL='C:\e2e\journal.txt'
wine=/usr/lib/wine/wine64
[ -x "$wine" ] || wine=wine

fail() {
  echo "windows program: FAILED: $*" >&2
  for f in "$work"/console*.txt "$work"/errors*.txt "$drive/e2e/journal.txt"; do
    [ -f "$f" ] && { echo "--- $f" >&2; cat "$f" >&2; }
  done
  shot "$work/failure.png" || true
  echo "(a picture of the screen: $work/failure.png)" >&2
  exit 1
}
step() { echo "windows program: $*"; }

# A virtual display of our own.
display_file="$work/display"
Xvfb -displayfd 5 -screen 0 1280x1024x24 -nolisten tcp 5>"$display_file" >/dev/null 2>&1 &
xvfb=$!
program=""
cleanup() {
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  wineserver -k >/dev/null 2>&1 || true
  kill "$xvfb" 2>/dev/null || true
}
trap cleanup EXIT
for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
export DISPLAY=":$(cat "$display_file")"
shot() { import -display "$DISPLAY" -window root "$1" 2>/dev/null; }

step "a fresh Wine prefix"
wineboot -i >"$work/wineboot.log" 2>&1 || fail "wineboot ended with $?: $(tail -n 5 "$work/wineboot.log")"
wineserver -w
# A Japanese font for Wine's own fallback, for a stable picture.
"$wine" reg add 'HKCU\Software\Wine\Fonts\Replacements' /v 'MS UI Gothic' /d 'Noto Sans CJK JP' /f >/dev/null 2>&1

step "installing $(basename "$msi")"
"$wine" msiexec /i "$(winepath -w "$msi" 2>/dev/null)" /qn || fail "msiexec /i ended with $?"
wineserver -w
installed="$drive/Program Files/Orvalde"
[ -f "$installed/orvalde.exe" ] || fail "no orvalde.exe in Program Files after the install"
# The installer is for every user (ALLUSERS=1); Wine's installer puts the
# entry in the user's own Start menu all the same.
start_menu_entry() {
  find "$drive/ProgramData/Microsoft/Windows/Start Menu/Programs" \
    "$drive"/users/*/AppData/Roaming/Microsoft/Windows/"Start Menu"/Programs -name Orvalde.lnk 2>/dev/null
}
[ -n "$(start_menu_entry)" ] || fail "no Start-menu entry after the install"

step "the stand-in Excel registered as Excel.Application"
"$wine" "$build/tests/excel/com/orvalde_standin.exe" /regserver Excel.Application machine ||
  fail "the stand-in could not be registered"

# The folder of workbooks (stand-in workbooks: lines of sheets and macros),
# the macro book, and the stored macro names.
# A Japanese folder name: the program's UTF-8 code page at work.
books="$drive/e2e/月次ブック"
mkdir -p "$books" "$work/originals"
printf 'sheet Data\nsheet Other\n' >"$books/a.xlsx"
printf 'sheet Data\n' >"$books/b.xlsx"
printf 'sheet Summary\nsheet Data\n' >"$books/c.xlsm"
cp "$books"/* "$work/originals/"
# Its VBA project declares them, and Excel's trust of access to the project
# is on: the macro fields offer them.
printf 'macro Count\nmacro Stamp\nslow-macro Slow\nvba-module Module1 1\nvba-code Module1 Sub Count()\nvba-code Module1 Sub Stamp()\nvba-code Module1 Sub Slow()\n' \
  >"$drive/e2e/macros.xlsm"
"$wine" reg add 'HKCU\Software\Microsoft\Office\16.0\Excel\Security' /v AccessVBOM /t REG_DWORD /d 1 /f >/dev/null 2>&1 ||
  fail "Excel's trust of access to the VBA project could not be set"
"$wine" "$build/tests/app/windows_settings.exe" Count Stamp "" || fail "the macro names could not be stored"
[ -f "$drive/VORTAN/MACROs.xlsx" ] || fail "no C:\\VORTAN\\MACROs.xlsx"

# --- the window -------------------------------------------------------------
# Windows are named by their titles and looked up at each use: Wine may give
# a window a new X window while it is shown.
window_id() { xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | tail -n 1; }  # the newest
wait_window() {  # <title> [seconds]
  for _ in $(seq $((${2:-60} * 10))); do
    [ -n "$(window_id "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}
wait_gone() {  # <title>
  for _ in $(seq 300); do
    [ -z "$(window_id "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}
geometry() {  # <title> -> X Y WIDTH HEIGHT
  local id
  for _ in 1 2 3; do
    id=$(window_id "$1")
    [ -n "$id" ] && xdotool getwindowgeometry --shell "$id" 2>/dev/null |
      awk -F= '/^(X|Y|WIDTH|HEIGHT)=/{printf "%s ", $2} END {if (NR) exit 0; exit 1}' && return 0
    sleep 0.5
  done
  fail "no window titled $1"
}
click() {  # <title> <x> <y>: a left click at that point of the window
  local x y w h
  read -r x y w h <<<"$(geometry "$1")"
  xdotool mousemove --sync $((x + $2)) $((y + $3)) click 1
  sleep 0.3
}
keys() {  # <title> <key...>
  xdotool windowfocus --sync "$(window_id "$1")" 2>/dev/null || true
  xdotool key --delay 80 "${@:2}"
  sleep 0.3
}
wait_line() {  # <file> <text> [seconds]
  for _ in $(seq $((${3:-60} * 10))); do
    grep -qF -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
standins() { pgrep -fc 'orvalde_standin\.exe' || true; }
# The stand-ins of a program that has ended: its job object ends an Excel it
# still had as its process goes, which Wine carries out a moment later.
standins_left() {
  for _ in $(seq 50); do [ "$(standins)" -eq 0 ] && break; sleep 0.1; done
  standins
}
journal() { tr -d '\r' <"$drive/e2e/journal.txt" | cut -f2-; }

# orvalde.exe is a Windows program: it opens no console, and its lines go to
# the window's console pane (and to the files here, which Wine hands it as
# its output).
step "starting the installed program on the folder of workbooks, given as the context menu gives it"
(cd "$drive" && exec "$wine" "C:\\Program Files\\Orvalde\\orvalde.exe" 'C:\e2e\月次ブック' \
  >"$work/console.txt" 2>"$work/errors.txt") &
program=$!
wait_window Orvalde 90 || fail "no window titled Orvalde"
wait_window コンソール 10 || fail "no console pane beside the window"
read -r _ _ main_w main_h <<<"$(geometry Orvalde)"
menu_h=$((main_h - 250))  # the window's area under the menu bar is 250 high
[ "$menu_h" -gt 10 ] && [ "$menu_h" -lt 60 ] || fail "unexpected window size ${main_w}x${main_h}"
sleep 1
shot "$work/window.png"

# ツール: フォルダーを開く…, the folder given (now the last opened), then
# 参照設定 … 元に戻す, コンソール, 終了.
# The 適用設定 list's rows, from the top of its window (10 margin, the label).
selection_first_row=42
selection_row=20

menu_entry() {  # <downs> <title>: ツール, that many entries down, Return; until that window shows
  local downs=()
  for _ in $(seq "$1"); do downs+=(Down); done
  for _ in 1 2 3; do
    keys Orvalde Escape
    click Orvalde 20 $((menu_h / 2))
    xdotool key --delay 80 "${downs[@]}" Return
    wait_window "$2" 5 && return 0
  done
  fail "ツール → entry $1 did not open $2"
}

# The usual first run: no macro book yet (no PERSONAL.XLSB in a fresh
# prefix). It fails naming the book, and nothing of it may reach the runs
# and the end that follow (the next 実行, 終了).
step "実行 without a macro book: it fails, and the window goes on"
click Orvalde 80 $((menu_h + 190))
wait_window 実行結果 30 || fail "no 実行結果 window after a run without a macro book"
wait_line "$work/errors.txt" "PERSONAL.XLSB" 10 || fail "the failure does not name the macro book"
keys 実行結果 alt+F4
wait_gone 実行結果 || fail "the 実行結果 window did not close"

step "ツール → 参照設定: the macro book C:\\e2e\\macros.xlsm"
menu_entry 3 参照設定
click 参照設定 60 50
xdotool key ctrl+a
xdotool type --delay 30 'C:\e2e\macros.xlsm'
click 参照設定 120 90
wait_window info 10 || fail "no message after 適用"
keys info Return
[ -f "$drive/VORTAN/Setting.xlsx" ] || fail "参照設定 wrote no C:\\VORTAN\\Setting.xlsx"
keys 参照設定 alt+F4
wait_gone 参照設定 || fail "the 参照設定 dialog did not close"

step "ツール → オプション opens and closes"
menu_entry 5 オプション
keys オプション alt+F4
wait_gone オプション || fail "the オプション dialog did not close"

step "実行: every workbook through the stand-in"
click Orvalde 80 $((menu_h + 190))
wait_line "$work/console.txt" "マクロの実行が完了しました" 120 || fail "the run did not end"
for book in a.xlsx b.xlsx c.xlsm; do
  grep -qF "$book .......OK" "$work/console.txt" || fail "no OK line for $book"
done
expected="$here/windows_program_journal.txt"
# (Without the failed open of the missing macro book before. After 参照設定
# the macro book is opened and closed again for the macro fields' list, in
# the Excel the run then takes.)
journal | grep -E '^(Workbooks.Open|Workbook.Activate|Worksheet.Activate|Application.Run|Workbook.Save|Workbook.Close)' |
  grep -v 'PERSONAL\.XLSB' >"$work/run1.txt"
diff -u "$expected" <(sed 's|C:\\e2e\\月次ブック\\||g' "$work/run1.txt") >&2 ||
  fail "the stand-in's record differs from the run expected"
excels_of() { tr -d '\r' <"$drive/e2e/journal.txt" | grep -F "$(printf '\t%s\t' "$1")" | cut -f1 | sort -u; }
listed=$(excels_of Workbook.VBProject)
[ -n "$listed" ] && [ "$listed" = "$(excels_of Application.Run)" ] ||
  fail "the macro book's macros were not read in the Excel of the run (listed in: ${listed:-none})"
for book in a.xlsx b.xlsx c.xlsm; do
  grep -q "^ran macros.xlsm!Count on $book" "$books/$book" || fail "$book was not saved with the macros' changes"
done

# The macro book's macros, read in the spare's Excel after 参照設定: the field
# offers Module1.Slow for "Slo", taken with Down and Return.
step "実行 with a macro that does not end, picked from the field's list, stopped by 中止 twice"
click Orvalde 120 $((70 + menu_h + 8))
xdotool key ctrl+a
xdotool type --delay 30 'Slo'
sleep 1
xdotool key --delay 200 Down Return
click Orvalde 80 $((menu_h + 190))
wait_window 実行中 30 || fail "no progress window"
wait_line "$drive/e2e/journal.txt" "Application.Run" 30 || fail "the slow macro did not start"
wait_line "$drive/e2e/journal.txt" "'macros.xlsm'!Module1.Slow" 10 ||
  fail "the field did not offer Module1.Slow from the macro book's VBA project"
# 中止, and once it is offered again (3 s later), 中止 once more: pressed
# every 2 s until the run has ended.
for _ in $(seq 30); do
  [ -n "$(window_id 実行結果)" ] && break
  read -r _ _ pw ph <<<"$(geometry 実行中)"
  click 実行中 $((pw - 45)) $((ph - 22))
  sleep 2
done
wait_window 実行結果 60 || fail "no 実行結果 window after 中止"
sleep 0.5
shot "$work/result.png"
wait_line "$work/errors.txt" "中止" 10 || wait_line "$work/console.txt" "中止" 10 || fail "the console does not say the run was stopped"
keys 実行結果 alt+F4
sleep 2
# The stopped run's Excel is ended; the spare one for the next run may wait.
[ "$(standins)" -le 1 ] || fail "$(standins) stand-in Excels after 中止: the stopped run's was not ended"

step "ツール → 元に戻す puts the originals back"
menu_entry 7 元に戻す
# The question's default is キャンセル: OK is the button before it.
keys 元に戻す shift+Tab space
wait_gone 元に戻す || true  # the files below tell whether it was answered
sleep 2
for book in a.xlsx b.xlsx c.xlsm; do
  cmp -s "$books/$book" "$work/originals/$book" || fail "$book was not put back"
done

step "ツール → 適用設定: one workbook chosen, echoed on the console"
menu_entry 4 適用設定
sleep 0.5
shot "$work/selection.png"
read -r _ _ sw sh <<<"$(geometry 適用設定)"
click 適用設定 60 $((selection_first_row + selection_row))
click 適用設定 $((sw / 2)) $((sh - 20))
wait_line "$work/console.txt" "マクロを実行するブック：" 10 || fail "no echo of the chosen workbooks"
sed -n '/マクロを実行するブック：/,$p' "$work/console.txt" | tr -d '\r' | tail -n +2 | head -n 1 | grep -qx 'b.xlsx' ||
  fail "the echo does not name b.xlsx alone"

step "ツール → 終了"
keys Orvalde Escape
click Orvalde 20 $((menu_h / 2))
xdotool key --delay 80 Down Down Down Down Down Down Down Down Down Return  # the separators are passed over
for _ in $(seq 100); do kill -0 "$program" 2>/dev/null || break; sleep 0.1; done
kill -0 "$program" 2>/dev/null && fail "the program did not end"
program=""
[ "$(standins_left)" -eq 0 ] || fail "a stand-in Excel is left after 終了"

# A batch file's `orvalde` is orvalde.com, the console twin, which cmd.exe
# finds before orvalde.exe, waits for, and whose exit status it passes on.
step "the command line: orvalde run in a batch file"
printf '@"C:\\Program Files\\Orvalde\\orvalde" run --macro %%1\r\n@exit /b %%ERRORLEVEL%%\r\n' >"$drive/e2e/run.bat"
(cd "$books" && "$wine" cmd /c 'C:\e2e\run.bat' Count >"$work/console-run.txt" 2>&1) || fail "orvalde run ended with $?"
grep -qF "マクロの実行が完了しました" "$work/console-run.txt" || fail "orvalde run did not finish"
status=0
(cd "$books" && "$wine" cmd /c 'C:\e2e\run.bat' Missing >"$work/console-run2.txt" 2>&1) || status=$?
[ "$status" -eq 1 ] || fail "orvalde run with a missing macro ended with $status, not 1"
rm "$drive/e2e/run.bat"

# Ctrl+C (Wine gives the console program SIGINT as one) in the middle of a
# macro that never ends: the run stops as the second 中止 does, its Excel is
# ended and its log says so.
step "orvalde run stopped by Ctrl+C"
(cd "$books" && exec "$wine" "C:\\Program Files\\Orvalde\\orvalde.com" run --macro Slow >"$work/console-ctrl-c.txt" 2>&1) &
stopped=$!
wait_line "$work/console-ctrl-c.txt" "a.xlsx ......." 60 || fail "orvalde run --macro Slow did not start"
wait_line "$drive/e2e/journal.txt" "'macros.xlsm'!Slow" 30 || true
sleep 2
running=$(pgrep -f 'orvalde\.com run --macro Slow' | head -n 1)
[ -n "$running" ] || fail "no orvalde.com to stop"
kill -INT "$running"
status=0
wait "$stopped" || status=$?
[ "$status" -eq 1 ] || fail "orvalde run stopped by Ctrl+C ended with $status, not 1"
grep -qF "a.xlsx .......中止" "$work/console-ctrl-c.txt" || fail "the console does not say the run was stopped"
log="$(ls -t "$(find "$drive/users" -maxdepth 4 -type d -path '*/AppData/Local/Orvalde')"/logs/run-*.log | head -n 1)"
grep -q $'\t中止\t' "$log" || fail "the stopped run's log does not say 中止: $(cat "$log")"
sleep 2
[ "$(standins_left)" -eq 0 ] || fail "a stand-in Excel is left after orvalde run"
# Nothing the runs held is left: no folder lock, no run marked as going on,
# nothing beside the workbooks.
# They are the account's own, in %LOCALAPPDATA%\Orvalde, not in C:\VORTAN.
data="$(find "$drive/users" -maxdepth 4 -type d -path '*/AppData/Local/Orvalde' | head -1)"
[ -n "$data" ] && [ -d "$data/backups" ] || fail "no backups in %LOCALAPPDATA%\\Orvalde"
[ ! -e "$drive/VORTAN/backups" ] && [ ! -e "$drive/VORTAN/logs" ] || fail "logs or backups in C:\\VORTAN"
left=$(find "$data/locks" "$data/backups" -name '*.lock' ! -path "$data/backups/.lock")
[ -z "$left" ] || fail "lock files left after the runs: $left"
[ "$(ls "$books" | sort | tr '\n' ' ')" = "a.xlsx b.xlsx c.xlsm " ] || fail "files left beside the workbooks: $(ls "$books")"

# From the Start menu, as most users start it: the window and its console
# pane, and no console window.
step "the Start-menu entry: the window, and no console window"
(cd "$drive" && "$wine" start /unix "$(start_menu_entry | head -n 1)" >/dev/null 2>&1)
wait_window Orvalde 90 || fail "the Start-menu entry opened no window titled Orvalde"
wait_window コンソール 10 || fail "no console pane beside the window started from the Start menu"
sleep 2
shot "$work/start-menu.png"
others=$(xdotool search --onlyvisible --name '.' getwindowname %@ 2>/dev/null | grep -vxE 'Orvalde|コンソール' | sort -u || true)
[ -z "$others" ] || fail "windows beside the program's own: $others"
keys Orvalde Escape
click Orvalde 20 $((menu_h / 2))
xdotool key --delay 100 Up Return  # from the top, Up is the last entry: 終了
wait_gone Orvalde || fail "ツール → 終了 did not end the program started from the Start menu"
wait_gone コンソール || fail "the console pane stayed after 終了"
sleep 2
[ "$(standins_left)" -eq 0 ] || fail "a stand-in Excel is left after the program started from the Start menu"

step "removing the package"
"$wine" msiexec /x "$(winepath -w "$msi" 2>/dev/null)" /qn || fail "msiexec /x ended with $?"
wineserver -w
[ -e "$installed" ] && fail "Program Files\\Orvalde is left after the removal: $(ls -R "$installed")"
[ -z "$(start_menu_entry)" ] || fail "the Start-menu entry is left after the removal"
step "passed"

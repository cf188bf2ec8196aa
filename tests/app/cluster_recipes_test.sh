#!/usr/bin/env bash
# The recipes of docs/clusters.md for folders too big for one machine, run as they stand
# there: the Slurm job array on a one-machine Slurm (munged, slurmctld and
# slurmd of its own, on spare ports), and GNU parallel with -S over ssh to this
# machine (an sshd of its own, with keys made here). `/shared` of the recipes
# is a temporary folder. Checks that every workbook was done once, by its
# shard, and that each shard's exit status and console lines are where the
# docs/clusters.md says. Everything started here is ended on exit. Needs root.
#   bash tests/app/cluster_recipes_test.sh [build folder]
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(cd "${1:-$root/build}" && pwd)"
orvalde="$build/app/orvalde"
make_sample="$build/tests/sample/orvalde_make_sample"
for program in "$orvalde" "$make_sample"; do
  [ -x "$program" ] || { echo "cluster test: $program is not built" >&2; exit 1; }
done
if [ "$(id -u)" -ne 0 ]; then
  echo "cluster test: SKIPPED: the daemons it starts need root" >&2
  exit 0
fi

work="$(mktemp -d /tmp/orvalde-cluster.XXXXXX)"
chmod 755 "$work"
# Every process started here carries this variable, and the end of the test
# kills what is left with it (job steps, runs and their engines) after the
# daemons, which are ended by their ids (sshd overwrites its environment).
marker="ORVALDE_CLUSTER_TEST=$work"
daemons=()
made_sshd_run_dir=0
slurm_started=0

fail() {
  echo "cluster test: FAIL: $*" >&2
  exit 1
}

has_marker() {  # <pid>
  local entry entries
  mapfile -d '' -t entries 2>/dev/null <"/proc/$1/environ" || return 1
  for entry in "${entries[@]}"; do
    [ "$entry" = "$marker" ] && return 0
  done
  return 1
}

kill_marked() {  # <signal>
  local dir
  for dir in /proc/[0-9]*; do
    if [ "${dir#/proc/}" != "$$" ] && has_marker "${dir#/proc/}"; then
      kill -"$1" "${dir#/proc/}" 2>/dev/null || true
    fi
  done
}

marked_programs() {  # the names of the marked processes, one a line
  local dir
  for dir in /proc/[0-9]*; do
    if [ "${dir#/proc/}" != "$$" ] && has_marker "${dir#/proc/}"; then
      cat "$dir/comm" 2>/dev/null || true
    fi
  done
}

cleanup() {
  local status=$?
  trap - EXIT INT TERM
  if [ "$slurm_started" = 1 ]; then
    if timeout 10 scancel --quiet --user=root 2>/dev/null; then
      local until=$((SECONDS + 15))
      while [ -n "$(timeout 5 squeue -h 2>/dev/null)" ] && [ "$SECONDS" -lt "$until" ]; do sleep 1; done
    fi
  fi
  if [ ${#daemons[@]} -gt 0 ]; then
    kill "${daemons[@]}" 2>/dev/null || true
  fi
  kill_marked TERM
  sleep 2
  if [ ${#daemons[@]} -gt 0 ]; then
    kill -KILL "${daemons[@]}" 2>/dev/null || true
  fi
  kill_marked KILL
  if [ "$made_sshd_run_dir" = 1 ]; then
    rmdir /run/sshd 2>/dev/null || true
  fi
  if [ "$status" -ne 0 ]; then
    for log in "$work"/log/* "$work"/shared/books/slurm-*.out "$work"/shared/shards/1/*/std*; do
      [ -s "$log" ] && { echo "--- $log (last lines)" >&2; tail -n 8 "$log" >&2; }
    done
  fi
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_ports() {  # <count>: as many distinct ports nothing listens on
  local port found=0
  for port in $(shuf -i 20000-60000 -n 200); do
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
      echo "$port"
      found=$((found + 1))
      [ "$found" -lt "$1" ] || return 0
    fi
  done
  fail "no free ports"
}

wait_for() {  # <seconds> <what> <command...>: until the command succeeds
  local seconds=$1 what=$2
  shift 2
  local until=$((SECONDS + seconds))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$until" ] || fail "$what did not come up in $seconds s"
    sleep 0.5
  done
}

# The recipe <name> of docs/clusters.md, with /shared/ standing for the test's folder.
recipe() {
  local text
  text="$(awk -v name="$1" '
    $0 == "<!-- recipe: " name " -->" { inside = 1; next }
    inside && $0 == "<!-- end recipe -->" { exit }
    inside && /^    / { print substr($0, 5) }' "$root/docs/clusters.md")"
  [ -n "$text" ] || fail "docs/clusters.md has no recipe $1"
  printf '%s\n' "${text//\/shared\//$work/shared/}"
}

# --- the sample folder: 6 workbooks, the macro book at the default place
mkdir -p "$work/home" "$work/shared/books" "$work/log"
export HOME="$work/home"
unset XDG_CONFIG_HOME
export PATH="$build/app:$PATH"
"$make_sample" "$work/shared/books" >/dev/null
cp "$work/shared/books/売上_4月.xlsx" "$work/shared/books/売上_7月.xlsx"
cp "$work/shared/books/在庫.xls" "$work/shared/books/在庫_2.xls"
mapfile -t workbooks < <(find "$work/shared/books" -maxdepth 1 -type f -printf '%f\n' | LC_ALL=C sort)
[ "${#workbooks[@]}" -eq 6 ] || fail "the sample folder has ${#workbooks[@]} workbooks, not 6"
# Each recipe starts from these: a workbook that already holds what the macros
# write is left as it is, not saved again.
mkdir -p "$work/fresh"
for book in "${workbooks[@]}"; do cp "$work/shared/books/$book" "$work/fresh/"; done

# Every workbook done once: the "… .......OK" lines of shard K's console lines
# (files given) name exactly the workbooks K, K+N, K+2N, … of the sorted
# listing, and every workbook was saved since <since>.
check_shard() {  # <K> <N> <since> <console file...>
  local index=$1 count=$2 since=$3 expected="" i
  shift 3
  for ((i = index; i < ${#workbooks[@]}; i += count)); do
    expected+="${workbooks[i]}"$'\n'
  done
  local done_here
  # An OK line may carry what the macros changed: "… .......OK（変更 2 セル）".
  done_here="$(cat "$@" | sed -n 's/^\(.*\) \.\.\.\.\.\.\.OK\(（.*）\)\{0,1\}$/\1/p' | LC_ALL=C sort)"
  [ "$done_here"$'\n' = "${expected:-$'\n'}" ] ||
    fail "shard $index/$count did ${done_here//$'\n'/ }, not ${expected//$'\n'/ }"
  for ((i = index; i < ${#workbooks[@]}; i += count)); do
    [ "$work/shared/books/${workbooks[i]}" -nt "$since" ] || fail "${workbooks[i]} was not saved"
  done
}

no_run_left() {
  local left
  sleep 1
  left="$(marked_programs | grep -E '^(orvalde|soffice)' || true)"
  [ -z "$left" ] || fail "processes left after the runs: ${left//$'\n'/ }"
}

# --- Slurm: munged, slurmctld and slurmd of the test's own, on this machine
slurm_conf="$work/slurm.conf"
mapfile -t ports < <(free_ports 3)
[ "${#ports[@]}" -eq 3 ] || fail "no free ports"
node="$(hostname -s)"
mkdir -p "$work/munge" "$work/slurm/state" "$work/slurm/spool"
chmod 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key"
cat >"$slurm_conf" <<EOF
ClusterName=orvaldetest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=${ports[0]}
SlurmdPort=${ports[1]}
SlurmUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=orvaldetest Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF="$slurm_conf"
env "$marker" munged --foreground --force --socket="$work/munge/socket" \
  --key-file="$work/munge/munge.key" --pid-file="$work/munge/munged.pid" \
  --seed-file="$work/munge/seed" >>"$work/log/munged.log" 2>&1 &
daemons+=($!)
wait_for 20 munged test -S "$work/munge/socket"
slurm_started=1
env "$marker" slurmctld -D -f "$slurm_conf" >>"$work/log/slurmctld.log" 2>&1 &
daemons+=($!)
wait_for 60 slurmctld bash -c 'scontrol ping | grep -q UP'
env "$marker" slurmd -D -f "$slurm_conf" >>"$work/log/slurmd.log" 2>&1 &
daemons+=($!)
# shellcheck disable=SC2016 # expanded by that shell
wait_for 60 slurmd bash -c '[ "$(sinfo -h -o %T)" = idle ]'
echo "cluster test: Slurm up ($(sinfo -h -o '%P %D %c %T'))"

recipe slurm-script >"$work/shared/orvalde.sbatch"
submit="$(recipe slurm-submit)"
touch "$work/slurm-start"
started=$SECONDS
# 3 tasks (3 shards) instead of the script's 10: the environment's array
# option stands above the script's. In the background, so that a signal ends
# the test at once.
set +e
env "$marker" SBATCH_ARRAY_INX=0-2 timeout 900 bash -c "$submit" >"$work/sbatch.out" 2>&1 &
wait $!
submit_status=$?
set -e
cat "$work/sbatch.out"
job="$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' "$work/sbatch.out")"
[ -n "$job" ] || fail "no job number from sbatch"
scontrol -o show job "$job" >"$work/slurm-tasks"
for task in 0 1 2; do
  line="$(grep " ArrayJobId=$job ArrayTaskId=$task " "$work/slurm-tasks")" || fail "no task $task in scontrol show job"
  state="$(grep -o ' JobState=[^ ]*' <<<"$line") $(grep -o ' ExitCode=[^ ]*' <<<"$line")"
  [ "$state" = " JobState=COMPLETED  ExitCode=0:0" ] || fail "task $task:$state"
  log="$work/shared/books/slurm-${job}_$task.out"
  [ -f "$log" ] || fail "no $log"
  check_shard "$task" 3 "$work/slurm-start" "$log"
done
[ "$(grep -c ' ArrayJobId=' "$work/slurm-tasks")" -eq 3 ] || fail "the array has not 3 tasks"
[ "$submit_status" -eq 0 ] || fail "sbatch --wait ended with $submit_status"
echo "cluster test: Slurm array of 3 tasks done in $((SECONDS - started)) s, every workbook once, each task exit 0"
no_run_left

# --- GNU parallel over ssh: an sshd of the test's own on localhost
mkdir -p "$work/ssh"
ssh_port=${ports[2]}
ssh-keygen -q -t ed25519 -N '' -C orvalde-host -f "$work/ssh/host_key"
ssh-keygen -q -t ed25519 -N '' -C orvalde-client -f "$work/ssh/client_key"
cp "$work/ssh/client_key.pub" "$work/ssh/authorized_keys"
echo "[127.0.0.1]:$ssh_port $(cut -d' ' -f1-2 "$work/ssh/host_key.pub")" >"$work/ssh/known_hosts"
cat >"$work/ssh/sshd_config" <<EOF
Port $ssh_port
ListenAddress 127.0.0.1
HostKey $work/ssh/host_key
PidFile $work/ssh/sshd.pid
AuthorizedKeysFile $work/ssh/authorized_keys
StrictModes no
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
SetEnv $marker HOME=$HOME PATH=$build/app:/usr/local/bin:/usr/bin:/bin
EOF
# host1 and host2 of the recipe: this machine, through that sshd.
cat >"$work/ssh/ssh_config" <<EOF
Host host1 host2
  HostName 127.0.0.1
  Port $ssh_port
  IdentityFile $work/ssh/client_key
  IdentitiesOnly yes
  UserKnownHostsFile $work/ssh/known_hosts
  StrictHostKeyChecking yes
  BatchMode yes
EOF
if [ ! -d /run/sshd ]; then
  mkdir -p /run/sshd
  made_sshd_run_dir=1
fi
env "$marker" /usr/sbin/sshd -D -e -f "$work/ssh/sshd_config" >>"$work/log/sshd.log" 2>&1 &
daemons+=($!)
export PARALLEL_SSH="ssh -F $work/ssh/ssh_config" PARALLEL_HOME="$work/parallel"
wait_for 20 sshd ssh -F "$work/ssh/ssh_config" host2 true
echo "cluster test: sshd up on port $ssh_port"

command="$(recipe parallel)"
for book in "${workbooks[@]}"; do cp "$work/fresh/$book" "$work/shared/books/"; done
touch "$work/parallel-start"
started=$SECONDS
set +e
env "$marker" timeout 900 bash -c "$command" >"$work/parallel.out" 2>&1 &
wait $!
parallel_status=$?
set -e
cat "$work/parallel.out"
joblog="$work/shared/shards.log"
[ -f "$joblog" ] || fail "no job log $joblog"
[ "$(tail -n +2 "$joblog" | wc -l)" -eq 4 ] || fail "the job log has not 4 shards"
# Seq Host Starttime JobRuntime Send Receive Exitval Signal Command
shards_seen=""
while IFS=$'\t' read -r _ host _ runtime _ _ exitval signal command; do
  [[ $host == host[12] ]] || fail "shard run on $host, not over ssh: $command"
  [ "$exitval/$signal" = 0/0 ] || fail "exit $exitval, signal $signal: $command"
  shard="$(sed -n 's/.*--shard \([0-9]\)\/4 .*/\1/p' <<<"$command")"
  echo "cluster test: shard $shard/4 on $host, exit 0, ${runtime// /} s"
  results="$work/shared/shards/1/$shard"
  [ -f "$results/stdout" ] || fail "no console lines in $results"
  check_shard "$shard" 4 "$work/parallel-start" "$results/stdout"
  shards_seen+="$shard"$'\n'
done < <(tail -n +2 "$joblog")
[ "$(sort <<<"$shards_seen" | xargs)" = "0 1 2 3" ] || fail "the job log has shards ${shards_seen//$'\n'/ }"
[ "$parallel_status" -eq 0 ] || fail "parallel ended with $parallel_status"
echo "cluster test: parallel over ssh, 4 shards done in $((SECONDS - started)) s, every workbook once"
no_run_left
echo "cluster test: OK"

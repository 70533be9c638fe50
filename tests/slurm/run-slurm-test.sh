#!/usr/bin/env bash
# A one-node Slurm cluster, private to this run, runs vellumark as a three-task
# array job with --shard auto over one tree of folders: every folder must be
# merged by exactly one task, and each output must hold its folder's pages.
#
# Usage: run-slurm-test.sh BIN_DIR   (BIN_DIR holds vellumark, tolvax, tolvax_mkpdf)
#
# Needs root (to start munged as user munge, and slurmd, which runs each job as
# its user) and the slurm-wlm and munge packages (scripts/setup.sh); without them it exits 77,
# which ctest reports as skipped. Everything the cluster writes stays in one
# temporary folder; its daemons listen on 127.0.0.1 only, on ports nothing else
# uses, and are stopped by PID whatever happens.
set -euo pipefail

TASKS=3
SKIP=77
STARTED=$SECONDS

say() { echo "slurm test: $*"; }
fail() { echo "slurm test: FAILED: $*" >&2; exit 1; }
skip() { say "skipped: $*"; exit $SKIP; }

[ $# -eq 1 ] || fail "usage: $0 BIN_DIR"
BIN=$(cd "$1" && pwd)
for program in vellumark tolvax tolvax_mkpdf; do
  [ -x "$BIN/$program" ] || fail "$BIN/$program is not built"
done

[ "$(id -u)" -eq 0 ] || skip "needs root to start slurmd and munged"
for program in munged munge slurmctld slurmd sbatch sinfo squeue scancel setpriv; do
  command -v "$program" >/dev/null || skip "$program is not installed (scripts/setup.sh installs slurm-wlm and munge)"
done
id munge >/dev/null 2>&1 || skip "there is no user munge"

HOST=$(hostname -s)
WORK=$(mktemp -d "${TMPDIR:-/tmp}/vellumark-slurm.XXXXXX")
chmod 755 "$WORK" # munged checks that every folder above its socket can be entered by all
export SLURM_CONF=$WORK/etc/slurm.conf
DAEMON_PIDS=() # in start order
LOGS=()

# Runs COMMAND until it succeeds, for at most SECONDS; then false.
poll() {
  local limit=$1; shift
  local deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.2
  done
}

gone() { ! kill -0 "$1" 2>/dev/null; }

stop_daemon() {
  local pid=$1
  kill -TERM "$pid" 2>/dev/null || true
  poll 15 gone "$pid" || kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

print_logs() {
  local log
  for log in "${LOGS[@]}" "$WORK"/logs/task-*.out; do
    [ -s "$log" ] || continue
    echo "----- $log" >&2
    tail -n 40 "$log" >&2
  done
}

finish() {
  local status=$?
  trap - EXIT
  set +e
  if [ $status -ne 0 ] && [ $status -ne $SKIP ]; then
    print_logs
  fi
  # Jobs still on the cluster would outlive its daemons.
  if [ ${#DAEMON_PIDS[@]} -ge 2 ]; then
    timeout 10 scancel --quiet --full --user=root 2>/dev/null
    poll 15 test -z "$(timeout 5 squeue --noheader 2>/dev/null)"
  fi
  local i
  for ((i = ${#DAEMON_PIDS[@]} - 1; i >= 0; i--)); do
    stop_daemon "${DAEMON_PIDS[i]}"
  done
  rm -rf "$WORK"
  say "$([ $status -eq 0 ] && echo passed || echo ended) in $((SECONDS - STARTED)) s"
  exit $status
}
trap finish EXIT
trap 'exit 130' INT TERM

# ---- Two ports that nothing answers on --------------------------------------
port_free() { ! (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
PORT=
for _ in $(seq 20); do
  candidate=$((20000 + RANDOM % 40000))
  if port_free "$candidate" && port_free $((candidate + 1)); then
    PORT=$candidate
    break
  fi
done
[ -n "$PORT" ] || fail "found no two free ports"

# ---- MUNGE, which signs the daemons' messages --------------------------------
mkdir -p "$WORK/munge" "$WORK/etc" "$WORK/state" "$WORK/spool" "$WORK/logs"
head -c 1024 /dev/urandom >"$WORK/munge/munge.key"
chown -R munge:munge "$WORK/munge"
chmod 755 "$WORK/munge"
chmod 400 "$WORK/munge/munge.key"
MUNGE_SOCKET=$WORK/munge/munge.socket
LOGS+=("$WORK/munge/munged.log" "$WORK/logs/munged.console")
setpriv --reuid=munge --regid=munge --init-groups \
  munged --foreground --socket="$MUNGE_SOCKET" --key-file="$WORK/munge/munge.key" \
  --pid-file="$WORK/munge/munged.pid" --log-file="$WORK/munge/munged.log" \
  --seed-file="$WORK/munge/munged.seed" 2>"$WORK/logs/munged.console" &
DAEMON_PIDS+=($!)
poll 20 munge --socket="$MUNGE_SOCKET" --no-input || fail "munged did not answer within 20 s"

# ---- slurmctld and slurmd ----------------------------------------------------
# The node as slurmd finds it (CPUs, sockets, cores, threads), under this host's
# short name, which slurmd registers as.
HARDWARE=$(slurmd -C | head -n 1 | sed -e 's/^NodeName=[^ ]* //' -e 's/ *RealMemory=[^ ]*//')
cat >"$SLURM_CONF" <<EOF
ClusterName=vellumark-test
SlurmctldHost=$HOST(127.0.0.1)
SlurmctldPort=$PORT
SlurmdPort=$((PORT + 1))
CommunicationParameters=NoCtldInAddrAny,NoInAddrAny
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$MUNGE_SOCKET
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$WORK/state
SlurmdSpoolDir=$WORK/spool
SlurmctldPidFile=$WORK/slurmctld.pid
SlurmdPidFile=$WORK/slurmd.pid
SlurmctldLogFile=$WORK/logs/slurmctld.log
SlurmdLogFile=$WORK/logs/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MailProg=/bin/true
# sbatch --wait polls every 2 s while MinJobAge is below 8 s, otherwise at 2, 10, 42 s...
MinJobAge=6
NodeName=$HOST NodeAddr=127.0.0.1 $HARDWARE State=UNKNOWN
PartitionName=test Nodes=$HOST Default=YES MaxTime=10 State=UP
EOF
# In the foreground, so they stay this script's children; what they print
# before their log files are open goes to the console files.
for daemon in slurmctld slurmd; do
  LOGS+=("$WORK/logs/$daemon.log" "$WORK/logs/$daemon.console")
  "$daemon" -D -f "$SLURM_CONF" >"$WORK/logs/$daemon.console" 2>&1 &
  DAEMON_PIDS+=($!)
done
node_idle() { [ "$(sinfo --noheader --nodes="$HOST" --format=%T 2>/dev/null)" = idle ]; }
poll 60 node_idle || fail "node $HOST not idle within 60 s (sinfo: $(sinfo 2>&1 | tr '\n' ' '))"
say "cluster up in $((SECONDS - STARTED)) s"

# ---- The tree: folders of small PDFs, each file marked with its folder --------
# Folder names are unique, so each output is <output folder>/<folder name>.pdf.
TREE=$WORK/tree
FOLDERS=()
declare -A MARKERS # folder name -> the page markers its output must hold, one a line
make_folder() { # RELATIVE_PATH FILE_COUNT
  local dir=$TREE/$1 name=${1##*/} i
  mkdir -p "$dir"
  for ((i = 1; i <= $2; i++)); do
    "$BIN/tolvax_mkpdf" "$dir/part$i.pdf" --marker "VMK.$name.part$i" >/dev/null
    MARKERS[$name]+="VMK.$name.part$i-0"$'\n' # one page, marked MARKER-0
  done
  FOLDERS+=("$name")
}
for i in 01 02 03 04; do make_folder "f$i" 2; done
for i in 05 06 07 08; do make_folder "nested/f$i" 3; done
for i in 09 10 11 12; do make_folder "nested/deeper/f$i" 2; done
make_folder nested 2 # a folder with PDFs of its own and subfolders

# ---- A private copy of the program, its settings beside it --------------------
OUT=$WORK/out
REPORT_DIR=$WORK/reports
mkdir -p "$WORK/prog/config" "$OUT" "$REPORT_DIR"
cp "$BIN/vellumark" "$BIN/tolvax" "$WORK/prog/"
printf '[VELLUMARK]\r\nMergeThreadCount=2\r\nSaveToType=0\r\nOverride=0\r\nInterval=0\r\nShutdownWindows=0\r\nSavePath=%s\r\n' \
  "$OUT" >"$WORK/prog/config/Setting.ini"

# ---- The array job: one copy of the program per task --------------------------
# Each task works in its own copy, so run.log and the settings are its own.
{
  echo '#!/usr/bin/env bash'
  echo 'set -eu'
  printf 'WORK=%q TREE=%q REPORT_DIR=%q\n' "$WORK" "$TREE" "$REPORT_DIR"
  cat <<'EOF'
PROG=$WORK/prog-$SLURM_ARRAY_TASK_ID
cp -a "$WORK/prog" "$PROG"
export VELLUMARK_UPDATE_URL= VELLUMARK_NO_POWEROFF=1
exec "$PROG/vellumark" --headless --add-folder "$TREE" --shard auto --start --quit-when-done \
  --report "$REPORT_DIR/report-$SLURM_ARRAY_TASK_ID.jsonl"
EOF
} >"$WORK/job.sh"
chmod +x "$WORK/job.sh"
JOB_STARTED=$SECONDS
timeout 300 sbatch --wait --quiet --array=1-$TASKS --job-name=vellumark-shards --time=5 \
  --chdir="$WORK" --output="$WORK/logs/task-%a.out" "$WORK/job.sh" ||
  fail "the array job failed or did not end within 300 s (exit status $?)"
say "array job of $TASKS tasks ran in $((SECONDS - JOB_STARTED)) s"

# ---- Checks -------------------------------------------------------------------
one_a_line() { printf '%s\n' "$@" | sort; }
words() { echo $*; } # a list on one line, for messages

[ "$(ls "$OUT" | sort)" = "$(one_a_line "${FOLDERS[@]/%/.pdf}")" ] ||
  fail "the outputs are not one per folder: $(words $(ls "$OUT"))"

for name in "${FOLDERS[@]}"; do
  held=$(grep -ao 'VMK\.[A-Za-z0-9]*\.part[0-9]*-[0-9]*' "$OUT/$name.pdf" | sort)
  expected=$(printf '%s' "${MARKERS[$name]}" | sort)
  [ "$held" = "$expected" ] || fail "$name.pdf holds [$(words $held)], expected [$(words $expected)]"
done

# Which task took and merged which folder, from each task's run.log: a job
# taken logs "正在合并处理文档 <name>", a merged one "<name> 处理成功".
log_names() { # RUN_LOG SED_PATTERN
  tr -d '\r' <"$1" | sed -n "s/$2/\\1/p" | sort
}
merged=()
for ((t = 1; t <= TASKS; t++)); do
  log=$WORK/prog-$t/run.log
  [ -f "$log" ] || fail "task $t wrote no run.log"
  mapfile -t taken < <(log_names "$log" '^正在合并处理文档 \(.*\) $')
  mapfile -t succeeded < <(log_names "$log" '^\(.*\) 处理成功 $')
  say "task $t merged ${#succeeded[@]} folders: ${succeeded[*]}"
  [ "${taken[*]}" = "${succeeded[*]}" ] || fail "task $t took [${taken[*]}] but merged [${succeeded[*]}]"
  merged+=("${succeeded[@]}")
done
[ "$(one_a_line "${merged[@]}")" = "$(one_a_line "${FOLDERS[@]}")" ] ||
  fail "the tasks did not merge every folder exactly once: $(words $(one_a_line "${merged[@]}"))"

reported=()
for ((t = 1; t <= TASKS; t++)); do
  report=$REPORT_DIR/report-$t.jsonl
  [ -s "$report" ] || fail "task $t wrote no report"
  if grep -vqE '^\{.*"type": *"[a-z]+".*\}$' "$report"; then
    fail "report-$t.jsonl holds a line that is no record"
  fi
  tail -n 1 "$report" | grep -q '"type": *"summary"' || fail "report-$t.jsonl does not end with its summary"
  mapfile -t by_task < <(grep '"type": *"job"' "$report" | grep '"result": *"merged"' |
    sed -n 's|.*"folder": *"[^"]*/\([^"/]*\)".*|\1|p')
  reported+=("${by_task[@]}")
done
[ "$(one_a_line "${reported[@]}")" = "$(one_a_line "${FOLDERS[@]}")" ] ||
  fail "the reports do not name every folder as merged exactly once: $(words $(one_a_line "${reported[@]}"))"

say "${#FOLDERS[@]} folders merged exactly once by $TASKS tasks"

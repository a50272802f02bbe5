#!/usr/bin/env bash
# brickpaths-mpirun against a stand-in for mpirun that writes a given
# standard error (banners as Open MPI 4.1 writes them, and the lines of
# rank 0) and ends with a given status: what reaches the user, and the
# status. Prints each case that differs.
#
#   tests/mpi/launcher.sh SOURCE_DIR
set -uo pipefail
launcher=$1/src/mpi/brickpaths-mpirun
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/mpirun" <<'EOF'
#!/usr/bin/env bash
[[ $1 == -x && $2 == BRICKPATHS_MPI_LAUNCHER && $BRICKPATHS_MPI_LAUNCHER == 1 ]] || exit 99
printf '%b' "$FAKE_ERR" >&2
cat  # standard input to standard output, as the job's would be
exit "$FAKE_STATUS"
EOF
chmod +x "$work/mpirun"

bar=--------------------------------------------------------------------------
ended="brickpaths: query 2 failed: the MPI job was ended (one of its processes died or was killed)"
rank_killed="$bar\nmpirun noticed that process rank 1 with PID 0 on node b exited on signal 9 (Killed).\n$bar\n"
primary="$bar\nPrimary job  terminated normally, but 1 process returned\na non-zero exit code. Per user-direction, the job has been aborted.\n$bar\n"
daemon_lost="$bar\nORTE has lost communication with a remote daemon.\n\n  HNP daemon   : [[1,0],0] on node a\n  Remote daemon: [[1,0],2] on node c\n\nThis is usually due to ...\n$bar\n"
daemon_died="$bar\nORTE was unable to reliably start one or more daemons.\nThis usually is caused by:\n$bar\n"
# The banner of a process that exited with status $2, rank $1.
nonzero() {
    printf '%s' "$bar\nmpirun detected that one or more processes exited with non-zero status, thus causing\nthe job to be terminated. The first process to do so was:\n\n  Process name: [[1,0],$1]\n  Exit code:    $2\n$bar\n"
}
slots="$bar\nThere are not enough slots available in the system to satisfy the 9\nslots that were requested by the application:\n$bar\n"

failed=0
# why | mpirun's standard error | its status | the launcher's standard error | its status
check() {
    local why=$1 err=$2 status=$3 want_err=$4 want_status=$5
    local got_err got_status
    got_err=$(printf 'in' | BRICKPATHS_MPIRUN=$work/mpirun FAKE_ERR=$err FAKE_STATUS=$status \
        bash "$launcher" -n 2 program 2>&1 >"$work/out")
    got_status=$?
    want_err=$(printf '%b' "$want_err")
    if [[ $got_err != "$want_err" || $got_status != "$want_status" || $(<"$work/out") != in ]]; then
        printf '%s:\n  standard error %q, status %s\n  wanted         %q, status %s\n' \
            "$why" "$got_err" "$got_status" "$want_err" "$want_status"
        failed=1
    fi
}

check "a job that ends well is left alone" \
    "" 0 "" 0
check "the program's own lines and status pass" \
    "brickpaths: query 3: bad input\n" 2 "brickpaths: query 3: bad input" 2
check "rank 0 ending with a status: its line, not the banners" \
    "brickpaths: unexpected argument\n$primary$(nonzero 0 2)" 2 "brickpaths: unexpected argument" 2
check "a killed rank is named in rank 0's line, status 1, whichever comes first" \
    "$primary$rank_killed$ended\n" 137 "${ended%(*}(rank 1 on b was killed by signal 9)" 1
check "the same with rank 0's line first" \
    "$ended\n$rank_killed" 9 "${ended%(*}(rank 1 on b was killed by signal 9)" 1
check "a rank that ended with a status of its own" \
    "$(nonzero 2 1)" 1 "" 1
check "... and with rank 0's line" \
    "$(nonzero 2 1)$ended\n" 1 "${ended%(*}(rank 2 ended with status 1)" 1
check "a daemon lost names its machine" \
    "$daemon_lost$ended\n" 9 "${ended%(*}(the machine c stopped answering)" 1
check "... and its ranks, from rank 0's list of machines" \
    "brickpaths-mpi-ranks: a b c.lan b c\n$daemon_lost$ended\n" 9 \
    "${ended%(*}(the machine c of ranks 2, 4 stopped answering)" 1
check "a daemon that died once the job ran" \
    "$daemon_died$ended\n" 9 "${ended%(*}(a machine of the job stopped answering)" 1
check "a daemon that could not start is mpirun's to explain" \
    "$daemon_died" 1 "$daemon_died" 1
check "rank 0's status given before mpirun was ended by force" \
    "brickpaths-mpi-status: 0\n" 137 "" 0
check "... and when it is not 0" \
    "brickpaths: query 4: too large\nbrickpaths-mpi-status: 3\n" 137 "brickpaths: query 4: too large" 3
check "another banner of mpirun's is passed whole" \
    "$slots" 1 "$slots" 1
check "a banner cut short is passed as it is" \
    "$bar\nsomething\n" 1 "$bar\nsomething\n" 1
got_err=$(BRICKPATHS_MPIRUN=$work/no-mpirun bash "$launcher" -n 2 program </dev/null 2>&1)
got_status=$?
if [[ $got_err != "brickpaths-mpirun: cannot run $work/no-mpirun: no such command (BRICKPATHS_MPIRUN names it)" || $got_status != 127 ]]; then
    printf 'an mpirun that is not there:\n  standard error %q, status %s\n' "$got_err" "$got_status"
    failed=1
fi
exit $failed

#!/usr/bin/env bash
# Runs a command as if on a small cluster: HOSTS network namespaces on a
# bridge of their own, each a "host" with its own address on eth0 (the
# addresses exist only inside them), an rsh agent that starts a command on
# a host by entering its namespace, and the command itself inside the first
# host, with BRICKPATHS_MPI_HOSTS and BRICKPATHS_MPI_AGENT telling the MPI
# tests to spread their ranks over the hosts, over TCP only, and
# BRICKPATHS_MPI_FAULT naming a command that harms a host as a real one is
# harmed: `FAULT cut HOST` takes its link down at the bridge (its packets
# are lost, its processes run on), `FAULT mend HOST` brings it back, and
# `FAULT kill HOST` kills every process on it. Everything made is removed
# afterwards, whatever happens (an exit, a failure, a signal).
#
#   tests/mpi/hosts.sh HOSTS COMMAND [ARG ...]
#
# Without root, or where namespaces cannot be made, it says so in one line
# and exits with 0: nothing was tested.
set -euo pipefail

hosts=$1
shift
if [[ $(id -u) -ne 0 ]] || ! command -v ip > /dev/null; then
    echo "hosts.sh: skipped: making network namespaces needs root and iproute2"
    exit 0
fi

prefix=bp$$
bridge=${prefix}br
work=$(mktemp -d)
made=()

cleanup() {
    for name in "${made[@]}"; do
        # The ranks and daemons left on a host go with it.
        ip netns pids "$name" 2> /dev/null | xargs -r kill -9 2> /dev/null || true
        ip netns delete "$name" 2> /dev/null || true
    done
    ip link delete "$bridge" 2> /dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

if ! ip link add "$bridge" type bridge 2> /dev/null; then
    echo "hosts.sh: skipped: this machine cannot make network namespaces here"
    exit 0
fi
ip link set "$bridge" up
names=()
for ((i = 1; i <= hosts; i++)); do
    name=$prefix-h$i
    ip netns add "$name"
    made+=("$name")
    ip link add "${prefix}v$i" type veth peer name eth0 netns "$name"
    ip link set "${prefix}v$i" master "$bridge" up
    ip -n "$name" addr add "10.201.0.$i/24" dev eth0
    ip -n "$name" link set eth0 up
    ip -n "$name" link set lo up
    names+=("h$i")
done

# mpirun calls the agent as an rsh: options, then the host, then the
# command. Each host gets a host name and a temporary directory of its own,
# as separate machines have (Open MPI's session files would collide). What
# runs there writes to a file of the host's, not to mpirun's output: on
# separate machines nothing there can hold mpirun's pipes open.
cat > "$work/agent" << AGENT
#!/usr/bin/env bash
while [[ \$1 == -* ]]; do shift; done
host=\$1
shift
mkdir -p "$work/\$host"
exec ip netns exec $prefix-\$host unshare --uts env TMPDIR="$work/\$host" \\
    sh -c 'hostname "\$0" && exec sh -c "\$1"' "\$host" "\$*" \\
    < /dev/null > "$work/\$host/agent.log" 2>&1
AGENT
chmod +x "$work/agent"

# The faults act from this shell's network namespace, where the bridge is.
cat > "$work/fault" << FAULT
#!/usr/bin/env bash
set -eu
case \$1 in
cut) exec nsenter --net=/proc/$$/ns/net ip link set "${prefix}v\${2#h}" down ;;
mend)
    nsenter --net=/proc/$$/ns/net ip link set "${prefix}v\${2#h}" up
    # The addresses that went unanswered while it was cut off, forgotten.
    for ((i = 1; i <= $hosts; i++)); do ip -n "$prefix-h\$i" neigh flush all; done ;;
kill) ip netns pids "$prefix-\$2" | xargs -r kill -9 ;;
*) echo "usage: fault cut|mend|kill HOST" >&2; exit 2 ;;
esac
FAULT
chmod +x "$work/fault"

hosts_list=$(IFS=,; echo "${names[*]}")
set +e
mkdir -p "$work/h1"
ip netns exec "$prefix-h1" unshare --uts env TMPDIR="$work/h1" BRICKPATHS_MPI_HOSTS="$hosts_list" \
    BRICKPATHS_MPI_AGENT="$work/agent" BRICKPATHS_MPI_FAULT="$work/fault" sh -c 'hostname h1 && exec "$@"' sh "$@"
status=$?
set -e
exit $status

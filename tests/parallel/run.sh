#!/usr/bin/env bash
# Cut into many blocks and filtered by GNU parallel, on this machine's cores
# and over ssh on two test hosts, the output must equal one trovex run byte for
# byte.   run.sh [TROVEX]   (default: build/bin/trovex)
#
# The test hosts are network namespaces made here, each with its own sshd,
# joined to a client namespace by veth pairs on private addresses that exist
# only inside these namespaces; parallel runs in the client namespace, so no
# packet of the test can leave for a real network. This needs root (or
# CAP_NET_ADMIN), sshd, ssh, ip and rsync. VARNEK_HOSTS=required (set by CI)
# makes their absence a failure; otherwise it is reported and that part skipped.
set -euo pipefail
src=$(cd "$(dirname "$0")/../.." && pwd)
trovex=${1:-$src/build/bin/trovex}
[ -x "$trovex" ] || { echo "no trovex at $trovex"; exit 1; }
# The remote jobs start in the login directory, not here.
trovex=$(readlink -f "$trovex")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Several MB of lines: names to swap, runs for empty matches, empty lines,
# a few long lines, bytes 0x80-0xFF and NUL bytes.
awk 'BEGIN {
  srand(11)
  for (i = 0; i < 60000; i++) {
    r = int(rand() * 10)
    if (r == 0) print ""
    else if (r == 1) { s = ""; for (j = 0; j < 300; j++) s = s "xy"; print s }
    else if (r == 2) printf "caf\351 %d\000tail Ada Lovelace\n", i
    else printf "%d: Ada Lovelace and Alan Turing met %s\n", i, substr("xxxxxxxx", 1, r)
  }
}' > "$work/in"
size=$(wc -c < "$work/in")
[ "$size" -gt 3000000 ] || { echo "input too small: $size bytes"; exit 1; }

check() {
  "$trovex" "$1" "$2" < "$work/in" > "$work/one"
  # -q: the pattern and the mask reach trovex as they are, not through a shell.
  parallel --will-cite -q --pipe --block 256k -k "$trovex" "$1" "$2" < "$work/in" > "$work/many"
  cmp "$work/one" "$work/many" || { echo "outputs differ for $1 -> $2"; exit 1; }
  [ "$(wc -c < "$work/one")" -gt 0 ] || { echo "no output for $1"; exit 1; }
}
check '([A-Za-z]+) ([A-Z][a-z]+)' '\2, \1'
check 'x*' '-'
check '^[0-9]+' '\R#'
echo "parallel test passed on $size bytes"

# ---------------------------------------------------------------- many hosts
prefix=vnkpar
client=$prefix-c
hosts=(h1 h2)
declare -A addr=([c-h1]=10.213.14.1 [h1]=10.213.14.2 [c-h2]=10.213.14.5 [h2]=10.213.14.6)

not_here() {
  if [ "${VARNEK_HOSTS:-}" = required ]; then
    echo "FAILED: the multi-host test cannot run here: $*"
    exit 1
  fi
  echo "NOT RUN: the multi-host part of the parallel test: $*"
  exit 0
}
for tool in ip ss ssh ssh-keygen rsync; do
  command -v "$tool" >/dev/null || not_here "no $tool"
done
sshd=$(command -v sshd || echo /usr/sbin/sshd)
[ -x "$sshd" ] || not_here "no sshd (Debian package openssh-server)"
[ "$(id -u)" = 0 ] || not_here "not root: network namespaces, veths and an sshd that logs root in need it"

# A second run at the same time would take the first one's namespaces away.
# What this run starts is given no copy of the lock (9>&-), so that its
# leftovers, should it die, cannot hold the lock against their own removal.
exec 9> "${TMPDIR:-/tmp}/.$prefix.lock"
flock -w 600 9 || { echo "another parallel test holds ${TMPDIR:-/tmp}/.$prefix.lock"; exit 1; }

namespace_exists() { ip netns list | awk '{print $1}' | grep -qx "$1"; }

# Everything made under the prefix, by this run or an earlier one that died:
# the processes inside its namespaces (its sshds and their sessions) by pid,
# then the namespaces, which takes their veths along.
remove_hosts() {
  local ns pids tries link
  for ns in "$client" "${hosts[@]/#/$prefix-}"; do
    namespace_exists "$ns" || continue
    for tries in 1 2 3 4 5 6 7 8 9 10; do
      pids=$(ip netns pids "$ns")
      [ -n "$pids" ] || break
      # shellcheck disable=SC2086
      if [ "$tries" -lt 10 ]; then kill $pids 2>/dev/null || true; else kill -9 $pids 2>/dev/null || true; fi
      sleep 0.2
    done
    ip netns del "$ns"
  done
  # The pairs are made inside the namespaces and should never be here; a link
  # here with the prefix's name is taken as one all the same.
  for link in $(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | grep "^$prefix-" || true); do
    ip link del "$link"
  done
}

# An sshd the host already ran is not this test's business; a new one would be.
host_sshds() { ss -Hltnp | awk '/users:\(\("sshd"/ {print $4}' | sort -u; }
sshds_before=$(host_sshds)

# The sshds of a run that died, found by the pid files in its temp dir and
# taken only while their command line still names that dir.
stop_sshds() {
  local f pid
  for f in "$1"/h*/sshd.pid; do
    [ -s "$f" ] || continue
    pid=$(cat "$f")
    if tr '\0' ' ' < "/proc/$pid/cmdline" 2>/dev/null | grep -qF "$1/"; then kill "$pid" 2>/dev/null || true; fi
  done
}
for old in "${TMPDIR:-/tmp}/$prefix".*; do
  [ -d "$old" ] || continue
  stop_sshds "$old"
  rm -rf "$old"
done
made_privsep=0
remove_hosts
hw=$(mktemp -d "${TMPDIR:-/tmp}/$prefix.XXXXXX")
trap 'stop_sshds "$hw"; remove_hosts; rm -rf "$hw" "$work"; [ "$made_privsep" = 1 ] && rmdir /run/sshd 2>/dev/null; true' EXIT
trap 'exit 1' INT TERM HUP

ip netns add "$client" 2>"$hw/netns.err" \
  || not_here "cannot make a network namespace (root or CAP_NET_ADMIN needed): $(cat "$hw/netns.err")"
ip -n "$client" link set lo up

# sshd wants its privilege separation directory, made by its service elsewhere.
if [ ! -d /run/sshd ]; then mkdir -m 0755 /run/sshd; made_privsep=1; fi

ssh-keygen -q -t ed25519 -N '' -C "$prefix-client" -f "$hw/client_key"
for h in "${hosts[@]}"; do
  ns=$prefix-$h
  ip netns add "$ns"
  ip -n "$ns" link set lo up
  # Made inside the namespaces, the pair never shows in the root namespace.
  ip link add "$prefix-$h" netns "$client" type veth peer name "$prefix-c" netns "$ns"
  ip -n "$client" addr add "${addr[c-$h]}/30" dev "$prefix-$h"
  ip -n "$client" link set "$prefix-$h" up
  ip -n "$ns" addr add "${addr[$h]}/30" dev "$prefix-c"
  ip -n "$ns" link set "$prefix-c" up

  mkdir "$hw/$h" "$hw/$h/home"
  ssh-keygen -q -t ed25519 -N '' -C "$prefix-$h" -f "$hw/$h/host_key"
  # StrictModes off: the run's key lies under the world-writable temp dir.
  # HOME is an empty directory of the run's: the shell that runs each remote
  # job reads the login user's rc files from HOME, and what they print (or
  # what several of them racing each other print) is no part of the job's
  # output. The jobs still start in the login directory.
  cat > "$hw/$h/sshd_config" <<EOF
ListenAddress ${addr[$h]}:22
HostKey $hw/$h/host_key
PidFile $hw/$h/sshd.pid
AuthorizedKeysFile $hw/client_key.pub
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PrintMotd no
MaxStartups 64
MaxSessions 64
SetEnv HOME=$hw/$h/home
EOF
  "$sshd" -t -f "$hw/$h/sshd_config"
  ip netns exec "$ns" "$sshd" -f "$hw/$h/sshd_config" -E "$hw/$h/sshd.log" 9>&-
done
# The root namespace must not know the test's addresses.
if ip -o addr show | grep -F -e "${addr[h1]%.*}." >/dev/null; then
  echo "the test's addresses showed up in the root namespace"; exit 1
fi
for h in "${hosts[@]}"; do
  for tries in $(seq 50); do
    ip netns exec "$prefix-$h" ss -Hltn "sport = :22" | grep -q . && break
    [ "$tries" -lt 50 ] || { echo "sshd on $h did not start:"; cat "$hw/$h/sshd.log"; exit 1; }
    sleep 0.1
  done
done

# No standard input in CI: batch mode, so a question is an error, not a hang;
# timeouts, so a lost host ends the run instead of stalling it.
cat > "$hw/ssh" <<EOF
#!/bin/sh
exec ssh -F /dev/null -i '$hw/client_key' -o IdentitiesOnly=yes \\
  -o BatchMode=yes -o ConnectTimeout=5 -o ServerAliveInterval=5 -o ServerAliveCountMax=3 \\
  -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR "\$@"
EOF
chmod 755 "$hw/ssh"
logins="2/root@${addr[h1]},2/root@${addr[h2]}"

# parallel run in the client namespace over both hosts; its own state stays in
# the run's temp dir.   remote OUT ERR JOBLOG PARALLEL-ARGUMENTS...
remote() {
  local out=$1 err=$2 log=$3; shift 3
  local rc=0
  ip netns exec "$client" env PARALLEL_HOME="$hw/parallel-home" \
    timeout 120 parallel --will-cite -q --ssh "$hw/ssh" -S "$logins" --joblog "$log" "$@" \
    < "$work/in" > "$out" 2> "$err" 9>&- || rc=$?
  return "$rc"
}

# The jobs must have run on both hosts, every one of them to exit 0.
ran_on_both() {
  local log=$1 h
  for h in "${hosts[@]}"; do
    awk -F'\t' -v host="root@${addr[$h]}" 'NR > 1 && $2 == host { n++ } END { exit !n }' "$log" \
      || { echo "no job ran on $h:"; cat "$log"; exit 1; }
  done
  awk -F'\t' 'NR > 1 && ($7 != 0 || $8 != 0) { bad = 1 } END { exit bad }' "$log" \
    || { echo "a remote job failed:"; cat "$log"; exit 1; }
}

no_messages() {
  if grep -q 'SERIOUS: ' "$1"; then echo "a remote job faulted:"; cat "$1"; exit 1; fi
  if [ -s "$1" ]; then echo "unexpected messages:"; cat "$1"; exit 1; fi
}

# Captures, and a mask that a remote shell would mangle if the command line
# reached it badly quoted.
pattern='([A-Za-z]+) ([A-Z][a-z]+)'
mask='\2, \1 $HOME `x` "q" '"'"'s'"'"' ; *'
"$trovex" "$pattern" "$mask" < "$work/in" > "$hw/one"
grep -qF '$HOME `x` "q" '"'"'s'"'"' ; *' "$hw/one" || { echo "the mask's text is not in the output"; exit 1; }
remote "$hw/many" "$hw/err" "$hw/jobs1" --pipe --block 512k -k "$trovex" "$pattern" "$mask" \
  || { echo "parallel over ssh failed:"; cat "$hw/err"; exit 1; }
no_messages "$hw/err"
cmp "$hw/one" "$hw/many" || { echo "outputs differ over ssh for $pattern -> $mask"; exit 1; }
ran_on_both "$hw/jobs1"
for h in "${hosts[@]}"; do
  grep -q 'Accepted publickey for root' "$hw/$h/sshd.log" \
    || { echo "sshd on $h let nobody in:"; cat "$hw/$h/sshd.log"; exit 1; }
done

# Shipped to where it is missing, as on a real cluster and as the README's
# command for many machines does it: the binary goes to each host's work dir
# before the first job, every job runs that copy, and it is removed at the
# end. The work dir does not exist yet: parallel makes it.
mkdir "$hw/ship"
cp "$trovex" "$hw/ship/trovex"
"$trovex" 'x*' '-' < "$work/in" > "$hw/one"
# What follows /./ is the path in the work dir, as in the README's example.
remote "$hw/many" "$hw/err" "$hw/jobs2" --wd "$hw/remote" \
    --basefile "$hw/ship/./trovex" --cleanup --pipe --block 512k -k ./trovex 'x*' '-' \
  || { echo "parallel with --basefile failed:"; cat "$hw/err"; exit 1; }
no_messages "$hw/err"
cmp "$hw/one" "$hw/many" || { echo "outputs differ over ssh with the shipped trovex"; exit 1; }
ran_on_both "$hw/jobs2"
[ ! -e "$hw/remote/trovex" ] || { echo "--cleanup left the shipped trovex behind"; exit 1; }

# A fault in the mask stops each remote job at its own first match; parallel
# must count every one of them as failed.
rc=0
remote "$hw/many" "$hw/err" "$hw/jobs3" --pipe --block 512k -k "$trovex" 'Ada' 'x\' || rc=$?
jobs=$(($(wc -l < "$hw/jobs3") - 1))
faults=$(grep -c 'SERIOUS: Isolated trailing' "$hw/err" || true)
if [ "$jobs" -lt 2 ] || [ "$rc" -ne "$jobs" ] || [ "$faults" -ne "$jobs" ]; then
  echo "a fault in every one of $jobs remote jobs gave exit status $rc and $faults messages:"
  cat "$hw/err"; exit 1
fi

remove_hosts
for h in "${hosts[@]}"; do
  ! namespace_exists "$prefix-$h" || { echo "namespace $prefix-$h is still there"; exit 1; }
done
if [ "$(host_sshds)" != "$sshds_before" ]; then
  echo "an sshd of the test listens in the root namespace:"; ss -Hltnp; exit 1
fi
echo "multi-host parallel test passed on $size bytes over 2 ssh hosts"

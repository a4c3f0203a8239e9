# GNU parallel over blocks of the input, on this machine's cores and over ssh
# on two test hosts in network namespaces, must give what one trovex run gives.
set -euo pipefail
. .ci/lib.sh

# Listening sockets of the root namespace that an ssh server could own: any
# sshd, and anything on port 22 (systemd's ssh.socket listens for sshd).
host_ssh_listeners() {
  ss -Hltnp | awk '{
    name = ""
    if (match($0, /users:\(\("[^"]*"/)) name = substr($0, RSTART + 9, RLENGTH - 10)
    if (name == "sshd" || $4 ~ /:22$/) print $4, name
  }' | sort -u
}
before=$(host_ssh_listeners 2>/dev/null || true)

# Debian's openssh-server starts and enables its service on install. The test
# wants sshd only inside its own namespaces, so during the install every
# service start is refused (101: action forbidden), and an existing
# policy-rc.d is put back as it was afterwards.
if ! dpkg -s openssh-server >/dev/null 2>&1; then
  policy=/usr/sbin/policy-rc.d
  saved=$(mktemp)
  had_policy=0
  if [ -e "$policy" ]; then cp -p "$policy" "$saved"; had_policy=1; fi
  restore_policy() {
    if [ "$had_policy" = 1 ]; then cp -p "$saved" "$policy"; else rm -f "$policy"; fi
    rm -f "$saved"
  }
  trap restore_policy EXIT
  printf '#!/bin/sh\nexit 101\n' > "$policy"
  chmod 755 "$policy"
  need_packages openssh-server openssh-client iproute2 parallel rsync
  restore_policy
  trap - EXIT
  # Nothing started now, but the install enabled the service for the next
  # boot, under systemd and under SysV init alike.
  if [ -d /run/systemd/system ]; then
    systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
  elif command -v systemctl >/dev/null; then
    systemctl disable ssh.service ssh.socket >/dev/null 2>&1 || true
  fi
  if command -v update-rc.d >/dev/null; then update-rc.d ssh disable >/dev/null 2>&1 || true; fi
else
  need_packages openssh-client iproute2 parallel rsync
fi

VARNEK_HOSTS=required bash tests/parallel/run.sh build/bin/trovex

after=$(host_ssh_listeners)
new=$(comm -13 <(printf '%s\n' "$before") <(printf '%s\n' "$after") | sed '/^$/d')
if [ -n "$new" ]; then
  echo "an ssh server now listens on the host, outside the test's namespaces:"
  printf '%s\n' "$new"
  exit 1
fi
[ -z "$before" ] || { echo "(the host had these ssh listeners before the step, left alone:)"; printf '%s\n' "$before"; }
echo "no ssh server listens on the host"

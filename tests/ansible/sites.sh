# Sites for the collection's playbook in the lab, shared by tests/ansible/run.sh and the
# benchmark's sites row: each site a lab of its own (scripts/lab.sh) whose pc is the
# segment's host, running an SSH server on its control link alone; the control host runs
# Ansible. Sourced; the caller provides LAB_SH, ANSIBLE_DIR, OUT (this run's folder, with
# OUT/client_key and OUT/known_hosts), PREFIX (site N is lab PREFIX+N), the array
# SSHD_PIDS and fail.

# site_sshd N: the site host's SSH server on 198.18.N.2 only, with a host key of its own,
# its files in OUT/siteN and its log in OUT/sshd-siteN.log.
site_sshd() {
    local n=$1 dir=$OUT/site$1 address=198.18.$1.2
    mkdir -p "$dir"
    ssh-keygen -q -t ed25519 -N '' -C "site$n" -f "$dir/host_key" || fail "ssh-keygen for site $n"
    cat >"$dir/sshd_config" <<SSHD
ListenAddress $address:22
HostKey $dir/host_key
AuthorizedKeysFile $OUT/client_key.pub
PermitRootLogin prohibit-password
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
PidFile none
Subsystem sftp internal-sftp
SSHD
    echo "$address $(cut -d' ' -f1,2 "$dir/host_key.pub")" >>"$OUT/known_hosts"
    : >"$OUT/sshd-site$n.log"
    "$LAB_SH" exec "$PREFIX$n" pc sh "$ANSIBLE_DIR/site_host.sh" "$dir" 2>"$OUT/sshd-site$n.log" &
    SSHD_PIDS+=("$!")
    for _ in $(seq 100); do
        grep -q "Server listening on $address port 22" "$OUT/sshd-site$n.log" && return 0
        kill -0 "$!" 2>/dev/null || fail "sshd of site $n ended: $(cat "$OUT/sshd-site$n.log")"
        sleep 0.1
    done
    fail "sshd of site $n not listening"
}

# write_ansible_cfg FILE INVENTORY FORKS: the controller's configuration, as the
# collection's README shows it, with this run's keys and folders (all in OUT).
write_ansible_cfg() {
    mkdir -p "$OUT/cp"
    cat >"$1" <<CFG
[defaults]
inventory = $2
collections_path = $OUT/collections
vault_password_file = $OUT/vault-pass
log_path = $OUT/ansible.log
remote_user = root
private_key_file = $OUT/client_key
interpreter_python = /usr/bin/python3
callback_format_pretty = False
local_tmp = $OUT/ansible-local
retry_files_enabled = False
forks = $3

# The role becomes root for the package steps; the sites' hosts (the machine's own files)
# have no sudo, and root's su asks for no password.
[privilege_escalation]
become_method = su

[ssh_connection]
pipelining = True
ssh_args = -F /dev/null -o IdentitiesOnly=yes -o StrictHostKeyChecking=yes -o UserKnownHostsFile=$OUT/known_hosts -o ControlMaster=auto -o ControlPersist=30s
control_path_dir = $OUT/cp
CFG
}

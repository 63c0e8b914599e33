#!/bin/sh
# The SSH server of one site's host, run in the site's pc namespace:
#   scripts/lab.sh exec LAB pc sh tests/ansible/site_host.sh DIR
# DIR holds sshd_config and the host key. The host gets a file system of its own: an
# overlay on the machine's, whose writes land in a tmpfs of this mount namespace (ip netns
# exec made it, a slave of the machine's). So what the playbook installs on the site (the
# package, apt's and dpkg's records) stays on that site and goes with this process. sshd
# replaces this script, so its pid is the one the caller started.
set -eu
dir=$1
fs=$dir/fs
mkdir -p "$fs"
mount -t tmpfs -o mode=0755 site "$fs"
mkdir "$fs/upper" "$fs/work" "$fs/root"
mount -t overlay overlay -o "lowerdir=/,upperdir=$fs/upper,workdir=$fs/work" "$fs/root"
root=$fs/root
for m in dev proc sys; do mount --rbind "/$m" "$root/$m"; done
# The key and configuration, wherever the machine keeps its temporary files.
mkdir -p "$root$dir" "$root/run/sshd"
mount --bind "$dir" "$root$dir"
exec chroot "$root" /usr/sbin/sshd -D -e -f "$dir/sshd_config"

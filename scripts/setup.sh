#!/usr/bin/env bash
# Installs every Debian package the build, the tests and the demo need, and the
# Japanese locale. Idempotent: installs only what is missing. Needs root.
set -euo pipefail

# python3-jsonschema checks the command-line program's JSON against its schema; libssl-dev
# gives the station simulator its SHA-256 (libcrypto).
native_packages=(cmake ninja-build g++ make python3 libgtest-dev googletest file iproute2 procps
                 libcli11-dev nlohmann-json3-dev libssl-dev tcpdump python3-jsonschema)
# The x86_64 cross compiler and wine64 run the same programs as a 64-bit build on
# hosts whose kernel cannot execute 32-bit code.
windows_packages=(g++-mingw-w64-i686 binutils-mingw-w64-i686 g++-mingw-w64-x86-64-win32 wine wine32 wine64
                  xvfb xauth fonts-noto-cjk imagemagick locales)
# tshark dissects captured lab traffic with the project's Lua dissector.
capture_packages=(tshark)
# The fuzz targets: clang with libFuzzer and the sanitizer runtimes.
fuzz_packages=(clang-14 libclang-rt-14-dev)
# The user guide's HTML and the man page (pandoc); for the guide's screenshots Marlett,
# which Windows draws the caption's close box with, comes from fonts-wine.
doc_packages=(pandoc fonts-wine)
# The command-line program's Debian package: its Depends (dpkg-shlibdeps), its check with
# lintian, its bash completion tried with bash-completion's helpers loaded, and adduser,
# which its postinst makes the group with where systemd-sysusers is missing (the package
# test installs it both ways).
deb_packages=(dpkg-dev lintian bash-completion adduser)
# The Ansible collection's test: the controller and its linter, and the SSH server that
# each simulated site's host runs inside the lab (python3-apt for the role's apt). This
# machine runs no SSH server of its own: see keep_ssh_server_off. ansible-test's sanity
# tests use pylint, pycodestyle, voluptuous and yamllint (ansible-lint brings it), its
# units pytest with xdist and forked, all as Debian packages (nothing from pip), in
# virtual environments that see the system's packages (python3-venv).
fleet_packages=(ansible-core ansible-lint openssh-server python3-apt
                pylint python3-pycodestyle python3-voluptuous python3-pytest python3-pytest-xdist
                python3-pytest-forked python3-venv)

missing() {
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || echo "$package"
    done
}

# Installing openssh-server would start and enable the machine's own SSH server: the
# packages are installed with a policy-rc.d that lets no service start (unless one is in
# place already), and afterwards that service is disabled, and stopped if it runs. The
# file sshd_not_to_be_run keeps both the init script and systemd's unit from starting it.
# An SSH server installed before is the machine's owner's: it is left as it is.
POLICY_RC=/usr/sbin/policy-rc.d
forbid_service_starts() {
    [ -e "$POLICY_RC" ] && return 0
    printf '#!/bin/sh\n# No service starts while scripts/setup.sh installs packages.\nexit 101\n' >"$POLICY_RC"
    chmod 755 "$POLICY_RC"
    trap 'rm -f "$POLICY_RC"' EXIT
}
keep_ssh_server_off() {
    touch /etc/ssh/sshd_not_to_be_run
    if [ -d /run/systemd/system ]; then
        systemctl disable --now ssh.service ssh.socket >/dev/null 2>&1 || true
    else
        update-rc.d ssh disable >/dev/null 2>&1 || true
        # Ends only the daemon of /run/sshd.pid, the service's own.
        /etc/init.d/ssh stop >/dev/null 2>&1 || true
    fi
}

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    need_update=1
fi

wanted=$(missing "${native_packages[@]}" "${windows_packages[@]}" "${capture_packages[@]}" "${fuzz_packages[@]}" \
                 "${doc_packages[@]}" "${deb_packages[@]}" "${fleet_packages[@]}")
if [ -n "$wanted" ]; then
    echo "setup: installing:" $wanted
    export DEBIAN_FRONTEND=noninteractive
    forbid_service_starts
    # Capturing stays root's (no setuid dumpcap), and the install asks nothing about it.
    echo 'wireshark-common wireshark-common/install-setuid boolean false' | debconf-set-selections
    if [ -n "${need_update:-}" ] || ! apt-get install -y -qq --no-install-recommends $wanted >/dev/null 2>&1; then
        apt-get update -qq
        # shellcheck disable=SC2086
        apt-get install -y -qq --no-install-recommends $wanted >/dev/null
    fi
    if grep -qx openssh-server <<<"$wanted"; then keep_ssh_server_off; fi
fi

# ja_JP.EUC-JP: the command line's output converted to a locale's character set is tested there.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.utf-\?8$' || ! locale -a 2>/dev/null | grep -qi '^ja_JP\.eucjp$'; then
    echo "setup: generating the ja_JP.UTF-8 and ja_JP.EUC-JP locales"
    for wanted_locale in 'ja_JP.UTF-8 UTF-8' 'ja_JP.EUC-JP EUC-JP'; do
        sed -i "s/^# *\($wanted_locale\)/\1/" /etc/locale.gen
        grep -q "^$wanted_locale" /etc/locale.gen || echo "$wanted_locale" >> /etc/locale.gen
    done
    locale-gen >/dev/null
fi
echo "setup: everything needed is installed"

#!/usr/bin/env bash
# Installs the freshly built Debian packages on this machine as an administrator would,
# runs the service's pass as its user against a sample log, then purges the packages
# and checks what goes and what stays.
#
#   package_test.sh <folder of the .deb files> <sample debug log> <unit built by the tree>
#                   <the engine's folder the programs were built for>
#
# Needs root and dpkg; exits 77 (skipped) without them or when KOVA is installed here
# already (an installation of someone's own is never touched). Whatever happens, the
# packages, the user and the folders it made are gone when it ends.
set -uo pipefail

debs=$1
sample_log=$2
built_unit=$3
engine_root=$4

skip() {
    echo "SKIPPED: $*"
    exit 77
}

[ "$(id -u)" -eq 0 ] || skip "needs root to install packages"
for tool in dpkg dpkg-deb lintian runuser isql-fb; do
    command -v "$tool" >/dev/null || skip "$tool is not installed (scripts/install-deps.sh)"
done
for pkg in kova-service kova-tool; do
    if dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'ok installed\|config-files'; then
        skip "$pkg is installed on this machine"
    fi
done
getent passwd kova >/dev/null && skip "a user kova exists on this machine"
for d in /var/lib/kova /var/lib/Tovimark /etc/kova /etc/systemd/system/kovaService.service \
    /etc/systemd/system/multi-user.target.wants/kovaService.service; do
    if [ -e "$d" ] || [ -L "$d" ]; then
        skip "$d exists on this machine"
    fi
done

service_deb=$(ls "$debs"/kova-service_*.deb)
tool_deb=$(ls "$debs"/kova-tool_*.deb)
work=$(mktemp -d /var/tmp/kova-package-test.XXXXXX)
chmod 0755 "$work"

cleanup() {
    dpkg --purge kova-tool kova-service >/dev/null 2>&1
    if getent passwd kova >/dev/null; then
        deluser --system --quiet kova >/dev/null 2>&1
    fi
    if getent group kova >/dev/null; then
        delgroup --system --quiet kova >/dev/null 2>&1
    fi
    rm -f /etc/systemd/system/multi-user.target.wants/kovaService.service
    rm -rf /var/lib/kova /var/lib/Tovimark /etc/kova "$work"
}
trap cleanup EXIT
trap "exit 143" TERM INT HUP

failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
check() {
    local what=$1
    shift
    if "$@"; then
        echo "ok: $what"
    else
        fail "$what"
    fi
}

echo "== packages"
ls -l "$service_deb" "$tool_deb"

echo "== lintian"
lintian_out=$(lintian --fail-on error,warning "$service_deb" "$tool_deb" 2>&1)
lintian_rc=$?
grep -v 'running with root privileges' <<<"$lintian_out"
check "lintian reports no errors or warnings" test "$lintian_rc" -eq 0

echo "== the service package needs no Qt"
depends=$(dpkg-deb -f "$service_deb" Depends)
echo "kova-service Depends: $depends"
check "kova-service depends on no Qt package" bash -c "! grep -qi 'qt' <<<'$depends'"
check "kova-service depends on the Firebird engine" grep -q 'firebird3.0-server-core' <<<"$depends"
check "kova-service depends on the metrics endpoint's HTTP library" grep -q 'libmicrohttpd' <<<"$depends"
check "kova-tool depends on kova-service" grep -q 'kova-service (=' <<<"$(dpkg-deb -f "$tool_deb" Depends)"

check "each program has its manual page" bash -c "
    for p in kova_service kova_admin kova_report; do dpkg-deb -c '$service_deb' | grep -q \"man1/\$p.1.gz\" || exit 1; done
    for p in kova_tool kova_report_chart kova_service_options; do dpkg-deb -c '$tool_deb' | grep -q \"man1/\$p.1.gz\" || exit 1; done"

echo "== dpkg -i"
# The manual pages stay in the packages: indexing them (man-db's trigger) takes
# seconds on every install and purge and tests nothing of KOVA's.
dpkg() {
    command dpkg --path-exclude='/usr/share/man/*' "$@"
}
start=$EPOCHREALTIME
if ! dpkg -i "$service_deb" "$tool_deb"; then
    echo "dpkg -i failed; installing the missing dependencies"
    apt-get -f install -y -qq || true
fi
echo "install time: $(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN {printf "%.2f", b - a}') s"
check "kova-service is installed" dpkg-query -W kova-service
check "kova-tool is installed" dpkg-query -W kova-tool
check "postinst made the system user kova" getent passwd kova
check "kova is in the engine's lock file group" bash -c "id -nG kova | grep -qw firebird"
check "the unit is installed" test -f /lib/systemd/system/kovaService.service
check "kova-service.service names the same unit" \
    test "$(readlink /lib/systemd/system/kova-service.service)" = kovaService.service
check "the installed unit is the one the tree writes" cmp -s "$built_unit" /lib/systemd/system/kovaService.service
check "the service is not enabled by the installation" \
    bash -c "! ls /etc/systemd/system/*.wants/kovaService.service >/dev/null 2>&1"
check "the passphrase file is root's alone" test "$(stat -c '%U %a' /etc/kova/passphrase)" = "root 600"
check "the database folder is the service user's" test "$(stat -c '%U %a' /var/lib/kova)" = "kova 700"
check "the settings folder is the service user's" test "$(stat -c '%U %a' /var/lib/Tovimark/KOVA)" = "kova 700"
for program in $(dpkg -L kova-service | grep '^/usr/bin/'); do
    check "$program links no Qt" bash -c "! ldd '$program' | grep -qi 'libqt'"
done
# Built for another prefix, the programs would miss the engine's folder and, on the
# build machine only, fall back to the build tree's.
check "the programs look for the engine's folder where the package put it" \
    grep -qaF "$engine_root" /usr/bin/kova_service
check "the engine's folder is complete" test -e "$engine_root/plugins/libEngine12.so"
check "the tool finds its libraries" bash -c "! ldd /usr/bin/kova_tool | grep -q 'not found'"
if command -v systemd-analyze >/dev/null; then
    # verify exits 0 on settings it ignores; it says nothing about a sound unit.
    check "systemd accepts the unit" bash -c \
        'out=$(systemd-analyze verify /lib/systemd/system/kovaService.service 2>&1); echo -n "$out"; test -z "$out"'
fi

echo "== one pass as the service user"
cp "$sample_log" "$work/lmgrd.log"
chmod 0644 "$work/lmgrd.log"
db=/var/lib/kova/KOVADB.FDB
check "kova_admin create-db as kova" runuser -u kova -- kova_admin create-db "$db"
check "kova_admin upgrade as kova" runuser -u kova -- kova_admin upgrade "$db"
ini=/var/lib/Tovimark/KOVA/kova_service.ini
printf '[Log]\nLogFile=%s\n[DBModule]\nRemoteServer=\nRemoteDBFile=%s\nLocalServer=\nLocalDBFile=%s\n' \
    "$work/lmgrd.log" "$db" "$db" >"$ini"
chown kova:kova "$ini"
chmod 0600 "$ini"

count_rows() {
    echo "set list on; select count(*) as ROWS_STORED from LM_LOG where $1;" |
        runuser -u kova -- env FIREBIRD="$engine_root" \
            isql-fb -q -user SYSDBA -ch UTF8 "$db" | awk '/ROWS_STORED/ {print $2}'
}

check "kova_service --check passes" env -u ALLUSERSPROFILE kova_service --check
check "kova_service --once as kova" runuser -u kova -- env -u ALLUSERSPROFILE kova_service --once
rows=$(count_rows "1=1")
echo "rows stored: $rows"
check "the pass stored the log's rows" test "${rows:-0}" -gt 0
check "a user name with blanks and non-ASCII arrived" test "$(count_rows "USERPC like '%山田 花子%'")" -ge 1
check "a second pass stores nothing twice" runuser -u kova -- env -u ALLUSERSPROFILE kova_service --once
check "the row count stays" test "$(count_rows "1=1")" = "$rows"

echo "== the same version installed again, as an upgrade does"
uid=$(id -u kova)
check "dpkg -i over the installed packages" dpkg -i "$service_deb" "$tool_deb"
check "the user stays the same" test "$(id -u kova)" = "$uid"
check "the settings stay the service user's" test "$(stat -c '%U %a' "$ini")" = "kova 600"
check "a pass after the upgrade stores nothing twice" runuser -u kova -- env -u ALLUSERSPROFILE kova_service --once
check "the row count stays after the upgrade" test "$(count_rows "1=1")" = "$rows"

echo "== --install writes the packaged unit"
units="$work/units"
mkdir "$units"
check "kova_service --install" env -u ALLUSERSPROFILE -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=offscreen \
    KOVA_SYSTEMD_UNIT_DIR="$units" KOVA_SYSTEMCTL=/bin/true KOVA_USERADD=/bin/true kova_service --install
check "--install and the package write the same unit" \
    diff -u /lib/systemd/system/kovaService.service "$units/kovaService.service"

echo "== enabled by its alias, as the README says"
check "systemctl enable kova-service" systemctl enable kova-service.service
check "the alias enables kovaService.service" \
    test "$(readlink /etc/systemd/system/multi-user.target.wants/kovaService.service)" = \
    /lib/systemd/system/kovaService.service

echo "== remove, then purge"
check "dpkg --remove" dpkg --remove kova-tool kova-service
check "the unit is gone" test ! -e /lib/systemd/system/kovaService.service
check "the alias is gone" test ! -L /lib/systemd/system/kova-service.service
check "the programs are gone" test ! -e /usr/bin/kova_service
check "remove keeps the user" getent passwd kova
check "dpkg --purge" dpkg --purge kova-tool kova-service
check "purge removes the user" bash -c "! getent passwd kova"
check "purge removes the unit's enablement" test ! -L /etc/systemd/system/multi-user.target.wants/kovaService.service
check "purge removes the group" bash -c "! getent group kova"
check "purge removes the empty passphrase file it made" test ! -e /etc/kova
check "purge keeps the database" test -s "$db"
check "purge keeps the settings" test -s "$ini"
check "the engine's folder is gone" test ! -e "$engine_root"

echo "== an administrator's passphrase outlives the purge"
check "dpkg -i kova-service again" dpkg -i "$service_deb"
check "the reinstalled package keeps the settings" test -s "$ini"
printf 'Site-passphrase-1\n' >/etc/kova/passphrase
check "dpkg --purge" dpkg --purge kova-service
check "purge keeps a passphrase the administrator wrote" grep -qx 'Site-passphrase-1' /etc/kova/passphrase
check "purge removes the user" bash -c "! getent passwd kova"

if ((failures > 0)); then
    echo "$failures check(s) failed"
    exit 1
fi
echo "all checks passed"

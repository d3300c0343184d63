#!/usr/bin/env bash
# KOVA demo: two simulated licence servers write their debug logs, kova_service collects
# both into one embedded Firebird database, and the collected usage is shown.
#
#   ./demo.sh              (KOVA_DEMO_DIR=/some/folder to keep the data elsewhere;
#                           KOVA_DEMO_SECONDS=N for a longer live part, default 20)
set -euo pipefail
cd "$(dirname "$0")"
root=$PWD

./scripts/install-deps.sh
echo "== building"
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target kova_admin kova_service flexlm-sim lmutil >/dev/null

admin=$root/build/src/admin/kova_admin
service=$root/build/src/service/kova_service
sim=$root/build/tools/flexlm-sim/flexlm-sim
lmutil=$root/build/tools/flexlm-sim/lmutil
demo=${KOVA_DEMO_DIR:-$root/demo-data}
seconds=${KOVA_DEMO_SECONDS:-20}

rm -rf "$demo"
mkdir -p "$demo/Tovimark/KOVA"
db=$demo/KOVADB.FDB
log=$demo/lmgrd.log
# A second server of the site: the CAE solvers' server, which also serves ZEPRA.
log2=$demo/cae-lmgrd.log

echo "== creating the server database $db"
"$admin" create-db "$db"
"$admin" upgrade "$db" >/dev/null

# Two weeks that end where the live part begins (today), so that the reports' last
# week shows a licence server in use.
history_days=14
history_start=$(date -d "$history_days days ago" +%F)
echo "== the licence server's history: two weeks of debug log from $history_start, 25 users"
"$sim" write-log --out "$log" --state "$demo/server.state" --seed 7 --start "$history_start" \
    --days "$history_days" --users 25 --restarts 1 --eol lf
echo "== the CAE server's history: the same two weeks on LICSRV02, 12 users"
"$sim" write-log --out "$log2" --seed 17 --start "$history_start" --days "$history_days" --users 12 \
    --host LICSRV02 --port 27010 --vendor caelm --features ZEPRA_JPN:3,ZEPRA_ANALYSIS_JPN:4 --eol lf

cat >"$demo/Tovimark/KOVA/kova_service.ini" <<INI
[Log]
Server=zepra
LogFile=$log
Interval=1
[Log.cae]
LogFile=$log2
[DBModule]
LocalServer=
LocalDBFile=$db
RemoteServer=
RemoteDBFile=$db
INI
export ALLUSERSPROFILE=$demo

echo "== kova_service --once: collecting the history"
"$service" --once 2>/dev/null

echo "== the licence server goes on for ${seconds}s; the service collects every 5s"
"$sim" live --log "$log" --state "$demo/server.state" --seed 8 --users 25 --speed 3 --duration "$seconds" &
sim_pid=$!
trap 'kill $sim_pid 2>/dev/null || true' EXIT
for ((t = 0; t < seconds; t += 5)); do
    sleep 5
    "$service" --once 2>/dev/null || true
    rows=$(FIREBIRD=$root/build/firebird isql-fb -q -u SYSDBA "$db" <<<"set heading off; select count(*) from LM_LOG;" | tr -d ' \n')
    echo "   after $((t + 5))s: $rows rows in LM_LOG"
done
wait "$sim_pid" || true
"$service" --once 2>/dev/null || true

echo "== kova_service --correct: the records against lmutil lmstat (the stand-in reads the state file)"
cat >>"$demo/Tovimark/KOVA/kova_service.ini" <<INI
[Correction]
lmutil=$lmutil
Server=LICSRV01
Port=27000
INI
export FLEXLM_SIM_STATE=$demo/server.state
"$lmutil" lmstat -a -c 27000@LICSRV01 | sed -n '1,2p;/Users of /{p;q}' || true
"$service" --correct 2>/dev/null && echo "   correction committed" || echo "   correction failed"
FIREBIRD=$root/build/firebird isql-fb -q -u SYSDBA "$db" <<'SQL'
select STATUS, CONTENT, count(*) as CORRECTIONS from LM_LOG where PROCID starting with 'CorrectedByLmutil' group by 1, 2;
SQL

echo "== what was collected"
FIREBIRD=$root/build/firebird isql-fb -q -u SYSDBA "$db" <<'SQL'
select coalesce(nullif(STATUS, ''), '(message)') as STATUS, count(*) as ROWS_ from LM_LOG group by 1 order by 2 desc;
select coalesce(nullif(PRODUCT, ''), PRODUCTCODE || ' (no product)') as PRODUCT, count(*) as CHECKOUTS,
       sum(case when CONTENT = 'ACTIVATED' then 1 else 0 end) as BORROWED
  from LM_LOG where STATUS = 'OUT' group by 1 order by 2 desc;
select S.NAME as SERVER_, count(*) as ROWS_ from LM_LOG L join LICSERVER S on S.SERVERKEY = L.SERVERKEY group by 1;
select S.NAME as SERVER_, PIDTIME, PID, LINES, LASTDATE from LOG_LOG L join LICSERVER S on S.SERVERKEY = L.SERVERKEY
  order by 1, 2;
select first 8 LOGTIME, STATUS, PRODUCTCODE, USERPC from LM_LOG where STATUS in ('OUT', 'IN', 'DENIED') order by LOGKEY desc;
SQL
echo "== data kept in $demo"

echo "== the management tool: its cache follows the server database"
cmake --build build -j "$(nproc)" --target kova_report kova_tool >/dev/null
report=$root/build/src/report/kova_report
cache=$demo/KOVACACHE.FDB
"$admin" create-db "$cache"
cat >"$demo/Tovimark/KOVA/kova_tool.ini" <<INI
[DBModule]
LocalServer=
LocalDBFile=$cache
RemoteServer=
RemoteDBFile=$db
INI
export APPDATA=$demo
# The reports count against the licences owned, which an administrator enters, as they
# describe the servers (the tool's options pages do both).
FIREBIRD=$root/build/firebird isql-fb -q -u SYSDBA "$db" <<SQL
update PRODUCT set LICENCE = 4 where LICENCE = 0;
update LICSERVER set PORTS = '27000@LICSRV01', TIMEZONE = 'JST', NOTE = 'ZEPRA' where NAME = 'zepra';
update LICSERVER set PORTS = '27010@LICSRV02', TIMEZONE = 'JST', NOTE = 'CAE solvers' where NAME = 'cae';
commit;
SQL
"$report" sync
if [[ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]]; then
    echo "== opening kova_tool on the demo data"
    exec "$root/build/src/tool/kova_tool"
fi
reports=$demo/reports
mkdir -p "$reports"
# The week up to the last recorded checkout; the state report as of its end.
read -r from to < <(FIREBIRD=$root/build/firebird isql-fb -q -u SYSDBA "$cache" \
    <<<"set heading off; select cast(max(OUTTIME) as date) - 6, cast(max(OUTTIME) as date) + 1 from LOG_SUMMARY;" |
    tr -- - / | xargs)
"$report" state --now "$to" --out "$reports/state.csv"
"$report" state --now "$to" --by-server --out "$reports/state-by-server.csv"
"$report" servers --out "$reports/servers.csv"
for r in trend rate total list dist; do
    "$report" "$r" --from "$from" --to "$to" --now "$to" --out "$reports/$r.csv"
done
"$report" list --from "$from" --to "$to" --now "$to" --format xlsx --out "$reports/list.xlsx"
"$report" state --now "$to" --format png --out "$reports/state.png"
for r in trend rate total; do
    "$report" "$r" --from "$from" --to "$to" --now "$to" --format png --out "$reports/$r.png"
done
echo "== no display: every report written to $reports"
ls "$reports"

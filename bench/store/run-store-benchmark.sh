#!/usr/bin/env bash
# Runs store-benchmark against this server: a database server of its own (PostgreSQL or MariaDB,
# from tests/support/services.sh), the schema, a storage and the store service in a throwaway
# folder, the server on a free port; everything is stopped and removed at the end.
#
#   bench/store/run-store-benchmark.sh [QPSQL|QMYSQL] [store-benchmark options ...]
#
# Other archives are measured by running build/bench/store-benchmark against them directly
# (--host, --port, --aet). The database servers run as the test suite runs them: without
# synchronous commits. The same runs then go to DCMTK storescp (files only, TCP_NODELAY=1, one
# process per association), and each of the server's rates is printed as a share of storescp's,
# beside the half that one association of small objects is held to. Each side's CPU per stored
# object (this server, its database server and the clients; storescp and the clients) is printed
# with it, summed over every run of the call: run one size and association count for one row's.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
shift || true
BUILD=${BUILD_DIR:-build}
. bench/support/archive-on-own-database.sh
# pg_stat_statements counts the statements the server runs.
PG_SERVER_OPTIONS="-c shared_preload_libraries=pg_stat_statements" start_archive "$DRIVER"

as_superuser() {  # psql as PostgreSQL's superuser over the server's own socket
  local run=(psql -X -q -tA -h "$PG_SOCKET_DIR" -p "$DB_PORT" -U postgres -d "$DB_NAME" -v ON_ERROR_STOP=1 -c "$1")
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "${run[@]}"; else "${run[@]}"; fi
}

# The database's own counters: statements run, statements prepared and transactions committed
# (PostgreSQL: pg_stat_statements, which leaves PREPARE and DEALLOCATE out, and pg_stat_database;
# MariaDB: the server's status counters). The server has this database server to itself.
counters() {
  if [ "$DRIVER" = QPSQL ]; then
    as_superuser "SELECT (SELECT COALESCE(SUM(calls), 0) FROM pg_stat_statements s JOIN pg_database d ON d.oid = s.dbid
        WHERE d.datname = current_database()), 'n/a', xact_commit FROM pg_stat_database WHERE datname = current_database()" |
      tr '|' ' '
  else
    sql "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_stmt_execute', 'Com_stmt_prepare', 'Handler_commit')" |
      awk '{v[$1]=$2} END {print v["Com_stmt_execute"], v["Com_stmt_prepare"], v["Handler_commit"]}'
  fi
}
[ "$DRIVER" != QPSQL ] || as_superuser "CREATE EXTENSION pg_stat_statements" >/dev/null

# CPU time in clock ticks (user and system, with the reaped children) of processes and of the
# processes right below them: the database server's backends and helpers, storescp's forks.
cpu_ticks() {
  local p
  for p in "$@" $(pgrep -P "$(IFS=,; echo "$*")"); do
    awk '{print $14 + $15 + $16 + $17}' "/proc/$p/stat" 2>/dev/null || true
  done | awk '{s += $1} END {print s + 0}'
}
database_pid() {
  if [ "$DRIVER" = QPSQL ]; then head -1 "$PG_SOCKET_DIR/data/postmaster.pid"; else cat "$(dirname "$MY_SOCKET")/mysqld.pid"; fi
}
TICK_MS=$(awk -v hz="$(getconf CLK_TCK)" 'BEGIN {print 1000 / hz}')
# Milliseconds of CPU per stored object from two tick counts.
per_object_ms() { awk -v d="$(($2 - $1))" -v n="$3" -v t="$TICK_MS" 'BEGIN {printf "%.2f", n ? d * t / n : 0}'; }
# Runs store-benchmark in a subshell, which then writes the CPU ticks of its reaped children (the
# benchmark and its storescu clients) to the file $1.
run_timed() {
  local out=$1
  shift
  ("$ROOT/$BUILD/bench/store-benchmark" "$@" && awk '{print $16 + $17}' "/proc/$BASHPID/stat" >"$out")
}

echo "Server: marvessa-dicom-server on $DRIVER"
read -r statements0 prepares0 commits0 < <(counters)
server0=$(cpu_ticks "$server")
database0=$(cpu_ticks "$(database_pid)")
run_timed "$RUN/archive.clients" --port "$PORT" --aet "$AE" --calling-aet BENCH "$@" | tee "$RUN/archive.rates"
server1=$(cpu_ticks "$server")
database1=$(cpu_ticks "$(database_pid)")
# The server's sessions hand in their statistics as they end.
kill -TERM "$server"; wait "$server" 2>/dev/null || true; server=
if [ "$DRIVER" = QPSQL ]; then
  for _ in $(seq 100); do
    [ "$(as_superuser "SELECT COUNT(*) FROM pg_stat_activity WHERE datname = current_database()
        AND pid <> pg_backend_pid()")" = 0 ] && break
    sleep 0.1
  done
fi
read -r statements1 prepares1 commits1 < <(counters)
objects=$(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS')
per_object() { [ "$1" = n/a ] && echo n/a || awk -v d="$(($2 - $1))" -v n="$objects" 'BEGIN {printf "%.2f", d / n}'; }
echo "Per stored object: $(per_object "$statements0" "$statements1") statements," \
  "$(per_object "$prepares0" "$prepares1") statements prepared, $(per_object "$commits0" "$commits1") transactions committed"
echo "Index: $(sql 'SELECT COUNT(*) FROM DICOM_OBJECTS') objects in $(sql 'SELECT COUNT(*) FROM DICOM_STUDIES') studies"
echo "CPU per stored object: server $(per_object_ms "$server0" "$server1" "$objects") ms," \
  "database server $(per_object_ms "$database0" "$database1" "$objects") ms," \
  "clients $(per_object_ms 0 "$(cat "$RUN/archive.clients")" "$objects") ms"

# The files-only limit, measured right after on the same machine with the same clients.
SCP_PORT=$(free_port)
mkdir -p "$RUN/storescp"
TCP_NODELAY=1 storescp --fork -aet STORESCP -od "$RUN/storescp" "$SCP_PORT" >"$RUN/storescp.out" 2>&1 &
server=$!
for _ in $(seq 100); do
  TCP_NODELAY=1 echoscu -aet BENCH -aec STORESCP 127.0.0.1 "$SCP_PORT" >/dev/null 2>&1 && break
  sleep 0.1
done
echo "Limit: DCMTK storescp, files only"
storescp0=$(cpu_ticks "$server")
run_timed "$RUN/storescp.clients" --port "$SCP_PORT" --aet STORESCP --calling-aet BENCH "$@" |
  tee "$RUN/storescp.rates"
# storescp reaps each association's fork as it ends.
sleep 0.5
storescp1=$(cpu_ticks "$server")
echo "CPU per stored object: storescp $(per_object_ms "$storescp0" "$storescp1" "$objects") ms," \
  "clients $(per_object_ms 0 "$(cat "$RUN/storescp.clients")" "$objects") ms"
kill -TERM "$server"; wait "$server" 2>/dev/null || true; server=

# Rows are matched by size, association count and round; the target row is 64x64 on one association.
echo "Share of storescp's rate (target: >= 0.50 for 64x64 on one association):"
rates() {
  sed -nE 's/^([0-9]+x[0-9]+) .*K= *([0-9]+) .* ([0-9.]+) objects\/s.*/\1 K=\2 \3/p' "$1" |
    awk '{print $1 "/" $2 "/" ++round[$1 $2], $3}' | LC_ALL=C sort
}
LC_ALL=C join <(rates "$RUN/archive.rates") <(rates "$RUN/storescp.rates") |
  awk '{split($1, k, "/"); ratio = $3 > 0 ? $2 / $3 : 0
        target = ""
        if (k[1] == "64x64" && k[2] == "K=1") target = ratio >= 0.5 ? "  (target 0.50: met)" : "  (target 0.50: not met)"
        printf "  %s %s round %s: %.1f vs %.1f objects/s = %.2f%s\n", k[1], k[2], k[3], $2, $3, ratio, target}'

#!/usr/bin/env bash
# Runs store-benchmark against this server: a database server of its own (PostgreSQL or MariaDB,
# from tests/support/services.sh), the schema, a storage and the store service in a throwaway
# folder, the server on a free port; everything is stopped and removed at the end.
#
#   bench/store/run-store-benchmark.sh [QPSQL|QMYSQL] [store-benchmark options ...]
#
# Other archives are measured by running build/bench/store-benchmark against them directly
# (--host, --port, --aet). The database servers run as the test suite runs them: without
# synchronous commits.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$(pwd)
DRIVER=${1:-QPSQL}
shift || true
BUILD=${BUILD_DIR:-build}

RUN=$(mktemp -d -t marvessa-bench.XXXXXX)
chmod 755 "$RUN"
server=
cleanup() {
  [ -z "$server" ] || { kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  tests/support/services.sh stop "$RUN/services" >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap cleanup EXIT

case "$DRIVER" in
  # pg_stat_statements counts the statements the server runs.
  QPSQL) PG_SERVER_OPTIONS="-c shared_preload_libraries=pg_stat_statements" \
           tests/support/services.sh start "$RUN/services" pg >/dev/null ;;
  QMYSQL) tests/support/services.sh start "$RUN/services" mysql >/dev/null ;;
  *) echo "run-store-benchmark: QPSQL or QMYSQL, not '$DRIVER'" >&2; exit 2 ;;
esac
# The servers' env names their own folder RUN too; this script's folder is kept.
BENCH_RUN=$RUN
set -a; . "$RUN/services/env"; set +a
RUN=$BENCH_RUN
if [ "$DRIVER" = QPSQL ]; then
  export DB_PORT=$PG_PORT DB_USER=$PG_USER DB_PASSWORD=$PG_PASSWORD DB_NAME=$PG_DATABASE
else
  export DB_PORT=$MY_PORT DB_USER=$MY_USER DB_PASSWORD=$MY_PASSWORD DB_NAME=$MY_DATABASE
fi
export DB_DRIVER_NAME=$DRIVER DB_ADDRESS=127.0.0.1 DB_MAX_CONNECTION=100
scripts/load-schema.sh >/dev/null

sql() {  # one statement; rows come back as bare values
  if [ "$DRIVER" = QPSQL ]; then
    PGPASSWORD="$DB_PASSWORD" psql -X -q -tA -h 127.0.0.1 -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
      -v ON_ERROR_STOP=1 -c "$1"
  else
    mariadb --defaults-extra-file=<(printf '[client]\npassword=%s\n' "$DB_PASSWORD") --protocol=TCP \
      -h 127.0.0.1 -P "$DB_PORT" -u "$DB_USER" -N -B "$DB_NAME" -e "$1"
  fi
}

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
    sql "SHOW GLOBAL STATUS WHERE Variable_name IN ('Com_select', 'Com_insert', 'Com_update', 'Com_delete',
        'Com_stmt_prepare', 'Handler_commit')" |
      awk '{v[$1]=$2} END {print v["Com_select"]+v["Com_insert"]+v["Com_update"]+v["Com_delete"], v["Com_stmt_prepare"], v["Handler_commit"]}'
  fi
}
[ "$DRIVER" != QPSQL ] || as_superuser "CREATE EXTENSION pg_stat_statements" >/dev/null

PORT=$(/usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
AE=PACS_BENCH
mkdir -p "$RUN/storage" "$RUN/tmp" "$RUN/log"
# Until the free-space checker runs, a storage offers the space its row says.
FREE=$(df -m --output=avail "$RUN/storage" | tail -1 | tr -d ' ')
sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES
  ('dicom/store_service/unsecure/enabled', 'true'), ('dicom/store_service/unsecure/port', '$PORT'),
  ('dicom/ae_title', '$AE'), ('dicom/temporary_folder', '$RUN/tmp'), ('LoggingsSettings/dir-path', '$RUN/log')"
sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$RUN/storage', 1, $FREE)"
sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('BENCH', 'benchmark', '127.0.0.1', 104, 15, 1)"

# The temporary folder of its own keeps this server apart from any other one on the machine.
TMPDIR="$RUN" QT_QPA_PLATFORM=offscreen "$ROOT/$BUILD/src/marvessa-dicom-server" >"$RUN/server.out" 2>&1 &
server=$!
for _ in $(seq 300); do
  TCP_NODELAY=1 echoscu -aet BENCH -aec "$AE" 127.0.0.1 "$PORT" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { cat "$RUN/server.out" >&2; exit 1; }
  sleep 0.1
done
echo "Server: marvessa-dicom-server on $DRIVER"
read -r statements0 prepares0 commits0 < <(counters)
"$ROOT/$BUILD/bench/store-benchmark" --port "$PORT" --aet "$AE" --calling-aet BENCH "$@"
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

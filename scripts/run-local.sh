#!/usr/bin/env bash
# Builds the server and runs it in the foreground on a PostgreSQL of its own, kept in var/.
# The first run creates the database and loads the schema; later runs reuse them as they are.
#   MARVESSA_PG_PORT   port of the local PostgreSQL (default 15432)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
bash scripts/setup.sh
bash scripts/build.sh

PGBIN=/usr/lib/postgresql/15/bin
PG_PORT=${MARVESSA_PG_PORT:-15432}
VAR="$ROOT/var"
PGDIR="$VAR/postgres"
DB_NAME=marvessa
DB_USER=marvessa

as_postgres() {
  if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

mkdir -p "$VAR"
if [ "$(id -u)" -eq 0 ] && ! runuser -u postgres -- test -x "$VAR"; then
  echo "run-local: the postgres user cannot enter $VAR; put the repository where other users can read it" >&2
  exit 1
fi

if [ ! -f "$PGDIR/data/PG_VERSION" ]; then
  echo "run-local: creating the local PostgreSQL in $PGDIR"
  mkdir -p "$PGDIR"
  [ -f "$PGDIR/password" ] || head -c 18 /dev/urandom | base64 | tr -d '/+=' > "$PGDIR/password"
  chmod 600 "$PGDIR/password"
  [ "$(id -u)" -ne 0 ] || chown -R postgres:postgres "$PGDIR"
  as_postgres $PGBIN/initdb -D "$PGDIR/data" -U postgres --auth-local=trust --auth-host=scram-sha-256 \
    -E UTF8 --locale=C.UTF-8 >"$PGDIR/initdb.log"
  FRESH=1
fi
DB_PASSWORD=$(cat "$PGDIR/password")

as_postgres $PGBIN/pg_ctl -D "$PGDIR/data" status >/dev/null 2>&1 || \
  as_postgres $PGBIN/pg_ctl -D "$PGDIR/data" -l "$PGDIR/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $PGDIR" start >/dev/null
stop_postgres() { as_postgres $PGBIN/pg_ctl -D "$PGDIR/data" -m fast -w stop >/dev/null 2>&1 || true; }

psql_admin() { as_postgres $PGBIN/psql -q -h "$PGDIR" -p "$PG_PORT" -U postgres -v ON_ERROR_STOP=1 "$@"; }
if [ "${FRESH:-0}" = 1 ]; then
  psql_admin -c "CREATE ROLE $DB_USER LOGIN PASSWORD '$DB_PASSWORD'" \
             -c "CREATE DATABASE $DB_NAME OWNER $DB_USER ENCODING 'UTF8'"
fi

export DB_ADDRESS=127.0.0.1 DB_PORT=$PG_PORT DB_NAME DB_USER DB_PASSWORD DB_DRIVER_NAME=QPSQL DB_MAX_CONNECTION=50
export QT_QPA_PLATFORM=offscreen
# The server never creates tables: load the schema once (an existing one is left as it is).
bash scripts/load-schema.sh || { stop_postgres; exit 1; }

echo "run-local: PostgreSQL on 127.0.0.1:$PG_PORT, database $DB_NAME; starting the server (Ctrl-C stops it)"
"$ROOT/build/src/marvessa-dicom-server" &
server=$!
trap 'kill -TERM $server 2>/dev/null || true' INT TERM
status=0
wait $server || status=$?
wait $server 2>/dev/null || true
stop_postgres
exit $status

#!/usr/bin/env bash
# Builds the server and runs it in the foreground on a PostgreSQL of its own, kept in var/.
# The first run creates the database, loads the schema and sets up a usable local archive (a storage
# under var/, the store service and DICOMweb switched on, loopback peers allowed to use them);
# later runs reuse the database as it is.
#   MARVESSA_PG_PORT          port of the local PostgreSQL (default 15432)
#   MARVESSA_ADMIN_PASSWORD   sets the administrator's password (otherwise the first run makes one
#                             and shows it once)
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
# The server never creates tables: load the schema once (an existing one takes the upgrade steps).
bash scripts/load-schema.sh || { stop_postgres; exit 1; }

psql_db() { psql_admin -d "$DB_NAME" "$@"; }

# First-run set-up through the server's own tables, only while the server has never run on this
# database (it fills SETTINGS on its first start): a storage folder and a temporary folder under
# var/, the store service and DICOMweb on their default ports, and the loopback peers: DICOM tools
# calling as LOCAL_SCU and DICOMweb clients on 127.0.0.1 may find, retrieve, store and read the
# worklist.
if [ "$(psql_db -tA -c "SELECT COUNT(*) FROM SETTINGS")" = 0 ]; then
  echo "run-local: setting up a local archive (storage in $VAR/storage)"
  mkdir -p "$VAR/storage" "$VAR/tmp"
  psql_db -v storage="$VAR/storage" -v tmp="$VAR/tmp" <<'SQL'
BEGIN;
INSERT INTO SETTINGS (PARAM, VALUE) VALUES
  ('dicom/store_service/unsecure/enabled', 'true'),
  ('wado/study_web_service/enabled', 'true'),
  ('dicom/temporary_folder', :'tmp');
INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED) VALUES (:'storage', 1);
INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES
  ('LOCAL_SCU', 'DICOM tools on this machine', '127.0.0.1', 11113, 15, 1),
  ('LOCAL_WEB', 'DICOMweb clients on this machine', '127.0.0.1', 0, 15, 2);
COMMIT;
SQL
fi

# A new object goes to a storage whose recorded free space is large enough: record what each local
# storage folder has free (MiB) at every start.
psql_db -tA -F '|' -c "SELECT ID, STORAGE_PATH FROM DICOM_STORAGE_DEVICES" | while IFS='|' read -r id path; do
  [ -d "$path" ] || continue
  free=$(df -Pm "$path" | awk 'NR == 2 { print $4 }')
  psql_db -v free="$free" -v id="$id" >/dev/null <<'SQL'
UPDATE DICOM_STORAGE_DEVICES SET FREE_SPACE = CAST(:'free' AS BIGINT) WHERE ID = CAST(:'id' AS INTEGER);
SQL
done

echo "run-local: PostgreSQL on 127.0.0.1:$PG_PORT, database $DB_NAME"
bash scripts/local-services.sh || { stop_postgres; exit 1; }
# The administrator's password: MARVESSA_ADMIN_PASSWORD, or one made and shown on the first run.
. scripts/local-login.sh || { stop_postgres; exit 1; }
echo "run-local: starting the server (Ctrl-C stops it)"
"$ROOT/build/src/marvessa-dicom-server" &
server=$!
trap 'kill -TERM $server 2>/dev/null || true' INT TERM
status=0
wait $server || status=$?
wait $server 2>/dev/null || true
stop_postgres
exit $status

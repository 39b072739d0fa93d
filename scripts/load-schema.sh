#!/usr/bin/env bash
# Loads the server's schema (db/schema/) into an empty database: the database set-up step that the
# server itself never performs. It connects with the same variables as the server:
#   DB_DRIVER_NAME (QPSQL or QMYSQL), DB_ADDRESS, DB_PORT, DB_NAME, DB_USER, DB_PASSWORD
# A database that already has the VERSION table keeps its data and gets the upgrade steps of
# db/schema/upgrade-postgresql.sql or upgrade-mysql.sql instead: statements that bring an older
# load of the schema up to the current one and change nothing on a database that has them.
# The user needs the right to create tables and triggers (and, on PostgreSQL, to create the trusted
# extension fuzzystrmatch: the database owner has it; on MariaDB with binary logging on, triggers
# also need log_bin_trust_function_creators or the SUPER right).
set -euo pipefail
SCHEMA_DIR="$(cd "$(dirname "$0")/../db/schema" && pwd)"

: "${DB_DRIVER_NAME:?DB_DRIVER_NAME is not set}" "${DB_ADDRESS:?}" "${DB_PORT:?}" "${DB_NAME:?}" "${DB_USER:?}"
: "${DB_PASSWORD:?DB_PASSWORD is not set}"

pg() {
  PGPASSWORD="$DB_PASSWORD" psql -X -q -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
    -v ON_ERROR_STOP=1 "$@"
}

my() {
  # The password goes through an option file, never the command line.
  local host=$DB_ADDRESS
  [ "$host" != localhost ] || host=127.0.0.1
  mariadb --defaults-extra-file=<(printf '[client]\npassword=%s\n' "$DB_PASSWORD") --protocol=TCP \
    -h "$host" -P "$DB_PORT" -u "$DB_USER" --default-character-set=utf8mb4 "$DB_NAME" "$@"
}

upgrade_and_exit() {  # upgrade_and_exit CMD...: runs the upgrade steps of an existing schema
  "$@"
  echo "load-schema: $DB_NAME already has a schema, upgrade steps applied"
  exit 0
}

case "$DB_DRIVER_NAME" in
  QPSQL)
    present=$(pg -tA -c "SELECT to_regclass('version') IS NOT NULL")
    if [ "$present" = t ]; then upgrade_and_exit pg -1 -f "$SCHEMA_DIR/upgrade-postgresql.sql"; fi
    pg -1 -f "$SCHEMA_DIR/postgresql.sql"
    ;;
  QMYSQL)
    present=$(my -N -B -e "SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'VERSION'")
    if [ "$present" != 0 ]; then upgrade_and_exit my < "$SCHEMA_DIR/upgrade-mysql.sql"; fi
    my < "$SCHEMA_DIR/mysql.sql"
    ;;
  *)
    echo "load-schema: unknown DB_DRIVER_NAME '$DB_DRIVER_NAME' (QPSQL or QMYSQL)" >&2; exit 2 ;;
esac
echo "load-schema: schema loaded into $DB_NAME"

# Sourced by the benchmark scripts, from the checkout's root, with DRIVER (QPSQL or QMYSQL) set: a
# database server of its own (from tests/support/services.sh, without synchronous commits, as the
# tests run them) holding the server's schema, in the throwaway folder $RUN; the DB_ variables point
# at it and `sql` runs one statement (rows come back as bare values). At exit the server whose pid
# the script puts in $server is stopped, then the database server, and $RUN is removed.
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
  QPSQL) tests/support/services.sh start "$RUN/services" pg >/dev/null ;;
  QMYSQL) tests/support/services.sh start "$RUN/services" mysql >/dev/null ;;
  *) echo "$(basename "$0"): QPSQL or QMYSQL, not '$DRIVER'" >&2; exit 2 ;;
esac
# The servers' env names their own folder RUN too; this script's folder is kept.
bench_run=$RUN
set -a; . "$RUN/services/env"; set +a
RUN=$bench_run
if [ "$DRIVER" = QPSQL ]; then
  export DB_PORT=$PG_PORT DB_USER=$PG_USER DB_PASSWORD=$PG_PASSWORD DB_NAME=$PG_DATABASE
else
  export DB_PORT=$MY_PORT DB_USER=$MY_USER DB_PASSWORD=$MY_PASSWORD DB_NAME=$MY_DATABASE
fi
export DB_DRIVER_NAME=$DRIVER DB_ADDRESS=127.0.0.1 DB_MAX_CONNECTION=100
scripts/load-schema.sh >/dev/null

sql() {
  if [ "$DRIVER" = QPSQL ]; then
    PGPASSWORD="$DB_PASSWORD" psql -X -q -tA -h 127.0.0.1 -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
      -v ON_ERROR_STOP=1 -c "$1"
  else
    mariadb --defaults-extra-file=<(printf '[client]\npassword=%s\n' "$DB_PASSWORD") --protocol=TCP \
      -h 127.0.0.1 -P "$DB_PORT" -u "$DB_USER" -N -B "$DB_NAME" -e "$1"
  fi
}

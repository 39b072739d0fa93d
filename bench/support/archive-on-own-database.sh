# Sourced by the benchmark scripts: runs this server on a database server of its own (PostgreSQL or
# MariaDB, from tests/support/services.sh, without synchronous commits as the tests run them) with
# the schema, a storage, the store service on a free port and the known peer BENCH (every right),
# all in a throwaway folder that goes at exit.
#
#   start_archive QPSQL|QMYSQL [statement ...]   # sets RUN, PORT, AE; defines sql "<statement>"
#
# The statements run before the server starts (it reads the known peers at start).

RUN=$(mktemp -d -t marvessa-bench.XXXXXX)
chmod 755 "$RUN"
server=
cleanup() {
  [ -z "$server" ] || { kill -TERM "$server" 2>/dev/null || true; wait "$server" 2>/dev/null || true; }
  tests/support/services.sh stop "$RUN/services" >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap cleanup EXIT

sql() {  # one statement; rows come back as bare values
  if [ "$DB_DRIVER_NAME" = QPSQL ]; then
    PGPASSWORD="$DB_PASSWORD" psql -X -q -tA -h 127.0.0.1 -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
      -v ON_ERROR_STOP=1 -c "$1"
  else
    mariadb --defaults-extra-file=<(printf '[client]\npassword=%s\n' "$DB_PASSWORD") --protocol=TCP \
      -h 127.0.0.1 -P "$DB_PORT" -u "$DB_USER" -N -B "$DB_NAME" -e "$1"
  fi
}

free_port() {
  /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_archive() {
  local driver=$1 root build statement
  shift
  root=$(pwd)
  build=${BUILD_DIR:-build}
  case "$driver" in
    QPSQL) tests/support/services.sh start "$RUN/services" pg >/dev/null ;;
    QMYSQL) tests/support/services.sh start "$RUN/services" mysql >/dev/null ;;
    *) echo "$(basename "$0"): QPSQL or QMYSQL, not '$driver'" >&2; exit 2 ;;
  esac
  # The servers' env names their own folder RUN too; this script's folder is kept.
  local bench_run=$RUN
  set -a; . "$RUN/services/env"; set +a
  RUN=$bench_run
  if [ "$driver" = QPSQL ]; then
    export DB_PORT=$PG_PORT DB_USER=$PG_USER DB_PASSWORD=$PG_PASSWORD DB_NAME=$PG_DATABASE
  else
    export DB_PORT=$MY_PORT DB_USER=$MY_USER DB_PASSWORD=$MY_PASSWORD DB_NAME=$MY_DATABASE
  fi
  export DB_DRIVER_NAME=$driver DB_ADDRESS=127.0.0.1 DB_MAX_CONNECTION=100
  scripts/load-schema.sh >/dev/null

  PORT=$(free_port)
  AE=PACS_BENCH
  mkdir -p "$RUN/storage" "$RUN/tmp" "$RUN/log"
  # Until the free-space checker runs, a storage offers the space its row says.
  local free
  free=$(df -m --output=avail "$RUN/storage" | tail -1 | tr -d ' ')
  sql "INSERT INTO SETTINGS (PARAM, VALUE) VALUES
    ('dicom/store_service/unsecure/enabled', 'true'), ('dicom/store_service/unsecure/port', '$PORT'),
    ('dicom/ae_title', '$AE'), ('dicom/temporary_folder', '$RUN/tmp'), ('LoggingsSettings/dir-path', '$RUN/log')"
  sql "INSERT INTO DICOM_STORAGE_DEVICES (STORAGE_PATH, ENABLED, FREE_SPACE) VALUES ('$RUN/storage', 1, $free)"
  sql "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('BENCH', 'benchmark', '127.0.0.1', 104, 15, 1)"
  for statement in "$@"; do sql "$statement"; done

  # The temporary folder of its own keeps this server apart from any other one on the machine.
  TMPDIR="$RUN" QT_QPA_PLATFORM=offscreen "$root/$build/src/marvessa-dicom-server" >"$RUN/server.out" 2>&1 &
  server=$!
  for _ in $(seq 300); do
    TCP_NODELAY=1 echoscu -aet BENCH -aec "$AE" 127.0.0.1 "$PORT" >/dev/null 2>&1 && return 0
    kill -0 "$server" 2>/dev/null || { cat "$RUN/server.out" >&2; exit 1; }
    sleep 0.1
  done
  echo "$(basename "$0"): the server did not answer" >&2
  exit 1
}

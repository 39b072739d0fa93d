#!/usr/bin/env bash
# Starts and stops the servers the tests talk to, each in a throwaway folder on a free loopback
# port below 32768 (the ephemeral range starts there).
#
#   services.sh start DIR [pg] [mysql]   start the named servers (default: all) and write DIR/env
#   services.sh stop DIR                 stop everything started into DIR and remove its data
#   services.sh restart SERVER DIR       stop and start one server on its port, keeping its data
#   services.sh stop-server SERVER DIR   stop one server and leave it stopped (an outage)
#
# PG_SERVER_OPTIONS adds options to the PostgreSQL server's command line (a benchmark loads
# pg_stat_statements with it).
#
# DIR/env holds KEY=VALUE lines that the test programs read.
set -euo pipefail

PGBIN=/usr/lib/postgresql/15/bin
APP_USER=pacs
APP_PASSWORD=pacs-test-secret
APP_DB=pacs
SCHEMA_DB=pacs_schema   # PostgreSQL template with the server's schema, copied into each test database
ROOT="$(cd "$(dirname "$0")/../.." && pwd)"

cmd=${1:-}; shift || true

as_user() {  # as_user USER CMD...: root hands the servers to their own users
  local user=$1; shift
  if [ "$(id -u)" -eq 0 ]; then runuser -u "$user" -- "$@"; else "$@"; fi
}

# Database and broker ports come from 10000-19999; the test programs take theirs from 20000-32000
# (tests/support/FreePort), so a server started here never races a test for one port.
free_port() {
  /usr/bin/python3 - <<'PY'
import random, socket
for _ in range(200):
    port = random.randrange(10000, 20000)
    s = socket.socket()
    try:
        s.bind(("127.0.0.1", port))
    except OSError:
        continue
    finally:
        s.close()
    print(port)
    break
PY
}

# with_free_port VAR START STOP: another test may take a free port before a server binds it, so a
# start that fails is retried on other ports.
with_free_port() {
  local var=$1 start=$2 stop=$3 attempt
  for attempt in 1 2 3 4 5; do
    printf -v "$var" '%s' "$(free_port)"
    "$start" && return 0
    echo "services.sh: $start failed on port ${!var} (attempt $attempt)" >&2
    "$stop"
  done
  return 1
}

wait_for() {  # wait_for SECONDS CMD...
  local deadline=$((SECONDS + $1)); shift
  until "$@" >/dev/null 2>&1; do
    [ $SECONDS -lt $deadline ] || return 1
    sleep 0.1
  done
}

# ---- PostgreSQL ---------------------------------------------------------------------------
pg_start_server() {
  as_user postgres $PGBIN/pg_ctl -D "$RUN/pg/data" -l "$RUN/pg/server.log" -w -t 60 \
    -o "-c listen_addresses=127.0.0.1 -p $PG_PORT -k $RUN/pg -c fsync=off -c full_page_writes=off -c synchronous_commit=off -c max_connections=300 ${PG_SERVER_OPTIONS:-}" \
    start >/dev/null
}

pg_stop_server() {
  [ -d "$RUN/pg/data" ] || return 0
  as_user postgres $PGBIN/pg_ctl -D "$RUN/pg/data" -m fast -w -t 60 stop >/dev/null 2>&1 || true
}

start_pg() {
  mkdir -p "$RUN/pg"
  [ "$(id -u)" -ne 0 ] || chown postgres:postgres "$RUN/pg"
  echo "$APP_PASSWORD" > "$RUN/pg/pw"
  [ "$(id -u)" -ne 0 ] || chown postgres "$RUN/pg/pw"
  as_user postgres $PGBIN/initdb -D "$RUN/pg/data" -U postgres --pwfile="$RUN/pg/pw" \
    --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$RUN/pg/initdb.log"
  with_free_port PG_PORT pg_start_server pg_stop_server
  as_user postgres $PGBIN/psql -q -h "$RUN/pg" -p "$PG_PORT" -U postgres -v ON_ERROR_STOP=1 \
    -c "CREATE ROLE $APP_USER LOGIN CREATEDB PASSWORD '$APP_PASSWORD'" \
    -c "CREATE DATABASE $APP_DB OWNER $APP_USER ENCODING 'UTF8'" \
    -c "CREATE DATABASE $SCHEMA_DB OWNER $APP_USER ENCODING 'UTF8'" >/dev/null
  DB_DRIVER_NAME=QPSQL DB_ADDRESS=127.0.0.1 DB_PORT=$PG_PORT DB_NAME=$SCHEMA_DB DB_USER=$APP_USER \
    DB_PASSWORD=$APP_PASSWORD "$ROOT/scripts/load-schema.sh" >/dev/null
  cat >> "$RUN/env" <<ENV
PG_PORT=$PG_PORT
PG_USER=$APP_USER
PG_PASSWORD=$APP_PASSWORD
PG_DATABASE=$APP_DB
PG_SCHEMA_TEMPLATE=$SCHEMA_DB
PG_SOCKET_DIR=$RUN/pg
ENV
}

# ---- MariaDB ------------------------------------------------------------------------------
my_start_server() {
  local user_arg=()
  [ "$(id -u)" -ne 0 ] || user_arg=(--user=mysql)
  # Synchronous I/O: many servers at once on one machine (parallel tests) would otherwise share out
  # the kernel's asynchronous I/O contexts, and a server that gets none does not start.
  # Temporary tables in a folder of this server's own: servers of other runs on the machine may have
  # the same process id and so the same temporary file names in /tmp.
  mkdir -p "$RUN/my/tmp"
  [ "$(id -u)" -ne 0 ] || chown mysql:mysql "$RUN/my/tmp"
  nohup /usr/sbin/mariadbd --no-defaults "${user_arg[@]}" --datadir="$RUN/my/data" --socket="$RUN/my/mysqld.sock" \
    --tmpdir="$RUN/my/tmp" \
    --port="$MY_PORT" --bind-address=127.0.0.1 --pid-file="$RUN/my/mysqld.pid" --log-error="$RUN/my/error.log" \
    --skip-name-resolve --character-set-server=utf8mb4 --collation-server=utf8mb4_unicode_ci \
    --innodb-flush-log-at-trx-commit=0 --innodb-buffer-pool-size=64M --innodb-use-native-aio=0 --max-connections=300 >/dev/null 2>&1 &
  local pid=$!
  echo $pid > "$RUN/my/launcher.pid"
  local deadline=$((SECONDS + 60))
  until mariadb-admin --no-defaults --socket="$RUN/my/mysqld.sock" -uroot ping >/dev/null 2>&1; do
    if ! kill -0 $pid 2>/dev/null || [ $SECONDS -ge $deadline ]; then  # gone (port taken?) or hung
      tail -n 5 "$RUN/my/error.log" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}

my_stop_server() {
  [ -f "$RUN/my/launcher.pid" ] || return 0
  local pid; pid=$(cat "$RUN/my/launcher.pid")
  mariadb-admin --no-defaults --socket="$RUN/my/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || kill -TERM "$pid" 2>/dev/null || true
  wait_for 60 bash -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
  rm -f "$RUN/my/launcher.pid"
}

start_mysql() {
  mkdir -p "$RUN/my"
  local user_arg=()
  if [ "$(id -u)" -eq 0 ]; then chown mysql:mysql "$RUN/my"; user_arg=(--user=mysql); fi
  # The bootstrap server needs synchronous I/O and a temporary folder of its own as much as the
  # running one (see my_start_server): its temporary tables in /tmp were seen to vanish under it.
  mkdir -p "$RUN/my/tmp"
  [ "$(id -u)" -ne 0 ] || chown mysql:mysql "$RUN/my/tmp"
  mariadb-install-db --no-defaults "${user_arg[@]}" --datadir="$RUN/my/data" --auth-root-authentication-method=socket \
    --skip-test-db --innodb-use-native-aio=0 --tmpdir="$RUN/my/tmp" >"$RUN/my/install.log" 2>&1 \
    || { grep -iE "error|fail" "$RUN/my/install.log" | head -n 20 >&2; return 1; }
  with_free_port MY_PORT my_start_server my_stop_server
  mariadb --no-defaults --socket="$RUN/my/mysqld.sock" -uroot -e "
    CREATE DATABASE $APP_DB CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
    CREATE USER '$APP_USER'@'%' IDENTIFIED BY '$APP_PASSWORD';
    GRANT ALL PRIVILEGES ON *.* TO '$APP_USER'@'%';"
  cat >> "$RUN/env" <<ENV
MY_PORT=$MY_PORT
MY_USER=$APP_USER
MY_PASSWORD=$APP_PASSWORD
MY_DATABASE=$APP_DB
MY_SOCKET=$RUN/my/mysqld.sock
ENV
}

# ---- commands -----------------------------------------------------------------------------
load_env() {
  [ -f "$1/env" ] || { echo "services.sh: no $1/env" >&2; exit 1; }
  set -a; . "$1/env"; set +a
}

stop_all() {
  local dir=$1
  [ -f "$dir/env" ] || return 0
  load_env "$dir"
  pg_stop_server
  my_stop_server
  rm -rf "$RUN"
  rm -f "$dir/env"
}

case "$cmd" in
  start)
    DIR=${1:?usage: services.sh start DIR [pg] [mysql]}; shift
    servers=("$@"); [ ${#servers[@]} -gt 0 ] || servers=(pg mysql)
    mkdir -p "$DIR"
    stop_all "$DIR"   # leftovers of an interrupted run
    RUN=$(mktemp -d -t marvessa-services.XXXXXX); chmod 755 "$RUN"
    echo "RUN=$RUN" > "$RUN/env"
    trap 'stop_all "$DIR"' ERR
    for s in "${servers[@]}"; do "start_$s"; done
    cp "$RUN/env" "$DIR/env"
    echo "services started in $RUN: ${servers[*]}"
    ;;
  stop)
    stop_all "${1:?usage: services.sh stop DIR}"
    echo "services stopped"
    ;;
  restart)
    server=${1:?usage: services.sh restart pg|mysql DIR}; DIR=${2:?}
    load_env "$DIR"
    case "$server" in
      pg) pg_stop_server; pg_start_server ;;
      mysql) my_stop_server; my_start_server ;;
      *) echo "unknown server $server" >&2; exit 2 ;;
    esac
    ;;
  stop-server)
    server=${1:?usage: services.sh stop-server pg|mysql DIR}; DIR=${2:?}
    load_env "$DIR"
    case "$server" in
      pg) pg_stop_server ;;
      mysql) my_stop_server ;;
      *) echo "unknown server $server" >&2; exit 2 ;;
    esac
    ;;
  *)
    echo "usage: services.sh start|stop|restart|stop-server ..." >&2; exit 2 ;;
esac

#!/usr/bin/env bash
# Starts and stops the servers the tests talk to, each in a throwaway folder on a free loopback
# port below 32768 (the ephemeral range starts there).
#
#   services.sh start DIR [pg] [mysql] [rabbit]
#                                        start the named servers (default: pg and mysql) and write DIR/env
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

# ---- ready data folders -------------------------------------------------------------------
# A first start keeps a copy of each set-up data folder (stopped cleanly) in $RUN/ready and names it
# READY_DATA in the env file. Tests that need servers of their own pass that folder as
# MARVESSA_SERVICES_READY_DATA: their servers start from a copy instead of being created and filled.
copy_ready_data() {  # copy_ready_data NAME TARGET
  local from=${MARVESSA_SERVICES_READY_DATA:-}
  [ -n "$from" ] && [ -d "$from/$1" ] || return 1
  cp -a "$from/$1" "$2"
}

keep_ready_data() {  # keep_ready_data SOURCE NAME
  [ -z "${MARVESSA_SERVICES_READY_DATA:-}" ] || return 0
  mkdir -p "$RUN/ready"
  cp -a "$1" "$RUN/ready/$2"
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
  if copy_ready_data pg-data "$RUN/pg/data"; then
    with_free_port PG_PORT pg_start_server pg_stop_server
  else
    as_user postgres $PGBIN/initdb -D "$RUN/pg/data" -U postgres --pwfile="$RUN/pg/pw" \
      --auth-local=trust --auth-host=scram-sha-256 -E UTF8 --locale=C.UTF-8 >"$RUN/pg/initdb.log"
    with_free_port PG_PORT pg_start_server pg_stop_server
    as_user postgres $PGBIN/psql -q -h "$RUN/pg" -p "$PG_PORT" -U postgres -v ON_ERROR_STOP=1 \
      -c "CREATE ROLE $APP_USER LOGIN CREATEDB PASSWORD '$APP_PASSWORD'" \
      -c "CREATE DATABASE $APP_DB OWNER $APP_USER ENCODING 'UTF8'" \
      -c "CREATE DATABASE $SCHEMA_DB OWNER $APP_USER ENCODING 'UTF8'" >/dev/null
    DB_DRIVER_NAME=QPSQL DB_ADDRESS=127.0.0.1 DB_PORT=$PG_PORT DB_NAME=$SCHEMA_DB DB_USER=$APP_USER \
      DB_PASSWORD=$APP_PASSWORD "$ROOT/scripts/load-schema.sh" >/dev/null
    pg_stop_server
    keep_ready_data "$RUN/pg/data" pg-data
    pg_start_server
  fi
  cat >> "$SERVER_ENV_FILE" <<ENV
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
  if copy_ready_data my-data "$RUN/my/data"; then
    with_free_port MY_PORT my_start_server my_stop_server
  else
    mariadb-install-db --no-defaults "${user_arg[@]}" --datadir="$RUN/my/data" --auth-root-authentication-method=socket \
      --skip-test-db --innodb-use-native-aio=0 --tmpdir="$RUN/my/tmp" >"$RUN/my/install.log" 2>&1 \
      || { grep -iE "error|fail" "$RUN/my/install.log" | head -n 20 >&2; return 1; }
    with_free_port MY_PORT my_start_server my_stop_server
    mariadb --no-defaults --socket="$RUN/my/mysqld.sock" -uroot -e "
      CREATE DATABASE $APP_DB CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci;
      CREATE USER '$APP_USER'@'%' IDENTIFIED BY '$APP_PASSWORD';
      GRANT ALL PRIVILEGES ON *.* TO '$APP_USER'@'%';"
    my_stop_server
    keep_ready_data "$RUN/my/data" my-data
    my_start_server
  fi
  cat >> "$SERVER_ENV_FILE" <<ENV
MY_PORT=$MY_PORT
MY_USER=$APP_USER
MY_PASSWORD=$APP_PASSWORD
MY_DATABASE=$APP_DB
MY_SOCKET=$RUN/my/mysqld.sock
ENV
}

# ---- RabbitMQ -----------------------------------------------------------------------------
# Run as root straight from /usr/lib/rabbitmq/bin (the /usr/sbin wrapper switches to the rabbitmq
# user and logs to /var/log), with no plugins, its own node name, Erlang port mapper and cookie.
rabbit_write_env() {
  local r=$RUN/rmq
  printf 'listeners.tcp.default = 127.0.0.1:%s\nloopback_users.guest = true\n' "$AMQP_PORT" > "$r/rabbitmq.conf"
  cat > "$r/env.sh" <<ENV
export HOME=$r RABBITMQ_NODENAME=marvessa$AMQP_PORT@localhost RABBITMQ_DIST_PORT=$RABBIT_DIST_PORT
export ERL_EPMD_PORT=$RABBIT_EPMD_PORT ERL_EPMD_ADDRESS=127.0.0.1
export RABBITMQ_CTL_DIST_PORT_MIN=$RABBIT_CTL_PORT RABBITMQ_CTL_DIST_PORT_MAX=$((RABBIT_CTL_PORT + 10))
export RABBITMQ_MNESIA_BASE=$r/mnesia RABBITMQ_LOG_BASE=$r/log RABBITMQ_CONFIG_FILE=$r/rabbitmq
export RABBITMQ_CONF_ENV_FILE=$r/rabbitmq-env.conf RABBITMQ_ENABLED_PLUGINS_FILE=$r/enabled_plugins
export RABBITMQ_PID_FILE=$r/rabbit.pid
ENV
}

rabbit_start_server() {
  local r=$RUN/rmq
  RABBIT_DIST_PORT=${RABBIT_DIST_PORT:-$(free_port)}
  RABBIT_EPMD_PORT=${RABBIT_EPMD_PORT:-$(free_port)}
  RABBIT_CTL_PORT=${RABBIT_CTL_PORT:-$(free_port)}
  rabbit_write_env
  ( . "$r/env.sh"; nohup /usr/lib/rabbitmq/bin/rabbitmq-server >"$r/stdout.log" 2>&1 & echo $! > "$r/launcher.pid" )
  local pid; pid=$(cat "$r/launcher.pid")
  local deadline=$((SECONDS + 90))
  until (exec 3<>"/dev/tcp/127.0.0.1/$AMQP_PORT") 2>/dev/null; do
    if ! kill -0 "$pid" 2>/dev/null || [ $SECONDS -ge $deadline ]; then
      tail -n 5 "$r/stdout.log" >&2 2>/dev/null || true
      return 1
    fi
    sleep 0.1
  done
}

rabbit_stop_server() {
  local r=$RUN/rmq
  [ -f "$r/launcher.pid" ] || return 0
  local pid; pid=$(cat "$r/launcher.pid")
  # The launcher stops the node through rabbitmqctl on TERM; the port mapper outlives it.
  kill -TERM "$pid" 2>/dev/null || true
  wait_for 60 bash -c "! kill -0 $pid" || kill -KILL "$pid" 2>/dev/null || true
  local beam; beam=$(cat "$r/rabbit.pid" 2>/dev/null || true)
  if [ -n "$beam" ] && kill -0 "$beam" 2>/dev/null; then
    wait_for 30 bash -c "! kill -0 $beam" || kill -KILL "$beam" 2>/dev/null || true
  fi
  ( . "$r/env.sh"; epmd -kill >/dev/null 2>&1 ) || true
  rm -f "$r/launcher.pid"
}

start_rabbit() {
  mkdir -p "$RUN/rmq/mnesia" "$RUN/rmq/log"
  echo '[].' > "$RUN/rmq/enabled_plugins"
  : > "$RUN/rmq/rabbitmq-env.conf"
  with_free_port AMQP_PORT rabbit_start_server rabbit_stop_server
  cat >> "$SERVER_ENV_FILE" <<ENV
AMQP_PORT=$AMQP_PORT
AMQP_USER=guest
AMQP_PASSWORD=guest
RABBIT_DIST_PORT=$RABBIT_DIST_PORT
RABBIT_EPMD_PORT=$RABBIT_EPMD_PORT
RABBIT_CTL_PORT=$RABBIT_CTL_PORT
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
  rabbit_stop_server
  rm -rf "$RUN"
  rm -f "$dir/env"
}

# services_alive DIR SERVER...: the named servers started into DIR all answer.
services_alive() {
  local dir=$1; shift
  [ -f "$dir/env" ] || return 1
  (
    load_env "$dir"
    for s in "$@"; do
      case "$s" in
        pg) $PGBIN/pg_isready -q -h "$RUN/pg" -p "${PG_PORT:?}" ;;
        mysql) mariadb-admin --no-defaults --socket="$RUN/my/mysqld.sock" -uroot ping >/dev/null 2>&1 ;;
        rabbit) (exec 3<>"/dev/tcp/127.0.0.1/${AMQP_PORT:?}") 2>/dev/null ;;
        *) exit 1 ;;
      esac || exit 1
    done
  )
}

# The servers' data lives in memory where there is room: the tests create and drop a database for
# nearly every case, and the data is thrown away at the end anyway.
data_folder() {
  local free_kb
  free_kb=$(df -Pk /dev/shm 2>/dev/null | awk 'NR==2 {print $4}')
  if [ -w /dev/shm ] && [ "${free_kb:-0}" -gt $((4 * 1024 * 1024)) ]; then echo /dev/shm; else echo "${TMPDIR:-/tmp}"; fi
}

case "$cmd" in
  start)
    DIR=${1:?usage: services.sh start DIR [pg] [mysql]}; shift
    servers=("$@"); [ ${#servers[@]} -gt 0 ] || servers=(pg mysql)
    # scripts/run-tests.sh starts the servers while it builds and says so: they are taken as they are.
    if [ -n "${MARVESSA_TEST_SERVICES_RUNNING:-}" ] && services_alive "$DIR" "${servers[@]}"; then
      echo "services already running for $DIR: ${servers[*]}"
      exit 0
    fi
    mkdir -p "$DIR"
    stop_all "$DIR"   # leftovers of an interrupted run
    RUN=$(mktemp -d -p "$(data_folder)" marvessa-services.XXXXXX); chmod 755 "$RUN"
    echo "RUN=$RUN" > "$RUN/env"
    [ -n "${MARVESSA_SERVICES_READY_DATA:-}" ] || echo "READY_DATA=$RUN/ready" >> "$RUN/env"
    trap 'stop_all "$RUN"' ERR
    # The servers start side by side (the broker alone takes seconds), each writing its lines apart;
    # the env file gets them in the order asked for.
    jobs_started=()
    for s in "${servers[@]}"; do
      case "$s" in pg|mysql|rabbit) ;; *) echo "services.sh: unknown server $s" >&2; exit 2 ;; esac
      ( trap - ERR; SERVER_ENV_FILE=$RUN/env.$s "start_$s" ) & jobs_started+=($!)
    done
    # Every start ends before a failed one stops what the others started.
    failed=0
    for job in "${jobs_started[@]}"; do wait "$job" || failed=1; done
    if [ $failed -ne 0 ]; then stop_all "$RUN"; exit 1; fi
    for s in "${servers[@]}"; do cat "$RUN/env.$s" >> "$RUN/env"; done
    cp "$RUN/env" "$DIR/env"
    echo "services started in $RUN: ${servers[*]}"
    ;;
  stop)
    stop_all "${1:?usage: services.sh stop DIR}"
    echo "services stopped"
    ;;
  restart)
    server=${1:?usage: services.sh restart pg|mysql|rabbit DIR}; DIR=${2:?}
    load_env "$DIR"
    case "$server" in
      pg) pg_stop_server; pg_start_server ;;
      mysql) my_stop_server; my_start_server ;;
      rabbit) rabbit_stop_server; rabbit_start_server ;;
      *) echo "unknown server $server" >&2; exit 2 ;;
    esac
    ;;
  stop-server)
    server=${1:?usage: services.sh stop-server pg|mysql|rabbit DIR}; DIR=${2:?}
    load_env "$DIR"
    case "$server" in
      pg) pg_stop_server ;;
      mysql) my_stop_server ;;
      rabbit) rabbit_stop_server ;;
      *) echo "unknown server $server" >&2; exit 2 ;;
    esac
    ;;
  *)
    echo "usage: services.sh start|stop|restart|stop-server ..." >&2; exit 2 ;;
esac

# Sourced by the benchmark scripts: runs this server on a database server of its own
# (bench/bench-database.sh) with the schema, a storage, the store service on a free port and the
# known peer BENCH (every right), all in a throwaway folder that goes at exit.
#
#   start_archive QPSQL|QMYSQL [statement ...]   # sets RUN, PORT, AE; defines sql "<statement>"
#   start_server                                  # the same server again, once the last one ended
#   on_each_database "$0" "$@"                    # a script's call that names no driver runs it on both
#
# The statements run before the server starts (it reads the known peers at start).

# When the script's arguments start with no driver (QPSQL or QMYSQL), runs the script with each
# driver in front of them in turn, then ends this run.
on_each_database() {
  local script=$1
  shift
  [ $# -eq 0 ] || [[ $1 != Q* ]] || return 0
  for driver in QPSQL QMYSQL; do "$script" "$driver" "$@"; done
  exit 0
}

# A free port below the ephemeral range (32768-60999): a port the kernel handed out could be taken
# by a client connection (psql, mariadb) before the server binds it, and its TIME_WAIT then keeps
# the server from it.
free_port() {
  /usr/bin/python3 -c '
import random, socket
while True:
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", random.randint(20000, 32000)))
            print(s.getsockname()[1])
            break
        except OSError:
            pass'
}

start_archive() {
  local driver=$1 statement
  shift
  DRIVER=$driver
  . bench/bench-database.sh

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
  start_server
}

# start_archive with its DICOMweb service on a free port, open to the client at 127.0.0.1; sets
# WEB_PORT and BASE. Statements after the driver run too, as for start_archive.
start_web_archive() {
  local driver=$1
  shift
  WEB_PORT=$(free_port)
  start_archive "$driver" \
    "INSERT INTO SETTINGS (PARAM, VALUE) VALUES ('wado/study_web_service/enabled', 'true'), ('wado/study_web_service/port', '$WEB_PORT')" \
    "INSERT INTO AE_TITLES (AE_TITLE, DESCRIPTION, IP, PORT, RIGHTS, TITLE_TYPE) VALUES ('WEB', 'benchmark', '127.0.0.1', 0, 3, 2)" \
    "$@"
  BASE="http://127.0.0.1:$WEB_PORT"
}

# Starts the server of start_archive (again, once an earlier one ended) and waits until its store
# port answers an echo; sets `server`.
start_server() {
  # The temporary folder of its own keeps this server apart from any other one on the machine.
  # SERVER_CPUS (a taskset list such as 0-3) keeps the server on those cores; SERVER_OPEN_FILES
  # starts it with that many open files at most, soft and hard. SERVER_BINARY runs that server
  # program (another build's) instead of this build's, while the scripts' clients stay this build's.
  local pin=() root build
  root=$(pwd)
  build=${BUILD_DIR:-build}
  [ -n "${SERVER_CPUS:-}" ] && pin=(taskset -c "$SERVER_CPUS")
  [ -n "${SERVER_OPEN_FILES:-}" ] && pin=(prlimit --nofile="$SERVER_OPEN_FILES:$SERVER_OPEN_FILES" "${pin[@]}")
  TMPDIR="$RUN" QT_QPA_PLATFORM=offscreen "${pin[@]}" "${SERVER_BINARY:-$root/$build/src/marvessa-dicom-server}" >"$RUN/server.out" 2>&1 &
  server=$!
  for _ in $(seq 300); do
    TCP_NODELAY=1 echoscu -aet BENCH -aec "$AE" 127.0.0.1 "$PORT" >/dev/null 2>&1 && return 0
    kill -0 "$server" 2>/dev/null || { cat "$RUN/server.out" >&2; exit 1; }
    sleep 0.1
  done
  echo "$(basename "$0"): the server did not answer" >&2
  exit 1
}

# Sourced by run-local.sh before the server starts, with the DB_ variables of its database: the
# administrator's password of the local run, never the server's built-in default.
# - MARVESSA_ADMIN_PASSWORD set: it becomes the password (the stored digest is dropped; the server
#   writes the digest of the new one as it starts).
# - otherwise a database that holds no password gets a random one, printed this once.
# - otherwise the stored password stays.
# In the first two cases MARVESSA_WEB_DEFAULT_PASSWORD, the password the server stores when it
# finds none, is exported. Where the password in force came from is noted in LOCAL_LOGIN_NOTE (a
# file beside the database), so later runs can say which one it is. Every run prints one login
# command; it URL-encodes what it sends, so any password works.

local_login_sql() {
  PGPASSWORD="$DB_PASSWORD" psql -X -q -tA -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
    -v ON_ERROR_STOP=1 "$@"
}

local_login_setting() {  # local_login_setting KEY DEFAULT
  local value
  value=$(local_login_sql -v key="$1" <<<"SELECT VALUE FROM SETTINGS WHERE PARAM = :'key';") || return 1
  echo "${value:-$2}"
}

local_login_command() {  # local_login_command LOGIN URL PASSWORD-ARGUMENT (already quoted for the shell)
  printf '  curl -i --data-urlencode %q --data-urlencode %s %s\n' "login=$1" "$3" "$2"
}

# Where the password in force came from, as a phrase.
local_login_source() {
  local note
  note=$(cat "$LOCAL_LOGIN_NOTE" 2>/dev/null) || note=
  case "$note" in
    made*) echo "the password made and shown at this database's first run" ;;
    set*) echo "the password last set with MARVESSA_ADMIN_PASSWORD (${note#set })" ;;
    *) echo "the password stored in this database (made at its first run, or set since with MARVESSA_ADMIN_PASSWORD)" ;;
  esac
}

local_login() {
  local login port url stored password
  : "${LOCAL_LOGIN_NOTE:=${PGDIR:-.}/admin-password-source}"
  login=$(local_login_setting HttpServiceSettings/web-login admin) || return 1
  port=$(local_login_setting HttpServiceSettings/http-port 8000) || return 1
  url="http://127.0.0.1:$port/v2/login"
  # The password itself is never printed unless made here: the command reads it from the variable.
  local from_variable='"password=$MARVESSA_ADMIN_PASSWORD"'
  if [ -n "${MARVESSA_ADMIN_PASSWORD:-}" ]; then
    local_login_sql -c "DELETE FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password'" >/dev/null || return 1
    export MARVESSA_WEB_DEFAULT_PASSWORD=$MARVESSA_ADMIN_PASSWORD
    echo "set $(date '+%Y-%m-%d %H:%M')" >"$LOCAL_LOGIN_NOTE"
    echo "run-local: administration login $login with the password in MARVESSA_ADMIN_PASSWORD, in force from this start on:"
    local_login_command "$login" "$url" "$from_variable"
    return 0
  fi
  stored=$(local_login_sql -c \
    "SELECT COUNT(*) FROM SETTINGS WHERE PARAM = 'HttpServiceSettings/web-password' AND VALUE <> ''") || return 1
  if [ "$stored" != 0 ]; then
    echo "run-local: administration login $login with $(local_login_source)" \
      "(MARVESSA_ADMIN_PASSWORD=<password> scripts/run-local.sh sets another); with MARVESSA_ADMIN_PASSWORD holding it:"
    local_login_command "$login" "$url" "$from_variable"
    return 0
  fi
  password=$(head -c 18 /dev/urandom | base64 | tr -d '/+=')
  export MARVESSA_WEB_DEFAULT_PASSWORD=$password
  echo "made" >"$LOCAL_LOGIN_NOTE"
  echo "run-local: administration login $login, password $password (made for this database, shown only now):"
  local_login_command "$login" "$url" "'password=$password'"
}

local_login

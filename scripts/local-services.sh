#!/usr/bin/env bash
# Prints what the server opens with the settings of the database the DB_ variables name (a
# PostgreSQL one, as run-local.sh exports them): its AE title and storages, then every port of a
# service the settings switch on, each with a command that tries it from this machine.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)

psql_db() {
  PGPASSWORD="$DB_PASSWORD" psql -X -q -tA -h "$DB_ADDRESS" -p "$DB_PORT" -U "$DB_USER" -d "$DB_NAME" \
    -v ON_ERROR_STOP=1 "$@"
}

# Every stored setting at once (values may hold line breaks: fields and rows end in zero bytes).
declare -A STORED=()
while IFS= read -r -d '' param && IFS= read -r -d '' value; do
  STORED[$param]=$value
done < <(psql_db -z -0 -c "SELECT PARAM, VALUE FROM SETTINGS")

setting() {  # setting KEY DEFAULT: the stored value, or the default when none is stored
  local value=${STORED[$1]:-}
  echo "${value:-$2}"
}

enabled() {  # enabled KEY: whether the stored value reads as true, as the server reads it
  local value
  value=$(setting "$1" false)
  case "${value,,}" in
    false | 0) return 1 ;;
    *) return 0 ;;
  esac
}

port_line() {  # port_line NAME PORT COMMAND...: one port, its first command and any further ones
  local name=$1 port=$2
  shift 2
  printf '  %-22s %5s  %s\n' "$name" "$port" "$1"
  shift
  local more
  for more in "$@"; do printf '  %-22s %5s  %s\n' "" "" "$more"; done
}

AE_TITLE=$(setting dicom/ae_title PACS_Marvessa)
# The calling title of a known DICOM peer on this machine (the one run-local.sh sets up at first).
CALLING=$(psql_db -c "SELECT AE_TITLE FROM AE_TITLES WHERE IP = '127.0.0.1' AND TITLE_TYPE = 1 ORDER BY ID LIMIT 1")
CALLING=${CALLING:-LOCAL_SCU}
TITLES="-aet $CALLING -aec $AE_TITLE"
CERTS=$(setting CERT/tls/certs-path "$ROOT/build/certs")
TLS="+tls CLIENT.key CLIENT.crt +cf $(setting CERT/tls/scp_public_cert "$CERTS/server_public.crt")"
STORAGES=$(psql_db -c "SELECT STORAGE_PATH FROM DICOM_STORAGE_DEVICES WHERE ENABLED <> 0 ORDER BY ID" | paste -sd ' ')

echo "run-local: AE title $AE_TITLE; storages: ${STORAGES:-none}"
echo "run-local: ports the server opens, each with a command to try it (TLS: a client key and"
echo "           certificate of yours, the certificate in the server's trusted folder):"
if enabled dicom/store_service/unsecure/enabled; then
  port=$(setting dicom/store_service/unsecure/port 3000)
  port_line "DICOM store" "$port" "echoscu $TITLES 127.0.0.1 $port" \
    "storescu $TITLES 127.0.0.1 $port image.dcm" \
    "findscu -S $TITLES -k QueryRetrieveLevel=STUDY -k PatientName 127.0.0.1 $port"
fi
if enabled dicom/store_service/secure/enabled; then
  port=$(setting dicom/store_service/secure/port 3100)
  port_line "DICOM store, TLS" "$port" "echoscu $TLS $TITLES 127.0.0.1 $port"
fi
WORKLIST_KEYS="-k ScheduledProcedureStepSequence[0].Modality -k PatientName"
if enabled dicom/mwl_service/unsecure/enabled; then
  port=$(setting dicom/mwl_service/unsecure/port 3001)
  port_line "DICOM worklist" "$port" "findscu -W $TITLES $WORKLIST_KEYS 127.0.0.1 $port"
fi
if enabled dicom/mwl_service/secure/enabled; then
  port=$(setting dicom/mwl_service/secure/port 3101)
  port_line "DICOM worklist, TLS" "$port" "findscu -W $TLS $TITLES $WORKLIST_KEYS 127.0.0.1 $port"
fi
if enabled dicom/ups_service/unsecure/enabled; then
  port=$(setting dicom/ups_service/unsecure/port 3002)
  port_line "DICOM UPS" "$port" "echoscu $TITLES 127.0.0.1 $port"
fi
if enabled wado/study_web_service/enabled; then
  port=$(setting wado/study_web_service/port 8010)
  port_line "DICOMweb" "$port" "curl -s http://127.0.0.1:$port/studies"
fi
# The administration service always starts; its login command comes with the password's line.
port=$(setting HttpServiceSettings/http-port 8000)
port_line "administration" "$port" "login $(setting HttpServiceSettings/web-login admin), see below"
# Listening HL7 hosts (connection type 2). The command sends a bare order header, which the host
# answers with an error acknowledgement and which changes nothing.
for id in $(setting hl7/host/hostIdStringList "" | tr ',' ' '); do
  host="hl7/host/$id"
  if ! enabled "$host/enabled" || [ "$(setting "$host/ConnectionType" 0)" != 2 ]; then continue; fi
  port=$(setting "$host/port" 2300)
  sender=$(setting "$host/externalClientsIdentificators" MIS1 | head -n 1)
  service=$(setting "$host/serviceIdentificator" PACS-HL7-Service1)
  header="MSH|^~\\\\&|$sender||$service||%s||ORM^O01|1|P|$(setting "$host/hl7Version" 2.3.1)"
  port_line "HL7 host $id" "$port" \
    "printf '$header\\n' \"\$(date +%Y%m%d%H%M%S)\" | mllp_send --loose -f /dev/stdin -p $port 127.0.0.1" \
    "(connections from $(setting "$host/hostIp" 127.0.0.1) only)"
done

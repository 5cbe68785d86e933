# shellcheck shell=bash
# The shared part of the whole-crawl scripts (crawl_site.sh, crawl_delay.sh,
# kill_campaign.sh): the argument reader, the private network namespace, the
# generated site, nginx on loopback as the crawlers' HTTP proxy, harvik's
# program folder and the reading of GNU time's reports. Sourced, not run;
# the caller sets `here` (the bench folder), `keep` and `set -euo pipefail`.
#
# harvik ends its session at once when the last IPv4 address of the machine is
# 127.0.0.1 (it reads that as a lost connection); on such a machine, or when
# asked, the caller runs itself again in a new network namespace with lo up and
# a dummy link (or lo itself) holding 192.0.2.1/32 (a documentation address
# that no packet is sent to: it is only there to be the local address).

# The folder of the programs the crawl benchmarks run when no BIN_DIR is
# given: the Release build of the README's benchmark section.
bench_bin_dir="${here:?}/../build-rel/bin"

# Reads the calling script's arguments ($3...). `options` (an associative
# array the caller declares) maps each option to what it sets: "flag:VAR"
# sets VAR=1, "value:VAR" sets VAR to the next argument, "list:VAR" appends
# the next argument to the array VAR. The one argument that is not an option
# is BIN_DIR (default $2), made absolute into bin_dir, which must hold harvik
# and harvik-tables. -h or --help prints the script's opening comment. An
# unknown option, a missing value or a second BIN_DIR is an error (status
# 2), named by $1.
read_bench_args() {
  local name="$1" rule kind var
  bin_dir="$2"
  shift 2
  local given=""
  while [ $# -gt 0 ]; do
    case "$1" in
      -h | --help)
        awk 'NR == 1 {next} /^#/ {print; next} {exit}' "$0"
        exit 0
        ;;
      -*)
        rule="${options[$1]:-}"
        [ -n "$rule" ] || { echo "$name: unknown option $1 (--help lists them)" >&2; exit 2; }
        kind="${rule%%:*}"
        var="${rule#*:}"
        if [ "$kind" = flag ]; then
          printf -v "$var" 1
          shift
          continue
        fi
        [ $# -ge 2 ] || { echo "$name: $1 needs a value" >&2; exit 2; }
        if [ "$kind" = list ]; then
          eval "$var+=(\"\$2\")"
        else
          printf -v "$var" '%s' "$2"
        fi
        shift 2
        ;;
      *)
        [ -z "$given" ] || { echo "$name: two program folders: $given and $1" >&2; exit 2; }
        given="$1"
        bin_dir="$1"
        shift
        ;;
    esac
  done
  [ -d "$bin_dir" ] || { echo "$name: no folder $bin_dir (build it, or name BIN_DIR)" >&2; exit 2; }
  bin_dir="$(cd "$bin_dir" && pwd)"
  local tool
  for tool in harvik harvik-tables; do
    [ -x "$bin_dir/$tool" ] || { echo "$name: no $tool in $bin_dir" >&2; exit 2; }
  done
}

# The address the robot's lost-connection test sees: the last IPv4 address of
# the interfaces that are up.
last_address() {
  ip -4 -o addr show up 2> /dev/null | awk '{split($4, a, "/"); last = a[1]} END {print last}'
}

# Runs the calling script again in a private network namespace when the local
# address is loopback or $1 is 1 (the rest: the script's arguments); inside
# the namespace, brings lo up and adds the local address.
enter_netns() {
  local force="$1" address
  shift
  if [ -z "${CRAWLBENCH_IN_NETNS:-}" ]; then
    address="$(last_address)"
    if [ "$force" = 1 ] || [ -z "$address" ] || [ "$address" = 127.0.0.1 ]; then
      echo "local address '${address}': running in a private network namespace"
      local ns_flags=(-n)
      [ "$(id -u)" = 0 ] || ns_flags=(-r -n)
      # A direct crawl also binds its own hosts file over /etc/hosts there.
      [ "${CRAWLBENCH_DIRECT:-0}" = 1 ] && ns_flags+=(-m)
      exec unshare "${ns_flags[@]}" env CRAWLBENCH_IN_NETNS=1 bash "$0" "$@"
    fi
  else
    ip link set lo up
    # A dummy link holds the address; where the kernel has no dummy links, lo
    # holds it as a second address (listed after 127.0.0.1, so it is the last).
    if ip link add crawlbench0 type dummy 2> /dev/null; then
      ip addr add 192.0.2.1/32 dev crawlbench0
      ip link set crawlbench0 up
    else
      ip addr add 192.0.2.1/32 dev lo
    fi
  fi
  echo "local address: $(last_address)"
}

# The temp folder `work` (named after $1) and the exit trap that stops nginx
# and removes it (unless keep=1). A caller may define cleanup_hook, which runs
# first (to end its own processes).
make_work() {
  work="$(mktemp -d "${TMPDIR:-/tmp}/$1.XXXXXX")"
  nginx_pid=""
  trap cleanup EXIT
}
cleanup() {
  if declare -F cleanup_hook > /dev/null; then cleanup_hook || true; fi
  if [ -n "$nginx_pid" ]; then
    kill "$nginx_pid" 2> /dev/null || true
    wait "$nginx_pid" 2> /dev/null || true
  fi
  if [ "$keep" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}

# The site of $1 hosts x $2 pages in $work/site: sets site, reachable and
# host_list. $3, if given and not empty, is gen_site.py's --shares: the
# hosts share the $1 x $2 pages by those weights instead of equally.
make_site() {
  site="$work/site"
  mkdir -p "$site"
  local share_args=()
  [ -n "${3:-}" ] && share_args=(--shares "$3")
  # site_args: further options of gen_site.py that the caller sets (--prose).
  reachable="$(python3 "$here/gen_site.py" "$site" --hosts "$1" --pages "$2" "${share_args[@]}" \
    ${site_args[@]+"${site_args[@]}"})"
  mapfile -t host_list < "$site/hosts.txt"
  echo "site: ${#host_list[@]} hosts, $reachable public pages reachable from the start page," \
    "$(du -sh "$site" | cut -f1)"
}

# For an https crawl (CRAWLBENCH_HTTPS=1): every address of the generated
# site made "https://", and in $work/tls a test authority (ca.pem) and a
# server certificate for all of host_list signed by it (site.pem, site.key),
# made now with openssl; sets tls. The keys never leave the temp folder.
make_https_site() {
  tls="$work/tls"
  mkdir -p "$tls"
  find "$site" -type f \( -name '*.htm' -o -name '*.html' -o -name '*.txt' \) \
    -exec sed -i 's|http://|https://|g' {} +
  local names
  names="$(printf 'DNS:%s,' "${host_list[@]}")"
  cat > "$tls/openssl.cnf" << CNF
[req]
distinguished_name = dn
prompt = no
[dn]
CN = crawlbench test authority
[ca]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
[site]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature
extendedKeyUsage = serverAuth
subjectAltName = ${names%,}
CNF
  openssl req -x509 -config "$tls/openssl.cnf" -extensions ca -newkey ec \
    -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -keyout "$tls/ca.key" -out "$tls/ca.pem" 2> /dev/null
  openssl req -new -config "$tls/openssl.cnf" -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 \
    -nodes -subj "/CN=${host_list[0]}" -keyout "$tls/site.key" -out "$tls/site.csr" 2> /dev/null
  openssl x509 -req -in "$tls/site.csr" -CA "$tls/ca.pem" -CAkey "$tls/ca.key" \
    -CAcreateserial -days 2 -extfile "$tls/openssl.cnf" -extensions site \
    -out "$tls/site.pem" 2> /dev/null
  echo "https: the site's addresses are https://, a test authority made in $tls"
}

# nginx on 127.0.0.1:<free port>, one server block per host; sets port, ngx and
# nginx_pid. Both crawlers reach it as their HTTP proxy (nginx picks the server
# block from the host of an absolute-URI request), so no name is ever resolved.
start_nginx() {
  local listen_extra="" scheme=http check_extra=()
  if [ "${CRAWLBENCH_HTTPS:-0}" = 1 ]; then
    port=443  # https on its default port, the names resolved by the hosts file
    listen_extra=" ssl"
    # HTTP/2 offered in the handshake besides HTTP/1.1.
    [ "${CRAWLBENCH_HTTP2:-0}" = 1 ] && listen_extra=" ssl http2"
    scheme=https
    check_extra=(-e use_proxy=no "--ca-certificate=$tls/ca.pem")
  elif [ "${CRAWLBENCH_DIRECT:-0}" = 1 ]; then
    port=80  # the crawlers ask the site's hosts themselves, on the default port
  else
    port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
  fi
  ngx="$work/nginx"
  mkdir -p "$ngx/logs" "$ngx/temp"
  {
    # Workers run as the user that runs the script (root's workers would
    # otherwise drop to nobody, who cannot read the temp folder).
    [ "$(id -u)" = 0 ] && echo "user $(id -un) $(id -gn);"
    cat << EOF
worker_processes ${CRAWLBENCH_WORKERS:-1};
daemon off;
pid $ngx/nginx.pid;
error_log $ngx/logs/error.log warn;
events { worker_connections 256; }
http {
  types { text/html htm html; text/plain txt; }
  default_type text/plain;
  log_format bench '\$http_user_agent|\$status|\$host|\$request_uri';
  access_log $ngx/logs/access.log bench;
  client_body_temp_path $ngx/temp/body;
  proxy_temp_path $ngx/temp/proxy;
  fastcgi_temp_path $ngx/temp/fastcgi;
  uwsgi_temp_path $ngx/temp/uwsgi;
  scgi_temp_path $ngx/temp/scgi;
  keepalive_requests 100000;
EOF
    if [ "${CRAWLBENCH_GZIP:-0}" = 1 ]; then
      # Compressed answers for clients that ask, and the bytes of each
      # response as sent, headers included, in a log of their own.
      cat << EOF
  gzip on;
  gzip_types text/plain;
  gzip_min_length 0;
EOF
      # Files compressed ahead of time (beside each file, FILE.gz) are sent
      # as they are, as a static server or a cache sends them.
      [ "${CRAWLBENCH_GZIP_STATIC:-0}" = 1 ] && echo "  gzip_static on;"
      cat << EOF
  log_format bytes '\$http_user_agent|\$bytes_sent';
  access_log $ngx/logs/bytes.log bytes;
EOF
    fi
    if [ "${CRAWLBENCH_HTTP2:-0}" = 1 ]; then
      # The connection and the protocol of each request.
      cat << EOF
  log_format conns '\$http_user_agent|\$host|\$connection|\$server_protocol';
  access_log $ngx/logs/conns.log conns;
EOF
    fi
    if [ "${CRAWLBENCH_HTTPS:-0}" = 1 ]; then
      cat << EOF
  ssl_certificate $tls/site.pem;
  ssl_certificate_key $tls/site.key;
  ssl_session_cache shared:crawlbench:1m;
EOF
    fi
    cat << EOF
  server {
    listen 127.0.0.1:$port$listen_extra default_server;
    server_name _;
    return 404;
  }
EOF
    if [ -n "${CRAWLBENCH_UPSTREAM:-}" ]; then
      # Every answer comes from the server at CRAWLBENCH_UPSTREAM (host:port,
      # say delay_server.py), over kept-alive HTTP/1.1 connections; nginx
      # only speaks TLS (and HTTP/2) to the crawler.
      cat << EOF
  upstream crawlbench_upstream { server ${CRAWLBENCH_UPSTREAM}; keepalive 128; }
  proxy_http_version 1.1;
  proxy_set_header Connection "";
  proxy_set_header Host \$host;
  proxy_buffering off;
EOF
      for h in "${host_list[@]}"; do
        echo "  server { listen 127.0.0.1:$port$listen_extra; server_name $h; location / { proxy_pass http://crawlbench_upstream; } }"
      done
    else
      for h in "${host_list[@]}"; do
        echo "  server { listen 127.0.0.1:$port$listen_extra; server_name $h; root $site/$h; index index.htm; }"
      done
    fi
    echo "}"
  } > "$ngx/nginx.conf"
  nginx -e "$ngx/logs/error.log" -p "$ngx" -c "$ngx/nginx.conf" &
  nginx_pid=$!
  for _ in $(seq 50); do
    if [ "$scheme" = https ]; then
      wget -q -O /dev/null "${check_extra[@]}" "https://${host_list[0]}/robots.txt" 2> /dev/null &&
        break
    elif wget -q -O /dev/null -e use_proxy=yes -e "http_proxy=http://127.0.0.1:$port" \
      "http://${host_list[0]}/robots.txt" 2> /dev/null; then
      break
    fi
    sleep 0.1
  done
  : > "$ngx/logs/access.log"
  echo "nginx: 127.0.0.1:$port (pid $nginx_pid)"
}

# The harvik.ini of the program folder $1: the proxy (nginx) on, the save
# rules that every generated public page passes.
write_harvik_ini() {
  cat > "$1/harvik.ini" << EOF
[PATHS]
DATABASE=HARVIK.DAT
QUE=QUE.DAT
TRACK=TRACK.DAT
[OUTPUT]
CUTOFF=70
DESCLEN=0
DATE=1998
B1=1
B2=1
B3=0
B4=0
[FOLLOWING]
EXT1=.COM,.EDU,.NET,.ORG
EXT2=.asp,.cfm,.htm,.html
QUESTION=1
[OPTIONS]
FOLLOW=1
NOINDEX=1
INTERNAL=0
[PROXY]
ADDRESS=127.0.0.1
PORT=$port
ENABLED=$([ "${CRAWLBENCH_DIRECT:-0}" = 1 ] && echo 0 || echo 1)
[CONNECTION]
TIMEOUT=30
[MISC]
USERAGENT=harvik-bench/1.0
EOF
  if [ "${CRAWLBENCH_HTTPS:-0}" = 1 ]; then
    # The https crawl: https links followed, the test authority trusted
    # besides the system's store.
    sed -i -e '/^QUESTION=1$/a HTTPS=1' -e "/^USERAGENT=/a CAFILE=$tls/ca.pem" "$1/harvik.ini"
  fi
}

# harvik's program folder $1 (bin_dir and site set): fresh tables, the
# seeds, the harvik.ini; with $2 also those lines (KEY=VALUE, one a line) in
# its [CONNECTION] section.
make_home() {
  mkdir -p "$1"
  "$bin_dir/harvik-tables" create "$1" > /dev/null
  cp "$site/seeds.txt" "$1/seeds.txt"
  write_harvik_ini "$1"
  [ -z "${2:-}" ] || sed -i "s/^TIMEOUT=30\$/TIMEOUT=30\n${2//$'\n'/\\n}/" "$1/harvik.ini"
}

# Field $2 of the /usr/bin/time -v report $1, and its wall time in seconds.
time_field() { grep -F "$2" "$1" | sed 's/.*: //'; }
wall_seconds() {
  time_field "$1" "Elapsed (wall clock)" |
    awk -F: '{s = 0; for (i = 1; i <= NF; i++) s = s * 60 + $i; print s}'
}

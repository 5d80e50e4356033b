#!/usr/bin/env bash
# update-server beside the nginx deployment of server/deploy (nginx for the
# static files, php-fpm for download.php), serving the same release folder on
# loopback to the same number of concurrent clients (wrk, keep-alive):
#   static GETs of small (64 KiB) and big (10 MiB) .bz2 files;
#   batches: POST /download.php naming three 10 MiB files (a 30 MiB answer)
#   against nginx sending the same 30 MiB as one static file, and against
#   the same POST through nginx and php-fpm;
#   slow clients: the small GETs and small batches again while 300 slow
#   connections (a header byte every 3 s, reopened when closed) hold on, as a
#   ratio of the normal clients' throughput without them;
#   the server's peak RSS over the whole run.
# Both write an access log to a file. Prints requests/s and the ratios. Builds nothing.
# Usage: bench/server.sh [BUILD_DIR]   (BENCH_CLIENTS=50, BENCH_DURATION=10 seconds, BENCH_DIR=/tmp/bench-server,
#        BENCH_SLOW=300 slow connections)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/bench-server}
CLIENTS=${BENCH_CLIENTS:-50}
DURATION=${BENCH_DURATION:-10}
SLOW=${BENCH_SLOW:-300}
SRC=$(cd "$(dirname "$0")/.." && pwd)
PHP_FPM=$(ls /usr/sbin/php-fpm* 2>/dev/null | head -1 || true)
for tool in "$BUILD/bin/update-server" nginx wrk python3 "$PHP_FPM"; do
  command -v "$tool" >/dev/null || { echo "missing ${tool:-php-fpm}" >&2; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK/release/small" "$WORK/tmp" "$WORK/logs"
R=$WORK/release
for name in one two three; do head -c $((10 * 1024 * 1024)) /dev/urandom > "$R/$name.bz2"; done
cat "$R/one.bz2" "$R/two.bz2" "$R/three.bz2" > "$R/batch.bin.bz2"
for i in $(seq 0 63); do head -c 65536 /dev/urandom > "$R/small/$i.bz2"; done
echo '<files><release timestamp="41D0000000000000"/></files>' > "$R/files.xml"

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null \
  || echo $((20000 + RANDOM % 20000)); }
NGINX_PORT=$(free_port)
SOCKET=$WORK/php.sock
# The deployment's own site and pool files, their @...@ values filled in.
sed -e "s|@LISTEN@|127.0.0.1:$NGINX_PORT|" -e "s|@RELEASE_DIR@|$R|" -e "s|@PHP_FPM_SOCKET@|$SOCKET|" \
    -e "s|@DOWNLOAD_PHP@|$SRC/server/php/download.php|" "$SRC/server/deploy/nginx-site.conf" > "$WORK/site.conf"
cp /etc/nginx/fastcgi_params "$WORK/fastcgi_params"
RUN_AS=""
[ "$(id -u)" -eq 0 ] && RUN_AS="user root;"
cat > "$WORK/nginx.conf" <<CONF
$RUN_AS
worker_processes auto;
error_log $WORK/logs/nginx-error.log;
pid $WORK/nginx.pid;
events { worker_connections 4096; }
http {
  access_log $WORK/logs/nginx-access.log;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  include $WORK/site.conf;
}
CONF
FPM_ARGS=()
if [ "$(id -u)" -eq 0 ]; then
  sed -e "s|@PHP_FPM_SOCKET@|$SOCKET|" -e 's/= www-data$/= root/' "$SRC/server/deploy/php-fpm-pool.conf" > "$WORK/pool.conf"
  FPM_ARGS=(--allow-to-run-as-root)
else
  sed -e "s|@PHP_FPM_SOCKET@|$SOCKET|" -e '/^\(user\|group\|listen.owner\|listen.group\) = /d' \
      "$SRC/server/deploy/php-fpm-pool.conf" > "$WORK/pool.conf"
fi
printf '[global]\npid = %s\nerror_log = %s\ndaemonize = no\ninclude = %s\n' \
  "$WORK/php-fpm.pid" "$WORK/logs/php-fpm.log" "$WORK/pool.conf" > "$WORK/php-fpm.conf"

cleanup() {
  [ -n "${SLOW_PID:-}" ] && kill "$SLOW_PID" 2>/dev/null || true
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "${NGINX_PID:-}" ] && kill -QUIT "$NGINX_PID" 2>/dev/null || true
  [ -n "${FPM_PID:-}" ] && kill -QUIT "$FPM_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

"$PHP_FPM" --nodaemonize --fpm-config "$WORK/php-fpm.conf" "${FPM_ARGS[@]}" 2>> "$WORK/logs/php-fpm.log" &
FPM_PID=$!
nginx -p "$WORK" -c "$WORK/nginx.conf" -g 'daemon off;' &
NGINX_PID=$!

"$BUILD/bin/update-server" --root "$R" --listen 127.0.0.1:0 > "$WORK/logs/server-access.log" &
SERVER_PID=$!
for _ in $(seq 100); do
  [ -s "$WORK/logs/server-access.log" ] && break
  sleep 0.05
done
SERVER_PORT=$(head -1 "$WORK/logs/server-access.log" | sed 's/.*://')
for _ in $(seq 100); do curl -sf -o /dev/null "http://127.0.0.1:$NGINX_PORT/files.xml" && break; sleep 0.05; done

cat > "$WORK/small.lua" <<'LUA'
local i = 0
request = function() i = i + 1; return wrk.format("GET", "/small/" .. (i % 64) .. ".bz2") end
LUA
cat > "$WORK/big.lua" <<'LUA'
local names = { "one", "two", "three" }
local i = 0
request = function() i = i + 1; return wrk.format("GET", "/" .. names[i % 3 + 1] .. ".bz2") end
LUA
cat > "$WORK/post.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "files=one.bz2%3Btwo.bz2%3Bthree.bz2"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA

# run PORT SCRIPT PATH: requests per second (non-2xx answers are an error).
run() {
  local out
  out=$(wrk -t2 -c"$CLIENTS" -d"${DURATION}s" --timeout 60s -s "$2" "http://127.0.0.1:$1$3")
  echo "$out" >> "$WORK/logs/wrk.log"
  if echo "$out" | grep -q 'Non-2xx'; then echo "error answers on port $1 $3" >&2; echo "$out" >&2; exit 1; fi
  echo "$out" | awk '/Requests\/sec/ {print $2}'
}

S_SMALL=$(run "$SERVER_PORT" "$WORK/small.lua" /)
N_SMALL=$(run "$NGINX_PORT" "$WORK/small.lua" /)
S_BIG=$(run "$SERVER_PORT" "$WORK/big.lua" /)
N_BIG=$(run "$NGINX_PORT" "$WORK/big.lua" /)
S_BATCH=$(run "$SERVER_PORT" "$WORK/post.lua" /download.php)
# nginx sends the same 30 MiB as a static file (it has no batch endpoint).
cat > "$WORK/batch.lua" <<'LUA'
request = function() return wrk.format("GET", "/batch.bin.bz2") end
LUA
N_BATCH=$(run "$NGINX_PORT" "$WORK/batch.lua" /)
P_BATCH=$(run "$NGINX_PORT" "$WORK/post.lua" /download.php)

# Slow clients: the same normal load (small GETs, then batches of three small
# files) without and with $SLOW slow connections held open beside it.
cat > "$WORK/smallpost.lua" <<'LUA'
wrk.method = "POST"
wrk.body = "files=small%2F1.bz2%3Bsmall%2F2.bz2%3Bsmall%2F3.bz2"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
LUA
# slow_run PORT SCRIPT PATH: requests per second of the normal clients while
# the slow connections hold on.
slow_run() {
  python3 "$SRC/bench/slow-clients.py" "$1" "$SLOW" $((DURATION + 5)) 3 >> "$WORK/logs/slow.log" &
  SLOW_PID=$!
  sleep 3
  run "$@"
  wait "$SLOW_PID" || true
  SLOW_PID=""
}
S_SGET=$(run "$SERVER_PORT" "$WORK/small.lua" /)
S_SGET_SLOW=$(slow_run "$SERVER_PORT" "$WORK/small.lua" /)
S_SPOST=$(run "$SERVER_PORT" "$WORK/smallpost.lua" /download.php)
S_SPOST_SLOW=$(slow_run "$SERVER_PORT" "$WORK/smallpost.lua" /download.php)
N_SGET=$(run "$NGINX_PORT" "$WORK/small.lua" /)
N_SGET_SLOW=$(slow_run "$NGINX_PORT" "$WORK/small.lua" /)
N_SPOST=$(run "$NGINX_PORT" "$WORK/smallpost.lua" /download.php)
N_SPOST_SLOW=$(slow_run "$NGINX_PORT" "$WORK/smallpost.lua" /download.php)

RSS_KB=$(awk '/VmHWM/ {print $2}' "/proc/$SERVER_PID/status")
NGINX_RSS_KB=0
for p in $(pgrep -P "$NGINX_PID") "$NGINX_PID"; do
  kb=$(awk '/VmHWM/ {print $2}' "/proc/$p/status" 2>/dev/null || echo 0)
  [ "$kb" -gt "$NGINX_RSS_KB" ] && NGINX_RSS_KB=$kb
done

printf '%-40s %12s %12s\n' "$CLIENTS clients, ${DURATION}s each" "update-server" "nginx"
printf '%-40s %12s %12s\n' "static GET 64 KiB .bz2 (req/s)" "$S_SMALL" "$N_SMALL"
printf '%-40s %12s %12s\n' "static GET 10 MiB .bz2 (req/s)" "$S_BIG" "$N_BIG"
printf '%-40s %12s %12s\n' "30 MiB batch answers (req/s)" "$S_BATCH" "$N_BATCH"
printf '%-40s %12s %12s\n' "30 MiB batch via php-fpm (req/s)" "$S_BATCH" "$P_BATCH"
printf '%-40s %12s %12s\n' "small GET, no slow clients (req/s)" "$S_SGET" "$N_SGET"
printf '%-40s %12s %12s\n' "small GET, $SLOW slow clients (req/s)" "$S_SGET_SLOW" "$N_SGET_SLOW"
printf '%-40s %12s %12s\n' "small batch, no slow clients (req/s)" "$S_SPOST" "$N_SPOST"
printf '%-40s %12s %12s\n' "small batch, $SLOW slow clients (req/s)" "$S_SPOST_SLOW" "$N_SPOST_SLOW"
printf '%-40s %12s %12s\n' "peak RSS (KiB; nginx: largest process)" "$RSS_KB" "$NGINX_RSS_KB"
awk -v a="$S_SMALL" -v b="$N_SMALL" -v c="$S_BIG" -v d="$N_BIG" -v e="$S_BATCH" -v f="$N_BATCH" -v p="$P_BATCH" -v r="$RSS_KB" 'BEGIN {
  printf "static GET small: %.2fx nginx (goal >= 0.8x)\n", a / b
  printf "static GET big:   %.2fx nginx (goal >= 0.8x)\n", c / d
  printf "batch POST:       %.2fx nginx for the same bytes (goal >= 0.8x), %.2fx nginx + php-fpm\n", e / f, e / p
  printf "peak RSS:         %.1f MB (goal < 64 MB)\n", r / 1024
}'
awk -v a="$S_SGET_SLOW" -v b="$S_SGET" -v c="$S_SPOST_SLOW" -v d="$S_SPOST" \
    -v e="$N_SGET_SLOW" -v f="$N_SGET" -v g="$N_SPOST_SLOW" -v h="$N_SPOST" -v n="$SLOW" 'BEGIN {
  printf "with %d slow clients, normal clients keep (goal >= 0.8x):\n", n
  printf "  update-server: small GET %.2fx, small batch %.2fx\n", a / b, c / d
  printf "  nginx deploy:  small GET %.2fx, small batch %.2fx (php-fpm)\n", e / f, g / h
}'

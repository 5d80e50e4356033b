#!/usr/bin/env bash
# update-server beside nginx, serving the same release folder on loopback to
# the same number of concurrent clients (wrk, keep-alive):
#   static GETs of small (64 KiB) and big (10 MiB) .bz2 files;
#   batches: POST /download.php naming three 10 MiB files (a 30 MiB answer)
#   against nginx sending the same 30 MiB as one static file;
#   the server's peak RSS over the whole run.
# Both write an access log to a file. Prints requests/s and the ratios. Builds nothing.
# Usage: bench/server.sh [BUILD_DIR]   (BENCH_CLIENTS=50, BENCH_DURATION=10 seconds, BENCH_DIR=/tmp/bench-server)
set -euo pipefail
BUILD=$(cd "${1:-build}" && pwd)
WORK=${BENCH_DIR:-/tmp/bench-server}
CLIENTS=${BENCH_CLIENTS:-50}
DURATION=${BENCH_DURATION:-10}
for tool in "$BUILD/bin/update-server" nginx wrk; do
  command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done

rm -rf "$WORK"
mkdir -p "$WORK/release/small" "$WORK/tmp" "$WORK/logs"
R=$WORK/release
for name in one two three; do head -c $((10 * 1024 * 1024)) /dev/urandom > "$R/$name.bz2"; done
cat "$R/one.bz2" "$R/two.bz2" "$R/three.bz2" > "$R/batch.bin"
for i in $(seq 0 63); do head -c 65536 /dev/urandom > "$R/small/$i.bz2"; done
echo '<files><release timestamp="41D0000000000000"/></files>' > "$R/files.xml"

cat > "$WORK/nginx.conf" <<CONF
worker_processes auto;
error_log $WORK/logs/nginx-error.log;
pid $WORK/nginx.pid;
events { worker_connections 1024; }
http {
  access_log $WORK/logs/nginx-access.log;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000;
  types { application/x-bzip2 bz2; }
  default_type application/octet-stream;
  server { listen 127.0.0.1:0; root $R; }
}
CONF

cleanup() {
  [ -n "${SERVER_PID:-}" ] && kill "$SERVER_PID" 2>/dev/null || true
  [ -n "${NGINX_PID:-}" ] && kill -QUIT "$NGINX_PID" 2>/dev/null || true
  wait 2>/dev/null || true
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' 2>/dev/null \
  || echo $((20000 + RANDOM % 20000)); }
NGINX_PORT=$(free_port)
sed -i "s/listen 127.0.0.1:0;/listen 127.0.0.1:$NGINX_PORT;/" "$WORK/nginx.conf"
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
request = function() return wrk.format("GET", "/batch.bin") end
LUA
N_BATCH=$(run "$NGINX_PORT" "$WORK/batch.lua" /)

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
printf '%-40s %12s %12s\n' "peak RSS (KiB; nginx: largest process)" "$RSS_KB" "$NGINX_RSS_KB"
awk -v a="$S_SMALL" -v b="$N_SMALL" -v c="$S_BIG" -v d="$N_BIG" -v e="$S_BATCH" -v f="$N_BATCH" -v r="$RSS_KB" 'BEGIN {
  printf "static GET small: %.2fx nginx (goal >= 0.8x)\n", a / b
  printf "static GET big:   %.2fx nginx (goal >= 0.8x)\n", c / d
  printf "batch POST:       %.2fx nginx for the same bytes (goal >= 0.8x)\n", e / f
  printf "peak RSS:         %.1f MB (goal < 64 MB)\n", r / 1024
}'

#!/usr/bin/env bash
# The process benchmarks of the socket layer and the quote service, each printed as
# a ratio to a baseline measured in this run:
# - QuoteServer.exe's requests per second for the 50-ticker quote answer with 10
#   concurrent clients (ab), against nginx (one worker) serving the same bytes as a
#   static file; beside it, the plainest blocking Winsock server under the same Wine
#   (bench_blocking_server.exe) against the same nginx, which shows how much of the
#   gap is Wine's own cost of a socket call;
# - the network part of a quote cycle through the socket layer against a blocking
#   Winsock round trip (bench_cycle.exe);
# - the processor time Quotarion takes over 30 s with 10 stocks and the service
#   answering, shown and hidden in the tray, against a blank Win32 window.
# Called by bench/run.sh after the build; uses 127.0.0.1 ports 80, 18181, 18182 and
# 18183.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
. scripts/common.sh
bin="$root/build/mingw/bin"
prefix="$root/build/mingw/wineprefix"
run="$root/scripts/wine-run.sh"
work=$(mktemp -d)
servicePort=18181
nginxPort=18182
blockingPort=18183
measureSeconds=${QUOTARION_BENCH_SECONDS:-30}
nginxPid=""

cleanup() {
    [ -n "$nginxPid" ] && kill "$nginxPid" 2>/dev/null || true
    WINEPREFIX="$prefix" wineserver -k 2>/dev/null || true
    quotarion_stop_display
    rm -rf "$work"
}
trap cleanup EXIT
quotarion_display
export WINEPREFIX="$prefix" WINEDEBUG=-all
# A persistent Wine server for the whole run, as the test command keeps one.
persistent_wineserver() {
    wineserver -k >/dev/null 2>&1 || true
    wineserver -w >/dev/null 2>&1 || true
    wineserver -p
}
"$run" "$prefix" cmd /c exit >/dev/null 2>&1 || true
persistent_wineserver

# Waits until something answers HTTP on the port.
wait_http() {
    local i
    for i in $(seq 1 300); do
        curl -s -o /dev/null --max-time 2 "http://127.0.0.1:$1/" && return 0
        sleep 0.1
    done
    echo "nothing answers on port $1" >&2
    return 1
}

# The Linux process of a Windows program running in this build's Wine prefix, by
# its command line (other programs of the same name may run in other prefixes).
# Only Wine's own processes count: the shells that started the program carry the
# same words on their command lines and would be measured idle for ever.
windows_pid() {
    local i pid
    for i in $(seq 1 100); do
        for pid in $(pgrep -f "$1" || true); do
            case "$(readlink "/proc/$pid/exe" 2>/dev/null)" in
            */wine*) ;;
            *) continue ;;
            esac
            if tr '\0' '\n' < "/proc/$pid/environ" 2>/dev/null | grep -qx "WINEPREFIX=$prefix"; then
                echo "$pid"
                return 0
            fi
        done
        sleep 0.1
    done
    return 1
}

# Processor time of a process so far, in microseconds: the scheduler's nanosecond
# count summed over its threads (clock ticks of 10 ms are too coarse for an idle
# window), or its user and system ticks where the kernel keeps no such count.
cpu_us() {
    if [ -r "/proc/$1/task/$1/schedstat" ]; then
        cat /proc/"$1"/task/*/schedstat 2>/dev/null | awk '{ ns += $1 } END { printf "%d\n", ns / 1000 }'
    else
        awk -v hz="$(getconf CLK_TCK)" '{ printf "%d\n", ($14 + $15) * 1000000 / hz }' "/proc/$1/stat"
    fi
}

# ---- QuoteServer.exe against nginx -------------------------------------------------
tickers=""
for i in $(seq 1 50); do tickers="${tickers}T$i,"; done
path="/finance/info?client=ig&q=$tickers"
(cd "$bin" && "$run" "$prefix" ./QuoteServer.exe --port $servicePort --now 2026-12-10T17:03:20Z >/dev/null 2>&1) &
wait_http $servicePort
curl -s -o "$work/info" "http://127.0.0.1:$servicePort$path"
bytes=$(stat -c %s "$work/info")
chmod 755 "$work"
chmod 644 "$work/info"

mkdir -p "$work/nginx"
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
    access_log off;
    client_body_temp_path $work/nginx;
    proxy_temp_path $work/nginx;
    fastcgi_temp_path $work/nginx;
    uwsgi_temp_path $work/nginx;
    scgi_temp_path $work/nginx;
    server {
        listen 127.0.0.1:$nginxPort;
        root $work;
        default_type application/json;
    }
}
CONF
nginx -c "$work/nginx/nginx.conf" -p "$work/nginx" &
nginxPid=$!
wait_http $nginxPort
cmp -s "$work/info" <(curl -s "http://127.0.0.1:$nginxPort/info") || { echo "nginx serves other bytes" >&2; exit 1; }

# Requests per second, the best of three runs of 2000 requests, 10 at a time.
rps() {
    local best=0 r i
    for i in 1 2 3; do
        r=$(ab -q -n 2000 -c 10 "$1" 2>/dev/null | awk '/^Requests per second/ { print $4 }')
        best=$(awk -v a="$best" -v b="${r:-0}" 'BEGIN { print (b > a) ? b : a }')
    done
    echo "$best"
}
(cd "$bin" && "$run" "$prefix" ./bench_blocking_server.exe $blockingPort "$(winepath -w "$work/info")" >/dev/null 2>&1) &
wait_http $blockingPort
cmp -s "$work/info" <(curl -s "http://127.0.0.1:$blockingPort/info") || { echo "the blocking server serves other bytes" >&2; exit 1; }
serviceRps=$(rps "http://127.0.0.1:$servicePort$path")
blockingRps=$(rps "http://127.0.0.1:$blockingPort/info")
nginxRps=$(rps "http://127.0.0.1:$nginxPort/info")
report_rps() {
    awk -v what="$1" -v s="$2" -v n="$nginxRps" -v b="$bytes" 'BEGIN {
        printf "%-34s %12.1f %-8s %7.2fx  (baseline: nginx, one worker, the same %d bytes as a static file: %.1f req/s)\n",
            what, s, "req/s", (n > 0 ? s / n : 0), b, n }'
}
report_rps "QuoteServer, 50 tickers, 10 clients" "$serviceRps"
report_rps "blocking Winsock server, same" "$blockingRps"
pkill -f "bench_blocking_server.exe $blockingPort" 2>/dev/null || true
kill "$nginxPid" 2>/dev/null || true
wait "$nginxPid" 2>/dev/null || true
nginxPid=""

# ---- One quote cycle's round trip ------------------------------------------------------
(cd "$bin" && "$run" "$prefix" ./bench_cycle.exe $servicePort)
persistent_wineserver

# ---- Idle processor time -----------------------------------------------------------------
# Quotarion beside its database of 10 stocks, its service answering on port 80.
app="$work/app"
mkdir -p "$app"
cp "$bin/Quotarion.exe" "$bin/sqlite3.dll" "$app/"
{
    echo "CREATE TABLE stocks (iKey INTEGER PRIMARY KEY, ticker TEXT);"
    for t in AAPL MSFT GOOG AMZN IBM INTC CSCO ORCL HPQ DIS; do echo "INSERT INTO stocks (ticker) VALUES ('$t');"; done
} | sqlite3 "$app/quotarion.db"
(cd "$bin" && "$run" "$prefix" ./QuoteServer.exe >/dev/null 2>&1) &
wait_http 80

# Microseconds of processor time a process uses over the measured time, after its
# start has settled.
idle_us() {
    local pid=$1 before after
    before=$(cpu_us "$pid")
    sleep "$measureSeconds"
    after=$(cpu_us "$pid")
    echo $((after - before))
}

measure_blank() {
    (cd "$bin" && "$run" "$prefix" ./bench_window.exe blank $1 >/dev/null 2>&1) &
    local pid
    pid=$(windows_pid "bench_window.exe blank")
    sleep 5
    idle_us "$pid"
    kill "$pid" 2>/dev/null || true
    sleep 1
}
blankShown=$(measure_blank shown)
blankHidden=$(measure_blank hidden)

(cd "$app" && "$run" "$prefix" ./Quotarion.exe >/dev/null 2>&1) &
pid=$(windows_pid "Quotarion.exe")
sleep 10
appShown=$(idle_us "$pid")
(cd "$bin" && "$run" "$prefix" ./bench_window.exe close Quotarion) || { echo "Quotarion's window not found" >&2; exit 1; }
sleep 5
appHidden=$(idle_us "$pid")
kill "$pid" 2>/dev/null || true

# A blank window blocked in GetMessage may not run at all over the measured time;
# a ratio to nothing says nothing, so then only the times are printed.
report_idle() {
    awk -v what="$1" -v a="$2" -v b="$3" -v s="$measureSeconds" -v base="$4" 'BEGIN {
        if (b >= 1000)
            printf "%-34s %12.3f %-8s %7.2fx  (baseline: %s, %.3f s)\n", what, a / 1e6, "s/" s "s", a / b, base, b / 1e6
        else
            printf "%-34s %12.3f %-8s %8s  (baseline: %s, used less than 1 ms: no ratio)\n", what, a / 1e6, "s/" s "s", "-", base }'
}
report_idle "idle CPU, 10 stocks, shown" "$appShown" "$blankShown" "a blank Win32 window, shown"
report_idle "idle CPU, 10 stocks, in the tray" "$appHidden" "$blankHidden" "a blank Win32 window, hidden"

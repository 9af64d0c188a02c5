#!/usr/bin/env bash
# Installs what the process benchmarks (bench/run.sh) need beside the build tools:
# Apache's load generator (ab) and nginx, the reference web server. Safe to run
# again: it does nothing when both are there. nginx is only ever started by the
# benchmark itself, with its own configuration on a loopback port; the package's
# own service is kept from starting during the install.
set -euo pipefail
packages=(apache2-utils nginx curl sqlite3 procps)
missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "bench-setup: installing ${missing[*]}"
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
policy=/usr/sbin/policy-rc.d
placed=0
if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' | $sudo tee "$policy" >/dev/null
    $sudo chmod +x "$policy"
    placed=1
fi
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
[ $placed -eq 1 ] && $sudo rm -f "$policy"
exit 0

#!/bin/sh
# Plays the example game against installed servers, as the README has a game developer do: starts
# SERVERS on a free loopback port with a state folder and a store-records folder under WORK, runs
# GAME with their address, that folder, the store's signing key STORE_KEY and the servers' test
# player, stops the servers and prints their output and every credit of their ledger. Exits with
# the game's status, or 1 when the servers do not start or end badly.
#   PlayExampleGame.sh SERVERS STORE_KEY WORK [SERVER FLAGS...] -- GAME [GAME ARGUMENTS...]
set -u
servers=$1 key=$2 work=$3
shift 3
flags=
while [ $# -gt 0 ] && [ "$1" != -- ]; do
  flags="$flags $1"
  shift
done
shift
rm -rf "$work"
mkdir -p "$work/state" "$work/store-records"
# shellcheck disable=SC2086 # the flags are separate words
"$servers" --port 0 --state "$work/state" --store-records "$work/store-records" $flags \
  > "$work/servers.out" 2> "$work/servers.err" &
pid=$!
trap 'kill $pid 2>/dev/null; wait $pid 2>/dev/null' EXIT
# The first line is the servers' address; a loaded machine may take a while to start them.
tries=0
until [ -s "$work/servers.out" ]; do
  tries=$((tries + 1))
  if [ $tries -gt 600 ] || ! kill -0 $pid 2>/dev/null; then
    echo "the servers did not start:"
    cat "$work/servers.err"
    exit 1
  fi
  sleep 0.1
done
address=$(head -n 1 "$work/servers.out")
"$@" --server "$address" --store-records "$work/store-records" --store-key "$key" \
  --account 13900139000 --password vesk2026
status=$?
kill $pid
wait $pid
servers_status=$?
trap - EXIT
sed 's/^/servers   /' "$work/servers.out"
[ -f "$work/state/ledger.jsonl" ] && sed 's/^/servers   credited /' "$work/state/ledger.jsonl"
# Stopped by SIGTERM, the servers end with 0; anything else (a sanitizer's report) fails the run.
if [ $servers_status -ne 0 ]; then
  echo "the servers ended with status $servers_status:"
  cat "$work/servers.err"
  [ $status -ne 0 ] || status=1
fi
exit $status

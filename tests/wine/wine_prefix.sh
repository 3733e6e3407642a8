#!/usr/bin/env bash
# The Wine prefix of the Wine suite:
#   wine_prefix.sh start <prefix> <wine64> <wine_desktop_holder.exe>
#                                            fresh prefix, persistent server
#   wine_prefix.sh stop <prefix>             server and prefix gone
# The server and Wine's own background processes start here, on /dev/null:
# started later from a test's terminal they would hold it open.
set -euo pipefail
action=$1 prefix=$2
export WINEPREFIX=$prefix WINEDEBUG=-all
case $action in
  start)
    wine=$3 holder=$4
    wineserver -k </dev/null >/dev/null 2>&1 || true
    rm -rf "$prefix"
    mkdir -p "$prefix"
    setsid wineserver -p </dev/null >/dev/null 2>&1
    # No Mono or Gecko installer prompts while the prefix is made.
    WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" "$wine" wineboot -i </dev/null >/dev/null 2>&1
    # Keeps the desktop process that wineboot started (see the holder).
    setsid "$wine" "$holder" </dev/null >/dev/null 2>&1 &
    ;;
  stop)
    wineserver -k </dev/null >/dev/null 2>&1 || true
    # The server's socket folder, named after the prefix's device and inode.
    if [ -d "$prefix" ]; then
      server=$(printf 'server-%x-%x' "$(stat -c %d "$prefix")" "$(stat -c %i "$prefix")")
      for dir in /tmp/wine-*/"$server"; do
        [ -d "$dir" ] && rm -rf "$dir" && rmdir --ignore-fail-on-non-empty "$(dirname "$dir")"
      done
    fi
    rm -rf "$prefix"
    ;;
esac

#!/usr/bin/env bash
# The Windows product needs no DLL beside it but Windows' own: every import
# of each file given is one of the system's DLLs (the toolchain's runtime,
# libstdc++, libgcc and winpthread, is linked in).
#   system_imports.sh <objdump> <file.exe|file.dll>...
set -euo pipefail
objdump=$1
shift
system='^(kernel32|user32|msvcrt|ole32|oleaut32|avrt|advapi32|shell32|ws2_32)\.dll$'
status=0
for file in "$@"; do
  while read -r name; do
    if ! printf '%s\n' "$name" | tr '[:upper:]' '[:lower:]' | grep -Eq "$system"; then
      echo "$(basename "$file") imports $name, which is not a system DLL"
      status=1
    fi
  done < <("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done
exit $status

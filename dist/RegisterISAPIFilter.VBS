#!/bin/bash
# Registers an ISAPI filter with the web server of this machine: the filter's name once at the end
# of FilterLoadOrder and its library's Windows path as FilterPath, where minutrix-squid-helper
# reads them. Run by CScript: RegisterISAPIFilter.VBS "<filter library>" -n <filter name>
set -u
script="$(basename "$0")"
usage() {
  echo "Usage: CScript $script \"<filter library path>\" -n <filter name>" >&2
  exit 2
}
[ $# -eq 3 ] || usage
dll="$1"
switch="$2"
name="$3"
[ "$switch" = "-n" ] || [ "$switch" = "-N" ] || usage
[ -n "$dll" ] || usage
# A name is one registry key and one entry of a comma-separated list.
case "$name" in "" | *,* | *\\* | " "* | *" ") usage ;; esac

root="${MINUTRIX_ROOT:-/var/lib/minutrix/machine}"
reg="$root/c/WINNT/system32/reg.exe"
[ -x "$reg" ] || reg="$(command -v minutrix-machine)" || {
  echo "$script: no reg.exe in the machine's system folder" >&2
  exit 3
}
[ "$(basename "$reg")" = "reg.exe" ] || reg_args=(reg)
run_reg() { "$reg" ${reg_args[@]+"${reg_args[@]}"} "$@"; }

key='HKLM\SYSTEM\ControlSet001\Services\W3SVC\Filters'
order="$(run_reg query "$key" /v FilterLoadOrder 2>/dev/null |
  sed -n 's/^ *FilterLoadOrder  *REG_[A-Z_]*  *//Ip')"
lower_name="${name,,}"
new_order=""
found=0
IFS=',' read -r -a entries <<<"$order"
for entry in ${entries[@]+"${entries[@]}"}; do
  entry="$(echo "$entry" | sed 's/^ *//; s/ *$//')"
  [ -n "$entry" ] || continue
  [ "${entry,,}" = "$lower_name" ] && found=1
  new_order="${new_order:+$new_order,}$entry"
done
[ $found -eq 1 ] || new_order="${new_order:+$new_order,}$name"

run_reg add "$key" /v FilterLoadOrder /t REG_SZ /d "$new_order" /f >/dev/null &&
  run_reg add "$key\\$name" /v FilterPath /t REG_SZ /d "$dll" /f >/dev/null || {
  echo "$script: cannot write the filter list of the web server" >&2
  exit 1
}
echo "Filter $name registered: $dll"
exit 0

#!/bin/bash
# Unregisters an ISAPI filter from the web server of this machine: its name leaves FilterLoadOrder
# (the other filters keep their order) and its key goes. Run by CScript:
# UnRegisterISAPIFilter.VBS <filter name>
set -u
script="$(basename "$0")"
usage() {
  echo "Usage: CScript $script <filter name>" >&2
  exit 2
}
[ $# -eq 1 ] || usage
name="$1"
case "$name" in "" | *,* | *\\* | " "* | *" " | -*) usage ;; esac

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
IFS=',' read -r -a entries <<<"$order"
for entry in ${entries[@]+"${entries[@]}"}; do
  entry="$(echo "$entry" | sed 's/^ *//; s/ *$//')"
  [ -n "$entry" ] || continue
  [ "${entry,,}" = "$lower_name" ] && continue
  new_order="${new_order:+$new_order,}$entry"
done

if [ -n "$order" ]; then
  run_reg add "$key" /v FilterLoadOrder /t REG_SZ /d "$new_order" /f >/dev/null || {
    echo "$script: cannot write the filter list of the web server" >&2
    exit 1
  }
fi
if run_reg query "$key\\$name" >/dev/null 2>&1; then
  run_reg delete "$key\\$name" /f >/dev/null || {
    echo "$script: cannot remove the filter's key" >&2
    exit 1
  }
fi
echo "Filter $name unregistered"
exit 0

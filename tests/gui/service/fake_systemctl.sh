#!/bin/sh
# A stand-in for systemctl that keeps one unit's state in files beside itself:
# active (ActiveState), filestate (UnitFileState), load (LoadState), freezer
# (FreezerState). A file fail-VERB makes VERB fail with its content on standard
# error; a file sleep delays every call by its number of seconds. Every call is
# appended to the file calls, its arguments separated by "|".
d=$(dirname "$0")
printf '%s|' "$@" >> "$d/calls"
echo >> "$d/calls"
get() { if [ -f "$d/$1" ]; then cat "$d/$1"; else echo "$2"; fi; }
if [ -f "$d/sleep" ]; then sleep "$(cat "$d/sleep")"; fi
verb=$1
if [ -f "$d/fail-$verb" ]; then
    cat "$d/fail-$verb" >&2
    exit 1
fi
case "$verb" in
show)
    fs=$(get filestate disabled)
    load=$(get load loaded)
    case "$fs" in masked*) load=masked ;; esac
    echo "LoadState=$load"
    if [ "$load" = not-found ]; then
        echo 'LoadError=org.freedesktop.systemd1.NoSuchUnit "Unit kovaService.service not found."'
    elif [ "$load" = masked ]; then
        echo 'LoadError=org.freedesktop.systemd1.UnitMasked "Unit kovaService.service is masked."'
    else
        echo 'LoadError=n/a ""'
    fi
    echo "ActiveState=$(get active inactive)"
    echo "FreezerState=$(get freezer running)"
    echo "UnitFileState=$fs"
    ;;
mask)
    if [ "$2" = --runtime ]; then echo masked-runtime > "$d/filestate"; else echo masked > "$d/filestate"; fi
    ;;
unmask)
    echo disabled > "$d/filestate"
    ;;
start)
    case "$(get filestate disabled)" in
    masked*)
        echo "Failed to start kovaService.service: Unit kovaService.service is masked." >&2
        exit 1
        ;;
    esac
    echo active > "$d/active"
    ;;
stop)
    echo deactivating > "$d/active"
    ;;
*)
    echo "Unknown command verb $verb." >&2
    exit 1
    ;;
esac

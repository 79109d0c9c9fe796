#!/bin/sh
# The layers look one way: each folder of the sources includes only from itself and the layers below it.
#   unpack                  the decoder: nothing but itself
#   pack                    the encoder: itself and the stream's format, defined once in unpack/format.h
#   archive                 the archive format: unpack, pack
#   system                  Windows' services: nothing of the others (what it needs of the product comes
#                           from app as arguments)
#   app, tools              the setup and the builder: everything below them, never each other
# Prints every include that breaks this and exits 1; exits 0 when there is none.
#   check-layers.sh [SOURCE_ROOT]
root=${1:-$(cd "$(dirname "$0")/.." && pwd)}
cd "$root" || exit 2
allowed() {
  case $1 in
    unpack) echo "unpack" ;;
    pack) echo "pack unpack" ;;
    archive) echo "archive unpack pack" ;;
    system) echo "system" ;;
    app) echo "app archive system unpack pack" ;;
    tools) echo "tools archive unpack pack" ;;
  esac
}
status=0
for layer in unpack pack archive system app tools; do
  [ -d "$layer" ] || continue
  ok=$(allowed "$layer")
  for file in "$layer"/*.cpp "$layer"/*.h; do
    [ -f "$file" ] || continue
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[a-z]*/' "$file" | while IFS= read -r line; do
      included=$(printf '%s\n' "$line" | sed 's/.*#[[:space:]]*include[[:space:]]*"\([a-z]*\)\/.*/\1/')
      case " $ok " in
        *" $included "*) ;;
        *) echo "$file:${line%%:*}: $layer includes from $included: ${line#*:}" ;;
      esac
    done
  done
done | { if read -r first; then echo "$first"; cat; exit 1; fi; }
status=$?
[ $status -eq 0 ] && echo "every layer includes only from itself and the layers below it"
exit $status

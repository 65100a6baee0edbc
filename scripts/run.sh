#!/usr/bin/env bash
# Sets up, builds and starts the program. On a first start the program itself
# starts the virtual bus with its sample meters (see README.md).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/setup.sh"
"$root/scripts/build.sh" "$root/build"
exec "$root/build/quarn/quarn" "$@"

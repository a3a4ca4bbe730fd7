#!/usr/bin/env bash
# Installs the browser tests' Node packages from the lock file into the
# folder given (the build folder's copy of package.json and its lock), once
# per lock file. Scripts of packages never run; no browser is downloaded.
set -euo pipefail
cd "$1"
if [ -f node_modules/.package-lock.json ] && cmp -s package-lock.json node_modules/.installed-lock.json; then
  exit 0
fi
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
cp package-lock.json node_modules/.installed-lock.json

#!/usr/bin/env bash
# Installs the Appium server that the WebDriver client's conformance test
# talks to (appium 3 with its fake driver, npm) into the project-local,
# git-ignored folder .deps/appium, unless it is already there. Only the tests
# use it; the main job does not, so scripts/run-demo.sh leaves it out.
#
# Without a Node.js that appium 3 runs on (its package asks for ^20.19.0,
# ^22.12.0 or 24 and later), one line says so and the exit status is 1: the
# tests start the server with the node on PATH, so an installed server is of
# no use without it either. Safe to run again.
set -euo pipefail
cd "$(dirname "$0")/.."
appium_root="$(pwd)/.deps/appium"

needed="Node.js 20.19 or later (on 22, 22.12 or later; not 21) with npm is needed for the tests' Appium server"
if ! command -v node >/dev/null 2>&1; then
  echo "install-appium: $needed; this machine has no node on PATH" >&2
  exit 1
fi
node_version=$(node --version 2>/dev/null || true)
if ! [[ $node_version =~ ^v([0-9]+)\.([0-9]+)\.[0-9]+ ]]; then
  echo "install-appium: $needed; the node on PATH ($(command -v node)) gave no version ('$node_version')" >&2
  exit 1
fi
major=${BASH_REMATCH[1]}
minor=${BASH_REMATCH[2]}
if ! { [ "$major" -eq 20 ] && [ "$minor" -ge 19 ]; } \
   && ! { [ "$major" -eq 22 ] && [ "$minor" -ge 12 ]; } \
   && ! [ "$major" -ge 24 ]; then
  echo "install-appium: $needed; this machine has Node.js $node_version" >&2
  exit 1
fi

if [ -f "$appium_root/node_modules/appium/index.js" ] \
   && [ -f "$appium_root/node_modules/@appium/fake-driver/package.json" ]; then
  exit 0
fi
if ! command -v npm >/dev/null 2>&1; then
  echo "install-appium: $needed; this machine has Node.js $node_version without npm" >&2
  exit 1
fi
mkdir -p "$appium_root"
[ -f "$appium_root/package.json" ] \
  || echo '{"name": "brannic-appium-peer", "private": true}' > "$appium_root/package.json"
(cd "$appium_root" && npm install --no-audit --no-fund --loglevel=error \
   "appium@3" "@appium/fake-driver@6")

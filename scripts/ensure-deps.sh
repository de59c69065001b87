#!/usr/bin/env bash
# Installs what the build and the tests need, and nothing that is already there.
set -euo pipefail
cd "$(dirname "$0")/.."

pkgs=(g++ cmake ninja-build ccache pkg-config python3-dev python3-venv zlib1g-dev
      libminizip-dev libpcre2-dev libicu-dev libfmt-dev libgtest-dev
      libreoffice-calc-nogui python3-uno)
missing=()
for p in "${pkgs[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  sudo_cmd=""
  [ "$(id -u)" -ne 0 ] && sudo_cmd="sudo"
  $sudo_cmd apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo_cmd apt-get install -y -qq "${missing[@]}" >/dev/null
fi

PY=${PYTHON:-python3}
if [ ! -x .venv/bin/python ]; then
  "$PY" -m venv .venv
fi
# Test oracles and consumers: openpyxl and XlsxWriter write fixtures, mpmath,
# scipy and numpy-financial check numeric results, msoffcrypto-tool encrypts
# workbooks as the common spreadsheet application does.
if ! .venv/bin/python -c "import pytest, openpyxl, pandas, xlsxwriter, mpmath, numpy, scipy, numpy_financial, msoffcrypto" 2>/dev/null; then
  .venv/bin/python -m pip install -q --upgrade pip
  .venv/bin/python -m pip install -q pytest openpyxl pandas XlsxWriter mpmath numpy scipy numpy-financial msoffcrypto-tool
fi

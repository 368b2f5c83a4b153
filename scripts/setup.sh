#!/usr/bin/env bash
# Installs what is missing (Debian packages, a project venv with the Python build and test
# tools) and builds the package into the venv. Safe to run again: it only adds what is absent.
set -euo pipefail
cd "$(dirname "$0")/.."

APT_PACKAGES=(
  build-essential cmake ninja-build git python3 python3-venv python3-dev
  nlohmann-json3-dev libfmt-dev libcurl4-openssl-dev libssl-dev libgtest-dev
  clang-format iproute2 openssl tftpd-hpa ccache
)

missing=()
for pkg in "${APT_PACKAGES[@]}"; do
  dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
done
# tftpd-hpa is here for its in.tftpd, which the tests start in the foreground inside their own
# network namespace; its system daemon must never start. Its unit is masked before the install,
# and a policy-rc.d answering 101 (in place of any other for the time of the install) keeps the
# package scripts from starting it.
no_service_starts() {
  local saved=""
  if [ -e /usr/sbin/policy-rc.d ]; then
    saved=$(mktemp)
    cp -p /usr/sbin/policy-rc.d "$saved"
  fi
  printf '#!/bin/sh\nexit 101\n' >/usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
  local rc=0
  "$@" || rc=$?
  if [ -n "$saved" ]; then mv "$saved" /usr/sbin/policy-rc.d; else rm -f /usr/sbin/policy-rc.d; fi
  return $rc
}
if [ ! -L /etc/systemd/system/tftpd-hpa.service ]; then
  mkdir -p /etc/systemd/system
  ln -sf /dev/null /etc/systemd/system/tftpd-hpa.service
fi
source scripts/package_lock.sh
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing Debian packages: ${missing[*]}"
  when_packages_free apt-get update -qq
  # The service guard inside the wait: its policy-rc.d is in place while this install runs,
  # never while another one that holds the lock may be restarting its services.
  DEBIAN_FRONTEND=noninteractive when_packages_free no_service_starts \
    apt-get install -y -qq "${missing[@]}" >/dev/null
fi
if [ -e /etc/init.d/tftpd-hpa ] && command -v update-rc.d >/dev/null; then
  update-rc.d tftpd-hpa disable >/dev/null 2>&1 || true
fi

if [ ! -x .venv/bin/python ]; then
  python3 -m venv .venv
fi
# Without pip's cache: what the venv needs is downloaded once into it, and nothing is left in
# the user's home folder.
venv_pip() {
  .venv/bin/python -m pip "$@" --disable-pip-version-check --no-cache-dir
}
# pybind11 as pyproject.toml pins it: the binding reads its instances' layout.
venv_pip install -q "pybind11==3.1.0" "scikit-build-core>=0.10" "pytest>=7" "pytest-timeout>=2.1" \
  ninja
# numpy is a test and benchmark tool (the oracle of the surface generator's array mode and
# the library it loads by name), not a dependency of the package.
venv_pip install -q numpy
# mypy (with its stubtest) checks the package's type stubs against the built module; its
# minor version is held, as a newer stubtest may report what the allowlist does not list.
venv_pip install -q "mypy~=2.4.1"

# The package: built into a wheel (kept in build/wheel) and installed from it. Incremental:
# the CMake tree stays under build/. The README's two commands (demo.sh, test.sh) build it the
# same way, in one tree with one set of flags, so running one after the other recompiles
# nothing (the compiler cache keys on the flags). Warnings fail the build: the code compiles
# warning-free on the toolchain these scripts install, and CI keeps it so. A plain
# `pip install .` leaves that switch off, and ORV_WARNINGS_AS_ERRORS=OFF turns it off here.
# The tree sits one level below build/, as the C++ test builds do: the compiler cache keys on
# paths relative to the tree, so the core's objects serve all of them.
source scripts/build_env.sh
werror=${ORV_WARNINGS_AS_ERRORS:-ON}
tree=build/package
log=build/package-build.log
mkdir -p build
rm -rf build/wheel
echo "building the orvcore package: its steps below, the whole log in $log"
if ! venv_pip wheel -v --no-deps --no-build-isolation -w build/wheel \
    -C build-dir="$tree-{wheel_tag}" -C cmake.define.ORV_WARNINGS_AS_ERRORS="$werror" . 2>&1 |
    tee "$log" | sed -un -E 's/^ *(\*\*\* .*|\[[0-9]+\/[0-9]+\] .*)$/\1/p'; then
  # The first failing compile step and what follows it, else the end of the log.
  if grep -qE '^FAILED:|CMake Error' "$log"; then
    sed -n -E '/^FAILED:|CMake Error/,$p' "$log" | head -n 200
  else
    tail -n 50 "$log"
  fi
  echo "the package build failed (whole log: $log)" >&2
  exit 1
fi
venv_pip install -q --no-deps --force-reinstall build/wheel/orvcore-*.whl

# Shared by .ci/run and its steps: install Debian packages that are missing.
# apt-get update runs at most once per CI run.
need_packages() {
  local missing=()
  for p in "$@"; do dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p"); done
  [ ${#missing[@]} -eq 0 ] && return 0
  export DEBIAN_FRONTEND=noninteractive
  if [ ! -e /tmp/.varnek-ci-apt-updated ]; then
    apt-get update
    touch /tmp/.varnek-ci-apt-updated
  fi
  apt-get install -y "${missing[@]}"
}

# The packages of .ci/packages: one list for CI and the README's prerequisites line.
readme_packages() {
  sed 's/#.*//' .ci/packages
}
